// The walk over local addresses, and group addressing of many switches:
//   host eth0 10.11.1.1/24  <->  a eth0 10.11.2.2/24: the switch, silent
//   host eth1 10.11.2.1/24  <->  b eth0 10.11.2.2/24: the switch, answering by broadcast
//   host eth2 10.11.3.1/24  <->  c eth0 10.11.2.2/24: its twin, answering by unicast
//   lonely: loopback only; bare: no address at all
//   grouphost eth0 10.8.0.1/24  <->  group eth0 10.8.0.2/24: 101 switches
#include "bytes.hpp"
#include "switch_env.hpp"

using namespace bftest;
using namespace lh::test;

namespace {

// All three simulators carry this one MAC, so one record addresses each of them and one filter
// picks the entries out of each log.
const std::string kTwin = "02:00:00:00:02:01";

SwitchRecord Twin() { return CommandRecord("BF-2208", Bytes{2, 0, 0, 0, 2, 1}, Bytes{10, 11, 2, 2}); }

class BFLibWalk : public ::testing::Test {
 protected:
  // Without root this returns early and the static pointers stay null. SetUp therefore makes its
  // root check before it touches logs_.
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    topo_ = new Topology;
    host_ = &topo_->AddNs("host");
    NetNs& a = topo_->AddNs("a");
    NetNs& b = topo_->AddNs("b");
    NetNs& c = topo_->AddNs("c");
    lonely_ = &topo_->AddNs("lonely");
    bare_ = &topo_->AddNs("bare");
    // With loopback down as well, this namespace has nothing to send from, whereas lonely keeps
    // its loopback. The last walk test depends on that difference.
    bare_->RunChecked({"ip", "link", "set", "lo", "down"});
    topo_->AddVeth(*host_, {"eth0", "", "10.11.1.1/24"}, a, {"eth0", "", "10.11.2.2/24"});
    topo_->AddVeth(*host_, {"eth1", "", "10.11.2.1/24"}, b, {"eth0", "", "10.11.2.2/24"});
    topo_->AddVeth(*host_, {"eth2", "", "10.11.3.1/24"}, c, {"eth0", "", "10.11.2.2/24"});
    for (const char* ifname : {"eth0", "eth1", "eth2"}) WaitLinkUp(*host_, ifname);
    for (NetNs* ns : {&a, &b, &c}) WaitLinkUp(*ns, "eth0");
    const std::string dir = topo_->TempDir();
    const std::string sw = "mac=" + kTwin + ",ip=10.11.2.2,model=BF-2208,gw=10.11.2.254";
    for (auto [ns, name, extra] : {std::tuple{&a, "a", ",fault=silent"}, std::tuple{&b, "b", ",reply=broadcast"},
                                   std::tuple{&c, "c", ",reply=unicast"}}) {
      // The letter gives the index: 'a' is 0, 'b' is 1 and 'c' is 2, the same order as eth0 to
      // eth2. Seen(1) therefore means the segment behind 10.11.2.1.
      logs_[name[0] - 'a'] = new SimLog(dir + "/" + name + ".log");
      StartSimulator(*topo_, *ns, *logs_[name[0] - 'a'], {sw + extra});
    }
  }
  static void TearDownTestSuite() {
    // The loop variable is a reference to the pointer, so the static slot itself becomes null.
    // After a run without root the slots are null already and delete does nothing.
    for (SimLog*& l : logs_) {
      delete l;
      l = nullptr;
    }
    delete topo_;
    topo_ = nullptr;
  }
  void SetUp() override {
    LH_REQUIRE_ROOT();
    // The simulators and their logs live for the whole suite. These marks let Seen() leave out
    // what earlier tests sent.
    for (int i = 0; i < 3; ++i) marks_[i] = logs_[i]->Mark();
  }
  std::vector<std::string> Seen(int segment) const { return Commands(logs_[segment]->Since(marks_[segment], kTwin)); }

  static Topology* topo_;
  static NetNs *host_, *lonely_, *bare_;
  static SimLog* logs_[3];
  std::size_t marks_[3] = {};
  // As a fixture member the scope lasts for one test, so the fast timings are set anew for each.
  TimingsScope timings_{FastTimings()};
};

Topology* BFLibWalk::topo_ = nullptr;
NetNs* BFLibWalk::host_ = nullptr;
NetNs* BFLibWalk::lonely_ = nullptr;
NetNs* BFLibWalk::bare_ = nullptr;
SimLog* BFLibWalk::logs_[3] = {};

