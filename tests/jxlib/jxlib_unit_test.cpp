// The Jaxter codec against literal bytes, both directions, and the rules that decide where
// a request may go. Nothing here opens a socket.
#include "jx_bytes.hpp"
#include "jx_library.hpp"
#include "jx_protocol.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

using namespace lh::jx;
using namespace jxtest;

namespace {

// The bytes differ from one another, so a wrong byte order shows: they must appear as 78 56 34 12
// at offsets 6 to 9 and as 02 01 at offsets 10 and 11.
constexpr std::uint32_t kPid = 0x12345678;
constexpr std::uint16_t kCounter = 0x0102;
const std::array<std::uint8_t, 4> kLocal10_1_2_99{10, 1, 2, 99};

// The header is built with zeros at offsets 4 and 5, which SetLocalAddress then fills, here with 2
// and 99. A refused request comes back empty and stays empty, because SetLocalAddress writes
// nothing to a buffer that is too short.
Bytes Request(std::uint8_t command, const char* identifier, const JxIpSettings* settings = nullptr) {
  Bytes r = BuildRequest(command, kPid, kCounter, identifier, settings);
  SetLocalAddress(r, kLocal10_1_2_99);
  return r;
}

Bytes RecordBytes(const JxDeviceRecord& r) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
  return Bytes(p, p + sizeof r);
}

in_addr Addr(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a;
}

lh::udp::LocalAddress Local(const char* address, const char* mask) {
  lh::udp::LocalAddress l;
  l.ifname = "eth0";
  l.ifindex = 2;
  l.address = Addr(address);
  l.netmask = Addr(mask);
  return l;
}

}  // namespace

// --- header and requests ------------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::uint8_t command;
  const char* identifier;
  Bytes expected;
};

// An item is a type byte, a length byte and the value. JX0042 takes 2 + 6 = 8 bytes after the
// 14-byte header, so 22 bytes are padded to 32. Sixteen characters give 14 + 2 + 16 = 32; a
// seventeenth would need 33, and the result is then empty rather than cut.
TEST(JxRequest, HeaderAndIdentifierItemAsOnTheWire) {
  const RequestCase cases[] = {
      {"discovery, everyone", kDiscovery, nullptr, Padded(Header(1), 32)},
      {"empty identifier is none", kDiscovery, "", Padded(Header(1), 32)},
      {"discovery, one master", kDiscovery, "JX0042",
       Padded(Concat({Header(1), {16, 6, 'J', 'X', '0', '0', '4', '2'}}), 32)},
      {"reboot", kReboot, "JX0042", Padded(Concat({Header(4), {16, 6, 'J', 'X', '0', '0', '4', '2'}}), 32)},
      {"network restart", kNetRestart, "7", Padded(Concat({Header(6), {16, 1, '7'}}), 32)},
      {"sixteen characters fill 32 bytes", kReboot, "ABCDEFGHIJKLMNOP",
       Concat({Header(4), {16, 16, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}})},
      {"seventeen characters are refused", kReboot, "ABCDEFGHIJKLMNOPQ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Request(c.command, c.identifier), c.expected) << c.name;
  }
}

TEST(JxRequest, CounterAndProcessIdAreLittleEndian) {
  const auto h = MakeHeader(0xA1B2C3D4, 0xFFFE, kSetIpSettings);
  EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{0xA9, 0x8D, 0xFD, 0x53, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0xFF, 8, 0}));
}

TEST(JxRequest, LocalAddressBytesAreTheThirdAndFourthOctet) {
  Bytes r = BuildRequest(kDiscovery, kPid, kCounter, nullptr);
  SetLocalAddress(r, {192, 168, 200, 7});
  EXPECT_EQ(r[4], 200);
  EXPECT_EQ(r[5], 7);
  // Five bytes hold offset 4 but not offset 5, so this also catches a length test that would let
  // half of the address be written.
  Bytes tooShort(5, 0);
  SetLocalAddress(tooShort, {1, 2, 3, 4});  // no write past a short buffer
  EXPECT_EQ(tooShort, Bytes(5, 0));
}

struct SettingsCase {
  const char* name;
  JxIpSettings settings;
  const char* identifier;
  Bytes items;  // after the header; the request is 128 bytes
};

