// One polling cycle over a full device table of 512 simulated device servers: 200 detected
// locally (layer 2, the most one discovery returns) and 312 remotely (TCP 4606), against the
// time LHLib's own calls take for the same rows (one discovery and one TCP query per remote
// row) and against the floor: the same requests over plain sockets to the same simulator.
// Loads the real libLHLib.so inside namespaces of its own; run as root, e.g.
//   sudo scripts/in-netns.sh build/rel/bin/console_polling_bench [cycles]
#include "core/deviceserver/lhlib_protocol.hpp"
#include "core/files/app_settings.hpp"
#include "core/table/device_table.hpp"
#include "core/table/polling.hpp"
#include "l2_net.hpp"
#include "lh_frames.hpp"
#include "lh_tcp_frames.hpp"
#include "plain_l2.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

using namespace lh::console;
using lh::test::L2Net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLocal = 200;
constexpr int kRemote = 312;
const char* kLocalBase = "02:5A:C7:07:00:00";
const char* kRemoteBase = "02:5A:C7:09:00:00";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Address(int n) {  // 10.80.0.10 + n
  const std::uint32_t a = (10u << 24) | (80u << 16) | static_cast<std::uint32_t>(10 + n);
  in_addr in{htonl(a)};
  return inet_ntoa(in);
}

std::string Mac(int base3, int n) {
  char text[24];
  std::snprintf(text, sizeof text, "02:5A:C7:%02X:%02X:%02X", base3 + (n >> 16), (n >> 8) & 0xFF, n & 0xFF);
  return text;
}

// The floor of LHLib's part of a cycle, on plain sockets: the discovery (the identity query
// broadcast, every reply up to the last device's, then each device's current settings one
// exchange after another) and, per remote row, one TCP connection carrying the information
// request and its whole reply. Returns the layer-2 devices found and the TCP replies.
std::pair<int, int> PlainCycle(L2Net& net, int kinds) {
  int found = 0;
  {
    lh::bench::PlainL2 plain(*net.host, 0);
    std::uint8_t request[lhlib::kIpInfoGetDiscoveryLength];
    const std::set<lhlib::Mac> macs = plain.Identify(lh::test::kLan0Mac, kLocal);
    for (const lhlib::Mac& mac : macs) {
      for (int k = 0; k < kinds; ++k) {
        const lhlib::IpInfoKind kind = k == 0 && kinds == 2 ? lhlib::IpInfoKind::Stored : lhlib::IpInfoKind::Current;
        plain.Send(
            {request, lhlib::BuildIpInfoGet(request, mac, lh::test::kLan0Mac, kind, lhlib::IpInfoGetForm::Discovery)});
        plain.Await(1500, [&](auto f) { return lhlib::ParseIpInfoReply(f, kind, mac).has_value(); });
      }
    }
    found = static_cast<int>(macs.size());
  }
  int answered = 0;
  std::uint8_t message[lhlib::kTcpHeaderLength];
  lhlib::BuildTcpMessage(message, lhlib::TCP_INFO, lhlib::kTcpSingleSequence, 0, {});
  std::uint8_t reply[lhlib::IpDeviceInfoReply::kLength];
  for (int i = 0; i < kRemote; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lhlib::kDeviceTcpPort);
    inet_pton(AF_INET, Address(kLocal + i).c_str(), &to.sin_addr);
    std::size_t got = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(s, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message)) {
      for (ssize_t n; got < sizeof reply && (n = recv(s, reply + got, sizeof reply - got, 0)) > 0;)
        got += static_cast<std::size_t>(n);
    }
    answered += got > 0;
    close(s);
  }
  return {found, answered};
}

