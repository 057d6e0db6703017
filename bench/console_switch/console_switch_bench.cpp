// The switch layer over 255 simulated switches, with BFLib's own timings:
//   host eth0 10.90.0.1/16  <->  sw eth0: bf-switch-sim with 255 switches
// Figures: BFLib's search alone; Scan Network's switch step (pauses left out) into an empty
// table, which adds 255 rows, against that search (ratio); a polling step over the 255 rows
// against that search; and the console's own share of a polling step (the merge of a filled
// search buffer, without the network). Run as root, e.g.
//   sudo scripts/in-netns.sh build/rel/bin/console_switch_bench [rounds]
#include "bf_library.hpp"
#include "core/files/app_settings.hpp"
#include "core/switch/switch_layer.hpp"
#include "core/table/device_table.hpp"
#include "netns.hpp"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace lh::console;
using namespace lh::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSwitches = 255;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Spec(int n) {
  char text[160];
  std::snprintf(text, sizeof text,
                "mac=02:5A:C7:80:%02X:%02X,ip=10.90.%d.%d,mask=255.255.0.0,gw=10.90.0.1,model=BMS-5T,fw=2.5.1(A3)",
                (n >> 8) & 0xFF, n & 0xFF, 1 + n / 250, 1 + n % 250);
  return text;
}

// BFLib's calls with the time spent inside them counted.
class TimedSwitches : public BfLibProtocol {
 public:
  TimedSwitches() : BfLibProtocol(LinkedBfLibEntryPoints()) {}
  int SchNetWork(SwitchRecord* records) override {
    const auto start = Clock::now();
    const int n = BfLibProtocol::SchNetWork(records);
    insideMs += MsSince(start);
    lastCount = n;
    return n;
  }
  double insideMs = 0;
  int lastCount = 0;
};

struct Stats {
  std::vector<double> v;
  double Best() const { return *std::min_element(v.begin(), v.end()); }
  double Mean() const {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "console_switch_bench: needs root (network namespaces)\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& sw = topo.AddNs("sw");
  topo.AddVeth(host, {"eth0", "", "10.90.0.1/16"}, sw, {"eth0", "", "10.90.0.2/16"});
  for (int i = 0; i < 100 && host.Run({"ping", "-c", "1", "-W", "1", "-q", "10.90.0.2"}) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = topo.TempDir() + "/switches.log";
  std::vector<std::string> argv2 = {BF_SWITCH_SIM, "--log", log};
  for (int i = 0; i < kSwitches; ++i) {
    argv2.push_back("--switch");
    argv2.push_back(Spec(i));
  }
  topo.Keep(sw.Spawn(argv2, log + ".stderr"));
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(log);
    std::string first;
    if (std::getline(in, first) && first.rfind("ready", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  AppSettings settings;
  CUIStruct table;
  TableEnvironment env;
  env.settings = &settings;
  table.SetEnvironment(env);
  TimedSwitches bf;
  SwitchServices services;
  services.table = &table;
  services.settings = &settings;
  services.protocol = &bf;
  SwitchTimings timings;
  timings.pause = std::chrono::milliseconds(0);
  CSwitchLayer layer(services, timings);

  Stats search, scan, scanRatio, poll, pollRatio, merge;
  for (int r = 0; r < rounds; ++r) {
    // BFLib's search alone.
    std::vector<SwitchRecord> records(BF_SEARCH_RECORDS);
    auto start = Clock::now();
    const int n = RunIn(host, [&] { return BFSchNetWork(records.data()); });
    search.v.push_back(MsSince(start));
    if (n != kSwitches) std::fprintf(stderr, "console_switch_bench: search found %d switches\n", n);

    // Scan Network into an empty table.
    table.ResetNodes();
    table.AddFolderNode("", kRootName);
    bf.insideMs = 0;
    start = Clock::now();
    RunIn(host, [&] { return layer.ScanNetworkForSwitches(); });
    scan.v.push_back(MsSince(start));
    scanRatio.v.push_back(scan.v.back() / search.v.back());
    int rows = 0;
    for (const DeviceRecord& row : table.Snapshot()) rows += row.Kind == DeviceKind::ManagedSwitch;
    if (rows != kSwitches) std::fprintf(stderr, "console_switch_bench: scan added %d rows\n", rows);

    // A polling step over the 255 rows.
    bf.insideMs = 0;
    start = Clock::now();
    RunIn(host, [&] { return layer.ScanSwitches(); });
    poll.v.push_back(MsSince(start));
    pollRatio.v.push_back(poll.v.back() / bf.insideMs);

    // The console's share: merging a filled buffer into the 255 rows.
    start = Clock::now();
    layer.MergeSwitchScan(records.data(), std::max(n, 0));
    merge.v.push_back(MsSince(start));
  }
  std::printf("console_switch: %d simulated switches, %d rounds (best / mean)\n", kSwitches, rounds);
  std::printf("  BFLib search alone        %9.1f / %9.1f ms\n", search.Best(), search.Mean());
  std::printf("  Scan Network, switch step %9.1f / %9.1f ms  ratio to the search %.3f / %.3f\n", scan.Best(),
              scan.Mean(), *std::min_element(scanRatio.v.begin(), scanRatio.v.end()), scanRatio.Mean());
  std::printf("  polling step, 255 rows    %9.1f / %9.1f ms  ratio to its search %.3f / %.3f\n", poll.Best(),
              poll.Mean(), *std::min_element(pollRatio.v.begin(), pollRatio.v.end()), pollRatio.Mean());
  std::printf("  merge of 255 entries      %9.3f / %9.3f ms  (%.2f us a row)\n", merge.Best(), merge.Mean(),
              merge.Mean() * 1000.0 / kSwitches);
  return 0;
}
