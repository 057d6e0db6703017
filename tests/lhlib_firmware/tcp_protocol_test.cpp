// The TCP protocol's bytes (both directions), and the simulator's side of it and of the boot
// loader: messages cut from a stream however it arrives, replies, faults, the memory map.
#include <gtest/gtest.h>

#include <cstring>

#include "l2sim.hpp"
#include "lh_tcp_frames.hpp"

using namespace lhlib;
using devsim::l2::Bytes;
using devsim::l2::Simulator;
using devsim::l2::TcpOutput;
using devsim::l2::TcpSeen;

namespace {

const Mac kHost = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Mac kDev = {0x00, 0xC0, 0x4E, 0x25, 0x00, 0x07};  // load base 0x8000100, entry 0x1000800
const devsim::l2::Ipv4 kAddr = {10, 0, 1, 7};

// Starts from the largest message size and shrinks to the length BuildTcpMessage returns; a
// payload that does not fit makes that 0 and the result empty.
Bytes Message(std::uint8_t command, std::uint8_t sequence, std::uint32_t argument, const Bytes& payload = {}) {
  Bytes m(kTcpMaxMessage);
  m.resize(BuildTcpMessage(m, command, sequence, argument, payload));
  return m;
}

// extra follows the [device] lines directly, so a plain line in it, such as a fault, becomes a
// field of that device and needs its own newline.
Simulator Sim(const std::string& extra = "") {
  std::string error;
  auto config = devsim::l2::ParseConfig(
      "[simulator]\nreset_offline_ms = 100\n[device]\nmac = 00:C0:4E:25:00:07\n"
      "stored = 10.0.1.7/255.255.0.0/10.0.0.1\nboot_timeout = 4\n" +
          extra,
      &error);
  EXPECT_TRUE(config.has_value()) << error;
  return Simulator(std::move(*config));
}

// One connection to kAddr. It holds the simulator by reference, so the simulator has to outlive
// it. out and seen are not cleared between calls, so tests index replies from the session's start.
struct Session {
  explicit Session(Simulator& s, std::uint64_t now = 1000) : sim(s) {
    std::string note;
    id = sim.TcpAccept(kAddr, now, note);
    EXPECT_GE(id, 0) << note;
  }
  // The last piece takes what is left: 1724 bytes in pieces of 1500 arrive as 1500 and 224. A
  // piece of 0 would loop forever.
  void Feed(const Bytes& bytes, std::size_t piece, std::uint64_t now = 1000) {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      sim.TcpReceive(id, {bytes.data() + at, std::min(piece, bytes.size() - at)}, now, out, seen);
  }
  Simulator& sim;
  int id = -1;
  std::vector<TcpOutput> out;
  std::vector<TcpSeen> seen;
};

}  // namespace

