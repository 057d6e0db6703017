// The lthd program itself under Xvfb, inside the test's network namespace with a private
// raw-frame service: it starts from a fixture settings file and session and closes writing
// them; two consoles share Lock and Unlock, and a closing console makes the other restart the
// protocol driver.
#include "console_process.hpp"
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "console_helpers.hpp"
#include "core_test_util.hpp"
#include "ini/ini_file.hpp"
#include "main_frame.hpp"
#include "private_folder.hpp"
#include "message_bus.hpp"
#include "session_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

std::string Fixture(const std::string& name) { return std::string(LH_MAINWINDOW_FIXTURES) + "/" + name; }

void WriteFixtureSettings(const std::string& folder, int left, int top) {
  WriteFile(folder + "/LTHDCfg.ini", ReadFile(Fixture("LTHDCfg.ini")));
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "WindowLeft", std::to_string(left)));
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "WindowTop", std::to_string(top)));
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "WindowRight", std::to_string(left + 600)));
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "WindowBottom", std::to_string(top + 400)));
}

void WriteFixtureSession(const std::string& folder) {
  CUIStruct maker;
  maker.AddFolderNode("ROOT", "Plant A");
  DeviceRecord d;
  d.Name = "Press 7";
  d.Kind = DeviceKind::DeviceServer;
  d.ParentName = "Plant A";
  d.Status = DeviceStatus::OnLine;
  d.ModelCode = "KT-2400";
  d.IpAddress = "192.168.10.17";
  d.InUse = 1;
  maker.AddDeviceNode(d);
  ASSERT_EQ(maker.SaveSession(folder + "/" + kDefaultSessionName), 1);
}

bool ServiceRunning(const std::string& folder) {
  const std::string pid = ReadFile(folder + "/lhdrvd.pid");
  return !pid.empty() && kill(std::atoi(pid.c_str()), 0) == 0;
}

std::string Setting(const std::string& folder, const std::string& key) {
  return ini::GetString(folder + "/LTHDCfg.ini", "SETTINGS", key, "<none>", 254).value;
}

TEST(LthdConsole, StartsFromFixturesAndClosesWritingSettingsAndSession) {
  const std::string folder = ConsoleFolder("starts");
  PrivateServices services(folder);
  const std::string lthd = MakeProgramFolder(folder);
  WriteFixtureSettings(folder, 60, 40);
  WriteFixtureSession(folder);
  lh::test::Process console = lh::test::Process::Start({lthd, "-Embedding"}, folder + "/lthd.log");
  ASSERT_TRUE(WaitForWindows("Lanterhold", 1)) << ReadFile(folder + "/lthd.log");
  // Loading LHLib started the private service.
  EXPECT_TRUE(ServiceRunning(folder));
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/lthd-main-window.png"));
  const auto windows = FindWindows("Lanterhold");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].x, 60);

  // The end of the session: it closes in order, without a question.
  EXPECT_EQ(console.Stop(20s), 0) << ReadFile(folder + "/lthd.log");
  EXPECT_EQ(Setting(folder, "PollingInterval"), "60");
  EXPECT_EQ(Setting(folder, "WindowLeft"), "60");
  EXPECT_EQ(Setting(folder, "WindowRight"), "660");
  EXPECT_EQ(Setting(folder, "ColumnWidth1"), "150");
  CUIStruct reread;
  ASSERT_EQ(reread.LoadSession(folder + "/" + kDefaultSessionName), 1);
  EXPECT_EQ(reread.GetCount(), 2);
  const std::string log = ReadFile(folder + "/LTHDLog.lhl");
  EXPECT_NE(log.find("Application started"), std::string::npos);
  EXPECT_NE(log.find("Exit to Windows ..."), std::string::npos);
  // Unloading LHLib stopped the service again.
  EXPECT_FALSE(ServiceRunning(folder));
}

// A main window in this process: a console like any other on the user's bus, with a fake
// LHLib that logs what it is asked.
class InProcessConsole {
 public:
  InProcessConsole(const std::string& folder, msgbus::MessageBus& bus, CallLog& log)
      : library_(log), files_(log) {
    fs::create_directories(folder);
    SetProgramDataFolder(folder);
    WriteFixtureSettings(folder, 20, 40);
    WireConsoleGlobals(globals_, &boxes_);
    MainFrameDeps deps;
    deps.library = &library_;
    deps.files = &files_;
    deps.bus = &bus;
    deps.boxes = &boxes_;
    deps.askYesNo = [](const std::string&, const std::string&) { return true; };
    deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
    deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
    deps.timings.startupWait = 0ms;
    frame_ = new CMainFrame(globals_, std::move(deps));
    created_ = frame_->OnCreate();
    if (created_) {
      frame_->SetTitle("Lanterhold");
      frame_->Show();
    }
  }
  ~InProcessConsole() {
    if (CMainFrame::Instance() == frame_) frame_->Destroy();
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }
  bool Created() const { return created_; }
  FakeLibrary& Library() { return library_; }
  CMainFrame* Frame() { return frame_; }

