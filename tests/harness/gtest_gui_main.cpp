// Main of GUI tests: a private Xvfb (unless LH_USE_DISPLAY is set), wxWidgets started
// without an event loop of its own; tests drive windows and yield to process events.
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <memory>

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<lh::test::Xvfb> xvfb;
  if (std::getenv("LH_USE_DISPLAY") == nullptr) xvfb = std::make_unique<lh::test::Xvfb>();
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
