// The Software Settings entries and the network-settings line without widgets: the
// simulator's configurations of each style as entries and back, merging, and refusals.
#include "core/deviceserver/settings_entries.hpp"
#include "core/deviceserver/network_line.hpp"
#include "core/views/picture_hotspots.hpp"
#include "sim_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lh::console {
namespace {

using devsim::web::Style;

// An empty id matches on the name alone, and the first match in list order wins. The result points
// into entries, so it is valid only while that vector lives and is not resized.
const SettingsEntry* Find(const std::vector<SettingsEntry>& entries, std::string_view name, std::string_view id = {}) {
  for (const SettingsEntry& e : entries)
    if (e.name == name && (id.empty() || e.id == id)) return &e;
  return nullptr;
}

struct ShapeCase {
  Style style;
  int ports;
  // Counts the category entries at depth 1 only; nested categories are left out.
  std::size_t topCategories;
  std::vector<std::tuple<std::string, std::string, int, std::string>> probes;  // name, id, depth, value
};

// In the old style an id is a parameter number, with a port suffix such as 41_02 where it belongs
// to a port. In the other two styles the id is the section name, which several parameters share,
// so a probe needs both name and id to hit one entry.
TEST(SettingsEntries, SimulatorConfigurationOfEachStyle) {
  const ShapeCase cases[] = {
      {Style::kOld,
       4,
       5,
       {{"IP Address", "10", 2, "10.0.0.21"},
        {"Bootloader Timeout", "15", 2, "5"},
        {"SMTP Server IP Address", "20", 3, "0"},
        {"TCP Port Number", "80", 2, "102"},
        {"Local TSAP", "81_03", 3, "TSAP3"},
        {"Mode", "41_02", 4, "RS-232"},
        {"Port (Listen)", "4E_04", 4, "10004"},
        {"UDP Listen Port", "6D_01", 4, "20001"},
        {"Enable SNMP", "A1", 2, "1"}}},
      {Style::kNew,
       2,
       4,
       {{"Ipv4Addr", "NETWORK", 2, "10.0.0.21"}, {"BaudRate", "SERIAL2", 2, "9600"}, {"SNMP", "SECURITY", 2, "1"}}},
      {Style::kProtocol,
       3,
       1,
       {{"Mode", "MODBUS", 3, "RTU"},
        {"Baud", "SERIAL PORT 3", 3, "9600"},
        {"Hostname", "NETWORK", 3, "PRT-10.0.0.21"}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    const auto lines = test::SimulatedLines(c.style, c.ports);
    const auto entries = BuildSettingsEntries(static_cast<int>(c.style), lines, c.ports);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.category && e.depth == 1; }),
              static_cast<long>(c.topCategories));
    for (const auto& [name, id, depth, value] : c.probes) {
      const SettingsEntry* e = Find(entries, name, id);
      // Stops the test here on a missing entry, because the checks below dereference e.
      ASSERT_NE(e, nullptr) << name << " " << id;
      EXPECT_FALSE(e->category);
      EXPECT_EQ(e->depth, depth) << name;
      EXPECT_EQ(e->value, value) << name;
    }
    // Every parameter lies under a category one level up.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A top-level entry may follow an entry of any depth, so only deeper ones are compared with
      // their predecessor.
      if (entries[i].depth == 1) continue;
      // The list may not open with a nested entry; this also keeps i - 1 from wrapping round at
      // index 0.
      ASSERT_GT(i, 0u);
      // Depth may grow by one per step but fall by any amount: 2 then 3 passes, 4 then 1 passes, 2
      // then 4 fails.
      EXPECT_LE(entries[i].depth, entries[i - 1].depth + 1) << entries[i].name;
    }
  }
}

