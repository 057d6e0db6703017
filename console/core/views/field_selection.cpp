/*
 * Builds the lists of configuration fields offered for saving or loading, turns the ticked rows
 * into item ids, and cuts configuration lines down to those ids. The lists are flat: a row's code
 * tells its depth, and FieldParents derives the tree from the codes and the row order.
 * CollectSelection walks the visited rows and matches them by name to the parameter table, whose
 * order also defines the id ranges used throughout. Its result feeds FilterLineBySelection for
 * lines of items and SelectedSectionsText for lines of bracketed sections.
 */
#include "core/views/field_selection.hpp"

#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/deviceserver/parameter_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace lh::console {

namespace {

// Ids in table order from `from` up to before `before`.
std::vector<std::string> IdsBetween(std::string_view from, std::string_view before) {
  // The range follows the order of the table, not the value of the ids: a call such as "81" to
  // "40" relies on 81 standing first there. If from is missing or comes after before, the result
  // is empty; if before is missing, the range runs to the end marker.
  std::vector<std::string> ids;
  bool in = false;
  for (const ParameterRow& row : ParameterTable()) {
    const std::string_view id = row.Id;
    if (id == kParameterEndMarker || id == before) break;
    if (id == from) in = true;
    if (in) ids.emplace_back(id);
  }
  return ids;
}

// Position in the table, or -1 for an unknown id. CollectSelection compares these positions to
// tell which ids belong to a port.
int RowIndex(std::string_view id) {
  int i = 0;
  for (const ParameterRow& row : ParameterTable()) {
    if (std::string_view(row.Id) == kParameterEndMarker) break;
    if (id == row.Id) return i;
    ++i;
  }
  return -1;
}

// CollectSelection knows a port's row by this shape: seven characters, with the number from the
// sixth on. Changing the format breaks the suffix it makes.
std::string PortText(int port) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "Port %02d", port);
  return buf;
}

// Must equal what CollectSelection cuts out of PortText: "Port 02" gives "_02". The clone filter
// there also counts on three characters.
std::string Suffix(int port) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_%02d", port);
  return buf;
}

// A line that isn't there counts as not holding the item, so callers needn't check how many lines
// they have.
bool Occurs(const std::vector<std::string>& lines, std::size_t line, const std::string& item) {
  return line < lines.size() && FindItemValue(lines[line], item).has_value();
}

// Collects rows in display order. Mark is taken before the group's head is added, so a size of
// mark + 1 means the head stands alone. Inner groups must be dropped before the outer one, or
// their empty heads would keep it.
struct ListBuilder {
  std::vector<FieldEntry> list;
  void Add(const std::string& name, unsigned code) { list.push_back({name, code}); }
  void AddId(const std::string& id, unsigned code) { Add(ParameterNameForId(id), code); }
  std::size_t Mark() const { return list.size(); }
  // The group added at mark is taken out again when nothing came under it.
  void DropIfEmpty(std::size_t mark) {
    if (list.size() == mark + 1) list.pop_back();
  }
};

// The order has to match the case numbers in SubgroupIds.
const std::array<const char*, 3> kPortSubgroups = {"Serial Configuration", "TCP Connection Configuration",
                                                   "UDP Connection Configuration"};

std::vector<std::string> SubgroupIds(std::size_t subgroup) {
  switch (subgroup) {
    case 0: return IdsBetween("41", "4C");
    case 1: return IdsBetween("4C", "5A");
    default: return IdsBetween("5A", "6E");
  }
}

// When saving, ids 10 to 12 are offered for all styles, 13 and 14 for style 1 only, and 15 if the
// first line has it. When loading, the first line alone decides.
void AddNetwork(ListBuilder& b, int style, const std::vector<std::string>& lines, bool load) {
  const std::size_t mark = b.Mark();
  b.Add("Network Settings", 1);
  unsigned code = 11;
  for (const std::string& id : IdsBetween("10", "20")) {
    // The code advances for ids left out as well, so an id keeps its code whichever others are
    // shown.
    const unsigned c = code++;
    if (load) {
      if (Occurs(lines, 0, id)) b.AddId(id, c);
      continue;
    }
    const bool always = id == "10" || id == "11" || id == "12";
    const bool oldOnly = (id == "13" || id == "14") && style == 1;
    const bool timeout = id == "15" && !lines.empty() && lines[0].find(",15,") != std::string::npos;
    if (always || oldOnly || timeout) b.AddId(id, c);
  }
  if (load) b.DropIfEmpty(mark);
}

