// The INI layer's rules, as tables of cases over file text.
#include "core_test_util.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_file.hpp"
#include "memory_use.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace lh::ini {
namespace {

using lh::console::test::ReadFile;
using lh::console::test::TempDir;
using lh::console::test::WriteFile;

struct ReadCase {
  const char* what;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;
  bool found;
};

const ReadCase kReadCases[] = {
    {"plain", "[S]\nk=v\n", "S", "k", "v", true},
    {"section name ignores case", "[Settings]\nk=v\n", "SETTINGS", "k", "v", true},
    {"key ignores case", "[S]\nPollingInterval=5\n", "S", "pollinginterval", "5", true},
    {"first of two keys wins", "[S]\nk=1\nK=2\n", "S", "k", "1", true},
    {"first of two sections wins", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1", true},
    {"key only in the second section", "[S]\na=1\n[s]\nk=2\n", "S", "k", "def", false},
    {"absent key gives the default", "[S]\na=1\n", "S", "k", "def", false},
    {"absent section gives the default", "[T]\nk=1\n", "S", "k", "def", false},
    {"empty file gives the default", "", "S", "k", "def", false},
    {"blanks around key and value trimmed", "[S]\n  k \t=  v w \t\n", "S", "k", "v w", true},
    {"blanks inside the header trimmed", "  [ S ]  \nk=v\n", "S", "k", "v", true},
    {"argument names trimmed", "[S]\nk=v\n", " S ", " k ", "v", true},
    {"first = splits", "[S]\nk=a=b=c\n", "S", "k", "a=b=c", true},
    {"; in a value is data", "[S]\nk=a;b\n", "S", "k", "a;b", true},
    {"# in a value is data", "[S]\nk=#1\n", "S", "k", "#1", true},
    {"empty value is found", "[S]\nk=\n", "S", "k", "", true},
    {"CRLF endings", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "w", true},
    {"no ending on the last line", "[S]\nk=v", "S", "k", "v", true},
    {"line without = is no key", "[S]\nk\n", "S", "k", "def", false},
    {"key before any section is no key", "k=v\n[S]\n", "S", "k", "def", false},
    {"UTF-8 mark before the first header", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v", true},
    {"header without ]", "[S\nk=v\n", "S", "k", "v", true},
    {"empty key asks for nothing", "[S]\n=v\n", "S", "", "def", false},
    {"blank lines before the key", "[S]\n\n \t\n\r\n\nk=v\n", "S", "k", "v", true},
    {"blank lines before the first header", "\xEF\xBB\xBF\n\n[S]\nk=v\n", "S", "k", "v", true},
};

TEST(IniRead, CaseTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.what);
    const Document doc = Document::Parse(c.file);
    const ValueRead r = doc.GetValue(c.section, c.key, "def", 254);
    EXPECT_EQ(r.value, c.expected);
    EXPECT_EQ(r.found, c.found);
    EXPECT_FALSE(r.truncated);
  }
}

// Keys of any length are told apart, around the length past which their size is not noted.
TEST(IniRead, LongKeysAreFoundByTheirWholeName) {
  std::string file = "[S]\n";
  const std::size_t lengths[] = {1, 61, 62, 63, 64, 65, 200};
  for (std::size_t n : lengths) {
    // A decoy of the same length and one a letter longer come first.
    file += std::string(n - 1, 'k') + "x=decoy\n" + std::string(n, 'k') + "x=longer\n";
    file += "  " + std::string(n, 'K') + " \t= " + std::to_string(n) + "\n";
  }
  const Document doc = Document::Parse(file);
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    EXPECT_EQ(doc.GetValue("S", std::string(n, 'k'), "none", 254).value, std::to_string(n));
    EXPECT_EQ(doc.GetValue("S", std::string(n - 1, 'k') + "y", "none", 254).value, "none");
  }
}

TEST(IniRead, ValueCutToTheRoomAskedForAndReported) {
  const std::string longValue(300, 'x');
  const Document doc = Document::Parse("[S]\nk=" + longValue + "\nj=" + std::string(254, 'y') + "\n");
  ValueRead r = doc.GetValue("S", "k", "", 254);
  EXPECT_EQ(r.value, std::string(254, 'x'));
  EXPECT_TRUE(r.truncated);
  r = doc.GetValue("S", "j", "", 254);
  EXPECT_EQ(r.value.size(), 254u);
  EXPECT_FALSE(r.truncated);
  // A default longer than the room is cut as well.
  r = doc.GetValue("S", "absent", longValue, 10);
  EXPECT_EQ(r.value, "xxxxxxxxxx");
  EXPECT_TRUE(r.truncated);
}

