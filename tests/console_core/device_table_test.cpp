/*
 * Drives the device table through its public calls on the TableTest fixture and checks both the
 * rows and the side effects: message boxes, window broadcasts, log lines, notes, polling flags and
 * status callbacks. Rows refer to their parent by name, so a test adds parents before children and
 * then moves, renames or deletes nodes and reads the parents and counters back. Several tests put
 * rows into states the normal calls refuse, by editing them directly through ModifyNode. The last
 * test registers a recording fake for the device families and checks which call each kind of node
 * leads to.
 */
#include "table_fixture.hpp"

#include <gtest/gtest.h>

namespace lh::console::test {
namespace {

using DeviceTable = TableTest;

TEST_F(DeviceTable, FullTableRefusesTheNextRowAndReusesAFreedOne) {
  // Folder i lands in row i, which the check for row 100 further down depends on.
  for (int i = 0; i < kTableRows; ++i) ASSERT_EQ(table.AddFolderNode("ROOT", "F" + std::to_string(i)), 1);
  EXPECT_EQ(table.GetCount(), 512);
  settings.EnableLogging = 0;
  EXPECT_EQ(table.AddFolderNode("ROOT", "one too many"), 0);
  EXPECT_EQ(table.AddDeviceNode(Device("dev", DeviceKind::DeviceServer)), 0);
  EXPECT_EQ(table.GetCount(), 512);
  // Two adds were refused, one folder and one device, and each showed its own box.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "Limit reached!\t");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(table.FindNodeIndex("one too many"), -1);

  // Deleting F100 frees row 100 without shifting the others, so the next add takes index 100 and
  // the count returns to 512.
  ASSERT_EQ(table.DeleteFolderNode("F100"), 1);
  EXPECT_EQ(table.AddDeviceNode(Device("dev", DeviceKind::DeviceServer)), 1);
  EXPECT_EQ(table.FindNodeIndex("dev"), 100);
  EXPECT_EQ(table.GetCount(), 512);
}

// Only leading blanks are dropped from a name: "  Lab" finds row 0, while "Lab " keeps its
// trailing blank and finds nothing. ROOT counts as a folder and its name is taken, yet it uses up
// no row, since the first folder added gets index 0.
TEST_F(DeviceTable, NamesLoseLeadingBlanksAndCompareWithCase) {
  table.AddFolderNode("ROOT", "Lab");
  EXPECT_FALSE(table.IsNameUnique("   Lab"));
  EXPECT_TRUE(table.IsNameUnique("lab"));
  EXPECT_EQ(table.FindNodeIndex("  Lab"), 0);
  EXPECT_EQ(table.FindNodeIndex("Lab "), -1);
  EXPECT_TRUE(table.IsFolder(" Lab"));
  EXPECT_TRUE(table.IsFolder("ROOT"));
  EXPECT_EQ(table.GetNodeKind("ROOT"), DeviceKind::Folder);
  EXPECT_EQ(table.GetNodeKind("nobody"), DeviceKind::Unknown);
  EXPECT_FALSE(table.IsNameUnique("ROOT"));
}

TEST_F(DeviceTable, IpUniqueness) {
  auto a = Device("a", DeviceKind::DeviceServer);
  a.IpAddress = "10.0.0.1";
  auto off = Device("off", DeviceKind::DeviceServer, "ROOT", DeviceStatus::OffLine);
  off.IpAddress = "10.0.0.2";
  auto zero = Device("zero", DeviceKind::DeviceServer);
  zero.IpAddress = "0.0.0.0";
  for (auto* r : {&a, &off, &zero}) table.AddDeviceNode(*r);

  const struct {
    const char* what;
    const char* name;
    const char* ip;
    int ignoreOffline;
    bool unique;
  } cases[] = {
      {"0.0.0.0 is always unique", "x", "0.0.0.0", 0, true},
      {"broadcast is always unique", "x", "255.255.255.255", 0, true},
      {"empty is always unique", "x", "", 0, true},
      {"an address held by another row", "x", "10.0.0.1", 0, false},
      {"a device meets not itself", "a", "10.0.0.1", 0, true},
      {"own name with leading blanks", "  a", "10.0.0.1", 0, true},
      {"off-line holder counts when not ignored", "x", "10.0.0.2", 0, false},
      {"off-line holder skipped when ignored", "x", "10.0.0.2", 1, true},
      {"on-line holder counts even when ignoring off-line", "x", "10.0.0.1", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, as the table has to follow the setting in force at the time of the
    // call.
    settings.IgnoreOfflineDuplicateIp = c.ignoreOffline;
    EXPECT_EQ(table.IsIpUnique(c.name, c.ip), c.unique);
  }
}

// The lookup has a side effect on the rows: while searching for the address of b it passes row 0
// first and leaves that row's MAC address in upper case. The check on row 0 therefore has to come
// after the first IsMacUnique call. Queries in lower case match because case does not count for
// MAC addresses.
TEST_F(DeviceTable, MacUniquenessUpperCasesTheVisitedRows) {
  auto a = Device("a", DeviceKind::DeviceServer);
  a.MacAddress = "00:0a:bc:01:02:03";
  auto b = Device("b", DeviceKind::DeviceServer);
  b.MacAddress = "00:0A:BC:0F:0E:0D";
  table.AddDeviceNode(a);
  table.AddDeviceNode(b);
  EXPECT_FALSE(table.IsMacUnique("00:0a:bc:0f:0e:0d"));
  EXPECT_EQ(table.GetRow(0)->MacAddress, "00:0A:BC:01:02:03");
  EXPECT_TRUE(table.IsMacUnique("00:0a:bc:ff:ff:ff"));
  EXPECT_EQ(table.FindNodeIndexByMac("00:0a:bc:0f:0e:0d"), 1);
}

TEST_F(DeviceTable, AddDeviceTakesKnownParentsRaisesTheirCountersAndStartsBootTimeoutUnread) {
  table.AddFolderNode("ROOT", "F");
  auto hw = Device("hw", DeviceKind::OtherHardware);
  table.AddDeviceNode(hw);
  // The blanks before the name and the parent are there to be stripped: the row is found as "d"
  // and its parent reads "F". The boot timeout of 5 is also replaced, by 0xFF, because an add
  // starts with the value unread.
  auto d = Device(" d", DeviceKind::DeviceServer, " F", DeviceStatus::OffLine);
  d.BootTimeout = 5;
  ASSERT_EQ(table.AddDeviceNode(d), 1);
  auto row = table.GetNode("d");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ParentName, "F");
  EXPECT_EQ(row->BootTimeout, 0xFF);
  // The device was added off-line, so only the off-line counter of F goes up.
  EXPECT_EQ(table.GetNode("F")->OfflineChildCount, 1);
  EXPECT_EQ(table.GetNode("F")->OnlineChildCount, 0);

  // An add with an unsuitable or unknown parent still succeeds, but the row is placed under ROOT.
  // Here "hw" exists and is other hardware, while "nowhere" does not exist.
  ASSERT_EQ(table.AddDeviceNode(Device("under-hw", DeviceKind::OtherHardware, "hw")), 1);
  EXPECT_EQ(table.GetNodeParent("under-hw"), "ROOT");
  ASSERT_EQ(table.AddDeviceNode(Device("lost", DeviceKind::DeviceServer, "nowhere")), 1);
  EXPECT_EQ(table.GetNodeParent("lost"), "ROOT");
  // Nothing is logged by the add itself.
  EXPECT_EQ(LoggedTexts(), std::vector<std::string>{"Creating a new folder: \"F\""});
}

TEST_F(DeviceTable, MoveRules) {
  // A starts with three on-line devices (ds, sw, io) and one off-line (hw). Its subfolder A1 is
  // not counted in either number.
  table.AddFolderNode("ROOT", "A");
  table.AddFolderNode("A", "A1");
  table.AddFolderNode("A1", "A11");
  table.AddFolderNode("ROOT", "B");
  table.AddDeviceNode(Device("ds", DeviceKind::DeviceServer, "A"));
  table.AddDeviceNode(Device("sw", DeviceKind::ManagedSwitch, "A"));
  table.AddDeviceNode(Device("io", DeviceKind::IoLinkMaster, "A"));
  table.AddDeviceNode(Device("hw", DeviceKind::OtherHardware, "A", DeviceStatus::OffLine));
  settings.EnableLogging = 0;

  // MoveNode takes the target first and the node second. The refused moves come first and must
  // leave the parent as it was; the accepted ones follow and build on each other, for instance A1
  // goes from A to B and then from B to ROOT.
  const struct {
    const char* what;
    const char* target;
    const char* node;
    int result;
    const char* parentAfter;
  } cases[] = {
      {"folder into its own subfolder", "A11", "A", 0, "ROOT"},
      {"folder into itself", "A", "A", 0, "ROOT"},
      {"to an unknown target", "nowhere", "ds", 0, "A"},
      {"under other hardware", "hw", "io", 0, "A"},
      {"device under a device server", "ds", "io", 0, "A"},
      {"folder under a switch", "sw", "B", 0, "ROOT"},
      {"to the current folder", "A", "ds", 0, "A"},
      {"other hardware under a device server", "ds", "hw", 1, "ds"},
      {"device under a switch", "sw", "io", 1, "sw"},
      {"folder to another folder", "B", "A1", 1, "B"},
      {"folder to ROOT", "ROOT", "A1", 1, "ROOT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table.MoveNode(c.target, c.node), c.result);
    EXPECT_EQ(table.GetNodeParent(c.node), c.parentAfter);
  }
  // Counters followed the moves: hw (off-line) left A for ds, io (on-line) left A for sw.
  EXPECT_EQ(table.GetNode("A")->OnlineChildCount, 2);
  // Of the four devices, hw and io have left, so A keeps ds and sw as its two on-line children and
  // has no off-line one.
  EXPECT_EQ(table.GetNode("A")->OfflineChildCount, 0);
  EXPECT_EQ(table.GetNode("ds")->OfflineChildCount, 1);
  EXPECT_EQ(table.GetNode("sw")->OnlineChildCount, 1);
}

TEST_F(DeviceTable, MoveLogsOnlyWhatMoved) {
  table.AddFolderNode("ROOT", "A");
  table.AddFolderNode("ROOT", "B");
  table.AddDeviceNode(Device("d", DeviceKind::DeviceServer, "A"));
  // The device is already in A, so this returns 0 and must add no line to the log.
  EXPECT_EQ(table.MoveNode("A", "d"), 0);
  EXPECT_EQ(table.MoveNode("B", "d"), 1);
  EXPECT_EQ(table.MoveNode("B", "A"), 1);
  // The wording follows the kind of the node that moved: "device" for d, "folder" for A.
  const std::vector<std::string> expected = {
      "Creating a new folder: \"A\"",
      "Creating a new folder: \"B\"",
      "Moving device \"d\" and all of its attachments to \"B\"",
      "Moving folder \"A\" and all of its attachments to \"B\"",
  };
  EXPECT_EQ(LoggedTexts(), expected);
}

TEST_F(DeviceTable, RenameFixesDirectChildrenAndMovesNotes) {
  table.AddFolderNode("ROOT", "F");
  table.AddFolderNode("F", "G");
  table.AddDeviceNode(Device("d", DeviceKind::DeviceServer, "G"));
  // Notes are stored under the node's name, so a rename has to carry them to the new key. The text
  // includes a "$<" sequence to show that it arrives unchanged.
  notes.WriteValue("NOTES", "F", "line a$<line b");
  ASSERT_EQ(table.RenameNode("F", "F2"), 1);
  EXPECT_EQ(table.GetNodeParent("G"), "F2");
  // The parent link of d names G, which was not renamed, so only the direct child G needs its link
  // rewritten.
  EXPECT_EQ(table.GetNodeParent("d"), "G");
  EXPECT_EQ(notes.ReadValue("NOTES", "F2", ""), "line a$<line b");
  // The result is empty and not the default "absent", so the old name is expected to read as an
  // empty entry, not as a missing one.
  EXPECT_EQ(notes.ReadValue("NOTES", "F", "absent"), "");
  ASSERT_EQ(table.RenameNode("F2", "F"), 1);
  EXPECT_EQ(notes.ReadValue("NOTES", "F", ""), "line a$<line b");
  EXPECT_EQ(table.RenameNode("nobody", "x"), 0);
  // No properties window was marked open on the renamed folder, so there is nobody to tell.
  EXPECT_TRUE(broadcaster.posts.empty());
}

TEST_F(DeviceTable, RenameKeepsLongNotesWholeAndCaseOnlyRenamesKeepThem) {
  table.AddDeviceNode(Device("Lab", DeviceKind::DeviceServer));
  // The 300 characters stay well below the 4096 passed to the checked read, so a shortened result
  // would point to the rename and not to the reading.
  const std::string longNotes(300, 'n');
  notes.WriteValue("NOTES", "Lab", longNotes);
  ASSERT_EQ(table.RenameNode("Lab", "Lab2"), 1);
  EXPECT_EQ(notes.ReadValueChecked("NOTES", "Lab2", "", 4096).value, longNotes);
  // The old and new names differ only in case here. In a store that ignores case in keys they
  // would be one entry, and clearing the old name after writing the new one would wipe the notes.
  ASSERT_EQ(table.RenameNode("Lab2", "LAB2"), 1);
  EXPECT_EQ(notes.ReadValueChecked("NOTES", "LAB2", "", 4096).value, longNotes);
}

TEST_F(DeviceTable, RenameOfADeviceWithAnOpenWindowTellsTheWindows) {
  table.AddDeviceNode(Device("d", DeviceKind::DeviceServer));
  table.MarkPropertiesWindowOpen("d");
  // The broadcast runs after the table's lock is released: the fake calls back into it.
  int seen = -2;
  // The start value -2 is neither a row index nor the -1 of a failed lookup, so it would reveal
  // that the callback never ran. Ending at 0 shows that row 0 already carries the new name "e"
  // when the broadcast goes out.
  broadcaster.onPost = [&] { seen = table.FindNodeIndex("e"); };
  ASSERT_EQ(table.RenameNode("d", "e"), 1);
  ASSERT_EQ(broadcaster.posts.size(), 1u);
  EXPECT_EQ(broadcaster.posts[0].message, "Update the window name");
  EXPECT_EQ(broadcaster.posts[0].wParam, 0u);
  EXPECT_EQ(broadcaster.posts[0].lParam, 0);
  EXPECT_EQ(seen, 0);
}

TEST_F(DeviceTable, DeleteFolderRemovesEverythingBelowButAnOpenWindowsDevice) {
  table.AddFolderNode("ROOT", "Top");
  table.AddFolderNode("Top", "Mid");
  table.AddFolderNode("Mid", "Low");
  table.AddDeviceNode(Device("d1", DeviceKind::DeviceServer, "Top"));
  table.AddDeviceNode(Device("d2", DeviceKind::IoLinkMaster, "Low"));
  table.AddDeviceNode(Device("hw", DeviceKind::OtherHardware));
  // The target comes first, so this puts hw under d2. The chain below Top is then Mid, Low, d2,
  // hw, and the delete has to follow devices as well as folders.
  table.MoveNode("d2", "hw");
  table.AddDeviceNode(Device("open", DeviceKind::ManagedSwitch, "Mid"));
  table.MarkPropertiesWindowOpen("open");
  table.AddDeviceNode(Device("outside", DeviceKind::DeviceServer));
  // Each node in the subtree gets a note, so the checks can tell cleared notes from the one that
  // must survive with its device.
  for (const char* n : {"Top", "Mid", "Low", "d1", "d2", "hw", "open"}) notes.WriteValue("NOTES", n, "x");
  int lookupsDuringBox = 0;
  // Adds 1 for each box during which "open" can still be looked up. The final value of 1 means one
  // box, shown while the table could be read.
  boxes.onBox = [&] { lookupsDuringBox += table.FindNodeIndex("open") >= 0; };

  ASSERT_EQ(table.DeleteFolderNode("Top"), 1);
  for (const char* gone : {"Top", "Mid", "Low", "d1", "d2", "hw"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(table.FindNodeIndex(gone), -1);
    EXPECT_EQ(notes.ReadValue("NOTES", gone, "absent"), "");
  }
  EXPECT_GE(table.FindNodeIndex("open"), 0);
  // The surviving row keeps the parent name Mid, although the row of that folder has just been
  // deleted.
  EXPECT_EQ(table.GetNodeParent("open"), "Mid");
  EXPECT_EQ(notes.ReadValue("NOTES", "open", ""), "x");
  EXPECT_GE(table.FindNodeIndex("outside"), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Device Properties Window of this device is open.\t\nPlease close the window first.");
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(lookupsDuringBox, 1);
  const auto logged = LoggedTexts();
  // The log is searched for single lines instead of being compared as a whole, so the order in
  // which the subtree is deleted is left open.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "\"open\" cannot be deleted; because its window is open"),
            logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Deleting device \"hw\" from \"d2\""), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Deleting folder \"Low\""), logged.end());
}

TEST_F(DeviceTable, DeleteDeviceLowersItsParentsCounter) {
  table.AddFolderNode("ROOT", "F");
  // The last argument is the status: 1 is on-line and 0 is off-line, so F starts with one child in
  // each counter.
  table.AddDeviceNode(Device("on", DeviceKind::DeviceServer, "F", 1));
  table.AddDeviceNode(Device("off", DeviceKind::DeviceServer, "F", 0));
  ASSERT_EQ(table.DeleteDeviceNode("off"), 1);
  EXPECT_EQ(table.GetNode("F")->OfflineChildCount, 0);
  EXPECT_EQ(table.GetNode("F")->OnlineChildCount, 1);
  // A second delete of the same name finds no row and returns 0.
  EXPECT_EQ(table.DeleteDeviceNode("off"), 0);
}

TEST_F(DeviceTable, WalksUpAndDownStopOnCycles) {
  // A damaged session can link rows into a cycle; set one up by hand.
  table.AddFolderNode("ROOT", "X");
  table.AddFolderNode("X", "Y");
  table.AddDeviceNode(Device("a", DeviceKind::DeviceServer));
  table.AddDeviceNode(Device("b", DeviceKind::OtherHardware));
  // ModifyNode writes the parent directly, without the checks that make MoveNode refuse such
  // links. The result is two loops, X and Y under each other and a and b under each other, neither
  // of which leads to ROOT.
  table.ModifyNode("X", [](DeviceRecord& r) { r.ParentName = "Y"; });
  table.ModifyNode("a", [](DeviceRecord& r) { r.ParentName = "b"; });
  table.ModifyNode("b", [](DeviceRecord& r) { r.ParentName = "a"; });
  table.AddFolderNode("ROOT", "Z");

  EXPECT_TRUE(table.IsDescendantNode("Z", "X"));  // a cycle is answered like a self-parent
  // The walk goes up from the second argument looking for the first. From Z it reaches ROOT
  // without meeting X, so the answer is false; from X in the line above it only circles and the
  // answer is true.
  EXPECT_FALSE(table.IsDescendantNode("X", "Z"));
  EXPECT_EQ(table.MoveNode("X", "Z"), 0);     // nothing goes into a cycle
  EXPECT_EQ(table.MoveNode("ROOT", "X"), 1);  // the way out of it
  // The move to ROOT has just broken the loop, so it is linked again to let the folder delete
  // below meet it too.
  table.ModifyNode("X", [](DeviceRecord& r) { r.ParentName = "Y"; });

  // Walking down from a reaches b, whose child is a again. The delete has to stop there, and still
  // remove both rows.
  EXPECT_EQ(table.DeleteDeviceNode("a"), 1);
  EXPECT_EQ(table.FindNodeIndex("a"), -1);
  EXPECT_EQ(table.FindNodeIndex("b"), -1);
  EXPECT_EQ(table.DeleteFolderNode("X"), 1);
  EXPECT_EQ(table.FindNodeIndex("Y"), -1);
  EXPECT_EQ(table.FindNodeIndex("X"), -1);
}

TEST_F(DeviceTable, SelfParentedRowIsItsOwnStop) {
  table.AddDeviceNode(Device("s", DeviceKind::DeviceServer));
  table.ModifyNode("s", [](DeviceRecord& r) { r.ParentName = "s"; });
  // No row is called "other"; the answer is true because a row that is its own parent ends the
  // walk with yes. Refusing moves on that answer keeps nodes out of such a branch.
  EXPECT_TRUE(table.IsDescendantNode("other", "s"));
  // The row is also its own child, so the search for children must not enter it a second time.
  EXPECT_EQ(table.DeleteDeviceNode("s"), 1);
}

TEST_F(DeviceTable, BaseUrl) {
  auto secured = Device("sec", DeviceKind::DeviceServer, "ROOT", DeviceStatus::OnLineTcpSecured);
  secured.IpAddress = "192.0.2.10";
  auto plain = Device("plain", DeviceKind::DeviceServer);
  plain.IpAddress = "192.0.2.11";
  auto dup1 = Device("dup1", DeviceKind::DeviceServer);
  dup1.IpAddress = "192.0.2.12";
  auto dup2 = Device("dup2", DeviceKind::IoLinkMaster);
  dup2.IpAddress = "192.0.2.12";
  auto empty = Device("empty", DeviceKind::DeviceServer);
  auto bad = Device("bad", DeviceKind::DeviceServer);
  // In a URL the text before an @ is user information and the host comes after it, so pasting this
  // value in would lead to the host "evil". The expected result is the bare scheme without any
  // address.
  bad.IpAddress = "1.2.3.4@evil";
  auto zero = Device("zero", DeviceKind::DeviceServer);
  zero.IpAddress = "0.0.0.0";
  for (auto* r : {&secured, &plain, &dup1, &dup2, &empty, &bad, &zero}) table.AddDeviceNode(*r);

  const struct {
    const char* name;
    const char* url;
  } cases[] = {
      {"sec", "HTTPS://192.0.2.10"},
      {"plain", "HTTP://192.0.2.11"},
      {"dup1", "Duplicate IP"},
      {"empty", "HTTP://"},
      {"bad", "HTTP://"},
      {"zero", ""},
      {"nobody", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.GetNodeBaseUrl(c.name, false), c.url);
  }
  // With false as the second argument the duplicate is reported only through the returned text;
  // the call with true returns the same text and shows a box as well.
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(table.GetNodeBaseUrl("dup2", true), "Duplicate IP");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Duplicate IP address detected !\t\n");
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
}

TEST_F(DeviceTable, FamilyFlagsFollowTheTable) {
  // Starting with all eight low bits set shows that the flags are worked out anew from the rows:
  // adding an unmanaged switch, which sets no bit, brings the value down to 0.
  settings.PollingOptions = 0xFF;
  table.AddDeviceNode(Device("u", DeviceKind::UnmanagedSwitch));
  EXPECT_EQ(settings.PollingOptions.load(), 0);
  const struct {
    int kind;
    // The bit expected while one row of this kind is present; 0 stands for a kind that sets none.
    // Kinds 1 and 2 share 0x01.
    int bit;
  } cases[] = {{1, 0x01}, {2, 0x01}, {7, 0x02}, {8, 0x04}, {4, 0x08}, {6, 0}, {9, 0}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    table.AddDeviceNode(Device("k", c.kind));
    EXPECT_EQ(settings.PollingOptions.load(), c.bit);
    // The kinds in the list include more than devices, so both deletes are called and their
    // results ignored. What matters is that the bit goes away with the row.
    table.DeleteDeviceNode("k");
    table.DeleteFolderNode("k");
    EXPECT_EQ(settings.PollingOptions.load(), 0);
  }
}

TEST_F(DeviceTable, RecountBuildsTheCountersFromScratch) {
  table.AddFolderNode("ROOT", "F");
  table.AddFolderNode("F", "sub");
  table.AddDeviceNode(Device("a", DeviceKind::DeviceServer, "F", 1));
  table.AddDeviceNode(Device("b", DeviceKind::DeviceServer, "F", 0));
  table.AddDeviceNode(Device("c", DeviceKind::DeviceServer, "F", 8));
  // The wrong totals of 40 must be replaced, not added to. Statuses 1 and 8 count as on-line and 0
  // as off-line, which gives 2 and 1; the subfolder counts in neither.
  table.ModifyNode("F", [](DeviceRecord& r) {
    r.OnlineChildCount = 40;
    r.OfflineChildCount = 40;
  });
  table.RecountChildDevices();
  EXPECT_EQ(table.GetNode("F")->OnlineChildCount, 2);
  EXPECT_EQ(table.GetNode("F")->OfflineChildCount, 1);
  // Lowering the off-line counter from 1 by 5 stops at 0 instead of going negative.
  table.AdjustChildCount("F", 0, -5);
  EXPECT_EQ(table.GetNode("F")->OfflineChildCount, 0);
}

TEST_F(DeviceTable, SingleFieldUpdates) {
  table.AddFolderNode("ROOT", "F");
  table.AddDeviceNode(Device("d", DeviceKind::DeviceServer));
  // A folder has no status of its own, so the update is refused and reports false.
  EXPECT_FALSE(table.SetNodeStatus("F", 1));
  EXPECT_TRUE(table.SetNodeStatus("d", 13));
  EXPECT_EQ(table.GetNodeStatus("d"), 13);
  // Closing reports false while no window is marked open, and true once one was.
  EXPECT_FALSE(table.MarkPropertiesWindowClosed("d"));
  EXPECT_TRUE(table.MarkPropertiesWindowOpen("d"));
  EXPECT_TRUE(table.IsPropertiesWindowOpen(" d"));
  EXPECT_TRUE(table.MarkPropertiesWindowClosed("d"));
  EXPECT_TRUE(table.SetNodeExpanded("F", true));
  EXPECT_EQ(table.GetNode("F")->TreeExpanded, 1);
  EXPECT_EQ(table.GetNodeModel("F"), "");
  EXPECT_EQ(table.GetNodeModel("d"), "M");
}

// The views follow every change of a device's status, whoever makes it, and nothing else.
TEST_F(DeviceTable, TheStatusListenerHearsOfEveryStatusChangeAndOnlyOfThose) {
  table.AddFolderNode("ROOT", "F");
  DeviceRecord d = Device("d", DeviceKind::ManagedSwitch);
  d.Status = DeviceStatus::OnLine;
  table.AddDeviceNode(d);
  int heard = 0;
  table.SetStatusListener([&] {
    ++heard;
    // Called with the table free: the listener may read it.
    EXPECT_GE(table.FindNodeIndex("d"), 0);
  });
  struct Case {
    const char* what;
    std::function<void()> change;
    int heard;
  };
  // The row keeps its index through the changes below, so one lookup serves the cases that address
  // it by row.
  const int index = table.FindNodeIndex("d");
  // The cases build on each other: the status goes from on-line to flashing, back to on-line, then
  // to off-line. Only a value that differs from the one before is heard, so setting flashing twice
  // counts once.
  const Case cases[] = {
      {"the locator starts", [&] { table.SetNodeStatus("d", DeviceStatus::LedsFlashing); }, 1},
      {"the same status again", [&] { table.SetNodeStatus("d", DeviceStatus::LedsFlashing); }, 0},
      {"a folder", [&] { table.SetNodeStatus("F", DeviceStatus::OffLine); }, 0},
      {"a scan finds it on line",
       [&] { table.ModifyRow(index, [](DeviceRecord& r) { r.Status = DeviceStatus::OnLine; }); }, 1},
      {"a scan changes its address only",
       [&] { table.ModifyRow(index, [](DeviceRecord& r) { r.IpAddress = "10.0.0.7"; }); }, 0},
      {"a row changed by name",
       [&] { table.ModifyNode("d", [](DeviceRecord& r) { r.Status = DeviceStatus::OffLine; }); }, 1},
      {"an unknown name", [&] { table.ModifyNode("x", [](DeviceRecord& r) { r.Status = DeviceStatus::OnLine; }); }, 0},
  };
  for (const Case& c : cases) {
    // The counter is cleared before each change, so the expected number belongs to that change
    // alone.
    heard = 0;
    c.change();
    EXPECT_EQ(heard, c.heard) << c.what;
  }
  // The listener refers to the local counter, so it is removed before the test ends. The change
  // from off-line to on-line that follows would have been heard, which shows that the removal
  // works.
  table.SetStatusListener(nullptr);
  heard = 0;
  table.SetNodeStatus("d", DeviceStatus::OnLine);
  EXPECT_EQ(heard, 0);
}

TEST_F(DeviceTable, ExportDeviceList) {
  table.AddFolderNode("ROOT", "F");
  auto d = Device("d", DeviceKind::DeviceServer, "F");
  d.ModelCode = "KS-100";
  d.MacAddress = "00:0A:BC:00:00:01";
  d.IpAddress = "192.0.2.1";
  d.SubnetMask = "255.255.255.0";
  d.DefaultGateway = "192.0.2.254";
  d.SoftwareVersion = "Calvorin 9.01";
  d.SerialNumber = "0001-012345";
  table.AddDeviceNode(d);
  const std::string path = dir.File("LTHD-DeviceList.txt");
  ASSERT_TRUE(table.ExportDeviceList(path));
  // The folder F gets no line of its own and appears only in the last column, as the parent of d.
  EXPECT_EQ(ReadFile(path),
            "Device Name, Device Model, MAC Address, IP Address, Subnet Mask, Default Gateway, Software Version, "
            "Serial Number, Parent Folder/Device\n"
            "d, KS-100, 00:0A:BC:00:00:01, 192.0.2.1, 255.255.255.0, 192.0.2.254, Calvorin 9.01, 0001-012345, F\n");
  // The export does not create the missing folder; it reports false.
  EXPECT_FALSE(table.ExportDeviceList(dir.File("missing/list.txt")));
}

// Records every family call.
class FakeFamilies : public DeviceServerFamily, public SwitchFamily, public AmbrelleFamily, public IoLinkFamily {
 public:
  // The result -2 is used by no other call here, so seeing it in the test proves that the table
  // hands the family's result through unchanged. For the two pointers only their presence is
  // recorded.
  int LoadConfigFileIntoDevice(const std::string& p, const std::string& n, int apply, std::vector<std::string>* sel,
                               std::vector<std::string>* lines) override {
    calls.push_back("ds.load " + p + " " + n + " " + std::to_string(apply) + (sel ? " sel" : "") +
                    (lines ? " lines" : ""));
    return -2;
  }
  // The name comes before the path here, the reverse of the load call and of the switch and
  // IO-Link calls, and the record keeps the order in which the arguments arrived.
  int SaveDeviceConfigToFile(const std::string& n, const std::string& p) override {
    calls.push_back("ds.save " + n + " " + p);
    return 1;
  }
  int RebootDevice(const std::string& n) override { return Call("ds.reboot " + n, 1); }
  int RefreshDevice(const std::string& n, int stored) override {
    return Call("ds.refresh " + n + " " + std::to_string(stored), 1);
  }
  // Returns 0 because the table's own default for loading and saving is 1, so the two can be told
  // apart.
  int LoadSwitchConfiguration(const std::string& p, const std::string& n) override {
    return Call("sw.load " + p + " " + n, 0);
  }
  int SaveSwitchConfiguration(const std::string& p, const std::string& n) override {
    return Call("sw.save " + p + " " + n, 0);
  }
  int RebootSwitch(const std::string& n) override { return Call("sw.reboot " + n, 1); }
  int SwitchRefreshDevice(const std::string& n) override { return Call("sw.refresh " + n, 1); }
  int AmbrelleRefreshDevice(const std::string& n) override { return Call("amb.refresh " + n, 0); }
  int IOLinkLoadConfiguration(const std::string& p, const std::string& n) override {
    return Call("io.load " + p + " " + n, 1);
  }
  int IOLinkSaveConfiguration(const std::string& p, const std::string& n) override {
    return Call("io.save " + p + " " + n, 1);
  }
  int IOLinkSaveDiagnostics(const std::string& p, const std::string& n) override {
    return Call("io.diag " + p + " " + n, 0);
  }
  int IOLinkReboot(const std::string& n) override { return Call("io.reboot " + n, 1); }
  int IOLinkRefreshDevice(const std::string& n) override { return Call("io.refresh " + n, 1); }