TEST(SettingsEntries, OldStylePortStretchesFollowTheTable) {
  const auto lines = test::SimulatedLines(Style::kOld, 1);
  const auto entries = BuildSettingsEntries(1, lines, 1);
  std::vector<std::string> serial;
  bool in = false;
  for (const auto& e : entries) {
    // Every category switches the flag, whatever its depth, so serial collects just the ids
    // between the "Serial Configuration" heading and the next heading.
    if (e.category)
      in = e.name == "Serial Configuration";
    else if (in)
      serial.push_back(e.id);
  }
  // Clone Port (40) is no setting of a port; the stretch ends before Enable (4C).
  EXPECT_EQ(serial.front(), "41_01");
  // The first and last ids pin both ends of the stretch, so an item added or lost at either end
  // shows up here.
  EXPECT_EQ(serial.back(), "75_01");
  EXPECT_EQ(std::count(serial.begin(), serial.end(), "4C_01"), 0);
}

// Goes from lines to entries, back to lines, and to entries again. The collected text need not
// equal the input in the block styles, so the lasting check is that the second set of entries
// matches the first in name, value and depth.
TEST(SettingsEntries, LinesSurviveTheRoundTripInEachStyle) {
  for (Style style : {Style::kOld, Style::kNew, Style::kProtocol}) {
    SCOPED_TRACE(static_cast<int>(style));
    const int s = static_cast<int>(style);
    const auto lines = test::SimulatedLines(style, 4);
    const auto entries = BuildSettingsEntries(s, lines, 4);
    const auto collected = CollectSettingsLines(s, entries);
    if (style == Style::kOld) {
      // The device's own group texts come back as they were, except the per-port status
      // items (Local IP and after) that the page does not show.
      ASSERT_EQ(collected.size(), 5u);
      // Index 3 is the port line, which loses its status items and is therefore compared
      // separately below.
      for (std::size_t i : {0, 1, 2, 4}) EXPECT_EQ(collected[i], lines[i]) << i;
      EXPECT_EQ(collected[3].find("6E_"), std::string::npos);
      // Everything collected ahead of 6D_01 must occur as one unbroken piece of the device's port
      // line, so no item in it was dropped, reordered or requoted.
      EXPECT_NE(lines[3].find(collected[3].substr(0, collected[3].find("6D_01"))), std::string::npos);
    } else {
      ASSERT_EQ(collected.size(), 2u);
      // The network line gives no entries in these styles. Its slot stays as an empty string so
      // that the block line keeps index 1, where BuildSettingsEntries reads it on the way back.
      EXPECT_EQ(collected[0], "");
    }
    const auto again = BuildSettingsEntries(s, collected, 4);
    // Equal sizes are required before the loop indexes both vectors with the same i.
    ASSERT_EQ(again.size(), entries.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].name, entries[i].name);
      EXPECT_EQ(again[i].value, entries[i].value);
      EXPECT_EQ(again[i].depth, entries[i].depth);
    }
  }
}

// Old-style lines come back character for character. Block lines are normalised: each section gets
// a leading comma, doubled and trailing commas vanish, and a section that follows a value
// directly, as in "a b[B]", is still split off. A bare word such as flag stays without an equals
// sign, and an empty block line gives an empty string, not a lone comma.
TEST(SettingsEntries, CollectedLineFormats) {
  struct Case {
    int style;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1,
       {"10,\"1.2.3.4\",11,\"255.0.0.0\"", "24,\"Hi, [all]\"", "80,\"102\",81_01,\"T1\"", "41_01,\"RS-485\""},
       {"10,\"1.2.3.4\",11,\"255.0.0.0\"", "24,\"Hi, [all]\"", "80,\"102\",81_01,\"T1\"", "41_01,\"RS-485\""}},
      {3, {"x", "[A],k=1,flag,[B],m=2,"}, {"", ",[A],k=1,flag,[B],m=2"}},
      {2, {"x", "[A],,k=1,j=a b[B],,m=2"}, {"", ",[A],k=1,j=a b,[B],m=2"}},
      {2, {"x", ""}, {"", ""}},
  };
  for (const Case& c : cases) {
    const auto entries = BuildSettingsEntries(c.style, c.lines, 1);
    EXPECT_EQ(CollectSettingsLines(c.style, entries), c.expected) << c.lines[1];
  }
}

