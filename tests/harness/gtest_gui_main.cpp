// Main of GUI tests: a private Xvfb (unless LH_USE_DISPLAY is set), openbox on it when
// LH_WINDOW_MANAGER=openbox, wxWidgets started without an event loop of its own; tests drive
// windows and yield to process events. The toolkit's complaints fail the running test.
#include "run_result.hpp"
#include "toolkit_complaints.hpp"
#include "xvfb.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// A critical or warning of the toolkit means our windows misused it (a widget laid out at a
// size it cannot take, a call on a dead widget): it fails the test that was running.
GLogWriterOutput FailOnToolkitComplaint(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    const char* domain = "";
    const char* message = "";
    for (gsize i = 0; i < count; ++i) {
      if (fields[i].length >= 0) continue;  // both are NUL-terminated strings
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    for (const char* toolkit : {"Gtk", "Gdk", "GLib-GObject"}) {
      if (std::strcmp(domain, toolkit) == 0) {
        ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ") << message;
        break;
      }
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

// pixman's complaints reach stderr only; the ones a test caused fail it.
class StderrComplaints : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { lh::test::StderrWatch::FailOnComplaints(); }
};
}  // namespace

int main(int argc, char** argv) {
  const bool watched = lh::test::StderrWatch::Start();
  testing::InitGoogleTest(&argc, argv);
  if (watched) testing::UnitTest::GetInstance()->listeners().Append(new StderrComplaints);
  std::unique_ptr<lh::test::Xvfb> xvfb;
  std::unique_ptr<lh::test::WindowManager> windowManager;
  // Caught here, so that what did start is stopped on the way out (an uncaught exception
  // would leave the server running).
  try {
    if (std::getenv("LH_USE_DISPLAY") == nullptr) {
      xvfb = std::make_unique<lh::test::Xvfb>();
      // A display of the user's keeps the window manager it has.
      const char* wm = std::getenv("LH_WINDOW_MANAGER");
      if (wm != nullptr && *wm != '\0') {
        if (std::strcmp(wm, "openbox") != 0) {
          fprintf(stderr, "LH_WINDOW_MANAGER=%s: only openbox is known\n", wm);
          return 1;
        }
        windowManager = std::make_unique<lh::test::WindowManager>();
      }
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  g_log_set_writer_func(FailOnToolkitComplaint, nullptr, nullptr);
  // No session bus here: GTK's file dialogs keep their view settings in memory.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "wxWidgets did not start on DISPLAY=%s\n", std::getenv("DISPLAY"));
    return 1;
  }
  int rc = lh::test::RunResult(RUN_ALL_TESTS());
  // After the last test, no test is left to fail.
  for (const std::string& line : lh::test::StderrWatch::Collect()) {
    fprintf(stderr, "toolkit complaint outside a test: %s\n", line.c_str());
    rc = 1;
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
