// The status bar, the progress window and the splash screen as real windows under Xvfb.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "mainwindow/progress_window.hpp"
#include "mainwindow/splash.hpp"
#include "mainwindow/status_bar.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

// The frame is the bar's parent and owns it, so both pointers are plain views and TearDown
// destroys only the frame. Each test gets a new pair, so pane texts and widths never carry over.
class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "status", wxDefaultPosition, wxSize(800, 300));
    bar = new CLHStatusBar(frame, nullptr);
    frame->SetStatusBar(bar);
    frame->Show();
    // The events run here let the frame lay out its bar; the field rectangles the tests ask for
    // depend on that.
    test::Pump(100ms);
  }
  void TearDown() override {
    frame->Destroy();
    // A top-level window is deleted only once events are handled after Destroy, so without this
    // the old frame would live on into the next test.
    test::Pump(50ms);
  }
  // Gives the middle of a field in the bar's coordinates: a field at x 100 and 42 wide gives x
  // 121. Identifier 0 stands for the prompt, field 0; other identifiers go through PaneIndex.
  wxPoint Centre(int identifier) {
    wxRect rect;
    EXPECT_TRUE(bar->GetFieldRect(identifier == 0 ? 0 : CLHStatusBar::PaneIndex(identifier), rect));
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  }
  wxFrame* frame = nullptr;
  CLHStatusBar* bar = nullptr;
};

TEST_F(StatusBarTest, PanesStartWithTheirResourceTexts) {
  EXPECT_EQ(bar->GetFieldsCount(), 6);
  EXPECT_EQ(bar->PaneText(kPaneMessages), " ");
  EXPECT_EQ(bar->PaneText(kPaneCurrentItem), " ");
  EXPECT_EQ(bar->PaneText(kPaneDeviceCount), "0");
  EXPECT_EQ(bar->PaneText(kPaneSelectedCount), "0");
  EXPECT_EQ(bar->PaneText(kPaneState), "Ready ");
  // "Ready " is 6 characters with its trailing space, and 6 * 7 = 42. The next check covers a font
  // in which the text needs more than that.
  EXPECT_GE(bar->PaneWidth(kPaneState), 42);
  EXPECT_GE(bar->PaneWidth(kPaneState), bar->GetTextExtent("Ready ").x);
}

TEST_F(StatusBarTest, PaneWidthFollowsItsText) {
  // 7 pixels a character, or the room the text takes in the bar's font when that is more.
  EXPECT_EQ(StatusPaneWidth("Busy"), 28);
  // The space and the dots count too: 14 letters, 1 space and 3 dots make 18 characters, so 126
  // pixels.
  EXPECT_EQ(StatusPaneWidth("Reinitializing ..."), 18 * 7);
  EXPECT_EQ(StatusPaneWidth(""), kEmptyPaneWidth);
  bar->SetPaneText(kPaneState, "Busy");
  EXPECT_EQ(bar->PaneText(kPaneState), "Busy");
  EXPECT_GE(bar->PaneWidth(kPaneState), 28);
  EXPECT_GT(bar->PaneWidth(kPaneState), bar->GetTextExtent("Busy").x);
  bar->SetPaneText(kPaneMessages, "Reinitializing ...");
  EXPECT_GE(bar->PaneWidth(kPaneMessages), 18 * 7);
  // Kept to show that the width depends on the present text alone: after being emptied, the pane
  // must return to exactly this width.
  const int wide = bar->PaneWidth(kPaneMessages);
  bar->SetPaneText(kPaneMessages, "");
  EXPECT_EQ(bar->PaneWidth(kPaneMessages), kEmptyPaneWidth);
  bar->SetPaneText(kPaneMessages, "Reinitializing ...");
  EXPECT_EQ(bar->PaneWidth(kPaneMessages), wide);
  // Identifiers without a pane change nothing.
  bar->SetPaneText(188, "x");
  // 0 is no alias for the prompt here, unlike in Centre; the prompt's text is set through
  // SetStatusText.
  bar->SetPaneText(0, "x");
  EXPECT_EQ(bar->GetStatusText(0), "");
  test::Pump(50ms);
  wxRect rect;
  // The width asked for and the width laid out are separate values; they may differ by up to 4
  // pixels either way.
  ASSERT_TRUE(bar->GetFieldRect(CLHStatusBar::PaneIndex(kPaneState), rect));
  EXPECT_GE(rect.width, bar->PaneWidth(kPaneState) - 4);
  EXPECT_LE(rect.width, bar->PaneWidth(kPaneState) + 4);
}