// The trailing " *" is only a mark for an edited value and must not reach the device. Commas,
// brackets and equals signs inside the quotes must not split the value when the line is read
// again.
TEST(SettingsEntries, EditedMarksLeaveTheLinesAndQuotedDataStays) {
  auto entries = BuildSettingsEntries(1, {"10,\"1.2.3.4\"", "24,\"a\""}, 0);
  for (auto& e : entries)
    if (e.id == "24") e.value = "Hello, [world] x=1 *";
  const auto lines = CollectSettingsLines(1, entries);
  // Parameter 24 came from the second input line, so it is collected at index 1.
  EXPECT_EQ(lines[1], "24,\"Hello, [world] x=1\"");
  const auto back = BuildSettingsEntries(1, lines, 0);
  EXPECT_EQ(Find(back, "Ketterly Bootup Message")->value, "Hello, [world] x=1");
}

// A loaded value that differs from the entry's replaces it, gains the " *" mark and counts as one
// change; an equal value leaves the entry unmarked. With k=9 loaded over k=1 the entry reads "9 *"
// and the result is 1. Matching takes the section into account: j=7 under [B] leaves the j of [A]
// at 2.
TEST(SettingsEntries, MergeMarksOnlyDifferingValues) {
  const std::vector<std::string> device = {"[A],k=1,j=2"};
  struct Case {
    std::string loaded;
    bool reset;
    std::string k, j;
    int changed;
  };
  const Case cases[] = {
      {"[A],k=1,j=2", false, "1", "2", 0},
      {"[A],k=1,j=3", false, "1", "3 *", 1},
      {"[A],k=9,z=5,[B],j=7", false, "9 *", "2", 1},  // z and B/j have no entry
      {"[A],k=1,j=2", true, "1", "2", 0},
  };
  for (const Case& c : cases) {
    // Merging alters the entries in place, so each case starts from a fresh set.
    auto entries = BuildSettingsEntries(3, {"", device[0]}, 0);
    EXPECT_EQ(MergeSettingsLines(entries, 3, {"", c.loaded}, 0, c.reset), c.changed) << c.loaded;
    EXPECT_EQ(Find(entries, "k")->value, c.k) << c.loaded;
    EXPECT_EQ(Find(entries, "j")->value, c.j) << c.loaded;
  }
  // Undo: the page's own lines with reset take every edit back.
  auto entries = BuildSettingsEntries(1, {"10,\"1.2.3.4\""}, 0);
  // Entry 0 is the category heading; entry 1 is the address parameter under it.
  entries[1].value = "5.6.7.8 *";
  // Without reset the differing value would be taken as a new edit and marked; with reset it goes
  // in plain.
  MergeSettingsLines(entries, 1, {"10,\"1.2.3.4\""}, 0, true);
  EXPECT_EQ(entries[1].value, "1.2.3.4");
}

// The first call turns on the separator value and the second on the name, since "x" is an ordinary
// value. The reboot rule gets only the name, and it covers names of the old style as well as of
// the block styles.
TEST(SettingsEntries, ReadOnlyAndRebootRules) {
  EXPECT_TRUE(IsReadOnlySetting("flag", kSeparatorValue));
  EXPECT_TRUE(IsReadOnlySetting("MAC_INFLASH", "x"));
  EXPECT_FALSE(IsReadOnlySetting("Mode", "RS-232"));
  EXPECT_TRUE(SettingNeedsReboot("Enable SNMP"));
  EXPECT_TRUE(SettingNeedsReboot("Ipv4Addr"));
  EXPECT_FALSE(SettingNeedsReboot("Mode"));
}

