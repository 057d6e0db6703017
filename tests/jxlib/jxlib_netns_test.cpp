// JXLib end to end against iolinksim, the host with two segments:
//   host eth0 10.1.2.99/24  <->  segA 10.1.2.3/24 + 10.1.2.4/24: A1, A2 normal, A3 status 0
//   host eth1 10.1.5.7/24   <->  segB 10.1.5.20/24: B1 wrong counter, B2 silent, B3 wrong pid
#include "JXLib.h"
#include "iolink_sim.hpp"
#include "jx_bytes.hpp"
#include "netns.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

using namespace lh::test;
using namespace std::chrono_literals;

namespace {

// Collects one field from the given log lines. Sorting makes the result independent of the order
// in which masters answered, and repeats are kept, so a master that replied twice appears twice.
std::vector<std::string> Fields(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(IoLinkLog::Field(l, key));
  std::sort(out.begin(), out.end());
  return out;
}

// Looks at the first `count` records only: those after them still hold the 0xEE fill, which has no
// end of string for strcmp to stop at. The pointer is into `records` and is good only while that
// vector keeps its storage. Null means no such identifier.
const JxDeviceRecord* FindRecord(const std::vector<JxDeviceRecord>& records, int count, const char* id) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(records[i].Identifier, id) == 0) return &records[i];
  }
  return nullptr;
}

// Fills the whole array with 0xEE, so a byte the library did not write can be told from one it set
// to zero.
std::vector<JxDeviceRecord> Poisoned() {
  std::vector<JxDeviceRecord> records(JX_MAX_DEVICE_RECORDS);
  std::memset(records.data(), 0xEE, records.size() * sizeof(JxDeviceRecord));
  return records;
}

bool Untouched(const JxDeviceRecord& r) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
  return std::all_of(p, p + sizeof r, [](std::uint8_t b) { return b == 0xEE; });
}

constexpr const char* kSegmentA = R"(
[master]
id = A1
text = IOLM
model = IOLM 8-PL
version = 2.1.3
mac = 00:C0:4E:60:00:2A
ip = 10.1.2.3/255.255.255.0/10.1.2.1
stored = 10.1.2.40/255.255.0.0/10.1.0.1
dhcp = 1
flag2 = 1
caps = 0x05
text_setting = Line 4
value36 = 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F

[master]
id = A2
ip = 10.1.2.4/255.255.255.0/10.1.2.1

[master]
id = A3
model = IOLM 4-PL
ip = 10.1.2.5/255.255.255.0/10.1.2.1
mode = status0
)";

// No master here gives a reply that discovery accepts, so whatever a discovery finds must come
// from segment A.
constexpr const char* kSegmentB = R"(
[master]
id = B1
ip = 10.1.5.20/255.255.255.0/10.1.5.1
mode = wrong_counter

[master]
id = B2
ip = 10.1.5.21/255.255.255.0/10.1.5.1
mode = silent

[master]
id = B3
ip = 10.1.5.22/255.255.255.0/10.1.5.1
mode = wrong_pid
)";

// The tests share one network and two running simulators, whose logs keep growing. A test that
// reads a log therefore takes a Mark first and looks at the lines since it. Settings sent to a
// master also stay with it, which is why the tests write back the address that master already has.
class JxLibNetns : public ::testing::Test {
 protected:
  // Without root nothing is built and net_ and host_ stay null; the check in SetUp then has to
  // stop each test before it uses them. The timings are set for the whole process, so they must be
  // in place before the first call.
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    lh::udp::SetUdpTimings(IoLinkUdpTimings());
    net_ = new IoLinkSegments(4);
    host_ = net_->host;
    logA_ = StartIoLinkSim(net_->topo, *net_->a, "segA", kSegmentA);
    logB_ = StartIoLinkSim(net_->topo, *net_->b, "segB", kSegmentB);
  }
  // Deleting a null net_ does nothing, so this also holds for a run without root. The default
  // timings come back for the tests that follow in this process.
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
    lh::udp::SetUdpTimings({});
  }
  void SetUp() override { LH_REQUIRE_ROOT(); }

  // Calls the library from inside the host's network namespace. JXDiscovery gets no array size, so
  // `records` must have room for JX_MAX_DEVICE_RECORDS.
  static int Discovery(std::vector<JxDeviceRecord>& records, const char* destination, const char* id) {
    return RunIn(*host_, [&] { return JXDiscovery(records.data(), destination, id); });
  }

  static inline IoLinkSegments* net_ = nullptr;
  static inline NetNs* host_ = nullptr;
  static inline IoLinkLog logA_, logB_;
};