// What the process writes to its standard error (the toolkit's warnings) while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(std::string(std::tmpnam(nullptr)) + ".stderr") {
    std::fflush(stderr);
    // A duplicate of the real standard error, kept so that Restore can put it back. The flush
    // before it sends earlier output to its old place.
    saved_ = dup(2);
    std::FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    // Descriptor 2 now refers to the file by itself, so closing the stream does not end the
    // capture.
    std::fclose(f);
  }
  // Also ends the capture when a failed ASSERT leaves the test early; otherwise later output would
  // still go to the file.
  ~StderrCapture() { Restore(); }
  // Ends the capture before reading, so whatever is written afterwards goes to the real standard
  // error and is not in the result.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    // A negative value means already restored, which lets the destructor follow Text without
    // closing a descriptor twice.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST_F(StatusBarTest, EmptiedPanesKeepAWidthTheToolkitCanDraw) {
  StderrCapture capture;
  for (int pane : {kPaneMessages, kPaneCurrentItem, kPaneDeviceCount, kPaneSelectedCount, kPaneState}) {
    bar->SetPaneText(pane, "");
    bar->Refresh();
    // Refresh only marks the bar as dirty; Update paints it now, while the capture is running and
    // this pane is empty.
    bar->Update();
    test::Pump(30ms);
    wxRect rect;
    ASSERT_TRUE(bar->GetFieldRect(CLHStatusBar::PaneIndex(pane), rect));
    EXPECT_GT(rect.width, 0) << pane;
  }
  const std::string warnings = capture.Text();
  EXPECT_EQ(warnings.find("Invalid rectangle"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("Gtk-"), std::string::npos) << warnings;
}

TEST_F(StatusBarTest, TooltipNamesThePaneUnderThePointer) {
  EXPECT_EQ(bar->CurrentTooltip(), "Tool tip for status bar");
  bar->SetPaneText(kPaneMessages, "Refreshing All ...");
  bar->SetPaneText(kPaneCurrentItem, "Plant A");
  test::Pump(50ms);
  const std::pair<int, const char*> expected[] = {{kPaneState, "Status"},
                                                  {kPaneSelectedCount, "Number of Selected Devices"},
                                                  {kPaneDeviceCount, "Total Number of Devices"},
                                                  {kPaneCurrentItem, "Current Folder"},
                                                  {kPaneMessages, "Message Center"}};
  for (const auto& [pane, tip] : expected) {
    // The point is handed over directly, so the test does not depend on where the real pointer is.
    bar->UpdateTooltip(Centre(pane));
    EXPECT_EQ(bar->CurrentTooltip(), tip) << pane;
  }
  // The prompt pane repeats its own text.
  bar->SetStatusText("Opens the properties of the selected device", 0);
  bar->UpdateTooltip(Centre(0));
  EXPECT_EQ(bar->CurrentTooltip(), "Opens the properties of the selected device");
  // A point over no pane changes nothing.
  bar->UpdateTooltip(wxPoint(-50, -50));
  EXPECT_EQ(bar->CurrentTooltip(), "Opens the properties of the selected device");
}

TEST(ProgressWindow, ShowsOnlyTheLastOfThreeTextsSetWithinOneTick) {
  auto thread = CProgressThread::Create({0ms, 0ms});
  auto* dialog = new CProgressCtrlDlg(thread);
  dialog->Show();
  EXPECT_EQ(dialog->ShownText(), "Please wait ...");
  std::thread worker([] {
    SetProgressText("Searching adapter 1 ...");
    SetProgressText("Searching adapter 2 ...");
    SetProgressText("Searching adapter 3 ...");
  });
  // All three texts are set once the join returns, yet the window still shows its first text: a
  // text waits until the next Tick.
  worker.join();
  EXPECT_EQ(dialog->ShownText(), "Please wait ...");
  dialog->Tick();
  EXPECT_EQ(dialog->ShownText(), "Searching adapter 3 ...");
  // Events are not pumped between these checks, so only the direct Tick calls move the bar, by 10
  // each.
  EXPECT_EQ(dialog->BarPosition(), 10);
  dialog->Tick();
  EXPECT_EQ(dialog->ShownText(), "Searching adapter 3 ...");
  EXPECT_EQ(dialog->BarPosition(), 20);
  dialog->Destroy();
  test::Pump(20ms);
  // Closed: texts are dropped.
  SetProgressText("late");
  EXPECT_EQ(thread->Window(), nullptr);
}

TEST(ProgressWindow, TextWithoutAnOpenWindowIsDropped) {
  auto thread = CProgressThread::Create({0ms, 0ms});
  thread->SetProgressText("before the window");
  auto* dialog = new CProgressCtrlDlg(thread);
  // Were the early text kept for later, this first Tick would show it.
  dialog->Tick();
  EXPECT_EQ(dialog->ShownText(), "Please wait ...");
  dialog->Destroy();
  test::Pump(20ms);
}

TEST(ProgressWindow, BarFillsInFiveHundredTicksThenStartsAgain) {
  auto thread = CProgressThread::Create({0ms, 0ms});
  auto* dialog = new CProgressCtrlDlg(thread);
  for (int i = 0; i < 500; ++i) dialog->Tick();
  // The full bar stays for one tick: tick 500 reaches the range, and tick 501 goes to 0 rather
  // than to a first step.
  EXPECT_EQ(dialog->BarPosition(), CProgressCtrlDlg::kRange);
  dialog->Tick();
  EXPECT_EQ(dialog->BarPosition(), 0);
  dialog->Destroy();
  test::Pump(20ms);
}

