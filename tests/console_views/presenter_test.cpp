// The views' presenter: labels, images, cell texts, order, in-place update and new names.
#include "core/table/device_table.hpp"
#include "core/views/view_presenter.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace lh::console;

namespace {

// Checks, without a window, the functions that turn device records into what the tree and the list
// display. Records are made by hand or kept in a CUIStruct, go through BuildTreeItems or
// BuildListRows, and the resulting labels, images, cells and order are compared with literal
// values. Rows built before and after a change then feed PlanListUpdate, and rows with a set of
// names feed RowsToReselect. Uniqueness of addresses and names comes in as a callback, so the
// rules can be tested with or without a table. Unless told otherwise, a record made here is in
// use, sits under "ROOT" and has status 1.
DeviceRecord Row(const std::string& name, int kind, const std::string& parent = "ROOT", int status = 1) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = kind;
  r.ParentName = parent;
  r.Status = status;
  r.InUse = 1;
  return r;
}

// Takes the record by value, so a call can wrap a fresh Row() and a named record passed in stays
// unchanged.
DeviceRecord WithIp(DeviceRecord r, const std::string& ip) {
  r.IpAddress = ip;
  return r;
}

// Collects the whole node names, not the text of the name column, which may be cut.
std::vector<std::string> Names(const std::vector<ListRowView>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// The column indexes an array of six without a check, so it must be 0 to 5.
std::vector<std::string> Cells(const std::vector<ListRowView>& rows, int column) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.cells[column]);
  return out;
}

}  // namespace

// The second number in the brackets is the sum of both counts: 2 on-line and 1 off-line give "[2 /
// 3]". A folder shows its counts even at zero, while Unknown, OtherHardware and unlisted kinds
// leave them out even at 3 and 3.
TEST(TreeLabel, FollowsKindAndCounts) {
  struct Case {
    int kind;
    int online, offline;
    const char* label;
  };
  const Case cases[] = {
      {DeviceKind::Folder, 1, 1, " Plant [1 / 2]"},  // a leading blank; online, then all
      {DeviceKind::Folder, 0, 0, " Plant [0 / 0]"},
      {DeviceKind::DeviceServer, 0, 0, "Plant"},  // nothing attached: the bare name
      {DeviceKind::DeviceServer, 2, 1, "Plant [2 / 3]"},
      {DeviceKind::DeviceServerSecondLine, 0, 1, "Plant [0 / 1]"},
      {DeviceKind::ManagedSwitch, 1, 0, "Plant [1 / 1]"},
      {DeviceKind::UnmanagedSwitch, 1, 0, "Plant [1 / 1]"},
      {DeviceKind::OtherSwitch, 1, 0, "Plant [1 / 1]"},
      {DeviceKind::AmbrelleDevice, 1, 0, "Plant [1 / 1]"},
      {DeviceKind::IoLinkMaster, 0, 4, "Plant [0 / 4]"},
      {DeviceKind::Unknown, 3, 3, "Plant"},
      {DeviceKind::OtherHardware, 3, 3, "Plant"},
      {42, 3, 3, "Plant"},  // a kind no table knows
  };
  for (const Case& c : cases) {
    DeviceRecord r = Row("Plant", c.kind);
    r.OnlineChildCount = c.online;
    r.OfflineChildCount = c.offline;
    EXPECT_EQ(TreeItemLabel(r), c.label) << c.kind;
  }
}

TEST(TreeLabel, BracketsInTheNameStayInTheName) {
  CUIStruct table;
  DeviceRecord pump = Row("Pump [A]", DeviceKind::DeviceServer);
  // The folder goes in before the device that names it as its parent.
  ASSERT_GE(table.AddFolderNode("ROOT", "Hall [2]"), 0);
  pump.ParentName = "Hall [2]";
  ASSERT_GE(table.AddDeviceNode(pump), 0);
  // Labels are made from the counts stored in the records, so these are brought up to date before
  // the snapshot is taken.
  table.RecountChildDevices();
  const auto items = BuildTreeItems(table.Snapshot(), "ROOT");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Hall [2]");
  EXPECT_EQ(items[0].label, " Hall [2] [1 / 1]");
  ASSERT_EQ(items[0].children.size(), 1u);
  EXPECT_EQ(items[0].children[0].name, "Pump [A]");
  EXPECT_EQ(items[0].children[0].label, "Pump [A]");
  // The item's name is used as the key into the table, so it must come back without the label's
  // blank and counts, but with its own brackets.
  EXPECT_EQ(table.GetNodeKind(items[0].children[0].name), DeviceKind::DeviceServer);
}