struct SectionCase {
  const char* what;
  const char* file;
  std::vector<std::string> entries;
};

TEST(IniSection, CaseTable) {
  const SectionCase cases[] = {
      {"file order, lines without = too",
       "[B]\n***NETWORK***\nb=2\na = 1\n\n  free text  \n[C]\nc=3\n",
       {"***NETWORK***", "b=2", "a=1", "free text"}},
      {"first section of the name", "[b]\nx=1\n[B]\ny=2\n", {"x=1"}},
      {"empty section", "[B]\n\n[C]\nc=1\n", {}},
      {"CRLF", "[B]\r\nx=1\r\ny=2\r\n", {"x=1", "y=2"}},
      {"runs of blank lines left out", "[B]\n\n\n x=1\n\r\n \t\r\n\n; c\n\n\n", {"x=1", "; c"}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SectionRead r = Document::Parse(c.file).GetSection("B", 45000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.entries, c.entries);
    EXPECT_FALSE(r.truncated);
  }
  EXPECT_FALSE(Document::Parse("[C]\nc=1\n").GetSection("B", 45000).found);
}

TEST(IniSection, CutAtTheRoomIsReported) {
  // Three entries of 5 bytes take 6 bytes each with their zero, plus the final zero: 19.
  const Document doc = Document::Parse("[B]\naa=11\nbb=22\ncc=33\n");
  SectionRead r = doc.GetSection("B", 19);
  EXPECT_EQ(r.entries.size(), 3u);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.ByteCount(), 19u);
  r = doc.GetSection("B", 18);
  EXPECT_EQ(r.entries, (std::vector<std::string>{"aa=11", "bb=22"}));
  EXPECT_TRUE(r.truncated);
}

struct WriteCase {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;  // nullptr: delete the key
  const char* after;
};

const WriteCase kWriteCases[] = {
    {"new file", "", "S", "k", "v", "[S]\nk=v\n"},
    {"missing section appended at the end", "[A]\na=1\n", "S", "k", "v", "[A]\na=1\n[S]\nk=v\n"},
    {"missing section after a last line without ending", "[A]\na=1", "S", "k", "v", "[A]\na=1\n[S]\nk=v\n"},
    {"new key after the section's last entry", "[S]\na=1\nb=2\n\n[T]\nt=1\n", "S", "k", "v",
     "[S]\na=1\nb=2\nk=v\n\n[T]\nt=1\n"},
    {"new key into an empty section", "[S]\n\n[T]\n", "S", "k", "v", "[S]\nk=v\n\n[T]\n"},
    {"existing key replaced in place, its spelling kept", "[S]\n; note\n  Key = old \nz=1\n", "s", "KEY", "new",
     "[S]\n; note\nKey=new\nz=1\n"},
    {"only the first of two keys changes", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
    {"CRLF file keeps CRLF, new lines too", "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n"},
    {"other lines kept byte for byte", "; top\r\n[S]\n  odd line  \n#x=1\na=1\n", "S", "a", "2",
     "; top\r\n[S]\n  odd line  \n#x=1\na=2\n"},
    {"empty value written", "[S]\nk=v\n", "S", "k", "", "[S]\nk=\n"},
    {"value with ; and #", "", "S", "k", "a;b#c", "[S]\nk=a;b#c\n"},
    {"delete a key", "[S]\na=1\nk=v\nb=2\n", "S", "K", nullptr, "[S]\na=1\nb=2\n"},
    {"delete an absent key leaves the file", "[S]\na=1\n", "S", "k", nullptr, "[S]\na=1\n"},
    {"new key before the section's blank lines", "[S]\na=1\n\n \n\t\n\n[T]\nt=1\n", "S", "k", "v",
     "[S]\na=1\nk=v\n\n \n\t\n\n[T]\nt=1\n"},
    {"CRLF blank lines kept", "[S]\r\n\r\n\r\na=1\r\n\r\n\r\n", "S", "a", "2", "[S]\r\n\r\n\r\na=2\r\n\r\n\r\n"},
    {"missing section after blank lines without ending", "[A]\na=1\n\n\n  ", "S", "k", "v",
     "[A]\na=1\n\n\n  \n[S]\nk=v\n"},
    {"header with the UTF-8 mark and no ending", "\xEF\xBB\xBF[S]", "S", "k", "v", "\xEF\xBB\xBF[S]\nk=v\n"},
    {"delete a key between blank lines", "[S]\n\na=1\n\nk=v\n\nb=2\n", "S", "k", nullptr, "[S]\n\na=1\n\n\nb=2\n"},
};

TEST(IniWrite, CaseTable) {
  TempDir dir;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("case.ini");
    std::filesystem::remove(path);
    if (*c.before) WriteFile(path, c.before);
    const WriteResult r = c.value ? WriteString(path, c.section, c.key, c.value) : DeleteKey(path, c.section, c.key);
    EXPECT_TRUE(r);
    EXPECT_EQ(ReadFile(path), c.after);
    if (c.value) {
      EXPECT_EQ(GetString(path, c.section, c.key, "<none>", 254).value, c.value);
    }
  }
}

