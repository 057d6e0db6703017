// Apply and Undo of a device server's properties window under Xvfb, against webdevsim: what
// reaches the device for each edit, the row afterwards, the reboot left pending for Close, and
// a write that fails part-way.
#include "fail_on_assert.hpp"
#include "properties_env.hpp"

#include "device_server_maintenance.hpp"
#include "general_pages.hpp"
#include "jx_software_page.hpp"
#include "ky_general_page.hpp"
#include "ky_software_page.hpp"
#include "xvfb.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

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
    PropertyPage::SetQuestionHandler(nullptr);
  }

  void MakeApplyWindows() {
    PropertiesDeps d = Deps();
    d.pages = DefaultFamilyPages();
    d.settleAfterWrite = 0ms;
    // The layer-2 writes record the row as the device would be told it.
    d.setDeviceIpInfo = [this](const std::string& n) {
      const auto row = globals.DeviceTable.GetNode(n);
      ipInfo.push_back(n + " " + (row ? row->IpAddress : "-"));
      return ipInfoResult;
    };
    d.setBootloaderTimeout = [this](const std::string& n) {
      const auto row = globals.DeviceTable.GetNode(n);
      timeouts.push_back(n + " " + (row ? std::to_string(row->BootTimeout) : "-"));
      return 1;
    };
    d.webRebootDevice = [this](const std::string& n) { return maintenance->WebRebootDevice(n); };
    // The switch layer's writes: what the switch would be told, and its answer.
    d.setSwitchDhcpMode = [this](const std::string& n, const DeviceRecord& current) {
      const DeviceRecord r = Row(n);
      switchCalls.push_back("dhcp " + n + " at " + current.IpAddress + " " + std::to_string(r.IpMode));
      return switchResult;
    };
    d.setSwitchIpSettings = [this](const std::string& n, const DeviceRecord& current) {
      const DeviceRecord r = Row(n);
      switchCalls.push_back("ip " + n + " at " + current.IpAddress + " " + r.IpAddress + " " + r.SubnetMask + " " +
                            r.DefaultGateway);
      return switchResult;
    };
    windows = std::make_unique<CPropertiesWindows>(std::move(d));
  }

  // The queries of the requests to path since line `from` of the simulator's log.
  std::vector<std::string> Logged(const std::string& path, std::size_t from = 0) {
    std::ifstream in(LogPath());
    std::vector<std::string> out;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < from || line.find("\"path\":\"" + path + "\"") == std::string::npos) continue;
      const std::size_t q = line.find("\"query\":\"");
      out.push_back(line.substr(q + 9, line.find('"', q + 9) - q - 9));
    }
    return out;
  }
  std::size_t LogLines() {
    std::ifstream in(LogPath());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  static void Choose(wxChoice* choice, int selection) {
    choice->SetSelection(selection);
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetInt(selection);
    e.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(e);
  }

  static CKYGeneralPage* General(CDeviceDlg* w) { return dynamic_cast<CKYGeneralPage*>(w->Pages().at(0)); }
  static CKYSoftwarePage* Software(CDeviceDlg* w) { return dynamic_cast<CKYSoftwarePage*>(w->Pages().at(1)); }

  // Sets the old-style setting id on the Software Settings page (made the current page).
  static void EditSetting(CDeviceDlg* w, const std::string& id, const std::string& value) {
    CKYSoftwarePage* page = Software(w);
    ASSERT_NE(page, nullptr);
    w->Sheet()->SetSelection(1);
    const auto& entries = page->Entries();
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SettingsEntry& e) { return e.id == id; });
    ASSERT_NE(it, entries.end()) << id;
    page->editValue = [value](const SettingsEntry&, const std::string&) { return std::optional<std::string>(value); };
    ASSERT_TRUE(page->EditItem(page->ItemOfEntry(static_cast<std::size_t>(it - entries.begin())))) << id;
  }

  static std::string SettingValue(CDeviceDlg* w, const std::string& id) {
    for (const SettingsEntry& e : Software(w)->Entries())
      if (e.id == id) return e.value;
    return "?";
  }

  void ApplyAndWait(CDeviceDlg* w) {
    w->OnApplyChanges();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying() && !w->Work()->Busy(); }, 10s));
  }

  // The cases of the tables reach these.
 public:
  // A device server whose row matches what the simulator reports.
  void AddServer(const std::string& name, const std::string& ip, const std::string& version) {
    AddDevice(name, DeviceKind::DeviceServer, ip, version);
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) { r.DefaultGateway = "0.0.0.0"; });
  }
  DeviceRecord Row(const std::string& name) { return globals.DeviceTable.GetNode(name).value_or(DeviceRecord{}); }

  std::unique_ptr<CDeviceServerMaintenance> maintenance;
  std::vector<std::string> ipInfo, timeouts;
  int ipInfoResult = 1;
  std::vector<std::string> switchCalls;
  int switchResult = 1;
};