// The tree has fewer images than the list. A folder is 0 in the tree whatever its status but 9 or
// 10 in the list, and a flashing OtherSwitch keeps the on-line image 3 in the tree while the list
// has 11 for it. Rebooting hardware gets the same image as on-line hardware.
TEST(Images, TreeAndListByKindAndStatus) {
  struct Case {
    int kind, status, tree, list;
  };
  using S = DeviceStatus;
  const Case cases[] = {
      {DeviceKind::Folder, S::OnLine, 0, 9},
      {DeviceKind::Folder, S::OffLine, 0, 10},
      {DeviceKind::DeviceServer, S::OnLine, 1, 0},
      {DeviceKind::DeviceServer, S::OffLine, 2, 1},
      {DeviceKind::DeviceServerSecondLine, S::OnLineSecured, 1, 2},
      {DeviceKind::DeviceServer, S::OnLineTcpSecured, 1, 2},
      {DeviceKind::DeviceServer, S::OnLineTcp, 1, 0},
      {DeviceKind::ManagedSwitch, S::OnLine, 3, 3},
      {DeviceKind::UnmanagedSwitch, S::OffLine, 4, 4},
      {DeviceKind::OtherSwitch, S::LedsFlashing, 3, 11},
      {DeviceKind::AmbrelleDevice, S::OnLine, 5, 5},
      {DeviceKind::AmbrelleDevice, S::OffLine, 6, 6},
      {DeviceKind::IoLinkMaster, S::OnLine, 7, 7},
      {DeviceKind::IoLinkMaster, S::OffLine, 8, 8},
      {DeviceKind::IoLinkMaster, S::LedsFlashing, 7, 12},
      {DeviceKind::Unknown, S::OnLine, 9, 9},
      {DeviceKind::OtherHardware, S::OffLine, 10, 10},
      {DeviceKind::OtherHardware, S::Rebooting, 9, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeItemImage(c.kind, c.status), c.tree) << c.kind << "/" << c.status;
    EXPECT_EQ(ListItemImage(c.kind, c.status), c.list) << c.kind << "/" << c.status;
  }
}

// The all-ones address is replaced before the mark is considered, so several devices without an
// address are not flagged as sharing one.
TEST(ListCells, AddressMarksAndNotAvailable) {
  struct Case {
    const char* ip;
    bool unique;
    const char* shown;
  };
  const Case cases[] = {
      {"10.0.0.9", true, "10.0.0.9"},
      {"10.0.0.9", false, "10.0.0.9 *"},
      {"255.255.255.255", true, "Not available"},
      {"255.255.255.255", false, "Not available"},  // never marked
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ListIpText(c.ip, c.unique), c.shown) << c.ip;
}

TEST(ListCells, TwoDevicesOnOneAddressAreBothMarked) {
  CUIStruct table;
  DeviceRecord a = WithIp(Row("A", DeviceKind::DeviceServer), "10.0.0.5");
  a.MacAddress = "00:11:22:33:44:55";
  a.SoftwareVersion = "V 2.10";
  a.ModelCode = "KX-100";
  table.AddDeviceNode(a);
  // B is off-line and of another kind than A, yet both get the mark: only the address counts.
  table.AddDeviceNode(WithIp(Row("B", DeviceKind::ManagedSwitch, "ROOT", DeviceStatus::OffLine), "10.0.0.5"));
  table.AddDeviceNode(WithIp(Row("C", DeviceKind::IoLinkMaster), "255.255.255.255"));
  table.AddDeviceNode(WithIp(Row("D", DeviceKind::IoLinkMaster), "10.0.0.6"));
  // The callback gets the row's name along with its address. Sorting by name keeps the rows as A,
  // B, C, D, which the expected columns below rely on.
  const auto rows = BuildListRows(table.Snapshot(), "ROOT", listcol::kName, true,
                                  [&](const std::string& n, const std::string& ip) { return table.IsIpUnique(n, ip); });
  EXPECT_EQ(Cells(rows, listcol::kIpAddress),
            (std::vector<std::string>{"10.0.0.5 *", "10.0.0.5 *", "Not available", "10.0.0.6"}));
  EXPECT_EQ(Cells(rows, listcol::kStatus), (std::vector<std::string>{"ON-LINE", "OFF-LINE", "ON-LINE", "ON-LINE"}));
  EXPECT_EQ(rows[0].cells,
            (std::array<std::string, 6>{"A", "KX-100", "10.0.0.5 *", "00:11:22:33:44:55", "V 2.10", "ON-LINE"}));
}

