// The service command runner: argument vector, output drained, bounded wait.
// Margins are wide: a loaded machine may be slow, but never by tens of seconds.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lh_system.hpp"

using namespace std::chrono;
using lhlib::RunHiddenCommand;

namespace {

milliseconds Timed(const std::vector<std::string>& argv, milliseconds limit, bool* ran) {
  const auto start = steady_clock::now();
  *ran = RunHiddenCommand(argv, limit);
  return duration_cast<milliseconds>(steady_clock::now() - start);
}

}  // namespace

TEST(RunHiddenCommand, RunsToItsEndWhateverItsExitCode) {
  bool ran = false;
  Timed({"/bin/sh", "-c", "exit 3"}, seconds(60), &ran);
  EXPECT_TRUE(ran);
}

TEST(RunHiddenCommand, DrainsOutputLargerThanThePipe) {
  bool ran = false;
  // Four megabytes on standard output and error: a pipe nobody reads would block it until
  // the limit kills it.
  Timed({"/bin/sh", "-c", "head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2"}, seconds(120), &ran);
  EXPECT_TRUE(ran);
}

TEST(RunHiddenCommand, ACommandThatHangsIsKilledAtTheLimit) {
  bool ran = true;
  const auto took = Timed({"/bin/sleep", "120"}, milliseconds(300), &ran);
  EXPECT_FALSE(ran);
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, seconds(60));  // not the command's own end
}

TEST(RunHiddenCommand, AGrandchildHoldingTheOutputDoesNotHoldUsUp) {
  char dir[] = "/tmp/lh-host-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/grandchild.pid";
  bool ran = false;
  const auto took = Timed({"/bin/sh", "-c", "sleep 120 & echo $! > \"$0\"; exit 0", pidFile}, seconds(90), &ran);
  EXPECT_TRUE(ran);
  EXPECT_LT(took, seconds(60));  // not the grandchild's end, nor the limit
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  if (grandchild > 0) kill(grandchild, SIGKILL);
  unlink(pidFile.c_str());
  rmdir(dir);
}

TEST(RunHiddenCommand, OnlyAbsolutePathsThatExistAreRun) {
  bool ran = true;
  Timed({"sh", "-c", "exit 0"}, seconds(5), &ran);
  EXPECT_FALSE(ran);
  Timed({"/nonexistent/lhdrvctl", "start"}, seconds(5), &ran);
  EXPECT_FALSE(ran);
  Timed({}, seconds(5), &ran);
  EXPECT_FALSE(ran);
}