TEST_F(JxLibNetns, BroadcastDiscoveryFillsRecordsAndIgnoresRepliesThatFailTheEcho) {
  const auto markB = logB_.Mark();
  auto records = Poisoned();
  // Three is A1, A2 and A3: a master with status 0 still counts and gets a record. The masters may
  // answer in any order, so the records are looked up by identifier.
  ASSERT_EQ(Discovery(records, "255.255.255.255", nullptr), 3);

  const JxDeviceRecord* a1 = FindRecord(records, 3, "A1");
  ASSERT_NE(a1, nullptr);
  // The stored addresses go to offsets 203 to 216 and the current ones to 228 to 241. Image fills
  // the gaps with zeros, so comparing all 320 bytes also proves that the library cleared the 0xEE
  // fill between the fields.
  const jxtest::Bytes expected = jxtest::Image(320, {
                                                        {0, {1}},
                                                        {4, jxtest::Counting(32)},
                                                        {36, jxtest::Text("A1")},
                                                        {68, jxtest::Text("IOLM")},
                                                        {100, jxtest::Text("IOLM 8-PL")},
                                                        {132, jxtest::Text("2.1.3")},
                                                        {196, {0x00, 0xC0, 0x4E, 0x60, 0x00, 0x2A}},
                                                        {203, {10, 1, 2, 40}},
                                                        {208, {255, 255, 0, 0}},
                                                        {213, {10, 1, 0, 1}},
                                                        {220, {1}},
                                                        {224, {1}},
                                                        {228, {10, 1, 2, 3}},
                                                        {233, {255, 255, 255, 0}},
                                                        {238, {10, 1, 2, 1}},
                                                        {284, {5}},
                                                        {288, jxtest::Text("Line 4")},
                                                    });
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(a1);
  const jxtest::Bytes got(bytes, bytes + sizeof *a1);
  EXPECT_EQ(got, expected);

  const JxDeviceRecord* a3 = FindRecord(records, 3, "A3");
  ASSERT_NE(a3, nullptr);
  EXPECT_EQ(a3->Status, 0);
  EXPECT_STREQ(a3->ModelName, "IOLM 4-PL");
  EXPECT_STREQ(a3->SoftwareVersion, "");  // after the status item
  EXPECT_EQ(a3->CurrentIpAddress[0], 0);
  const JxDeviceRecord* a2 = FindRecord(records, 3, "A2");
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2->Status, 1);
  // The first record past the returned count must not be written at all.
  EXPECT_TRUE(Untouched(records[3]));

  // B1 and B3 did answer, and their replies were dropped by the echo check.
  EXPECT_EQ(Fields(logB_.Since(markB, "out"), "master"), (std::vector<std::string>{"B1", "B3"}));
  EXPECT_EQ(Fields(logB_.Since(markB, "silent"), "master"), (std::vector<std::string>{"B2"}));
}