TEST(ListCells, LongTextsAreCutTo127BytesWithoutSplittingACharacter) {
  DeviceRecord r = Row(std::string(130, 'n'), DeviceKind::DeviceServer);
  // The text is 128 bytes long. A plain cut at 127 would keep the first byte of the last character
  // alone, so the whole character goes and 126 bytes remain.
  r.SoftwareVersion = std::string(126, 'v') + "\xC3\xA9";  // the two-byte character would end at byte 128
  const ListRowView v = MakeListRow(r, nullptr);
  EXPECT_EQ(v.cells[listcol::kName], std::string(127, 'n'));
  // Selection and renaming work by node name, so a shortened one would no longer find its record.
  EXPECT_EQ(v.name, r.Name);  // the node's name stays whole
  EXPECT_EQ(v.cells[listcol::kSoftwareVersion], std::string(126, 'v'));
}

TEST(ListOrder, EachColumnByItsText) {
  std::vector<DeviceRecord> rows;
  auto add = [&](const char* name, const char* ip, const char* version, int status, const char* mac) {
    DeviceRecord r = WithIp(Row(name, DeviceKind::DeviceServer, "ROOT", status), ip);
    r.SoftwareVersion = version;
    r.MacAddress = mac;
    // Only "b" gets "KX", the others share "Kx". An upper-case X sorts before a lower-case one, so
    // "b" leads when ascending and the other three are a tie that shows whether table order is
    // kept.
    r.ModelCode = name[0] == 'b' ? "KX" : "Kx";
    rows.push_back(r);
  };
  add("b", "10.0.0.9", "V 9.2", DeviceStatus::OnLine, "00:0A");
  add("a", "10.0.0.10", "V 10.1", DeviceStatus::OffLine, "00:09");
  add("B", "10.0.0.100", "V 1.0", DeviceStatus::OnLineTcp, "00:0a");
  add("c", "9.0.0.1", "V 9.10", DeviceStatus::OffLine, "00:0B");

  struct Case {
    int column;
    bool ascending;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {listcol::kName, true, {"B", "a", "b", "c"}},  // case-sensitive, byte by byte
      {listcol::kName, false, {"c", "b", "a", "B"}},
      // Addresses compare as text: .10 and .100 come before .9.
      {listcol::kIpAddress, true, {"a", "B", "b", "c"}},
      {listcol::kIpAddress, false, {"c", "b", "B", "a"}},
      {listcol::kSoftwareVersion, true, {"B", "a", "c", "b"}},  // "V 1.0" "V 10.1" "V 9.10" "V 9.2"
      {listcol::kMacAddress, true, {"a", "b", "c", "B"}},       // "00:09" "00:0A" "00:0B" "00:0a"
      // Equal texts keep table order, both ways.
      {listcol::kModel, true, {"b", "a", "B", "c"}},
      {listcol::kModel, false, {"a", "B", "c", "b"}},
      // Status by code: OFF-LINE (0) first when ascending, ties in table order.
      {listcol::kStatus, true, {"a", "c", "b", "B"}},
      {listcol::kStatus, false, {"B", "b", "a", "c"}},
  };
  // A descending list is not the ascending one reversed, because ties keep table order. By model
  // it is a, B, c, b, where a reversal would give c, B, a, b.
  for (const Case& c : cases) {
    const auto shown = BuildListRows(rows, "ROOT", c.column, c.ascending, nullptr);
    EXPECT_EQ(Names(shown), c.names) << "column " << c.column << (c.ascending ? " up" : " down");
  }
}

