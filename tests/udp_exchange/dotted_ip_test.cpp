// Address texts: the lenient dotted parser the protocol records use, the strict parser for
// destinations, and what an exchange does with a destination that does not parse.
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

using namespace lh::udp;

namespace {

// For rows that expect -1, `bytes` stays empty because the test compares it only when `result` is
// 0.
struct DottedCase {
  const char* text;
  int result;
  std::uint8_t bytes[4];
};

class ParseDottedIpTest : public ::testing::TestWithParam<DottedCase> {};

TEST_P(ParseDottedIpTest, PartsAndLowBytes) {
  const DottedCase& c = GetParam();
  // The fill value 0xAA (170) occurs in no expected result, so a byte the parser failed to write
  // shows up as a mismatch.
  std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(ParseDottedIp(c.text, out), c.result) << c.text;
  if (c.result == 0) {
    EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
  } else {
    // A refused text must leave the caller's buffer alone, even when the leading parts were valid,
    // as in "10.0.0".
    const std::uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, untouched, 4), 0) << c.text;
  }
}

// Each part keeps only its low 8 bits: 300 is 256 + 44 and gives 44, and 99999999999999 is one
// less than a multiple of 256 and gives 255. Empty parts count as 0, so "..." has the four parts
// it needs, while "" has too few.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDottedIpTest,
                         ::testing::Values(DottedCase{"10.0.0.1", 0, {10, 0, 0, 1}},
                                           DottedCase{"192.168.1.255", 0, {192, 168, 1, 255}},
                                           DottedCase{"10.0.0.300", 0, {10, 0, 0, 44}},
                                           DottedCase{"1.2.3.99999999999999", 0, {1, 2, 3, 99999999999999ULL & 0xFF}},
                                           DottedCase{"...", 0, {0, 0, 0, 0}}, DottedCase{"10.0.0", -1, {}},
                                           DottedCase{"10.0.0.1.5", -1, {}}, DottedCase{"", -1, {}}));

TEST(ParseDottedIp, NullTextIsRefused) {
  std::uint8_t out[4];
  EXPECT_EQ(ParseDottedIp(nullptr, out), -1);
}

TEST(IpBytesToText, UnsignedDecimalParts) {
  const std::uint8_t bytes[4] = {192, 168, 1, 10};
  // The longest text is 15 characters, so 16 leaves room for the terminator.
  char text[16];
  IpBytesToText(bytes, text);
  EXPECT_STREQ(text, "192.168.1.10");
  const std::uint8_t high[4] = {255, 255, 255, 255};
  IpBytesToText(high, text);
  EXPECT_STREQ(text, "255.255.255.255");
}

// The address comes back in network byte order, hence the `htonl`. The all-ones address must
// succeed, so failure has to be told by the return code and not by a special address value.
TEST(ParseDestination, OnlyStrictDottedQuads) {
  in_addr a{};
  EXPECT_EQ(ParseDestination("10.1.2.3", a), 0);
  EXPECT_EQ(a.s_addr, htonl(0x0A010203));
  EXPECT_EQ(ParseDestination("255.255.255.255", a), 0);
  // Each of these would be the broadcast address or a surprise to a lenient parser.
  for (const char* bad : {"", "garbage", "10.0.0", "10.0.0.300", "10.0.0.1.5", " 10.0.0.1", "0x0a.0.0.1", "-1"}) {
    EXPECT_EQ(ParseDestination(bad, a), BadArgument) << bad;
  }
  EXPECT_EQ(ParseDestination(nullptr, a), BadArgument);
}

TEST(Exchange, UnparsableDestinationIsBadArgumentAndSendsNothing) {
  AddressWalk walk;
  LocalAddress loop;
  loop.ifname = "lo";
  loop.ifindex = 1;
  loop.address.s_addr = htonl(INADDR_LOOPBACK);
  bool received = false;
  const std::uint8_t msg[4] = {1, 2, 3, 4};
  EXPECT_EQ(walk.Exchange(loop, msg, "not-an-address", kSwitchPort, std::chrono::milliseconds(0),
                          [&](ExchangeSocket&) {
                            received = true;
                            return 0;
                          }),
            BadArgument);
  EXPECT_FALSE(received);
  // This socket was never opened, so BadArgument here means the destination is judged before the
  // socket's state matters.
  ExchangeSocket unopened;
  EXPECT_EQ(unopened.SendToDevice(msg, sizeof msg, "256.1.1.1", kSwitchPort), BadArgument);
}

// With the defaults, the sum in the last check is 10 * (11 * 1000 + 10 * 50) + 3000 = 118000 ms,
// which `addressLimit` must exceed. Raising a timeout or pause may mean raising that limit too.
TEST(UdpTimings, DefaultsAreTheProtocolValues) {
  const UdpTimings t;
  EXPECT_EQ(t.receiveTimeout.count(), 1000);
  EXPECT_EQ(t.retryPause.count(), 50);
  EXPECT_EQ(t.drainQuiet.count(), 500);
  EXPECT_EQ(t.sendAttempts, 20);
  EXPECT_EQ(t.settleShort.count(), 500);
  EXPECT_EQ(t.settle.count(), 1000);
  EXPECT_EQ(t.settleLong.count(), 3000);
  EXPECT_EQ(t.phasePause.count(), 100);
  // The longest exchange on one address (10 receives of 11 attempts) fits in the address limit.
  EXPECT_GT(t.addressLimit, 10 * (11 * t.receiveTimeout + 10 * t.retryPause) + t.settleLong);
}

}  // namespace