bool HasAll(const std::string& query, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (query.find(std::string(k) + "=") == std::string::npos) return false;
  return true;
}
bool HasNone(const std::string& query, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (query.find(std::string("&") + k + "=") != std::string::npos || query.rfind(std::string(k) + "=", 0) == 0)
      return false;
  return true;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p + "&";
  return all;
}

TEST_F(ApplyTest, WhatADeviceServerApplySendsForEachEdit) {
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
         EXPECT_TRUE(t.ipInfo.empty());
       }},
      {"new style, General marked changed and back: only the boot time-out", "version=Calvorin 10.2;ports=2",
       "Calvorin 10.2",
       [](ApplyTest&, CDeviceDlg* w) {
         const wxString name = General(w)->NameEdit()->GetValue();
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
    const std::size_t from = LogLines();
    ApplyAndWait(w);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    c.check(*this, w, Joined(Logged("/goforms/WRITE", from)));
    EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

TEST_F(ApplyTest, ButtonsAreOffWhileAWriteRunsAndASecondApplyDoesNotStart) {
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
  EXPECT_EQ(FindPropertiesWindow("Slow"), w);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying(); }, 10s));
  const std::size_t writes = Logged("/goforms/WRITE", from).size();
  EXPECT_GE(writes, 1u);
  lh::test::Pump(300ms);
  EXPECT_EQ(Logged("/goforms/WRITE", from).size(), writes);
  EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
}

TEST_F(ApplyTest, UndoShowsTheWorkingCopyAgain) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  MakeApplyWindows();
  AddServer("Undo", Address(1), "Calvorin 8.10");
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
  EXPECT_EQ(Requests("/goforms/WRITE"), 0);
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
    const std::size_t from = LogLines();
    if (consoleCloses) {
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
    EXPECT_NE(reboots[0].find(old), std::string::npos) << reboots[0];
    EXPECT_EQ(Row(name).IpAddress, moved);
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
  ASSERT_GE(Logged("/goforms/WRITE").size(), 2u);
  ASSERT_FALSE(boxes.boxes.empty());
  const Box& box = boxes.boxes.back();
  EXPECT_EQ(box.title, "Apply Changes ...");
  EXPECT_NE(box.text.find("Experienced some difficulty in loading new settings into the device!"), std::string::npos);
  EXPECT_NE(box.text.find("These settings reached the device: 13."), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("These did not: A2."), std::string::npos) << box.text;
  // The page shows what the device holds, the row is the device's.
  EXPECT_EQ(SettingValue(w, "13"), "30");
  EXPECT_EQ(SettingValue(w, "A2"), "1");
  EXPECT_EQ(Row("Half").IpAddress, Address(1));
  EXPECT_EQ(w->WorkingCopy().IpAddress, Address(1));
  EXPECT_EQ(w->RebootPending(), 0);
}

TEST_F(ApplyTest, AFailedLayer2AddressChangeLeavesTheRowAtTheDevicesAddress) {
  StartDevices({"version=V4.12;ports=2"});
  MakeApplyWindows();
  AddServer("Kept", Address(1), "V4.12");
  CDeviceDlg* w = OpenReady("Kept");
  ipInfoResult = 0;
  General(w)->IpEdit()->SetValue("10.99.0.77");
  General(w)->NameEdit()->SetValue("Kept too");
  ApplyAndWait(w);
  ASSERT_EQ(ipInfo.size(), 1u);
  EXPECT_EQ(Row("Kept too").IpAddress, Address(1));
  EXPECT_EQ(w->WorkingCopy().IpAddress, Address(1));
  EXPECT_EQ(General(w)->IpEdit()->GetValue(), Address(1));
  EXPECT_EQ(w->RebootPending(), 0);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().title, "Apply Changes ...");
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-apply-refused.png"));
}

