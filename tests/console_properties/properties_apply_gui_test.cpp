// Apply and Undo of the properties window under Xvfb, through the console's own wiring to the
// family layers, against webdevsim, bf-switch-sim and iolinksim: what reaches the device for
// each edit, the row afterwards, the reboot left pending for Close, the wait window, and writes
// that fail part-way; the General page's layer-2 writes through lhdrvd to l2devsim.
#include "fail_on_assert.hpp"
#include "iolink_sim.hpp"
#include "properties_env.hpp"

#include "JXLib.h"
#include "core/deviceserver/device_server_maintenance.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/switch/switch_layer.hpp"
#include "library_maintenance.hpp"
#include "properties/general_pages.hpp"
#include "properties/jx_software_page.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/ky_software_page.hpp"
#include "properties/window_layers.hpp"
#include "shared/gui_helpers.hpp"
#include "switch_env.hpp"
#include "xvfb.hpp"

#include "lhdrv_client.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// Checks what Apply, Undo and Close of the properties window do, with simulators in place of
// devices. A test starts its simulators, builds the windows with MakeApplyWindows, adds a table
// row whose address matches a simulated device, opens the window, edits a page and applies. The
// result is then compared across the simulator's log, the row in globals.DeviceTable, the window's
// working copy and the fields on the page. Layers have to be started before MakeApplyWindows, and
// log positions are noted just before the step under test so that earlier traffic is left out.
class ApplyTest : public PropertiesEnv {
 public:
  using PropertiesEnv::globals;

 protected:
  void SetUp() override {
    PropertiesEnv::SetUp();
    PropertyPage::SetQuestionHandler([](const std::string&, const std::string&) { return true; });
    DeviceMaintenanceServices s;
    s.table = &globals.DeviceTable;
    s.settings = &globals.Settings;
    s.http = &globals.HttpSession;
    maintenance = std::make_unique<CDeviceServerMaintenance>(s);
  }
  void TearDown() override {
    PropertiesEnv::TearDown();
    // The question handler is static and the socket variable belongs to the process, so both would
    // otherwise reach into the tests that run afterwards.
    PropertyPage::SetQuestionHandler(nullptr);
    unsetenv(LHDRV_SOCKET_ENV);
  }

  // layer2: the layer-2 writes go through the maintenance layer as the console's do; else they
  // are the recording stand-ins below.
  void MakeApplyWindows(bool layer2 = false) {
    PropertiesDeps d = Deps();
    d.pages = DefaultFamilyPages();
    d.settleAfterWrite = 0ms;
    // The console's own wiring, over the layers this test has started.
    ConnectWindowLayers(d, [this] {
      // The layers remain owned by the fixture and the windows get plain pointers. A layer that
      // the test has not started goes in as null.
      return WindowLayers{nullptr, maintenance.get(), switchLayer.get(), ioLinkLayer.get()};
    });
    if (layer2) {
      windows = std::make_unique<CPropertiesWindows>(std::move(d));
      return;
    }
    // The layer-2 writes record the row as the device would be told it.
    d.setDeviceIpInfo = [this](const std::string& n) {
      while (holdWrites) std::this_thread::sleep_for(5ms);
      const auto row = globals.DeviceTable.GetNode(n);
      ipInfo.push_back(n + " " + (row ? row->IpAddress : "-"));
      // Three outcomes come from one number: a negative one throws, 0 is returned as a refusal and
      // 1 as success.
      if (ipInfoResult < 0) throw std::runtime_error("the layer gave up");
      return ipInfoResult;
    };
    d.setBootloaderTimeout = [this](const std::string& n) {
      const auto row = globals.DeviceTable.GetNode(n);
      timeouts.push_back(n + " " + (row ? std::to_string(row->BootTimeout) : "-"));
      return 1;
    };
    windows = std::make_unique<CPropertiesWindows>(std::move(d));
  }

  // The devices of StartDevices also on layer 2 and TCP: l2devsim on the devices' side of the
  // link with one [device] section per device (stored at its address), lhdrvd on this side, and
  // the maintenance layer over LHLib's logic with short waits.
  void StartLayer2(const std::string& devices) {
    const std::string sock = topo.TempDir() + "/lhdrv.sock";
    // The driver client finds the daemon through this variable, so it is set before the library
    // first lists its adapters.
    setenv(LHDRV_SOCKET_ENV, sock.c_str(), 1);
    lh::test::StartLhdrvd(topo, nullptr, sock, {"--pidfile", topo.TempDir() + "/lhdrvd.pid"});
    lh::test::StartSim(topo, *devNs, "eth0", "l2", "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\n" + devices);
    l2lib = std::make_unique<lhlib::Library>(*l2driver, *l2host, FastLayer2());
    // A failed ASSERT leaves this helper only; the calling test runs on with the protocol and the
    // maintenance layer not replaced.
    ASSERT_TRUE(l2lib->ListAdapters());
    l2protocol = std::make_unique<LibraryMaintenance>(*l2lib);
    DeviceMaintenanceServices s;
    s.table = &globals.DeviceTable;
    s.settings = &globals.Settings;
    s.http = &globals.HttpSession;
    s.protocol = l2protocol.get();
    DeviceMaintenanceTimings t;
    t.pause = 0ms;
    t.wait = [](std::chrono::milliseconds) {};
    // Takes the place of the layer made in SetUp, which has no layer-2 protocol. The call comes
    // before MakeApplyWindows so that the windows are not wired to the replaced object. The pause
    // of zero and the empty wait function keep the test from sleeping.
    maintenance = std::make_unique<CDeviceServerMaintenance>(s, t);
  }
  std::string Layer2Log() { return lh::test::SimLogPath(topo, "l2"); }

  // bf-switch-sim in the devices' namespace with one switch per spec, and the switch layer
  // over the real BFLib.
  void StartSwitches(const std::vector<std::string>& specs) {
    LinkDeviceNs();
    switchLog = std::make_unique<bftest::SimLog>(topo.TempDir() + "/switches.log");
    bftest::StartSimulator(topo, *devNs, *switchLog, specs);
    bftest::WaitReachable(*devNs, "10.99.0.1");
    SwitchServices s;
    s.table = &globals.DeviceTable;
    s.settings = &globals.Settings;
    s.protocol = &bfLib;
    SwitchTimings t;
    t.pause = 0ms;
    switchLayer = std::make_unique<CSwitchLayer>(s, t);
  }

