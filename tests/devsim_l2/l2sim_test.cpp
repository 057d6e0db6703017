// The layer-2 simulator's device behaviour, without a network: configuration, answers,
// reset states and each fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "l2sim.hpp"

using namespace devsim::l2;

namespace {

const Mac kHost = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Mac kDev1 = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01};
const Mac kDev2 = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x02};

// The first device's stored address ends in 21 and its current one in 99, so a mix-up of the two
// shows. The second device leaves most fields to their defaults and carries faults for both kinds
// of address reads.
const char* kTwoDevices = R"(
# two devices, the first with every field
[simulator]
spread_ms = 100
reset_offline_ms = 50

[device]
mac = 00:C0:4E:21:00:01
flags = 0x03
hardware_line = 1
model_id = 0x00001234
arch_id = 7
num_ports = 4
program_id = 2
board_rev = 3
boot_version = 2.5
apps = 0x0001:4.9, 2:1.0
name = Lab DS 1
capabilities = 0x0C
boot_timeout = 3
bootloader_ms = 40
item7 = 00 11 22 33 44 55
stored = 10.1.0.21/255.255.255.0/10.1.0.1
current = 10.1.0.99/255.255.0.0/10.1.0.254

[device]
mac = 00:C0:4E:21:00:02
stored = 10.1.0.22/255.255.255.0/10.1.0.1
fault = ipget 1 drop
fault = ipcur * short 24
)";

// Runs any builder with this signature on a buffer of maximum size, then cuts the frame to the
// length the builder returns. The source is kHost, to which the replies must go.
Bytes Request(std::size_t (*build)(std::span<std::uint8_t>, const Mac&, const Mac&), const Mac& dst) {
  Bytes f(lhlib::kMaxFrameLength);
  f.resize(build(f, dst, kHost));
  return f;
}

// Keeps the single-device form even when dst is the broadcast address, which is how the settings
// test gets a broadcast request that must stay unanswered.
Bytes IpGet(const Mac& dst, lhlib::IpInfoKind kind) {
  Bytes f(lhlib::kMaxFrameLength);
  f.resize(lhlib::BuildIpInfoGet(f, dst, kHost, kind, lhlib::IpInfoGetForm::SingleDevice));
  return f;
}

Bytes IpSet(const Mac& dst, const IpInfo& info) {
  Bytes f(lhlib::kMaxFrameLength);
  f.resize(lhlib::BuildIpInfoSet(f, dst, kHost, info));
  return f;
}

struct Result {
  std::vector<Outgoing> out;
  std::vector<Dropped> dropped;
  std::string note;
};

// Hands one frame to the simulator at a time chosen by the caller, so no test has to sleep. The
// result starts empty and holds what this frame caused, while reset states and fault counts live
// on in sim between calls.
Result Feed(Simulator& sim, const Bytes& frame, std::uint64_t now) {
  Result r;
  sim.Receive(frame, now, r.out, r.dropped, r.note);
  return r;
}

// A text that fails to parse records the failure and gives an empty configuration, which lets the
// caller run on to its own checks.
SimConfig Parse(const std::string& text) {
  std::string error;
  auto c = ParseConfig(text, &error);
  EXPECT_TRUE(c.has_value()) << error;
  return c.value_or(SimConfig{});
}

IpInfo Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpInfo{{a, b, c, d}, {255, 255, 255, 0}, {a, b, c, 1}};
}

