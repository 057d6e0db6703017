// A tiny tmpfs, mounted in a private mount namespace of this test process, stands in for a
// full disk: log entries are refused and every failed write leaves the old file whole.
#include "core/files/app_settings.hpp"
#include "table_fixture.hpp"

#include "netns.hpp"
#include "small_disk.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lh::console::test {
namespace {

// Fill levels are given in this unit because tmpfs hands out space in whole pages.
constexpr unsigned long kPage = lh::test::SmallDisk::kPage;

// SetUp mounts a fresh 64k disk over the temporary folder for each test, and File() builds paths
// on it. Since dir is declared before disk, the disk object is destroyed while its mount folder
// still exists.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    // A fatal failure inside Mount only returns from Mount. The wrapper stops SetUp as well, so no
    // test fills a disk that was not mounted.
    ASSERT_NO_FATAL_FAILURE(disk.Mount(dir.Path(), "64k"));
    mnt = disk.Path();
  }
  unsigned long long FreeBytes() { return disk.FreeBytes(); }
  void Fill(unsigned long long leave) { disk.Fill(leave); }
  int FilesIn() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(mnt)) {
      (void)e;
      ++n;
    }
    return n;
  }
  std::string File(const std::string& name) { return mnt + "/" + name; }

  TempDir dir;
  lh::test::SmallDisk disk;
  std::string mnt;
};

TEST_F(FullDisk, FewerThan1024FreeBytesRefuseTheEntry) {
  AppSettings settings;
  CProfileFile log;
  log.SetFileName(File("LTHDLog.lhl"));
  log.SetSettings(&settings);
  ASSERT_EQ(log.LogEvent(0, "before"), 1);
  const std::string before = ReadFile(File("LTHDLog.lhl"));
  Fill(0);
  ASSERT_LT(FreeBytes(), 1024u);
  EXPECT_FALSE(log.HasFreeSpace());
  EXPECT_EQ(log.LogEvent(0, "refused"), 0);
  EXPECT_EQ(ReadFile(File("LTHDLog.lhl")), before);
}

// The 1024-byte check passes here, so the refusal has to come from the write itself. The log is
// over three pages and only two are left, so a full second copy cannot fit beside it.
TEST_F(FullDisk, RoomForTheCheckButNotForTheCopyLeavesTheLogWhole) {
  AppSettings settings;
  CProfileFile log;
  log.SetFileName(File("LTHDLog.lhl"));
  log.SetSettings(&settings);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(log.LogEvent(i % 2, "entry number " + std::to_string(i)), 1);
  const std::string before = ReadFile(File("LTHDLog.lhl"));
  ASSERT_GT(before.size(), 3 * kPage);
  Fill(2 * kPage);
  ASSERT_GE(FreeBytes(), 1024u);
  EXPECT_TRUE(log.HasFreeSpace());
  EXPECT_EQ(log.LogEvent(0, "does not fit"), 0);
  EXPECT_EQ(ReadFile(File("LTHDLog.lhl")), before);
  EXPECT_EQ(FilesIn(), 2);  // the log and the filler: no temporary file left behind
}

// Each file is first saved with room to spare and read as a baseline. The disk is then filled to
// one page, and each is saved again with more content than before.
TEST_F(FullDisk, SessionSettingsAndNotesKeepTheirOldFiles) {
  AppSettings settings;
  settings.Configure(File("LTHDCfg.ini"), File("LTHDLog.lhl"), nullptr);
  settings.LoadAppSettings(nullptr, nullptr, 1);
  ASSERT_TRUE(settings.SaveAppSettings(nullptr, nullptr));
  CProfileFile notes;
  notes.SetFileName(File("LTHDDefSes.lhnx"));
  ASSERT_EQ(notes.WriteValue("NOTES", "n", std::string(1500, 'n')), 1);
  notes.ExportNotes(File("copy.lhsx"));
  ASSERT_EQ(notes.WriteValue("NOTES", "m", std::string(6000, 'm')), 1);
  CUIStruct table;
  for (int i = 0; i < 12; ++i) table.AddFolderNode("ROOT", "F" + std::to_string(i));
  ASSERT_EQ(table.SaveSession(File("s.lhsx")), 1);
  const std::string session = ReadFile(File("s.lhsx"));
  const std::string config = ReadFile(File("LTHDCfg.ini"));
  // ExportNotes was given copy.lhsx, but the notes land beside it under the .lhnx ending.
  const std::string copy = ReadFile(File("copy.lhnx"));

  Fill(kPage);
  table.AddFolderNode("ROOT", "one more");
  std::string error;
  EXPECT_EQ(table.SaveSession(File("s.lhsx"), &error), 0);
  EXPECT_NE(error.find("No space"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(File("s.lhsx")), session);

  settings.PollingInterval = 7000;
  // One title of 6000 characters makes the new settings file too large for the space left.
  settings.Titles = {std::string(6000, 't')};
  settings.Descriptions = settings.Paths = settings.WorkingDirectories = {""};
  EXPECT_FALSE(settings.SaveAppSettings(nullptr, nullptr));
  EXPECT_EQ(ReadFile(File("LTHDCfg.ini")), config);

  notes.ExportNotes(File("copy.lhsx"));
  EXPECT_EQ(ReadFile(File("copy.lhnx")), copy);
  // The notes grew after the first export, so an export that went through would have changed the
  // copy. Without this check, equal contents above would prove nothing.
  EXPECT_NE(ReadFile(File("LTHDDefSes.lhnx")), copy);
}

}  // namespace
}  // namespace lh::console::test
