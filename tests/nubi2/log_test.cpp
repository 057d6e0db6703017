// Per-port log files: their names, their folder, and two windows never sharing one file.
#include "nubi2_fixtures.hpp"
#include "port_log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nubi2::test {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line endings as they are on disk.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Capital C comes out as K while the c of etc stays. Slash, space and percent become %2F, %20 and
// %25, so a name cannot leave its folder. The title ".." gets its first dot escaped, but
// "../../etc/x" keeps its dots.
TEST(PortLogName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM3", "KOM3.TXT"},
      {"COM12", "KOM12.TXT"},
      {"10.0.0.9:4001", "10.0.0.9:4001.TXT"},
      {"/dev/ttyACM0", "%2Fdev%2FttyAKM0.TXT"},  // never a path of its own
      {"../../etc/x", "..%2F..%2Fetc%2Fx.TXT"},
      {"..", "%2E...TXT"},
      {"a b%", "a%20b%25.TXT"},
  };
  for (auto [title, name] : cases) EXPECT_EQ(LogFileName(title), name) << title;
}

TEST(PortLog, AppendsInTheUserDataFolder) {
  std::string dir = MakeTempDir("log");
  // Must come before UserDataFolder, whose result is expected under this directory.
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  std::string folder = UserDataFolder();
  EXPECT_EQ(folder, dir + "/data/nubi2");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    PortLog log;
    ASSERT_TRUE(log.Open(folder, "COM3"));
    EXPECT_EQ(log.Path(), folder + "/KOM3.TXT");
    log.Write("one\n", 4);
  }
  {
    // The first log went out of scope above; were it still open, this one would get a -2 name.
    PortLog log;
    ASSERT_TRUE(log.Open(folder, "COM3"));
    log.Write("two\n", 4);
  }
  EXPECT_EQ(Slurp(folder + "/KOM3.TXT"), "one\ntwo\n");
  std::filesystem::remove_all(dir);
}

TEST(PortLog, ASecondWindowOfTheSameNameGetsAFileOfItsOwn) {
  std::string dir = MakeTempDir("log2");
  PortLog a, b, c;
  ASSERT_TRUE(a.Open(dir, "10.0.0.9:4001"));
  ASSERT_TRUE(b.Open(dir, "10.0.0.9:4001"));
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_EQ(b.Path(), dir + "/10.0.0.9:4001-2.TXT");
  a.Write("from a\n", 7);
  b.Write("from b\n", 7);
  // Read while both logs are open, so written bytes must reach the file without waiting for Close.
  EXPECT_EQ(Slurp(a.Path()), "from a\n");
  EXPECT_EQ(Slurp(b.Path()), "from b\n");
  // Once a is closed its name is free again, and appended to, not overwritten.
  std::string first = a.Path();
  a.Close();
  ASSERT_TRUE(c.Open(dir, "10.0.0.9:4001"));
  EXPECT_EQ(c.Path(), first);
  c.Write("from c\n", 7);
  EXPECT_EQ(Slurp(first), "from a\nfrom c\n");
  std::filesystem::remove_all(dir);
}

TEST(PortLog, ALinkInPlaceOfTheLogIsNotFollowed) {
  std::string dir = MakeTempDir("log3");
  std::string target = dir + "/victim";
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, dir + "/KOM3.TXT");
  PortLog log;
  // Open has to fail outright here, not fall back to a numbered name as it does for a log in use.
  EXPECT_FALSE(log.Open(dir, "COM3"));
  EXPECT_EQ(Slurp(target), "keep");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nubi2::test
