// The main window's device commands under Xvfb against simulated devices, through the
// console's real family layers (the libraries as lthd uses them), in network namespaces:
//   host lan0 10.61.0.1/16 (lhdrvd)  <->  seg sim0: l2devsim (device servers 00:C0:4E:21:00:0n,
//   TCP at 10.61.1.n), webdevsim (10.61.1.7 to .9; 10.61.1.31 to .35 beside l2devsim's
//   TCP there), iolinksim (masters at 10.61.2.n),
//   bf-switch-sim (a switch at 10.61.3.1); nobody at 10.61.1.29
// One topology serves every test of the fixture; each test uses devices of its own.
#include "device_commands_fakes.hpp"
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "iolink_sim.hpp"
#include "modal_answers.hpp"
#include "switch_env.hpp"
#include "table_fixture.hpp"
#include "test_frame.hpp"
#include "views_test_util.hpp"
#include "web_log.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/lhlib_protocol.hpp"
#include "core/switch/switch_layer.hpp"
#include "core/table/session_file.hpp"
#include "lhlib/linked_jxlib.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/progress_window.hpp"
#include "mainwindow/small_dialogs.hpp"
#include "message_bus.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "shared/field_selection_dlg.hpp"
#include "shared/gui_helpers.hpp"
#include "sim_helpers.hpp"

#include <gtest/gtest.h>
#include <wx/eventfilter.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using namespace lh::console::views_test;
namespace fs = std::filesystem;

std::string Mac(int n) { return "00:C0:4E:21:00:0" + std::to_string(n); }
std::string ServerIp(int n) { return "10.61.1." + std::to_string(n); }
std::string MasterIp(int n) { return "10.61.2." + std::to_string(n); }
// Device servers reached over IP only: TCP from l2devsim, the web interface from webdevsim.
std::string RemoteMac(int n) { return "00:C0:4E:21:00:3" + std::to_string(n); }
std::string RemoteIp(int n) { return "10.61.1.3" + std::to_string(n); }
constexpr int kRemotes = 5;
std::string RemoteVersion(int n) { return n <= 2 ? "Calvorin 8.10" : n <= 4 ? "Calvorin 10.2" : "Modbus 4.2"; }
constexpr const char* kNobodyIp = "10.61.1.29";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The simulated network and the libraries, made once for the fixture.
struct SimNet {
  lh::test::Topology topo;
  lh::test::NetNs* host = nullptr;
  lh::test::NetNs* seg = nullptr;
  std::string error;
  LhLibEntryPoints lhlib;
  std::unique_ptr<LhLibProtocol> deviceServers;
  JxLibProtocol masters{LinkedJxLibEntryPoints()};
  BfLibProtocol switches{LinkedBfLibEntryPoints()};
  bftest::SimLog switchLog{topo.TempDir() + "/switches.log"};

  std::string Dir() { return topo.TempDir(); }
  std::string L2Log() { return lh::test::SimLogPath(topo, "servers"); }
  std::string WebLog() { return Dir() + "/web.jsonl"; }
  std::string MasterLog() { return Dir() + "/masters.log"; }
  std::string SwitchLog() { return switchLog.Path(); }
  // The commands the switch took, in order, from the mark-th on (searches left out).
  std::vector<std::string> SwitchCommands(std::size_t mark = 0) {
    std::vector<std::string> out;
    std::ifstream in(SwitchLog());
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string mac, command;
      words >> mac >> command;
      std::transform(mac.begin(), mac.end(), mac.begin(), ::tolower);
      // The layer's own searches for the switch's model are left out.
      if (mac == kSwitchMac && command != "search") out.push_back(command);
    }
    return std::vector<std::string>(out.begin() + static_cast<long>(std::min(mark, out.size())), out.end());
  }
  inline static const std::string kSwitchMac = "02:5a:c7:80:00:01";

  bool Start() {
    host = &topo.AddNs("host");
    seg = &topo.AddNs("seg");
    topo.AddVeth(*host, {"lan0", "02:00:00:00:0a:01", "10.61.0.1/16"}, *seg, {"sim0", "", "10.61.0.2/16"});
    const std::string sock = Dir() + "/lhdrv.sock";
    setenv("LHDRV_SOCKET", sock.c_str(), 1);
    setenv("LHDRV_PIDFILE", (Dir() + "/lhdrvd.pid").c_str(), 1);
    try {
      lh::test::StartLhdrvd(topo, host, sock);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }

    // Device servers 1..6 on layer 2; 1 and 2 also over TCP. Device 6 holds 10.61.1.21.
    std::string config = "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\n";
    for (int n = 1; n <= 6; ++n) {
      config += "[device]\nmac = " + Mac(n) + "\nname = Sim " + std::to_string(n) +
                "\nbootloader_ms = 100\nstored = " + (n == 6 ? std::string("10.61.1.21") : ServerIp(n)) +
                "/255.255.0.0/10.61.0.254\n";
    }
    for (int n = 1; n <= kRemotes; ++n) {
      config += "[device]\nmac = " + RemoteMac(n) + "\nname = Remote " + std::to_string(n) +
                "\nbootloader_ms = 100\nstored = " + RemoteIp(n) + "/255.255.0.0/10.61.0.254\n";
      seg->RunChecked({"ip", "addr", "add", RemoteIp(n) + "/16", "dev", "sim0"});
    }
    for (int n : {1, 2, 7, 8, 9}) seg->RunChecked({"ip", "addr", "add", ServerIp(n) + "/16", "dev", "sim0"});
    lh::test::StartSim(topo, *seg, "sim0", "servers", config);

    // Web interfaces: an old-style device that refuses old-style writes, a new-style one, and an
    // old-style one whose writes get "Access Error".
    if (!StartWebDevSim(topo, *seg,
                        {"address=" + ServerIp(7) + ";version=Calvorin 8.10;ports=1;old_write_refused=1",
                         "address=" + ServerIp(8) + ";version=Calvorin 10.2;ports=1",
                         "address=" + ServerIp(9) + ";version=Calvorin 8.10;ports=1;access_error=WRITE",
                         "address=" + RemoteIp(1) + ";version=Calvorin 8.10;ports=1;gateway=10.61.0.254",
                         "address=" + RemoteIp(2) + ";version=Calvorin 8.10;ports=1;gateway=10.61.0.254",
                         // New-style firmware: one that takes its address, one that answers the
                         // write and keeps its old one; and protocol firmware.
                         "address=" + RemoteIp(3) + ";version=" + RemoteVersion(3) + ";ports=1;gateway=10.61.0.254",
                         "address=" + RemoteIp(4) + ";version=" + RemoteVersion(4) +
                             ";ports=1;gateway=10.61.0.254;drop=NETWORK/Ipv4Addr",
                         "address=" + RemoteIp(5) + ";version=" + RemoteVersion(5) + ";ports=1"},
                        WebLog()))
      return Fail("webdevsim");

    // IO-Link masters; the second refuses firmware packages.
    std::string masterConfig;
    for (int n = 1; n <= 3; ++n) {
      seg->RunChecked({"ip", "addr", "add", MasterIp(n) + "/16", "dev", "sim0"});
      masterConfig += lh::test::MasterSection(
          "JX" + std::to_string(n), "02:5A:C7:70:00:0" + std::to_string(n), MasterIp(n) + "/255.255.0.0/10.61.0.254",
          n == 2 ? std::vector<std::string>{"web_fault = html", "web_fault_path = /api/firmware/package"}
                 : std::vector<std::string>{});
    }
    lh::test::StartIoLinkSim(topo, *seg, "masters", masterConfig, {"--http-port", "80"});
    if (::testing::Test::HasFailure()) return Fail("iolinksim");

    seg->RunChecked({"ip", "addr", "add", "10.61.3.1/16", "dev", "sim0"});
    bftest::StartSimulator(
        topo, *seg, switchLog,
        {"mac=" + kSwitchMac + ",ip=10.61.3.1,model=BMS-5T-MANAGED,mask=255.255.0.0,gw=10.61.0.254"});
    if (::testing::Test::HasFailure()) return Fail("bf-switch-sim");

    // LHLib as the program loads it, inside the host namespace where its adapter is.
    lh::test::NsGuard in(*host);
    void* library = dlopen((lh::test::BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library || !LoadLhLibEntryPoints(library, &lhlib)) return Fail("libLHLib.so did not load");
    deviceServers = std::make_unique<LhLibProtocol>(lhlib);
    return true;
  }
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }
  // The remote devices first to last that took a TCP reset, in order, from the log's mark-th byte.
  std::vector<std::string> TcpResets(std::size_t mark, int first, int last) {
    std::vector<std::string> resets;
    std::istringstream l2(ReadFile(L2Log()).substr(mark));
    for (std::string line; std::getline(l2, line);) {
      std::transform(line.begin(), line.end(), line.begin(), ::toupper);
      if (line.find("\"DIR\":\"TCP-IN\"") == std::string::npos || line.find("\"NOTE\":\"RESET") == std::string::npos)
        continue;
      for (int n = first; n <= last; ++n)
        if (line.find("\"DEVICE\":\"" + RemoteMac(n) + "\"") != std::string::npos) resets.push_back(RemoteMac(n));
    }
    return resets;
  }
  // The address the device has in use now, by layer 2; "" when it does not answer.
  std::string CurrentAddress(int n) {
    const auto mac = MacTextToBytes(Mac(n));
    lhlib::IpInfo stored{}, current{};
    if (!mac || deviceServers->MacGetDeviceIpInfo(mac->data(), &stored, &current) != LH_STATUS_SUCCESS) return {};
    return FormatIPv4(current.Address);
  }
};

