// The exchange's own waits, unscaled, on a host that has only loopback: two receive attempts
// of 1000 ms with a 50 ms pause, then 500 ms of draining.
#include "netns.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace lh::udp;
using namespace lh::test;

namespace {

TEST(UdpRealTimings, OneAddressWithoutReplyTakesTheProtocolTime) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& ns = topo.AddNs("lo-only");
  const auto took = std::async(std::launch::async, [&] {
                      NsGuard in(ns);
                      AddressWalk walk;  // the process-wide timings, left at their defaults
                      EXPECT_EQ(walk.Start(), 0);
                      EXPECT_EQ(walk.Addresses().size(), 1u);
                      const std::uint8_t search[12] = {0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1};
                      const auto start = Clock::now();
                      const int rc = walk.Exchange(walk.Addresses().at(0), search, kBroadcastAddress, kSwitchPort,
                                                   std::chrono::milliseconds(0), [](ExchangeSocket& s) {
                                                     ReceiveBuffer buf;
                                                     return s.ReceiveFromDevice(buf, 1);
                                                   });
                      EXPECT_EQ(rc, -1);
                      return std::chrono::duration<double>(Clock::now() - start).count();
                    }).get();
  EXPECT_GE(took, 2.55);
  EXPECT_LT(took, 3.2);
}

}  // namespace