  // iolinksim in the devices' namespace with its web API on each master's address (which the
  // namespace holds), and the IO-Link layer over the real JXLib and the console's session.
  void StartMasters(const std::string& config, const std::vector<std::string>& addresses) {
    LinkDeviceNs();
    // The addresses are added before the simulator starts, so that it can answer web requests on
    // them from the beginning.
    for (const std::string& a : addresses) devNs->RunChecked({"ip", "addr", "add", a + "/24", "dev", "eth0"});
    masterLog = lh::test::StartIoLinkSim(topo, *devNs, "masters", config, {"--http-port", "80"}).Path();
    ASSERT_FALSE(HasFailure()) << "iolinksim did not start";
    bftest::WaitReachable(*devNs, "10.99.0.1");
    IoLinkServices s;
    s.table = &globals.DeviceTable;
    s.settings = &globals.Settings;
    s.protocol = &jxLib;
    s.http = &globals.HttpSession;
    IoLinkTimings t;
    t.pause = 0ms;
    ioLinkLayer = std::make_unique<CIoLinkLayer>(s, t);
  }

  // The lines of iolinksim's log with every one of the given "key":value parts, from line `from`.
  std::vector<std::string> MasterLog(std::initializer_list<std::string> parts, std::size_t from = 0) {
    std::ifstream in(masterLog);
    std::vector<std::string> out;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < from) continue;
      bool all = true;
      // The parts are searched for as plain text, in any order. With no parts every line passes,
      // which is how MasterLogLines gets the line count used later as a starting position.
      for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }
  std::size_t MasterLogLines() { return MasterLog({}).size(); }

  // The queries of the requests to path since line `from` of the simulator's log.
  std::vector<std::string> Logged(const std::string& path, std::size_t from = 0) {
    std::ifstream in(LogPath());
    std::vector<std::string> out;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < from || line.find("\"path\":\"" + path + "\"") == std::string::npos) continue;
      // The 9 is the length of the "query":" text in front of the value, and the value ends at the
      // next quote. A line with "query":"13=30&14=0" yields 13=30&14=0.
      const std::size_t q = line.find("\"query\":\"");
      out.push_back(line.substr(q + 9, line.find('"', q + 9) - q - 9));
    }
    return out;
  }
  // Called before a step to note the position in the log; passing the result to Logged as from
  // leaves out the requests made earlier, such as those of opening the window.
  std::size_t LogLines() {
    std::ifstream in(LogPath());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // SetSelection alone raises no event, so the page would not notice the choice. The event carries
  // the selection and its control, as one from the user would.
  static void Choose(wxChoice* choice, int selection) {
    choice->SetSelection(selection);
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetInt(selection);
    e.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(e);
  }

  // Page 0 is the General page and page 1 the Software Settings page. For a window of another
  // device family the cast gives null, which is why the tests check the result before they use it.
  static CKYGeneralPage* General(CDeviceDlg* w) { return dynamic_cast<CKYGeneralPage*>(w->Pages().at(0)); }
  static CKYSoftwarePage* Software(CDeviceDlg* w) { return dynamic_cast<CKYSoftwarePage*>(w->Pages().at(1)); }

  // Sets the old-style setting id on the Software Settings page (made the current page).
  static void EditSetting(CDeviceDlg* w, const std::string& id, const std::string& value) {
    CKYSoftwarePage* page = Software(w);
    ASSERT_NE(page, nullptr);
    w->Sheet()->SetSelection(1);
    const auto& entries = page->Entries();
    // Entries and tree items are linked by position: the entry is found by its id and its index
    // gives the item to edit. A missing id stops the helper here, before the index is used.
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SettingsEntry& e) { return e.id == id; });
    ASSERT_NE(it, entries.end()) << id;
    page->editValue = [value](const SettingsEntry&, const std::string&) { return std::optional<std::string>(value); };
    // EditItem returns false when the value equals the current one, so callers have to pass a
    // value that differs from what the page shows.
    ASSERT_TRUE(page->EditItem(page->ItemOfEntry(static_cast<std::size_t>(it - entries.begin())))) << id;
  }

  // An unknown id gives a question mark, so that a comparison fails with a readable value instead
  // of an empty one that might pass for a real setting.
  static std::string SettingValue(CDeviceDlg* w, const std::string& id) {
    for (const SettingsEntry& e : Software(w)->Entries())
      if (e.id == id) return e.value;
    return "?";
  }

  // The shown wait window of a properties window (any window: null), or null.
  static CPleaseWaitDlg* WaitWindow(const CDeviceDlg* w = nullptr) {
    for (wxWindow* t : wxTopLevelWindows) {
      auto* d = dynamic_cast<CPleaseWaitDlg*>(t);
      // A destroyed top-level window stays in the list until the event loop deletes it, so windows
      // on their way out are skipped. With a window given, its own wait dialog alone matches.
      if (d && d->IsShown() && !d->IsBeingDeleted() && (!w || d->GetParent() == w)) return d;
    }
    return nullptr;
  }

  void ApplyAndWait(CDeviceDlg* w) {
    w->OnApplyChanges();
    // Both conditions are needed, since the window may still have work running once the apply
    // itself is over. Pumping keeps the event loop going, through which the result gets back to
    // the window.
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying() && !w->Work()->Busy(); }, 10s));
  }

  // The cases of the tables reach these.
 public:
  // A device server whose row matches what the simulator reports.
  void AddServer(const std::string& name, const std::string& ip, const std::string& version) {
    AddDevice(name, DeviceKind::DeviceServer, ip, version);
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) { r.DefaultGateway = "0.0.0.0"; });
  }
  // A missing row comes back as a default record, so the comparison fails with plain values and
  // the test does not crash.
  DeviceRecord Row(const std::string& name) { return globals.DeviceTable.GetNode(name).value_or(DeviceRecord{}); }

  std::unique_ptr<CDeviceServerMaintenance> maintenance;
  // With StartLayer2.
  std::unique_ptr<lhlib::Host> l2host = lhlib::MakeSystemHost();
  std::unique_ptr<lhlib::Driver> l2driver = lhlib::MakeSystemDriver();
  // The library is built over the driver and the host and the protocol over the library. Members
  // are destroyed in reverse order of declaration, so each of these goes before what it refers to.
  std::unique_ptr<lhlib::Library> l2lib;
  std::unique_ptr<LibraryMaintenance> l2protocol;
  std::vector<std::string> ipInfo, timeouts;
  int ipInfoResult = 1;                 // -1: the layer-2 write throws
  std::atomic<bool> holdWrites{false};  // the layer-2 write waits while set
  BfLibProtocol bfLib{LinkedBfLibEntryPoints()};
  std::unique_ptr<CSwitchLayer> switchLayer;  // with StartSwitches
  std::unique_ptr<bftest::SimLog> switchLog;
  // Linked in, so that the test's UDP timings are the library's.
  JxLibProtocol jxLib{JxLibEntryPoints{&JXDiscovery, &JXSetIPSettings, &JXReboot, &JXNetRestart}};
  std::unique_ptr<CIoLinkLayer> ioLinkLayer;  // with StartMasters
  std::string masterLog;
};