TEST(ProgressWindow, EnterEscapeAndCloseBoxDoNotCloseIt) {
  auto thread = CProgressThread::Create({0ms, 0ms});
  auto* dialog = new CProgressCtrlDlg(thread);
  dialog->Show();
  test::Pump(50ms);
  for (int key : {WXK_ESCAPE, WXK_RETURN, WXK_NUMPAD_ENTER}) {
    // wxDialog handles Escape in its char hook, so the key is sent there, straight to the dialog
    // and without needing the focus.
    wxKeyEvent press(wxEVT_CHAR_HOOK);
    press.m_keyCode = key;
    press.SetEventObject(dialog);
    dialog->ProcessWindowEvent(press);
    test::Pump(20ms);
    EXPECT_TRUE(dialog->IsShown()) << key;
  }
  dialog->Close();
  test::Pump(20ms);
  EXPECT_TRUE(dialog->IsShown());
  // The way to close that is not refused. It hides the window and detaches it from the thread, but
  // the object remains until Destroy.
  dialog->RequestClose();
  test::Pump(20ms);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(thread->Window(), nullptr);
  dialog->Destroy();
  test::Pump(20ms);
}

TEST(ProgressWindow, RunShowsTheWorkersTextsOnItsTimerAndClosesAfterTheWork) {
  auto thread = CProgressThread::Create({50ms, 150ms});
  std::mutex mutex;
  std::vector<std::string> seen;
  int barSeen = -1;
  std::chrono::steady_clock::time_point workEnded;
  // The worker reads the window through the main thread, as anything but the text must.
  const auto sample = [&] {
    // The queued call uses this local by reference, so sample must not return before it is set; it
    // is set last, after the readings are stored.
    std::atomic<bool> done{false};
    wxTheApp->CallAfter([&] {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto* w = thread->Window()) {
        seen.push_back(w->ShownText().utf8_string());
        barSeen = w->BarPosition();
      }
      done = true;
    });
    while (!done) std::this_thread::sleep_for(5ms);
  };
  const auto started = std::chrono::steady_clock::now();
  // Run must keep handling the main thread's events while the work runs elsewhere, or sample would
  // wait forever for its queued call.
  thread->Run([&] {
    std::this_thread::sleep_for(120ms);
    sample();
    SetProgressText("one");
    SetProgressText("two");
    SetProgressText("three");
    // Time for the timer to tick after the three texts, so the second sample finds the last one.
    std::this_thread::sleep_for(150ms);
    sample();
    workEnded = std::chrono::steady_clock::now();
  });
  const auto returned = std::chrono::steady_clock::now();
  // A sample taken while no window is open adds nothing, so two entries also prove the window was
  // open both times.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Please wait ...");
  EXPECT_EQ(seen[1], "three");
  EXPECT_GT(barSeen, 0);
  // The second value given to Create, 150 ms, is the least time between the end of the work and
  // Run's return.
  EXPECT_GE(returned - workEnded, 150ms);
  EXPECT_LT(returned - started, 5s);
  EXPECT_EQ(thread->Window(), nullptr);
}

TEST(Splash, OffOnTheCommandLineShowsNothing) {
  CSplashScr::EnableSplash(false);
  EXPECT_EQ(CSplashScr::ShowSplash(3000, kSplashPictureId, nullptr), 0);
  EXPECT_EQ(CSplashScr::Current(), nullptr);
  // The switch is static and outlives this test, so it is turned on again for the others.
  CSplashScr::EnableSplash(true);
}

TEST(Splash, ShownOnceUntilItsTimerHidesIt) {
  CSplashScr::EnableSplash(true);
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(100, 100), wxSize(900, 600));
  owner->Show();
  test::Pump(50ms);
  ASSERT_EQ(CSplashScr::ShowSplash(400, kSplashPictureId, owner), 1);
  CSplashScr* splash = CSplashScr::Current();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->IsShown());
  // The size may settle only after some events. At most 200 ms here and 100 ms before the
  // screenshot stay below the 400 ms after which the splash hides.
  EXPECT_TRUE(test::PumpUntil([&] { return splash->GetClientSize() == wxSize(620, 270); }, 200ms))
      << splash->GetClientSize().x << "x" << splash->GetClientSize().y;
  // A second one while it shows: refused.
  EXPECT_EQ(CSplashScr::ShowSplash(400, kSplashPictureId, owner), 0);
  EXPECT_EQ(CSplashScr::Current(), splash);
  test::Pump(100ms);
  test::SaveScreenshot(test::ArtifactDir() + "/console-splash.png");
  // From here on splash must not be used; the tests below go through Current again.
  ASSERT_TRUE(test::PumpUntil([] { return CSplashScr::Current() == nullptr; }, 3s));
  // Gone: it can be shown again, and hidden at once.
  EXPECT_EQ(CSplashScr::ShowSplash(10000, kSplashPictureId, owner), 1);
  // The splash was given 10 seconds and no events run in between, so only this call can have
  // cleared Current.
  CSplashScr::HideSplash();
  EXPECT_EQ(CSplashScr::Current(), nullptr);
  // An unknown picture shows nothing.
  EXPECT_EQ(CSplashScr::ShowSplash(400, 999, owner), 0);
  owner->Destroy();
  test::Pump(50ms);
}

}  // namespace
}  // namespace lh::console
