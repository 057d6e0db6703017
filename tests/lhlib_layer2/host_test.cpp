// The service command runner: argument vector, output drained, bounded wait.
#include <gtest/gtest.h>

#include <chrono>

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
  Timed({"/bin/sh", "-c", "exit 3"}, seconds(5), &ran);
  EXPECT_TRUE(ran);
}

TEST(RunHiddenCommand, DrainsOutputLargerThanThePipe) {
  bool ran = false;
  // Four megabytes on standard output and error: a pipe nobody reads would block it.
  const auto took = Timed({"/bin/sh", "-c", "head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2"},
                          seconds(20), &ran);
  EXPECT_TRUE(ran);
  EXPECT_LT(took, seconds(10));
}

TEST(RunHiddenCommand, ACommandThatHangsIsKilledAtTheLimit) {
  bool ran = true;
  const auto took = Timed({"/bin/sleep", "30"}, milliseconds(300), &ran);
  EXPECT_FALSE(ran);
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, seconds(5));
}

TEST(RunHiddenCommand, AGrandchildHoldingTheOutputDoesNotHoldUsUp) {
  bool ran = false;
  const auto took = Timed({"/bin/sh", "-c", "sleep 5 & exit 0"}, seconds(20), &ran);
  EXPECT_TRUE(ran);
  EXPECT_LT(took, seconds(3));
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
