// The library's own waits, unscaled: a reboot reads its acknowledgement only after 3 s, and a
// search ends only after two receive attempts of 1 s bring nothing more.
//   host eth0 10.12.0.1/24  <->  sw eth0 10.12.0.2/24: one simulated switch
#include "bytes.hpp"
#include "switch_env.hpp"

using namespace bftest;
using namespace lh::test;

TEST(BFLibRealTimings, RebootAndSearchWaitTheProtocolsTime) {
  LH_REQUIRE_ROOT();
  SwitchLan net;
  net.Link("10.12.0", 2);
  net.Simulate({"mac=02:00:00:00:03:01,ip=10.12.0.2,model=BF-2208"}, "switch");
  const NetNs& host = *net.host;
  SwitchRecord r = CommandRecord("BF-2208", Bytes{2, 0, 0, 0, 3, 1}, Bytes{10, 12, 0, 2});
  using Clock = std::chrono::steady_clock;

  auto start = Clock::now();
  EXPECT_EQ(RunIn(host, [&] { return BFReboot(&r); }), 0);
  EXPECT_GE(Clock::now() - start, 3000ms);

  std::vector<SwitchRecord> records(BF_SEARCH_RECORDS);
  std::memset(records.data(), 0, records.size() * sizeof(SwitchRecord));
  start = Clock::now();
  EXPECT_EQ(RunIn(host, [&] { return BFSchNetWork(records.data()); }), 1);
  EXPECT_GE(Clock::now() - start, 2000ms);
  EXPECT_LT(Clock::now() - start, 10000ms);
}
