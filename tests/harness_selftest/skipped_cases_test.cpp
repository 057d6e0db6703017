// A skipped case is told as skipped: a binary whose every case skipped exits with CTest's skip
// code, and the summary of scripts/test.sh names each skipped case with its reason.
#include "process.hpp"
#include "run_result.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lh::test {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct SkippedCases : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("lh-skipped-" + std::to_string(getpid()));
  std::string fixture = LH_SKIP_FIXTURE;
  std::string script = (fs::path(Env("LH_SOURCE_DIR")) / "scripts/skipped-cases.py").string();
  void SetUp() override {
    ASSERT_FALSE(Env("LH_BINARY_DIR").empty());
    fs::remove_all(dir);
    fs::create_directories(dir / "test-results");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Runs the fixture with the filter, leaving its results where the script looks for them.
  int RunFixture(const std::string& filter, bool fail = false) {
    std::vector<std::string> argv = {"env",
                                     "GTEST_OUTPUT=xml:" + (dir / "test-results/harness_skip_fixture.xml").string()};
    if (fail) argv.push_back("LH_FIXTURE_FAIL=1");
    argv.insert(argv.end(), {fixture, "--gtest_filter=" + filter});
    std::string out;
    return lh::test::Run(argv, &out);
  }
  std::string Summary() {
    std::string out;
    EXPECT_EQ(lh::test::Run({"python3", script, dir.string()}, &out), 0) << out;
    return out;
  }
};

TEST_F(SkippedCases, ExitCodeTellsABinaryWhoseEveryCaseSkipped) {
  struct Row {
    const char* filter;
    bool fail;
    int status;
  } rows[] = {
      {"Fixture.Skips*", false, kAllSkippedExitCode},
      {"Fixture.*", false, 0},  // one passed: CTest's "Passed", the summary names the rest
      {"Fixture.Passes", false, 0},
      {"Fixture.*:-Fixture.Passes", true, 1},  // a failure is never hidden as a skip
      {"Fixture.NoSuchCase", false, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(RunFixture(row.filter, row.fail), row.status) << row.filter;
}

TEST_F(SkippedCases, TheSummaryNamesEverySkippedCaseWithItsReason) {
  ASSERT_EQ(RunFixture("Fixture.*"), 0);
  const std::string out = Summary();
  EXPECT_NE(out.find("Skipped test cases: 3"), std::string::npos) << out;
  EXPECT_NE(out.find("Fixture.SkipsWithAReason (harness_skip_fixture): /dev/ttyS9 is held by another program\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Fixture.SkipsWithoutAReason (harness_skip_fixture): (no reason given)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Fixture.FailsWhenAsked (harness_skip_fixture): not asked to fail\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Fixture.Passes"), std::string::npos) << out;

  ASSERT_EQ(RunFixture("Fixture.Passes"), 0);
  EXPECT_EQ(Summary(), "Skipped test cases: none\n");
}

// Every test binary CTest runs here leaves its results for the summary and has its skip code.
TEST_F(SkippedCases, EveryRegisteredTestBinaryReportsItsSkips) {
  std::string json;
  ASSERT_EQ(lh::test::Run({"ctest", "--test-dir", Env("LH_BINARY_DIR"), "--show-only=json-v1"}, &json), 0);
  const fs::path listing = dir / "tests.json";
  std::ofstream(listing) << json;
  std::string out;
  const std::string check = R"(
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
gtests = [t for t in tests if any(p["name"] == "ENVIRONMENT" and any(e.startswith("LH_SOURCE_DIR=") for e in p["value"])
                                  for p in t.get("properties", []))]
bad = []
for t in gtests:
    props = {p["name"]: p["value"] for p in t["properties"]}
    env = props.get("ENVIRONMENT", [])
    if props.get("SKIP_RETURN_CODE") != 77 or not any(e.endswith("/test-results/" + t["name"] + ".xml") for e in env if e.startswith("GTEST_OUTPUT=xml:")):
        bad.append(t["name"])
print(len(gtests), " ".join(bad))
)";
  ASSERT_EQ(lh::test::Run({"python3", "-c", check, listing.string()}, &out), 0) << out;
  EXPECT_GT(std::stoi(out), 10) << out;
  EXPECT_EQ(out.substr(out.find(' ') + 1), "\n") << "tests without the skip code or results: " << out;
}

}  // namespace
}  // namespace lh::test