// Needs a second line; BuildLoadList checks that before the call.
void AddSections(ListBuilder& b, const char* group, const std::vector<std::string>& lines) {
  const std::size_t mark = b.Mark();
  b.Add(group, 2);
  unsigned code = 21;
  const std::string& line = lines[1];
  for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string::npos) break;
    b.Add(line.substr(open + 1, close - open - 1), code);
    // Capped at 99 because FieldLevel puts 100 and above one level deeper. From the 79th section
    // on, the rows share code 99.
    code = std::min(code + 1, 99u);
  }
  b.DropIfEmpty(mark);
}

}  // namespace

// Offers fields mostly by style and port count, whether or not the lines hold them; the lines
// decide only on id 15 and the security group. Styles 2 and 3 end with one row for their settings.
std::vector<FieldEntry> BuildSaveList(int style, const std::vector<std::string>& lines, int portCount) {
  ListBuilder b;
  b.Add(kAllFieldsText, 0);
  AddNetwork(b, style, lines, false);
  if (style == 3) b.Add("Calvorin Settings", 2);
  if (style == 2) b.Add("Protocol Settings", 2);
  if (style != 1) return b.list;
  b.Add("Email Settings", 2);
  b.Add("Server Configuration", 21);
  unsigned code = 211;
  for (const std::string& id : IdsBetween("20", "24")) b.AddId(id, code++);
  b.Add("Message Configuration", 22);
  code = 221;
  for (const std::string& id : IdsBetween("24", "80")) b.AddId(id, code++);
  b.Add("RFC1006 Settings", 3);
  b.AddId("80", 31);
  for (int n = 1; n <= portCount; ++n) {
    // Code 31 belongs to id 80, so the ports begin at 32. Port 2 gets 33 and its fields start at
    // 331.
    b.Add(PortText(n), 31 + n);
    code = 320 + 10 * (n - 1) + 1;
    for (const std::string& id : IdsBetween("81", "40")) b.AddId(id, code++);
  }
  b.Add("Port Settings", 4);
  for (int n = 1; n <= portCount; ++n) {
    b.Add(PortText(n), 40 + n);
    // Port 2 has head 42, subgroups from 421 and fields from 4210; the field code runs on through
    // the three subgroups.
    unsigned sub = 411 + 10 * (n - 1);
    code = 4110 + 100 * (n - 1);
    for (std::size_t g = 0; g < kPortSubgroups.size(); ++g) {
      b.Add(kPortSubgroups[g], sub++);
      for (const std::string& id : SubgroupIds(g)) b.AddId(id, code++);
    }
  }
  if (lines.size() >= 5 && !lines[4].empty()) {
    b.Add("Security Settings", 5);
    b.AddId("A0", 51);
    b.AddId("A1", 52);
    // A2 stands for the three ids A2 to A4: they are offered together or not at all.
    if (lines[4].find(",A2,") != std::string::npos) {
      b.AddId("A2", 53);
      b.AddId("A3", 54);
      b.AddId("A4", 55);
    }
  }
  return b.list;
}

