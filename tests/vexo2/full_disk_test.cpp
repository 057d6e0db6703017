// Sessions, text copies and reports are written atomically: on a tiny tmpfs (mounted in a
// private mount namespace of this test) a save that does not fit fails and leaves the old
// file whole, with no temporary file left behind.
#include "collector_set.hpp"
#include "stats_table.hpp"
#include "vexo2_fakes.hpp"

#include "netns.hpp"
#include "small_disk.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace lh::vexo2::test {
namespace {

constexpr unsigned long kPage = lh::test::SmallDisk::kPage;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    ASSERT_NO_FATAL_FAILURE(disk.Mount(dir.Path(), "256k"));
    mnt = disk.Path();
  }
  void Fill(unsigned long long leave) { disk.Fill(leave); }
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  lh::test::SmallDisk disk;
  std::string mnt;
};

TEST_F(FullDisk, SessionTextCopyAndReportKeepTheirOldFiles) {
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back("COM" + std::to_string(i));
  FakeClock clock;
  FakeOwner owner;
  CollectorSet set;
  set.CreateCollectors(
      SystemKind::X64,
      [&](const FamilyInfo& info, const std::string&) {
        return std::make_unique<ScriptedSource>(info.family == Family::DeviceServer ? names
                                                                                    : std::vector<std::string>{});
      },
      &owner, &clock);
  StatsTable table(&set, mnt);
  ASSERT_TRUE(table.AddPort("COM1"));
  TextReportSettings text;
  text.asciiCopy = true;
  text.fullVersion = true;
  const std::string session = mnt + "/s.vxs";
  ASSERT_TRUE(table.SaveAs(session, text).ok);
  const LocalTime now{2026, 3, 5, 14, 7};
  ASSERT_TRUE(table.OnReportMessage(kMsgHourlyReport, now, text).ok);
  const std::string oldSession = ReadFile(session);
  const std::string oldText = ReadFile(mnt + "/s.txt");
  const std::string oldReport = ReadFile(mnt + "/Reports/Vexo2_Hourly_Report.vxs");

  // 40 rows need about 10 KiB of session and 20 KiB of text; a page is left.
  for (const std::string& n : names) table.AddPort(n);
  Fill(kPage);
  const FileOutcome saved = table.Save(text);
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.message, "Vexo2 Cannot create the selected file!\t");
  EXPECT_EQ(ReadFile(session), oldSession);
  EXPECT_EQ(ReadFile(mnt + "/s.txt"), oldText);
  EXPECT_FALSE(table.OnReportMessage(kMsgHourlyReport, now, text).ok);
  EXPECT_EQ(ReadFile(mnt + "/Reports/Vexo2_Hourly_Report.vxs"), oldReport);
  EXPECT_EQ(Files(mnt), (std::vector<std::string>{"Reports", "filler", "s.txt", "s.vxs"}));
  EXPECT_EQ(Files(mnt + "/Reports"), (std::vector<std::string>{"Vexo2_Hourly_Report.txt", "Vexo2_Hourly_Report.vxs"}));

  // Room for the session but not for its text copy: the copy keeps its old file.
  ::unlink((mnt + "/filler").c_str());
  Fill(4 * kPage);
  table.RemoveAllRows();
  for (const std::string& n : names) table.AddPort(n);
  const FileOutcome partial = table.Save(text);
  EXPECT_FALSE(partial.ok);
  EXPECT_EQ(partial.message, "Vexo2 Can't creat an Ascii file!\t");
  EXPECT_EQ(ReadFile(mnt + "/s.txt"), oldText);
}

}  // namespace
}  // namespace lh::vexo2::test
