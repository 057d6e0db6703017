// The Xvfb fixture: a real window is mapped, painted and captured.
#include "gui_util.hpp"
#include "toolkit_complaints.hpp"
#include "xvfb.hpp"

#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

TEST(XvfbFixture, WindowIsShownAndScreenshotTaken) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "harness", wxPoint(0, 0), wxSize(320, 200));
  auto* panel = new wxPanel(frame);
  panel->SetBackgroundColour(wxColour(255, 0, 0));
  frame->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  lh::test::Pump(std::chrono::milliseconds(300));

  const std::string png = lh::test::ArtifactDir() + "/harness_window.png";
  ASSERT_TRUE(lh::test::SaveScreenshot(png));
  wxImage img;
  ASSERT_TRUE(img.LoadFile(png, wxBITMAP_TYPE_PNG));
  // The red panel is on screen where the frame's client area is.
  const wxPoint p = panel->GetScreenPosition() + wxPoint(20, 20);
  EXPECT_EQ(img.GetRed(p.x, p.y), 255);
  EXPECT_EQ(img.GetGreen(p.x, p.y), 0);
  frame->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

// The harness turns the toolkit's complaints into failures of the running test; other
// libraries' messages pass through.
TEST(XvfbFixture, ToolkitCriticalsAndWarningsFailTheRunningTest) {
  EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s", "deliberate: assertion 'size >= 0' failed"),
                          "Gtk-CRITICAL: deliberate: assertion 'size >= 0' failed");
  EXPECT_NONFATAL_FAILURE(g_log("Gdk", G_LOG_LEVEL_WARNING, "%s", "deliberate warning"),
                          "Gdk-WARNING: deliberate warning");
  g_log("lh-harness-selftest", G_LOG_LEVEL_WARNING, "%s", "deliberate warning of another library");
}

// The lines a child program's output is failed on, and the ones it is not.
TEST(ToolkitComplaints, PicksTheToolkitsComplaintsOutOfAProgramsOutput) {
  const struct {
    const char* output;
    std::vector<std::string> complaints;
  } cases[] = {
      {"", {}},
      {"No firewall rules are added\nlistening on 5010\n", {}},
      {"\n(nubi2:61): Gtk-CRITICAL **: 07:57:28.139: gtk_distribute_natural_allocation: assertion 'extra_space >= "
       "0' failed\n",
       {"(nubi2:61): Gtk-CRITICAL **: 07:57:28.139: gtk_distribute_natural_allocation: assertion 'extra_space >= 0' "
        "failed"}},
      {"(vexo2:6): Gtk-WARNING **: Negative content width -5 (allocation 2, extents 4x3) while allocating gadget "
       "(node toolbar, owner GtkToolbar)",
       {"(vexo2:6): Gtk-WARNING **: Negative content width -5 (allocation 2, extents 4x3) while allocating gadget "
        "(node toolbar, owner GtkToolbar)"}},
      {"*** BUG ***\nIn pixman_region32_init_rect: Invalid rectangle passed\r\nSet a breakpoint on "
       "'_pixman_log_error' to debug\n",
       {"In pixman_region32_init_rect: Invalid rectangle passed", "Set a breakpoint on '_pixman_log_error' to debug"}},
      {"(lthd:9): Gdk-CRITICAL **: gdk_window_get_origin: assertion failed\n(lthd:9): GLib-GObject-WARNING **: x\n"
       "(lthd:9): Gtk-Message: 08:01: Failed to load module \"canberra-gtk-module\"\n",
       {"(lthd:9): Gdk-CRITICAL **: gdk_window_get_origin: assertion failed", "(lthd:9): GLib-GObject-WARNING **: x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lh::test::ToolkitComplaints(c.output), c.complaints) << c.output;
    EXPECT_EQ(static_cast<bool>(lh::test::NoToolkitComplaints(c.output)), c.complaints.empty()) << c.output;
  }
}

// pixman writes to stderr past GLib's log: the watch on stderr fails the test that caused it,
// once, and lets other lines through.
TEST(StderrWatch, APixmanLineOnStderrFailsTheRunningTest) {
  fprintf(stderr, "deliberate: an ordinary line\n");
  EXPECT_TRUE(lh::test::StderrWatch::Collect().empty());
  EXPECT_NONFATAL_FAILURE(
      {
        fprintf(stderr, "*** BUG ***\nIn pixman_region32_init_rect: Invalid rectangle passed\n");
        lh::test::StderrWatch::FailOnComplaints();
      },
      "on stderr: In pixman_region32_init_rect: Invalid rectangle passed");
  // A line still waiting for its end when the test ends counts too.
  fprintf(stderr, "deliberate: In pixman_region32_init_rect without an end");
  const std::vector<std::string> partial = lh::test::StderrWatch::Collect();
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0], "deliberate: In pixman_region32_init_rect without an end");
  EXPECT_TRUE(lh::test::StderrWatch::Collect().empty());
}
