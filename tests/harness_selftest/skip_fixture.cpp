// A test binary for the harness's own tests: a case that passes, two that skip, and one that
// fails when LH_FIXTURE_FAIL is set. Not registered with CTest.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Fixture, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Fixture, SkipsWithAReason) { GTEST_SKIP() << "/dev/ttyS9 is held by another program"; }

TEST(Fixture, SkipsWithoutAReason) { GTEST_SKIP(); }

TEST(Fixture, FailsWhenAsked) {
  if (std::getenv("LH_FIXTURE_FAIL") == nullptr) GTEST_SKIP() << "not asked to fail";
  FAIL() << "asked to fail";
}