 private:
  ConsoleGlobals globals_;
  RecordingBoxes boxes_;
  FakeLibrary library_;
  FakeFiles files_;
  CMainFrame* frame_ = nullptr;
  bool created_ = false;
};

TEST(LthdConsole, TwoConsolesShareLockAndUnlockAndRestartTheDriverForEachOther) {
  const std::string folder = ConsoleFolder("two");
  PrivateServices services(folder);
  std::string error;
  const std::string busFolder = msgbus::BusFolder(&error);
  ASSERT_EQ(busFolder, folder + "/run/lanterhold") << error;

  // Console B: the lthd program, on the right.
  const std::string folderB = folder + "/b";
  fs::create_directories(folderB);
  const std::string lthd = MakeProgramFolder(folderB);
  WriteFixtureSettings(folderB, 640, 40);
  lh::test::Process consoleB = lh::test::Process::Start({lthd, "-Embedding"}, folder + "/b.log");

  // Console A: a main window in this process, on the left, on the same user's bus.
  msgbus::MessageBus busA;
  ASSERT_TRUE(busA.Start(busFolder, &error)) << error;
  CallLog logA;
  auto consoleA = std::make_unique<InProcessConsole>(folder + "/a", busA, logA);
  ASSERT_TRUE(consoleA->Created());
  CMainFrame* frameA = consoleA->Frame();

  WindowPlace windowB;
  ASSERT_TRUE(lh::test::PumpUntil([&] {
    for (const WindowPlace& w : FindWindows("Lanterhold")) {
      if (w.x == 640 && w.width == 600) windowB = w;  // placed as its settings say
    }
    return windowB.id != 0;
  }, 40s)) << ReadFile(folder + "/b.log");
  ASSERT_TRUE(ServiceRunning(folder));
  lh::test::Pump(500ms);
  const int enabledB = DarkMenuPixels(windowB);
  ASSERT_GT(enabledB, 40) << windowB.x << "," << windowB.y << " " << windowB.width << "x" << windowB.height;

  // A broadcasts Lock, as a firmware upload does: both consoles refuse input.
  busA.Broadcast({"Lock everything from the user access", 0, 0});
  EXPECT_TRUE(lh::test::PumpUntil([&] { return !frameA->IsEnabled(); }, 3s));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return DarkMenuPixels(windowB) < enabledB / 4; }, 5s))
      << DarkMenuPixels(windowB) << " of " << enabledB;
  lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/two-consoles-locked.png");
  // Then Unlock: both are enabled again.
  busA.Broadcast({"Unlock everything which is locked", 0, 0});
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frameA->IsEnabled(); }, 3s));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return DarkMenuPixels(windowB) >= enabledB * 9 / 10; }, 5s))
      << DarkMenuPixels(windowB) << " of " << enabledB;

  // A console ended and its LHLib stopped the service; A closes, and B starts it again.
  lh::test::RunChecked({folderB + "/lhdrvctl", "stop"});
  ASSERT_FALSE(ServiceRunning(folder));
  frameA->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 3s));
  consoleA.reset();
  EXPECT_TRUE(lh::test::PumpUntil([&] { return ServiceRunning(folder); }, 15s)) << ReadFile(folder + "/b.log");
  EXPECT_FALSE(logA.Has("start driver"));

  // The other way: B closes, and a console of this process shows the restart and asks LHLib.
  CallLog logC;
  InProcessConsole consoleC(folder + "/c", busA, logC);
  ASSERT_TRUE(consoleC.Created());
  CMainFrame* frameC = consoleC.Frame();
  std::string panesAtStart;
  consoleC.Library().onStart = [&] {
    panesAtStart = frameC->StatusBar()->PaneText(kPaneState) + "|" + frameC->StatusBar()->PaneText(kPaneMessages);
  };
  lh::test::Pump(200ms);
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(consoleB.Stop(20s), 0);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return logC.Has("start driver"); }, 10s));
  // The restart waited about a second after the message, showing what it does.
  EXPECT_GE(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_EQ(panesAtStart, "Busy|Reinitializing ...");
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frameC->StatusBar()->PaneText(kPaneState) == "Ready "; }, 5s));
  EXPECT_EQ(frameC->StatusBar()->PaneText(kPaneMessages), "");
}

}  // namespace
}  // namespace lh::console::test
