// The loaders' own waits, through lhdrvd and l2devsim: a chunk that is never acknowledged is
// sent three times two seconds apart; LOAD messages leave at least 10 ms apart.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "l2_net.hpp"
#include "lh_ip.hpp"

using namespace lh::test;
using namespace lhlib;

TEST(LHLibFirmwareRealTimings, UnacknowledgedChunkAndLoadPacing) {
  LH_REQUIRE_ROOT();
  L2Net net(1);
  net.StartService();
  net.Sim(0, "a",
          "[simulator]\nreset_offline_ms = 500\n"
          "[device]\nmac = 00:C0:4E:21:00:01\nstored = 10.0.1.1/255.255.0.0/10.0.0.254\nfault = ack * drop\n"
          "[device]\nmac = 00:C0:4E:21:00:02\nstored = 10.0.1.2/255.255.0.0/10.0.0.254\n");
  net.host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
  net.segments[0]->RunChecked({"ip", "addr", "add", "10.0.1.2/16", "dev", "sim0"});
  const std::string path = net.dir + "/image.bin";
  std::ofstream(path, std::ios::binary) << std::string(14000, 'x');

  auto lib = net.MakeLibrary(Timings{});
  ASSERT_TRUE(lib->ListAdapters());
  const Mac dev = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01};
  EXPECT_EQ(lib->LoadFirmwareFileToDevice(dev.data(), path.c_str(), nullptr), LH_STATUS_UNSUCCESSFUL);
  const auto writes = SimFrames(net.Log("a"), "in", ADMIN_BOOT_PACKET);
  ASSERT_EQ(writes.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(writes[i].tMs - writes[i - 1].tMs, 1990u);
    EXPECT_LT(writes[i].tMs - writes[i - 1].tMs, 2300u);
  }

  auto host = MakeSystemHost();
  auto network = MakeSystemNetwork();
  IpClient ip(*network, *host);
  NsGuard in(*net.host);
  const std::uint8_t addr[4] = {10, 0, 1, 2};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ip.LoadFirmwareFileToDevice(addr, path.c_str(), nullptr), LH_STATUS_SUCCESS);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::vector<SimFrame> loads;
  for (auto& f : ReadSimLog(net.Log("a")))
    if (f.dir == "tcp-in" && f.cmd == LOAD) loads.push_back(f);
  ASSERT_EQ(loads.size(), 10u);
  // Arrival times jitter with the simulator's own loop: the pacing shows in the load's time,
  // ten pauses of 10 ms.
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 600);
  EXPECT_LT(loads.back().tMs - loads.front().tMs, 300u);
}
