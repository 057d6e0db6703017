// The lthd program itself under Xvfb, inside the test's network namespace with a private
// raw-frame service: it starts from a fixture settings file and session and closes writing
// them; two consoles share Lock and Unlock, and a closing console makes the other restart the
// protocol driver; a secured device is polled through the secure channel as shipped.
#include "console_process.hpp"
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "toolkit_complaints.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "discovery_fakes.hpp"
#include "ini/ini_file.hpp"
#include "mainwindow/main_frame.hpp"
#include "message_bus.hpp"
#include "private_folder.hpp"
#include "test_servers.hpp"
#include "tls_certs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <atomic>
#include <fstream>
#include <mutex>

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

// The network namespace a process works in, as the kernel names it ("net:[4026531840]").
std::string NetNamespace(const std::string& pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + pid + "/ns/net", ec).string();
}
// Where this test binary started (read before any test enters a namespace).
const std::string kStartedIn = NetNamespace("self");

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
  // The console and its service work in the test's own namespace: neither the machine's nor
  // the one the tests were started in.
  const std::string ns = NetNamespace(std::to_string(console.Pid()));
  ASSERT_FALSE(ns.empty());
  EXPECT_NE(ns, NetNamespace("1"));
  EXPECT_NE(ns, kStartedIn);
  EXPECT_EQ(NetNamespace(std::to_string(std::atoi(ReadFile(folder + "/lhdrvd.pid").c_str()))), ns);
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/lthd-main-window.png"));
  const auto windows = FindWindows("Lanterhold");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].x, 60);

  // The end of the session: it closes in order, without a question.
  EXPECT_EQ(console.Stop(20s), 0) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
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

// How often the event log holds this text.
int LoggedCount(const std::string& folder, const std::string& text) {
  const std::string log = ReadFile(folder + "/LTHDLog.lhl");
  int n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST(LthdConsole, SplashIsPaintedWhileStartingThenTheWindowShows) {
  const std::string folder = ConsoleFolder("splash");
  PrivateServices services(folder);
  const std::string lthd = MakeProgramFolder(folder);
  WriteFixtureSettings(folder, 60, 40);
  lh::test::Process console = lh::test::Process::Start({lthd}, folder + "/lthd.log");
  // The splash: 620 x 270, alone on the screen while the console starts.
  std::vector<WindowPlace> splash;
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !(splash = FindWindowsOfSize(620, 270)).empty(); }, 20s))
      << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(FindWindows("Lanterhold").empty());
  // Its picture is drawn: the lantern's warm centre and the blue ground, not a black square.
  const WindowPlace& s = splash[0];
  EXPECT_TRUE(lh::test::PumpUntil([&] { return ScreenPixel(s.x + 110, s.y + 135) == 0xFFD678; }, 2s))
      << std::hex << ScreenPixel(s.x + 110, s.y + 135);
  const long ground = ScreenPixel(s.x + 600, s.y + 10);
  EXPECT_GT(ground & 0xFF, 0x40) << std::hex << ground;
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/lthd-splash.png"));
  // Then the main window, and the splash is gone.
  ASSERT_TRUE(WaitForWindows("Lanterhold", 1, 20s)) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(lh::test::PumpUntil([] { return FindWindowsOfSize(620, 270).empty(); }, 5s));
  EXPECT_EQ(console.Stop(20s), 0) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
}

TEST(LthdConsole, TheEndOfTheSessionDuringTheSplashClosesOnceTheSettingsAreRead) {
  const std::string folder = ConsoleFolder("early-end");
  PrivateServices services(folder);
  const std::string lthd = MakeProgramFolder(folder);
  WriteFixtureSettings(folder, 60, 40);
  WriteFixtureSession(folder);
  lh::test::Process console = lh::test::Process::Start({lthd}, folder + "/lthd.log");
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !FindWindowsOfSize(620, 270).empty(); }, 20s))
      << ReadFile(folder + "/lthd.log");
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(console.Stop(15s), 0) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 8s);
  // Nothing was written from a half-started console: the files are the fixture's.
  EXPECT_EQ(Setting(folder, "PollingInterval"), "60");
  EXPECT_EQ(Setting(folder, "ColumnWidth1"), "150");
  CUIStruct reread;
  ASSERT_EQ(reread.LoadSession(folder + "/" + kDefaultSessionName), 1);
  EXPECT_EQ(reread.GetCount(), 2);
  EXPECT_EQ(LoggedCount(folder, "Exit to Windows ..."), 1);
}