// The layer's protocol, with the time spent inside LHLib counted.
class TimedProtocol : public DeviceServerProtocol {
 public:
  explicit TimedProtocol(DeviceServerProtocol& inner) : inner_(inner) {}
  lhlib::LhStatus MacGetAllInfoForAllDevices(int v, lhlib::AllInfo* r, std::uint32_t c, std::uint32_t* f,
                                             std::uint32_t fl) override {
    return Time([&] { return inner_.MacGetAllInfoForAllDevices(v, r, c, f, fl); });
  }
  lhlib::LhStatus MacGetDeviceInfo(const std::uint8_t* m, std::uint8_t* b, std::uint32_t l, std::uint32_t* r) override {
    return Time([&] { return inner_.MacGetDeviceInfo(m, b, l, r); });
  }
  lhlib::LhStatus MacGetDeviceIpInfo(const std::uint8_t* m, lhlib::IpInfo* s, lhlib::IpInfo* c) override {
    return Time([&] { return inner_.MacGetDeviceIpInfo(m, s, c); });
  }
  lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t* a, std::uint8_t* b, int s, std::uint32_t* r) override {
    return Time([&] { return inner_.IpGetDeviceInfo(a, b, s, r); });
  }
  double insideMs = 0;

 private:
  template <typename F>
  lhlib::LhStatus Time(F f) {
    const auto start = Clock::now();
    const lhlib::LhStatus s = f();
    insideMs += MsSince(start);
    return s;
  }
  DeviceServerProtocol& inner_;
};

