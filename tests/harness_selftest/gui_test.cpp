// The Xvfb fixture: a real window is mapped, painted and captured.
#include "gui_util.hpp"
#include "xvfb.hpp"

#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <filesystem>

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
