// A device table with settings and an event log (tests/console_core/table_fixture.hpp), a
// device-server layer over the fakes, and helpers to put device-server rows into the table.
#pragma once

#include "discovery_fakes.hpp"
#include "table_fixture.hpp"

#include "core/base/debug_output.hpp"

namespace lh::console::test {

inline constexpr Mac kMacA{0x02, 0x5A, 0xC7, 0x07, 0x12, 0x34};        // DS-1
inline constexpr Mac kMacB{0x02, 0x5A, 0xC7, 0x21, 0x00, 0x02};        // KX-EX1 (second line)
inline constexpr Mac kMacRts{0x02, 0x5A, 0xC7, 0x15, 0x00, 0x03};      // RTS-4 (grace line)
inline constexpr Mac kMacForeign{0x02, 0x77, 0x77, 0x07, 0x00, 0x04};  // prefix not in the table

class DiscoveryTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    settings.LogDeviceEvents = 1;
    settings.WatchAllDevicesForLogging = 1;
    SetDebugOutputSink([this](const std::string& t) { debug.push_back(t); });
    DeviceServerServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.boxes = &boxes;
    s.protocol = &lib;
    s.secure = &secure;
    s.ui = &ui;
    DeviceServerTimings t;
    // Notes the requested milliseconds and returns at once, so a test can check the waits without
    // spending the time.
    t.wait = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
    layer = std::make_unique<CDeviceServerLayer>(s, t);
  }
  // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
  void TearDown() override { SetDebugOutputSink({}); }

  // A device-server row.
  DeviceRecord Server(const std::string& name, const Mac& mac, const std::string& ip, int status, int detection,
                      const std::string& model = "") {
    DeviceRecord r;
    r.Name = name;
    r.Kind = DeviceKind::DeviceServer;
    r.ParentName = "ROOT";
    r.Status = status;
    r.MacAddress = FormatMac(mac.data());
    // An empty model is looked up from the MAC, so that row and address agree; a test that wants
    // them to differ passes a model.
    r.ModelCode = model.empty() ? ModelCodeFromMac(r.MacAddress, 1) : model;
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.DefaultGateway = "10.0.0.1";
    r.DetectionType = detection;
    r.SoftwareVersion = "Calvorin 9.03";
    return r;
  }
  int Add(const DeviceRecord& r) {
    EXPECT_EQ(table.AddDeviceNode(r), 1);
    // The index is looked up by name after the insert, so the caller need not assume where the row
    // went.
    return table.FindNodeIndex(r.Name);
  }
  DeviceRecord Row(const std::string& name) {
    auto r = table.GetNode(name);
    EXPECT_TRUE(r.has_value()) << name;
    // A missing row fails the test under its name and yields a default record, so the caller's
    // field checks can still run.
    return r.value_or(DeviceRecord{});
  }
  // Log entries as "APP text" or "DEVICE text".
  std::vector<std::string> Logged() {
    std::vector<std::string> out;
    const std::string path = eventLog.FilePath();
    const int n = std::atoi(ini::GetString(path, "Events", "Events Count", "0", 254).value.c_str());
    for (int i = 1; i <= n; ++i) {
      const std::string e = ini::GetString(path, "Events", "Event" + std::to_string(i), "", 4096).value;
      const auto tab = e.find("\t  ");
      // The word counts when it stands before the tab, so a message that merely mentions DEVICE
      // stays an APP entry.
      const bool device = e.find("DEVICE") != std::string::npos && e.find("DEVICE") < tab;
      // Skips the tab and two spaces, 3 characters: "... DEVICE\t  Status" becomes "DEVICE
      // Status".
      out.push_back(std::string(device ? "DEVICE " : "APP ") + (tab == std::string::npos ? e : e.substr(tab + 3)));
    }
    return out;
  }

  FakeProtocol lib;
  FakeSecure secure;
  RecordingUi ui;
  std::vector<int> waits;
  std::vector<std::string> debug;
  // Declared last and so destroyed first, while the fakes it was given pointers to still exist.
  std::unique_ptr<CDeviceServerLayer> layer;
};

}  // namespace lh::console::test