bool HasAll(const std::string& query, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (query.find(std::string(k) + "=") == std::string::npos) return false;
  return true;
}
// A key counts at the start of the query or straight after an ampersand. For the key 10, both
// "10=x" and "13=30&10=x" match, while "110=x" does not.
bool HasNone(const std::string& query, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (query.find(std::string("&") + k + "=") != std::string::npos || query.rfind(std::string(k) + "=", 0) == 0)
      return false;
  return true;
}

// The ampersand after each query puts one in front of the first parameter of the next, which
// HasNone relies on. Without any requests the result is empty, and the checks for nothing sent
// compare against that.
std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p + "&";
  return all;
}

TEST_F(ApplyTest, WhatADeviceServerApplySendsForEachEdit) {
  // Each case names its simulated device, the version in its row, an edit made in the open window,
  // and a check that gets the joined queries of the write requests sent by Apply.
  struct Case {
    const char* what;
    const char* spec;
    const char* version;
    std::function<void(ApplyTest&, CDeviceDlg*)> edit;
    std::function<void(ApplyTest&, CDeviceDlg*, const std::string& writes)> check;
  };
  const std::string moved = "10.99.0.50";
  const std::vector<Case> cases = {
      {"old style, nothing edited: nothing is sent", "version=Calvorin 8.10;ports=2", "Calvorin 8.10",
       [](ApplyTest&, CDeviceDlg*) {},
       [](ApplyTest& t, CDeviceDlg* w, const std::string& writes) {
         EXPECT_EQ(writes, "");
         EXPECT_TRUE(t.ipInfo.empty());
         EXPECT_TRUE(t.timeouts.empty());
         EXPECT_EQ(w->RebootPending(), 0);
       }},
      {"old style, a setting without the address: 13 to 15, not 10 to 12", "version=Calvorin 8.10;ports=2",
       "Calvorin 8.10", [](ApplyTest&, CDeviceDlg* w) { EditSetting(w, "13", "30"); },
       [](ApplyTest&, CDeviceDlg* w, const std::string& writes) {
         EXPECT_TRUE(HasAll(writes, {"13", "14", "15", "20", "A4"})) << writes;
         EXPECT_TRUE(HasNone(writes, {"10", "11", "12"})) << writes;
         EXPECT_NE(writes.find("13=30"), std::string::npos) << writes;
         EXPECT_EQ(w->RebootPending(), 0);
         EXPECT_EQ(SettingValue(w, "13"), "30");  // read back from the device
         EXPECT_FALSE(Software(w)->IsChanged());
       }},
      {"old style, the address: the whole group 10 to 15 and a reboot pending", "version=Calvorin 8.10;ports=2",
       "Calvorin 8.10", [moved](ApplyTest&, CDeviceDlg* w) { EditSetting(w, "10", moved); },
       [moved](ApplyTest& t, CDeviceDlg* w, const std::string& writes) {
         EXPECT_TRUE(HasAll(writes, {"10", "11", "12", "13", "14", "15"})) << writes;
         EXPECT_NE(writes.find("10=" + moved), std::string::npos) << writes;
         EXPECT_EQ(w->RebootPending(), 1);
         EXPECT_EQ(t.Row(w->DeviceName()).IpAddress, moved);
         EXPECT_EQ(w->WorkingCopy().IpAddress, moved);
         // An address changed on the Software Settings page travels with the web request, so the
         // layer-2 write must not be used as well. The last case is the opposite: an address from
         // the General page goes by layer 2 and the web gets nothing.
         EXPECT_TRUE(t.ipInfo.empty());
       }},
      {"new style, General marked changed and back: only the boot time-out", "version=Calvorin 10.2;ports=2",
       "Calvorin 10.2",
       [](ApplyTest&, CDeviceDlg* w) {
         const wxString name = General(w)->NameEdit()->GetValue();
         // SetValue raises the text event, so the page is marked as changed although the name ends
         // up as it was. Apply then finds no field that differs and has just the boot time-out
         // left to send.
         General(w)->NameEdit()->SetValue("Other");
         General(w)->NameEdit()->SetValue(name);
       },
       [](ApplyTest& t, CDeviceDlg* w, const std::string& writes) {
         EXPECT_EQ(writes, "");
         EXPECT_EQ(t.timeouts.size(), 1u);
         EXPECT_TRUE(t.ipInfo.empty());
         EXPECT_FALSE(General(w)->IsChanged());
       }},
      {"new style, LOCAL to REMOTE of a secured device: status 13, nothing sent", "version=Calvorin 10.2;ports=2",
       "Calvorin 10.2",
       [](ApplyTest& t, CDeviceDlg* w) {
         // The status is set after the window has opened, so Apply has to take it from the table.
         // Going to REMOTE turns OnLineSecured into OnLineTcpSecured.
         t.globals.DeviceTable.SetNodeStatus(w->DeviceName(), DeviceStatus::OnLineSecured);
         Choose(General(w)->DetectionChoice(), 1);
       },
       [](ApplyTest& t, CDeviceDlg* w, const std::string& writes) {
         EXPECT_EQ(writes, "");
         EXPECT_EQ(t.Row(w->DeviceName()).Status, DeviceStatus::OnLineTcpSecured);
         EXPECT_EQ(t.Row(w->DeviceName()).DetectionType, DetectionType::Remote);
         EXPECT_EQ(w->WorkingCopy().DetectionType, DetectionType::Remote);
         EXPECT_TRUE(t.ipInfo.empty());
       }},
      {"General, a new address of a LOCAL device: by layer 2, then a reboot pending", "version=V4.12;ports=2", "V4.12",
       [moved](ApplyTest&, CDeviceDlg* w) { General(w)->IpEdit()->SetValue(moved); },
       [moved](ApplyTest& t, CDeviceDlg* w, const std::string& writes) {
         EXPECT_EQ(writes, "");
         EXPECT_EQ(t.ipInfo, std::vector<std::string>{w->DeviceName() + " " + moved});
         EXPECT_TRUE(t.timeouts.empty());  // not new-style firmware
         EXPECT_EQ(w->RebootPending(), 1);
         EXPECT_EQ(w->WorkingCopy().IpAddress, moved);
       }},
  };
  std::vector<std::string> specs;
  // The position in the table ties everything together: case i runs on the simulator at Address(i
  // + 1) and under the name "Dev i+1", so the specs have to keep the order of the cases.
  for (const Case& c : cases) specs.push_back(c.spec);
  StartDevices(specs);
  MakeApplyWindows();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ipInfo.clear();
    timeouts.clear();
    const std::string name = "Dev " + std::to_string(i + 1);
    AddServer(name, Address(static_cast<int>(i) + 1), c.version);
    CDeviceDlg* w = OpenReady(name);
    ASSERT_NE(General(w), nullptr);
    EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
    c.edit(*this, w);
    // Taken after the edit and right before Apply, so that what the window requested while opening
    // is not counted.
    const std::size_t from = LogLines();
    ApplyAndWait(w);
    // The message after the check is evaluated only when the check fails, so front is not called
    // on an empty list.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    c.check(*this, w, Joined(Logged("/goforms/WRITE", from)));
    EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
    // The forced close cannot be vetoed, so the window goes even when a case has left a reboot
    // pending.
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

TEST_F(ApplyTest, ButtonsAreOffWhileAWriteRunsAndASecondApplyDoesNotStart) {
  // The delay of 400 ms per the spec keeps the write running long enough for the second Apply and
  // the close to arrive in the middle of it.
  StartDevices({"version=Calvorin 8.10;ports=2;slow_ms=400"});
  MakeApplyWindows();
  AddServer("Slow", Address(1), "Calvorin 8.10");
  CDeviceDlg* w = OpenReady("Slow");
  EditSetting(w, "13", "30");
  const std::size_t from = LogLines();
  wxCommandEvent click(wxEVT_BUTTON, CDeviceDlg::kApply);
  click.SetEventObject(w->Button(CDeviceDlg::kApply));
  w->Button(CDeviceDlg::kApply)->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(w->Applying());
  for (int id : {CDeviceDlg::kApply, CDeviceDlg::kUndo}) EXPECT_FALSE(w->Button(id)->IsEnabled()) << id;
  w->OnApplyChanges();  // refused while the first runs
  w->Close();           // waits for the write
  // An unforced close during a write leaves the window registered, which is what allows w to be
  // used further down.
  EXPECT_EQ(FindPropertiesWindow("Slow"), w);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying(); }, 10s));
  const std::size_t writes = Logged("/goforms/WRITE", from).size();
  EXPECT_GE(writes, 1u);
  // Gives a second Apply that had been queued, and not refused, the time to show up in the log;
  // the number of writes has to stay the same.
  lh::test::Pump(300ms);
  EXPECT_EQ(Logged("/goforms/WRITE", from).size(), writes);
  EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
}