TEST_F(ApplyTest, YesToTheCloseQuestionAppliesAndClosesWhenTheWriteHasEnded) {
  StartDevices({"version=V4.12;ports=2"});
  MakeApplyWindows();
  windows->Deps().apply = nullptr;
  answer = CloseAnswer::kYes;
  AddServer("Asked", Address(1), "V4.12");
  CDeviceDlg* w = OpenReady("Asked");
  General(w)->IpEdit()->SetValue("10.99.0.88");
  w->Close();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(lh::test::PumpUntil([] { return FindPropertiesWindow("Asked") == nullptr; }, 10s));
  EXPECT_EQ(ipInfo, std::vector<std::string>{"Asked 10.99.0.88"});
  // The reboot at close has no device layer here: the row keeps the address the device answers at.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return windows->RunningWork() == 0; }, 10s));
  EXPECT_EQ(Row("Asked").IpAddress, Address(1));
}

TEST_F(ApplyTest, ASwitchApplySendsOnlyWhatChangedAndDhcpOnAlone) {
  struct Case {
    const char* what;
    int result;  // the switch's answer
    std::function<void(CBFGeneralPage*)> edit;
    std::vector<std::string> calls;
    int ipMode;
    std::string ip;
    bool errorBox;
  };
  const std::string old = "10.99.0.30", moved = "10.99.0.31";
  const std::vector<Case> cases = {
      {"DHCP on with an edited address: only the mode",
       1,
       [&](CBFGeneralPage* p) {
         p->IpAddressEdit()->SetValue(moved);
         Choose(p->IpModeCombo(), 0);
       },
       // The row takes the edited fields all the same; the next refresh brings the leased address.
       {"dhcp Sw at " + old + " 1"},
       IpMode::Dhcp,
       moved,
       false},
      {"a new address",
       1,
       [&](CBFGeneralPage* p) { p->IpAddressEdit()->SetValue(moved); },
       {"ip Sw at " + old + " " + moved + " 255.255.255.0 0.0.0.0"},
       IpMode::Static,
       moved,
       false},
      {"a refused address: the row keeps the switch's",
       0,
       [&](CBFGeneralPage* p) { p->IpAddressEdit()->SetValue(moved); },
       {"ip Sw at " + old + " " + moved + " 255.255.255.0 0.0.0.0"},
       IpMode::Static,
       old,
       true},
      {"the serial number only: nothing is sent",
       1,
       [](CBFGeneralPage* p) { p->SerialEdit()->SetValue("S-9"); },
       {},
       IpMode::Static,
       old,
       false},
  };
  MakeApplyWindows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switchCalls.clear();
    boxes.boxes.clear();
    switchResult = c.result;
    AddDevice("Sw", DeviceKind::ManagedSwitch, old, "1.0");
    globals.DeviceTable.ModifyNode("Sw", [](DeviceRecord& r) {
      r.IpMode = IpMode::Static;
      r.DefaultGateway = "0.0.0.0";
    });
    CDeviceDlg* w = OpenReady("Sw");
    auto* page = dynamic_cast<CBFGeneralPage*>(w->Pages().at(0));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(w->Button(CDeviceDlg::kApply)->IsEnabled());
    c.edit(page);
    ApplyAndWait(w);
    EXPECT_EQ(switchCalls, c.calls);
    EXPECT_EQ(Row("Sw").IpMode, c.ipMode);
    EXPECT_EQ(Row("Sw").IpAddress, c.ip);
    EXPECT_EQ(w->WorkingCopy().IpAddress, c.ip);
    EXPECT_EQ(page->IpAddressEdit()->GetValue(), c.ip);
    EXPECT_EQ(boxes.boxes.size(), c.errorBox ? 1u : 0u);
    EXPECT_FALSE(page->Modified());
    w->Close(true);
    lh::test::Pump(50ms);
    ASSERT_EQ(globals.DeviceTable.DeleteDeviceNode("Sw"), 1);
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
    AddDevice(name + " child", DeviceKind::OtherHardware, Address(n + 1), "");
    n += 2;
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) {
      r.IpMode = IpMode::Static;
      r.DefaultGateway = "0.0.0.0";
    });
    globals.DeviceTable.ModifyNode(name + " child", [&](DeviceRecord& r) { r.ParentName = name; });
    CDeviceDlg* w = OpenReady(name);
    wxTextCtrl* text = nullptr;
    if (auto* ky = dynamic_cast<CKYGeneralPage*>(w->Pages()[0])) text = ky->NameEdit();
    if (auto* base = dynamic_cast<CGeneralPageBase*>(w->Pages()[0])) text = base->NameEdit();
    ASSERT_NE(text, nullptr);
    text->SetValue(name + " 2");
    ApplyAndWait(w);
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
  EXPECT_TRUE(switchCalls.empty());
  EXPECT_TRUE(ipInfo.empty());
}

