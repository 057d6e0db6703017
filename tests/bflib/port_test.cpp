// Sockets of one walk get ports that no earlier socket of the walk had; a taken port must
// never turn the next, fresh one into a failure. With the namespace's ephemeral range cut
// to two ports and one of them taken, every open has to land on the other.
#include "netns.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace lh::test;
using namespace lh::udp;

TEST(ExchangePorts, TakenPortIsPassedOverNotFailed) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& ns = topo.AddNs("ports");
  ns.RunChecked({"sysctl", "-q", "-w", "net.ipv4.ip_local_port_range=40000 40001"});
  const auto result = std::async(std::launch::async, [&] {
                        NsGuard in(ns);
                        std::vector<LocalAddress> addresses;
                        EXPECT_EQ(ListLocalAddresses(addresses), 0);
                        EXPECT_FALSE(addresses.empty());
                        const std::uint16_t taken[] = {40000};
                        std::vector<std::pair<int, int>> opens;
                        for (int i = 0; i < 16 && !addresses.empty(); ++i) {
                          ExchangeSocket s;
                          const int rc = s.OpenBroadcastSocket(addresses[0], UdpTimings(), taken);
                          opens.emplace_back(rc, s.LocalPort());
                        }
                        return opens;
                      }).get();
  ASSERT_EQ(result.size(), 16u);
  for (const auto& [rc, port] : result) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(port, 40001);
  }
}