// Compares the raw bytes, so address, mask and gateway must all agree.
bool SameIp(const IpInfo& a, const IpInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(L2Sim, ConfigFieldsBuildTheIdentityReply) {
  Simulator sim(Parse(kTwoDevices));
  ASSERT_EQ(sim.DeviceCount(), 2u);
  const Result r = Feed(sim, Request(lhlib::BuildIdQuery, kDev1), 1000);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0].atMs, 1000u);  // addressed to it: no spread
  lhlib::AllInfo info;
  lhlib::FillAllInfo(r.out[0].frame, info);
  ASSERT_TRUE(lhlib::IsAcceptedReply(r.out[0].frame, lhlib::ADMIN_ID_REPLY, &kDev1));
  EXPECT_EQ(0, std::memcmp(r.out[0].frame.data(), kHost.data(), 6));
  EXPECT_EQ(0, std::memcmp(info.Id.HubMac, kDev1.data(), 6));
  EXPECT_EQ(info.Id.Flags, 0x03);
  EXPECT_EQ(info.HardwareLine, 1);
  // The model number travels with its high byte first: 0x00001234 puts 0x12 and 0x34 in the last
  // two of four bytes.
  EXPECT_EQ(info.Id.ModelId[2], 0x12);
  EXPECT_EQ(info.Id.ModelId[3], 0x34);
  EXPECT_EQ(info.Id.NumPorts, 4);
  EXPECT_EQ(info.Id.BootMajor, 2);
  EXPECT_EQ(info.Id.BootMinor, 5);
  // The version comes from the first apps entry, 0x0001:4.9, and not from the second, 2:1.0.
  EXPECT_EQ(info.Id.AppMajor, 4);
  EXPECT_EQ(info.Id.AppMinor, 9);
  EXPECT_STREQ(info.DeviceName, "Lab DS 1");
  EXPECT_EQ(info.CapabilityFlags, 0x0C);
  EXPECT_EQ(info.BootTimeout, 3);
  // The Present fields tell a value that came in the reply from one that was left out.
  EXPECT_EQ(info.BootTimeoutPresent, 1);
  EXPECT_EQ(info.Item7Present, 1);
  EXPECT_EQ(info.Item7[5], 0x55);
}

TEST(L2Sim, BroadcastRepliesSpreadByMac) {
  SimConfig c;
  c.spreadMs = 400;
  ASSERT_TRUE(GenerateDevices(c, 200, {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x00}, Ip(10, 0, 0, 1), "S", {}, nullptr));
  Simulator sim(c);
  const Result r = Feed(sim, Request(lhlib::BuildIdQuery, lhlib::kBroadcastMac), 5000);
  ASSERT_EQ(r.out.size(), 200u);
  // FNV-1a of the MAC modulo the spread, worked out by hand.
  const std::map<Mac, std::uint64_t> known = {
      {{0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01}, 219},
      {{0x00, 0xC0, 0x4E, 0x21, 0x00, 0x02}, 238},
      {{0x00, 0xC0, 0x4E, 0x21, 0x00, 0x10}, 296},
  };
  std::set<Mac> macs;
  // Starting first at the largest value lets any arrival time replace it.
  std::uint64_t first = ~0ull, last = 0;
  // Counts how many of the hand-worked addresses turned up. Without it, a reply set lacking them
  // would pass unnoticed.
  std::size_t checked = 0;
  for (const Outgoing& o : r.out) {
    macs.insert(o.device);
    first = std::min(first, o.atMs);
    last = std::max(last, o.atMs);
    EXPECT_GE(o.atMs, 5000u);
    if (const auto k = known.find(o.device); k != known.end()) {
      EXPECT_EQ(o.atMs, 5000u + k->second);
      ++checked;
    }
  }
  EXPECT_EQ(checked, known.size());
  EXPECT_EQ(macs.size(), 200u);
  // A remainder modulo 400 is at most 399, so no reply may be due at 5400 or later.
  EXPECT_LT(last, 5400u);
  EXPECT_GT(last - first, 300u) << "replies should cover most of the spread";
  // The same address gives 219 for a spread of 400 and 419 for 1000, since both are remainders of
  // one hash. A spread of zero must give no delay rather than a division by zero.
  const std::pair<std::uint32_t, std::uint32_t> spreads[] = {{400, 219}, {1000, 419}, {0, 0}};
  for (const auto& [spread, delay] : spreads) EXPECT_EQ(BroadcastDelay(kDev1, spread), delay) << spread;
}