TEST_F(ApplyTest, TheWaitWindowIsUpWhileTheDeviceIsWrittenAndGoesAtEveryEnd) {
  enum class End { kDone, kRefused, kThrown, kWindowClosed };
  const std::vector<std::pair<const char*, End>> cases = {
      {"written", End::kDone}, {"refused", End::kRefused}, {"thrown", End::kThrown}, {"closed", End::kWindowClosed}};
  StartDevices(std::vector<std::string>(cases.size(), "version=V4.12;ports=2"));
  MakeApplyWindows();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, end] = cases[i];
    SCOPED_TRACE(name);
    boxes.boxes.clear();
    // Chooses how the recording write ends: 0 for a refusal, -1 to throw, and 1 for the case that
    // succeeds and the one whose window is closed.
    ipInfoResult = end == End::kRefused ? 0 : end == End::kThrown ? -1 : 1;
    AddServer(name, Address(static_cast<int>(i) + 1), "V4.12");
    CDeviceDlg* w = OpenReady(name);
    ASSERT_EQ(WaitWindow(), nullptr);
    General(w)->IpEdit()->SetValue("10.99.0." + std::to_string(70 + i));
    // Set before Apply so that the write cannot finish before the wait window and the disabled
    // buttons have been looked at.
    holdWrites = true;
    w->OnApplyChanges();
    CPleaseWaitDlg* wait = WaitWindow(w);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->GetText(), "Please Wait ...");
    for (int id : {CDeviceDlg::kApply, CDeviceDlg::kUndo, CDeviceDlg::kLoad, CDeviceDlg::kSave})
      EXPECT_FALSE(w->Button(id)->IsEnabled()) << id;
    if (end == End::kDone) {
      lh::test::Pump(100ms);
      EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-apply-wait.png"));
    }
    // The window is closed while its write is still held. From here on w may be deleted at any
    // time, so this case finds its window by name and leaves the loop early.
    if (end == End::kWindowClosed) w->Close(true);
    holdWrites = false;
    if (end == End::kWindowClosed) {
      ASSERT_TRUE(lh::test::PumpUntil([&] { return windows->RunningWork() == 0 && !FindPropertiesWindow(name); }, 10s));
      lh::test::Pump(50ms);
      EXPECT_EQ(WaitWindow(), nullptr);
      continue;
    }
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying() && !w->Work()->Busy(); }, 10s));
    lh::test::Pump(50ms);
    EXPECT_EQ(WaitWindow(), nullptr);
    // Load and Save come back with Apply: a write must not leave them off for good.
    for (int id : {CDeviceDlg::kApply, CDeviceDlg::kUndo, CDeviceDlg::kLoad, CDeviceDlg::kSave})
      EXPECT_TRUE(w->Button(id)->IsEnabled()) << id;
    // The list is not cleared between the cases, so its size shows exactly one write for each case
    // so far, including those that were refused or threw.
    EXPECT_EQ(ipInfo.size(), i + 1);
    ASSERT_EQ(boxes.boxes.size(), end == End::kDone ? 0u : 1u);
    if (end != End::kDone) {
      EXPECT_EQ(boxes.boxes[0].title, "Apply Changes ...");
    }
    // A reboot is due only when the device has taken the address; after a refusal or an exception
    // nothing may be left pending for the close.
    EXPECT_EQ(w->RebootPending(), end == End::kDone ? 1 : 0);
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

TEST_F(ApplyTest, UndoShowsTheWorkingCopyAgain) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  MakeApplyWindows();
  AddServer("Undo", Address(1), "Calvorin 8.10");
  // Changed before the window opens, since the working copy that Undo returns to is taken from the
  // row at that time.
  globals.DeviceTable.ModifyNode("Undo", [](DeviceRecord& r) {
    r.IpMode = IpMode::Dhcp;
    r.BootTimeout = kBootTimeoutNotRead;
  });
  CDeviceDlg* w = OpenReady("Undo");
  CKYGeneralPage* g = General(w);
  ASSERT_NE(g, nullptr);
  g->NameEdit()->SetValue("Renamed");
  Choose(g->IpModeChoice(), 2);
  g->BootTimeoutEdit()->ChangeValue("7");
  ASSERT_TRUE(g->IsChanged());
  w->OnUndoChanges();
  EXPECT_EQ(g->NameEdit()->GetValue(), "Undo");
  EXPECT_EQ(g->IpModeChoice()->GetSelection(), 1);  // DHCP IP
  EXPECT_FALSE(g->IpEdit()->IsEnabled());
  EXPECT_EQ(g->BootTimeoutEdit()->GetValue(), "7");  // an unknown time-out leaves the field
  EXPECT_FALSE(g->IsChanged());
  // On the Software Settings page: the values read at opening.
  EditSetting(w, "13", "30");
  w->OnUndoChanges();
  EXPECT_EQ(SettingValue(w, "13"), "0");
  EXPECT_FALSE(Software(w)->IsChanged());
  // Undo works on what the window already holds, so neither of the two calls may send a write to
  // the device.
  EXPECT_EQ(Requests("/goforms/WRITE"), 0);
}