TEST(ListOrder, SameResultAsNeighbourSwapping) {
  // The list's order is defined by repeated passes swapping neighbours out of order; the
  // presenter must leave exactly that order, ties included.
  std::vector<DeviceRecord> rows;
  // A fixed seed gives the same 200 rows on each run, and unsigned arithmetic makes the overflow
  // in the generator well defined.
  unsigned seed = 7;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Four statuses and at most 36 addresses (3 x 12) for 200 rows make many ties certain, and
    // ties are where an unstable sort would differ.
    DeviceRecord r = Row("n" + std::to_string(i), DeviceKind::DeviceServer, "ROOT", (seed >> 8) % 4);
    r.IpAddress = "10.0." + std::to_string((seed >> 12) % 3) + "." + std::to_string((seed >> 16) % 12);
    rows.push_back(r);
  }
  for (int column : {listcol::kIpAddress, listcol::kStatus}) {
    for (bool ascending : {true, false}) {
      std::vector<DeviceRecord> bubble = rows;
      // Passes repeat until one makes no swap. Only a strict difference swaps, so equal neighbours
      // never change places and the reference order is stable in both directions.
      for (bool swapped = true; swapped;) {
        swapped = false;
        // Written as i + 1 < size() because size() - 1 would wrap around for an empty vector.
        for (std::size_t i = 0; i + 1 < bubble.size(); ++i) {
          // Status compares as a number: the difference of the two tests gives 1, 0 or -1.
          // Addresses compare as text, the same three-way way.
          const int c = column == listcol::kStatus
                            ? (bubble[i].Status > bubble[i + 1].Status) - (bubble[i].Status < bubble[i + 1].Status)
                            : bubble[i].IpAddress.compare(bubble[i + 1].IpAddress);
          if (ascending ? c > 0 : c < 0) {
            std::swap(bubble[i], bubble[i + 1]);
            swapped = true;
          }
        }
      }
      // Starts from the untouched rows, not from the swapped copy. The order of ties depends on
      // the starting order, so both sorts need the same input.
      std::vector<DeviceRecord> sorted = rows;
      SortListRecords(sorted, column, ascending);
      // The names n0 to n199 are unique, so equal names at each position prove the same order of
      // records, ties included.
      for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(sorted[i].Name, bubble[i].Name) << i;
    }
  }
}

TEST(ListContent, ChildrenOfTheCurrentItemOnly) {
  std::vector<DeviceRecord> rows = {
      Row("Hall", DeviceKind::Folder),
      Row("Sub", DeviceKind::Folder, "Hall"),
      Row("S1", DeviceKind::DeviceServer, "Hall"),
      Row("Top", DeviceKind::DeviceServer),
      Row("HW", DeviceKind::OtherHardware, "S1"),
      Row("Gone", DeviceKind::DeviceServer, "Hall"),
  };
  // A row that is not in use stays in the vector but must not be listed, so "Gone" is missing from
  // Hall's list below.
  rows.back().InUse = 0;
  // Hall is also a child of the root, but folders are not listed, only devices and hardware.
  EXPECT_EQ(Names(BuildListRows(rows, "ROOT", 0, true, nullptr)), (std::vector<std::string>{"Top"}));
  EXPECT_EQ(Names(BuildListRows(rows, "Hall", 0, true, nullptr)), (std::vector<std::string>{"S1"}));
  // The parent may be given with the leading blank that folder labels carry in the tree.
  EXPECT_EQ(Names(BuildListRows(rows, " Hall", 0, true, nullptr)), (std::vector<std::string>{"S1"}));
  // A device's list holds the hardware attached to it.
  EXPECT_EQ(Names(BuildListRows(rows, "S1", 0, true, nullptr)), (std::vector<std::string>{"HW"}));
  // An existing folder without children gives an empty list, not that of its parent.
  EXPECT_TRUE(BuildListRows(rows, "Sub", 0, true, nullptr).empty());
}

TEST(ListUpdatePlan, RewritesOnlyWhatChanged) {
  std::vector<DeviceRecord> rows = {WithIp(Row("A", DeviceKind::DeviceServer), "10.0.0.1"),
                                    WithIp(Row("B", DeviceKind::DeviceServer), "10.0.0.2")};
  const auto before = BuildListRows(rows, "ROOT", 0, true, nullptr);
  // Comparing a list with itself must plan nothing, so a redraw without changes touches no cell.
  EXPECT_TRUE(PlanListUpdate(before, before).changedCells.empty());
  EXPECT_FALSE(PlanListUpdate(before, before).reset);

  rows[1].Status = DeviceStatus::OffLine;  // text of column 5 and the image change
  rows[0].IpAddress = "10.0.0.3";
  const auto after = BuildListRows(rows, "ROOT", 0, true, nullptr);
  const ListUpdate plan = PlanListUpdate(before, after);
  EXPECT_FALSE(plan.reset);
  // Pairs are row, then column. B's name did not change, but its image did, and an image change is
  // reported as a change of the name cell. A's new address changes one cell only.
  EXPECT_EQ(plan.changedCells,
            (std::vector<std::pair<int, int>>{{0, listcol::kIpAddress}, {1, listcol::kName}, {1, listcol::kStatus}}));

  // A different number of rows cannot be expressed as changed cells, so the plan asks for a full
  // reset.
  rows.push_back(Row("C", DeviceKind::DeviceServer));
  EXPECT_TRUE(PlanListUpdate(after, BuildListRows(rows, "ROOT", 0, true, nullptr)).reset);
}