// Offers only what the lines hold, and takes out heads with nothing under them. Apart from the
// network group, field codes advance only for items found.
std::vector<FieldEntry> BuildLoadList(int style, const std::vector<std::string>& lines, int portCount) {
  ListBuilder b;
  b.Add(kAllFieldsText, 0);
  if (!lines.empty() && !lines[0].empty()) AddNetwork(b, style, lines, true);
  if ((style == 3 || style == 2) && lines.size() > 1 && !lines[1].empty())
    AddSections(b, style == 3 ? "Calvorin Settings" : "Protocol Settings", lines);
  if (style == 1) {
    std::size_t group = b.Mark();
    b.Add("Email Settings", 2);
    std::size_t sub = b.Mark();
    b.Add("Server Configuration", 21);
    unsigned code = 211;
    for (const std::string& id : IdsBetween("20", "24"))
      if (Occurs(lines, 1, id)) b.AddId(id, code++);
    b.DropIfEmpty(sub);
    sub = b.Mark();
    b.Add("Message Configuration", 22);
    code = 221;
    for (const std::string& id : IdsBetween("24", "80"))
      if (Occurs(lines, 1, id)) b.AddId(id, code++);
    b.DropIfEmpty(sub);
    b.DropIfEmpty(group);

    group = b.Mark();
    b.Add("RFC1006 Settings", 3);
    if (Occurs(lines, 2, "80")) b.AddId("80", 31);
    for (int n = 1; n <= portCount; ++n) {
      const std::size_t port = b.Mark();
      b.Add(PortText(n), 31 + n);
      code = 320 + 10 * (n - 1) + 1;
      for (const std::string& id : IdsBetween("81", "40"))
        if (Occurs(lines, 2, id + Suffix(n))) b.AddId(id, code++);
      b.DropIfEmpty(port);
    }
    b.DropIfEmpty(group);

    group = b.Mark();
    b.Add("Port Settings", 4);
    // Runs to kMaxConfigPorts and not to portCount, so port settings in the lines are offered even
    // for a port above the device's count.
    for (int n = 1; n <= kMaxConfigPorts; ++n) {
      bool any = false;
      for (std::size_t g = 0; g < kPortSubgroups.size() && !any; ++g)
        for (const std::string& id : SubgroupIds(g))
          if (Occurs(lines, 3, id + Suffix(n))) {
            any = true;
            break;
          }
      if (!any) continue;
      b.Add(PortText(n), 40 + n);
      unsigned subCode = 411 + 10 * (n - 1);
      // The clone row takes the first code of the level, so for port 1 it has 411 and the
      // subgroups 412 to 414, one higher than in the save list.
      b.Add(kClonePortText, subCode++);
      code = 4110 + 100 * (n - 1);
      for (std::size_t g = 0; g < kPortSubgroups.size(); ++g) {
        const std::size_t mark = b.Mark();
        b.Add(kPortSubgroups[g], subCode++);
        for (const std::string& id : SubgroupIds(g))
          if (Occurs(lines, 3, id + Suffix(n))) b.AddId(id, code++);
        b.DropIfEmpty(mark);
      }
    }
    b.DropIfEmpty(group);

    group = b.Mark();
    b.Add("Security Settings", 5);
    code = 51;
    for (const std::string& id : IdsBetween("A0", "**"))
      if (Occurs(lines, 4, id)) b.AddId(id, code++);
    b.DropIfEmpty(group);
  }
  // With only the all-fields row left there is nothing to load, and the caller gets an empty list.
  if (b.list.size() == 1) b.list.clear();
  return b.list;
}

// The number of digits in the code is the depth. The first row is the root by position, as its
// code 0 would otherwise count as level 1.
int FieldLevel(unsigned code, bool first) {
  if (first) return 0;
  if (code < 10) return 1;
  if (code < 100) return 2;
  if (code < 1000) return 3;
  return 4;
}

// Gives the index of the parent row, -1 for the root. Codes 0, 1, 11, 4, 41, 411 give -1, 0, 1, 0,
// 3, 4.
std::vector<int> FieldParents(const std::vector<FieldEntry>& entries) {
  std::vector<int> parents;
  std::array<int, 5> last = {-1, -1, -1, -1, -1};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int level = FieldLevel(entries[i].code, i == 0);
    int parent = -1;
    // Climbs past levels that have no row, so a row whose direct level is missing hangs under the
    // nearest one above.
    for (int up = level - 1; up >= 0 && parent < 0; --up) parent = last[up];
    parents.push_back(parent);
    last[level] = static_cast<int>(i);
    // Forgets the deeper rows of the branch just left, so that a later row can't be hung under
    // them.
    for (int deeper = level + 1; deeper < 5; ++deeper) last[deeper] = -1;
  }
  return parents;
}

