// The main window's Properties command: it opens a window per selected device, flashes an
// open one instead of opening a second, and closing the console closes the windows.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "properties_env.hpp"

#include "core/base/string_table.hpp"
#include "core/table/session_file.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "shared/command_ids.hpp"
#include "xvfb.hpp"

#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

class PropertiesCommandTest : public PropertiesEnv {
 protected:
  void SetUp() override {
    PropertiesEnv::SetUp();
    std::filesystem::copy_file(std::string(LH_MAINWINDOW_FIXTURES) + "/LTHDCfg.ini", dir.File("LTHDCfg.ini"));
  }

  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetPropertiesOpener(nullptr);
    PropertiesEnv::TearDown();
  }

  void WriteSession(const std::vector<DeviceRecord>& rows) {
    CUIStruct maker;
    for (const DeviceRecord& r : rows) ASSERT_GE(maker.AddDeviceNode(r), 0);
    ASSERT_EQ(maker.SaveSession(dir.File("LTHDDefSes.lhsx")), 1);
  }

  static DeviceRecord Row(const std::string& name, const std::string& ip, int status) {
    DeviceRecord r;
    r.Name = name;
    r.Kind = DeviceKind::DeviceServer;
    r.ParentName = "ROOT";
    r.Status = status;
    r.ModelCode = "KT-2400";
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.MacAddress = "00:C0:4E:10:20:" + ip.substr(ip.rfind('.') + 1);
    r.SoftwareVersion = "Calvorin 10.2";
    r.InUse = 1;
    return r;
  }

  CMainFrame* StartFrame() {
    MainFrameDeps deps;
    deps.library = &library;
    deps.files = &files;
    deps.bus = &bus;
    deps.boxes = &boxes;
    deps.askYesNo = [](const std::string&, const std::string&) { return true; };
    deps.libraryPaths = {dir.File("libLHLib.so")};
    deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
    deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
    deps.timings.splashMs = 50;
    deps.timings.startupWait = 0ms;
    deps.timings.restartWait = 0ms;
    deps.timings.closeRetryMs = 50;
    auto* frame = new CMainFrame(globals, std::move(deps));
    EXPECT_TRUE(frame->OnCreate());
    frame->Show();
    frame->SetCurrentFolder("ROOT");
    frame->Core().OnRegisteredMessage({"Update the User Interface", 0, 0});
    lh::test::Pump(200ms);
    return frame;
  }

  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
};

TEST_F(PropertiesCommandTest, PropertiesOpensOneWindowPerSelectedDeviceAndFlashesAnOpenOne) {
  StartDevices({"version=Calvorin 10.2;ports=2", "version=Calvorin 10.2;ports=2"});
  WriteSession({Row("Press 7", Address(1), DeviceStatus::OnLine), Row("Oven 2", Address(2), DeviceStatus::OffLine)});
  globals.Settings.EnableLogging = 1;
  globals.Settings.LogApplicationEvents = 1;
  MakeWindows();
  SetPropertiesOpener(windows.get());
  CMainFrame* frame = StartFrame();
  CLHListView* list = frame->Views().list;
  ASSERT_EQ(list->Rows().size(), 2u);
  list->SetFocus();
  list->SelectRows({0, 1});
  ASSERT_EQ(list->SelectedNames().size(), 2u);

  frame->PostCommand(cmd::kProperties);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return PropertiesWindows().size() == 2 && PropertiesWindows()[1]->Ready(); }));
  CDeviceDlg* press = FindPropertiesWindow("Press 7");
  CDeviceDlg* oven = FindPropertiesWindow("Oven 2");
  ASSERT_TRUE(press && oven);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return press->Ready(); }));
  EXPECT_EQ(press->ConfigStyle(), 3);
  EXPECT_EQ(press->GetTitle(), "Press 7 - Properties");
  press->Raise();
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-from-main-window.png"));

  // Again, with one row: the open window comes forward, no second one is made.
  list->SetFocus();
  list->UnselectAll();
  for (std::size_t i = 0; i < list->Rows().size(); ++i)
    if (list->Rows()[i].cells[0] == "Oven 2") list->SelectRows({static_cast<int>(i)});
  ASSERT_EQ(list->SelectedNames(), std::vector<std::string>{"Oven 2"});
  frame->PostCommand(cmd::kProperties);
  lh::test::Pump(300ms);
  EXPECT_EQ(PropertiesWindows().size(), 2u);
  EXPECT_EQ(globals.FlashTargetName, "Oven 2");
  EXPECT_EQ(oven->FlashCount(), 1);
  EXPECT_EQ(press->FlashCount(), 0);
  const std::string events = ReadFile(dir.File("LTHDLog.lhl"));
  EXPECT_NE(events.find("Opening device properties window for device \"Press 7\""), std::string::npos);
  EXPECT_NE(events.find("Opening device properties window for device \"Oven 2\""), std::string::npos);
  // Only the device that is on line is refreshed first.
  EXPECT_NE(events.find("Refreshing device \"Press 7\""), std::string::npos);
  EXPECT_EQ(events.find("Refreshing device \"Oven 2\""), std::string::npos);

  // Closing the console closes every properties window.
  frame->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 5s));
  EXPECT_TRUE(lh::test::PumpUntil([] { return PropertiesWindows().empty(); }, 2s));
  EXPECT_EQ(windows->RunningWork(), 0u);
}

}  // namespace
}  // namespace lh::console::test