TEST(L2Sim, IpSettingsGetAndSet) {
  Simulator sim(Parse(kTwoDevices));
  Result r = Feed(sim, IpGet(kDev1, lhlib::IpInfoKind::Stored), 0);
  ASSERT_EQ(r.out.size(), 1u);
  auto stored = lhlib::ParseIpInfoReply(r.out[0].frame, lhlib::IpInfoKind::Stored, kDev1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Address[3], 21);
  r = Feed(sim, IpGet(kDev1, lhlib::IpInfoKind::Current), 0);
  // Using at() turns a missing reply into a test failure instead of a read past the end.
  auto current = lhlib::ParseIpInfoReply(r.out.at(0).frame, lhlib::IpInfoKind::Current, kDev1);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Address[3], 99);

  const IpInfo fresh = Ip(192, 168, 5, 7);
  r = Feed(sim, IpSet(kDev1, fresh), 0);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_TRUE(lhlib::IsIpInfoSetAccepted(r.out[0].frame, kDev1, fresh));
  // The set request changes the stored settings at once, and the acknowledgement is checked
  // against the very values sent.
  EXPECT_TRUE(SameIp(*sim.Stored(kDev1), fresh));
  // In use only after a reset.
  EXPECT_EQ(sim.Current(kDev1, 0)->Address[3], 99);

  // Requests for other MACs or to broadcast get no answer.
  EXPECT_TRUE(Feed(sim, IpGet({0x00, 0xC0, 0x4E, 0x21, 0x00, 0x09}, lhlib::IpInfoKind::Stored), 0).out.empty());
  EXPECT_TRUE(Feed(sim, IpGet(lhlib::kBroadcastMac, lhlib::IpInfoKind::Stored), 0).out.empty());
}

TEST(L2Sim, ResetGoesOfflineThenBootLoaderThenBack) {
  Simulator sim(Parse(kTwoDevices));
  const IpInfo fresh = Ip(192, 168, 5, 7);
  Feed(sim, IpSet(kDev1, fresh), 0);
  Bytes reset = Request(lhlib::BuildReset, kDev1);
  // With the configured times, a reset at 100 means offline until 150, boot loader until 190 and
  // the application after that. The probes at 120, 160 and 200 each fall inside one of these
  // stretches.
  Result r = Feed(sim, reset, 100);
  EXPECT_TRUE(r.out.empty());  // no reply to a reset
  EXPECT_EQ(r.note, "reset: 1 devices");

  // offline for 50 ms
  EXPECT_TRUE(Feed(sim, Request(lhlib::BuildIdQuery, kDev1), 120).out.empty());
  // boot loader for 40 ms: answers identify with the application bit clear, nothing else
  r = Feed(sim, Request(lhlib::BuildIdQuery, kDev1), 160);
  ASSERT_EQ(r.out.size(), 1u);
  // The configured flags are 0x03; clearing the application bit 0x01 leaves 0x02.
  EXPECT_EQ(r.out[0].frame[lhlib::kIdOffFlags], 0x02);
  EXPECT_TRUE(Feed(sim, IpGet(kDev1, lhlib::IpInfoKind::Current), 160).out.empty());
  // back: application bit set, the stored settings now in use
  r = Feed(sim, Request(lhlib::BuildIdQuery, kDev1), 200);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0].frame[lhlib::kIdOffFlags], 0x03);
  EXPECT_TRUE(SameIp(*sim.Current(kDev1, 200), fresh));

  // The other device was not touched; a broadcast reset takes both; a wrong confirm value none.
  EXPECT_EQ(Feed(sim, Request(lhlib::BuildIdQuery, kDev2), 120).out.size(), 1u);
  // Flipping all bits of the first data byte guarantees a mismatch with the confirm value the
  // builder wrote.
  reset[lhlib::kOffData] ^= 0xFF;
  EXPECT_EQ(Feed(sim, reset, 300).note, "reset without the confirm value ignored");
  EXPECT_EQ(Feed(sim, Request(lhlib::BuildReset, lhlib::kBroadcastMac), 300).note, "reset: 2 devices");
  // The broadcast reset at 300 keeps both devices offline until 350, so at 310 nobody answers.
  EXPECT_TRUE(Feed(sim, Request(lhlib::BuildIdQuery, lhlib::kBroadcastMac), 310).out.empty());
}

// One fault line, the request that should meet it and the expected outcome. An empty accepted goes
// with zero replies, and two replies go with then_real.
struct FaultCase {
  const char* fault;
  const char* request;  // id, ipget, ipcur, ipset
  // What the library's checks make of the (first) reply; nullopt: no reply at all.
  std::optional<bool> accepted;
  std::size_t replies;
};