DeviceRecord Row(const std::string& name, int kind, const std::string& ip, const std::string& mac) {
  DeviceRecord r = OnLineRow(name, kind, "Plant", ip, "255.255.0.0", mac, "Calvorin 10.2");
  r.DefaultGateway = "10.61.0.254";
  r.DetectionType = DetectionType::Local;
  return r;
}

DeviceRecord Master(const std::string& name, int n) {
  DeviceRecord r = Row(name, DeviceKind::IoLinkMaster, n > 0 ? MasterIp(n) : "10.61.0.2",
                       "02:5A:C7:70:00:0" + std::to_string(n > 0 ? n : 9));
  r.SerialNumber = "JX" + std::to_string(n);
  r.ModelCode = "IOLM";
  r.SoftwareVersion = "2.1.3";
  return r;
}

class DeviceCommandsNetns : public ::testing::Test {
 protected:
  using Answers = lh::test::ModalAnswers;

  static void SetUpTestSuite() {
    if (!lh::test::IsRoot()) return;
    net = new SimNet;
    net->Start();
  }
  static void TearDownTestSuite() {
    delete net;
    net = nullptr;
    unsetenv("LHDRV_SOCKET");
    unsetenv("LHDRV_PIDFILE");
  }

  void SetUp() override {
    LH_REQUIRE_ROOT();
    ASSERT_TRUE(net && net->error.empty()) << (net ? net->error : "");
    SetProgramDataFolder(dir.Path().string());
    WriteFile(GetProgramPath("LTHDCfg.ini"),
              "[SETTINGS]\nShowDefaultApps=0\nPollingInterval=0\nAlwaysScanNetwork=0\nEnableLogging=1\n"
              "LogApplicationEvents=1\nLogDeviceEvents=1\nWatchAllDevicesForLogging=1\n");
    CUIStruct session;
    ASSERT_EQ(session.AddFolderNode("ROOT", "Plant"), 1);
    for (const DeviceRecord& r : Rows()) ASSERT_GE(session.AddDeviceNode(r), 0) << r.Name;
    ASSERT_EQ(session.SaveSession(GetProgramPath(kDefaultSessionName)), 1);
    // The real boxes, or the recording stand-in.
    MessageBoxService& shown = realDialogs ? static_cast<MessageBoxService&>(realBoxes) : boxes;
    WireConsoleGlobals(globals, &shown);
    SetHelperMessageBoxes(&shown);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    fs::create_directories(dir.File("bin"));
    fs::create_directories(dir.File("path"));
    // The window's side, its device work and the programs it starts live in the host namespace.
    inHost = std::make_unique<lh::test::NsGuard>(*net->host);

    MainFrameDeps deps = TestFrameDeps(library, files, bus, shown);
    deps.dialogs = realDialogs ? nullptr : &dialogs;
    deps.askYesNo = [this](const std::string& text, const std::string& title) {
      closeQuestions.push_back(title + "|" + text);
      return closeAnswer;
    };
    deps.builtInPrograms.programFolder = dir.File("bin");
    deps.builtInPrograms.telnetClient = dir.File("path/putty");
    // The libraries as lthd passes them.
    deps.deviceServers = net->deviceServers.get();
    deps.secureInfo = &secureInfo;
    deps.ioLinkMasters = &net->masters;
    deps.deviceServerTimings.wait = [](std::chrono::milliseconds) {};
    deps.ioLinkTimings.pause = 0ms;
    deps.switches = &net->switches;
    deps.switchTimings.pause = 0ms;
    deps.switchTimings.locatorPause = LocatorPause();  // stopped with the window
    deps.switchTimings.locatorSignals = 1;
    frame = new CMainFrame(globals, std::move(deps));
    ShowTestFrame(frame);
    if (HasFatalFailure()) return;
    if (!realDialogs) frame->DeviceCommands().SetDialogs(&device);
    frame->SetCurrentFolder("Plant");
    frame->ViewRefresh().RebuildDeviceList();
    globals.EventLog.SetFileName(dir.File("events.lhl"));
    list = frame->Views().list;
    ASSERT_TRUE(lh::test::PumpUntil([&] { return list->Rows().size() == Rows().size(); }, 5s))
        << list->Rows().size() << " rows, folder " << frame->CurrentItem() << ", table "
        << globals.DeviceTable.Snapshot().size() << " list " << (void*)list;
  }
  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    inHost.reset();
    SetHelperMessageBoxes(nullptr);
    SetProgramDataFolder("");
  }

  virtual std::chrono::milliseconds LocatorPause() const { return 5s; }

  static std::vector<DeviceRecord> Rows() {
    std::vector<DeviceRecord> rows;
    for (int n = 1; n <= 5; ++n) {
      const std::string name = n <= 2 ? "Reboot " + std::to_string(n) : "Assign " + std::to_string(n);
      rows.push_back(Row(name, DeviceKind::DeviceServer, ServerIp(n), Mac(n)));
    }
    rows.push_back(Row("Holder", DeviceKind::DeviceServer, "10.61.1.21", Mac(6)));
    DeviceRecord old = Row("Old DS", DeviceKind::DeviceServer, ServerIp(7), "00:C0:4E:21:00:17");
    old.SoftwareVersion = "Calvorin 8.10";
    old.DetectionType = DetectionType::Remote;
    old.Status = DeviceStatus::OnLineTcp;
    rows.push_back(old);
    DeviceRecord reset = Row("Reset DS", DeviceKind::DeviceServer, ServerIp(8), "00:C0:4E:21:00:18");
    reset.DetectionType = DetectionType::Remote;
    reset.Status = DeviceStatus::OnLineTcp;
    rows.push_back(reset);
    // Old-style firmware: one whose web interface turns writes down, one that nobody answers for.
    for (const auto& [name, ip, mac] : {std::tuple{"Denying DS", ServerIp(9), "00:C0:4E:21:00:19"},
                                        std::tuple{"Silent DS", std::string(kNobodyIp), "00:C0:4E:21:00:29"}}) {
      DeviceRecord r = Row(name, DeviceKind::DeviceServer, ip, mac);
      r.SoftwareVersion = "Calvorin 8.10";
      r.DetectionType = DetectionType::Remote;
      r.Status = DeviceStatus::OnLineTcp;
      rows.push_back(r);
    }
    for (int n = 1; n <= kRemotes; ++n) {
      DeviceRecord remote = Row("Remote " + std::to_string(n), DeviceKind::DeviceServer, RemoteIp(n), RemoteMac(n));
      remote.SoftwareVersion = RemoteVersion(n);
      remote.DetectionType = DetectionType::Remote;
      remote.Status = DeviceStatus::OnLineTcp;
      rows.push_back(remote);
    }
    for (int n = 1; n <= 3; ++n) rows.push_back(Master("Master " + std::to_string(n), n));
    rows.push_back(Master("Lost master", 0));
    DeviceRecord line = Row("Line switch", DeviceKind::ManagedSwitch, "10.61.3.1", SimNet::kSwitchMac);
    line.ModelCode = "BMS-5T-MANAGED";
    rows.push_back(line);
    return rows;
  }

  void Command(int id) { RunFrameCommand(*frame, id); }
  int RowOf(const std::string& name) { return ListRowOf(*list, name); }
  void SelectRows(const std::vector<std::string>& names) {
    std::vector<int> rows;
    for (const std::string& name : names) rows.push_back(RowOf(name));
    list->SetFocus();
    list->UnselectAll();
    list->SelectRows(rows);
    // A selection made by the program sends no event: the kinds are taken as a click takes them.
    list->UpdateSelection();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->ActiveView() == list; }, 5s));
    ASSERT_EQ(list->SelectedNames().size(), names.size());
  }
  std::string Status(const std::string& name) { return list->Rows()[RowOf(name)].cells[5]; }
  bool Logged(const std::string& text) { return ReadFile(dir.File("events.lhl")).find(text) != std::string::npos; }
  // The field selection dialog: every field checked, or none, then Done.
  static Answers::Answer Fields(bool all) {
    return [all](wxDialog& d) {
      auto* dlg = dynamic_cast<CSLConfigDlg*>(&d);
      if (dlg == nullptr) {
        ADD_FAILURE() << "not the field selection: " << d.GetTitle().utf8_string();
        d.EndModal(wxID_CANCEL);
        return true;
      }
      if (all) {
        const wxTreeListItem item = dlg->FindPath("All");
        dlg->Tree()->CheckItem(item, wxCHK_CHECKED);
        dlg->HandleCheck(item, wxCHK_UNCHECKED);
      }
      return Answers::Press(wxID_OK)(d);
    };
  }

  static SimNet* net;
  bool realDialogs = false;  // the window's own dialogs and boxes, answered by the test
  WxMessageBoxService realBoxes;
  std::vector<std::string> closeQuestions;
  bool closeAnswer = true;
  TempDir dir;
  ConsoleGlobals globals;
  CSecureChannelInfo secureInfo{globals.SecureChannel};
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  YesDialogs dialogs;
  FakeDeviceDialogs device;
  std::unique_ptr<lh::test::NsGuard> inHost;
  CMainFrame* frame = nullptr;
  CLHListView* list = nullptr;
};