// The header is 8 bytes: command, sequence, then a 16-bit length and a 32-bit argument, both low
// byte first. The length counts the header too, so the load row with 2 payload bytes has 0x0A, and
// its argument 2800 = 0x0AF0 appears as F0 0A 00 00.
TEST(TcpMessages, LiteralBytesBothWays) {
  const struct {
    const char* name;
    Bytes built;
    Bytes literal;
  } cases[] = {
      {"information", Message(TCP_INFO, 1, 0), {0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"reset", Message(TCP_RESET, 1, 0), {0x0D, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"get time-out", Message(TCP_GET_BOOT_TIMEOUT, 1, 0, {0}), {0x0F, 0x01, 0x09, 0x00, 0, 0, 0, 0, 0x00}},
      {"set time-out", Message(TCP_SET_BOOT_TIMEOUT, 1, 0, {0x2A}), {0x0E, 0x01, 0x09, 0x00, 0, 0, 0, 0, 0x2A}},
      {"goto", Message(GOTO, 3, 0), {0x03, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"load", Message(LOAD, 2, 2800, {0xAB, 0xCD}), {0x01, 0x02, 0x0A, 0x00, 0xF0, 0x0A, 0x00, 0x00, 0xAB, 0xCD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.literal);
    const auto h = ParseTcpHeader(Bytes(c.literal.begin(), c.literal.end()));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->command, c.literal[0]);
    EXPECT_EQ(h->sequence, c.literal[1]);
    EXPECT_EQ(h->length, c.literal.size());
  }
  const auto load = ParseTcpHeader(cases[5].literal);
  EXPECT_EQ(load->argument, 2800u);
  // A full LOAD: 1400 bytes, 1408 on the wire; more does not fit the caller's room.
  EXPECT_EQ(Message(LOAD, 0, 0, Bytes(1400)).size(), 1408u);
  // Two payload bytes need 10 bytes of room, so 9 make the builder return 0.
  Bytes small(9);
  EXPECT_EQ(BuildTcpMessage(small, LOAD, 0, 0, Bytes(2)), 0u);
  EXPECT_FALSE(ParseTcpHeader(Bytes(7)).has_value());
}

TEST(TcpMessages, InformationReplyFieldsSitAtTheirOffsets) {
  IpDeviceInfoFields f;
  const std::uint8_t a[4] = {10, 1, 2, 3}, g[4] = {10, 1, 2, 254}, m[4] = {255, 255, 255, 0};
  std::memcpy(f.address, a, 4);
  std::memcpy(f.gateway, g, 4);
  std::memcpy(f.mask, m, 4);
  f.version = std::string(100, 'v');  // cut to fit before the MAC
  f.mac = kDev;
  f.resetBeforeLoad = 0x0102;
  f.hardwareLine = 1;
  // Items begin at 112, so 532 - 112 = 420 of these bytes fit.
  const Bytes items(500, 0x11);  // cut at the end of the reply
  Bytes r(IpDeviceInfoReply::kLength + 4, 0xEE);
  ASSERT_EQ(BuildIpDeviceInfoReply(r, f, items), 532u);
  EXPECT_EQ(0, std::memcmp(r.data(), a, 4));
  EXPECT_EQ(0, std::memcmp(r.data() + 4, g, 4));
  EXPECT_EQ(r[8], 0);
  EXPECT_EQ(0, std::memcmp(r.data() + 12, m, 4));
  // The version field runs from 24 to 87, ahead of the MAC at 88: 63 characters and the zero that
  // ends them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 24)), std::string(63, 'v'));
  EXPECT_EQ(0, std::memcmp(r.data() + 88, kDev.data(), 6));
  EXPECT_EQ(r[100], 0x02);
  EXPECT_EQ(r[101], 0x01);
  EXPECT_EQ(r[111], 1);
  EXPECT_EQ(r[112], 0x11);
  EXPECT_EQ(r[531], 0x11);
  EXPECT_EQ(r[532], 0xEE) << "no byte past the reply";
  EXPECT_EQ(ResetBeforeLoadValue({r.data(), 532}), 0x0102);
  // The value takes bytes 100 and 101, low byte first, so 101 bytes hold only half of it and the
  // result is 0, not 0x02.
  EXPECT_EQ(ResetBeforeLoadValue({r.data(), 101}), 0) << "a reply that ends before it";
  Bytes tooSmall(531);
  EXPECT_EQ(BuildIpDeviceInfoReply(tooSmall, f, {}), 0u);
}

TEST(SimTcp, MessagesAreCutFromTheStreamHoweverItArrives) {
  Bytes stream = Message(LOAD, 0, 0, Bytes(1400, 0x5A));
  const Bytes second = Message(LOAD, 1, 1400, Bytes(300, 0xA5));
  const Bytes gotoMessage = Message(GOTO, 2, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), gotoMessage.begin(), gotoMessage.end());
  // Pieces of 1 and 7 bytes cut even the 8-byte headers, 1500 ends inside the second message (the
  // first is 1408 bytes long), and the last size brings all three messages in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1500}, stream.size()}) {
    SCOPED_TRACE(piece);
    Simulator sim = Sim();
    Session s(sim);
    s.Feed(stream, piece);
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen[0].note, "LOAD 1400 bytes at offset 0");
    EXPECT_EQ(s.seen[1].note, "LOAD 300 bytes at offset 1400");
    EXPECT_EQ(s.seen[2].note.rfind("GOTO: image of 1700 bytes in 2 chunks from 0x8000100", 0), 0u) << s.seen[2].note;
    const auto image = sim.Image(kDev);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->base, 0x8000100u);
    EXPECT_EQ(image->bytes.size(), 1700u);
    EXPECT_EQ(image->bytes[1399], 0x5A);
    EXPECT_EQ(image->bytes[1400], 0xA5);
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_TRUE(s.out[0].close) << "the device restarts into the image";
    EXPECT_TRUE(sim.Memory(kDev).empty());
  }
}

