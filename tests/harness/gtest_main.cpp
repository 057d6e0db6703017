/*
 * Runs the registered GoogleTest tests and lets RunResult decide the exit code.
 */
#include "run_result.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return lh::test::RunResult(RUN_ALL_TESTS());
}
