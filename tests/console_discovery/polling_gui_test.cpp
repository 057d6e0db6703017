// The main window with the polling timer under Xvfb, over fake LHLib exports: the start-up
// scan fills "Scan Results", a polling cycle's changes reach the list on the main thread,
// Refresh All does nothing while a cycle runs, and a cycle that outlives the window ends
// without touching it.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "discovery_fakes.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/progress_window.hpp"
#include "message_bus.hpp"
#include "polling_window_fixture.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// Entries of the event log with this text.
int LoggedCount(const std::string& logPath, const std::string& text) {
  std::ifstream in(logPath);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

TEST_F(PollingWindowTest, StartupScanFillsScanResultsAndCyclesRedrawTheList) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] {
        return frame->Core().CurrentItem() == "Scan Results" && ListedStatus(frame, "Device 07:00:01") == "ON-LINE" &&
               ListedStatus(frame, "Device 09:00:02") == "ON-LINE";
      },
      10s));
  EXPECT_TRUE(globals.DeviceTable.IsFolder("Scan Results"));
  EXPECT_GE(protocol.allInfoCalls, 1);

  // A device goes silent; the next cycle (one second later) shows it off line.
  {
    std::lock_guard<std::mutex> g(protocol.mutex);
    protocol.scan = {Record(kWindowMacA)};
  }
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, "Device 09:00:02") == "OFF-LINE"; }, 10s));
  EXPECT_EQ(ListedStatus(frame, "Device 07:00:01"), "ON-LINE");
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->StatusBar()->PaneText(kStatePane) == "Ready "; }, 3s));
  frame->Views().list->Refresh();
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-polling.png"));
}

TEST_F(PollingWindowTest, RefreshAllDuringACycleDoesNothingAndALateCycleLeavesTheWindowAlone) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, "Device 07:00:01") == "ON-LINE"; }, 10s));

  // Hold the next cycle inside LHLib.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  protocol.onAllInfo = [&] {
    std::unique_lock<std::mutex> g(m);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  };
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] {
        std::lock_guard<std::mutex> g(m);
        return entered;
      },
      5s));
  EXPECT_EQ(BusyFlag().load(), 1);
  lh::test::Pump(50ms);

  const int interval = frame->TimerInterval();
  wxCommandEvent refresh(wxEVT_MENU, cmd::ToWx(cmd::kRefreshAll));
  frame->ProcessWindowEvent(refresh);
  lh::test::Pump(50ms);
  EXPECT_TRUE(frame->TimerRunning());
  EXPECT_EQ(frame->TimerInterval(), interval);
  EXPECT_NE(frame->StatusBar()->PaneText(kMessagePane), "Refreshing All ...");

  // The window goes while the cycle still runs; the cycle then ends without it.
  frame->Destroy();
  lh::test::Pump(50ms);
  ASSERT_EQ(CMainFrame::Instance(), nullptr);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(lh::test::PumpUntil([] { return BusyFlag().load() == 0; }, 5s));
  lh::test::Pump(100ms);
  protocol.onAllInfo = nullptr;
}

TEST_F(PollingWindowTest, AStartupScanLongerThanTheIntervalRunsOnceAndWaitsStartNoCycle) {
  std::ofstream(dir.File("LTHDCfg.ini")) << "[SETTINGS]\nAlwaysScanNetwork=1\nPollingInterval=1\n"
                                            "ConfirmOnClosingMainWindow=0\nEnableLogging=1\n"
                                            "LogApplicationEvents=1\nDoNotLogPolling=0\n";
  restartWait = 2500ms;
  // The scan takes two and a half polling intervals; every scan runs under its own progress window.
  std::mutex m;
  std::set<const void*> scans;
  bool first = true;
  protocol.onAllInfo = [&] {
    bool slow = false;
    {
      std::lock_guard<std::mutex> g(m);
      if (auto progress = CProgressThread::Current()) scans.insert(progress.get());
      slow = first;
      first = false;
    }
    if (slow) std::this_thread::sleep_for(2500ms);
  };
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, "Device 07:00:01") == "ON-LINE"; }, 10s));
  // Cycles follow, one a second.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return LoggedCount(dir.File("LTHDLog.lhl"), "Polling ...") >= 2; }, 10s));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(scans.size(), 1u);
  }
  EXPECT_EQ(LoggedCount(dir.File("LTHDLog.lhl"), "User issued the \"Scan Network\" command"), 1);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;

  // A wait of the main thread (the driver restart) lets the window paint but starts no cycle.
  ASSERT_TRUE(lh::test::PumpUntil([] { return BusyFlag().load() == 0; }, 5s));
  const int before = [&] {
    std::lock_guard<std::mutex> g(protocol.mutex);
    return protocol.allInfoCalls;
  }();
  frame->Core().OnRegisteredMessage({"Restart Lanterhold Protocol Driver", 0, 0});
  EXPECT_TRUE(log.Has("start driver"));
  {
    std::lock_guard<std::mutex> g(protocol.mutex);
    EXPECT_EQ(protocol.allInfoCalls, before);
  }
  // Polling goes on after the wait.
  EXPECT_TRUE(lh::test::PumpUntil(
      [&] {
        std::lock_guard<std::mutex> g(protocol.mutex);
        return protocol.allInfoCalls > before;
      },
      5s));
  protocol.onAllInfo = nullptr;
}

