// The protocol's own waits, through lhdrvd and l2devsim: a discovery listens until half a
// second passes without a reply; a device that stays silent costs six seconds per adapter.
#include <gtest/gtest.h>

#include <chrono>

#include "l2_net.hpp"

using namespace lh::test;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(LHLibRealTimings, DiscoveryQuietAndSilentDevice) {
  LH_REQUIRE_ROOT();
  L2Net net(1);
  net.StartService();
  net.Sim(0, "a",
          "[device]\nmac = 00:C0:4E:21:00:01\nbroadcast_delay_ms = 100\n"
          "[device]\nmac = 00:C0:4E:21:00:02\nbroadcast_delay_ms = 450\n");
  auto lib = net.MakeLibrary(lhlib::Timings{});

  auto start = Clock::now();
  ASSERT_TRUE(lib->DiscoverAll({}, nullptr));
  const long long discovery = MsSince(start);
  EXPECT_GE(discovery, 950);
  EXPECT_LT(discovery, 1400);
  EXPECT_GE(lib->CacheFind({0x00, 0xC0, 0x4E, 0x21, 0x00, 0x02}), 0);

  start = Clock::now();
  EXPECT_FALSE(lib->TryAdapter(0, {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x77}, nullptr, 0, nullptr));
  const long long silent = MsSince(start);
  EXPECT_GE(silent, 6000);
  EXPECT_LT(silent, 6800);
}
