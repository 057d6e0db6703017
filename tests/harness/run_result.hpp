#pragma once
#include <gtest/gtest.h>

namespace lh::test {

// CTest takes this exit code as "Skipped" (SKIP_RETURN_CODE), so a binary whose every case
// skipped is not told as passed.
inline constexpr int kAllSkippedExitCode = 77;

// The exit code of a test binary: RUN_ALL_TESTS's, unless every case that ran was skipped.
inline int RunResult(int rc) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (rc == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0 && unit.failed_test_count() == 0)
    return kAllSkippedExitCode;
  return rc;
}

}  // namespace lh::test