TEST_F(JxLibNetns, DiscoveryOfOneMasterByIdentifierOrByAddress) {
  auto markA = logA_.Mark(), markB = logB_.Mark();
  auto records = Poisoned();
  // The broadcast reaches both segments with the identifier in it, and the masters do the
  // choosing: segment B logs the request and sends nothing.
  ASSERT_EQ(Discovery(records, "255.255.255.255", "A2"), 1);
  EXPECT_STREQ(records[0].Identifier, "A2");
  EXPECT_TRUE(Untouched(records[1]));
  EXPECT_EQ(Fields(logA_.Since(markA, "in"), "id"), (std::vector<std::string>{"A2"}));
  EXPECT_EQ(Fields(logB_.Since(markB, "in"), "id"), (std::vector<std::string>{"A2"}));
  EXPECT_TRUE(logB_.Since(markB, "out").empty());

  markA = logA_.Mark();
  markB = logB_.Mark();
  records = Poisoned();
  // Here the destination alone picks the master. The array is poisoned anew first, or the A2
  // record of the first search could pass for this one.
  ASSERT_EQ(Discovery(records, "10.1.2.4", nullptr), 1);
  EXPECT_STREQ(records[0].Identifier, "A2");
  EXPECT_EQ(Fields(logA_.Since(markA, "in"), "dst"), (std::vector<std::string>{"10.1.2.4"}));
  EXPECT_TRUE(logB_.Since(markB, "in").empty());  // no master on segment B has that address
}

TEST_F(JxLibNetns, IpSettingsGoWhereTheSubnetRuleSays) {
  // With an identifier: to the address on its own /24, broadcast on the other segment. The
  // header carries the third and fourth octet of the address each copy leaves from.
  auto markA = logA_.Mark(), markB = logB_.Mark();
  JxIpSettings s = jxtest::Settings({10, 1, 2, 4}, {255, 255, 255, 0}, {10, 1, 2, 1}, 0, -1, "Hall 2");
  // On success the call overwrites `s` with what the master reports. SecondFlag was given as -1
  // and comes back as 0, so `reported` differs from the sent settings in that one field.
  ASSERT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, "10.1.2.4", "A2"); }), 0);
  const JxIpSettings reported = jxtest::Settings({10, 1, 2, 4}, {255, 255, 255, 0}, {10, 1, 2, 1}, 0, 0, "Hall 2");
  EXPECT_EQ(std::memcmp(&s, &reported, sizeof s), 0);
  auto inA = logA_.Since(markA, "in"), inB = logB_.Since(markB, "in");
  ASSERT_EQ(inA.size(), 1u);
  ASSERT_EQ(inB.size(), 1u);
  EXPECT_EQ(IoLinkLog::Field(inA[0], "dst"), "10.1.2.4");
  EXPECT_EQ(IoLinkLog::Field(inA[0], "src"), "10.1.2.99");
  EXPECT_EQ(IoLinkLog::Field(inB[0], "dst"), "255.255.255.255");
  EXPECT_EQ(IoLinkLog::Field(inB[0], "src"), "10.1.5.7");
  // Each item is a number, a length and the value, in hex: 10 02 4132 is item 16 with two bytes,
  // "A2". Mask, gateway, dhcp 0 and the text "Hall 2" follow as 18, 19, 1a and 23. Item 27 is
  // absent because SecondFlag is -1.
  const std::string items =
      "100241321704"  // item 16 "A2", item 23 10.1.2.4
      "0a0102041804ffffff001904"
      "0a0102011a0100230648616c6c2032";
  for (const auto& line : {inA[0], inB[0]}) {
    const std::string hex = IoLinkLog::Field(line, "hex");
    EXPECT_EQ(hex.size(), 256u);  // 128 bytes
    // The header takes 14 bytes, so the items start at hex digit 28. They are 66 digits long, and
    // the 162 left up to 256 must be zeros.
    EXPECT_EQ(hex.substr(28, items.size()), items);
    EXPECT_EQ(hex.substr(28 + items.size()), std::string(256 - 28 - items.size(), '0'));
  }
  // Hex digits 8 to 11 are header bytes 4 and 5: 2.99 gives 0263 for the copy leaving eth0, and
  // 5.7 gives 0507 for the one leaving eth1.
  EXPECT_EQ(IoLinkLog::Field(inA[0], "hex").substr(8, 4), "0263");
  EXPECT_EQ(IoLinkLog::Field(inB[0], "hex").substr(8, 4), "0507");

  // To the broadcast address: broadcast everywhere.
  markA = logA_.Mark();
  markB = logB_.Mark();
  // The settings are built again because the call before replaced them with the master's reply.
  s = jxtest::Settings({10, 1, 2, 4}, {}, {}, -1, -1, "");
  ASSERT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, "255.255.255.255", "A2"); }), 0);
  EXPECT_EQ(Fields(logA_.Since(markA, "in"), "dst"), (std::vector<std::string>{"255.255.255.255"}));
  EXPECT_EQ(Fields(logB_.Since(markB, "in"), "dst"), (std::vector<std::string>{"255.255.255.255"}));

  // Without an identifier nothing is broadcast: the other segment hears nothing.
  markA = logA_.Mark();
  markB = logB_.Mark();
  s = jxtest::Settings({10, 1, 2, 4}, {}, {}, -1, -1, "");
  ASSERT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, "10.1.2.4", nullptr); }), 0);
  EXPECT_EQ(Fields(logA_.Since(markA, "in"), "dst"), (std::vector<std::string>{"10.1.2.4"}));
  EXPECT_TRUE(logB_.Since(markB, "in").empty());
}