TEST(ListUpdatePlan, SelectionFollowsNames) {
  std::vector<DeviceRecord> rows = {Row("A", 1), Row("B", 1), Row("C", 1)};
  const auto shown = BuildListRows(rows, "ROOT", 0, false, nullptr);  // C B A
  // The result follows the displayed rows, not the given names: with C, B, A on screen, C is row 0
  // and A is row 2.
  EXPECT_EQ(RowsToReselect(shown, {"A", "C"}), (std::vector<int>{0, 2}));
  // A name that is no longer listed is dropped without a placeholder, so the result can be shorter
  // than the names passed in.
  EXPECT_EQ(RowsToReselect(shown, {"B", "deleted"}), (std::vector<int>{1}));
  EXPECT_TRUE(RowsToReselect(shown, {"c"}).empty());  // exact, case included
}

TEST(Selection, KindsTextAndNeighbours) {
  struct Case {
    std::vector<std::int32_t> kinds;
    const char* text;
  };
  const Case cases[] = {
      {{1, 2, 4}, "1,4,"}, {{2, 1}, "1,"}, {{0, 9, 6, 5, 3}, "9,5,3,"}, {{8, 7, 8}, "8,7,"}, {{}, ""},
  };
  // Each kind is written once, at its first place, and each entry ends with a comma: 8, 7, 8 gives
  // "8,7,". Kind 2 never appears under its own number, as 1, 2, 4 gives "1,4,".
  for (const Case& c : cases) EXPECT_EQ(SelectionKindsText(c.kinds), c.text);

  // The arguments are the current row, whether to move down, and the number of rows. The result
  // stays within 0 to count - 1.
  EXPECT_EQ(NeighbourRow(0, false, 3), 0);  // Up on the first row shows it again
  EXPECT_EQ(NeighbourRow(2, true, 3), 2);   // Down on the last row too
  EXPECT_EQ(NeighbourRow(1, true, 3), 2);
  EXPECT_EQ(NeighbourRow(1, false, 3), 0);
  // With no rows there is nothing to show, and -1 says so.
  EXPECT_EQ(NeighbourRow(0, true, 0), -1);

  // The second argument is a row counted from 0 and the text counts from 1, so row 11 reads "#12".
  // The first must be below 30 for a tip to appear, and a negative row gives none.
  EXPECT_EQ(RowNumberTip(0, 0), "#1");
  EXPECT_EQ(RowNumberTip(29, 11), "#12");
  EXPECT_EQ(RowNumberTip(30, 11), "");
  EXPECT_EQ(RowNumberTip(5, -1), "");
}

TEST(TreeItems, TableOrderSortedByLabelWithExpansion) {
  std::vector<DeviceRecord> rows = {
      Row("Zeta", DeviceKind::DeviceServer),      Row("Hall", DeviceKind::Folder),
      Row("Alpha", DeviceKind::DeviceServer),     Row("S1", DeviceKind::DeviceServer, "Hall", DeviceStatus::OffLine),
      Row("HW", DeviceKind::OtherHardware, "S1"),
  };
  // These indexes follow the vector above: 1 is Hall and 3 is S1. The counts are set by hand
  // because BuildTreeItems shows what the records hold and does not count children itself.
  rows[1].TreeExpanded = 1;
  rows[1].OnlineChildCount = 0;
  rows[1].OfflineChildCount = 1;
  rows[3].OnlineChildCount = 1;
  const auto items = BuildTreeItems(rows, "ROOT");
  ASSERT_EQ(items.size(), 3u);
  // The folder's leading blank puts it first.
  EXPECT_EQ(items[0].label, " Hall [0 / 1]");
  EXPECT_TRUE(items[0].expanded);
  EXPECT_EQ(items[0].image, 0);
  EXPECT_EQ(items[1].name, "Alpha");
  EXPECT_EQ(items[2].name, "Zeta");
  EXPECT_FALSE(items[2].expanded);
  ASSERT_EQ(items[0].children.size(), 1u);
  EXPECT_EQ(items[0].children[0].label, "S1 [1 / 1]");
  // S1 is off-line itself, so it gets image 2 although its one attached device is on-line.
  EXPECT_EQ(items[0].children[0].image, 2);
  ASSERT_EQ(items[0].children[0].children.size(), 1u);
  EXPECT_EQ(items[0].children[0].children[0].image, 9);
}

