// The main window's command enabling as a table over views and selections, and the address
// walk of Assign IP to Multiple Devices.
#include "mainwindow/command_enabling.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lh::console {
namespace {

// The universe of ids each table row is checked against, 25 in all: 13 listed, 8 from the first
// loop and 4 from the second. An id put into an expected set but missing here makes its row fail,
// because the loop in the test never asks about it. 32771, 32787, 32800 and 32807 are in no
// expected set, so they must be on in every situation.
std::vector<int> AllCommands() {
  std::vector<int> ids{1065, 32771, 32775, 32787, 32800, 32802, 32803, 32805, 32806, 32807, 32863, 32864, 32865};
  for (int id = 32778; id <= 32785; ++id) ids.push_back(id);
  for (int id = 32873; id <= 32876; ++id) ids.push_back(id);
  return ids;
}

// Both ends are included, so Span(32782, 32785) holds four ids; a first above last gives an empty
// set.
std::set<int> Span(int first, int last) {
  std::set<int> s;
  for (int id = first; id <= last; ++id) s.insert(id);
  return s;
}

// This is a union, so an id named in several parts counts once and a row may repeat one from its
// base set.
std::set<int> Join(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

struct EnablingCase {
  // Becomes the end of the test's name, so it must be unique within the table and use only
  // characters googletest accepts in names.
  const char* what;
  CommandView view;
  // Kind numbers, each followed by a comma and listed once however many selected items share it.
  // The number of items is therefore given separately: "1," with a count of 3 is three items of
  // kind 1.
  const char* kinds;
  int count;
  const char* current;
  std::uint8_t caps;
  std::set<int> off;
};

class CommandEnabling : public ::testing::TestWithParam<EnablingCase> {};

// Comparing whole sets catches errors in both directions, a command wrongly on as well as one
// wrongly off, and a failure prints both sets of ids.
TEST_P(CommandEnabling, ExactlyTheseAreOff) {
  const EnablingCase& c = GetParam();
  const CommandContext context{c.view, c.kinds, c.count, c.current, c.caps};
  std::set<int> off;
  for (int id : AllCommands()) {
    if (!IsCommandEnabled(context, id)) off.insert(id);
  }
  EXPECT_EQ(off, c.off);
}

// The base sets hold what the rows of one view and selection size have in common; each row then
// joins its own additions. This one is the largest, 21 of the 25 ids.
const std::set<int> kDetailOff =
    Join({{1065, 32775}, Span(32778, 32785), {32802, 32803, 32805, 32806}, Span(32863, 32865), Span(32873, 32876)});
const std::set<int> kTreeOneBase = Join({{1065, 32805, 32864, 32865}, Span(32873, 32876)});
const std::set<int> kTreeSeveralBase =
    Join({{1065, 32775, 32778, 32779}, Span(32782, 32785), {32802, 32805}, Span(32863, 32865), Span(32873, 32876)});
const std::set<int> kListNoneBase =
    Join({{1065, 32775}, Span(32779, 32785), {32802, 32803, 32806}, Span(32863, 32865), Span(32873, 32876)});
const std::set<int> kListOneBase{32775, 32778, 32864};
const std::set<int> kListSeveralBase{32775, 32778, 32779, 32783, 32863, 32865, 32873};

// Several rows differ in a single input to pin down its effect. The capability bit 0x08 adds 32784
// and 32785 to the off set of a kind 1 item in both tree and list, and an empty list selection
// loses 32778 only when the current folder is ROOT.
INSTANTIATE_TEST_SUITE_P(
    Situations, CommandEnabling,
    ::testing::Values(
        EnablingCase{"DetailPane", CommandView::kDetail, "1,", 1, "ROOT", 0, kDetailOff},
        EnablingCase{"TreeNothing", CommandView::kTree, "", 0, "ROOT", 0,
                     [] {
                       // Works on a copy, since the shared set is const and also used by the row
                       // above; only 32775 comes back on.
                       auto s = kDetailOff;
                       s.erase(32775);
                       return s;
                     }()},
        EnablingCase{"TreeFolder", CommandView::kTree, "3,", 1, "Plant", 0,
                     Join({kTreeOneBase, {32781, 32802, 32782, 32783, 32803, 32784, 32785}})},
        EnablingCase{"TreeDeviceServer", CommandView::kTree, "1,", 1, "Plant", 0, Join({kTreeOneBase, {32775}})},
        EnablingCase{"TreeWebRebootDevice", CommandView::kTree, "1,", 1, "Plant", 0x08,
                     Join({kTreeOneBase, {32775, 32784, 32785}})},
        EnablingCase{"TreeOtherHardware", CommandView::kTree, "9,", 1, "Plant", 0,
                     Join({kTreeOneBase, {32775, 32778, 32782, 32783, 32803, 32784, 32785}})},
        EnablingCase{"TreeSwitch", CommandView::kTree, "5,", 1, "Plant", 0,
                     Join({kTreeOneBase, {32775, 32782, 32783, 32803, 32784, 32785}})},
        EnablingCase{"TreeSeveralWithFolder", CommandView::kTree, "1,3,", 2, "Plant", 0,
                     Join({kTreeSeveralBase, {32781, 32803}})},
        EnablingCase{"TreeSeveralDevices", CommandView::kTree, "1,", 3, "Plant", 0, kTreeSeveralBase},
        EnablingCase{"ListNothingAtRoot", CommandView::kList, "", 0, "ROOT", 0, Join({kListNoneBase, {32778}})},
        EnablingCase{"ListNothingInFolder", CommandView::kList, "", 0, "Plant", 0, kListNoneBase},
        EnablingCase{"ListDeviceServer", CommandView::kList, "1,", 1, "Plant", 0,
                     Join({kListOneBase, {32873, 32874, 32875}})},
        EnablingCase{"ListWebRebootDevice", CommandView::kList, "1,", 1, "Plant", 0x08,
                     Join({kListOneBase, {32873, 32874, 32875, 32784, 32785}})},
        EnablingCase{"ListIoLinkMaster", CommandView::kList, "8,", 1, "Plant", 0, Join({kListOneBase, {1065}})},
        EnablingCase{"ListManagedSwitch", CommandView::kList, "4,", 1, "Plant", 0,
                     Join({kListOneBase, {1065, 32873, 32875}})},
        EnablingCase{"ListUnmanagedSwitch", CommandView::kList, "5,", 1, "Plant", 0,
                     Join({kListOneBase, {1065, 32782, 32783, 32876, 32784, 32785, 32873, 32874, 32875}})},
        EnablingCase{"ListSeveralDeviceServers", CommandView::kList, "1,", 3, "Plant", 0, kListSeveralBase},
        EnablingCase{"ListDeviceServerAndSwitch", CommandView::kList, "1,4,", 2, "Plant", 0,
                     Join({kListSeveralBase, {1065, 32864, 32782, 32784, 32785, 32874, 32875, 32876}})},
        EnablingCase{"ListSeveralMasters", CommandView::kList, "8,", 2, "Plant", 0,
                     Join({kListSeveralBase, {1065, 32864}})}),
    [](const ::testing::TestParamInfo<EnablingCase>& info) { return std::string(info.param.what); });

// Uses the view that switches off the most commands, so an id left on here is on because it lies
// outside the range. 32877 checks the edge, one past the last id in the table.
TEST(CommandEnablingRange, CommandsOutsideTheHandlersRangeStayOn) {
  const CommandContext detail{CommandView::kDetail, "", 0, "ROOT", 0};
  for (int id : {260, 1011, 32877, 57664}) EXPECT_TRUE(IsCommandEnabled(detail, id)) << id;
}

struct WalkCase {
  const char* what;
  std::array<std::uint8_t, 4> start;
  const char* mask;
  // Addresses the callback refuses; every other address offered counts as free.
  std::set<std::string> taken;
  int devices;
  std::vector<std::string> given;  // shorter than devices: the walk ran out
};

class AssignIpWalkCases : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AssignIpWalkCases, AddressesGiven) {
  const WalkCase& c = GetParam();
  AssignIpWalk walk(c.start, c.mask);
  std::vector<std::string> given;
  std::set<std::string> tried;
  for (int i = 0; i < c.devices; ++i) {
    const auto address = walk.Next([&](const std::string& a) {
      // The set outlives the single call, so an address offered again for a later device is caught
      // too, not just a repeat within one search.
      EXPECT_TRUE(tried.insert(a).second) << "tried twice: " << a;
      return c.taken.count(a) == 0;
    });
    if (!address) break;
    given.push_back(*address);
  }
  EXPECT_EQ(given, c.given);
  // The exhaustion text is checked only when the walk ended early.
  if (given.size() < static_cast<std::size_t>(c.devices)) {
    EXPECT_NE(walk.ExhaustedText().find("No free address"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, AssignIpWalkCases,
    ::testing::Values(
        WalkCase{"SkipsATakenAddress",
                 {10, 0, 0, 10},
                 "255.255.255.0",
                 {"10.0.0.11"},
                 3,
                 {"10.0.0.10", "10.0.0.12", "10.0.0.13"}},
        WalkCase{"StartTaken", {10, 0, 0, 10}, "", {"10.0.0.10"}, 1, {"10.0.0.11"}},
        WalkCase{"StopsBeforeBroadcast", {10, 0, 0, 253}, "255.255.255.0", {}, 3, {"10.0.0.253", "10.0.0.254"}},
        WalkCase{"NoMaskMeansTheLastOctet", {192, 168, 1, 254}, "", {}, 2, {"192.168.1.254"}},
        WalkCase{
            "SmallSubnetEndsAtItsBroadcast", {10, 0, 0, 125}, "255.255.255.128", {}, 3, {"10.0.0.125", "10.0.0.126"}},
        WalkCase{"WideSubnetNeverWrapsTheOctet", {10, 0, 5, 254}, "255.255.0.0", {}, 3, {"10.0.5.254", "10.0.5.255"}},
        WalkCase{"NetworkAddressSkipped", {10, 0, 0, 0}, "255.255.255.0", {}, 1, {"10.0.0.1"}},
        WalkCase{
            "NonContiguousMaskTakenAsLastOctet", {10, 0, 0, 253}, "255.0.255.0", {}, 3, {"10.0.0.253", "10.0.0.254"}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace lh::console
