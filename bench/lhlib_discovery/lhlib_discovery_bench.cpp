// 200 simulated device servers on one adapter answer one discovery, their replies spread
// over 400 ms: how many records LHMacGetAllInfoForAllDevices returns, how long it takes, and
// its ratio to the floor (the last reply and the settings asked of each device, on a plain
// socket).
// Loads the real libLHLib.so (which starts lhdrvd through lhdrvctl) inside namespaces of
// its own; run as root, e.g. sudo scripts/in-netns.sh build/rel/bin/lhlib_discovery_bench.
#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "LHLib.h"
#include "l2_net.hpp"
#include "plain_l2.hpp"

using namespace lh::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDevices = 200;
constexpr int kSpreadMs = 400;
constexpr int kRuns = 3;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F>
F Symbol(void* so, const char* name) {
  auto f = reinterpret_cast<F>(dlsym(so, name));
  if (!f) {
    std::fprintf(stderr, "lhlib_discovery_bench: %s missing\n", name);
    std::exit(1);
  }
  return f;
}

// The floor of one discovery with its IP settings phase: a plain AF_PACKET socket broadcasts
// the identity query, takes every reply until the last device has answered, and asks each
// device its settings (kinds of them) one exchange after another. With room for every device
// the library stops listening at the last reply, so no quiet time is owed.
double PlainFloorMs(L2Net& net, int kinds) {
  lh::bench::PlainL2 plain(*net.host, 0);
  std::uint8_t request[lhlib::kIpInfoGetDiscoveryLength];
  const auto start = Clock::now();
  const std::set<lhlib::Mac> macs = plain.Identify(kLan0Mac, kDevices);
  const double lastReply = MsSince(start);
  const auto exchanges = Clock::now();
  for (const lhlib::Mac& mac : macs) {
    for (int k = 0; k < kinds; ++k) {
      const lhlib::IpInfoKind kind = k == 0 && kinds == 2 ? lhlib::IpInfoKind::Stored : lhlib::IpInfoKind::Current;
      plain.Send({request, lhlib::BuildIpInfoGet(request, mac, kLan0Mac, kind, lhlib::IpInfoGetForm::Discovery)});
      plain.Await(1500, [&](auto f) { return lhlib::ParseIpInfoReply(f, kind, mac).has_value(); });
    }
  }
  return lastReply + MsSince(exchanges);
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "lhlib_discovery_bench: needs root (network namespaces)\n");
    return 1;
  }
  L2Net net(1);
  net.Sim(0, "many", "[simulator]\nspread_ms = " + std::to_string(kSpreadMs) + "\n",
          {"--generate", std::to_string(kDevices), "--mac-base", "00:C0:4E:21:00:00"});
  std::printf("lhlib_discovery: %d simulated devices on one adapter, replies spread over %d ms\n", kDevices, kSpreadMs);

  void* so = nullptr;
  auto start = Clock::now();
  {
    NsGuard in(*net.host);
    so = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!so) {
    std::fprintf(stderr, "lhlib_discovery_bench: %s\n", dlerror());
    return 1;
  }
  std::printf("load (service start, adapter list, two discoveries): %.0f ms\n", MsSince(start));
  auto allInfo = Symbol<decltype(&LHMacGetAllInfoForAllDevices)>(so, "LHMacGetAllInfoForAllDevices");
  auto macList = Symbol<decltype(&LHMacGetDeviceMacList)>(so, "LHMacGetDeviceMacList");

  std::vector<lhlib::AllInfo> records(kDevices);
  bool allFound = true;
  for (std::uint32_t flags : {0x11u, 0x00u}) {
    for (int run = 1; run <= kRuns; ++run) {
      std::uint32_t found = 0;
      start = Clock::now();
      const lhlib::LhStatus status = allInfo(5, records.data(), kDevices, &found, flags);
      const double ms = MsSince(start);
      const double floor = PlainFloorMs(net, (flags & LH_FLAG_CURRENT_SETTINGS_ONLY) ? 1 : 2);
      std::set<std::vector<std::uint8_t>> distinct;
      int withSettings = 0;
      for (std::uint32_t i = 0; i < found; ++i) {
        distinct.insert({records[i].Id.HubMac, records[i].Id.HubMac + 6});
        withSettings += records[i].CurrentValid;
      }
      allFound = allFound && distinct.size() == kDevices;
      std::printf(
          "LHMacGetAllInfoForAllDevices flags 0x%02X room %d, run %d: result %u, found %u (%zu distinct, "
          "%d with current settings), %.0f ms; floor %.0f ms; ratio %.3f\n",
          flags, kDevices, run, status, found, distinct.size(), withSettings, ms, floor, ms / floor);
    }
  }
  {
    std::vector<std::uint8_t[6]> macs(kDevices);
    std::uint32_t found = 0;
    start = Clock::now();
    const lhlib::LhStatus status = macList(macs.data(), kDevices, &found);
    std::printf("LHMacGetDeviceMacList room %d: result 0x%X, found %u, %.0f ms\n", kDevices, status, found,
                MsSince(start));
  }
  start = Clock::now();
  dlclose(so);
  std::printf("unload (service stop): %.0f ms\n", MsSince(start));
  std::printf("%s\n", allFound ? "all 200 in one call: yes" : "all 200 in one call: NO");
  return 0;
}