// Without an identifier these destinations name no single master, so a command could reach many at
// once. They cover the general broadcast, the broadcast address of both segments, the zero address
// and a multicast group. An empty identifier counts as none, just like null. The refusal is -2,
// with nothing sent and the settings untouched.
TEST_F(JxLibNetns, CommandsForOneMasterWithoutIdentifierOrAddressAreRefused) {
  const auto markA = logA_.Mark(), markB = logB_.Mark();
  for (const char* destination : {"255.255.255.255", "10.1.2.255", "10.1.5.255", "0.0.0.0", "224.0.0.1"}) {
    JxIpSettings s = jxtest::Settings({10, 1, 2, 9}, {}, {}, 0, -1, "");
    const JxIpSettings before = s;
    EXPECT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, destination, nullptr); }), -2) << destination;
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_EQ(RunIn(*host_, [&] { return JXReboot(destination, ""); }), -2) << destination;
    EXPECT_EQ(RunIn(*host_, [&] { return JXNetRestart(destination, nullptr); }), -2) << destination;
  }
  EXPECT_TRUE(logA_.Since(markA, "in").empty());
  EXPECT_TRUE(logB_.Since(markB, "in").empty());
}

TEST_F(JxLibNetns, IpSettingsReplyWithStatusZeroOrWrongCounter) {
  JxIpSettings s = jxtest::Settings({10, 1, 2, 5}, {255, 255, 255, 0}, {}, 1, -1, "");
  // A reply with status 0 gives -4, and the caller's settings are lost even though the call
  // failed.
  EXPECT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, "255.255.255.255", "A3"); }), -4);
  const JxIpSettings zero{};
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);  // zero-filled before the status item ended it

  s = jxtest::Settings({10, 1, 5, 20}, {255, 255, 255, 0}, {}, 1, -1, "");
  const JxIpSettings sent = s;
  // A reply that fails the echo check counts as no reply here: the result is 0 and `s` stays as
  // sent. So 0 does not prove that the master took the settings.
  EXPECT_EQ(RunIn(*host_, [&] { return JXSetIPSettings(&s, "255.255.255.255", "B1"); }), 0);
  EXPECT_EQ(std::memcmp(&s, &sent, sizeof s), 0);  // the reply with the wrong counter was dropped
}