TEST(LthdConsole, StartupScanRunsOnceAndTheEndOfTheSessionClosesSoon) {
  const std::string folder = ConsoleFolder("scan");
  PrivateServices services(folder);
  const std::string lthd = MakeProgramFolder(folder);
  WriteFixtureSettings(folder, 60, 40);
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "AlwaysScanNetwork", "1"));
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "PollingInterval", "1"));
  lh::test::Process console = lh::test::Process::Start({lthd, "-Embedding"}, folder + "/lthd.log");
  ASSERT_TRUE(WaitForWindows("Lanterhold", 1)) << ReadFile(folder + "/lthd.log");
  // Several ticks of the one-second timer come while the scan and its progress window run.
  std::this_thread::sleep_for(3500ms);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(console.Stop(20s), 0) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
  // The close waits for the family scan under way (its fixed pauses and the library's time-outs);
  // the families not yet reached are skipped.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 12s);
  EXPECT_EQ(LoggedCount(folder, "User issued the \"Scan Network\" command"), 1) << ReadFile(folder + "/LTHDLog.lhl");
  EXPECT_EQ(LoggedCount(folder, "Exit to Windows ..."), 1);
}

// A main window in this process: a console like any other on the user's bus, with a fake
// LHLib that logs what it is asked.
class InProcessConsole {
 public:
  InProcessConsole(const std::string& folder, msgbus::MessageBus& bus, CallLog& log) : library_(log), files_(log) {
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
  ASSERT_EQ(busFolder, folder + "/run/lanterhold/" + msgbus::DisplayTag()) << error;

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
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] {
        for (const WindowPlace& w : FindWindows("Lanterhold")) {
          if (w.x == 640 && w.width == 600) windowB = w;  // placed as its settings say
        }
        return windowB.id != 0;
      },
      40s))
      << ReadFile(folder + "/b.log");
  ASSERT_TRUE(ServiceRunning(folder));
  lh::test::Pump(500ms);
  const int enabledB = DarkMenuPixels(windowB);
  ASSERT_GT(enabledB, 40) << windowB.x << "," << windowB.y << " " << windowB.width << "x" << windowB.height;

  // A broadcasts Lock, as a firmware upload does: both consoles refuse input.
  busA.Broadcast({"Lock everything from the user access", 0, 0});
  EXPECT_TRUE(lh::test::PumpUntil([&] { return !frameA->IsEnabled(); }, 3s));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return DarkMenuPixels(windowB) < enabledB / 4; }, 20s))
      << DarkMenuPixels(windowB) << " of " << enabledB;
  lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/two-consoles-locked.png");
  // Then Unlock: both are enabled again.
  busA.Broadcast({"Unlock everything which is locked", 0, 0});
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frameA->IsEnabled(); }, 3s));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return DarkMenuPixels(windowB) >= enabledB * 9 / 10; }, 20s))
      << DarkMenuPixels(windowB) << " of " << enabledB;

  // A console ended and its LHLib stopped the service; A closes, and B starts it again.
  lh::test::RunChecked({folderB + "/lhdrvctl", "stop"});
  ASSERT_FALSE(ServiceRunning(folder));
  frameA->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 3s));
  consoleA.reset();
  EXPECT_TRUE(lh::test::PumpUntil([&] { return ServiceRunning(folder); }, 30s)) << ReadFile(folder + "/b.log");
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
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/b.log")));
  EXPECT_TRUE(lh::test::PumpUntil([&] { return logC.Has("start driver"); }, 10s));
  // The restart waited about a second after the message, showing what it does.
  EXPECT_GE(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_EQ(panesAtStart, "Busy|Reinitializing ...");
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frameC->StatusBar()->PaneText(kPaneState) == "Ready "; }, 5s));
  EXPECT_EQ(frameC->StatusBar()->PaneText(kPaneMessages), "");
}

