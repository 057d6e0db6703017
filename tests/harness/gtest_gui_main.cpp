// Main of GUI tests: a private Xvfb (unless LH_USE_DISPLAY is set), wxWidgets started
// without an event loop of its own; tests drive windows and yield to process events.
#include "xvfb.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <cstring>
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
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<lh::test::Xvfb> xvfb;
  if (std::getenv("LH_USE_DISPLAY") == nullptr) xvfb = std::make_unique<lh::test::Xvfb>();
  g_log_set_writer_func(FailOnToolkitComplaint, nullptr, nullptr);
  // The toolkit's dialogs (a file chooser) keep their state in memory, not in the user's
  // settings store, which a test machine may not run.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "wxWidgets did not start on DISPLAY=%s\n", std::getenv("DISPLAY"));
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