// A main window that does nothing; the cycle's hand-over to it runs at once.
class NoWindow : public PollingHost {
 public:
  void StartTimer(int) override {}
  void StopTimer() override {}
  void SetStatusPaneText(int, const std::string&, bool) override {}
  bool StartWorker(std::function<void()> work) override {
    work();
    return true;
  }
  void CallAfter(std::function<void()> task) override { task(); }
  void RefreshTreeLabels() override {}
  void RebuildList() override {}
  void RebuildTree() override {}
  void RedrawNow() override {}
  ActiveView GetActiveView() override { return ActiveView::kOther; }
  std::vector<std::string> SelectedListNames() override { return {}; }
  std::vector<std::string> SelectedTreeNames() override { return {}; }
  void RunScanNetworkDialog() override {}
  void RunUnderProgressWindow(const std::function<void()>& work) override { work(); }
  void Wait(std::chrono::milliseconds) override {}
  void ShowBox(const std::string&, const std::string&, BoxIcon) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "console_polling_bench: needs root (network namespaces)\n");
    return 1;
  }
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  L2Net net(1);
  // Addresses: the host's and every remote device's on the segment.
  net.host->RunChecked({"ip", "addr", "add", "10.80.0.1/16", "dev", "lan0"});
  {
    const std::string batch = net.dir + "/addresses";
    std::ofstream out(batch);
    out << "addr add 10.80.0.2/16 dev sim0\n";
    for (int i = 0; i < kRemote; ++i) out << "addr add " << Address(kLocal + i) << "/16 dev sim0\n";
    out.close();
    net.segments[0]->RunChecked({"ip", "-batch", batch});
  }
  // Local devices answer layer 2; the remote ones only TCP (their identify replies are dropped).
  net.Sim(0, "devices",
          "[simulator]\nspread_ms = 400\n"
          "[generate]\ncount = " +
              std::to_string(kLocal) + "\nmac_base = " + kLocalBase + "\nstored = " + Address(0) +
              "/255.255.0.0/10.80.0.1\nname_prefix = Calvorin 10.L\n"
              "[generate]\ncount = " +
              std::to_string(kRemote) + "\nmac_base = " + kRemoteBase + "\nstored = " + Address(kLocal) +
              "/255.255.0.0/10.80.0.1\nname_prefix = Calvorin 10.R\n"
              "fault = id * drop\n");

  // The service started by loading the library, and the TCP queries, belong to the host namespace.
  lh::test::NsGuard in(*net.host);
  void* so = dlopen((lh::test::BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  LhLibEntryPoints entry;
  if (!so || !LoadLhLibEntryPoints(so, &entry)) {
    std::fprintf(stderr, "console_polling_bench: %s\n", so ? "libLHLib.so lacks its exports" : dlerror());
    return 1;
  }
  LhLibProtocol lhlib(entry);
  TimedProtocol timed(lhlib);

  AppSettings settings;
  settings.PollingInterval = 120000;
  CUIStruct table;
  TableEnvironment env;
  env.settings = &settings;
  table.SetEnvironment(env);
  // The table's 512 rows, all device servers (a folder would take a row).
  for (int i = 0; i < kLocal + kRemote; ++i) {
    DeviceRecord r;
    const bool local = i < kLocal;
    r.Name = "Server " + std::to_string(i + 1);
    r.Kind = DeviceKind::DeviceServer;
    r.ParentName = "ROOT";
    r.MacAddress = local ? Mac(0x07, i + 1) : Mac(0x09, i - kLocal + 1);
    r.IpAddress = Address(i);
    r.SubnetMask = "255.255.0.0";
    r.DefaultGateway = "10.80.0.1";
    r.DetectionType = local ? DetectionType::Local : DetectionType::Remote;
    table.AddDeviceNode(r);
  }
  std::printf("console_polling: %d device-server rows (%d detected by layer 2, %d over TCP)\n", table.GetCount(),
              kLocal, kRemote);

  DeviceServerServices services;
  services.table = &table;
  services.settings = &settings;
  services.protocol = &timed;
  CDeviceServerLayer layer(services);
  std::atomic<int> busy{0};
  NoWindow window;
  PollingObjects objects;
  objects.settings = &settings;
  objects.table = &table;
  objects.busy = &busy;
  PollingSteps steps;
  steps.pollDeviceServers = [&] { return layer.PollDeviceServers(); };
  CPollingController polling(window, objects, steps);

  // The first cycle brings every row on line.
  polling.PollingWorker();
  int online = 0;
  for (const DeviceRecord& r : table.Snapshot()) {
    online += r.InUse == 1 && (r.Status == DeviceStatus::OnLine || r.Status == DeviceStatus::OnLineTcp);
  }
  std::printf("after the first cycle: %d rows on line\n", online);

  double cycleSum = 0, cycleMin = 1e12, insideSum = 0;
  for (int c = 1; c <= cycles; ++c) {
    timed.insideMs = 0;
    const auto start = Clock::now();
    polling.PollingWorker();
    const double ms = MsSince(start);
    cycleSum += ms;
    cycleMin = std::min(cycleMin, ms);
    insideSum += timed.insideMs;
    std::printf("cycle %d: %.1f ms, of which inside LHLib %.1f ms\n", c, ms, timed.insideMs);
  }

  // LHLib alone, for the same rows: one discovery and one TCP query per remote row.
  double libSum = 0;
  std::vector<lhlib::AllInfo> records(kAllInfoCapacity);
  std::vector<std::uint8_t> reply(532);
  for (int c = 1; c <= cycles; ++c) {
    const auto start = Clock::now();
    std::uint32_t found = 0;
    lhlib.MacGetAllInfoForAllDevices(5, records.data(), kAllInfoCapacity, &found, kAllInfoScanFlags);
    int answered = 0;
    for (int i = 0; i < kRemote; ++i) {
      const auto a = IpTextToBytes(Address(kLocal + i));
      answered += lhlib.IpGetDeviceInfo(a->data(), reply.data(), static_cast<int>(reply.size()), nullptr) == 0;
    }
    const double ms = MsSince(start);
    libSum += ms;
    std::printf("LHLib alone %d: %.1f ms (discovery found %u, %d TCP replies)\n", c, ms, found, answered);
  }
  // The floor: the same requests over plain sockets.
  double floorSum = 0;
  const int kinds = (kAllInfoScanFlags & LH_FLAG_CURRENT_SETTINGS_ONLY) ? 1 : 2;
  for (int c = 1; c <= cycles; ++c) {
    const auto start = Clock::now();
    const auto [found, answered] = PlainCycle(net, kinds);
    const double ms = MsSince(start);
    floorSum += ms;
    std::printf("plain sockets %d: %.1f ms (discovery found %d, %d TCP replies)\n", c, ms, found, answered);
  }
  const double cycle = cycleSum / cycles, lib = libSum / cycles, inside = insideSum / cycles;
  const double floor = floorSum / cycles;
  std::printf("polling cycle over %d rows: mean %.1f ms, best %.1f ms\n", kLocal + kRemote, cycle, cycleMin);
  std::printf("LHLib's own calls for the same rows: mean %.1f ms\n", lib);
  std::printf("the same requests on plain sockets (floor): mean %.1f ms\n", floor);
  std::printf("ratio cycle / LHLib: %.3f\n", cycle / lib);
  std::printf("ratio LHLib / floor: %.3f\n", lib / floor);
  std::printf("ratio cycle / floor: %.3f\n", cycle / floor);
  std::printf("the console's own work per cycle: %.1f ms (%.1f us per row)\n", cycle - inside,
              (cycle - inside) * 1000.0 / (kLocal + kRemote));
  dlclose(so);
  return 0;
}