// In the old style the id decides what is accepted: 10, 11 and 5D take dotted addresses, 4E takes
// a number up to 65535, 15 one up to 254, and 24 takes at most 127 characters without quotes or
// line breaks. In the block styles the current value sets the kind: where 9600 stands "fast" is
// refused, where an address stands "host" is refused. Commas and brackets are refused there
// because they separate items: "RS-485,Evil=1" would read back as two parameters.
TEST(SettingsEntries, TypedValueRefusals) {
  struct Case {
    int style;
    std::string id;
    std::string current;
    std::string typed;
    bool refused;
  };
  const Case cases[] = {
      {1, "10", "1.2.3.4", "10.0.0.9", false},
      {1, "10", "1.2.3.4", "10.0.0.256", true},
      {1, "11", "1.2.3.4", "255.255.255", true},
      {1, "5D_03", "0.0.0.0", "abc", true},
      {1, "4E_01", "10001", "65535", false},
      {1, "4E_01", "10001", "65536", true},
      {1, "4E_01", "10001", "12a", true},
      {1, "15", "5", "254", false},
      {1, "15", "5", "255", true},
      {1, "13", "0", "99999999999", true},
      {1, "24", "a", "Hello, [world]", false},  // commas and brackets are data in quotes
      {1, "24", "a", "say \"hi\"", true},
      {1, "24", "a", "line\r\nbreak", true},
      {1, "24", "a", std::string(127, 'x'), false},
      {1, "24", "a", std::string(128, 'x'), true},
      {1, "41_01", "RS-232", "", false},
      {3, "NETWORK", "10.0.0.21", "10.0.0.22", false},
      {3, "NETWORK", "10.0.0.21", "host", true},
      {3, "SERIAL1", "9600", "19200", false},
      {3, "SERIAL1", "9600", "fast", true},
      {3, "SERIAL1", "RS-232", "RS-485,Evil=1", true},
      {3, "SERIAL1", "RS-232", "x]", true},
      {2, "MODBUS", "RTU", "[NEW]", true},
      {2, "MODBUS", "RTU", "ASCII mode=2", false},
      {2, "MODBUS", "RTU", "tab\there", true},
  };
  for (const Case& c : cases) {
    // The name is the same "n" in each case, so it cannot sway the verdict. The " *" on the
    // current value checks that an edited entry is still recognised as a number or an address.
    SettingsEntry e{2, false, c.id, "n", c.current + " *"};
    // An empty string means accepted; otherwise it holds the reason, which is printed if the
    // expectation fails.
    const std::string why = RefuseSettingValue(c.style, e, c.typed);
    EXPECT_EQ(!why.empty(), c.refused) << c.style << " " << c.id << " [" << c.typed << "] " << why;
  }
}