TEST(SimTcp, RepliesTheirFaultsAndBrokenMessages) {
  // The number in a fault picks which reply of that kind it hits, so the order of the requests
  // below matters: the first information reply is whole and the second is split.
  Simulator sim = Sim("version = V1.2\nfault = info 2 split 10\nfault = bootget 1 close\nfault = bootset 1 delay 70\n");
  {
    Session s(sim);
    s.Feed(Message(TCP_INFO, 1, 0), 8);
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0].data.size(), 532u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.out[0].data.data() + 24)), "V1.2");
    s.Feed(Message(TCP_INFO, 1, 0), 8);  // the second: split
    ASSERT_EQ(s.out.size(), 3u);
    EXPECT_EQ(s.out[1].data.size(), 10u);
    EXPECT_EQ(s.out[2].data.size(), 522u);
    EXPECT_EQ(s.out[2].atMs - s.out[1].atMs, 50u);
    s.Feed(Message(TCP_SET_BOOT_TIMEOUT, 1, 0, {9}), 9);
    ASSERT_EQ(s.out.size(), 4u);
    EXPECT_EQ(s.out[3].data, Bytes{9});
    // Fed at 1000 with a delay of 70. Only the reply waits: the new time-out is already stored.
    EXPECT_EQ(s.out[3].atMs, 1070u);
    EXPECT_EQ(sim.BootTimeout(kDev), 9);
    s.Feed(Message(TCP_GET_BOOT_TIMEOUT, 1, 0, {0}), 9);
    ASSERT_EQ(s.out.size(), 5u);
    EXPECT_TRUE(s.out[4].close);
    EXPECT_TRUE(s.out[4].data.empty()) << "closed without reply";
  }
  {
    // Wrong lengths: a known command with another length is ignored; a length outside
    // 8..1408 ends the connection.
    Session s(sim);
    s.Feed(Message(TCP_INFO, 1, 0, {0}), 64);
    EXPECT_TRUE(s.out.empty());
    Bytes bad = Message(LOAD, 0, 0);
    // The length sits at bytes 2 and 3, low byte first: 0x0581 is one more than the largest
    // message, 8 + 1400.
    bad[2] = 0x81;
    bad[3] = 0x05;  // 1409
    s.Feed(bad, 64);
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_TRUE(s.out[0].close);
    s.Feed(Message(TCP_INFO, 1, 0), 8);
    EXPECT_EQ(s.out.size(), 1u) << "nothing more on a closed connection";
  }
  {
    // A LOAD out of sequence is noted.
    Session s(sim);
    s.Feed(Message(LOAD, 5, 0, {1, 2, 3}), 64);
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_NE(s.seen[0].note.find("sequence 5, expected 0"), std::string::npos);
  }
}

TEST(SimTcp, ARestartingDeviceTakesNoConnectionsAndSilentOnesAreNotRead) {
  Simulator sim = Sim("fault = accept 2 silent\n");
  {
    Session s(sim, 1000);
    // The reset at 1000 with 100 ms offline keeps the device away until 1100: at 1050 it has no
    // address to listen on and refuses with -1, at 1100 it is back.
    s.Feed(Message(TCP_RESET, 1, 0), 8, 1000);
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_TRUE(s.out[0].close);
  }
  std::string note;
  EXPECT_TRUE(sim.TcpAddresses(1050).empty());
  EXPECT_EQ(sim.TcpAccept(kAddr, 1050, note), -1);
  EXPECT_EQ(sim.TcpAddresses(1100), (std::vector<devsim::l2::Ipv4>{kAddr}));
  // This is the second accept for the fault, since the refused attempt at 1050 is not counted.
  const int silent = sim.TcpAccept(kAddr, 1100, note);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(sim.TcpSilent(silent));
  std::vector<TcpOutput> out;
  std::vector<TcpSeen> seen;
  sim.TcpReceive(silent, Message(TCP_INFO, 1, 0), 1100, out, seen);
  EXPECT_TRUE(out.empty() && seen.empty());
  sim.TcpClosed(silent);
  EXPECT_EQ(sim.TcpAccept({10, 0, 1, 8}, 1100, note), -1) << "no device there";
}