// Each item depends on its own field: an address is sent if its first byte is not 0, a flag if it
// is 0 or 1, the text if it is not empty. The longest request, with a 16-character identifier,
// takes 14 + 18 + 3 * 6 + 2 * 3 + 34 = 90 bytes and so fits in the 128.
TEST(JxRequest, IpSettingsCarryOnlyWhatTheRecordAllows) {
  Bytes fullText(32, 'T');
  JxIpSettings unterminated = Settings({10, 1, 2, 50}, {}, {}, -1, -1, "");
  // The memset overwrites the last byte too, so the length of the text has to be bounded by the
  // field. Reading it as a C string would run on past its 32 bytes.
  std::memset(unterminated.TextSetting, 'T', sizeof unterminated.TextSetting);
  const SettingsCase cases[] = {
      {"as the console builds it",
       Settings({10, 1, 2, 50}, {255, 255, 255, 0}, {10, 1, 2, 1}, 0, -1, ""),
       "S1",
       {16, 2, 'S', '1', 23, 4, 10, 1, 2, 50, 24, 4, 255, 255, 255, 0, 25, 4, 10, 1, 2, 1, 26, 1, 0}},
      {"every item in order",
       Settings({10, 1, 2, 50}, {255, 255, 0, 0}, {10, 1, 0, 1}, 1, 0, "Line 4"),
       "S1",
       {16, 2, 'S', '1', 23, 4, 10, 1,  2, 50, 24, 4, 255, 255, 0,   0,   25,  4,
        10, 1, 0,   1,   26, 1, 1,  27, 1, 0,  35, 6, 'L', 'i', 'n', 'e', ' ', '4'}},
      {"DHCP -1 and second flag -1 send neither",
       Settings({10, 1, 2, 50}, {}, {}, -1, -1, ""),
       nullptr,
       {23, 4, 10, 1, 2, 50}},
      {"flags other than 0 or 1 are not sent", Settings({}, {}, {}, 2, 7, ""), nullptr, {}},
      {"first byte 0 leaves an address out",
       Settings({0, 1, 2, 3}, {255, 0, 0, 0}, {0, 0, 0, 1}, -1, 1, ""),
       nullptr,
       {24, 4, 255, 0, 0, 0, 27, 1, 1}},
      {"a full text field without terminator is sent as 32 bytes", unterminated, nullptr,
       Concat({{23, 4, 10, 1, 2, 50, 35, 32}, fullText})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Request(kSetIpSettings, c.identifier, &c.settings), Padded(Concat({Header(8), c.items}), 128)) << c.name;
  }
  // Without a settings record the result is empty, not a header padded with zeros.
  EXPECT_TRUE(BuildRequest(kSetIpSettings, kPid, kCounter, "S1", nullptr).empty());
}

TEST(JxRequest, SuccessiveCountersDifferByOneAndWrap) {
  const std::uint16_t a = NextRequestCounter();
  const std::uint16_t b = NextRequestCounter();
  // The sum is an int, so the cast is needed when a is 65535: a + 1 is then 65536, while b is 0.
  EXPECT_EQ(static_cast<std::uint16_t>(a + 1), b);
  for (int i = 0; i < 65535; ++i) NextRequestCounter();
  EXPECT_EQ(NextRequestCounter(), b);  // 65536 requests after b the counter has wrapped round to it
}

