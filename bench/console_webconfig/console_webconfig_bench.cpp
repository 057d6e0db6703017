// Reading and writing a whole old-style configuration of a 32-port device server through the
// console's web configuration layer, against webdevsim over a veth pair: the number of
// requests and the time, against the sum of the same requests' round trips replayed one by
// one on a plain keep-alive client; how soon a read gives up on a device that answers late;
// and how long a protocol-style read is held by a device whose items come back empty, each
// just short of the stall limit. Run as root, e.g.
//   sudo scripts/in-netns.sh build/rel/bin/console_webconfig_bench [runs]
#include "core/deviceserver/device_server_config.hpp"
#include "core/files/app_settings.hpp"
#include "core/net/http_session.hpp"
#include "core/table/device_table.hpp"
#include "core/views/field_selection.hpp"
#include "sim_helpers.hpp"
#include "web_log.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace lh::console;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDevice = "10.99.0.21";
constexpr const char* kSlowDevice = "10.99.0.22";
constexpr int kSlowMs = 1500;
// A protocol-style device that lists kEmptyItems more sections, each answered empty after
// kStallingMs, just short of the stall time-out the read is given.
constexpr const char* kStallingDevice = "10.99.0.23";
constexpr int kStallingMs = 250;
constexpr int kEmptyItems = 40;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every setting the lines hold, Clone Port left out.
std::vector<std::string> EverySetting(const std::vector<std::string>& lines) {
  const auto list = BuildLoadList(1, lines, 32);
  std::vector<VisitedField> walk;
  for (const auto& e : list) walk.push_back({e.name, false, e.name != kClonePortText});
  const auto parents = FieldParents(list);
  for (int p : parents)
    if (p >= 0) walk[p].hasChildren = true;
  return CollectSelection(walk, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (network namespaces)\n");
    return 1;
  }
  lh::test::Topology topo;
  auto& host = topo.AddNs("host");
  auto& dev = topo.AddNs("dev");
  topo.AddVeth(host, {"eth0", "", "10.99.0.1/24"}, dev, {"eth0", "", "10.99.0.2/24"});
  for (const char* ip : {kDevice, kSlowDevice, kStallingDevice})
    dev.RunChecked({"ip", "addr", "add", std::string(ip) + "/24", "dev", "eth0"});
  const std::string log = topo.TempDir() + "/web.jsonl";
  topo.Keep(dev.Spawn(
      {lh::test::BinDir() + "/webdevsim", "--log", log, "--ready-file", topo.TempDir() + "/ready", "--device",
       std::string("address=") + kDevice + ";version=Calvorin 8.10;ports=32", "--device",
       std::string("address=") + kSlowDevice + ";version=Calvorin 8.10;ports=1;slow_ms=" + std::to_string(kSlowMs),
       "--device",
       std::string("address=") + kStallingDevice + ";version=PRT Modbus 4.1;ports=1;empty=EXTRA;extra_items=" +
           std::to_string(kEmptyItems) + ";slow_ms=" + std::to_string(kStallingMs)},
      topo.TempDir() + "/webdevsim.out"));
  if (!lh::test::WaitFor([&] { return std::ifstream(topo.TempDir() + "/ready").good(); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "webdevsim did not start\n");
    return 1;
  }
  lh::test::NsGuard inside(host);

  AppSettings settings;
  CUIStruct table;
  DeviceRecord r;
  r.Name = "DS-32";
  r.Kind = 1;
  r.ParentName = "ROOT";
  r.Status = 1;
  r.ModelCode = "M";
  r.IpAddress = kDevice;
  r.SubnetMask = "255.255.255.0";
  r.SoftwareVersion = "Calvorin 8.10";
  table.AddDeviceNode(r);
  lh::CLHHttpSession http;
  DeviceConfigServices s;
  s.table = &table;
  s.settings = &settings;
  s.http = &http;
  s.portCount = [](const std::string&) { return 32; };
  CDeviceServerConfig config(s);

  httplib::Client plain(kDevice, 80);
  plain.set_keep_alive(true);
  std::printf("run  requests  read_ms  write_ms  total_ms  replay_sum_ms  sim_handle_ms  ratio\n");
  double bestRatio = 1e9, sumRatio = 0;
  size_t settingsWritten = 0;
  for (int run = 0; run < runs; ++run) {
    const size_t before = lh::console::test::ReadWebLog(log).size();
    auto t0 = Clock::now();
    std::vector<std::string> lines;
    config.ReadConfigOldStyle("DS-32", lines);
    const double readMs = MsSince(t0);
    if (lines.size() != 5) {
      std::fprintf(stderr, "read failed\n");
      return 1;
    }
    const auto items = EverySetting(lines);
    auto t1 = Clock::now();
    const int result = config.WriteConfigOldStyle("DS-32", items, lines);
    const double writeMs = MsSince(t1);
    if (result < 1) {
      std::fprintf(stderr, "write failed: %d\n", result);
      return 1;
    }
    const auto entries = lh::console::test::ReadWebLog(log);
    double replay = 0, handle = 0;
    for (size_t i = before; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const std::string target = e.query.empty() ? e.path : e.path + "?" + e.query;
      auto t = Clock::now();
      auto res = e.verb == "GET" ? plain.Get(target) : plain.Post(target, e.body, "text/plain");
      replay += MsSince(t);
      if (!res) {
        std::fprintf(stderr, "replay failed\n");
        return 1;
      }
      handle += static_cast<double>(e.handleUs) / 1000.0;
    }
    const size_t requests = entries.size() - before;
    const double total = readMs + writeMs;
    const double ratio = total / replay;
    bestRatio = std::min(bestRatio, ratio);
    sumRatio += ratio;
    std::printf("%3d  %8zu  %7.2f  %8.2f  %8.2f  %13.2f  %13.2f  %5.2f\n", run + 1, requests, readMs, writeMs, total,
                replay, handle, ratio);
    settingsWritten = items.size();
  }
  std::printf("settings per write: %zu; ratio mean %.2f, best %.2f\n", settingsWritten, sumRatio / runs, bestRatio);

  // A device that answers every request late: the read gives up on the stall time-out.
  r.Name = "Slow";
  r.IpAddress = kSlowDevice;
  table.AddDeviceNode(r);
  lh::HttpTimeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(2000);
  timeouts.stall = std::chrono::milliseconds(300);
  timeouts.total = std::chrono::milliseconds(5000);
  http.SetTimeouts(timeouts);
  double slowest = 0, sumSlow = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<std::string> lines;
    const auto t0 = Clock::now();
    config.ReadConfigOldStyle("Slow", lines);
    const double ms = MsSince(t0);
    if (!lines.empty()) {
      std::fprintf(stderr, "the late device was read\n");
      return 1;
    }
    slowest = std::max(slowest, ms);
    sumSlow += ms;
  }
  std::printf(
      "late device (%d ms a reply), stall time-out %lld ms: read given up after %.0f ms mean, %.0f ms at most "
      "(goal < %d ms)\n",
      kSlowMs, static_cast<long long>(timeouts.stall.count()), sumSlow / runs, slowest, kSlowMs - 100);

  // Items that come back empty, each just short of the stall time-out: read as it was (every
  // item asked, however many fail) and with the read's limits.
  r.Name = "Stalling";
  r.IpAddress = kStallingDevice;
  r.SoftwareVersion = "PRT Modbus 4.1";
  table.AddDeviceNode(r);
  const auto stallingReads = [&] {
    size_t n = 0;
    for (const auto& e : lh::console::test::ReadWebLog(log))
      if (e.device == kStallingDevice) ++n;
    return n;
  };
  std::printf("protocol read, %d empty items each %d ms late (stall time-out %lld ms):\n", kEmptyItems, kStallingMs,
              static_cast<long long>(timeouts.stall.count()));
  for (const bool limited : {false, true}) {
    DeviceConfigServices ps = s;
    if (!limited) ps.protocolLimits = {static_cast<size_t>(-1), std::chrono::hours(1000)};
    CDeviceServerConfig reader(ps);
    const size_t before = stallingReads();
    std::vector<std::string> lines;
    ProtocolReadGaps gaps;
    const auto t0 = Clock::now();
    reader.ReadConfigProtocolStyle("Stalling", lines, &gaps);
    const double ms = MsSince(t0);
    const size_t requests = stallingReads() - before;
    const size_t itemsAsked = requests - 1 - 3;  // the list and the three sections the device holds
    // The same device at the real stall limit, listing the most items a read takes: each
    // failed item asked costs a whole stall.
    const double stallS = static_cast<double>(lh::HttpTimeouts{}.stall.count()) / 1000.0;
    const double realS = limited ? std::min(static_cast<double>(itemsAsked) * stallS,
                                            static_cast<double>(ps.protocolLimits.readLimit.count()) / 1000.0)
                                 : static_cast<double>(kMaxProtocolItems) * stallS;
    std::printf("  %-16s %3zu requests, %6.0f ms; at the real %.0f s stall and %zu listed items: %.0f min\n",
                limited ? "with the limits" : "without limits", requests, ms, stallS, kMaxProtocolItems, realS / 60.0);
  }
  return 0;
}