TEST_F(BFLibWalk, AnswerOnTheSecondAddressEndsTheWalk) {
  SwitchRecord r = Twin();
  // Broadcast request, then one sent to the switch's own address.
  EXPECT_EQ(RunIn(*host_, [&] { return BFReboot(&r); }), 0);
  EXPECT_EQ(RunIn(*host_, [&] { return BFLoadDefaultFile(&r); }), 0);
  // The silent switch logs a request although it gives no answer. Segment 0 thus proves that the
  // walk tried the first address before it moved on to the second.
  EXPECT_EQ(Seen(0), (std::vector<std::string>{"reboot", "default"}));
  EXPECT_EQ(Seen(1), (std::vector<std::string>{"reboot", "default"}));
  EXPECT_TRUE(Seen(2).empty()) << "the walk went on past the answering address";
  // Both vectors are indexed below without a size check; the Seen() comparisons above have already
  // told whether they hold entries.
  const auto first = logs_[0]->Since(marks_[0], kTwin);
  const auto second = logs_[1]->Since(marks_[1], kTwin);
  EXPECT_EQ(first[0].from.substr(0, 10), "10.11.1.1:");
  EXPECT_EQ(second[0].from.substr(0, 10), "10.11.2.1:");
}

TEST_F(BFLibWalk, CommandsWithoutReplyAndSearchCoverEveryAddress) {
  SwitchRecord r = Twin();
  // With no reply to wait for, success here means that the request was sent, and nothing can end
  // the walk early. Hence led-on is expected on all three segments.
  EXPECT_EQ(RunIn(*host_, [&] { return BFSignal(&r, 1); }), 0);
  std::vector<SwitchRecord> records(BF_SEARCH_RECORDS);
  std::memset(records.data(), 0, records.size() * sizeof(SwitchRecord));
  EXPECT_EQ(RunIn(*host_, [&] { return BFSchNetWork(records.data()); }), 2);  // b and c; a is silent
  // Both records show the same MAC, so two answers are kept as two records and are not merged by
  // hardware address.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Hex(records[i].MacAddress, 6), "020000000201");
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Seen(s), (std::vector<std::string>{"led-on", "search"})) << s;
}

TEST_F(BFLibWalk, LoopbackOnlyOrNoAddressAtAll) {
  SwitchRecord r = Twin();
  std::vector<SwitchRecord> records(BF_SEARCH_RECORDS);
  std::memset(records.data(), 0, records.size() * sizeof(SwitchRecord));
  EXPECT_EQ(RunIn(*lonely_, [&] { return BFSchNetWork(records.data()); }), 0);
  // Loopback gives an address to walk but no switch behind it. The search reports zero records,
  // while a command that needs an answer fails with -1.
  EXPECT_EQ(RunIn(*lonely_, [&] { return BFReboot(&r); }), -1);
  // Nothing can be sent at all: a failure, never success.
  EXPECT_EQ(RunIn(*bare_, [&] { return BFSchNetWork(records.data()); }), 0);
  EXPECT_EQ(RunIn(*bare_, [&] { return BFReboot(&r); }), -1);
  // On the host this call returned 0 without any reply, so -1 here can only come from the sending
  // side.
  EXPECT_EQ(RunIn(*bare_, [&] { return BFSignal(&r, 1); }), -1);
  EXPECT_EQ(RunIn(*bare_, [&] { return BFFactoryDefault(&r); }), -1);
  // The image really exists, so a missing file cannot be the cause of the -1 below.
  const std::string local = topo_->TempDir() + "/image.bin";
  WriteFile(local, "image");
  EXPECT_EQ(RunIn(*bare_, [&] { return BFFWUpgrade(&r, local.c_str()); }), -1);
}

// -----------------------------------------------------------------------------------------

constexpr int kGroup = 101;

// Seventeen characters and the terminator fill the buffer exactly. The last byte is hexadecimal: k
// = 100 gives 02:00:00:00:01:64. Two digits are enough up to k = 255.
std::string GroupMac(int k) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:01:%02x", k);
  return text;
}

