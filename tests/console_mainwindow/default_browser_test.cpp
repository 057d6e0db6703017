/*
 * Checks how a browser's program path is found, first by cutting it out of a command string, then
 * by looking up the desktop's http handler. The lookup reads its folders from a DesktopDirs value,
 * which the fixture points at a temporary tree. Each lookup test writes its own association lists
 * and .desktop files there before it asks.
 */
#include "core/files/default_browser.hpp"

#include "core_test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lh::console::test {
namespace {

TEST(DefaultBrowser, ProgramFromCommand) {
  struct Case {
    std::string command, program;
  };
  const Case cases[] = {
      // Quoted program, quoted placeholder.
      {"\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"", "C:\\Program Files\\Browser\\browser.exe"},
      {"\"/opt/web browser/bin/browser\" \"%u\"", "/opt/web browser/bin/browser"},
      // Unquoted path, a blank and the placeholder: the text before the first blank after the last separator.
      {"/usr/lib/firefox-esr/firefox-esr %u", "/usr/lib/firefox-esr/firefox-esr"},
      {"/usr/bin/chromium --new-window %U", "/usr/bin/chromium"},
      {"/opt/my apps/browser -x", "/opt/my apps/browser"},
      // A single double quote: unchanged.
      {"/usr/bin/odd\" -x", "/usr/bin/odd\" -x"},
      // No separator after the first character: nothing is cut.
      {"/browser -x", "/browser -x"},
      {"epiphany", "epiphany"},
  };
  // The loop shares one expectation, so the command is printed to tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(BrowserProgramFromCommand(c.command), c.program) << c.command;
}

class DesktopTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.config = {dir.File("config")};
    // Two data folders, so that a test can put an entry in the second one and show that the search
    // goes past the first.
    dirs.data = {dir.File("home-data"), dir.File("system-data")};
    for (const auto& d : {"config", "home-data/applications", "system-data/applications/org"}) {
      std::filesystem::create_directories(dir.File(d));
    }
  }
  TempDir dir;
  DesktopDirs dirs;
};

TEST_F(DesktopTree, FindsTheHttpHandlersProgram) {
  // The first id for http, missing.desktop, has no file, so the search must go on to
  // browser.desktop.
  WriteFile(
      dir.File("config/mimeapps.list"),
      "[Added Associations]\nx-scheme-handler/http=other.desktop;\n"
      "[Default Applications]\ntext/html=viewer.desktop\nx-scheme-handler/http=missing.desktop;browser.desktop;\n");
  // Both groups have an Exec line. The expected path carries neither the %u placeholder nor
  // anything of the action's command.
  WriteFile(dir.File("system-data/applications/browser.desktop"),
            "[Desktop Entry]\nName=Browser\nExec=/usr/lib/browser/browser-bin %u\n"
            "[Desktop Action new-window]\nExec=/usr/lib/browser/browser-bin --new-window %u\n");
  std::string path;
  EXPECT_EQ(GetDefaultBrowser(path, dirs), "/usr/lib/browser/browser-bin");
  // A path given is kept.
  std::string given = "/usr/bin/mine";
  // The tree would still give browser-bin here, so this result shows that the given path wins over
  // the lookup.
  EXPECT_EQ(GetDefaultBrowser(given, dirs), "/usr/bin/mine");
}

TEST_F(DesktopTree, DefaultsListAndNestedIds) {
  // A hyphen in a desktop id can stand for a subfolder: org-web.desktop is found as
  // org/web.desktop.
  WriteFile(dir.File("system-data/applications/defaults.list"),
            "[Default Applications]\nx-scheme-handler/http=org-web.desktop\n");
  WriteFile(dir.File("system-data/applications/org/web.desktop"), "[Desktop Entry]\nExec=\"/opt/Web App/web\" %U\n");
  std::string path;
  EXPECT_EQ(GetDefaultBrowser(path, dirs), "/opt/Web App/web");
}

TEST_F(DesktopTree, NothingSetLeavesThePathEmpty) {
  std::string path;
  EXPECT_EQ(GetDefaultBrowser(path, dirs), "");
  // An id that tries to leave the applications folder is not followed.
  WriteFile(dir.File("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=../../evil.desktop\n");
  // From home-data/applications the id leads exactly to this file. It has to exist, or the empty
  // result would only show that nothing was found.
  WriteFile(dir.File("evil.desktop"), "[Desktop Entry]\nExec=/bin/evil\n");
  EXPECT_EQ(GetDefaultBrowser(path, dirs), "");
}

}  // namespace
}  // namespace lh::console::test