TEST_F(ApplyTest, AnIoLinkMasterApplyOfItsAddressAndOfItsConfiguration) {
  PropertiesDeps d = Deps();
  d.pages = DefaultFamilyPages();
  d.settleAfterWrite = 0ms;
  std::vector<std::string> calls;
  std::string config = "{\n  \"deviceName\": \"m\"\n}\n";
  int setIpResult = 1;
  std::optional<std::string> postReply = "{}";
  d.ioLinkGetData = [&](const std::string& n, const std::string& path) {
    calls.push_back("get " + n + " " + path);
    return config;
  };
  d.ioLinkSetIpSettings = [&](const std::string& n, const DeviceRecord& current) {
    calls.push_back("ip " + n + " at " + current.IpAddress + " " + Row(n).IpAddress);
    return setIpResult;
  };
  d.ioLinkPostConfig = [&](const std::string& n, const std::string& text) {
    calls.push_back("post " + n + " " + (text.find("\"n2\"") != std::string::npos ? "edited" : "as read"));
    return postReply;
  };
  d.ioLinkRefreshDevice = [&](const std::string& n) {
    calls.push_back("refresh " + n);
    return 1;
  };
  windows = std::make_unique<CPropertiesWindows>(std::move(d));
  const std::string old = "10.99.0.40", moved = "10.99.0.41";
  AddDevice("Master", DeviceKind::IoLinkMaster, old, "1.0");
  globals.DeviceTable.ModifyNode("Master", [](DeviceRecord& r) {
    r.IpMode = IpMode::Static;
    r.DefaultGateway = "0.0.0.0";
  });
  CDeviceDlg* w = OpenReady("Master");
  auto* general = dynamic_cast<CJXGeneralPage*>(w->Pages().at(0));
  auto* software = dynamic_cast<CJXSoftwarePage*>(w->Pages().at(1));
  ASSERT_NE(general, nullptr);
  ASSERT_NE(software, nullptr);
  calls.clear();

  // The address: by the master's own command, then its configuration read again.
  general->IpAddressEdit()->SetValue(moved);
  ApplyAndWait(w);
  EXPECT_EQ(calls, (std::vector<std::string>{"ip Master at " + old + " " + moved, "get Master /api/config/data"}));
  EXPECT_EQ(w->WorkingCopy().IpAddress, moved);
  EXPECT_FALSE(general->Modified());

  // Refused: the row keeps the master's address.
  calls.clear();
  setIpResult = 0;
  general->IpAddressEdit()->SetValue(old);
  ApplyAndWait(w);
  EXPECT_EQ(calls, std::vector<std::string>{"ip Master at " + moved + " " + old});
  EXPECT_EQ(Row("Master").IpAddress, moved);
  EXPECT_EQ(general->IpAddressEdit()->GetValue(), moved);
  ASSERT_EQ(boxes.boxes.size(), 1u);

  // Undo on the General page.
  general->NameEdit()->SetValue("Other");
  w->OnUndoChanges();
  EXPECT_EQ(general->NameEdit()->GetValue(), "Master");
  EXPECT_FALSE(general->Modified());

  // The configuration: POSTed from the Software Settings page; a web page for an answer fails.
  w->Sheet()->SetSelection(1);
  const std::string edited = "{\n  \"deviceName\": \"n2\"\n}\n";
  calls.clear();
  postReply = "<!DOCTYPE html><p>login</p>";
  software->LoadConfigText(edited, false);
  ApplyAndWait(w);
  EXPECT_EQ(calls, std::vector<std::string>{"post Master edited"});
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(software->Modified());  // kept for another try
  calls.clear();
  postReply = "{}";
  ApplyAndWait(w);
  EXPECT_EQ(calls, (std::vector<std::string>{"post Master edited", "refresh Master"}));
  EXPECT_FALSE(software->Modified());
  EXPECT_EQ(boxes.boxes.size(), 2u);
  // Undo now rebuilds from what was sent.
  software->LoadConfigText(config, false);
  w->OnUndoChanges();
  EXPECT_NE(software->BuildConfigText().find("n2"), std::string::npos);
  EXPECT_FALSE(software->Modified());
}

}  // namespace
}  // namespace lh::console::test
