// The main window with the switch layer under Xvfb, over a fake BFLib: the start-up scan
// adds the switch, polling takes it off line when it stops answering, the table's dispatch
// reaches the layer, and closing the window ends a running locator at once.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "console_helpers.hpp"
#include "main_frame.hpp"
#include "message_bus.hpp"
#include "session_file.hpp"
#include "switch_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

class SwitchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    // Polling of switches only (bit 0x08), one cycle a second.
    std::ofstream(dir.File("LTHDCfg.ini")) << "[SETTINGS]\nAlwaysScanNetwork=1\nPollingInterval=1\n"
                                              "PollingOptions=8\nConfirmOnClosingMainWindow=0\nEnableLogging=0\n";
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    std::lock_guard<std::mutex> g(bf.mutex);
    bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T-MANAGED")};
  }
  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }

  CMainFrame* MakeFrame() {
    MainFrameDeps deps;
    deps.library = &library;
    deps.files = &files;
    deps.bus = &bus;
    deps.boxes = &boxes;
    deps.libraryPaths = {dir.File("libLHLib.so")};
    deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
    deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
    deps.timings.splashMs = 0;
    deps.timings.startupWait = 0ms;
    deps.timings.closeRetryMs = 50;
    deps.deviceServers = &protocol;
    deps.deviceServerTimings.scanPause = 0ms;
    deps.deviceServerTimings.driverNotice = 0ms;
    deps.pollingTimings.scanRetry = 10ms;
    deps.pollingTimings.startupScanEnd = 0ms;
    deps.switches = &bf;
    deps.switchTimings.pause = 0ms;
    deps.switchTimings.locatorPause = 1h;
    auto* frame = new CMainFrame(globals, std::move(deps));
    EXPECT_TRUE(frame->OnCreate());
    frame->Show();
    return frame;
  }

  static std::string ListedStatus(CMainFrame* frame, const std::string& name) {
    for (const ListRowView& row : frame->Views().list->Rows()) {
      if (row.name == name) return row.cells[listcol::kStatus];
    }
    return {};
  }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  FakeProtocol protocol;
  FakeSwitchLib bf;
};

TEST_F(SwitchWindowTest, ScanPollDispatchAndClosingStopsTheLocator) {
  CMainFrame* frame = MakeFrame();
  const std::string name = "Device 80:00:01";
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] { return frame->Core().CurrentItem() == "Scan Results" && ListedStatus(frame, name) == "ON-LINE"; }, 10s));
  EXPECT_EQ(globals.DeviceTable.GetNodeModel(name), "BMS-5T");
  frame->Views().list->Refresh();
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-switch-scan.png"));

  // The switch stops answering: the next cycle shows it off line.
  {
    std::lock_guard<std::mutex> g(bf.mutex);
    bf.found.clear();
  }
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, name) == "OFF-LINE"; }, 10s));

  // The table's reboot reaches the switch with the model it reported.
  EXPECT_EQ(globals.DeviceTable.RebootNode(name), 1);
  EXPECT_STREQ(bf.Last().record.ModelName, "BMS-5T-MANAGED");

  // A locator that would run for hours ends with the window.
  frame->Polling()->switches->SwitchTrackerOn(name);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return bf.signals.load() >= 2; }, 5s));
  const auto start = std::chrono::steady_clock::now();
  frame->Destroy();
  lh::test::Pump(50ms);
  EXPECT_EQ(CMainFrame::Instance(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(bf.signals.load(), 2);
}

}  // namespace
}  // namespace lh::console::test