// The walk must come in display order with heads before their children, because a port's suffix
// holds for the rows after it until the next port.
std::vector<std::string> CollectSelection(const std::vector<VisitedField>& walk, int style) {
  const int firstPortRow = RowIndex("81");
  const int securityRow = RowIndex("A0");
  std::vector<std::string> result;
  std::string suffix;
  std::string clone;
  for (const VisitedField& v : walk) {
    // Done before the checked test, since a port's head gives the suffix even when it is not
    // ticked itself. "Port Settings" is longer than seven characters and doesn't match.
    if (v.text.rfind("Port", 0) == 0 && v.text.size() == 7) suffix = "_" + v.text.substr(5);
    if (!v.checked || v.hasChildren) continue;
    int index = 0;
    const ParameterRow* found = nullptr;
    for (const ParameterRow& row : ParameterTable()) {
      if (std::string_view(row.Id) == kParameterEndMarker) break;
      if (v.text == row.Name) {
        found = &row;
        break;
      }
      ++index;
    }
    if (found) {
      std::string id = found->Id;
      // Rows from 81 up to A0 exist once per port and need the suffix; the others keep the bare
      // id.
      if (index >= firstPortRow && index < securityRow) id += suffix;
      if (v.text == kClonePortText) clone = suffix;
      result.push_back(id);
    } else if (style == 3) {
      // A name not in the table is taken as a section name and marked with the style's tag. Under
      // style 1 it is dropped.
      result.push_back(NewStyleSectionTag + v.text);
    } else if (style == 2) {
      result.push_back(ProtocolSectionTag + v.text);
    }
  }
  if (!clone.empty()) {
    // With a port chosen for cloning, only that port's items stay in the fourth line's group: for
    // "_02", an item ending in "_01" goes. Other groups are untouched. If several clone rows are
    // ticked, the last one counts.
    std::erase_if(result, [&](const std::string& item) {
      return ConfigGroupLine(item[0]) == 3 && (item.size() < 3 || item.substr(item.size() - 3) != clone);
    });
  }
  return result;
}

namespace {

// Where the item with this key (id and comma) begins: at the line's start or after the quote
// and comma that end the item before; never inside another item's value.
std::size_t FindWholeItem(std::string_view line, std::string_view key) {
  // For key 15, in 14,"15,2",15,"3" the first hit follows an opening quote and is passed over; the
  // second follows a quote and comma and is taken.
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1))
    if (at == 0 || (at >= 2 && line.substr(at - 2, 2) == "\",")) return at;
  return std::string_view::npos;
}

}  // namespace

// Items come out in the order of the selection, not of the line. From 10,"a",11,"b" the selection
// 11, 10 makes 11,"b",10,"a".
std::string FilterLineBySelection(std::string_view line, const std::vector<std::string>& selection) {
  std::string out;
  for (const std::string& entry : selection) {
    if (entry.empty()) continue;
    const char first = entry.front();
    // Ids beginning with 1 or 8 are looked up only in a line that begins with the same digit.
    if ((first == '1' || first == '8') && (line.empty() || line.front() != first)) continue;
    const std::string key = entry + ",";
    const std::size_t at = FindWholeItem(line, key);
    if (at != std::string_view::npos) {
      // Past the value's opening quote: a value may begin with a comma.
      const std::size_t end = line.find("\",", at + key.size() + 1);
      if (end == std::string_view::npos) {
        out.append(line.substr(at)).append(",");  // the line's last item
      } else {
        out.append(line.substr(at, end + 2 - at));
      }
    } else if (entry.rfind("40_", 0) == 0 && !line.empty() && line.front() == '4') {
      // A chosen 40 item is added with the value "1" to a line beginning with 4 that doesn't hold
      // it.
      out.append(key).append("\"1\",");
    }
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

// Copies from a section's header up to the next '[' or the line's end. Entries without this tag,
// or with nothing after it, are passed over, so plain ids may be in the same selection.
std::string SelectedSectionsText(std::string_view blockLine, const std::vector<std::string>& selection,
                                 std::string_view tag) {
  std::string out;
  for (const std::string& entry : selection) {
    if (entry.size() <= tag.size() || entry.compare(0, tag.size(), tag) != 0) continue;
    // The closing bracket and comma make the name match whole: "[A]," is not found in "[AB],".
    const std::string header = "[" + entry.substr(tag.size()) + "],";
    const std::size_t at = blockLine.find(header);
    if (at == std::string_view::npos) continue;
    const std::size_t next = blockLine.find('[', at + 1);
    out.append(blockLine.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at)).append(",");
  }
  return out;
}

}  // namespace lh::console