// An id that the line lacks gives nullopt, not an empty string. The parser finds items by id
// wherever they stand, steps over an empty item between two commas, passes by ids it has no field
// for, such as 13, and does not check the values: "m" is returned as a mask.
TEST(NetworkLine, ParseTable) {
  struct Case {
    std::string line;
    std::optional<std::string> ip, mask, gw, boot;
  };
  const Case cases[] = {
      {"10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"1.2.3.1\"", "1.2.3.4", "255.0.0.0", "1.2.3.1", std::nullopt},
      {"10,\"1.2.3.4\",11,\"m\",12,\"g\",15,\"5\"", "1.2.3.4", "m", "g", "5"},
      {"10,\"a\",11,\"b\",12,\"c\",,15,\"7\"", "a", "b", "c", "7"},  // as the page builds it
      {"13,\"0\",10,\"a\"", "a", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const NetworkLineValues v = ParseNetworkLine(c.line);
    EXPECT_EQ(v.ipAddress, c.ip) << c.line;
    EXPECT_EQ(v.subnetMask, c.mask) << c.line;
    EXPECT_EQ(v.gateway, c.gw) << c.line;
    EXPECT_EQ(v.bootTimeout, c.boot) << c.line;
  }
}

// The three addresses always end in a comma. A boot timeout is appended with a comma of its own,
// hence the ",,15"; an empty timeout leaves the item out altogether.
TEST(NetworkLine, BuildAndReadBack) {
  EXPECT_EQ(BuildNetworkLine("1.2.3.4", "255.0.0.0", "0.0.0.0", ""), "10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\",");
  const std::string line = BuildNetworkLine("1.2.3.4", "255.0.0.0", "0.0.0.0", "9");
  EXPECT_EQ(line, "10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\",,15,\"9\"");
  EXPECT_TRUE(NetworkLineHasBootTimeout(line));
  EXPECT_EQ(ParseNetworkLine(line).bootTimeout, "9");
  EXPECT_EQ(ParseNetworkLine(line).gateway, "0.0.0.0");
}

TEST(NetworkLine, GeneralFieldRefusals) {
  GeneralFields ok{"dev", "123", 2, "10.0.0.2", "255.255.255.0", "10.0.0.1", "5"};
  // The unedited fields must pass, so that each refusal below can come only from the edit of its
  // case.
  EXPECT_EQ(RefuseGeneralFields(ok), "");
  struct Case {
    std::function<void(GeneralFields&)> edit;
    bool refused;
  };
  // The address with a quote in it would close its own value and add an item 13 to the network
  // line. An empty boot timeout is accepted, while 255 is one above the limit.
  const Case cases[] = {
      {[](GeneralFields& f) { f.name = ""; }, true},
      {[](GeneralFields& f) { f.name = std::string(128, 'n'); }, true},
      {[](GeneralFields& f) { f.name = "a\nb"; }, true},
      {[](GeneralFields& f) { f.ipAddress = "10.0.0.300"; }, true},
      {[](GeneralFields& f) { f.ipAddress = "10.0.0.2\",13,\"1"; }, true},
      {[](GeneralFields& f) { f.ipMode = 1, f.ipAddress = "0.0.0.0"; }, false},
      {[](GeneralFields& f) { f.ipMode = 1, f.subnetMask = "x"; }, true},
      {[](GeneralFields& f) { f.ipMode = 0, f.ipAddress = "", f.subnetMask = "", f.gateway = ""; }, false},
      {[](GeneralFields& f) { f.bootTimeout = "255"; }, true},
      {[](GeneralFields& f) { f.bootTimeout = "-1"; }, true},
      {[](GeneralFields& f) { f.bootTimeout = ""; }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each edit works on a new copy, so no case inherits the change of the one before.
    GeneralFields f = ok;
    cases[i].edit(f);
    EXPECT_EQ(!RefuseGeneralFields(f).empty(), cases[i].refused) << i;
  }
}

}  // namespace
}  // namespace lh::console

namespace lh::console {
namespace {

// Role and id together choose the table, and a context of 0 means that no part was hit. All four
// edges belong to a part: x = 611 still gives 884 and x = 612 gives 0. Where parts adjoin, 177
// already belongs to the one that starts there.
TEST(PictureHotspots, TableLookups) {
  struct Case {
    PictureRole role;
    int id, x, y, context;
  };
  const Case cases[] = {
      {PictureRole::kModel, 700, 500, 50, 884},  {PictureRole::kModel, 700, 469, 33, 884},  // corner: edges are inside
      {PictureRole::kModel, 700, 611, 102, 884},                                            // far corner
      {PictureRole::kModel, 700, 612, 102, 0},   {PictureRole::kModel, 700, 340, 70, 0},    // between two parts
      {PictureRole::kModel, 199, 177, 80, 137},  // 115-176 and 177-215 adjoin
      {PictureRole::kOther, 910, 159, 65, 805},  // the strip above the second part
      {PictureRole::kOther, 700, 500, 50, 0},    // 700 has model rows only
      {PictureRole::kModel, 4242, 1, 1, 0},      // not in the table
  };
  for (const Case& c : cases)
    EXPECT_EQ(HotspotContextAt(PictureHotspots(c.role, c.id), c.x, c.y), c.context) << c.id << " " << c.x << "," << c.y;
  // Overlap: the earlier row wins.
  const std::vector<Hotspot> overlap = {{0, 0, 10, 10, 1}, {5, 5, 20, 20, 2}};
  // (7, 7) lies in both rectangles, while (15, 15) lies outside the first, which ends at 10.
  EXPECT_EQ(HotspotContextAt(overlap, 7, 7), 1);
  EXPECT_EQ(HotspotContextAt(overlap, 15, 15), 2);
}

}  // namespace
}  // namespace lh::console
