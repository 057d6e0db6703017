// The maintenance layer over a device table with settings and an event log, LHLib and the
// secure channel as recording fakes (or real ones, in the netns tests), and firmware packages
// made with Info-ZIP's zip.
#pragma once

#include "core/base/debug_output.hpp"
#include "core/deviceserver/device_server_maintenance.hpp"
#include "discovery_fakes.hpp"
#include "process.hpp"
#include "table_fixture.hpp"

#include <cstdio>
#include <functional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lh::console::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Ip(const std::uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

struct PackageItem {
  std::string name;  // as stored; may hold what no file name may (zipnote sets it)
  Bytes bytes;
};

// A package written by zip (items stored, in order). damage: the stored bytes of that item get
// one bit flipped after zip wrote its CRC.
inline std::string MakePackage(const std::string& dir, const std::string& file, const std::vector<PackageItem>& items,
                               int damage = -1) {
  const std::string stage = dir + "/stage-" + file;
  std::filesystem::create_directories(stage);
  const std::string package = dir + "/" + file;
  std::filesystem::remove(package);
  // zip wants a package name it knows; it is renamed once written.
  const std::string zipName = package + ".zip";
  std::vector<std::string> argv{"zip", "-q", "-0", "-j", "-X", zipName};
  std::string renames;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string plain = "item" + std::to_string(i);
    WriteBytes(stage + "/" + plain, items[i].bytes);
    argv.push_back(stage + "/" + plain);
    renames += "@ " + plain + "\n@=" + items[i].name + "\n@ (comment above this line)\n";
  }
  lh::test::RunChecked(argv);
  const std::string notes = stage + "/names";
  std::ofstream(notes) << renames << "@ (zip file comment below this line)\n";
  lh::test::RunChecked({"sh", "-c", "zipnote -w \"$0\" < \"$1\"", zipName, notes});
  std::filesystem::rename(zipName, package);
  if (damage >= 0) {
    // Stored items: the data of item `damage` follows its local header.
    Bytes zip = ReadBytes(package);
    std::size_t at = 0;
    for (int i = 0;; ++i) {
      const std::size_t nameLen = zip[at + 26] | (zip[at + 27] << 8), extraLen = zip[at + 28] | (zip[at + 29] << 8);
      const std::size_t size = zip[at + 18] | (zip[at + 19] << 8) | (zip[at + 20] << 16);
      const std::size_t data = at + 30 + nameLen + extraLen;
      if (i == damage) {
        zip[data + size / 2] ^= 0x10;
        break;
      }
      at = data + size;
    }
    WriteBytes(package, zip);
  }
  return package;
}

// LHLib's maintenance exports as a recorder. A load keeps the bytes of the file it was given
// and calls the progress callback with the codes in `progress`.
class FakeMaintenance : public DeviceServerMaintenanceProtocol {
 public:
  lhlib::LhStatus MacResetDevice(const std::uint8_t* mac) override {
    calls.push_back("MacReset " + FormatMac(mac));
    return result;
  }
  lhlib::LhStatus IpResetDevice(const std::uint8_t* address) override {
    calls.push_back("IpReset " + Ip(address));
    return result;
  }
  lhlib::LhStatus MacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* s) override {
    calls.push_back("MacSetIp " + FormatMac(mac) + " " + Ip(s->Address) + "/" + Ip(s->Mask) + "/" + Ip(s->Gateway));
    return result;
  }
  lhlib::LhStatus IpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) override {
    calls.push_back("IpBoot " + Ip(address) + " " + std::to_string(value));
    return result;
  }
  lhlib::LhStatus MacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                              lhlib::ProgressCallback callback) override {
    calls.push_back("MacLoad " + FormatMac(mac));
    return Load(path, callback);
  }
  lhlib::LhStatus IpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                             lhlib::ProgressCallback callback) override {
    calls.push_back("IpLoad " + Ip(address));
    return Load(path, callback);
  }

  lhlib::LhStatus result = LH_STATUS_SUCCESS;
  std::vector<int> progress;
  std::vector<std::string> calls;
  std::string loadedPath;
  Bytes loaded;
  int folderMode = -1;  // of the folder the loaded file lies in

 private:
  lhlib::LhStatus Load(const char* path, lhlib::ProgressCallback callback) {
    // Opened as the loaders open it: a pipe cannot hang the open, and only a regular file is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat file {};
    const bool regular = fd >= 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    if (fd >= 0) ::close(fd);
    loaded = regular ? ReadBytes(path) : Bytes{};
    // An open file handed on by its descriptor's name stands for the file it was opened as.
    std::error_code error;
    const std::filesystem::path opened = std::filesystem::read_symlink(path, error);
    loadedPath = std::string_view(path).starts_with("/proc/self/fd/") && !error ? opened.string() : path;
    struct stat st {};
    folderMode = ::stat(std::filesystem::path(loadedPath).parent_path().c_str(), &st) == 0 ? (st.st_mode & 07777) : -1;
    for (int code : progress) callback(code);
    return regular ? result : LH_STATUS_UNSUCCESSFUL;
  }
};

class FakeSecureReboot : public SecureRebootTarget {
 public:
  int SendSecureReboot(const std::string& host) override {
    hosts.push_back(host);
    if (onReboot) onReboot();
    return answer;
  }
  int answer = 1;
  std::vector<std::string> hosts;
  std::function<void()> onReboot;  // what happens meanwhile
};

class MaintenanceTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    settings.LogDeviceEvents = 1;
    settings.WatchAllDevicesForLogging = 1;
    SetDebugOutputSink([this](const std::string& t) { debug.push_back(t); });
    tempParent = dir.File("tmp");
    std::filesystem::create_directories(tempParent);
    Wire(&fake, &secure, nullptr);
  }
  void TearDown() override { SetDebugOutputSink({}); }

  void Wire(DeviceServerMaintenanceProtocol* protocol, SecureRebootTarget* reboot, CLHHttpSession* http) {
    DeviceMaintenanceServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.protocol = protocol;
    s.secure = reboot;
    s.http = http;
    s.ui = &ui;
    DeviceMaintenanceTimings t;
    t.wait = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
    t.tempParent = tempParent;
    layer = std::make_unique<CDeviceServerMaintenance>(s, t);
  }

  void AddServer(const std::string& name, const std::string& mac, const std::string& ip, int detection,
                 std::uint8_t flags = 0, int status = DeviceStatus::OnLine) {
    DeviceRecord r;
    r.Name = name;
    r.Kind = DeviceKind::DeviceServer;
    r.ParentName = "ROOT";
    r.Status = status;
    r.ModelCode = "DS-1";
    r.MacAddress = mac;
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.DefaultGateway = "10.0.0.1";
    r.DetectionType = detection;
    r.CapabilityFlags = flags;
    ASSERT_EQ(table.AddDeviceNode(r), 1) << name;
    table.ModifyNode(name, [](DeviceRecord& row) { row.BootTimeout = 7; });
  }
  int Status(const std::string& name) { return table.GetNodeStatus(name); }
  // The log's texts about a device (they start with its quoted name).
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const std::string& e : LoggedTexts())
      if (!e.empty() && e[0] == '"') out.push_back(e);
    return out;
  }
  // Whatever is left in the temporary folder's parent.
  std::vector<std::string> TempLeftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tempParent)) out.push_back(e.path().string());
    return out;
  }

  FakeMaintenance fake;
  FakeSecureReboot secure;
  RecordingUi ui;
  std::vector<int> waits;
  std::vector<std::string> debug;
  std::string tempParent;
  std::unique_ptr<CDeviceServerMaintenance> layer;
};

}  // namespace lh::console::test