class BFLibGroup : public SwitchSuite<BFLibGroup> {
 protected:
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    net_ = std::make_unique<SwitchLan>();
    net_->Link("10.8.0", 2, "grouphost", "group");
    std::vector<std::string> specs;
    for (int k = 0; k < kGroup; ++k) specs.push_back("mac=" + GroupMac(k) + ",ip=10.8.0.2,model=BF-Sim");
    net_->Simulate(specs, "group");
  }
  void SetUp() override {
    SwitchSuite::SetUp();
    // A skip or fatal failure raised inside the base SetUp returns only from that function, so
    // this one has to ask before it goes on.
    if (!Ready()) return;
    for (int k = 0; k < kGroup; ++k) {
      records_[k] = CommandRecord("BF-Sim", Bytes{2, 0, 0, 0, 1, static_cast<std::uint8_t>(k)}, Bytes{10, 8, 0, 2});
    }
  }
  // The entries are first copied into a named local because both iterators must come from the same
  // container. mark_ is the position from which a test counts.
  std::vector<SimEntry> Seen() const {
    auto all = net_->log.Entries();
    return {all.begin() + static_cast<long>(mark_), all.end()};
  }

  SwitchRecord records_[kGroup];
  // One address, one switch each: short drains keep 101 exchanges quick.
  TimingsScope timings_{[] {
    auto t = FastTimings();
    t.drainQuiet = 15ms;
    return t;
  }()};
};

TEST_F(BFLibGroup, HundredAndOneConsecutiveAddresses) {
  // From .100 to .200 inclusive there are 101 addresses, exactly as many as records, so neither
  // limit cuts the run short.
  EXPECT_EQ(Host([&] { return BFAssignGroupIP(records_, kGroup, "192.168.0.100", "192.168.0.200", "255.255.255.0"); }),
            0);
  const auto seen = Seen();
  std::string got;
  for (const auto& e : seen) got += e.mac.substr(15) + " ";
  // This must be an ASSERT, since the loop below indexes seen up to kGroup - 1. On failure got
  // lists the last MAC byte of each switch reached.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kGroup)) << got;
  for (int k = 0; k < kGroup; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(seen[k].mac, GroupMac(k));
    EXPECT_EQ(seen[k].command, "group-ip");
    EXPECT_EQ(seen[k].notes, "now=192.168.0." + std::to_string(100 + k) + "/255.255.255.0");
    // The switch's answer is written back into its record.
    const std::uint8_t expected[4] = {192, 168, 0, static_cast<std::uint8_t>(100 + k)};
    EXPECT_EQ(Hex(records_[k].IpAddress, 4), Hex(expected, 4));
  }
  // The first request is compared as a whole, so a changed field order or padding shows up even
  // where the simulator would still read the right values.
  EXPECT_EQ(seen[0].bytes, std::string("0000000b0000000101"
                                       "00000003000000060200000001"
                                       "00"
                                       "0000000400000004"
                                       "c0a80064"
                                       "0000000500000004"
                                       "ffffff00") +
                               std::string(24, '0'));
}

TEST_F(BFLibGroup, RunStopsAtTheCountAndAtAForeignRecord) {
  // The range would allow 191 addresses, so it is the count of 3 that ends this run.
  EXPECT_EQ(Host([&] { return BFAssignGroupIP(records_, 3, "192.168.0.10", "192.168.0.200", "255.255.255.0"); }), 0);
  EXPECT_EQ(Seen().size(), 3u);
  mark_ = net_->log.Mark();
  // Only the record at index 2 becomes foreign. The next range holds 11 addresses and the count is
  // 101, so neither of those explains a stop after .10 and .11. The result is still 0: a foreign
  // record ends the run without being an error.
  std::memcpy(records_[2].VendorName, "Othervn", 7);
  EXPECT_EQ(Host([&] { return BFAssignGroupIP(records_, kGroup, "192.168.0.10", "192.168.0.20", "255.255.255.0"); }),
            0);
  const auto seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].notes, "now=192.168.0.11/255.255.255.0");
  // A record of the hardware maker's name is taken as well.
  mark_ = net_->log.Mark();
  std::memcpy(records_[2].VendorName, BF_VENDOR_HARDWARE, 7);
  EXPECT_EQ(Host([&] { return BFAssignGroupIP(records_, kGroup, "192.168.0.10", "192.168.0.12", "255.255.255.0"); }),
            -4);
  EXPECT_EQ(Seen().size(), 3u);  // its reply names the maker's vendor, which its record does not: -4
}

}  // namespace
