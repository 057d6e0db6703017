// The lthd program itself under Xvfb: it starts, shows its window and tells what the host
// firewall must allow; a document it cannot open ends it.
#include "console_process.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "toolkit_complaints.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The program in a folder of its own, so its files land there; it loads LHLib, which starts a
// raw-frame service private to the test.
std::string Lthd(const std::string& name) {
  return lh::console::test::MakeProgramFolder(lh::console::test::ConsoleFolder(name));
}

std::string WindowTree() {
  std::string out;
  lh::test::Run({"xwininfo", "-root", "-tree"}, &out, std::chrono::seconds(10));
  return out;
}

bool WaitForWindow(const std::string& title, std::chrono::seconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WindowTree().find("\"" + title + "\"") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(LthdProgram, StartsAndShowsItsWindow) {
  const std::string dir = lh::test::FreshFolder();
  const std::string log = dir + "/lthd.log";
  lh::console::test::PrivateServices services(dir);
  lh::test::Process lthd = lh::test::Process::Start({Lthd("app-starts"), "-Embedding"}, log);
  ASSERT_TRUE(WaitForWindow("Lanterhold")) << lh::test::ReadBytes(log);
  EXPECT_TRUE(lthd.Running());
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/lthd_start.png"));
  const std::string output = lh::test::ReadBytes(log);
  // Said once per start.
  const std::size_t first = output.find("No firewall rules are added");
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find("No firewall rules are added", first + 1), std::string::npos);
  EXPECT_NE(output.find("5010"), std::string::npos);
  lthd.Stop(std::chrono::seconds(20));
  // Under a window manager, as users run it: the window's first show gives GTK no size to refuse.
  EXPECT_TRUE(lh::test::NoToolkitComplaints(lh::test::ReadBytes(log)));
}

TEST(LthdProgram, ADocumentThatCannotBeOpenedEndsIt) {
  const std::string dir = lh::test::FreshFolder();
  const std::string log = dir + "/lthd.log";
  lh::console::test::PrivateServices services(dir);
  lh::test::Process lthd = lh::test::Process::Start({Lthd("app-document"), "/nonexistent/folder/file.lhd"}, log);
  ASSERT_TRUE(WaitForWindow("Error ...")) << lh::test::ReadBytes(log);
  EXPECT_EQ(WindowTree().find("\"Lanterhold\""), std::string::npos);
  lthd.Stop();
  EXPECT_TRUE(lh::test::NoToolkitComplaints(lh::test::ReadBytes(log)));
}

}  // namespace