TEST(JxRequest, CountersTakenOnManyThreadsAreDistinct) {
  // 8 * 2000 = 16000 counters stay below the 65536 values of the type, so a repeated value means
  // that two calls got the same one, not that the counter wrapped.
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::uint16_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      // Each thread appends to its own inner vector, and the outer one has its full size before
      // the first thread starts, so no lock is needed. t is captured by value because the loop
      // goes on changing it.
      for (int i = 0; i < kEach; ++i) taken[t].push_back(NextRequestCounter());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint16_t> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// --- items -------------------------------------------------------------------------------

struct ItemsCase {
  const char* name;
  Bytes datagram;
  std::vector<std::pair<std::uint8_t, Bytes>> expected;
};

// An item that does not fit is dropped whole, not shortened, and ends the list; the items before
// it stay. After 20, 5 there are two bytes left for a value of five, so the result holds item 19
// alone.
TEST(JxItems, ParsedWithinTheDatagramOnly) {
  const ItemsCase cases[] = {
      {"header only", Header(2), {}},
      {"type 0 ends the list", Concat({Header(2), {19, 1, 'A', 0, 20, 1, 'B'}}), {{19, {'A'}}}},
      {"end of datagram ends the list",
       Concat({Header(2), {19, 1, 'A', 20, 2, 'B', 'C'}}),
       {{19, {'A'}}, {20, {'B', 'C'}}}},
      {"empty value", Concat({Header(2), {26, 0, 19, 1, 'A'}}), {{26, {}}, {19, {'A'}}}},
      {"value running past the end is dropped", Concat({Header(2), {19, 1, 'A', 20, 5, 'B', 'C'}}), {{19, {'A'}}}},
      {"type byte without its length", Concat({Header(2), {19, 1, 'A', 20}}), {{19, {'A'}}}},
      {"length 255 fits exactly", Concat({Header(2), {36, 255}, Bytes(255, 7)}), {{36, Bytes(255, 7)}}},
  };
  for (const auto& c : cases) {
    const Bytes exact = c.datagram;  // a heap block of its own size: ASan sees any read past it
    std::vector<std::pair<std::uint8_t, Bytes>> got;
    // An item's value points into the datagram, so exact has to outlive the loop. The bytes are
    // copied out to be compared by content.
    for (const Item& i : ParseItems(exact)) got.emplace_back(i.type, Bytes(i.value.begin(), i.value.end()));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// --- reply check -------------------------------------------------------------------------

TEST(JxReply, EchoCheckTakesTwelveBytesAndTheReplyCommand) {
  const Bytes request = Request(kReboot, "JX0042");
  const Bytes good = Concat({Header(5), {17, 1, 1, 0}});
  EXPECT_TRUE(CheckReply(request, good));
  EXPECT_TRUE(CheckReply(request, Header(5)));  // 14 bytes are enough
  for (std::size_t i = 0; i < 14; ++i) {
    Bytes bad = good;
    // One flipped bit has to be enough in each header byte. Byte 12 turns from 5 into 4, the
    // command of the request, and byte 13 from 0 into 1, so these two are compared as well as the
    // twelve echoed bytes.
    bad[i] ^= 0x01;
    EXPECT_FALSE(CheckReply(request, bad)) << "byte " << i;
  }
  EXPECT_FALSE(CheckReply(request, Bytes(good.begin(), good.begin() + 13)));
  EXPECT_FALSE(CheckReply(request, Concat({Header(4), {0}})));   // the request itself is no reply
  EXPECT_FALSE(CheckReply(Request(kDiscovery, nullptr), good));  // a reboot reply is no discovery reply
  const JxIpSettings none{};
  EXPECT_TRUE(CheckReply(Request(kSetIpSettings, nullptr, &none), Header(9)));
  EXPECT_TRUE(CheckReply(Request(kNetRestart, nullptr), Header(7)));
}

// --- records -----------------------------------------------------------------------------

TEST(JxRecord, FullDiscoveryReplyFillsEveryFieldAtItsOffset) {
  const Bytes reply = FullDiscoveryReply();
  JxDeviceRecord record;
  // With this fill, a byte that ReadDeviceRecord leaves alone shows up as 0xEE; a field without an
  // item must come out as zero.
  std::memset(&record, 0xEE, sizeof record);
  ReadDeviceRecord(reply, record);
  EXPECT_EQ(RecordBytes(record), FullDiscoveryRecordImage());
}

struct RecordCase {
  const char* name;
  Bytes items;
  std::vector<std::pair<std::size_t, Bytes>> expected;  // (offset, bytes); everything else zero
};

// A value too long for its field is cut, yet the parser moves on by the length in the datagram: of
// 40 letters N, 31 are kept, and the next item is still found and lands at offset 132. A MAC field
// has seven bytes and an address field five, so that a zero follows the longest value. Status 0
// ends the reading but does not clear what came before it.
TEST(JxRecord, ItemsAreBoundedByTheirFields) {
  Bytes longName(40, 'N');
  Bytes longVersion(70, 'V');
  const RecordCase cases[] = {
      {"status 0 keeps only the items before it",
       {16, 2, 'A', '1', 19, 1, 'M', 17, 1, 0, 20, 1, 'X', 28, 4, 1, 2, 3, 4},
       {{36, {'A', '1'}}, {100, {'M'}}}},
      {"status other than 0 reads on", {17, 1, 3, 20, 1, 'X'}, {{0, {1}}, {132, {'X'}}}},
      {"status without a value is no status 0", {17, 0, 20, 1, 'X'}, {{0, {1}}, {132, {'X'}}}},
      {"text longer than its field keeps the terminator",
       Concat({{19, 40}, longName, {20, 1, 'v'}}),
       {{0, {1}}, {100, Bytes(31, 'N')}, {132, {'v'}}}},
      {"version field holds 63 characters", Concat({{20, 70}, longVersion}), {{0, {1}}, {132, Bytes(63, 'V')}}},
      {"MAC of eight bytes: six and a zero",
       {22, 8, 1, 2, 3, 4, 5, 6, 7, 8, 23, 4, 9, 9, 9, 9},
       {{0, {1}}, {196, {1, 2, 3, 4, 5, 6}}, {203, {9, 9, 9, 9}}}},
      {"address of six bytes: four and a zero",
       {28, 6, 1, 2, 3, 4, 5, 6, 29, 4, 255, 0, 0, 0},
       {{0, {1}}, {228, {1, 2, 3, 4}}, {233, {255, 0, 0, 0}}}},
      {"short address", {25, 2, 10, 1}, {{0, {1}}, {213, {10, 1}}}},
      {"flags without a value stay 0", {26, 0, 27, 0, 34, 0}, {{0, {1}}}},
      {"flags take the first byte",
       {26, 2, 1, 9, 27, 1, 0xFF, 34, 3, 0x80, 1, 1},
       {{0, {1}}, {220, {1}}, {224, {0xFF}}, {284, {0x80}}}},
      {"a later item replaces the whole field",
       {19, 5, 'L', 'O', 'N', 'G', 'X', 19, 2, 'A', 'B'},
       {{0, {1}}, {100, {'A', 'B'}}}},
      {"item 36 longer than 32 bytes", Concat({{36, 40}, Bytes(40, 0x5A)}), {{0, {1}}, {4, Bytes(32, 0x5A)}}},
      {"text setting field of 32 bytes", Concat({{35, 32}, Bytes(32, 'T')}), {{0, {1}}, {288, Bytes(31, 'T')}}},
      {"an item past the datagram is not read", {19, 1, 'M', 20, 9, 'X'}, {{0, {1}}, {100, {'M'}}}},
  };
  for (const auto& c : cases) {
    const Bytes reply = Concat({Header(2), c.items});
    JxDeviceRecord record;
    std::memset(&record, 0xEE, sizeof record);
    ReadDeviceRecord(reply, record);
    // Flags are widened without a sign: 0x80 must give 80 00 00 00 at offset 284. The image has
    // 320 bytes, which also holds the record to that size.
    EXPECT_EQ(RecordBytes(record), Image(320, c.expected)) << c.name;
  }
}

TEST(JxRecord, IpSettingsReplyReplacesTheWholeRecord) {
  // Each field starts out filled, so leftovers would show. The reply below has no item 27, hence
  // the second flag goes from 7 to 0.
  JxIpSettings s = Settings({1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, 7, 7, "old text");
  const Bytes reply =
      Concat({Header(9), {16, 2, 'S', '1', 23, 4, 10, 1, 2, 50, 26, 1, 1, 35, 3, 'n', 'e', 'w', 17, 1, 1, 0}});
  EXPECT_TRUE(ReadIpSettingsReply(reply, s));
  const JxIpSettings expected = Settings({10, 1, 2, 50}, {}, {}, 1, 0, "new");
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);

  const Bytes refused = Concat({Header(9), {23, 4, 10, 1, 2, 51, 17, 1, 0, 24, 4, 255, 0, 0, 0}});
  EXPECT_FALSE(ReadIpSettingsReply(refused, s));
  const JxIpSettings partial = Settings({10, 1, 2, 51}, {}, {}, 0, 0, "");
  EXPECT_EQ(std::memcmp(&s, &partial, sizeof s), 0);

  Bytes longText = Concat({Header(9), {35, 40}, Bytes(40, 'T')});
  EXPECT_TRUE(ReadIpSettingsReply(longText, s));
  EXPECT_EQ(std::string(s.TextSetting), std::string(31, 'T'));
}

// The test sees the same items as ParseItems, so a status behind a type 0, or one without its
// value byte, does not count.
TEST(JxRecord, StatusZeroAnywhereInTheReply) {
  EXPECT_FALSE(ReportsStatusZero(Concat({Header(5), {16, 1, 'A', 17, 1, 1}})));
  EXPECT_TRUE(ReportsStatusZero(Concat({Header(5), {16, 1, 'A', 17, 1, 0}})));
  EXPECT_FALSE(ReportsStatusZero(Concat({Header(5), {16, 1, 'A', 0, 17, 1, 0}})));  // after the end
  EXPECT_FALSE(ReportsStatusZero(Concat({Header(5), {16, 1, 'A', 17, 1}})));        // cut short
}

// --- where requests go -------------------------------------------------------------------

TEST(JxDestination, IpSettingsFollowTheSubnetRule) {
  struct Case {
    const char* destination;
    bool identifier;
    const char* local;
    const char* expected;
  } cases[] = {
      {"255.255.255.255", true, "10.1.2.99", "255.255.255.255"},
      {"10.1.2.3", true, "10.1.2.99", "10.1.2.3"},
      {"10.1.2.3", true, "10.1.5.7", "255.255.255.255"},
      {"10.1.2.3", true, "10.2.2.99", "255.255.255.255"},  // all three octets count
      {"10.1.2.3", true, "11.1.2.99", "255.255.255.255"},
      {"10.1.2.3", false, "10.1.2.99", "10.1.2.3"},
      {"10.1.2.3", false, "10.1.5.7", "10.1.2.3"},  // never a broadcast without an identifier
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IpSettingsDestination(Addr(c.destination), c.identifier, Local(c.local, "255.255.255.0")), c.expected)
        << c.destination << " from " << c.local << (c.identifier ? " with" : " without") << " identifier";
  }
}

TEST(JxDestination, OneHostOrNot) {
  const std::vector<lh::udp::LocalAddress> locals = {
      Local("10.1.2.99", "255.255.255.0"), Local("172.16.4.1", "255.255.0.0"), Local("192.168.9.8", "255.255.255.254")};
  struct Case {
    const char* destination;
    bool expected;
  } cases[] = {
      {"10.1.2.3", true},        {"255.255.255.255", false}, {"0.0.0.0", false},   {"0.1.2.3", false},
      {"224.0.0.1", false},      {"239.255.255.250", false}, {"240.0.0.1", false}, {"10.1.2.255", false},
      {"172.16.255.255", false}, {"172.16.4.255", true},     {"10.1.3.255", true}, {"192.168.9.9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesOneHost(Addr(c.destination), locals), c.expected) << c.destination;
}

// Arguments refused before any socket is opened.
TEST(JxExports, RefusedArguments) {
  JxDeviceRecord records[2];
  JxIpSettings settings{};
  EXPECT_EQ(JXDiscovery(nullptr, "255.255.255.255", nullptr), -2);
  EXPECT_EQ(JXDiscovery(records, nullptr, nullptr), -2);
  EXPECT_EQ(JXDiscovery(records, "10.1.2", nullptr), -2);
  EXPECT_EQ(JXDiscovery(records, "10.1.2.3.4", nullptr), -2);
  EXPECT_EQ(JXDiscovery(records, "255.255.255.255", "ABCDEFGHIJKLMNOPQ"), -2);
  EXPECT_EQ(JXSetIPSettings(nullptr, "10.1.2.3", "S1"), -2);
  EXPECT_EQ(JXSetIPSettings(&settings, nullptr, "S1"), -2);
  // A broadcast without an identifier would give the same settings to every master that hears it;
  // an empty identifier counts as none.
  EXPECT_EQ(JXSetIPSettings(&settings, "255.255.255.255", nullptr), -2);
  EXPECT_EQ(JXSetIPSettings(&settings, "255.255.255.255", ""), -2);
  EXPECT_EQ(JXReboot(nullptr, "S1"), -2);
  EXPECT_EQ(JXReboot("255.255.255.255", nullptr), -2);
  EXPECT_EQ(JXReboot("0.0.0.0", ""), -2);
  EXPECT_EQ(JXReboot("", "S1"), -2);
  EXPECT_EQ(JXNetRestart("239.1.1.1", nullptr), -2);
  EXPECT_EQ(JXNetRestart("10.1.2.3", "ABCDEFGHIJKLMNOPQ"), -2);
}