TEST(SimBoot, WritesAreAcknowledgedAndAGotoStartsThem) {
  Simulator sim = Sim("fault = ack 2 drop\n");
  std::vector<devsim::l2::Outgoing> out;
  std::vector<devsim::l2::Dropped> dropped;
  std::string note;
  // Clears only the frames sent, so each check of out concerns the last packet; the simulator's
  // memory builds up across calls.
  auto send = [&](const Bytes& f) {
    out.clear();
    sim.Receive(f, 1000, out, dropped, note);
  };
  Bytes f(kBootPacketLength);
  // The upper chunk goes first, so the image has to be put in order by address rather than by
  // arrival. 1000 is 0x3E8, which gives the 0x80004E8 in the note.
  BuildBootWrite(f, kDev, kHost, 0x8000100 + 1000, Bytes(500, 2), true);
  send(f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(IsBootWriteAck(out[0].frame, kDev));
  EXPECT_EQ(note, "write 500 bytes at 0x80004E8");
  // The false makes the builder write a length field of 1000 + 26 where the simulator expects 1000
  // + 10. It notes the difference and still stores the chunk.
  BuildBootWrite(f, kDev, kHost, 0x8000100, Bytes(1000, 1), false);
  send(f);
  EXPECT_TRUE(out.empty()) << "the second acknowledgement is dropped";
  EXPECT_NE(note.find("length field 1026, expected 1010"), std::string::npos) << note;
  ASSERT_EQ(sim.Memory(kDev).size(), 2u) << "taken all the same";
  // A wrong checksum: neither taken nor acknowledged.
  BuildBootWrite(f, kDev, kHost, 0x8000100 + 2000, Bytes(10, 3), true);
  // The ten data bytes begin at 29, so byte 39 is the checksum right after them.
  f[29 + 10] ^= 1;
  send(f);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(sim.Memory(kDev).size(), 2u);
  // To broadcast: nobody.
  BuildBootWrite(f, kBroadcastMac, kHost, 0x8000100, Bytes(10, 3), true);
  send(f);
  EXPECT_EQ(sim.Memory(kDev).size(), 2u);

  BuildBootGoto(f, kDev, kHost, ModelBootEntry(kDev));
  send(f);
  EXPECT_TRUE(out.empty()) << "a goto is not acknowledged";
  const auto image = sim.Image(kDev);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->bytes.size(), 1500u);
  EXPECT_EQ(image->bytes[999], 1);
  EXPECT_EQ(image->bytes[1000], 2);
  EXPECT_TRUE(image->contiguous);
  // Taking the list also empties it, so a switch is reported once.
  EXPECT_EQ(sim.TakeSwitchedImages(), (std::vector<Mac>{kDev}));
  EXPECT_TRUE(sim.TakeSwitchedImages().empty());
}

TEST(SimBoot, FaultsAreCheckedAgainstTheirKind) {
  // Whether an action is allowed depends on the event it is attached to: split suits info but not
  // ack, drop suits ack but not goto, silent suits accept but not id.
  const struct {
    const char* fault;
    bool ok;
  } cases[] = {
      {"ack 3 drop", true},       {"ack * delay 2500", true}, {"ack 1 split 4", false},  {"goto 1 reject", true},
      {"goto 1 drop", false},     {"info 1 split 100", true}, {"bootget * close", true}, {"bootset 2 delay 10", true},
      {"info 1 short 20", false}, {"accept 1 silent", true},  {"accept 1 close", false}, {"id 1 silent", false},
  };
  for (const auto& c : cases) {
    std::string error;
    devsim::l2::DeviceConfig d;
    EXPECT_EQ(devsim::l2::SetDeviceField(d, "fault", c.fault, &error), c.ok) << c.fault << ": " << error;
  }
}
