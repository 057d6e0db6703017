// Complaints of the toolkit in a GUI program's output: GTK's criticals and warnings (a widget
// laid out at a size it cannot take, a call on a dead widget) and pixman's reports of the
// rectangles it was handed. Each one is a fault of our windows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lh::test {

// The lines of `output` that are such complaints, in order.
std::vector<std::string> ToolkitComplaints(std::string_view output);

// For EXPECT_TRUE/ASSERT_TRUE on the output of a program a test started: fails with the
// complaints it holds.
testing::AssertionResult NoToolkitComplaints(std::string_view output);

// Standard error of this process passes through a helper process that copies it on to where
// it went before and keeps the pixman lines (pixman writes straight to stderr, past GLib's
// log). The helper copies until the last writer is gone, so a crash report is never lost.
// Started once by the GUI tests' main, before any thread.
class StderrWatch {
 public:
  static bool Start();
  // The pixman lines written to stderr since the last call, once everything written so far has
  // passed the helper; empty when the watch does not run.
  static std::vector<std::string> Collect();
  // Adds a failure of the running test for each line Collect() returns.
  static void FailOnComplaints();
};

}  // namespace lh::test