// After an Apply the device's read-back is what Undo returns to: a later Apply of another
// setting does not write the value from before the first one back.
TEST_F(ApplyTest, UndoAfterAnApplyReturnsToWhatTheDeviceHoldsNow) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  MakeApplyWindows();
  AddServer("Baud", Address(1), "Calvorin 8.10");
  CDeviceDlg* w = OpenReady("Baud");
  ASSERT_EQ(SettingValue(w, "42_01"), "9600");
  EditSetting(w, "42_01", "38400");
  ApplyAndWait(w);
  ASSERT_EQ(SettingValue(w, "42_01"), "38400");
  w->OnUndoChanges();
  EXPECT_EQ(SettingValue(w, "42_01"), "38400");
  EXPECT_FALSE(Software(w)->IsChanged());
  const std::size_t from = LogLines();
  EditSetting(w, "13", "30");
  ApplyAndWait(w);
  const std::string writes = Joined(Logged("/goforms/WRITE", from));
  // An Apply sends unchanged settings along with the edited one, here 42_01 together with 13. A
  // stale base value would therefore quietly set the device back to 9600.
  EXPECT_NE(writes.find("42_01=38400"), std::string::npos) << writes;
  EXPECT_EQ(writes.find("42_01=9600"), std::string::npos) << writes;
  EXPECT_EQ(SettingValue(w, "42_01"), "38400");  // read back from the device again
}

TEST_F(ApplyTest, APendingRebootIsDoneAtCloseAtTheOldAddress) {
  // Bit 0x08 (web reboot) is a secured device's: the simulators speak HTTPS.
  StartDevices({"version=Calvorin 8.10;ports=2;secure=1", "version=Calvorin 8.10;ports=2;secure=1"});
  MakeApplyWindows();
  const std::vector<std::pair<std::string, bool>> cases = {{"Closed", false}, {"Console closed", true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, consoleCloses] = cases[i];
    SCOPED_TRACE(name);
    const std::string old = Address(static_cast<int>(i) + 1);
    const std::string moved = "10.99.0." + std::to_string(60 + i);
    AddServer(name, old, "Calvorin 8.10");
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) { r.CapabilityFlags = 0x08; });
    CDeviceDlg* w = OpenReady(name);
    EditSetting(w, "10", moved);
    ApplyAndWait(w);
    ASSERT_EQ(w->RebootPending(), 1);
    // Noted after the Apply, so that the reset requests counted below are those made by closing.
    const std::size_t from = LogLines();
    if (consoleCloses) {
      // The console's own close waits for the work itself, up to the limit given, while closing a
      // single window returns at once and the test has to wait for RunningWork to reach 0.
      windows->CloseAllProperties(10s);
    } else {
      w->Close(true);
      ASSERT_TRUE(lh::test::PumpUntil([&] { return windows->RunningWork() == 0; }, 10s));
    }
    lh::test::Pump(50ms);
    std::ifstream in(LogPath());
    std::vector<std::string> reboots;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
      if (n >= from && line.find("/goforms/resetUnit") != std::string::npos) reboots.push_back(line);
    ASSERT_EQ(reboots.size(), 1u);
    // Until it restarts the device still answers at its old address, so the reset has to go there
    // although the row already has the new one. For the first case that is a request to Address(1)
    // with the row at 10.99.0.60.
    EXPECT_NE(reboots[0].find(old), std::string::npos) << reboots[0];
    EXPECT_EQ(Row(name).IpAddress, moved);
    // A pending reboot is carried out without a question to the user, as the edits themselves have
    // been applied.
    EXPECT_TRUE(asked.empty());
  }
}

TEST_F(ApplyTest, AWriteThatFailsPartWaySaysWhatReachedTheDeviceAndShowsTheDevice) {
  // The security group goes in the last request, which the device refuses.
  StartDevices({"version=Calvorin 8.10;ports=4;access_error=&A2="});
  MakeApplyWindows();
  AddServer("Half", Address(1), "Calvorin 8.10");
  CDeviceDlg* w = OpenReady("Half");
  EditSetting(w, "13", "30");
  EditSetting(w, "A2", "0");
  ApplyAndWait(w);
  // At least two requests are needed for a failure part-way: the first carries 13 and is taken, a
  // later one carries A2 and is refused.
  ASSERT_GE(Logged("/goforms/WRITE").size(), 2u);
  ASSERT_FALSE(boxes.boxes.empty());
  const Box& box = boxes.boxes.back();
  EXPECT_EQ(box.title, "Apply Changes ...");
  EXPECT_NE(box.text.find("Experienced some difficulty in loading new settings into the device!"), std::string::npos);
  EXPECT_NE(box.text.find("These settings reached the device: 13."), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("These did not: A2."), std::string::npos) << box.text;
  // The page shows what the device holds, the row is the device's.
  EXPECT_EQ(SettingValue(w, "13"), "30");
  // The edit was 0, so showing 1 proves that the page was filled from the device again and did not
  // keep the refused value.
  EXPECT_EQ(SettingValue(w, "A2"), "1");
  EXPECT_EQ(Row("Half").IpAddress, Address(1));
  EXPECT_EQ(w->WorkingCopy().IpAddress, Address(1));
  EXPECT_EQ(w->RebootPending(), 0);
}