  std::vector<std::string> calls;

 private:
  int Call(std::string what, int result) {
    calls.push_back(std::move(what));
    return result;
  }
};

TEST_F(DeviceTable, DispatchByKind) {
  table.AddDeviceNode(Device("ds", DeviceKind::DeviceServerSecondLine));
  table.AddDeviceNode(Device("sw", DeviceKind::ManagedSwitch));
  table.AddDeviceNode(Device("un", DeviceKind::UnmanagedSwitch));
  table.AddDeviceNode(Device("amb", DeviceKind::AmbrelleDevice));
  table.AddDeviceNode(Device("io", DeviceKind::IoLinkMaster));
  table.AddDeviceNode(Device("hw", DeviceKind::OtherHardware));

  // Before any family registered: every kind takes the default.
  EXPECT_EQ(table.RebootNode("ds"), 0);
  EXPECT_EQ(table.LoadNodeConfiguration("f", "io"), 1);

  FakeFamilies fake;
  // One object fills all four places, as it implements the four interfaces; the prefix of each
  // recorded text tells which one was called.
  table.SetFamilyLayers({&fake, &fake, &fake, &fake});
  std::vector<std::string> sel, lines;
  // Where no family call is expected the table answers by itself: 1 for loading, saving and
  // diagnostics, 0 for reboot and refresh. The case " ds" is recorded with two blanks, since the
  // row is found without the leading blank but the family receives the name as the caller wrote
  // it.
  const struct {
    std::function<int()> call;
    int result;
    const char* recorded;  // nullptr: no family call
  } cases[] = {
      {[&] { return table.LoadNodeConfiguration("c.dc", "ds", 0, &sel, &lines); }, -2, "ds.load c.dc ds 0 sel lines"},
      {[&] { return table.SaveNodeConfiguration("c.dc", "ds"); }, 1, "ds.save ds c.dc"},
      {[&] { return table.SaveNodeDiagnostics("c.dd", "ds"); }, 1, nullptr},
      {[&] { return table.RebootNode(" ds"); }, 1, "ds.reboot  ds"},
      {[&] { return table.RefreshNode("ds", 1); }, 1, "ds.refresh ds 1"},
      {[&] { return table.LoadNodeConfiguration("s.cfg", "sw"); }, 0, "sw.load s.cfg sw"},
      {[&] { return table.SaveNodeConfiguration("s.cfg", "sw"); }, 0, "sw.save s.cfg sw"},
      {[&] { return table.RebootNode("sw"); }, 1, "sw.reboot sw"},
      {[&] { return table.RefreshNode("sw"); }, 1, "sw.refresh sw"},
      {[&] { return table.RebootNode("un"); }, 0, nullptr},
      {[&] { return table.RefreshNode("un"); }, 0, nullptr},
      {[&] { return table.LoadNodeConfiguration("x", "amb"); }, 1, nullptr},
      {[&] { return table.RebootNode("amb"); }, 0, nullptr},
      {[&] { return table.RefreshNode("amb"); }, 0, "amb.refresh amb"},
      {[&] { return table.LoadNodeConfiguration("i.dc", "io"); }, 1, "io.load i.dc io"},
      {[&] { return table.SaveNodeConfiguration("i.dc", "io"); }, 1, "io.save i.dc io"},
      {[&] { return table.SaveNodeDiagnostics("i.dd", "io"); }, 0, "io.diag i.dd io"},
      {[&] { return table.RebootNode("io"); }, 1, "io.reboot io"},
      {[&] { return table.RefreshNode("io"); }, 1, "io.refresh io"},
      {[&] { return table.RefreshNode("hw"); }, 0, nullptr},
      {[&] { return table.SaveNodeConfiguration("x", "hw"); }, 1, nullptr},
      {[&] { return table.RebootNode("nobody"); }, 0, nullptr},
      {[&] { return table.LoadNodeConfiguration("x", "nobody"); }, 1, nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The cases carry no description, so a failure is identified by its position in the list,
    // counted from 0.
    SCOPED_TRACE(i++);
    fake.calls.clear();
    EXPECT_EQ(c.call(), c.result);
    if (c.recorded) {
      // Comparing the whole list also catches a second, unwanted family call.
      EXPECT_EQ(fake.calls, std::vector<std::string>{c.recorded});
    } else {
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

}  // namespace
}  // namespace lh::console::test
