// The Xvfb fixture with openbox: the window manager runs and frames windows, and the size
// warnings GTK gives only under a window manager reach the test that caused them.
#include "gui_util.hpp"
#include "xvfb.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/toolbar.h>

#include <string>

namespace {

// wxGTK keeps the frame sizes the window manager told per kind of decoration; the first frame of
// a kind is shown only once they come. Each test here uses a kind of its own.
constexpr long kToolStyle = wxDEFAULT_FRAME_STYLE | wxFRAME_TOOL_WINDOW;
constexpr long kBorderedToolStyle = wxRESIZE_BORDER | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW;

wxFrame* FrameWithToolbar(long style) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "harness wm", wxPoint(40, 40), wxSize(400, 300), style);
  wxToolBar* tools = frame->CreateToolBar();
  tools->AddTool(wxID_NEW, "New", wxArtProvider::GetBitmapBundle(wxART_NEW, wxART_TOOLBAR));
  tools->Realize();
  return frame;
}

bool ShowAndSettle(wxFrame* frame) {
  frame->Show();
  const bool shown = lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); });
  lh::test::Pump(std::chrono::milliseconds(300));
  return shown;
}

void Close(wxFrame* frame) {
  frame->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

TEST(WindowManagerFixture, OpenboxManagesTheDisplay) { EXPECT_EQ(lh::test::RunningWindowManager(), "Openbox"); }

// The window manager puts a frame around the window: its outer size holds more than the client.
TEST(WindowManagerFixture, WindowsGetDecorations) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "harness wm", wxPoint(40, 40), wxSize(320, 200));
  frame->SetClientSize(frame->GetClientSize());
  ASSERT_TRUE(ShowAndSettle(frame));
  EXPECT_GT(frame->GetSize().y, frame->GetClientSize().y);
  Close(frame);
}

// Meanwhile wxGTK resizes the realized window and GTK lays it out once 2 pixels wide, where a
// toolbar cannot fit: the warning fails the test.
TEST(WindowManagerFixture, SizeWarningsOfAFirstShowFailTheTest) {
  testing::TestPartResultArray failures;
  wxFrame* frame = nullptr;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    frame = FrameWithToolbar(kToolStyle);
    ShowAndSettle(frame);
  }
  Close(frame);
  bool toolbar = false;
  for (int i = 0; i < failures.size(); ++i)
    toolbar = toolbar || std::string(failures.GetTestPartResult(i).message()).find("GtkToolbar") != std::string::npos;
  EXPECT_TRUE(toolbar) << failures.size() << " failures, none about the toolbar";
}

// A client size set before the first Show() lets wxGTK show the frame at once at its size.
TEST(WindowManagerFixture, AClientSizeSetBeforeTheFirstShowKeepsThemAway) {
  wxFrame* frame = FrameWithToolbar(kBorderedToolStyle);
  frame->SetClientSize(frame->GetClientSize());
  ASSERT_TRUE(ShowAndSettle(frame));
  EXPECT_GT(frame->GetToolBar()->GetSize().x, 300);
  Close(frame);
}

}  // namespace