TEST(IniWrite, LineBreaksAndUnholdableNamesAreRefusedAndTheFileStays) {
  TempDir dir;
  const std::string path = dir.File("r.ini");
  WriteFile(path, "[S]\nk=v\n");
  struct Bad {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {
      {"S", "k", "two\nlines"}, {"S", "k", "cr\rhere"}, {"S", "a\nb", "v"}, {"S\n", "k", "v"},
      {"S", "a=b", "v"},        {"S", "[x", "v"},       {"S", "", "v"},     {"S]", "k", "v"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.section) + "|" + b.key + "|" + b.value);
    const WriteResult r = WriteString(path, b.section, b.key, b.value);
    EXPECT_EQ(r.status, WriteStatus::kInvalidArgument);
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n");
  }
}

TEST(IniWrite, ReplacesTheFileAtomically) {
  TempDir dir;
  const std::string path = dir.File("a.ini");
  WriteFile(path, "[S]\nk=1\n");
  ::chmod(path.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(WriteString(path, "S", "k", "2"));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A new inode: the old file was never opened for writing.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // No temporary file stays behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(IniWrite, ALinkIsNeverFollowed) {
  // A link planted where a file of the user belongs must not lead a write to another file.
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  WriteFile(real, "[S]\nk=1\n");
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(WriteString(link, "S", "k", "2").status, WriteStatus::kIoError);
  EXPECT_EQ(GetString(link, "S", "k", "none", 254).value, "none");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "[S]\nk=1\n");
  // A whole-file write replaces the link itself.
  ASSERT_TRUE(WriteFileAtomically(link, "[S]\nk=3\n"));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(link), "[S]\nk=3\n");
  EXPECT_EQ(ReadFile(real), "[S]\nk=1\n");
}