SimNet* DeviceCommandsNetns::net = nullptr;

TEST_F(DeviceCommandsNetns, RebootOfTwoRowsReachesTheDevicesAndSetsTheirStatusCells) {
  const std::size_t before = lh::test::SimFrames(net->L2Log(), "in", 5).size();
  SelectRows({"Reboot 1", "Reboot 2"});
  Command(cmd::kReboot);
  ASSERT_EQ(dialogs.asked,
            std::vector<std::string>{"Confirm Reboot ...|Are you sure you want to REBOOT the selected device(s)?"});
  EXPECT_EQ(Status("Reboot 1"), "Rebooting");
  EXPECT_EQ(Status("Reboot 2"), "Rebooting");
  std::vector<std::string> reset;
  const auto frames = lh::test::SimFrames(net->L2Log(), "in", 5);
  for (std::size_t i = before; i < frames.size(); ++i) reset.push_back(frames[i].dst);
  EXPECT_EQ(reset, (std::vector<std::string>{Mac(1), Mac(2)}));
  EXPECT_TRUE(Logged("User issued the \"Reboot\" command for device \"Reboot 1\""));
  EXPECT_TRUE(Logged("User issued the \"Reboot\" command for device \"Reboot 2\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneMessages), "");
}

TEST_F(DeviceCommandsNetns, UploadToThreeMastersListsTheOneThatRefused) {
  const std::string firmware = dir.File("master.ipk");
  WriteFile(firmware, "!<arch>\n" + std::string(4000, 'f'));
  device.file = firmware;
  frame->DeviceCommands().SetUploadCloseDelay(600ms);
  // The progress window as the user sees it during the upload, once it has painted.
  bool shot = false;
  int shownTicks = 0;
  wxTimer camera;
  camera.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto progress = CProgressThread::Current();
    if (shot || !progress || !progress->Window() || !progress->Window()->IsShownOnScreen()) return;
    if (++shownTicks < 10) return;
    shot = lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/device-commands-upload-progress.png");
  });
  camera.Start(20);
  SelectRows({"Master 1", "Master 2", "Master 3"});
  Command(cmd::kUploadFirmware);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }, 20s));
  camera.Stop();
  EXPECT_TRUE(shot);
  EXPECT_EQ(device.asked.front(), "Please locate the new firmware ...|Firmware (*.ipk ; *.uImage)|*.ipk;*.uImage||");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Following device(s) failed the upload firmware process: \t\nMaster 2\n");
  EXPECT_EQ(boxes.boxes[0].title, "Upload Firmware ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(Status("Master 1"), "Firmware uploaded");
  EXPECT_EQ(Status("Master 2"), "Failed to upload firmware");
  EXPECT_EQ(Status("Master 3"), "Firmware uploaded");
  // The two that took it received the whole file.
  const std::string masters = ReadFile(net->MasterLog());
  EXPECT_EQ(Count(masters, "\"path\":\"/api/firmware/package\",\"status\":200,\"len\":4008"), 2) << masters;
  EXPECT_TRUE(Logged("User is sending new firmware, \"" + firmware + "\", to device \"Master 2\""));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frame->IsEnabled(); }));
  EXPECT_EQ(BusyFlag().load(), 0);
  // The outcome is the rows' status: a later redraw shows it again.
  frame->ViewRefresh().RebuildDeviceList();
  EXPECT_EQ(Status("Master 1"), "Firmware uploaded");
  EXPECT_EQ(Status("Master 2"), "Failed to upload firmware");
  // The masters answer the next polling cycle: their cells say so as it finds them.
  Command(cmd::kRefreshAll);
  for (const std::string name : {"Master 1", "Master 2", "Master 3"})
    EXPECT_TRUE(lh::test::PumpUntil([&] { return Status(name) == "ON-LINE"; }, 10s)) << name << ": " << Status(name);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return BusyFlag().load() == 0; }, 10s));
}

