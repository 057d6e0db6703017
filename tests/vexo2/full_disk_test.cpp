// Sessions, text copies and reports are written atomically: on a tiny tmpfs (mounted in a
// private mount namespace of this test) a save that does not fit fails and leaves the old
// file whole, with no temporary file left behind.
#include "collector_set.hpp"
#include "stats_table.hpp"
#include "vexo2_fakes.hpp"

#include "netns.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lh::vexo2::test {
namespace {

// Fills a small tmpfs until a save no longer fits, then checks that the session, its text copy and
// the report still hold their earlier bytes. The fixture makes the mount namespace private once
// per process and mounts a new tmpfs for each test. The order in the test matters: good files are
// saved and read into strings first, then the table grows, the disk is filled and the saves are
// repeated. Fill writes blocks of this size.
constexpr unsigned long kPage = 4096;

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
    // The static runs this once per process. The recursive private flag comes right after unshare,
    // because without it the mounts made below could propagate to the namespace the test started
    // in.
    static const bool privateMounts = [] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    ASSERT_TRUE(privateMounts) << "no private mount namespace: " << std::strerror(errno);
    mnt = dir / "mnt";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(::mount("vexo2test", mnt.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << std::strerror(errno);
    // Set only after a successful mount, so TearDown does not try to unmount when SetUp was
    // skipped or failed earlier.
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  unsigned long long FreeBytes() {
    struct statvfs v {};
    ::statvfs(mnt.c_str(), &v);
    // The free block count is in units of f_frsize; it is widened before the multiplication so
    // that the product cannot overflow a narrower type.
    return static_cast<unsigned long long>(v.f_bfree) * v.f_frsize;
  }
  void Fill(unsigned long long leave) {
    const int fd = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(kPage, 'f');
    // Stops once at most leave bytes are free. A failed write has to end the loop too, or a full
    // disk would keep it running for ever.
    while (FreeBytes() > leave)
      if (::write(fd, page.data(), page.size()) < 0) break;
    ::close(fd);
  }
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::string mnt;
  bool mounted = false;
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
  // One row is enough for the first saves, which must fit; the other ports are added later to make
  // the new files larger than the space left.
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
  // Comparing the complete listing, not just the known files, is what reveals a temporary file
  // left by a failed save.
  EXPECT_EQ(Files(mnt), (std::vector<std::string>{"Reports", "filler", "s.txt", "s.vxs"}));
  EXPECT_EQ(Files(mnt + "/Reports"), (std::vector<std::string>{"Vexo2_Hourly_Report.txt", "Vexo2_Hourly_Report.vxs"}));

  // Room for the session but not for its text copy: the copy keeps its old file.
  ::unlink((mnt + "/filler").c_str());
  // Four pages are 16 KiB: more than the roughly 10 KiB of the session, less than the roughly 20
  // KiB of the text. The failure therefore comes from the second file, and the message names it.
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