TEST(IniWrite, UnreadableFileIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.File("d.ini");
  std::filesystem::create_directory(path);  // a folder in its place cannot be read as a file
  const WriteResult r = WriteString(path, "S", "k", "v");
  EXPECT_EQ(r.status, WriteStatus::kIoError);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(IniWrite, MissingFolderIsReportedWithItsReason) {
  TempDir dir;
  const std::string path = dir.File("gone/x.ini");
  const WriteResult r = WriteString(path, "S", "k", "v");
  EXPECT_EQ(r.status, WriteStatus::kIoError);
  EXPECT_FALSE(r.io.message.empty());
}

TEST(IniDocument, UntouchedFileSerialisesByteForByte) {
  const std::string text = "\xEF\xBB\xBF; c\r\n[A]\r\nx = 1\n\n\n \t\r\n\n[B]\nlonely\n  y=2  \r\n\n\nno end";
  EXPECT_EQ(Document::Parse(text).Serialize(), text);
}

// A run of values set through a section editor leaves the document byte for byte as setting
// them one by one does, on every file of the write cases; the size follows every change.
TEST(IniDocument, SectionEditorEqualsSetValueOneByOne) {
  const std::pair<const char*, const char*> edits[] = {
      {"k", "1"},    {"second", "2"}, {"K", "3"},      {"a", "4"}, {" second ", "5"},
      {"[bad", "x"}, {"k2", "a\nb"},  {"new one", ""}, {"T", "6"}, {"z", "7"},
  };
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    for (const char* section : {c.section, "T", "Missing"}) {
      Document plain = Document::Parse(c.before);
      Document edited = Document::Parse(c.before);
      // Three runs, with plain changes before and between them that the editor's notes of the
      // section must follow or drop.
      const auto other = [&](Document& d, int round) {
        const std::string n = std::to_string(round);
        if (round == 1) d.DeleteKey(section, "second");
        d.SetValue(section, "plain" + n, n);
        d.SetValue("A", "before" + n, n);
        d.SetValue("Z", "after" + n, n);
      };
      for (int round = 0; round < 3; ++round) {
        other(plain, round);
        other(edited, round);
        Document::SectionEditor editor(edited, section);
        for (const auto& [key, value] : edits) {
          const std::string k = std::string(key) + std::string(static_cast<std::size_t>(round), 'x');
          EXPECT_EQ(editor.SetValue(k, value), plain.SetValue(section, k, value)) << k;
          EXPECT_EQ(edited.ByteSize(), edited.Serialize().size());
        }
      }
      EXPECT_EQ(edited.Serialize(), plain.Serialize()) << section;
      EXPECT_EQ(edited.Modified(), plain.Modified());
      EXPECT_EQ(plain.DeleteKey(section, "k"), EditStatus::kOk);
      EXPECT_EQ(plain.ByteSize(), plain.Serialize().size());
    }
  }
}

}  // namespace
}  // namespace lh::ini