// Writes the four bytes in memory order, so 10, 99, 0, 51 becomes 10.99.0.51. The pointer must
// lead to at least four bytes.
std::string IpText(const std::uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The General page's layer-2 writes through LHLib and lhdrvd: one device answers the web
// requests (webdevsim) and layer 2 and TCP (l2devsim) at the same address, under the row's MAC.
TEST_F(ApplyTest, TheGeneralPagesLayer2WritesReachTheSimulator) {
  struct Case {
    const char* what;
    const char* version;
    const char* fault;    // l2devsim's, for this device
    const char* ip;       // typed into the General page ("" none)
    const char* timeout;  // typed into the boot time-out field ("" none)
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"a LOCAL device's new address is sent by layer 2 and stored", "V4.12", "", "10.99.0.51", "", true},
      {"a new-style device's boot time-out reaches it by TCP", "Calvorin 10.2", "", "", "9", true},
      {"a new address the device refuses (echoes other settings)", "V4.12", "ipset * wrong_echo", "10.99.0.53", "",
       false},
      {"a new address the device does not answer", "V4.12", "ipset * drop", "10.99.0.54", "", false},
  };
  // A single digit follows the fixed zero, so the addresses stay well formed for up to nine cases.
  // The same function fills the simulator's section and the row, which is how a write finds its
  // device.
  const auto mac = [](std::size_t i) { return "00:C0:4E:21:27:0" + std::to_string(i + 1); };
  std::vector<std::string> specs;
  std::string devices;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string address = Address(static_cast<int>(i) + 1);
    specs.push_back(std::string("version=") + cases[i].version + ";ports=2");
    devices += "[device]\nmac = " + mac(i) + "\nstored = " + address + "/255.255.255.0/0.0.0.0\nboot_timeout = 5\n";
    // The fault line is added straight after the fields of its own device section, so it applies
    // to that device alone.
    if (*cases[i].fault) devices += std::string("fault = ") + cases[i].fault + "\n";
  }
  StartDevices(specs);
  // Comes after StartDevices, because the layer-2 simulator runs in the namespace of the devices
  // and dereferences it.
  StartLayer2(devices);
  MakeApplyWindows(true);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    std::string name = "L2 " + std::to_string(i + 1);
    const std::string address = Address(static_cast<int>(i) + 1);
    AddServer(name, address, c.version);
    globals.DeviceTable.ModifyNode(name, [&](DeviceRecord& r) {
      r.MacAddress = mac(i);
      r.DetectionType = DetectionType::Local;
      r.BootTimeout = 5;
    });
    CDeviceDlg* w = OpenReady(name);
    ASSERT_NE(General(w), nullptr);
    if (*c.ip) General(w)->IpEdit()->SetValue(c.ip);
    if (*c.timeout) General(w)->BootTimeoutEdit()->SetValue(c.timeout);
    if (!c.accepted) {
      // What needs no device is kept all the same.
      name += " too";
      // The refused cases also change the name. The variable changes with it, so the later row
      // lookups by name succeed only if the rename was kept despite the refused address.
      General(w)->NameEdit()->SetValue(name);
    }
    const std::size_t webFrom = LogLines();
    ApplyAndWait(w);
    EXPECT_TRUE(Logged("/goforms/WRITE", webFrom).empty());
    std::size_t sets = 0;
    // Counts the address-setting frames that arrived for this device's MAC; the comparison adds 1
    // for a match and 0 otherwise.
    for (const auto& f : lh::test::SimFrames(Layer2Log(), "in", lhlib::ADMIN_IPINFO_SET)) sets += f.dst == mac(i);
    const auto macBytes = MacTextToBytes(mac(i));
    ASSERT_TRUE(macBytes);
    lhlib::IpInfo stored{}, current{};
    // The device reports the settings it has stored and those in use. An accepted address shows in
    // the stored ones while the reboot is pending; for a refused one the address in use is what
    // the row has to agree with.
    ASSERT_EQ(l2lib->GetDeviceIpInfo(macBytes->data(), &stored, &current), LH_STATUS_SUCCESS);
    const std::string shown = General(w)->IpEdit()->GetValue().ToStdString();
    if (*c.ip && c.accepted) {
      EXPECT_EQ(sets, 1u);
      EXPECT_EQ(IpText(stored.Address) + "/" + IpText(stored.Mask) + "/" + IpText(stored.Gateway),
                std::string(c.ip) + "/255.255.255.0/0.0.0.0");
      EXPECT_EQ(Row(name).IpAddress, c.ip);
      EXPECT_EQ(w->WorkingCopy().IpAddress, c.ip);
      EXPECT_EQ(shown, c.ip);
      EXPECT_EQ(w->RebootPending(), 1);
      EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    } else if (*c.ip) {
      // An accepted write takes exactly one frame, but a faulty or missing answer may lead to
      // repeats, so here the count has only a lower bound.
      EXPECT_GE(sets, 1u);
      // The device still answers at its address: the row, the window and the page stay there.
      EXPECT_EQ(IpText(current.Address), address);
      ASSERT_TRUE(globals.DeviceTable.GetNode(name));
      EXPECT_EQ(Row(name).IpAddress, address);
      EXPECT_EQ(w->WorkingCopy().IpAddress, address);
      EXPECT_EQ(shown, address);
      EXPECT_EQ(w->RebootPending(), 0);
      ASSERT_FALSE(boxes.boxes.empty());
      EXPECT_EQ(boxes.boxes.back().title, "Apply Changes ...");
      if (i == 2) {
        lh::test::Pump(100ms);
        EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-apply-refused.png"));
      }
    }
    if (*c.timeout) {
      // The boot time-out takes a different route from the address, so no address-setting frame
      // may appear. The value is then asked from the device itself, not taken from the row.
      EXPECT_EQ(sets, 0u);
      const auto ip = IpTextToBytes(address);
      ASSERT_TRUE(ip);
      std::uint8_t held = 0;
      ASSERT_EQ(l2protocol->IpGetDeviceBootTimeout(ip->data(), &held), LH_STATUS_SUCCESS);
      EXPECT_EQ(static_cast<int>(held), 9);
      EXPECT_EQ(Row(name).BootTimeout, 9);
      EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    }
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

TEST_F(ApplyTest, YesToTheCloseQuestionAppliesAndClosesWhenTheWriteHasEnded) {
  StartDevices({"version=V4.12;ports=2"});
  MakeApplyWindows();
  windows->Deps().apply = nullptr;
  answer = CloseAnswer::kYes;
  AddServer("Asked", Address(1), "V4.12");
  CDeviceDlg* w = OpenReady("Asked");
  General(w)->IpEdit()->SetValue("10.99.0.88");
  // An unforced close, so that the window can put its question. After the answer yes it stays
  // until the write has ended, and w must not be used once it has gone, so the wait goes by name.
  w->Close();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(lh::test::PumpUntil([] { return FindPropertiesWindow("Asked") == nullptr; }, 10s));
  EXPECT_EQ(ipInfo, std::vector<std::string>{"Asked 10.99.0.88"});
  // The reboot at close has no device layer here: the row keeps the address the device answers at.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return windows->RunningWork() == 0; }, 10s));
  EXPECT_EQ(Row("Asked").IpAddress, Address(1));
}