// Each case sends a single request, so a fault numbered 2 must leave the reply intact, and a fault
// for another kind of request must not act.
TEST(L2Sim, FaultsChangeTheNthReply) {
  const IpInfo sent = Ip(10, 9, 8, 7);
  const FaultCase cases[] = {
      {"ipget 1 drop", "ipget", std::nullopt, 0},
      {"ipget 2 drop", "ipget", true, 1},  // only the second reply
      {"ipget 1 delay 300", "ipget", true, 1},
      {"ipget 1 wrong_command", "ipget", false, 1},
      {"ipget 1 wrong_command then_real", "ipget", false, 2},
      {"ipcur 1 foreign_source", "ipcur", false, 1},
      {"ipcur 1 foreign_source then_real", "ipcur", false, 2},
      {"ipget 1 short 24", "ipget", false, 1},
      {"ipset 1 wrong_echo", "ipset", false, 1},
      {"id 1 wrong_command", "id", false, 1},
      {"id 1 foreign_source", "id", false, 1},
      {"id 1 short 40", "id", true, 1},
      {"any 1 drop", "ipset", std::nullopt, 0},
      {"ipset * drop", "id", true, 1},  // another kind is untouched
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh device and simulator for each case start the reply counts anew; a shared one would
    // let earlier cases shift which reply is the first.
    DeviceConfig d;
    d.mac = kDev1;
    d.stored = Ip(10, 1, 0, 21);
    d.current = Ip(10, 1, 0, 99);
    std::string error;
    // The fault goes through the same field setter for all cases, with the text in the form a
    // configuration line uses.
    ASSERT_TRUE(SetDeviceField(d, "fault", c.fault, &error)) << error;
    SimConfig config;
    config.devices.push_back(d);
    Simulator sim(config);
    const std::string req = c.request;
    const Bytes frame = req == "id"      ? Request(lhlib::BuildIdQuery, kDev1)
                        : req == "ipget" ? IpGet(kDev1, lhlib::IpInfoKind::Stored)
                        : req == "ipcur" ? IpGet(kDev1, lhlib::IpInfoKind::Current)
                                         : IpSet(kDev1, sent);
    const Result r = Feed(sim, frame, 1000);
    ASSERT_EQ(r.out.size(), c.replies);
    if (!c.accepted) {
      EXPECT_EQ(r.dropped.size(), 1u);
      // There is no frame to look at after a drop, so the checks on r.out[0] below must be
      // skipped.
      continue;
    }
    const Bytes& first = r.out[0].frame;
    // The first reply is judged by the library check that fits its request, so a fault counts as
    // noticed when that check refuses the frame.
    bool ok = false;
    if (req == "id")
      ok = lhlib::IsAcceptedReply(first, lhlib::ADMIN_ID_REPLY, &kDev1) && first.size() >= 41;
    else if (req == "ipget")
      ok = lhlib::ParseIpInfoReply(first, lhlib::IpInfoKind::Stored, kDev1).has_value();
    else if (req == "ipcur")
      ok = lhlib::ParseIpInfoReply(first, lhlib::IpInfoKind::Current, kDev1).has_value();
    else
      ok = lhlib::IsIpInfoSetAccepted(first, kDev1, sent);
    // The 40-byte reply fails the length test of 41 above, so it is judged again by the library
    // check alone, which accepts it.
    if (req == "id" && std::string(c.fault) == "id 1 short 40") {
      EXPECT_EQ(first.size(), 40u);
      ok = lhlib::IsAcceptedReply(first, lhlib::ADMIN_ID_REPLY, &kDev1);
    }
    EXPECT_EQ(ok, *c.accepted);
    if (std::string(c.fault).find("delay") != std::string::npos) {
      // The request arrives at 1000 and the fault adds 300.
      EXPECT_EQ(r.out[0].atMs, 1300u);
    }
    if (c.replies == 2) {
      // the genuine reply follows and is taken
      EXPECT_GT(r.out[1].atMs, r.out[0].atMs);
      const auto kind = req == "ipcur" ? lhlib::IpInfoKind::Current : lhlib::IpInfoKind::Stored;
      EXPECT_TRUE(lhlib::ParseIpInfoReply(r.out[1].frame, kind, kDev1).has_value());
    }
  }
}

