// Simulated device servers' web interfaces (webdevsim) in a namespace behind a veth pair, and
// the console's web configuration layer talking to them from the test's own namespace.
#pragma once

#include "core/deviceserver/device_server_config.hpp"
#include "core/net/cert_pin_store.hpp"
#include "core/net/http_session.hpp"
#include "sim_helpers.hpp"
#include "table_fixture.hpp"
#include "web_log.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lh::console::test {

// Answers at once with the fields a test put in `answer` and keeps the arguments of the latest
// call. A -1 still standing in `mode`, `style` or `ports` means no selection was asked for.
struct FakeSelector : FieldSelector {
  std::vector<std::string> answer;
  int calls = 0, mode = -1, style = -1, ports = -1;
  std::vector<std::string> seenLines;
  void SelectFields(int m, int s, int p, const std::vector<std::string>& lines,
                    std::vector<std::string>& result) override {
    ++calls;
    mode = m;
    style = s;
    ports = p;
    seenLines = lines;
    result = answer;
  }
};

// Keeps the latest address change and reports success, so the caller goes on as if the device had
// taken it.
struct FakeLayer2 : Layer2IpWriter {
  int calls = 0;
  std::string mac, ip, mask, gateway;
  bool SetDeviceIpInfo(const std::string& m, const std::string& i, const std::string& k,
                       const std::string& g) override {
    ++calls;
    mac = m;
    ip = i;
    mask = k;
    gateway = g;
    return true;
  }
};

// Shows and closes share one list, so a test can check their order and pairing, such as "show:"
// followed by "close".
struct RecordingWait : ConfigWaitWindow {
  std::vector<std::string> events;
  void ShowWait(const std::string& text) override { events.push_back("show:" + text); }
  void CloseWait() override { events.push_back("close"); }
};

// The devices are given as webdevsim specs without their address; the n-th gets 10.99.0.(20+n).
class WebConfigEnv : public TableTest {
 protected:
  // Both the simulator and AddDevice take addresses from here, which is what ties a table row to
  // its device; n counts from 1.
  static std::string Address(int n) { return "10.99.0." + std::to_string(20 + n); }

  // Comes first in a test: until it has run there is no `config`, and the log has no simulator
  // writing to it.
  void StartDevices(const std::vector<std::string>& specs) {
    hostNs = &topo.AddNs("host");
    devNs = &topo.AddNs("dev");
    topo.AddVeth(*hostNs, {"eth0", "", "10.99.0.1/24"}, *devNs, {"eth0", "", "10.99.0.2/24"});
    ASSERT_TRUE(StartWebDevSim(topo, *devNs, specs, Address, LogPath())) << "webdevsim did not start";
    // Taken once the simulator is up in the other namespace; the console's connections are then
    // made from the host side of the veth pair.
    guard = std::make_unique<lh::test::NsGuard>(*hostNs);
    pins = std::make_unique<CertPinStore>(topo.TempDir() + "/pins");
    http.SetPinStore(pins.get());
    SetHttpTimeouts(std::chrono::milliseconds(3000), std::chrono::milliseconds(5000), std::chrono::milliseconds(20000));
    DeviceConfigServices& s = services;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.http = &http;
    s.wait = &wait;
    s.selector = &selector;
    s.layer2 = &layer2;
    s.boxes = &boxes;
    // Looks in `ports` at the time of the call, so devices added later are found too. A name
    // without an entry counts as 32 ports.
    s.portCount = [this](const std::string& name) {
      auto it = ports.find(name);
      return it == ports.end() ? 32 : it->second;
    };
    config = std::make_unique<CDeviceServerConfig>(s);
  }

  // A device row for the n-th simulated device.
  void AddDevice(const std::string& name, int n, const std::string& version, int portCount, int status = 1,
                 std::uint8_t capabilities = 0) {
    DeviceRecord r = Device(name, 1, "ROOT", status);
    r.IpAddress = Address(n);
    r.SubnetMask = "255.255.255.0";
    r.DefaultGateway = "10.99.0.1";
    r.SoftwareVersion = version;
    // The last octet is a fixed 0 and n, so n must stay a single digit.
    r.MacAddress = "00:C0:4E:21:00:0" + std::to_string(n);
    r.CapabilityFlags = capabilities;
    r.BootTimeout = 5;
    ASSERT_GE(table.AddDeviceNode(r), 0);
    table.ModifyNode(name, [](DeviceRecord& row) { row.BootTimeout = 5; });
    ports[name] = portCount;
  }

  void SetHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds stall,
                       std::chrono::milliseconds total) {
    HttpTimeouts t;
    t.connect = connect;
    t.stall = stall;
    t.total = total;
    http.SetTimeouts(t);
  }

  // The layer again, after a test changed its services.
  void RebuildConfig() { config = std::make_unique<CDeviceServerConfig>(services); }

  std::string LogPath() { return topo.TempDir() + "/web.jsonl"; }
  // Reads the whole file again on each call, so the result holds everything logged since the
  // devices started, including requests from earlier steps of the test.
  std::vector<WebLogEntry> Log() { return ReadWebLog(LogPath()); }
  // Matches the path exactly and keeps log order. Requests to all devices are mixed; a test with
  // several tells them apart by `device`.
  std::vector<WebLogEntry> Requests(const std::string& path) {
    std::vector<WebLogEntry> out;
    for (auto& e : Log())
      if (e.path == path) out.push_back(e);
    return out;
  }

  // Members are destroyed in reverse order, so the order here matters: `config` goes before the
  // services it points to, `http` before its pin store, and the namespace guard before the
  // topology that owns the namespace.
  lh::test::Topology topo;
  lh::test::NetNs* hostNs = nullptr;
  lh::test::NetNs* devNs = nullptr;
  std::unique_ptr<lh::test::NsGuard> guard;
  std::unique_ptr<CertPinStore> pins;
  CLHHttpSession http;
  RecordingWait wait;
  FakeSelector selector;
  FakeLayer2 layer2;
  RecordingBoxes boxes;
  std::map<std::string, int> ports;
  DeviceConfigServices services;
  std::unique_ptr<CDeviceServerConfig> config;
};

}  // namespace lh::console::test