TEST(TreeItems, LoopsOfParentLinksEnd) {
  // The second A names A as its parent, so a walk by name would find it below itself again and
  // again. Self, and the pair X and Y, are loops that no link from the root reaches.
  std::vector<DeviceRecord> rows = {Row("A", DeviceKind::Folder), Row("A", DeviceKind::Folder, "A"),
                                    Row("Self", DeviceKind::Folder, "Self"), Row("X", DeviceKind::Folder, "Y"),
                                    Row("Y", DeviceKind::Folder, "X")};
  const auto items = BuildTreeItems(rows, "ROOT");
  // Only the A under the root appears, once and without children. Rows that cannot be reached from
  // the root are left out.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "A");
  EXPECT_TRUE(items[0].children.empty());
}

// Counts the items of this level and, by recursion, all below them. An empty level adds 0 and ends
// the descent.
std::size_t CountItems(const std::vector<TreeItemView>& items) {
  std::size_t n = items.size();
  for (const TreeItemView& item : items) n += CountItems(item.children);
  return n;
}

TEST(TreeItems, NeverMoreItemsThanRowsWhateverTheLinksSay) {
  struct Case {
    const char* what;
    int k, depth;
  };
  // k rows named N0 under the root, k rows named N1 under N0, ...: without a bound the tree
  // holds k + k^2 + ... + k^depth items.
  const Case cases[] = {{"one row per level", 1, 5}, {"two per level", 2, 12}, {"eight per level", 8, 8}};
  // With eight rows on each of eight levels there are 64 rows, but following names without a bound
  // would build 19,173,960 items. Two per level over twelve levels means 24 rows against 8,190
  // items.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DeviceRecord> rows;
    for (int level = 0; level < c.depth; ++level) {
      for (int i = 0; i < c.k; ++i) {
        rows.push_back(Row("N" + std::to_string(level), DeviceKind::Folder,
                           level == 0 ? "ROOT" : "N" + std::to_string(level - 1)));
      }
    }
    const auto items = BuildTreeItems(rows, "ROOT");
    EXPECT_LE(CountItems(items), rows.size());
    // Every level is still shown.
    std::size_t depth = 0;
    // Walks down the first child of each level and counts the steps. The bound on items must not
    // be used up by the upper levels, or the deepest ones would go missing.
    for (const auto* level = &items; !level->empty(); level = &(*level)[0].children) ++depth;
    EXPECT_EQ(depth, static_cast<std::size_t>(c.depth));
  }
}

