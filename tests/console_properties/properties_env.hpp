// The properties windows under Xvfb with the device servers' web interfaces (webdevsim) in a
// namespace behind a veth pair: the window reads them from the test's own namespace.
#pragma once

#include "core/base/console_helpers.hpp"
#include "core/net/cert_pin_store.hpp"
#include "core_test_util.hpp"
#include "gui_util.hpp"
#include "netns.hpp"
#include "properties/device_dlg.hpp"
#include "properties/properties_windows.hpp"
#include "shared/bus_events.hpp"
#include "shared/console_globals.hpp"
#include "sim_helpers.hpp"
#include "table_fixture.hpp"
#include "webconfig_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lh::console::test {

// A family page with nothing but the state the window asks about.
class TestPage : public PropertyPage {
 public:
  TestPage(wxWindow* parent, wxString caption, int help) : PropertyPage(parent), caption_(caption), help_(help) {}
  wxString Caption() const override { return caption_; }
  bool HasUnappliedChanges() const override { return changed; }
  int HelpContext(const DeviceRecord&) const override { return help_; }
  void OnSetActive() override { ++activations; }
  void SetNameField(const std::string& name) override { nameField = name; }

  bool changed = false;
  int activations = 0;
  std::string nameField;
  // What the window gave the page.
  std::string networkLine;
  int style = -1, ports = -1;
  bool editable = false;
  std::vector<std::string> lines;

 private:
  wxString caption_;
  int help_;
};

struct RecordingNotices : TlsNoticeSink {
  std::vector<std::string> refused;
  void KeyRefused(const KeyPinEvent& event, const std::string&) override { refused.push_back(event.device); }
};

class PropertiesEnv : public ::testing::Test {
 protected:
  static std::string Address(int n) { return "10.99.0." + std::to_string(20 + n); }

  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    globals.Settings.ConfirmOnClosingPropertyWindow = 1;
    pins = std::make_unique<CertPinStore>(dir.File("pins"));
    globals.HttpSession.SetPinStore(pins.get());
    HttpTimeouts t;
    t.connect = std::chrono::milliseconds(1500);
    t.stall = std::chrono::milliseconds(1500);
    t.total = std::chrono::milliseconds(3000);
    globals.HttpSession.SetTimeouts(t);
  }

  void TearDown() override {
    if (windows) windows->CloseAllProperties(std::chrono::seconds(10));
    lh::test::Pump(std::chrono::milliseconds(50));
    // Removed here, not with the namespace: the kernel tears a namespace's links down later,
    // and the next test must not find this one still there.
    if (!veth.empty()) lh::test::Run({"ip", "link", "del", veth});
    SetProgramDataFolder("");
  }

  // Starts webdevsim with one device per spec (without address); the n-th gets Address(n).
  void StartDevices(const std::vector<std::string>& specs) {
    LinkDeviceNs();
    ASSERT_TRUE(StartWebDevSim(topo, *devNs, specs, Address, LogPath())) << "webdevsim did not start";
  }

  // The devices' namespace, 10.99.0.2 behind a veth pair from the test's 10.99.0.1.
  void LinkDeviceNs() {
    // The window's side stays in the test's own namespace: the browser's helper processes
    // start there and reach the test's X server through its abstract socket.
    devNs = &topo.AddNs("dev");
    static int made = 0;
    veth = "lhp" + std::to_string(getpid() % 100000) + "_" + std::to_string(++made % 1000);
    const std::string& local = veth;
    lh::test::RunChecked({"ip", "link", "add", local, "type", "veth", "peer", "name", "eth0", "netns", devNs->Name()});
    lh::test::RunChecked({"ip", "addr", "add", "10.99.0.1/24", "dev", local});
    lh::test::RunChecked({"ip", "link", "set", local, "up"});
    devNs->RunChecked({"ip", "addr", "add", "10.99.0.2/24", "dev", "eth0"});
    devNs->RunChecked({"ip", "link", "set", "eth0", "up"});
  }

  void AddDevice(const std::string& name, int kind, const std::string& ip, const std::string& version) {
    const std::string mac = "00:C0:4E:21:00:" + std::to_string(10 + globals.DeviceTable.Snapshot().size());
    ASSERT_GE(globals.DeviceTable.AddDeviceNode(OnLineRow(name, kind, "ROOT", ip, "255.255.255.0", mac, version)), 0);
  }

  // Window factory with test pages for every family; the pages made are kept.
  PropertiesDeps Deps(bool withPages = true) {
    PropertiesDeps d;
    d.globals = &globals;
    d.bus = &bus;
    d.boxes = &boxes;
    d.pins = pins.get();
    d.tlsNotices = &notices;
    d.askClose = [this](const std::string& text, const std::string& title) {
      asked.push_back(title + "|" + text);
      return answer;
    };
    d.openOutside = [this](const std::string& address) { outside.push_back(address); };
    d.apply = [this] { ++applied; };
    if (!withPages) {
      d.pages = FamilyPageFactory{};
      return d;
    }
    d.pages.deviceServerGeneral = [this](wxWindow* parent, DeviceRecord* copy, const std::string& line) {
      auto* p = Keep(new TestPage(parent, "General", 292));
      p->networkLine = line;
      p->nameField = copy->Name;
      return p;
    };
    d.pages.deviceServerSoftware = [this](wxWindow* parent, int style, int ports, bool editable,
                                          const std::vector<std::string>& lines) {
      auto* p = Keep(new TestPage(parent, "Software Settings", 293));
      p->style = style;
      p->ports = ports;
      p->editable = editable;
      p->lines = lines;
      return p;
    };
    const auto general = [this](int help) {
      return [this, help](wxWindow* parent, DeviceRecord* copy) {
        auto* p = Keep(new TestPage(parent, "General", help));
        p->nameField = copy->Name;
        return p;
      };
    };
    d.pages.switchGeneral = general(320);
    d.pages.ioLinkGeneral = general(901);
    d.pages.otherGeneral = general(923);
    return d;
  }

  TestPage* Keep(TestPage* page) {
    made.push_back(page);
    return page;
  }

  void MakeWindows(bool withPages = true) { windows = std::make_unique<CPropertiesWindows>(Deps(withPages)); }

  // Opens a window and waits for its opening read.
  CDeviceDlg* OpenReady(const std::string& name) {
    CDeviceDlg* w = windows->Open(name, false);
    EXPECT_TRUE(lh::test::PumpUntil([&] { return w->Ready(); }, std::chrono::seconds(10))) << name;
    return w;
  }

  static std::vector<std::string> Captions(const CDeviceDlg& w) {
    std::vector<std::string> out;
    for (PropertyPage* p : w.Pages()) out.push_back(p->Caption().ToStdString());
    return out;
  }

  // Requests the simulator has logged for a path.
  int Requests(const std::string& path) {
    std::ifstream in(LogPath());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("\"path\":\"" + path + "\"") != std::string::npos) ++n;
    return n;
  }

  std::string LogPath() { return topo.TempDir() + "/web.jsonl"; }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  RecordingNotices notices;
  msgbus::MessageBus bus;
  std::unique_ptr<CertPinStore> pins;
  lh::test::Topology topo;
  lh::test::NetNs* devNs = nullptr;
  std::string veth;  // this side of the link into devNs
  std::unique_ptr<CPropertiesWindows> windows;
  std::vector<TestPage*> made;
  std::vector<std::string> asked, outside;
  CloseAnswer answer = CloseAnswer::kNo;
  int applied = 0;
};

}  // namespace lh::console::test
