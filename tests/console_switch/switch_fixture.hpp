// A switch layer over a fake BFLib beside the device-server fixture, and helpers for switch
// rows and search entries.
#pragma once

#include "discovery_fixture.hpp"

#include "core/base/debug_output.hpp"
#include "core/switch/switch_layer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace lh::console::test {

using SwitchMac = std::array<std::uint8_t, 6>;

// A scan names a new row after the last three bytes of the MAC, so tests look for "Device
// 80:00:01" and, for the address below, "Device 33:00:02".
inline constexpr SwitchMac kBms5{0x02, 0x5A, 0xC7, 0x80, 0x00, 0x01};       // BMS-5T in the model table
inline constexpr SwitchMac kForeignSw{0x02, 0x11, 0x22, 0x33, 0x00, 0x02};  // prefix not in the table

// One search entry as BFLib fills it.
inline SwitchRecord Entry(const SwitchMac& mac, std::array<std::uint8_t, 4> ip, const std::string& model,
                          const std::string& version = "2.5.1", const std::string& build = "A3", bool dhcp = false) {
  // The zero start ends the texts: each strncpy below copies at most one byte less than its field,
  // and the last byte stays zero.
  SwitchRecord e{};
  std::memcpy(e.VendorName, BF_VENDOR_MAKER, 7);
  std::strncpy(e.ModelName, model.c_str(), sizeof e.ModelName - 1);
  std::memcpy(e.MacAddress, mac.data(), 6);
  std::memcpy(e.IpAddress, ip.data(), 4);
  const std::uint8_t mask[4] = {255, 255, 255, 0}, gw[4] = {ip[0], ip[1], ip[2], 254};
  std::memcpy(e.SubnetMask, mask, 4);
  std::memcpy(e.DefaultGateway, gw, 4);
  std::strncpy(e.FirmwareVersion, version.c_str(), sizeof e.FirmwareVersion - 1);
  std::strncpy(e.FirmwareBuild, build.c_str(), sizeof e.FirmwareBuild - 1);
  if (dhcp) e.DhcpFlag[3] = 1;
  return e;
}

// BFLib's exports recorded; each returns its configured result.
class FakeSwitchLib : public SwitchProtocol {
 public:
  // The record is copied at the time of the call, so a test can check it after the layer's own
  // record is gone.
  struct Call {
    std::string what;
    SwitchRecord record;
    std::string text;  // path, addresses or flag
  };
  // Searches are counted but not put in `calls`, so Names() tells the commands alone. A set
  // searchResult replaces only the return value: the found entries are copied even when it is -1.
  int SchNetWork(SwitchRecord* records) override {
    std::lock_guard<std::mutex> g(mutex);
    ++searches;
    for (std::size_t i = 0; i < found.size() && i < BF_SEARCH_RECORDS; ++i) records[i] = found[i];
    return searchResult ? *searchResult : static_cast<int>(found.size());
  }
  int Reboot(SwitchRecord* r) override { return Record("reboot", r, "", reboot); }
  int LoadDefaultFile(SwitchRecord* r) override { return Record("default", r, "", loadDefault); }
  int BackupFile(SwitchRecord* r, const char* p) override { return Record("backup", r, p, backup); }
  int RestoreFile(SwitchRecord* r, const char* p) override { return Record("restore", r, p, restore); }
  int ModIPSettings(SwitchRecord* r, const char* ip, const char* mask, const char* gw) override {
    return Record("ip", r, std::string(ip) + " " + mask + " " + gw, settings);
  }
  int ModDhcpSettings(SwitchRecord* r, int flag) override { return Record("dhcp", r, std::to_string(flag), settings); }
  int FWUpgrade(SwitchRecord* r, const char* p) override { return Record("fw", r, p, upgrade); }
  int BLUpgrade(SwitchRecord* r, const char* p) override { return Record("bl", r, p, upgrade); }
  int Signal(SwitchRecord* r, int flag) override {
    // The increment gives each signal its own number, so signalFirst decides the first call alone
    // and later ones succeed. The count rises before the call is recorded: a test that sees 2 here
    // may not yet find the second call in `calls`.
    const int n = ++signals;
    return Record("signal", r, std::to_string(flag), n == 1 ? signalFirst : 0);
  }

  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.what);
    return out;
  }
  Call Last() {
    std::lock_guard<std::mutex> g(mutex);
    // Before any command this is an empty Call, since back() on an empty vector is undefined.
    return calls.empty() ? Call{} : calls.back();
  }

  std::mutex mutex;
  std::vector<SwitchRecord> found;
  std::optional<int> searchResult;
  int reboot = 0, loadDefault = 0, backup = 0, restore = 0, settings = 0, upgrade = 0, signalFirst = 0;
  std::vector<Call> calls;
  int searches = 0;
  // Atomic because tests poll it without the mutex while the locator's thread signals.
  std::atomic<int> signals{0};

 private:
  int Record(const std::string& what, SwitchRecord* r, const std::string& text, int result) {
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back({what, *r, text});
    return result;
  }
};

// The device-server fixture's table, log, fakes and helpers, with a switch layer beside its layer.
class SwitchTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    Make();
  }
  void TearDown() override {
    // The layer goes first: it points at the table, log and fakes of the base fixture, and its end
    // also stops a running locator that uses them.
    switches.reset();
    DiscoveryTest::TearDown();
  }
  // Builds a layer and replaces the current one, so a test can call it again for another locator
  // pause or a real library. A null protocol means the fake.
  void Make(std::chrono::milliseconds locatorPause = std::chrono::milliseconds(1), SwitchProtocol* protocol = nullptr) {
    SwitchServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.boxes = &boxes;
    s.protocol = protocol ? protocol : &bf;
    s.ui = &ui;
    SwitchTimings t;
    // Pauses are noted, not slept, so a scan's one-second waits cost no time and can be checked.
    // The locator's pause is separate and does pass.
    t.wait = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
    t.locatorPause = locatorPause;
    switches = std::make_unique<CSwitchLayer>(s, t);
  }

  // Only builds the row; the test adds it. Version and mask, and the gateway for 10.0.0.x, equal
  // what Entry() reports by default, so a merge shows just the differences a test sets up.
  DeviceRecord Switch(const std::string& name, const std::string& mac, const std::string& ip, int status = 1,
                      const std::string& model = "BMS-5T", int kind = DeviceKind::ManagedSwitch) {
    DeviceRecord r;
    r.Name = name;
    r.Kind = kind;
    r.ParentName = "ROOT";
    r.Status = status;
    r.MacAddress = mac;
    r.ModelCode = model;
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.DefaultGateway = "10.0.0.254";
    r.SoftwareVersion = "2.5.1 (A3)";
    r.IpMode = IpMode::Static;
    return r;
  }

  FakeSwitchLib bf;
  std::unique_ptr<CSwitchLayer> switches;
};

}  // namespace lh::console::test