TEST(Rename, ChecksAndCuts) {
  // The last entry is what 125 times "x" becomes after the cut: 120 characters plus " ...".
  const std::set<std::string> taken = {"Pump", "ROOT", std::string(120, 'x') + " ..."};
  auto unique = [&](const std::string& n) {
    std::string t = n;
    // Strips leading blanks, so " ROOT" is looked up as "ROOT". A text of blanks only has no first
    // other character, so its whole length is erased.
    t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
    return taken.count(t) == 0;
  };
  const std::string n120(120, 'a');
  const std::string n121 = std::string(120, 'b') + "c";
  struct Case {
    std::string text;
    RenameOutcome outcome;
    bool truncated;
    std::string name;
  };
  const Case cases[] = {
      {"Valve", RenameOutcome::kRenamed, false, "Valve"},
      {"  Valve 2", RenameOutcome::kRenamed, false, "Valve 2"},
      {"Pump [A]", RenameOutcome::kRenamed, false, "Pump [A]"},
      {"Pump", RenameOutcome::kDuplicate, false, ""},  // also a row renamed to its own name
      {" ROOT", RenameOutcome::kDuplicate, false, ""},
      {"ROOT", RenameOutcome::kDuplicate, false, ""},
      {"   ", RenameOutcome::kIgnored, false, ""},
      {"", RenameOutcome::kIgnored, false, ""},
      {"-- !! --", RenameOutcome::kIgnored, false, ""},
      {"\xC3\xA9\xC3\xA9", RenameOutcome::kIgnored, false, ""},  // no letter of A-Z, a-z or digit
      {n120, RenameOutcome::kRenamed, false, n120},
      {n121, RenameOutcome::kRenamed, true, std::string(120, 'b') + " ..."},
      // Cut, the name would be another node's: refused.
      {std::string(125, 'x'), RenameOutcome::kDuplicate, true, ""},
      // A character that would straddle byte 120 goes whole.
      {std::string(119, 'd') + "\xC3\xA9" + "e", RenameOutcome::kRenamed, true, std::string(119, 'd') + " ..."},
  };
  for (const Case& c : cases) {
    // Duplicates are looked up after the cut, so a refused name can still be reported as
    // truncated. In the last case 119 bytes and a two-byte character reach 121, so the cut falls
    // back to 119 and the result has 123 bytes.
    const RenameCheck check = CheckNewNodeName(c.text, unique);
    EXPECT_EQ(check.outcome, c.outcome) << c.text;
    EXPECT_EQ(check.truncated, c.truncated) << c.text;
    // For refused or ignored texts only the outcome and the truncated flag are compared; the name
    // is not looked at.
    if (c.outcome == RenameOutcome::kRenamed) {
      EXPECT_EQ(check.name, c.name) << c.text;
      // 124 is the longest result possible: 120 bytes kept and the four of " ...".
      EXPECT_EQ(check.name.size(), std::min<std::size_t>(c.name.size(), 124));
    }
  }
  EXPECT_EQ(RenameLogText("Old", "New"), "\"Old\" is renamed to \"New\"");
}

TEST(Rename, AgainstTheTable) {
  CUIStruct table;
  table.AddFolderNode("ROOT", "Hall");
  table.AddDeviceNode(Row("Pump", DeviceKind::DeviceServer, "Hall"));
  // Holds the table by reference, so a later check sees the rename made in between.
  auto unique = [&](const std::string& n) { return table.IsNameUnique(n); };
  EXPECT_EQ(CheckNewNodeName("Hall", unique).outcome, RenameOutcome::kDuplicate);
  EXPECT_EQ(CheckNewNodeName(" ROOT", unique).outcome, RenameOutcome::kDuplicate);
  const RenameCheck ok = CheckNewNodeName(std::string(121, 'p'), unique);
  ASSERT_EQ(ok.outcome, RenameOutcome::kRenamed);
  // RenameNode returns 1 here for a rename that took place, and the table now holds 120 times "p"
  // followed by " ...".
  ASSERT_EQ(table.RenameNode("Pump", ok.name), 1);
  // Once taken, the same long name cut again is refused.
  EXPECT_EQ(CheckNewNodeName(std::string(130, 'p'), unique).outcome, RenameOutcome::kDuplicate);
}

TEST(CellColours, ByTextAndSelection) {
  using C = CellColour;
  struct Case {
    const char* text;
    C normal, selected;
  };
  const Case cases[] = {
      {"10.0.0.5 *", C::kDarkRed, C::kGold},  // a marked address, whatever the status
      {"OFF-LINE", C::kDarkRed, C::kGold},
      {"Failed to reboot", C::kDarkRed, C::kGold},
      {"Failed", C::kDarkRed, C::kGold},
      {"Fail", C::kWindowText, C::kHighlightText},
      {"Not available", C::kOlive, C::kHighlightText},
      {"ON-LINE", C::kGreen, C::kHighlightText},
      {"ON-LINE (TCP)", C::kBlue, C::kHighlightText},
      {"ON-LINE ", C::kWindowText, C::kHighlightText},  // exact texts only
      {"Rebooting", C::kWindowText, C::kHighlightText},
      {"", C::kWindowText, C::kHighlightText},
      {" *", C::kDarkRed, C::kGold},
  };
  for (const Case& c : cases) {
    // In a selected row the dark red texts turn gold and stand out, while green, blue and olive
    // give way to the ordinary highlight text colour.
    EXPECT_EQ(StatusCellColour(c.text, false), c.normal) << c.text;
    EXPECT_EQ(StatusCellColour(c.text, true), c.selected) << c.text;
  }
}