namespace lh::ini {
namespace {

// A large file is kept in memory between changes; changes made by others must still be seen.
TEST(IniKeptFile, FollowsChangesMadeOutsideThisProcess) {
  TempDir dir;
  const std::string path = dir.File("big.lhl");
  const std::string padding = "[Pad]\np=" + std::string(300 * 1024, 'p') + "\n";
  WriteFile(path, "[Events]\nEvents Count=1\n" + padding);
  ASSERT_TRUE(WriteString(path, "Events", "Events Count", "2"));
  EXPECT_EQ(GetString(path, "Events", "Events Count", "", 254).value, "2");

  // Replaced by another writer (a new file renamed into place).
  ASSERT_TRUE(WriteFileAtomically(path, "[Events]\nEvents Count=7\n" + padding));
  EXPECT_EQ(GetString(path, "Events", "Events Count", "", 254).value, "7");
  ASSERT_TRUE(WriteString(path, "Events", "OV Event", "0"));
  EXPECT_EQ(ReadFile(path), "[Events]\nEvents Count=7\nOV Event=0\n" + padding);

  // Changed in place, same size, by a writer that keeps the inode.
  std::string text = ReadFile(path);
  text.replace(text.find("Count=7"), 7, "Count=9");
  WriteFile(path, text);
  struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
  ::clock_gettime(CLOCK_REALTIME, &later[1]);
  later[1].tv_sec += 5;  // a clock tick apart, whatever the file system's time granularity
  ::utimensat(AT_FDCWD, path.c_str(), later, 0);
  EXPECT_EQ(GetString(path, "Events", "Events Count", "", 254).value, "9");

  // Removed: the defaults again.
  std::filesystem::remove(path);
  EXPECT_EQ(GetString(path, "Events", "Events Count", "none", 254).value, "none");
}

// What this process wrote is not read and parsed again while the file stays that version: a
// change behind its back that keeps inode, size, times and mode goes unseen.
TEST(IniKeptFile, OwnChangeIsNotReadAgain) {
  TempDir dir;
  const std::string path = dir.File("big.lhl");
  WriteFile(path, "[Events]\nEvents Count=1\n[Pad]\np=" + std::string(300 * 1024, 'p') + "\n");
  ASSERT_TRUE(WriteString(path, "Events", "Events Count", "2"));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = ReadFile(path);
  text.replace(text.find("Count=2"), 7, "Count=5");
  WriteFile(path, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(GetString(path, "Events", "Events Count", "", 254).value, "2");
}

TEST(IniKeptFile, ManyChangesInARowStayExact) {
  TempDir dir;
  const std::string path = dir.File("big.lhl");
  WriteFile(path, "[Events]\n[Pad]\np=" + std::string(300 * 1024, 'p') + "\n");
  std::string expected = "[Events]\n";
  // Enough changes for the kept copy to be parsed afresh on the way; durability is not the
  // point here.
  SetSyncWrites(false);
  for (int i = 1; i <= 1100; ++i) {
    ASSERT_TRUE(WriteString(path, "Events", "Event" + std::to_string(i), std::to_string(i * 7)));
    expected += "Event" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
  }
  ASSERT_TRUE(WriteString(path, "Events", "Event3", "three"));
  SetSyncWrites(true);
  expected.replace(expected.find("Event3=21"), 9, "Event3=three");
  EXPECT_EQ(ReadFile(path), expected + "[Pad]\np=" + std::string(300 * 1024, 'p') + "\n");
}

}  // namespace
}  // namespace lh::ini

namespace lh::ini {
namespace {

using lh::console::test::TempDir;
using lh::console::test::WriteFile;

// A device configuration of `bytes` bytes: its settings, then `fill` over and over.
std::string PaddedConfig(std::size_t bytes, const std::string& fill) {
  std::string text = "[Network Settings]\nIP Address=10.1.0.7\n[Padding]\n";
  while (text.size() + fill.size() <= bytes) text += fill;
  text.resize(bytes, '\n');
  return text;
}

std::string AddressIn(const std::string& path) {
  return GetString(path, "Network Settings", "IP Address", "<none>", 254).value;
}

// A large file stays kept until it is found gone; the next test has the places again.
void LetGo(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::filesystem::remove(path);
    EXPECT_EQ(AddressIn(path), "<none>");
  }
}

// Reading a file leaves nothing of it in memory, unless it is one of the few large files kept
// (and then no more than about its size).
TEST(IniReadMemory, AReadLeavesNoParsedFileBehind) {
  TempDir dir;
  const struct {
    const char* what;
    std::size_t bytes;
    std::size_t mayStay;  // files that may be kept
  } cases[] = {
      {"six files too small to keep", 200 * 1024, 0},
      {"six files large enough to keep", 1 << 20, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
      paths.push_back(dir.File(std::to_string(c.bytes) + "-" + std::to_string(i) + ".dc"));
      WriteFile(paths.back(), PaddedConfig(c.bytes, "\n"));
    }
    const std::size_t before = lh::test::HeapInUse();
    for (const std::string& path : paths) EXPECT_EQ(AddressIn(path), "10.1.0.7");
    const std::size_t after = lh::test::HeapInUse();
    const std::size_t held = after > before ? after - before : 0;
    EXPECT_LE(held, c.mayStay * 2 * c.bytes + 64 * 1024) << held << " bytes held after reading six of " << c.bytes;
    LetGo(paths);
  }
}

// The memory a read takes is a small multiple of the file, whatever its lines: a parsed copy of
// each line, blank or short, took over 30 bytes.
TEST(IniReadMemory, AReadTakesASmallMultipleOfTheFile) {
  if (!lh::test::ResetPeakMemory()) GTEST_SKIP() << "the kernel cannot reset the peak memory";
  constexpr std::size_t kBytes = 4 << 20;
  TempDir dir;
  const std::pair<const char*, std::string> fills[] = {
      {"blank lines", "\n"},         {"CRLF blank lines", "\r\n"},        {"lines of blanks", " \t\n"},
      {"short entries", "Item=1\n"}, {"short lines without =", "note\n"},
  };
  for (const auto& [what, fill] : fills) {
    SCOPED_TRACE(what);
    const std::string path = dir.File("padded.dc");
    WriteFile(path, PaddedConfig(kBytes, fill));
    ASSERT_TRUE(lh::test::ResetPeakMemory());
    const long before = lh::test::PeakMemoryKiB();
    EXPECT_EQ(AddressIn(path), "10.1.0.7");
    const long grown = lh::test::PeakMemoryKiB() - before;
    EXPECT_LE(grown, static_cast<long>(4 * kBytes / 1024)) << grown << " KiB to read " << kBytes / 1024 << " KiB";
    LetGo({path});
  }
}

}  // namespace
}  // namespace lh::ini