TEST_F(ApplyTest, ASwitchApplySendsOnlyWhatChangedAndDhcpOnAlone) {
  // Two outcomes are listed for each case, because the row after Apply and the settings of the
  // switch may differ until the next scan. The commands are those logged by the simulator, in
  // order, with the refused ones marked.
  struct Case {
    const char* what;
    const char* sim;  // the switch's DHCP flag and faults
    int mode;         // the row's IP mode at opening
    std::function<void(CBFGeneralPage*, const std::string& moved)> edit;
    std::vector<std::string> logged;  // the settings commands the switch took, faults marked
    int rowMode;                      // the row after Apply (and after the next scan, where it matches)
    bool rowMoved;
    int switchMode;  // what the switch holds, as a scan finds it
    bool switchMoved;
    bool errorBox;
  };
  const auto newAddress = [](CBFGeneralPage* p, const std::string& moved) { p->IpAddressEdit()->SetValue(moved); };
  const std::vector<Case> cases = {
      // The row takes the edited fields all the same; the next refresh brings the leased address.
      {"DHCP on with an edited address: only the mode",
       "dhcp=00",
       IpMode::Static,
       [](CBFGeneralPage* p, const std::string& moved) {
         // The address is typed while the mode is still static, and DHCP is chosen afterwards. On
         // this page choice 0 is DHCP and 1 is static, unlike the device-server page, where 1 is
         // DHCP.
         p->IpAddressEdit()->SetValue(moved);
         Choose(p->IpModeCombo(), 0);
       },
       {"dhcp"},
       IpMode::Dhcp,
       true,
       IpMode::Dhcp,
       false,
       false},
      {"a new address",
       "dhcp=00",
       IpMode::Static,
       newAddress,
       {"ip"},
       IpMode::Static,
       true,
       IpMode::Static,
       true,
       false},
      {"a refused address: the row keeps the switch's",
       "dhcp=00,fault=refuse,fault-on=ip",
       IpMode::Static,
       newAddress,
       {"ip fault"},
       IpMode::Static,
       false,
       IpMode::Static,
       false,
       true},
      {"static with an address, the address refused: the mode taken, the address kept",
       "dhcp=01,fault=refuse,fault-on=ip",
       IpMode::Dhcp,
       [](CBFGeneralPage* p, const std::string& moved) {
         Choose(p->IpModeCombo(), 1);
         p->IpAddressEdit()->SetValue(moved);
       },
       {"dhcp", "ip fault"},
       IpMode::Static,
       false,
       IpMode::Static,
       false,
       true},
      {"the serial number only: nothing is sent",
       "dhcp=00",
       IpMode::Static,
       [](CBFGeneralPage* p, const std::string&) { p->SerialEdit()->SetValue("S-9"); },
       {},
       IpMode::Static,
       false,
       IpMode::Static,
       false,
       false},
  };
  const auto mac = [](std::size_t i) { return "02:00:00:00:00:0" + std::to_string(i + 1); };
  const auto old = [](std::size_t i) { return "10.99.0." + std::to_string(30 + i); };
  const auto moved = [](std::size_t i) { return "10.99.0." + std::to_string(50 + i); };
  std::vector<std::string> specs;
  for (std::size_t i = 0; i < cases.size(); ++i)
    specs.push_back("mac=" + mac(i) + ",ip=" + old(i) + ",mask=255.255.255.0,gw=0.0.0.0," + cases[i].sim);
  // The short timings hold for the life of this object, so it is made before the simulator starts
  // and lasts until after the final scan.
  bftest::TimingsScope fast(bftest::FastTimings());
  StartSwitches(specs);
  MakeApplyWindows();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    const std::string name = "Sw " + std::to_string(i + 1);
    AddDevice(name, DeviceKind::ManagedSwitch, old(i), "1.0");
    globals.DeviceTable.ModifyNode(name, [&](DeviceRecord& r) {
      r.MacAddress = mac(i);
      r.IpMode = c.mode;
      r.DefaultGateway = "0.0.0.0";
    });
    CDeviceDlg* w = OpenReady(name);
    auto* page = dynamic_cast<CBFGeneralPage*>(w->Pages().at(0));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
    c.edit(page, moved(i));
    const std::size_t mark = switchLog->Mark();
    ApplyAndWait(w);
    std::vector<std::string> logged;
    // The layer's search for the switch's own model name changes nothing.
    for (const bftest::SimEntry& e : switchLog->Since(mark, mac(i)))
      if (e.command != "search")
        logged.push_back(e.command + (e.notes.find("fault") != std::string::npos ? " fault" : ""));
    EXPECT_EQ(logged, c.logged);
    const std::string rowIp = c.rowMoved ? moved(i) : old(i);
    EXPECT_EQ(Row(name).IpMode, c.rowMode);
    EXPECT_EQ(Row(name).IpAddress, rowIp);
    EXPECT_EQ(w->WorkingCopy().IpAddress, rowIp);
    EXPECT_EQ(page->IpAddressEdit()->GetValue(), rowIp);
    EXPECT_EQ(boxes.boxes.size(), c.errorBox ? 1u : 0u);
    // The page counts as unmodified after a refusal too, since its fields then show the address
    // that the switch has kept.
    EXPECT_FALSE(page->Modified());
    w->Close(true);
    lh::test::Pump(50ms);
  }
  // What the switches hold now, as a scan finds them.
  switchLayer->ScanSwitches();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const DeviceRecord row = Row("Sw " + std::to_string(i + 1));
    EXPECT_EQ(row.IpMode, cases[i].switchMode);
    EXPECT_EQ(row.IpAddress, cases[i].switchMoved ? moved(i) : old(i));
  }
}

TEST_F(ApplyTest, RenamingOnTheGeneralPageTakesTheChildrenAlongForEveryFamily) {
  StartDevices({"version=V4.12;ports=2"});
  MakeApplyWindows();
  const std::vector<std::pair<std::string, int>> families = {
      {"Server", DeviceKind::DeviceServer}, {"Switch", DeviceKind::ManagedSwitch}, {"Unit", DeviceKind::OtherHardware}};
  int n = 1;
  for (const auto& [name, kind] : families) {
    SCOPED_TRACE(name);
    kind == DeviceKind::DeviceServer ? AddServer(name, Address(n), "V4.12") : AddDevice(name, kind, Address(n), "");
    // Each family uses two addresses, one for the device and one for its child, and n moves on by
    // two: 1 and 2, then 3 and 4, then 5 and 6.
    AddDevice(name + " child", DeviceKind::OtherHardware, Address(n + 1), "");
    n += 2;
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) {
      r.IpMode = IpMode::Static;
      r.DefaultGateway = "0.0.0.0";
    });
    globals.DeviceTable.ModifyNode(name + " child", [&](DeviceRecord& r) { r.ParentName = name; });
    CDeviceDlg* w = OpenReady(name);
    wxTextCtrl* text = nullptr;
    // The General pages of the families do not share one type with a name field, so both casts are
    // tried; text stays null when neither fits, and the check below catches that.
    if (auto* ky = dynamic_cast<CKYGeneralPage*>(w->Pages()[0])) text = ky->NameEdit();
    if (auto* base = dynamic_cast<CGeneralPageBase*>(w->Pages()[0])) text = base->NameEdit();
    ASSERT_NE(text, nullptr);
    text->SetValue(name + " 2");
    ApplyAndWait(w);
    // The old name must be gone from the table, which shows that the row was renamed and not
    // copied.
    EXPECT_EQ(globals.DeviceTable.FindNodeIndex(name), -1);
    EXPECT_EQ(Row(name + " 2").Kind, kind);
    EXPECT_EQ(Row(name + " child").ParentName, name + " 2");
    EXPECT_EQ(w->GetTitle(), name + " 2 - Properties");
    EXPECT_EQ(w->DeviceName(), name + " 2");
    EXPECT_TRUE(boxes.boxes.empty());
    // Undo shows the applied name, not the one from before.
    text->SetValue("Other");
    w->OnUndoChanges();
    EXPECT_EQ(text->GetValue(), name + " 2");
    w->Close(true);
    lh::test::Pump(50ms);
  }
  // A new name concerns the console's table alone, so no layer-2 write may have been made for any
  // of the three families.
  EXPECT_TRUE(ipInfo.empty());
}