TEST_F(JxLibNetns, RebootAndNetworkRestartResults) {
  using Fn = int (*)(const char*, const char*);
  // A result of 0 also stands for silence, as the rows for B2 and NOBODY show, so answeredBy is
  // needed to tell an accepted reply from none. A reply that fails the echo check gives -4 here,
  // unlike in JXSetIPSettings, where B1 led to 0.
  struct Case {
    const char* name;
    Fn fn;
    const char* destination;
    const char* id;
    int expected;
    const char* answeredBy;  // the master whose reply the segment's log must show, or ""
  } cases[] = {
      {"reboot A2", JXReboot, "255.255.255.255", "A2", 0, "A2"},
      {"network restart A2", JXNetRestart, "255.255.255.255", "A2", 0, "A2"},
      {"reboot by address", JXReboot, "10.1.2.4", nullptr, 0, "A2"},
      {"reboot, status 0", JXReboot, "255.255.255.255", "A3", -4, "A3"},
      {"reboot, wrong counter", JXReboot, "255.255.255.255", "B1", -4, "B1"},
      {"network restart, wrong counter", JXNetRestart, "255.255.255.255", "B1", -4, "B1"},
      {"reboot, wrong process id", JXReboot, "255.255.255.255", "B3", -4, "B3"},
      {"reboot, no answer", JXReboot, "255.255.255.255", "B2", 0, ""},
      {"reboot, nobody of that name", JXReboot, "255.255.255.255", "NOBODY", 0, ""},
  };
  for (const auto& c : cases) {
    const auto markA = logA_.Mark(), markB = logB_.Mark();
    EXPECT_EQ(RunIn(*host_, [&] { return c.fn(c.destination, c.id); }), c.expected) << c.name;
    // The master may be on either segment, so the replies of both logs are joined. This also
    // proves that nobody else answered.
    auto out = logA_.Since(markA, "out");
    const auto outB = logB_.Since(markB, "out");
    out.insert(out.end(), outB.begin(), outB.end());
    EXPECT_EQ(Fields(out, "master"),
              c.answeredBy[0] ? std::vector<std::string>{c.answeredBy} : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(JxLibNetns, ConcurrentCallsCarryDistinctCounters) {
  constexpr int kCalls = 6;
  const auto markA = logA_.Mark();
  std::vector<std::future<int>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // A network namespace belongs to a thread, so each new thread has to enter the host's itself.
    // launch::async is needed too: a deferred call would run inside get(), one after the other,
    // and nothing would overlap.
    calls.push_back(std::async(std::launch::async, [] {
      NsGuard in(*host_);
      auto records = Poisoned();
      return JXDiscovery(records.data(), "255.255.255.255", nullptr);
    }));
  }
  // Each call must find its own three masters, even with the replies to the other five arriving at
  // the same time.
  for (auto& c : calls) EXPECT_EQ(c.get(), 3);
  const auto in = logA_.Since(markA, "in");
  ASSERT_EQ(in.size(), static_cast<std::size_t>(kCalls));
  // The process id is the same in all six requests, so the counter alone tells them apart. The set
  // drops repeats, and a shared counter would leave fewer than six.
  std::set<std::string> counters;
  for (const auto& line : in) {
    counters.insert(IoLinkLog::Field(line, "counter"));
    EXPECT_EQ(IoLinkLog::Field(line, "pid"), std::to_string(getpid()));
  }
  EXPECT_EQ(counters.size(), static_cast<std::size_t>(kCalls));

  // One after the other: one apart, the same on both segments.
  const auto markA2 = logA_.Mark(), markB2 = logB_.Mark();
  auto records = Poisoned();
  Discovery(records, "255.255.255.255", nullptr);
  Discovery(records, "255.255.255.255", nullptr);
  // One discovery uses the same counter for both interfaces, so the two sorted lists must be
  // equal.
  const auto a = Fields(logA_.Since(markA2, "in"), "counter"), b = Fields(logB_.Since(markB2, "in"), "counter");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a, b);
  // Sorted as text, so either may come first.
  const int gap = (std::stoi(a[1]) - std::stoi(a[0]) + 65536) % 65536;
  // Counters 9 and 10 sort as "10", "9", which gives 9 - 10 + 65536 = 65535. A wrap from 65535 to
  // 0 gives 65535 as well, and counters in plain order give 1.
  EXPECT_TRUE(gap == 1 || gap == 65535) << a[0] << " " << a[1];
}

// The shared library itself, with the protocol's own waits: loads without a GUI, exports the
// four functions only, and finds the same masters.
TEST_F(JxLibNetns, SharedLibraryWithRealTimings) {
  const std::string path = BinDir() + "/libJXLib.so";
  std::string symbols;
  ASSERT_EQ(lh::test::Run({"nm", "-D", "--defined-only", path}, &symbols), 0);
  std::istringstream lines(symbols);
  std::vector<std::string> functions;
  // With --defined-only each line of nm has three words: address, type and name. Reading stops at
  // the end of the text.
  for (std::string address, type, name; lines >> address >> type >> name;) {
    // T is a global function and W a weak symbol, so an inline or template function that slipped
    // out of the library would be listed too.
    if (type == "T" || type == "W") functions.push_back(name);
  }
  std::sort(functions.begin(), functions.end());
  EXPECT_EQ(functions, (std::vector<std::string>{"JXDiscovery", "JXNetRestart", "JXReboot", "JXSetIPSettings"}));

  // RTLD_NOW resolves every function at load time, so a missing one fails here with a message and
  // not at the first call. RTLD_LOCAL keeps the library's symbols out of later lookups by other
  // libraries.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // dlsym knows no types, so these signatures must agree with those in JXLib.h.
  auto discovery = reinterpret_cast<int (*)(JxDeviceRecord*, const char*, const char*)>(dlsym(lib, "JXDiscovery"));
  auto reboot = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(lib, "JXReboot"));
  ASSERT_NE(discovery, nullptr);
  ASSERT_NE(reboot, nullptr);
  auto records = Poisoned();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunIn(*host_, [&] { return discovery(records.data(), "255.255.255.255", nullptr); }), 3);
  // Two addresses, each at least one 1000 ms receive time-out after the last reply.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(RunIn(*host_, [&] { return reboot("255.255.255.255", "B1"); }), -4);
  // The two function pointers must not be called after this.
  dlclose(lib);
}

