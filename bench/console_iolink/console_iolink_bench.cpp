// The IO-Link master scan of 255 simulated masters on two segments against the time JXLib's
// own discovery of the same masters takes, and one polling step over the 255 master rows.
// Loads the real libJXLib.so inside namespaces of its own; run as root, e.g.
//   sudo scripts/in-netns.sh build/rel/bin/console_iolink_bench [runs]
#include "core/files/app_settings.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/table/device_table.hpp"
#include "netns.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

using namespace lh::console;
using lh::test::NetNs;
using lh::test::NsGuard;
using lh::test::Topology;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resolves the link to the running program, so the simulator and libJXLib.so are found next to it
// whatever the working directory is.
std::string BinDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

// The layer's JXLib, with the time spent inside the library counted.
class TimedJx : public IoLinkProtocol {
 public:
  // Keeps a reference only, so the wrapped protocol must outlive this object.
  explicit TimedJx(IoLinkProtocol& inner) : inner_(inner) {}
  int Discovery(JxDeviceRecord* r, const char* d, const char* i) override {
    const auto start = Clock::now();
    const int n = inner_.Discovery(r, d, i);
    // Adds up over calls, since one scan or poll may call Discovery more than once. The caller
    // sets the sum to zero before each span it measures.
    insideMs += MsSince(start);
    return n;
  }
  // This and the two calls below are passed on untimed, so insideMs holds Discovery time alone.
  int SetIPSettings(JxIpSettings* s, const char* d, const char* i) override { return inner_.SetIPSettings(s, d, i); }
  int Reboot(const char* d, const char* i) override { return inner_.Reboot(d, i); }
  int NetRestart(const char* d, const char* i) override { return inner_.NetRestart(d, i); }
  double insideMs = 0;

 private:
  IoLinkProtocol& inner_;
};

// Sorts its own copy. With an even number of values it takes the upper of the middle two: 1, 2, 3,
// 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so each list of times gets at least
  // one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (geteuid() != 0) {
    std::fprintf(stderr, "console_iolink_bench: needs root for its namespaces\n");
    return 2;
  }
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& a = topo.AddNs("segA");
  NetNs& b = topo.AddNs("segB");
  // The host has one interface in each segment, so a discovery has to cover both to find every
  // master.
  topo.AddVeth(host, {"eth0", "", "10.1.2.1/24"}, a, {"eth0", "", "10.1.2.2/24"});
  topo.AddVeth(host, {"eth1", "", "10.1.5.1/24"}, b, {"eth0", "", "10.1.5.2/24"});
  const std::string dir = topo.TempDir();
  const auto start = [&](NetNs& ns, const std::string& name, const std::string& spec) {
    const std::string ready = dir + "/" + name + ".ready";
    topo.Keep(
        ns.Spawn({BinDir() + "/iolinksim", "--generate", spec, "--ready-file", ready}, dir + "/" + name + ".out"));
    // Waits for the simulator's ready file for at most 500 x 20 ms = 10 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // 128 masters here and 127 on the other segment make the 255.
  start(a, "segA", "count=128;id_prefix=JA;ip=10.1.2.10/255.255.255.0/10.1.2.1;reply_spread_ms=200");
  start(b, "segB", "count=127;id_prefix=JB;ip=10.1.5.10/255.255.255.0/10.1.5.1;reply_spread_ms=200");

  // A network namespace is entered per thread, so the measured work gets a thread of its own and
  // the main thread stays where it was. The get() at the end blocks until that thread is done,
  // which keeps the captured topology alive throughout.
  std::async(std::launch::async, [&] {
    NsGuard in(host);
    void* so = dlopen((BinDir() + "/libJXLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol here, so a missing one fails the load and not a timed call.
    JxLibEntryPoints entry;
    if (!so || !LoadJxLibEntryPoints(so, &entry)) {
      std::fprintf(stderr, "console_iolink_bench: cannot load libJXLib.so\n");
      std::exit(1);
    }
    JxLibProtocol jx(entry);
    TimedJx timed(jx);
    AppSettings settings;
    std::vector<double> raw, scan, scanInside, poll, pollInside;
    int rawCount = 0, rows = 0, pollChanged = -1;
    for (int run = 0; run < runs; ++run) {
      // Allocated and zeroed before the clock starts, so the raw figure holds the library call
      // alone.
      std::vector<JxDeviceRecord> records(kJxDiscoveryCapacity);
      auto t0 = Clock::now();
      // Goes to jx and not to the timed wrapper, so this baseline never enters insideMs.
      rawCount = jx.Discovery(records.data(), kJxBroadcast, nullptr);
      raw.push_back(MsSince(t0));

      // A fresh table and layer for each run, so every scan starts without the rows of the run
      // before.
      CUIStruct table;
      TableEnvironment env;
      env.settings = &settings;
      table.SetEnvironment(env);
      IoLinkServices s;
      s.table = &table;
      s.settings = &settings;
      s.protocol = &timed;
      IoLinkTimings t;
      t.pause = std::chrono::milliseconds(0);  // the fixed pauses pace the progress window only
      CIoLinkLayer layer(s, t);
      timed.insideMs = 0;
      t0 = Clock::now();
      layer.IOLinkScanNetwork();
      scan.push_back(MsSince(t0));
      scanInside.push_back(timed.insideMs);
      rows = 0;
      // Each comparison adds 0 or 1, which counts the IO-Link master rows in use. It runs after
      // the scan time has been taken.
      for (const DeviceRecord& r : table.Snapshot()) rows += r.InUse == 1 && r.Kind == DeviceKind::IoLinkMaster;

      // Cleared again, or the poll's share would include the scan's discovery time.
      timed.insideMs = 0;
      t0 = Clock::now();
      pollChanged = layer.IOLinkPollAll();
      poll.push_back(MsSince(t0));
      pollInside.push_back(timed.insideMs);
    }
    std::printf("console_iolink: 255 masters on two segments, %d run(s)\n", runs);
    std::printf("  JXDiscovery alone: %d records, median %.1f ms\n", rawCount, Median(raw));
    std::printf("  IOLinkScanNetwork: %d rows, median %.1f ms (inside JXLib %.1f ms), ratio to JXDiscovery %.3f\n",
                rows, Median(scan), Median(scanInside), Median(scan) / Median(raw));
    // Own work is the difference of the two medians, not the median of each run's difference.
    // Times 1000 and divided by the rows it becomes microseconds a row: 2.55 ms over 255 rows is
    // 10 us. The max() avoids a division by zero when the scan found no row.
    std::printf(
        "  IOLinkPollAll over %d rows: median %.1f ms (inside JXLib %.1f ms), own work %.2f ms "
        "(%.1f us a row), change %d\n",
        rows, Median(poll), Median(pollInside), Median(poll) - Median(pollInside),
        1000.0 * (Median(poll) - Median(pollInside)) / std::max(rows, 1), pollChanged);
    dlclose(so);
  }).get();
  return 0;
}