TEST(L2Sim, ItemFaultsBreakTheItemList) {
  DeviceConfig d;
  d.mac = kDev1;
  d.name = "ABCDEFGH";
  d.capabilities = 0x0C;
  // The two faults are tied to the first and second identify reply, so the order of the Feed calls
  // below picks the fault. The third reply is the unharmed one to compare with.
  SetDeviceField(d, "fault", "id 1 item_length 200", nullptr);
  SetDeviceField(d, "fault", "id 2 no_terminator", nullptr);
  SimConfig config;
  config.devices.push_back(d);
  Simulator sim(config);
  const Bytes query = Request(lhlib::BuildIdQuery, kDev1);

  const Bytes lying = Feed(sim, query, 0).out.at(0).frame;
  const auto items = lhlib::IdReplyItems(lying);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0], lhlib::kItemDeviceName);
  // The second byte of an item is its length. The fault makes it claim 200 bytes, although the
  // name has eight letters.
  EXPECT_EQ(items[1], 200);
  lhlib::AllInfo info;
  lhlib::FillAllInfo(lying, info);
  EXPECT_STREQ(info.DeviceName, "ABCDEFGH");  // the text's own zero ends the name

  const Bytes open = Feed(sim, query, 0).out.at(0).frame;
  const Bytes normal = Feed(sim, query, 0).out.at(0).frame;
  // The missing terminator is a single zero byte, so the frames differ by one in length.
  EXPECT_EQ(open.size() + 1, normal.size());
  EXPECT_EQ(normal.back(), 0);
  EXPECT_NE(open.back(), 0);  // ends inside the capability item's value
  lhlib::FillAllInfo(open, info);
  // The last item is still read in full when the list stops right after its value.
  EXPECT_EQ(info.CapabilityFlags, 0x0C);
}

// Each text breaks one rule. A flags value of 300 does not fit a byte, and a MAC base ending in
// FF:FF:FE leaves room for one more address where five are wanted.
TEST(L2Sim, ConfigErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"mac = 00:00:00:00:00:01\n", "line 1: key before any section"},
      {"[device]\nmac = 00:00:00:00:01\n", "line 2: mac: not a MAC"},
      {"[device]\nfault = ipget 1 explode\n", "unknown action"},
      {"[device]\nfault = ipget 1 short 5\n", "at least its 14-byte header"},
      {"[device]\nstored = 10.0.0.1/255.0.0.0\n", "want address/mask/gateway"},
      {"[device]\nflags = 300\n", "flags: not a number in range"},
      {"[nowhere]\n", "unknown section"},
      {"[generate]\ncount = 5\nmac_base = 00:C0:4E:FF:FF:FE\n", "too many devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, &error).has_value());
    // Looks for a part of the message, so the wording around it may change.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The MAC count starts one above the base while the stored address starts at the base itself, so
// the third device has MAC base plus 3 but address 250 plus 2.
TEST(L2Sim, GenerateSectionCountsMacsAndAddresses) {
  const SimConfig c = Parse(
      "[generate]\ncount = 3\nmac_base = 00:C0:4E:21:00:FF\nstored = 10.2.0.250/255.255.0.0/10.2.0.1\n"
      "name_prefix = Box-\nfault = ipget 1 drop\n[device]\nmac = 00:C0:4E:22:00:01\n");
  ASSERT_EQ(c.devices.size(), 4u);
  // The base ends in 00:FF, so adding one must carry into the next byte and give 01:00.
  EXPECT_EQ(FormatMac(c.devices[0].mac), "00:C0:4E:21:01:00");
  EXPECT_EQ(FormatMac(c.devices[2].mac), "00:C0:4E:21:01:02");
  EXPECT_EQ(c.devices[2].name, "Box-3");
  EXPECT_EQ(c.devices[2].stored.Address[3], 252);
  // A fault in the generate section is given to the generated devices, here checked on the second.
  EXPECT_EQ(c.devices[1].faults.size(), 1u);
  // The separately listed device follows the three generated ones and keeps its own MAC.
  EXPECT_EQ(FormatMac(c.devices[3].mac), "00:C0:4E:22:00:01");
}