// More answers than the array holds: 255 records and not one more.
TEST(JxLibNetnsMany, DiscoveryStoresAtMost255Records) {
  LH_REQUIRE_ROOT();
  // 270 simulated masters answer slowly on a loaded machine: the real receive time-out.
  lh::udp::UdpTimings timings = IoLinkUdpTimings();
  timings.receiveTimeout = 1000ms;
  lh::udp::SetUdpTimings(timings);
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& seg = topo.AddNs("seg");
  topo.AddVeth(host, {"eth0", "", "10.9.0.1/16"}, seg, {"eth0", "", "10.9.0.2/16"});
  const IoLinkLog log = StartIoLinkSim(topo, seg, "many",
                                       "[generate]\ncount = 270\nid_prefix = M\nreply_spread_ms = 400\n"
                                       "ip = 10.9.1.1/255.255.0.0/10.9.0.254\n");
  std::vector<JxDeviceRecord> records(JX_MAX_DEVICE_RECORDS);  // exactly 255: ASan sees a write past it
  const int n = RunIn(host, [&] { return JXDiscovery(records.data(), "255.255.255.255", nullptr); });
  EXPECT_EQ(n, 255);
  std::set<std::string> ids;
  for (const auto& r : records) ids.insert(r.Identifier);
  // 255 different identifiers show that no master was stored twice and no record was left empty.
  EXPECT_EQ(ids.size(), 255u);
  // More than 255 did answer (the simulator may still be sending the last ones).
  for (int i = 0; i < 100 && log.Since(0, "out").size() < 270; ++i) std::this_thread::sleep_for(30ms);
  // The loop above waits up to 100 times 30 ms, about 3 s, for the late replies. All 270 went out,
  // so the limit of 255 comes from the library and not from too few answers.
  EXPECT_EQ(log.Since(0, "out").size(), 270u);
  // The timings hold for the whole process, so the longer time-out must not stay for later tests.
  lh::udp::SetUdpTimings({});
}

}  // namespace