TEST_F(DeviceCommandsNetns, AssignIpForThreeLocalDevicesSkipsTheAddressAnotherDeviceHolds) {
  device.assign = DeviceCommandDialogs::AssignIpChoice{"10.61.1.20", "255.255.0.0", "", false};
  SelectRows({"Assign 3", "Assign 4", "Assign 5"});
  Command(cmd::kAssignMultipleIp);
  EXPECT_EQ(device.asked.back(), "assign ip for 3");
  EXPECT_TRUE(boxes.boxes.empty());
  const std::vector<std::pair<std::string, int>> expected = {{"10.61.1.20", 3}, {"10.61.1.22", 4}, {"10.61.1.23", 5}};
  for (const auto& [address, n] : expected) {
    const std::string name = "Assign " + std::to_string(n);
    EXPECT_EQ(globals.DeviceTable.GetNode(name)->IpAddress, address);
    EXPECT_EQ(Status(name), "Rebooting");
    EXPECT_TRUE(Logged("User sent the new IP information to device \"" + name + "\""));
    // The device took the address, and runs with it after its restart.
    EXPECT_TRUE(lh::test::WaitFor([&, n = n] { return net->CurrentAddress(n) == address; }, 5s))
        << name << " answers with " << net->CurrentAddress(n);
  }
  EXPECT_EQ(net->CurrentAddress(6), "10.61.1.21");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(DeviceCommandsNetns, AssignIpForTwoRemoteDevicesWritesTheWalkedAddressesThroughTheWebAndReboots) {
  // The real dialog, filled in and confirmed as the user would.
  frame->DeviceCommands().SetDialogs(nullptr);
  const std::size_t webMark = ReadFile(net->WebLog()).size();
  const std::size_t tcpMark = ReadFile(net->L2Log()).size();
  bool answered = false;
  std::optional<std::chrono::steady_clock::time_point> filled;
  Answers answers;
  answers.Then([&](wxDialog& d) {
    auto* dlg = dynamic_cast<CAssignIPDlg*>(&d);
    if (dlg == nullptr) {
      ADD_FAILURE() << "not the Assign IP dialog: " << d.GetTitle().utf8_string();
      return Answers::Press(wxID_CANCEL)(d);
    }
    if (!filled) {
      dlg->StartCtrl()->SetAddress("10.61.1.40");
      dlg->MaskCtrl()->SetAddress("255.255.0.0");
      filled = std::chrono::steady_clock::now();
      return false;
    }
    // The fields redrawn before the screenshot.
    if (std::chrono::steady_clock::now() - *filled < 200ms) return false;
    lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/device-commands-assign-ip-remote.png");
    answered = true;
    return Answers::Press(wxID_OK)(d);
  });
  SelectRows({"Remote 1", "Remote 2"});
  Command(cmd::kAssignMultipleIp);
  EXPECT_EQ(answers.Waiting(), 0u);
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Assign IP Addresses to Multiple Devices"});
  ASSERT_TRUE(answered);
  EXPECT_TRUE(boxes.boxes.empty());

  // Ids 10, 11 and 12 reached each device: the walked address, the dialog's mask, the row's gateway.
  const std::string web = ReadFile(net->WebLog()).substr(webMark);
  const std::vector<std::pair<int, std::string>> expected = {{1, "10.61.1.40"}, {2, "10.61.1.41"}};
  for (const auto& [n, address] : expected) {
    const std::string name = "Remote " + std::to_string(n);
    EXPECT_NE(web.find("\"device\":\"" + RemoteIp(n) +
                       "\",\"scheme\":\"http\",\"verb\":\"POST\",\"path\":\"/goforms/"
                       "WRITE\",\"query\":\"10=" +
                       address + "&11=255.255.0.0&12=10.61.0.254\""),
              std::string::npos)
        << web;
    EXPECT_EQ(Status(name), "Rebooting");
    EXPECT_EQ(globals.DeviceTable.GetNode(name)->IpAddress, address);
    EXPECT_TRUE(Logged("User sent the new IP information to device \"" + name + "\""));
  }
  // The reboot went over TCP to each device at the address it still had.
  EXPECT_EQ(net->TcpResets(tcpMark, 1, 2), (std::vector<std::string>{RemoteMac(1), RemoteMac(2)}))
      << ReadFile(net->L2Log()).substr(tcpMark);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(DeviceCommandsNetns, LoadConfigurationOfAnOldFormatFileShowsTheConverterBox) {
  const std::string file = dir.File("old.dc");
  WriteFile(file, "[Device ID]\nDevice Name=Old DS\n[Email Settings]\nEmail Sender=plant@example.net\n");
  device.file = file;
  // The field selection dialog: everything.
  Answers answers;
  answers.Then(Fields(true));
  SelectRows({"Old DS"});
  Command(cmd::kLoadConfiguration);
  EXPECT_EQ(answers.Waiting(), 0u);
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Load Configuration ..."});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "The selected configuration file is based on an old format which is no longer supported by Calvorin !!!  "
            "Please use \"Convert Ketterly Configuration Files\" under \"File\" menu to change the configuration "
            "file's format and then try again. ");
  EXPECT_EQ(boxes.boxes[0].title, "Load Configuration ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  // The device was asked and refused the old-style write.
  EXPECT_NE(ReadFile(net->WebLog()).find("old-style WRITE refused"), std::string::npos);
  EXPECT_TRUE(Logged("User issued the \"Load Configuration\" command for device \"Old DS\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(DeviceCommandsNetns, TelnetStartsTheClientThatReachesTheDevice) {
  // The stand-in client records its arguments and connects to the host and port it was given.
  const std::string client = dir.File("path/putty");
  WriteFile(client,
            "#!/bin/bash\nout=\"$0.args\"\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
            "  if exec 3<>\"/dev/tcp/$2/$4\"; then echo connected; fi; } > \"$out.tmp\" 2>/dev/null\n"
            "mv \"$out.tmp\" \"$out\"\n");
  ::chmod(client.c_str(), 0755);
  device.choice = DeviceCommandDialogs::TelnetChoice{false, "4606"};
  // Back from a reboot another test may have given it.
  ASSERT_TRUE(lh::test::WaitFor([&] { return net->CurrentAddress(2) == ServerIp(2); }, 5s));
  SelectRows({"Reboot 2"});
  Command(cmd::kTelnetSsh);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(client + ".args"); }, 10s));
  EXPECT_EQ(ReadFile(client + ".args"), "-telnet\n" + ServerIp(2) + "\n-P\n4606\nconnected\n");
  EXPECT_TRUE(Logged("Opened a Telnet/SSH Session for device \"Reboot 2\""));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DeviceCommandsNetns, ResetToFactoryDefaultReachesDeviceServerAndMaster) {
  SelectRows({"Reset DS"});
  Command(cmd::kResetFactoryDefault);
  ASSERT_EQ(device.asked.size(), 1u);
  EXPECT_EQ(device.asked[0], "Set configuration to factory default?|Are you sure you |" +
                                 std::to_string(static_cast<int>(BoxIcon::kQuestion)));
  EXPECT_NE(ReadFile(net->WebLog()).find("\"path\":\"/goforms/resetUnit\",\"query\":\"factoryDefaults=1\""),
            std::string::npos);
  EXPECT_EQ(Status("Reset DS"), "Reset to factory default");
  SelectRows({"Master 1"});
  const int clears = Count(ReadFile(net->MasterLog()), "\"path\":\"/api/config/clear\"");
  Command(cmd::kResetFactoryDefault);
  EXPECT_EQ(Count(ReadFile(net->MasterLog()), "\"path\":\"/api/config/clear\""), clears + 1);
  EXPECT_EQ(Status("Master 1"), "Reset to factory default");
  EXPECT_TRUE(Logged("Reset the device configuration to Factory Default for  \"Reset DS\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneMessages), "");

  // No: nothing is sent.
  device.yes = false;
  Command(cmd::kResetFactoryDefault);
  EXPECT_EQ(Count(ReadFile(net->MasterLog()), "\"path\":\"/api/config/clear\""), clears + 1);
}

TEST_F(DeviceCommandsNetns, TrackerOnAndOffSwitchTheLocatorsOfMasterAndSwitch) {
  const int before = Count(ReadFile(net->MasterLog()), "\"path\":\"/api/action/identify\"");
  const std::size_t mark = net->SwitchCommands().size();
  SelectRows({"Master 3", "Lost master"});
  Command(cmd::kTrackerOn);
  EXPECT_EQ(Status("Master 3"), "LEDs are flashing");
  EXPECT_EQ(Count(ReadFile(net->MasterLog()), "\"path\":\"/api/action/identify\""), before + 1);
  Command(cmd::kTrackerOff);
  EXPECT_EQ(Status("Master 3"), "ON-LINE");
  EXPECT_EQ(Count(ReadFile(net->MasterLog()), "\"path\":\"/api/action/identify\""), before + 2);

  // A switch's locator: on, and off by itself (the menu offers no OFF).
  SelectRows({"Line switch"});
  Command(cmd::kTrackerOn);
  EXPECT_EQ(Status("Line switch"), "LEDs are flashing");
  EXPECT_TRUE(lh::test::PumpUntil([&] { return net->SwitchCommands(mark).size() >= 2; }, 5s));
  // There is no OFF to choose for a switch.
  EXPECT_FALSE(FrameCommandEnabled(*frame, cmd::kTrackerOff));
  EXPECT_EQ(net->SwitchCommands(mark), (std::vector<std::string>{"led-on", "led-on"}));
}

TEST_F(DeviceCommandsNetns, ChangeDetectionTypeSwitchesTheRowsBetweenLayerTwoAndTcp) {
  SelectRows({"Reboot 1", "Reboot 2"});
  device.detection = 0;
  Command(cmd::kChangeDetectionType);
  for (const std::string name : {"Reboot 1", "Reboot 2"}) {
    EXPECT_EQ(globals.DeviceTable.GetNode(name)->DetectionType, DetectionType::Remote) << name;
    EXPECT_EQ(Status(name), "ON-LINE (TCP)") << name;
    EXPECT_TRUE(Logged("User selected the Remote Detection (TCP) mode for device \"" + name + "\""));
  }
  SelectRows({"Reboot 2"});
  device.detection = 1;
  Command(cmd::kChangeDetectionType);
  EXPECT_EQ(globals.DeviceTable.GetNode("Reboot 2")->DetectionType, DetectionType::Local);
  EXPECT_EQ(Status("Reboot 2"), "ON-LINE");
  EXPECT_EQ(Status("Reboot 1"), "ON-LINE (TCP)");
  EXPECT_TRUE(Logged("User selected the Local Detection (MAC) mode for device \"Reboot 2\""));
  // Cancel changes nothing.
  device.detection.reset();
  SelectRows({"Reboot 1"});
  Command(cmd::kChangeDetectionType);
  EXPECT_EQ(globals.DeviceTable.GetNode("Reboot 1")->DetectionType, DetectionType::Remote);
}

TEST_F(DeviceCommandsNetns, PropertiesReadsTheDeviceAgainUnderTheWaitWindowBeforeItsWindowOpens) {
  RecordingOpener opener;
  SetPropertiesOpener(&opener);
  // The row's software version is stale; the device tells its own.
  ASSERT_TRUE(globals.DeviceTable.ModifyNode("Holder", [](DeviceRecord& r) { r.SoftwareVersion = "stale"; }));
  frame->ViewRefresh().RebuildDeviceList();
  const std::size_t before = lh::test::SimFrames(net->L2Log(), "in").size();
  // The device's frames seen by the simulator when the wait window showed its text and when it
  // went: the device was read while the window was up.
  const auto framesToDevice = [&] {
    int n = 0;
    for (const auto& f : lh::test::SimFrames(net->L2Log(), "in")) n += f.dst == Mac(6);
    return n;
  };
  struct WaitWatch : wxEventFilter {
    std::function<int()> frames;
    int shown = -1, gone = -1;
    std::string text;
    int FilterEvent(wxEvent& event) override {
      auto* wait = dynamic_cast<CPleaseWaitDlg*>(event.GetEventObject());
      if (!wait || event.GetEventType() != wxEVT_SHOW) return Event_Skip;
      if (static_cast<wxShowEvent&>(event).IsShown()) {
        if (shown < 0) shown = frames();
      } else {
        gone = frames();
        text = wait->GetText().utf8_string();
      }
      return Event_Skip;
    }
  } watch;
  watch.frames = framesToDevice;
  SelectRows({"Holder"});
  wxEvtHandler::AddFilter(&watch);
  Command(cmd::kProperties);
  wxEvtHandler::RemoveFilter(&watch);
  SetPropertiesOpener(nullptr);
  EXPECT_GE(watch.shown, 0);
  EXPECT_GT(watch.gone, watch.shown);
  EXPECT_EQ(watch.text, "Updating Device Information");
  EXPECT_EQ(opener.opened, std::vector<std::string>{"Holder"});
  // The device was asked, by layer 2 at its MAC.
  const auto frames = lh::test::SimFrames(net->L2Log(), "in");
  bool asked = false;
  for (std::size_t i = before; i < frames.size(); ++i) asked = asked || frames[i].dst == Mac(6);
  EXPECT_TRUE(asked);
  EXPECT_NE(globals.DeviceTable.GetNode("Holder")->SoftwareVersion, "stale");
  EXPECT_NE(list->Rows()[RowOf("Holder")].cells[4], "stale");
  EXPECT_TRUE(Logged("Refreshing device \"Holder\""));
  EXPECT_TRUE(Logged("Opening device properties window for device \"Holder\""));
}

TEST_F(DeviceCommandsNetns, SaveDiagnosticsWritesTheMastersStatusOrSaysItCouldNot) {
  const std::string file = dir.File("master.dd");
  device.file = file;
  SelectRows({"Master 1"});
  Command(cmd::kSaveDiagnostics);
  EXPECT_EQ(device.asked.back(),
            "Save Diagnostics As ...|Device Diagnostics Files (*.dd)|*.dd|All Files (*.*)|*.*|||dd");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Device diagnostics data was saved into the file.");
  EXPECT_EQ(boxes.boxes[0].title, "Save Diagnostics ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kInformation);
  EXPECT_NE(ReadFile(file).find("// Jaxter IO-Link master status"), std::string::npos);
  EXPECT_TRUE(Logged("User issued the \"Save Diagnostics Data\" command for device \"Master 1\""));

  // Nothing answers at the lost master's address.
  boxes.boxes.clear();
  device.file = dir.File("lost.dd");
  SelectRows({"Lost master"});
  Command(cmd::kSaveDiagnostics);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to save the device diagnostics data!");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_FALSE(fs::exists(dir.File("lost.dd")));
}

// A switch locator that ends soon, for what follows its end.
class DeviceCommandsNetnsQuickLocator : public DeviceCommandsNetns {
 protected:
  std::chrono::milliseconds LocatorPause() const override { return 300ms; }
};

TEST_F(DeviceCommandsNetnsQuickLocator, TheEndOfASwitchLocatorReachesTheListAtOnce) {
  SelectRows({"Line switch"});
  Command(cmd::kTrackerOn);
  ASSERT_EQ(Status("Line switch"), "LEDs are flashing");
  // The locator's closing search finds the switch on line; no polling runs (interval 0).
  EXPECT_TRUE(lh::test::PumpUntil([&] { return Status("Line switch") == "ON-LINE"; }, 5s)) << Status("Line switch");
  EXPECT_EQ(globals.DeviceTable.GetNode("Line switch")->Status, DeviceStatus::OnLine);
  EXPECT_EQ(list->Rows()[RowOf("Line switch")].image, 3);
}

// The commands as the user runs them: a real click on the row, the command event of the menu
// item, and the window's own dialogs and boxes answered through the toolkit.
class RealDialogsNetns : public DeviceCommandsNetns {
 protected:
  RealDialogsNetns() { realDialogs = true; }

  // A click on the row's name: the list takes the focus and the selection.
  void ClickRow(const std::string& name) {
    list->EnsureVisible(list->ItemAt(RowOf(name)));
    lh::test::Pump(100ms);
    OutsideTheNamespace([&] { Click(ListCellPoint(*list, RowOf(name), 0)); });
    ASSERT_TRUE(lh::test::PumpUntil([&] { return list->SelectedNames() == std::vector<std::string>{name}; }, 5s))
        << testing::PrintToString(list->SelectedNames());
  }
  // The simulated input opens a display connection of its own, which reaches the X server
  // only from the namespace the server listens in.
  void OutsideTheNamespace(const std::function<void()>& act) {
    inHost.reset();
    act();
    inHost = std::make_unique<lh::test::NsGuard>(*net->host);
  }
  // The menu item's command, run to its end; every answer was wanted.
  void Menu(int id) {
    Command(id);
    EXPECT_EQ(answers.Waiting(), 0u) << "dialogs shown: " << Shown();
    EXPECT_EQ(frame->OpenModalDialogs(), 0);
  }
  std::string Shown() const {
    std::string out;
    for (const auto& d : answers.Seen()) out += "[" + d.title + "|" + d.message + "] ";
    return out;
  }
  // The requests the web simulator logged with this text, from the mark-th line on.
  int WebRequests(const std::string& what, std::size_t mark = 0) {
    std::istringstream lines(ReadFile(net->WebLog()));
    int n = 0;
    std::size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) n += i >= mark && line.find(what) != std::string::npos;
    return n;
  }
  std::size_t WebLines() { return static_cast<std::size_t>(Count(ReadFile(net->WebLog()), "\n")); }

  Answers answers;
};

TEST_F(RealDialogsNetns, SaveConfigurationFromItsMenuReadsTheClickedDeviceIntoTheChosenFile) {
  const std::string file = dir.File("old-ds.dc");
  const std::size_t mark = WebLines();
  ClickRow("Old DS");
  answers.Then(Answers::ChooseFile(file)).Then(Fields(true)).Then(Answers::Press(wxID_OK));
  Menu(cmd::kSaveConfiguration);
  ASSERT_EQ(answers.Seen().size(), 3u) << Shown();
  EXPECT_TRUE(answers.Seen()[0].fileChooser);
  EXPECT_EQ(answers.Seen()[0].title, "Save Configuration As ...");
  EXPECT_EQ(answers.Seen()[1].title, "Save Configuration ...");
  EXPECT_EQ(answers.Seen()[2].message, "A Device Configuration file was created for the selected device.");
  // The device was read, every group of it, and the file holds what it said.
  EXPECT_EQ(WebRequests("DATA=PORT_CONFIG", mark), 1);
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("Device Name=Old DS"), std::string::npos) << text;
  EXPECT_NE(text.find("[Port 01 Settings]"), std::string::npos) << text;
  EXPECT_TRUE(Logged("User issued the \"Save Configuration\" command for device \"Old DS\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(RealDialogsNetns, SaveConfigurationWithNoFieldChosenSaysSoAndWritesNothing) {
  const std::string file = dir.File("nothing.dc");
  ClickRow("Old DS");
  answers.Then(Answers::ChooseFile(file)).Then(Fields(false)).Then(Answers::Press(wxID_OK));
  Menu(cmd::kSaveConfiguration);
  ASSERT_EQ(answers.Seen().size(), 3u) << Shown();
  EXPECT_EQ(answers.Seen()[2].message, "You didn't select any fields!");
  EXPECT_EQ(answers.Seen()[2].title, "Save Configuration ...");
  EXPECT_NE(answers.Seen()[2].style & wxICON_WARNING, 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RealDialogsNetns, LoadConfigurationFromItsMenuWritesTheFileIntoTheClickedDevice) {
  // A file of the device's own, saved the same way.
  const std::string file = dir.File("reset-ds.dc");
  ClickRow("Reset DS");
  answers.Then(Answers::ChooseFile(file)).Then(Fields(true)).Then(Answers::Press(wxID_OK));
  Menu(cmd::kSaveConfiguration);
  ASSERT_NE(ReadFile(file).find("Device Name=Reset DS"), std::string::npos) << Shown();

  const std::size_t mark = WebLines();
  const std::size_t seen = answers.Seen().size();
  answers.Then(Answers::Press(wxID_YES))
      .Then(Answers::ChooseFile(file))
      .Then(Fields(true))
      .Then(Answers::Press(wxID_OK));
  Menu(cmd::kLoadConfiguration);
  ASSERT_EQ(answers.Seen().size(), seen + 4) << Shown();
  EXPECT_EQ(answers.Seen()[seen].title, "Warning ...");
  EXPECT_TRUE(answers.Seen()[seen + 1].fileChooser);
  EXPECT_EQ(answers.Seen()[seen + 3].message, "The new configuration was loaded to selected device(s).");
  EXPECT_GE(WebRequests("\"path\":\"/goforms/WRITE\"", mark), 1) << ReadFile(net->WebLog());
  EXPECT_TRUE(Logged("User issued the \"Load Configuration\" command for device \"Reset DS\""));
}

TEST_F(RealDialogsNetns, RebootFromItsMenuAsksAndReachesOnlyTheClickedDevice) {
  const std::size_t before = lh::test::SimFrames(net->L2Log(), "in", 5).size();
  ClickRow("Reboot 1");
  answers.Then(Answers::Press(wxID_YES));
  Menu(cmd::kReboot);
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(answers.Seen()[0].title, "Confirm Reboot ...");
  EXPECT_EQ(answers.Seen()[0].message, "Are you sure you want to REBOOT the selected device(s)?");
  std::vector<std::string> reset;
  auto frames = lh::test::SimFrames(net->L2Log(), "in", 5);
  for (std::size_t i = before; i < frames.size(); ++i) reset.push_back(frames[i].dst);
  EXPECT_EQ(reset, std::vector<std::string>{Mac(1)});
  EXPECT_EQ(Status("Reboot 1"), "Rebooting");
  // No: nothing is sent.
  SelectRows({"Reboot 1"});
  answers.Then(Answers::Press(wxID_NO));
  Menu(cmd::kReboot);
  EXPECT_EQ(lh::test::SimFrames(net->L2Log(), "in", 5).size(), frames.size());
}

TEST_F(RealDialogsNetns, SaveDiagnosticsFromItsMenuWritesTheClickedMastersStatus) {
  const std::string file = dir.File("master.dd");
  ClickRow("Master 1");
  answers.Then(Answers::ChooseFile(file)).Then(Answers::Press(wxID_OK));
  Menu(cmd::kSaveDiagnostics);
  ASSERT_EQ(answers.Seen().size(), 2u) << Shown();
  EXPECT_EQ(answers.Seen()[1].message, "Device diagnostics data was saved into the file.");
  EXPECT_NE(ReadFile(file).find("// Jaxter IO-Link master status"), std::string::npos);
}

// Each remote device is written in the form its firmware takes; those that do not have the
// new address afterwards say so in their status cell, the event log and one closing box.
TEST_F(RealDialogsNetns, AssignIpWritesEachRemoteDeviceInItsFirmwaresFormOrSaysWhyNot) {
  const std::size_t webMark = WebLines();
  const std::size_t tcpMark = ReadFile(net->L2Log()).size();
  const std::vector<std::string> names = {"Old DS", "Remote 3", "Remote 4", "Remote 5", "Denying DS", "Silent DS"};
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = globals.DeviceTable.GetNode(name)->IpAddress;
  answers
      .Then([](wxDialog& d) {
        auto* dlg = dynamic_cast<CAssignIPDlg*>(&d);
        if (dlg == nullptr) {
          ADD_FAILURE() << "not the Assign IP dialog: " << d.GetTitle().utf8_string();
          d.EndModal(wxID_CANCEL);
          return true;
        }
        dlg->StartCtrl()->SetAddress("10.61.1.50");
        dlg->MaskCtrl()->SetAddress("255.255.0.0");
        return Answers::Press(wxID_OK)(d);
      })
      .Then([](wxDialog& d) {
        lh::test::Pump(300ms);
        lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/device-commands-assign-ip-failures.png");
        return Answers::Press(wxID_OK)(d);
      });
  SelectRows(names);
  Menu(cmd::kAssignMultipleIp);
  ASSERT_EQ(answers.Seen().size(), 2u) << Shown();
  const lh::test::SeenDialog& box = answers.Seen()[1];
  EXPECT_EQ(box.title, "Error ...");
  EXPECT_NE(box.style & wxICON_ERROR, 0);
  EXPECT_EQ(box.message.rfind("The following device(s) do not have the new IP address:", 0), 0u) << box.message;

  // The new-style device took the address in its [NETWORK] section and was rebooted at the old one.
  const std::string taken = globals.DeviceTable.GetNode("Remote 3")->IpAddress;
  EXPECT_NE(taken, before["Remote 3"]);
  EXPECT_EQ(taken.rfind("10.61.1.5", 0), 0u) << taken;
  EXPECT_EQ(Status("Remote 3"), "Rebooting");
  EXPECT_EQ(
      WebRequests("\"device\":\"" + RemoteIp(3) +
                      "\",\"scheme\":\"http\",\"verb\":\"POST\",\"path\":\"/goforms/WRITE\"," +
                      "\"query\":\"\",\"body\":\"\\u000d\\u000a\\u000d\\u000a[NETWORK]\\u000d\\u000aIpv4Addr=" + taken +
                      "\\u000d\\u000aIpv4Mask=255.255.0.0\\u000d\\u000aIpv4Gate=10.61.0.254\\u000d\\u000a",
                  webMark),
      1)
      << ReadFile(net->WebLog());
  EXPECT_FALSE(box.message.find("Remote 3") != std::string::npos) << box.message;
  EXPECT_EQ(net->TcpResets(tcpMark, 3, kRemotes), std::vector<std::string>{RemoteMac(3)});

  // The others keep their address and say why, each in its cell, the log and the box.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Old DS", "it refused the write"},
      {"Remote 4", "it did not keep the new settings"},
      {"Remote 5", "its firmware takes a new address by layer 2 only"},
      {"Denying DS", "its web interface did not take the write"},
      {"Silent DS", "it could not be reached"}};
  for (const auto& [name, why] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(globals.DeviceTable.GetNode(name)->IpAddress, before[name]);
    EXPECT_EQ(Status(name), "Failed to assign IP");
    EXPECT_NE(box.message.find(name + ": " + why + "\n"), std::string::npos) << box.message;
    EXPECT_TRUE(Logged("\"" + name + "\" didn't take the new IP information: " + why));
    EXPECT_TRUE(Logged("User sent the new IP information to device \"" + name + "\""));
  }
  // The device that turned the write down was asked for it.
  EXPECT_EQ(WebRequests(
                "\"device\":\"" + ServerIp(9) + "\",\"scheme\":\"http\",\"verb\":\"POST\",\"path\":\"/goforms/WRITE\"",
                webMark),
            1);
  // Protocol firmware is not written to at all.
  EXPECT_EQ(WebRequests(
                "\"device\":\"" + RemoteIp(5) + "\",\"scheme\":\"http\",\"verb\":\"POST\",\"path\":\"/goforms/WRITE\"",
                webMark),
            0);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(RealDialogsNetns, KeysReachTheWindowAfterADialogWithoutAClickIntoTheList) {
  struct Case {
    const char* what;
    const char* row;
    int command;
    std::vector<Answers::Answer> answers;
  };
  const std::vector<Case> cases = {
      {"file chooser cancelled",
       "Old DS",
       cmd::kLoadConfiguration,
       {Answers::Press(wxID_YES), Answers::Press(wxID_CANCEL)}},
      {"question answered No", "Reboot 2", cmd::kReboot, {Answers::Press(wxID_NO)}},
      {"dialog cancelled", "Reboot 1", cmd::kChangeDetectionType, {Answers::Press(wxID_CANCEL)}},
      {"result box",
       "Master 3",
       cmd::kSaveDiagnostics,
       {Answers::ChooseFile(dir.File("keys.dd")), Answers::Press(wxID_OK)}},
  };
  closeAnswer = false;
  // Under a window manager, which gives the window back its focus but not its keyboard view.
  std::string wm;
  OutsideTheNamespace([&] { wm = lh::test::RunningWindowManager(); });
  ASSERT_EQ(wm, "Openbox");
  // The manager has taken the window in (framed and placed it) once it is active again.
  frame->Raise();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsActive(); }, 5s));
  lh::test::Pump(300ms);
  // A row is clicked once: a second click on a selected name begins its rename.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeQuestions.clear();
    ClickRow(c.row);
    for (const auto& answer : c.answers) answers.Then(answer);
    Menu(c.command);
    // The keyboard is back in the list the user left it in: the accelerator works.
    EXPECT_TRUE(lh::test::PumpUntil([&] { return wxWindow::FindFocus() == list; }, 3s));
    OutsideTheNamespace([] { wxUIActionSimulator().Char('x', wxMOD_ALT); });
    EXPECT_TRUE(lh::test::PumpUntil([&] { return !closeQuestions.empty(); }, 3s));
    EXPECT_EQ(frame->ActiveView(), list);
  }
}

// The end of the session (SIGTERM: the handler calls EndSession from the main loop) while a
// command's dialog is open: the dialog is ended as cancelled, the command returns, and only
// then does the window close, saving the session.
TEST_F(RealDialogsNetns, SessionEndDuringEachKindOfDialogClosesAfterTheCommandReturned) {
  // What the command would have done had the dialog been answered: checked absent afterwards.
  // Each is made before the command and returns the check.
  using Watch = std::function<std::function<void()>()>;
  struct Case {
    const char* what;
    const char* row;
    int command;
    std::vector<Answers::Answer> before;  // the dialogs answered before the one the end meets
    Watch watch;
    std::vector<std::string> after = {};  // the boxes the command shows after it, closed by the program
  };
  const std::string file = dir.File("ended.dc");
  const std::string diagnostics = dir.File("ended.dd");
  const Watch noReset = [this] {
    const std::size_t mark = lh::test::SimFrames(net->L2Log(), "in", 5).size();
    return [this, mark] {
      const auto frames = lh::test::SimFrames(net->L2Log(), "in", 5);
      for (std::size_t i = mark; i < frames.size(); ++i) EXPECT_NE(frames[i].dst, Mac(1)) << "the device was reset";
    };
  };
  const Watch noRead = [this] {
    const std::size_t mark = WebLines();
    return [this, mark] { EXPECT_EQ(WebRequests("\"device\":\"" + ServerIp(7) + "\"", mark), 0); };
  };
  const Watch noFile = [file] { return [file] { EXPECT_FALSE(fs::exists(file)) << file; }; };
  // The box comes after the file was written: the end keeps it whole.
  const Watch savedFile = [diagnostics] {
    return [diagnostics] {
      EXPECT_NE(ReadFile(diagnostics).find("// Jaxter IO-Link master status"), std::string::npos) << diagnostics;
    };
  };
  const Watch noWrite = [this] {
    const std::size_t mark = WebLines();
    return [this, mark] {
      EXPECT_EQ(WebRequests("\"device\":\"" + ServerIp(8) +
                                "\",\"scheme\":\"http\",\"verb\":\"POST\",\"path\":\"/goforms/WRITE",
                            mark),
                0);
    };
  };
  const Watch noDetectionChange = [this] {
    const int before = Count(ReadFile(dir.File("events.lhl")), "User selected the ");
    return [this, before] {
      EXPECT_EQ(Count(ReadFile(dir.File("events.lhl")), "User selected the "), before);
      EXPECT_EQ(globals.DeviceTable.GetNode("Reboot 2")->DetectionType, DetectionType::Local);
    };
  };
  const std::vector<Case> cases = {
      {"question", "Reboot 1", cmd::kReboot, {}, noReset},
      {"file chooser", "Old DS", cmd::kSaveConfiguration, {}, noRead},
      {"field selection",
       "Old DS",
       cmd::kSaveConfiguration,
       {Answers::ChooseFile(file)},
       noFile,
       {"Save Configuration ...|You didn't select any fields!"}},
      {"message box", "Master 1", cmd::kSaveDiagnostics, {Answers::ChooseFile(diagnostics)}, savedFile},
      {"question before a file chooser", "Reset DS", cmd::kLoadConfiguration, {}, noWrite},
      {"dialog", "Reboot 2", cmd::kChangeDetectionType, {}, noDetectionChange},
  };
  // A box the command shows after the end began is the program's to close.
  answers.LeaveTheRest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (CMainFrame::Instance() == nullptr) {
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
    }
    const std::string session = GetProgramPath(kDefaultSessionName);
    std::filesystem::remove(session);
    ClickRow(c.row);
    for (const auto& answer : c.before) answers.Then(answer);
    const auto absent = c.watch();
    const std::size_t seenBefore = answers.Seen().size();
    CMainFrame* ending = frame;
    answers.Then(Answers::While([ending](wxDialog&) { ending->CallAfter([ending] { ending->EndSession(); }); }));
    Command(c.command);
    // The command has returned; the window closes after it, without a question.
    EXPECT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 10s));
    EXPECT_EQ(answers.Waiting(), 0u) << Shown();
    // The dialog the end met was cancelled: no dialog of the command's next step followed it.
    std::vector<std::string> followed;
    for (std::size_t i = seenBefore + c.before.size() + 1; i < answers.Seen().size(); ++i)
      followed.push_back(answers.Seen()[i].title + "|" + answers.Seen()[i].message);
    EXPECT_EQ(answers.Seen().size(), seenBefore + c.before.size() + 1 + c.after.size()) << Shown();
    EXPECT_EQ(followed, c.after);
    EXPECT_TRUE(closeQuestions.empty());
    EXPECT_TRUE(fs::exists(session));
    absent();
    lh::test::Pump(100ms);
  }
}

}  // namespace
}  // namespace lh::console::test
