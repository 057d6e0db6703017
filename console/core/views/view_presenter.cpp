/*
 * Turns device records into plain values for a tree and a list, keeping no state between calls.
 * The tree path indexes the rows in use by parent name and descends from a given name. The list
 * path filters the rows of one parent, sorts the records and only then makes texts of them, so the
 * order follows the record values and not the displayed texts. PlanListUpdate compares two such
 * row lists, and RowsToReselect finds remembered names in one.
 */
#include "core/views/view_presenter.hpp"

#include "core/base/string_table.hpp"
#include "core/table/device_table.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lh::console {

namespace {

constexpr int kTipMarginPixels = 30;

bool IsDeviceServerKind(std::int32_t kind) {
  return kind == DeviceKind::DeviceServer || kind == DeviceKind::DeviceServerSecondLine;
}

bool IsSwitchKind(std::int32_t kind) {
  return kind == DeviceKind::ManagedSwitch || kind == DeviceKind::UnmanagedSwitch || kind == DeviceKind::OtherSwitch;
}

bool Secured(std::int32_t status) {
  return status == DeviceStatus::OnLineSecured || status == DeviceStatus::OnLineTcpSecured;
}

// std::string compares characters as unsigned bytes, so UTF-8 characters beyond ASCII sort after
// the ASCII ones.
int CompareBytes(const std::string& a, const std::string& b) { return a.compare(b); }

const std::string& SortText(const DeviceRecord& r, int column) {
  switch (column) {
    case listcol::kModel: return r.ModelCode;
    case listcol::kIpAddress: return r.IpAddress;
    case listcol::kMacAddress: return r.MacAddress;
    case listcol::kSoftwareVersion: return r.SoftwareVersion;
    // Column 0 and unlisted numbers sort by name; the status column does not get here, because
    // CompareInColumn takes it first.
    default: return r.Name;
  }
}

// Negative, zero or positive as a compares to b in the column.
int CompareInColumn(const DeviceRecord& a, const DeviceRecord& b, int column) {
  // Two comparisons give -1, 0 or 1, where subtracting the codes could overflow.
  if (column == listcol::kStatus) return (a.Status > b.Status) - (a.Status < b.Status);
  return CompareBytes(SortText(a, column), SortText(b, column));
}

bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

using ChildIndex = std::unordered_map<std::string, std::vector<const DeviceRecord*>>;

// Each row is placed once at most, so the tree never holds more items than the table has rows,
// whatever the parent links say (rows sharing a name would otherwise repeat whole branches).
void AddBranch(const ChildIndex& children, const std::string& parent, std::vector<std::string>& path,
               std::unordered_set<const DeviceRecord*>& placed, std::vector<TreeItemView>& out) {
  const auto it = children.find(parent);
  if (it == children.end()) return;
  for (const DeviceRecord* row : it->second) {
    // The path holds the names from the top down to this parent, so a link leading back to one of
    // them ends here instead of recursing forever.
    if (std::find(path.begin(), path.end(), row->Name) != path.end()) continue;
    // The set holds row addresses, not names: two rows sharing a name can both appear, but the
    // children filed under that name go to whichever is visited first.
    if (!placed.insert(row).second) continue;
    TreeItemView item;
    item.name = row->Name;
    item.label = TreeItemLabel(*row);
    item.image = TreeItemImage(row->Kind, row->Status);
    item.expanded = row->TreeExpanded != 0;
    path.push_back(row->Name);
    AddBranch(children, row->Name, path, placed, item.children);
    path.pop_back();
    out.push_back(std::move(item));
  }
  // Each level sorts its own items once their branches are complete. A folder's label starts with
  // a blank, which puts it before devices whose names start with a letter or digit.
  std::stable_sort(out.begin(), out.end(),
                   [](const TreeItemView& a, const TreeItemView& b) { return CompareBytes(a.label, b.label) < 0; });
}

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte dropped, and it exists because the text is longer than maxBytes.
  // Cutting "aé" (3 bytes) to 2 would split the é, so end steps back to 1 and "a" remains.
  std::size_t end = maxBytes;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string TreeItemLabel(const DeviceRecord& row) {
  const int on = row.OnlineChildCount;
  // The second number is the total, not the offline count: 2 online and 3 offline children give "
  // [2 / 5]".
  const int all = row.OnlineChildCount + row.OfflineChildCount;
  const std::string counts = " [" + std::to_string(on) + " / " + std::to_string(all) + "]";
  switch (row.Kind) {
    case DeviceKind::Folder: return " " + row.Name + counts;
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
    case DeviceKind::ManagedSwitch:
    case DeviceKind::UnmanagedSwitch:
    case DeviceKind::OtherSwitch:
    case DeviceKind::AmbrelleDevice:
    case DeviceKind::IoLinkMaster: return all > 0 ? row.Name + counts : row.Name;
    default: return row.Name;
  }
}

int TreeItemImage(std::int32_t kind, std::int32_t status) {
  // Only OffLine selects the second image of a pair; other statuses show the first.
  const bool off = status == DeviceStatus::OffLine;
  if (kind == DeviceKind::Folder) return 0;
  if (IsDeviceServerKind(kind)) return off ? 2 : 1;
  if (IsSwitchKind(kind)) return off ? 4 : 3;
  if (kind == DeviceKind::AmbrelleDevice) return off ? 6 : 5;
  if (kind == DeviceKind::IoLinkMaster) return off ? 8 : 7;
  return off ? 10 : 9;
}

std::vector<TreeItemView> BuildTreeItems(const std::vector<DeviceRecord>& rows, const std::string& parentName) {
  ChildIndex children;
  for (const DeviceRecord& r : rows) {
    // The index keeps pointers into rows, so the vector must not change while the tree is built.
    // Adding in table order is what lets the stable sort keep that order for equal labels.
    if (r.InUse == 1) children[r.ParentName].push_back(&r);
  }
  // Starting the path with the top name keeps a row of that name from appearing below itself.
  std::vector<std::string> path{parentName};
  std::vector<TreeItemView> items;
  std::unordered_set<const DeviceRecord*> placed;
  AddBranch(children, parentName, path, placed, items);
  return items;
}

int ListItemImage(std::int32_t kind, std::int32_t status) {
  const bool off = status == DeviceStatus::OffLine;
  // The numbering differs from the tree's: here 1 is an offline device server and 2 a secured one,
  // while in the tree 2 is the offline one.
  if (IsDeviceServerKind(kind)) return Secured(status) ? 2 : off ? 1 : 0;
  if (IsSwitchKind(kind)) return status == DeviceStatus::LedsFlashing ? 11 : off ? 4 : 3;
  if (kind == DeviceKind::AmbrelleDevice) return off ? 6 : 5;
  if (kind == DeviceKind::IoLinkMaster) return status == DeviceStatus::LedsFlashing ? 12 : off ? 8 : 7;
  return off ? 10 : 9;
}

std::string ListIpText(const std::string& ip, bool unique) {
  if (ip == kNoAddress) return LoadResString(str::kNotAvailable);
  return unique ? ip : ip + kDuplicateIpMark;
}

ListRowView MakeListRow(const DeviceRecord& row, const IpUniqueQuery& ipUnique) {
  ListRowView v;
  v.name = row.Name;
  v.kind = row.Kind;
  v.status = row.Status;
  v.image = ListItemImage(row.Kind, row.Status);
  // A row with kNoAddress, or a call without a query, counts as unique and gets no mark; the query
  // is not run for it.
  const bool unique = row.IpAddress == kNoAddress || !ipUnique || ipUnique(row.Name, row.IpAddress);
  v.cells[listcol::kName] = row.Name;
  v.cells[listcol::kModel] = row.ModelCode;
  v.cells[listcol::kIpAddress] = ListIpText(row.IpAddress, unique);
  v.cells[listcol::kMacAddress] = row.MacAddress;
  v.cells[listcol::kSoftwareVersion] = row.SoftwareVersion;
  v.cells[listcol::kStatus] = StatusText(row.Status);
  // Only the cells are cut. The name field keeps its full length, because RowsToReselect matches
  // on it.
  for (std::string& cell : v.cells) cell = CutUtf8(cell, kListCellMaxBytes);
  return v;
}

void SortListRecords(std::vector<DeviceRecord>& rows, int column, bool ascending) {
  // A stable sort leaves the order the neighbour-swapping sort would: only pairs out of order
  // move, equal values keep their order.
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](const DeviceRecord& a, const DeviceRecord& b) {
    // Descending order turns the test round instead of reversing the result, so equal rows keep
    // their order both ways. Both tests are strict, as std::stable_sort requires.
    const int c = CompareInColumn(a, b, column);
    return ascending ? c < 0 : c > 0;
  });
}