// The screen's pixels of a viewable top-level window about the size of rect and over its
// centre; empty while no such window is mapped. Runs on any thread: its own connection.
std::vector<unsigned long> MappedWindowPixels(const wxRect& rect, int* width = nullptr) {
  std::vector<unsigned long> pixels;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return pixels;
  Window root = DefaultRootWindow(dpy);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && pixels.empty(); ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable) continue;
      const wxRect found(a.x, a.y, a.width, a.height);
      if (!found.Contains(rect.GetPosition() + rect.GetSize() / 2) || a.width > rect.width + 40) continue;
      if (width) *width = a.width;
      if (XImage* img = XGetImage(dpy, root, a.x, a.y, a.width, a.height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < a.height; ++y)
          for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
        XDestroyImage(img);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return pixels;
}

class DriverNoticeTest : public PollingWindowTest {
 protected:
  void MoreDeps(MainFrameDeps& deps) override { deps.deviceServerTimings.driverNotice = 1500ms; }
  // Where the notice will stand: a window of its kind centred on the main window.
  static wxRect NoticePlace(CMainFrame* frame) {
    auto* probe = new CPleaseWaitDlg(frame, true);
    const wxRect place = probe->GetScreenRect();
    probe->Destroy();
    lh::test::Pump(100ms);
    return place;
  }
};

TEST_F(DriverNoticeTest, TheNoticeOfTheMainThreadIsDrawnAndWorkersCallsRunWhileItShows) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, "Device 07:00:01") == "ON-LINE"; }, 10s));
  ASSERT_TRUE(lh::test::PumpUntil([] { return BusyFlag().load() == 0; }, 5s));
  lh::test::Pump(200ms);
  const wxRect place = NoticePlace(frame);

  // A worker looks at the screen while the main thread shows the notice, then hands a call to
  // the main thread as polling workers do.
  std::atomic<bool> stop{false};
  std::vector<unsigned long> seen;
  int seenWidth = 0;
  std::atomic<bool> ran{false};
  bool ranWhileShown = false;
  bool noticeOver = false;
  bool frameEnabledMeanwhile = true;
  std::thread worker([&] {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      if (!MappedWindowPixels(place).empty()) break;
    }
    std::this_thread::sleep_for(200ms);  // time to paint
    seen = MappedWindowPixels(place, &seenWidth);
    frame->Polling()->window.CallAfter([&] {
      ranWhileShown = !noticeOver;
      frameEnabledMeanwhile = frame->IsEnabled();
      ran = true;
    });
  });
  frame->Polling()->deviceServers.ShowProtocolDriverError(0);
  noticeOver = true;
  stop = true;
  worker.join();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ran.load(); }, 3s));

  ASSERT_FALSE(seen.empty()) << "the notice was not mapped while it should show";
  // Drawn: a few dark strokes of text on the dialog's light face.
  const int seenHeight = static_cast<int>(seen.size()) / seenWidth;
  wxImage shot(seenWidth, seenHeight);
  std::size_t dark = 0;
  std::size_t light = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const unsigned r = (seen[i] >> 16) & 0xFF, g = (seen[i] >> 8) & 0xFF, b = seen[i] & 0xFF;
    shot.SetRGB(static_cast<int>(i) % seenWidth, static_cast<int>(i) / seenWidth, r, g, b);
    dark += r + g + b < 200;
    light += r + g + b > 600;
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  shot.SaveFile(lh::test::ArtifactDir() + "/console-driver-notice.png", wxBITMAP_TYPE_PNG);
  EXPECT_GT(dark, 30u) << "no text drawn in the notice";
  EXPECT_GT(light, seen.size() / 2) << "the notice's face was not painted";
  EXPECT_TRUE(ranWhileShown) << "a worker's call waited for the notice to end";
  EXPECT_FALSE(frameEnabledMeanwhile) << "the console took input while the notice showed";
}

}  // namespace
// A session end (SIGTERM) that comes while the main thread shows a notice closes the console
// once the wait is over, never under it.
TEST_F(DriverNoticeTest, ASessionEndDuringTheNoticeClosesTheConsoleAfterIt) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, "Device 07:00:01") == "ON-LINE"; }, 10s));
  ASSERT_TRUE(lh::test::PumpUntil([] { return BusyFlag().load() == 0; }, 5s));
  const wxRect place = NoticePlace(frame);
  // The session ends once the notice is on the screen.
  std::atomic<bool> stop{false};
  bool noticeOver = false;
  bool endedDuringNotice = false;
  std::thread worker([&] {
    while (!stop && MappedWindowPixels(place).empty()) std::this_thread::sleep_for(20ms);
    wxTheApp->CallAfter([&] {
      endedDuringNotice = !noticeOver;
      if (CMainFrame* f = CMainFrame::Instance()) f->EndSession();
    });
  });
  frame->Polling()->deviceServers.ShowProtocolDriverError(0);
  noticeOver = true;
  stop = true;
  worker.join();
  EXPECT_EQ(CMainFrame::Instance(), frame) << "closed under the wait";
  EXPECT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 5s)) << "the session end was lost";
  EXPECT_TRUE(endedDuringNotice) << "the notice was never seen: the session ended after it";
}

}  // namespace lh::console::test