TEST_F(ApplyTest, AnIoLinkMasterApplyOfItsAddressAndOfItsConfiguration) {
  struct Case {
    const char* what;
    const char* sim;     // the master's faults
    bool configuration;  // the Software Settings page's text, else the General page's address
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the address", "", false, false},
      {"the address refused: the row keeps the master's", "mode = status0\n", false, true},
      {"the configuration", "", true, false},
      {"the configuration refused: the page keeps the edit",
       "web_fault = html\nweb_fault_path = /api/config/data\n"
       "web_fault_method = POST\n",
       true, true},
  };
  const auto id = [](std::size_t i) { return "M" + std::to_string(i + 1); };
  const auto old = [](std::size_t i) { return "10.99.0." + std::to_string(40 + i); };
  const auto moved = [](std::size_t i) { return "10.99.0." + std::to_string(50 + i); };
  std::string config;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The fault lines follow the generated section directly, so they belong to the master just
    // described.
    config += lh::test::MasterSection(id(i), "02:5A:C7:70:00:0" + std::to_string(i + 1),
                                      old(i) + "/255.255.255.0/0.0.0.0", {"text = IOLM"}) +
              cases[i].sim;
    addresses.push_back(old(i));
    // The master keeps answering at its old address: the read after the change is refused there.
    if (!cases[i].configuration) addresses.push_back(moved(i));
  }
  bftest::TimingsScope fast(bftest::FastTimings());
  StartMasters(config, addresses);
  MakeApplyWindows();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    const std::string name = "Master " + std::to_string(i + 1);
    AddDevice(name, DeviceKind::IoLinkMaster, old(i), "1.0");
    globals.DeviceTable.ModifyNode(name, [&](DeviceRecord& r) {
      // The serial number in the row equals the id in the simulator's section, so the row and the
      // simulated master stand for the same device.
      r.SerialNumber = id(i);
      r.IpMode = IpMode::Static;
      r.DefaultGateway = "0.0.0.0";
    });
    CDeviceDlg* w = OpenReady(name);
    auto* general = dynamic_cast<CJXGeneralPage*>(w->Pages().at(0));
    auto* software = dynamic_cast<CJXSoftwarePage*>(w->Pages().at(1));
    ASSERT_NE(general, nullptr);
    ASSERT_NE(software, nullptr);
    ASSERT_TRUE(software->HasData()) << "the configuration was not read at opening";
    const std::string original = ioLinkLayer->IOLinkGetData(name, "/api/config/data");
    // Taken after the direct read above, so that neither the opening nor that read counts as
    // traffic of the Apply.
    const std::size_t mark = MasterLogLines();
    const std::string master = "\"id\":\"" + id(i) + "\"";
    if (!c.configuration) {
      // The master's own command, sent where it still answers, with the new address in it.
      general->IpAddressEdit()->SetValue(moved(i));
      ApplyAndWait(w);
      // The comma after the command number is part of the searched text, so that 8 does not match
      // a longer number that begins with it.
      const auto sent = MasterLog({"\"dir\":\"in\"", "\"cmd\":8,", master}, mark);
      ASSERT_FALSE(sent.empty());
      char bytes[9];
      std::snprintf(bytes, sizeof bytes, "0a6300%02x", 50 + static_cast<int>(i));
      for (const std::string& line : sent) {
        EXPECT_NE(line.find("\"dst\":\"" + old(i) + "\""), std::string::npos) << line;
        EXPECT_NE(line.find(bytes), std::string::npos) << line;
      }
      const std::string rowIp = c.refused ? old(i) : moved(i);
      EXPECT_EQ(Row(name).IpAddress, rowIp);
      EXPECT_EQ(w->WorkingCopy().IpAddress, rowIp);
      EXPECT_EQ(general->IpAddressEdit()->GetValue(), rowIp);
      EXPECT_FALSE(general->Modified());
      EXPECT_TRUE(MasterLog({"\"method\":\"POST\""}, mark).empty());
      // Undo on the General page shows the row again.
      general->NameEdit()->SetValue("Other");
      w->OnUndoChanges();
      EXPECT_EQ(general->NameEdit()->GetValue(), name);
      EXPECT_FALSE(general->Modified());
    } else {
      // POSTed from the Software Settings page; a web page for an answer fails.
      w->Sheet()->SetSelection(1);
      std::string edited = software->BuildConfigText();
      const std::size_t at = edited.find("\"IOLM\"");
      ASSERT_NE(at, std::string::npos) << edited;
      edited.replace(at, 6, "\"n2\"");
      software->LoadConfigText(edited, false);
      // Taken from the page after loading, since this text and not the edited input is what Apply
      // is expected to post; the comparison with the master further down needs the exact same
      // form.
      const std::string sent = software->BuildConfigText();
      ApplyAndWait(w);
      const auto posts = MasterLog({"\"method\":\"POST\"", "\"path\":\"/api/config/data\""}, mark);
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_NE(posts[0].find(c.refused ? "\"status\":500" : "\"status\":200"), std::string::npos) << posts[0];
      EXPECT_NE(posts[0].find("\"address\":\"" + old(i) + "\""), std::string::npos) << posts[0];
      // What the master holds; after a write that took, the row was read again from it.
      EXPECT_EQ(ioLinkLayer->IOLinkGetData(name, "/api/config/data"), c.refused ? original : sent);
      // After a write that took, the master is asked for its settings again; after a refusal no
      // such command may appear. The search result is therefore empty exactly in the refused case.
      EXPECT_EQ(MasterLog({"\"dir\":\"in\"", "\"cmd\":1,", master}, mark).empty(), c.refused);
      EXPECT_EQ(Row(name).IpAddress, old(i));
      EXPECT_EQ(software->Modified(), c.refused);  // kept for another try
      if (!c.refused) {
        // Undo now rebuilds from what was sent.
        software->LoadConfigText(original, false);
        w->OnUndoChanges();
        EXPECT_NE(software->BuildConfigText().find("n2"), std::string::npos);
        EXPECT_FALSE(software->Modified());
      }
    }
    ASSERT_EQ(boxes.boxes.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(boxes.boxes[0].title, "Apply Changes ...");
    }
    // Unlike an address change on a device server, neither kind of change leaves a reboot for the
    // close to carry out.
    EXPECT_EQ(w->RebootPending(), 0);
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

}  // namespace
}  // namespace lh::console::test