std::vector<ListRowView> BuildListRows(const std::vector<DeviceRecord>& rows, const std::string& currentItem,
                                       int sortColumn, bool ascending, const IpUniqueQuery& ipUnique) {
  // A folder's tree label begins with a blank, which would spoil the exact match with ParentName.
  const std::string parent = TrimLeadingBlanks(currentItem);
  std::vector<DeviceRecord> working;
  for (const DeviceRecord& r : rows) {
    // Records are copied so that the sort leaves the caller's table in its own order.
    if (r.InUse == 1 && r.Kind != DeviceKind::Folder && r.ParentName == parent) working.push_back(r);
  }
  SortListRecords(working, sortColumn, ascending);
  std::vector<ListRowView> out;
  out.reserve(working.size());
  for (const DeviceRecord& r : working) out.push_back(MakeListRow(r, ipUnique));
  return out;
}

ListUpdate PlanListUpdate(const std::vector<ListRowView>& shown, const std::vector<ListRowView>& next) {
  ListUpdate plan;
  // Rows are compared by position, so a new order with the same row count comes out as changed
  // cells, not as a reset.
  if (shown.size() != next.size()) {
    plan.reset = true;
    return plan;
  }
  for (std::size_t i = 0; i < next.size(); ++i) {
    const ListRowView& a = shown[i];
    const ListRowView& b = next[i];
    for (int c = 0; c < kListColumnCount; ++c) {
      // The image and the full name have no column of their own. A change in either is reported on
      // column 0, even when the cut names look the same.
      const bool differs =
          a.cells[c] != b.cells[c] || (c == listcol::kName && (a.image != b.image || a.name != b.name));
      if (differs) plan.changedCells.emplace_back(static_cast<int>(i), c);
    }
  }
  return plan;
}