// A device server in secure configuration mode on 127.0.0.1:4606: one openssl s_server per
// connection, answering the information query with its reply.
class SecuredDevice {
 public:
  SecuredDevice(const std::string& folder, std::vector<std::uint8_t> reply)
      : folder_(folder), reply_(reply.begin(), reply.end()) {
    UseNewKey("device");
    thread_ = std::thread([this] { Serve(); });
  }
  ~SecuredDevice() {
    stop_ = true;
    thread_.join();
  }
  // A certificate with a key of its own: the device was replaced, or is an impostor.
  void UseNewKey(const std::string& name) {
    lh::test::KeyPtr key = lh::test::MakeKey();
    lh::test::WriteCertPem(folder_ + "/" + name + ".crt",
                           lh::test::MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, key.get()).get());
    lh::test::WriteKeyPem(folder_ + "/" + name + ".key", key.get());
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
  }
  int Answered() const { return answered_; }
  // The key the device listens with now.
  std::string Serving() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serving_;
  }

 private:
  void Serve() {
    while (!stop_) {
      std::string name;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        name = name_;
      }
      lh::test::OpenSslServer server({"-naccept", "1", "-accept", "127.0.0.1:4606", "-cert",
                                      folder_ + "/" + name + ".crt", "-key", folder_ + "/" + name + ".key"},
                                     folder_ + "/s_server.log");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        serving_ = name;
      }
      bool asked = false;
      while (!stop_ && !(asked = server.Captured(8, 100ms).size() >= 8)) {
        if (server.WaitForExit(0ms)) break;  // the handshake failed: listen again
        std::lock_guard<std::mutex> lock(mutex_);
        if (name_ != name) break;  // a new key: listen with it
      }
      if (asked && server.Send(reply_)) {
        ++answered_;
        server.WaitForExit(10s);  // until the console has closed the connection
      }
    }
  }

  std::string folder_;
  std::string reply_;
  std::mutex mutex_;
  std::string name_;
  std::string serving_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST(LthdConsole, SecuredRemoteDeviceIsPolledThroughTheSecureChannel) {
  const std::string folder = ConsoleFolder("secured");
  PrivateServices services(folder);
  const std::string lthd = MakeProgramFolder(folder);
  WriteFixtureSettings(folder, 60, 40);
  ASSERT_TRUE(ini::WriteString(folder + "/LTHDCfg.ini", "SETTINGS", "PollingInterval", "1"));
  const Mac mac{0x02, 0x5A, 0xC7, 0x07, 0x00, 0x21};
  {
    CUIStruct maker;
    DeviceRecord d;
    d.Name = "Vault 3";
    d.Kind = DeviceKind::DeviceServer;
    d.ParentName = "ROOT";
    d.Status = DeviceStatus::OffLine;
    d.DetectionType = DetectionType::Remote;
    d.CapabilityFlags = 0x04;
    d.ModelCode = "DS-1";
    d.MacAddress = "02:5A:C7:07:00:21";
    d.IpAddress = "127.0.0.1";
    d.InUse = 1;
    maker.AddDeviceNode(d);
    ASSERT_EQ(maker.SaveSession(folder + "/" + kDefaultSessionName), 1);
  }
  // The reply says the device is still in secure configuration mode (item 2, capability 0x04).
  SecuredDevice device(folder, IpReply({127, 0, 0, 1}, mac, "Calvorin 9.03", {2, 1, 0x04, 0}));

  {
    lh::test::Process console = lh::test::Process::Start({lthd, "-Embedding"}, folder + "/lthd.log");
    ASSERT_TRUE(WaitForWindows("Lanterhold", 1)) << ReadFile(folder + "/lthd.log");
    // Two answers: the first refresh has ended by the time the second query arrives.
    const bool answered = lh::test::PumpUntil([&] { return device.Answered() >= 2; }, 60s);
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/lthd-secured-device.png"));
    EXPECT_EQ(console.Stop(20s), 0) << ReadFile(folder + "/lthd.log");
    EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
    ASSERT_TRUE(answered) << "the console never completed a query: " << ReadFile(folder + "/s_server.log");
  }
  CUIStruct reread;
  ASSERT_EQ(reread.LoadSession(folder + "/" + kDefaultSessionName), 1);
  EXPECT_EQ(reread.GetNode("Vault 3").value_or(DeviceRecord{}).Status, DeviceStatus::OnLineTcpSecured)
      << ReadFile(folder + "/lthd.log") << ReadFile(folder + "/s_server.log");
  // The key was trusted on first use, in the console's data folder, closed to others.
  const std::string keys = folder + "/certificate-keys";
  EXPECT_TRUE(fs::exists(keys + "/127.0.0.1_4606.key"));
  struct stat st {};
  ASSERT_EQ(stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another key at the same address: refused, and the user is told.
  device.UseNewKey("impostor");
  ASSERT_TRUE(lh::test::PumpUntil([&] { return device.Serving() == "impostor"; }, 10s));
  const int before = device.Answered();
  lh::test::Process console = lh::test::Process::Start({lthd, "-Embedding"}, folder + "/lthd.log");
  ASSERT_TRUE(WaitForWindows("Lanterhold", 1)) << ReadFile(folder + "/lthd.log");
  EXPECT_TRUE(WaitForWindows("Error ...", 1, 60s)) << ReadFile(folder + "/lthd.log");
  std::this_thread::sleep_for(300ms);  // let the box paint before the picture
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/lthd-secured-key-changed.png"));
  EXPECT_EQ(device.Answered(), before) << "no command reached the impostor";
  console.Stop(5s);
  EXPECT_TRUE(lh::test::NoToolkitComplaints(ReadFile(folder + "/lthd.log")));
}

}  // namespace
}  // namespace lh::console::test
