// Firmware upload of a package to one simulated device server, by layer 2 (a device detected
// locally) and over TCP (a remote one), through the console's maintenance layer and the real
// libLHLib.so, lhdrvd and l2devsim in namespaces of its own, with the real pauses. Prints the
// time from the command to status 5 and its ratio to the loader's own time for the extracted
// image (the same export called directly) plus the upload's fixed pauses.
// Run as root, e.g. scripts/in-netns.sh build/rel/bin/console_maintenance_bench [KiB [rounds]].
#include "core/deviceserver/device_server_maintenance.hpp"
#include "core/deviceserver/lhlib_protocol.hpp"
#include "core/table/device_table.hpp"
#include "l2_net.hpp"
#include "process.hpp"
#include "table_fixture.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace lh::test;
using namespace lh::console;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Status 5 is the last thing the layer sets before the panes; the time it is asked to show
// "Ready " again is taken as the time of status 5.
class ClockUi : public FamilyUi {
 public:
  void SetStatusPaneText(int pane, const std::string& text) override {
    if (pane == kStatePane && text == "Ready ") ready = Clock::now();
  }
  void SetCurrentFolder(const std::string&) override {}
  void SetProgressText(const std::string&) override {}
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void ShowNotice(const std::string&, std::chrono::milliseconds) override {}
  Clock::time_point ready;
};

DeviceRecord Server(const std::string& name, int n, int detection) {
  DeviceRecord r = lh::console::test::Device(name, DeviceKind::DeviceServer);
  r.IpAddress = "10.0.1." + std::to_string(n);
  r.MacAddress = "00:C0:4E:21:00:0" + std::to_string(n);
  r.DetectionType = detection;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "console_maintenance_bench: needs root (network namespaces)\n");
    return 1;
  }
  const std::size_t kib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  L2Net net(1);
  const std::string images = net.dir + "/images";
  std::filesystem::create_directories(images);
  std::string devices = "[simulator]\nreset_offline_ms = 500\n";
  for (int n : {1, 3})
    devices += "[device]\nmac = 00:C0:4E:21:00:0" + std::to_string(n) + "\nstored = 10.0.1." + std::to_string(n) +
               "/255.255.0.0/10.0.0.254\n";
  net.Sim(0, "dev", devices, {"--image-dir", images});
  net.host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
  net.segments[0]->RunChecked({"ip", "addr", "add", "10.0.1.3/16", "dev", "sim0"});

  // The package: the device's image and one of the other kind, compressed as zip does.
  std::vector<std::uint8_t> image(kib * 1024);
  std::mt19937 rng(4606);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng() % 64);  // compressible, like code
  const std::string stage = net.dir + "/stage";
  std::filesystem::create_directories(stage);
  std::ofstream(stage + "/fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(stage + "/fw.nxbin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size() / 2));
  const std::string package = net.dir + "/fw.vdpk";
  RunChecked({"zip", "-q", "-j", "-X", package + ".zip", stage + "/fw.nxbin", stage + "/fw.bin"});
  std::filesystem::rename(package + ".zip", package);
  std::printf("console_maintenance: %zu-byte image in a %ju-byte package, to a simulated device (lhdrvd, l2devsim)\n",
              image.size(), static_cast<std::uintmax_t>(std::filesystem::file_size(package)));

  void* so = nullptr;
  {
    NsGuard in(*net.host);
    so = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  LhLibEntryPoints entry;
  if (!so || !LoadLhLibEntryPoints(so, &entry) || !entry.macLoadFirmwareFileToDevice ||
      !entry.ipLoadFirmwareFileToDevice) {
    std::fprintf(stderr, "console_maintenance_bench: %s\n", so ? "libLHLib.so lacks its exports" : dlerror());
    return 1;
  }
  LhLibProtocol protocol(entry);
  CUIStruct table;
  ClockUi ui;
  DeviceMaintenanceServices s;
  s.table = &table;
  s.protocol = &protocol;
  s.ui = &ui;
  DeviceMaintenanceTimings timings;  // the real pauses
  CDeviceServerMaintenance layer(s, timings);
  table.AddDeviceNode(Server("Local", 1, DetectionType::Local));
  table.AddDeviceNode(Server("Remote", 3, DetectionType::Remote));
  // A package upload pauses before it sends, after the extraction and at its start.
  const double pauses = 3 * std::chrono::duration<double>(timings.pause).count();

  struct Path {
    const char* what;
    const char* name;
    const char* imageFile;
    bool tcp;
  } paths[] = {{"layer 2", "Local", "00C04E210001.image", false}, {"TCP", "Remote", "00C04E210003.image", true}};
  NsGuard in(*net.host);
  for (const Path& p : paths) {
    const std::uint8_t mac[6] = {0x00, 0xC0, 0x4E, 0x21, 0x00, static_cast<std::uint8_t>(p.tcp ? 3 : 1)};
    const std::uint8_t address[4] = {10, 0, 1, static_cast<std::uint8_t>(p.tcp ? 3 : 1)};
    const std::string extracted = stage + "/fw.bin";
    std::vector<double> loaders, uploads;
    int result = 1;
    bool same = true;
    // Each measurement starts with the device running its application again.
    const auto answers = [&] {
      std::uint8_t reply[532];
      std::uint32_t got = 0;
      return WaitFor(
          [&] {
            return (p.tcp ? protocol.IpGetDeviceInfo(address, reply, sizeof reply, &got)
                          : protocol.MacGetDeviceInfo(mac, reply, sizeof reply, &got)) == LH_STATUS_SUCCESS;
          },
          std::chrono::seconds(20));
    };
    for (int round = 0; round < rounds; ++round) {
      answers();
      auto start = Clock::now();
      const lhlib::LhStatus direct = p.tcp ? protocol.IpLoadFirmwareFileToDevice(address, extracted.c_str(), nullptr)
                                           : protocol.MacLoadFirmwareFileToDevice(mac, extracted.c_str(), nullptr);
      loaders.push_back(Seconds(start, Clock::now()));
      if (direct != LH_STATUS_SUCCESS) result = 0;

      WaitFor([&] { return std::filesystem::exists(images + "/" + p.imageFile); }, std::chrono::seconds(5));
      std::filesystem::remove(images + "/" + p.imageFile);
      answers();
      start = Clock::now();
      result &= layer.UploadFirmware(package, p.name);
      uploads.push_back(Seconds(start, ui.ready));
      result &= table.GetNodeStatus(p.name) == DeviceStatus::FirmwareUploaded;
      WaitFor([&] { return std::filesystem::exists(images + "/" + p.imageFile); }, std::chrono::seconds(5));
      same &= ReadAll(images + "/" + p.imageFile) == image;
    }
    const double loader = Median(loaders), upload = Median(uploads);
    std::printf(
        "%s (median of %d): loader alone %.2f s; package upload, command to status 5, %.2f s; loader + %.0f s of "
        "pauses %.2f s; ratio %.3f; %s; image %s\n",
        p.what, rounds, loader, upload, pauses, loader + pauses, upload / (loader + pauses),
        result ? "all succeeded" : "FAILURES", same ? "byte-identical" : "DIFFERENT");
  }
  dlclose(so);
  return 0;
}