CellColour StatusCellColour(const std::string& text, bool selected) {
  const std::string mark = kDuplicateIpMark;
  // The size test must come first: for a text shorter than the mark the subtraction would wrap
  // round.
  if (text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0) {
    return selected ? CellColour::kGold : CellColour::kDarkRed;
  }
  CellColour colour = CellColour::kWindowText;
  // Any text starting with "Failed" matches, whatever follows; a shorter text just compares as
  // different.
  if (text == ResString(str::kOffLine) || text.compare(0, 6, "Failed") == 0) {
    colour = CellColour::kDarkRed;
  } else if (text == ResString(str::kNotAvailable)) {
    colour = CellColour::kOlive;
  } else if (text == ResString(str::kOnLine)) {
    colour = CellColour::kGreen;
  } else if (text == ResString(str::kOnLineTcp)) {
    colour = CellColour::kBlue;
  }
  if (!selected) return colour;
  return colour == CellColour::kDarkRed ? CellColour::kGold : CellColour::kHighlightText;
}

std::vector<int> RowsToReselect(const std::vector<ListRowView>& rows, const std::vector<std::string>& names) {
  std::vector<int> out;
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name != name) continue;
      const int row = static_cast<int>(i);
      // A name remembered twice leads to the same row, which is listed once.
      if (std::find(out.begin(), out.end(), row) == out.end()) out.push_back(row);
      break;
    }
  }
  // The rows were found in the order of the names; the caller gets them from top to bottom.
  std::sort(out.begin(), out.end());
  return out;
}

std::string SelectionKindsText(const std::vector<std::int32_t>& kinds) {
  std::string text;
  std::vector<std::int32_t> seen;
  for (std::int32_t kind : kinds) {
    // Folding comes before the duplicate test, so the kinds 2, 1, 0 give "1,9," and not three
    // entries.
    if (kind == DeviceKind::DeviceServerSecondLine) kind = DeviceKind::DeviceServer;
    if (kind == DeviceKind::Unknown) kind = DeviceKind::OtherHardware;
    if (kind == DeviceKind::OtherSwitch) kind = DeviceKind::UnmanagedSwitch;
    if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
    seen.push_back(kind);
    text += std::to_string(kind) + ",";
  }
  return text;
}

int NeighbourRow(int focusedRow, bool down, int rowCount) {
  // std::clamp needs a lower bound no greater than the upper one, so an empty list has to leave
  // first. With a focused row of -1, both directions give row 0.
  if (rowCount <= 0) return -1;
  const int next = focusedRow + (down ? 1 : -1);
  return std::clamp(next, 0, rowCount - 1);
}

std::string RowNumberTip(int xFromLeft, int row) {
  if (row < 0 || xFromLeft < 0 || xFromLeft >= kTipMarginPixels) return {};
  return "#" + std::to_string(row + 1);
}

RenameCheck CheckNewNodeName(const std::string& text, const std::function<bool(const std::string&)>& isNameUnique) {
  RenameCheck check;
  // Only ASCII letters and digits count here. Without one, the check goes back with its default
  // outcome, kIgnored.
  if (std::none_of(text.begin(), text.end(), [](char c) { return IsAlnum(static_cast<unsigned char>(c)); })) {
    return check;
  }
  std::string name = TrimLeadingBlanks(text);
  if (!isNameUnique(name)) {
    check.outcome = RenameOutcome::kDuplicate;
    return check;
  }
  // The full name has already passed the uniqueness test, but the shortened one is a different
  // name and is tested again. A 130-byte ASCII name becomes 120 bytes plus the 4-byte tail, 124 in
  // all. The truncated flag stays set even if the short name is a duplicate.
  if (name.size() > kNodeNameMaxBytes) {
    check.truncated = true;
    name = CutUtf8(name, kNodeNameMaxBytes) + kCutNameTail;
    if (!isNameUnique(name)) {
      check.outcome = RenameOutcome::kDuplicate;
      return check;
    }
  }
  check.outcome = RenameOutcome::kRenamed;
  check.name = std::move(name);
  return check;
}

std::string RenameLogText(const std::string& oldName, const std::string& newName) {
  return "\"" + oldName + "\" is renamed to \"" + newName + "\"";
}

}  // namespace lh::console
