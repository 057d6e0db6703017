// The main window with the polling timer under Xvfb over fake LHLib exports: the fixture
// the polling and family-layer window tests share.
#pragma once

#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "discovery_fakes.hpp"
#include "mainwindow/main_frame.hpp"
#include "message_bus.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lh::console::test {

using namespace std::chrono_literals;

inline constexpr Mac kWindowMacA{0x02, 0x5A, 0xC7, 0x07, 0x00, 0x01};
inline constexpr Mac kWindowMacB{0x02, 0x5A, 0xC7, 0x09, 0x00, 0x02};

// Each test gets its own program data folder, message bus and fakes, and builds the window itself
// through MakeFrame, so it can change the fakes or restartWait first.
class PollingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    // Written before the frame is made, so that the window starts with these settings: a scan at
    // start-up, polling on, and no question on closing that would hold up the test.
    std::ofstream(dir.File("LTHDCfg.ini")) << "[SETTINGS]\nAlwaysScanNetwork=1\nPollingInterval=1\n"
                                              "ConfirmOnClosingMainWindow=0\nEnableLogging=0\n";
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    protocol.scan = {Record(kWindowMacA), Record(kWindowMacB)};
  }
  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    // Runs the event loop for a moment so that what Destroy left pending is handled while the data
    // folder is still set.
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }

  // A family layer's test adds its libraries and timings here.
  virtual void MoreDeps(MainFrameDeps&) {}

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
    deps.timings.restartWait = restartWait;
    deps.deviceServers = &protocol;
    deps.deviceServerTimings.scanPause = 0ms;
    deps.deviceServerTimings.driverNotice = 0ms;
    deps.pollingTimings.scanRetry = 10ms;
    deps.pollingTimings.startupScanEnd = 0ms;
    // Called after the defaults above, so a derived fixture can override them as well as add to
    // them.
    MoreDeps(deps);
    // Not held by a smart pointer: TearDown finds the window through Instance and destroys it.
    auto* frame = new CMainFrame(globals, std::move(deps));
    EXPECT_TRUE(frame->OnCreate());
    frame->Show();
    return frame;
  }

  // The list's row of a device: its status column, or "" when the list does not show it.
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
  // Declared before the library and the files, which take a reference to it.
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  FakeProtocol protocol;
  std::chrono::milliseconds restartWait{0};
};

}  // namespace lh::console::test
