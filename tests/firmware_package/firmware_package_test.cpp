// Firmware package extraction against packages made by Info-ZIP zip and by Python's zipfile
// (hostile names, a flipped byte, size lies, passwords).
#include "core/files/firmware_package.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace lh;

namespace {

// A file that cannot be opened reads as empty, so comparing the result with non-empty contents
// also catches a missing file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Above every item of the packages below, where a test names no cap of its own.
constexpr uint64_t kFixtureCap = 1u << 20;

// Windows file time counts 100 ns units from 1601. Unix seconds are moved to that start and then
// scaled, so one second is 10,000,000 units and Unix time 0 becomes 116444736000000000.
uint64_t FileTimeOf(time_t t) { return (static_cast<uint64_t>(t) + 11644473600ULL) * 10000000ULL; }

// The same size and seed give the same bytes, so a test recomputes the expected contents instead
// of keeping a copy. With seed 1 the first bytes are 1 and 14. The i / 97 term keeps the pattern
// from simply repeating every 256 bytes, so a block written at the wrong place shows up.
std::string Image(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed + i / 97) & 0xFF);
  return s;
}

// Closes the archive when the scope ends, also when a failed ASSERT returns early. It accepts null
// because the tests wrap the result of an open first and check it afterwards.
struct Closer {
  ArchiveHandle* h;
  ~Closer() {
    if (h) CloseArchive(h);
  }
};

// The packages are built once for the whole suite under root_ and only read by the tests. Each
// test extracts into a work_ folder of its own, so one test's files cannot change what another
// finds.
class FirmwarePackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // DOS times in a zip carry no zone and are written as local time. The zone is fixed before zip
    // and Python run, so that they inherit it and the expected times do not depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // An array, since mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/lhfw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Without LH_SOURCE_DIR the script is looked for below the current folder, so the program then
    // has to run from the source root.
    const char* src = std::getenv("LH_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/firmware_package/make_packages.py";
    lh::test::RunChecked({"python3", script, root_ + "/crafted"});

    // A package as the maker's tools would build it: Info-ZIP, no directory entries.
    const std::string in = root_ + "/in";
    fs::create_directories(in + "/images");
    WriteFile(in + "/boot.bin", Image(70000, 1));
    WriteFile(in + "/images/app.nxbin", Image(123457, 2));
    WriteFile(in + "/images/readme.txt", "release notes\n");
    // The missing write permission is what the listing later reports as the read-only attribute.
    chmod((in + "/images/readme.txt").c_str(), 0444);
    // Set after the contents are written, since writing would move the modification time again.
    // The modification second is odd, which a DOS time with its two-second steps cannot hold, so
    // an exact match proves that the extended timestamp was read.
    const timeval times[2] = {{1500000000, 0}, {1600000001, 0}};  // access, modification
    for (const char* f : {"/boot.bin", "/images/app.nxbin", "/images/readme.txt"}) utimes((in + f).c_str(), times);
    // The cd makes the stored names relative. boot.bin is named first and so becomes item 0, which
    // several tests rely on; the order inside images is left to zip.
    lh::test::RunChecked({"sh", "-c",
                          "cd '" + in + "' && zip -q -D -r '" + root_ +
                              "/infozip.vdpk' boot.bin images && zip -q -D -P s3cret '" + root_ +
                              "/locked.vdpk' boot.bin"});
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the teardown. Setting
    // LH_KEEP_TEST_FILES leaves the packages and outputs for inspection.
    if (std::getenv("LH_KEEP_TEST_FILES") == nullptr) fs::remove_all(root_, ec);
  }
  void SetUp() override {
    work_ = root_ + "/work-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }

  static std::string Crafted(const std::string& name) { return root_ + "/crafted/" + name; }
  static std::string root_;
  std::string work_;
};

std::string FirmwarePackage::root_;

// Index of the item of that name in the Info-ZIP package (zip takes a folder in its own order).
int IndexOf(ArchiveHandle* h, const std::string& name) {
  ArchiveItem item;
  // The first index that cannot be described ends the search, normally the one past the last item.
  // Names are compared as base names, so images/app.nxbin is found as app.nxbin. A result of -1 is
  // refused by the extraction calls, so a missing item fails the test there.
  for (int i = 0; GetArchiveItem(h, i, &item) == kArchiveOk; ++i) {
    if (item.name == name) return i;
  }
  return -1;
}

// Compares without printing megabytes of binary on a failure.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // When one string is the beginning of the other, i ends at the shorter length, and the two sizes
  // in the message tell the rest.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size() << ", first difference at "
                                       << i;
}

TEST_F(FirmwarePackage, InfoZipPackageIsListedWithBaseNamesSizesAttributesAndTimes) {
  Closer c{OpenArchive(root_ + "/infozip.vdpk")};
  ASSERT_NE(c.h, nullptr);
  ArchiveItem item;
  // Index -1 asks for the number of items, which comes back in item.index together with an empty
  // name.
  ASSERT_EQ(GetArchiveItem(c.h, -1, &item), kArchiveOk);
  EXPECT_EQ(item.index, 3);
  EXPECT_EQ(item.name, "");

  // Matched by name because the order of the items from images is not fixed. The 14 bytes of
  // readme.txt are "release notes" and its newline.
  struct Want {
    const char* name;
    uint32_t size;
    uint32_t attributes;
  } want[] = {{"boot.bin", 70000, kAttrArchive},
              {"app.nxbin", 123457, kAttrArchive},
              {"readme.txt", 14, kAttrArchive | kAttrReadOnly}};
  int found = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(GetArchiveItem(c.h, i, &item), kArchiveOk);
    EXPECT_EQ(item.index, i);
    for (const auto& w : want) {
      if (item.name != w.name) continue;
      // An item with an unexpected name matches no entry and is not counted, so the final count of
      // 3 is what catches it.
      ++found;
      EXPECT_EQ(item.uncompressedSize, w.size);
      EXPECT_GT(item.compressedSize, 0u);
      EXPECT_EQ(item.attributes, w.attributes);
    }
    // Info-ZIP's extended timestamp gives modification and access time; creation keeps the DOS time.
    EXPECT_EQ(item.modificationTime, FileTimeOf(1600000001));
    EXPECT_EQ(item.accessTime, FileTimeOf(1500000000));
    // Signed, because the creation time may be the earlier one and an unsigned difference would
    // wrap. The limit of 20,000,000 units is two seconds, the step of a DOS time.
    const int64_t diff = static_cast<int64_t>(item.creationTime) - static_cast<int64_t>(FileTimeOf(1600000001));
    EXPECT_LE(std::abs(diff), 20000000) << item.creationTime;
  }
  EXPECT_EQ(found, 3);
  // Backwards describes again from the first item.
  ASSERT_EQ(GetArchiveItem(c.h, 0, &item), kArchiveOk);
  EXPECT_EQ(item.name, "boot.bin");
}

TEST_F(FirmwarePackage, ExtractsIntoNewFolderChainWithContentAndTimes) {
  Closer c{OpenArchive(root_ + "/infozip.vdpk")};
  ASSERT_NE(c.h, nullptr);
  // None of a, b and c exists yet, so the extraction has to make all three.
  const std::string target = work_ + "/a/b/c/app.nxbin";
  ASSERT_EQ(ExtractArchiveItem(c.h, IndexOf(c.h, "app.nxbin"), target, kFixtureCap), kArchiveOk);
  EXPECT_TRUE(SameBytes(ReadFile(target), Image(123457, 2)));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000001);
  // Only the owner gets access, to the file and to the folders made on the way. A folder in the
  // middle of the chain is checked because all of them, not just the last, must be private.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((work_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FirmwarePackage, SecondExtractionOfTheSameItemOverwritesTheFile) {
  Closer c{OpenArchive(root_ + "/infozip.vdpk")};
  ASSERT_NE(c.h, nullptr);
  const std::string target = work_ + "/boot.bin";
  ASSERT_EQ(ExtractArchiveItem(c.h, 0, target, kFixtureCap), kArchiveOk);
  // Without different contents in between, an extraction that left an existing file alone would
  // pass as well.
  WriteFile(target, "stale contents that are longer than nothing");
  ASSERT_EQ(ExtractArchiveItem(c.h, 0, target, kFixtureCap), kArchiveOk);
  EXPECT_TRUE(SameBytes(ReadFile(target), Image(70000, 1)));
  // A read-only item is replaced as well.
  const std::string readme = work_ + "/readme.txt";
  const int r = IndexOf(c.h, "readme.txt");
  ASSERT_EQ(ExtractArchiveItem(c.h, r, readme, kFixtureCap), kArchiveOk);
  ASSERT_EQ(ExtractArchiveItem(c.h, r, readme, kFixtureCap), kArchiveOk);
  EXPECT_EQ(ReadFile(readme), "release notes\n");
}

TEST_F(FirmwarePackage, RelativeTargetLandsBelowTheFolderCurrentAtOpening) {
  const fs::path before = fs::current_path();
  // The current folder is work_ only while the archive is opened, and is changed back before
  // anything is asserted, so a failure cannot leave later tests in the wrong folder. Extracting
  // after the change back shows that the base folder was fixed at opening.
  fs::current_path(work_);
  ArchiveHandle* h = OpenArchive(root_ + "/infozip.vdpk");
  fs::current_path(before);
  ASSERT_NE(h, nullptr);
  Closer c{h};
  const int r = IndexOf(h, "readme.txt");
  ASSERT_EQ(ExtractArchiveItem(h, r, "rel/readme.txt", kFixtureCap), kArchiveOk);
  EXPECT_EQ(ReadFile(work_ + "/rel/readme.txt"), "release notes\n");
  // One step up from work_ is root_, so an escaped file would appear there.
  EXPECT_EQ(ExtractArchiveItem(h, r, "../escape.txt", kFixtureCap), kArchiveOpenFailed);
  EXPECT_FALSE(fs::exists(root_ + "/escape.txt"));
}

TEST(ArchiveNames, CleaningLeavesOnlyABaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"image.bin", "image.bin"},
      {"C:\\images\\drive.nxbin", "drive.nxbin"},
      {"C:drive.bin", "drive.bin"},
      {"/abs/rooted.bin", "rooted.bin"},
      {"\\\\server\\share\\x.bin", "x.bin"},
      {"../../evil.bin", "evil.bin"},
      {"..\\..\\evil.bin", "evil.bin"},
      {"fw/../../../climb.bin", "climb.bin"},
      {"firmware/v2/image.nxbin", "image.nxbin"},
      {"dir/sub/", "sub"},
      {"..", ""},
      {"a/..", ""},
      {"new\nline.bin", "new_line.bin"},
      {"", ""},
  };
  // Both slashes and a drive's colon count as separators, whatever system made the package. A
  // closing slash does not hide the last part, so dir/sub/ gives sub, while a last part of ".."
  // gives an empty name. The newline becomes an underscore.
  for (const auto& [stored, want] : cases) EXPECT_EQ(CleanArchiveItemName(stored), want) << stored;
  // A name that is too long is cut to the limit, not rejected.
  EXPECT_EQ(CleanArchiveItemName(std::string(400, 'x')).size(), kArchiveNameMax);
}

TEST_F(FirmwarePackage, HostileNamesStayInsideThePrivateFolder) {
  Closer c{OpenArchive(Crafted("names.vdpk"))};
  ASSERT_NE(c.h, nullptr);
  ArchiveItem item;
  ASSERT_EQ(GetArchiveItem(c.h, -1, &item), kArchiveOk);
  ASSERT_EQ(item.index, 7);
  // In item order: five files, a folder whose stored name closes with a slash, and an item whose
  // name cleans to nothing.
  const char* names[] = {"evil.bin", "drive.nxbin", "rooted.bin", "climb.bin", "image.nxbin", "sub", ""};
  std::string inside;
  {
    PrivateTempFolder temp(work_);
    ASSERT_FALSE(temp.Path().empty());
    // Copied, because it is needed after temp is gone, to check that its folder went too.
    inside = temp.Path();
    struct stat st {};
    ASSERT_EQ(stat(inside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (int i = 0; i < 7; ++i) {
      ASSERT_EQ(GetArchiveItem(c.h, i, &item), kArchiveOk);
      EXPECT_EQ(item.name, names[i]);
      // The folder item is only described here; extracting it would add an entry to the count
      // below.
      if (i == 5) {
        EXPECT_NE(item.attributes & kAttrDirectory, 0u);
        continue;
      }
      // An empty name gives an empty path, so such an item gets no target and is not extracted.
      const std::string target = temp.FileFor(item.name);
      if (item.name.empty()) {
        EXPECT_EQ(target, "");
        continue;
      }
      EXPECT_EQ(fs::path(target).parent_path(), fs::path(inside));
      EXPECT_EQ(ExtractArchiveItem(c.h, i, target, kFixtureCap), kArchiveOk) << target;
    }
    EXPECT_EQ(ReadFile(inside + "/evil.bin"), "evil");
    EXPECT_EQ(ReadFile(inside + "/climb.bin"), "climb");
    size_t count = 0;
    // Walks work_ and not just the private folder, so a file that landed beside that folder would
    // be counted too.
    for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) ++count;
    EXPECT_EQ(count, 6u);  // the folder and its five files, nothing beside them
  }
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(FirmwarePackage, DirectoryItemMakesItsFolder) {
  Closer c{OpenArchive(Crafted("names.vdpk"))};
  ASSERT_NE(c.h, nullptr);
  // Item 5 is the folder entry: the target path itself becomes the folder, and the missing parent
  // "made" is created with it.
  EXPECT_EQ(ExtractArchiveItem(c.h, 5, work_ + "/made/sub", kFixtureCap), kArchiveOk);
  EXPECT_TRUE(fs::is_directory(work_ + "/made/sub"));
}

// A name that closes with "/" makes a folder whatever the attributes say: the folder attribute
// is how callers tell folders from files.
TEST_F(FirmwarePackage, AttributesFollowTheHostSystem) {
  Closer c{OpenArchive(Crafted("attributes.vdpk"))};
  ASSERT_NE(c.h, nullptr);
  // One value for each item, in package order. The last three carry the folder attribute next to
  // the archive one, so a test for folders has to mask the bit and not compare the whole value.
  const uint32_t want[] = {
      kAttrReadOnly | kAttrArchive,  kAttrHidden | kAttrSystem,     kAttrArchive | kAttrReadOnly, kAttrArchive,
      kAttrArchive | kAttrDirectory, kAttrArchive | kAttrDirectory, kAttrArchive | kAttrDirectory};
  ArchiveItem item;
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(GetArchiveItem(c.h, i, &item), kArchiveOk);
    EXPECT_EQ(item.attributes, want[i]) << item.name;
  }
}

TEST_F(FirmwarePackage, ExtendedTimestampWithOnlyModificationTime) {
  Closer c{OpenArchive(Crafted("ut-mtime.vdpk"))};
  ASSERT_NE(c.h, nullptr);
  ArchiveItem item;
  ASSERT_EQ(GetArchiveItem(c.h, 0, &item), kArchiveOk);
  // The extended time lies in September 2020 and the DOS time built below in June 2021, so a
  // mix-up of the two sources cannot go unnoticed.
  EXPECT_EQ(item.modificationTime, FileTimeOf(1600000000));
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 15 June 2021, 10:30:20. timegm reads it as
  // UTC, in line with the zone set for the suite, and the even second fits a DOS time exactly.
  tm.tm_year = 121;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 10;
  tm.tm_min = 30;
  tm.tm_sec = 20;
  const uint64_t dos = FileTimeOf(timegm(&tm));
  // Times that the extended field does not give fall back to the DOS time.
  EXPECT_EQ(item.accessTime, dos);
  EXPECT_EQ(item.creationTime, dos);
}

TEST_F(FirmwarePackage, DamagedOrLyingItemsFailAndLeaveNoFile) {
  // describe is the expected result of reading the item's description, extract that of both ways
  // of reading its data. Most damage shows only once the data is read, so describing usually still
  // succeeds.
  struct Case {
    const char* package;
    uint32_t describe;
    uint32_t extract;
  } cases[] = {
      {"flipped.vdpk", kArchiveOk, kArchiveDataFailed},     // CRC wrong at the end
      {"lie-small.vdpk", kArchiveOk, kArchiveDataFailed},   // more data than declared
      {"lie-big.vdpk", kArchiveOk, kArchiveDataFailed},     // data ends early
      {"lie-stored.vdpk", kArchiveOk, kArchiveDataFailed},  // stored data past its size
      {"lie-local.vdpk", kArchiveLocalHeaderMismatch, kArchiveLocalHeaderMismatch},
      {"method.vdpk", kArchiveOk, kArchiveDataFailed},  // a method minizip cannot read
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.package);
    Closer c{OpenArchive(Crafted(k.package))};
    ASSERT_NE(c.h, nullptr);
    ArchiveItem item;
    EXPECT_EQ(GetArchiveItem(c.h, 0, &item), k.describe);
    const std::string target = work_ + "/" + k.package + ".bin";
    EXPECT_EQ(ExtractArchiveItem(c.h, 0, target, kFixtureCap), k.extract);
    // The damage may come to light after data has been written, so a failed extraction also has to
    // remove what it had made so far.
    EXPECT_FALSE(fs::exists(target));

    // Chunked reading never hands out more than the declared size and fails the same way.
    size_t total = 0, got = 0;
    char buf[4096];
    uint32_t code;
    while ((code = ReadArchiveItemChunk(c.h, 0, buf, sizeof buf, &got)) == kArchiveMoreData) total += got;
    // The call that ends the loop can deliver bytes as well, so they are added before the total is
    // judged.
    total += got;
    EXPECT_EQ(code, k.extract);
    // If describing failed, item holds no declared size to compare with.
    if (k.describe == kArchiveOk) {
      EXPECT_LE(total, item.uncompressedSize);
    }
  }
}

TEST_F(FirmwarePackage, ItemsDeclaringMoreThanTheCapAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* package;
    const char* item;
    uint64_t cap;
    uint32_t extract;
  } cases[] = {
      {"infozip.vdpk", "boot.bin", 70000, kArchiveOk},  // the cap itself is allowed
      {"infozip.vdpk", "boot.bin", 69999, kArchiveItemTooLarge},
      {"infozip.vdpk", "readme.txt", 0, kArchiveItemTooLarge},
      // zip64 sizes declaring 5 GiB over a few bytes: the 32-bit description would read 1 GiB.
      {"crafted/zip64-huge.vdpk", "huge.bin", 16u << 20, kArchiveItemTooLarge},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.package) + " " + std::to_string(k.cap));
    // Paths start at root_, which is why the crafted package names its folder in the table.
    Closer c{OpenArchive(root_ + "/" + k.package)};
    ASSERT_NE(c.h, nullptr);
    const int index = IndexOf(c.h, k.item);
    ASSERT_GE(index, 0);
    // A file already at the target is left as it was by a refusal.
    const std::string target = work_ + "/" + k.item;
    // Short known contents make both outcomes visible: a refusal must keep these 7 bytes, a
    // success must replace them.
    WriteFile(target, "earlier");
    EXPECT_EQ(ExtractArchiveItem(c.h, index, target, k.cap), k.extract);
    char tmpl[] = "/tmp/lhfw-out-XXXXXX";
    const int out = mkstemp(tmpl);
    ASSERT_GE(out, 0);
    // The same cap has to hold when the output is a descriptor, so each case runs through both
    // ways of extracting.
    EXPECT_EQ(ExtractArchiveItemToFd(c.h, index, out, k.cap), k.extract);
    struct stat st {};
    ASSERT_EQ(fstat(out, &st), 0);
    close(out);
    unlink(tmpl);
    if (k.extract == kArchiveOk) {
      // The one case that succeeds has a cap equal to the item's size, so the cap serves as the
      // expected size here.
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), k.cap);
      EXPECT_EQ(fs::file_size(target), k.cap);
    } else {
      // The refusal has to come before the first write, as bytes already sent to a caller's
      // descriptor would stay there.
      EXPECT_EQ(st.st_size, 0);
      // A plain comparison and the size, because EXPECT_EQ would print the whole file on a
      // failure.
      EXPECT_TRUE(ReadFile(target) == "earlier") << "size " << ReadFile(target).size();
    }
  }
}

TEST_F(FirmwarePackage, EmptyItemAndChunkedReading) {
  Closer c{OpenArchive(Crafted("empty.vdpk"))};
  ASSERT_NE(c.h, nullptr);
  // An item without data is a success and still makes its file.
  ASSERT_EQ(ExtractArchiveItem(c.h, 0, work_ + "/empty.bin", kFixtureCap), kArchiveOk);
  EXPECT_EQ(fs::file_size(work_ + "/empty.bin"), 0u);

  std::string all;
  char buf[1000];
  size_t got = 0;
  int calls = 0;
  uint32_t code;
  while ((code = ReadArchiveItemChunk(c.h, 1, buf, sizeof buf, &got)) == kArchiveMoreData) {
    all.append(buf, got);
    ++calls;
  }
  ASSERT_EQ(code, kArchiveOk);
  // The last call returns kArchiveOk and may carry the remaining bytes, so they are added after
  // the loop.
  all.append(buf, got);
  std::string want;
  // Each line has 26 bytes, 10,400 in all. With a buffer of 1,000 that takes at least ten calls
  // that report more data, before the last 400 bytes.
  for (int i = 0; i < 400; ++i) want += "Lanterhold firmware image\n";
  EXPECT_EQ(all, want);
  EXPECT_GE(calls, 10);
  // Describing another item closes the chunked one; reading starts again from the top.
  ArchiveItem item;
  // Ten bytes are just the first word. Had the second read below gone on from here, it would
  // return " firmware " instead.
  ASSERT_EQ(ReadArchiveItemChunk(c.h, 1, buf, 10, &got), kArchiveMoreData);
  ASSERT_EQ(GetArchiveItem(c.h, 0, &item), kArchiveOk);
  ASSERT_EQ(ReadArchiveItemChunk(c.h, 1, buf, 10, &got), kArchiveMoreData);
  EXPECT_EQ(std::string(buf, got), "Lanterhold");
}

TEST_F(FirmwarePackage, PasswordProtectedItem) {
  {
    // The list of items is not encrypted, so opening works without a password and the failure
    // comes only with the extraction.
    Closer c{OpenArchive(root_ + "/locked.vdpk")};
    ASSERT_NE(c.h, nullptr);
    EXPECT_EQ(ExtractArchiveItem(c.h, 0, work_ + "/none.bin", kFixtureCap), kArchivePasswordFailed);
    EXPECT_FALSE(fs::exists(work_ + "/none.bin"));
  }
  {
    Closer c{OpenArchive(root_ + "/locked.vdpk", "wrong")};
    ASSERT_NE(c.h, nullptr);
    EXPECT_EQ(ExtractArchiveItem(c.h, 0, work_ + "/wrong.bin", kFixtureCap), kArchivePasswordFailed);
  }
  {
    Closer c{OpenArchive(root_ + "/locked.vdpk", "s3cret")};
    ASSERT_NE(c.h, nullptr);
    // Debian's minizip is built without decryption: then even the right password fails the same way.
    const uint32_t code = ExtractArchiveItem(c.h, 0, work_ + "/right.bin", kFixtureCap);
    if (code == kArchiveOk) {
      EXPECT_TRUE(SameBytes(ReadFile(work_ + "/right.bin"), Image(70000, 1)));
    } else {
      EXPECT_EQ(code, kArchivePasswordFailed);
      EXPECT_FALSE(fs::exists(work_ + "/right.bin"));
    }
  }
}

TEST_F(FirmwarePackage, NotAnArchiveAndBadArguments) {
  WriteFile(work_ + "/plain.vdpk", "this is not a zip archive at all");
  EXPECT_EQ(OpenArchive(work_ + "/plain.vdpk"), nullptr);
  EXPECT_EQ(OpenArchive(work_ + "/missing.vdpk"), nullptr);
  // A folder is no archive either, even though the path exists.
  EXPECT_EQ(OpenArchive(work_), nullptr);

  // The upload's course on a failed open: the count comes back as 0.
  ArchiveItem item;
  // Filled with old values first, so that the checks below show the failed call really clears
  // them.
  item.index = 42;
  item.name = "old";
  EXPECT_EQ(GetArchiveItem(nullptr, -1, &item), kArchiveBadArguments);
  EXPECT_EQ(item.index, 0);
  EXPECT_EQ(item.name, "");
  EXPECT_EQ(ExtractArchiveItem(nullptr, 0, work_ + "/x", kFixtureCap), kArchiveBadArguments);
  EXPECT_EQ(CloseArchive(nullptr), kArchiveBadArguments);

  // A handle of another kind, living on the stack. Each call must look at kind first and refuse
  // it; closing it in particular must not release it.
  ArchiveHandle foreign;
  foreign.kind = 2;
  EXPECT_EQ(GetArchiveItem(&foreign, 0, &item), kArchiveNotArchiveHandle);
  EXPECT_EQ(ExtractArchiveItem(&foreign, 0, work_ + "/x", kFixtureCap), kArchiveNotArchiveHandle);
  EXPECT_EQ(CloseArchive(&foreign), kArchiveNotArchiveHandle);

  Closer c{OpenArchive(root_ + "/infozip.vdpk")};
  ASSERT_NE(c.h, nullptr);
  // Three items make 0 to 2 the valid indexes, and describing also takes -1 for the count.
  // Extraction has no such meaning for -1 and refuses it like any other index out of range.
  EXPECT_EQ(GetArchiveItem(c.h, 3, &item), kArchiveBadArguments);
  EXPECT_EQ(GetArchiveItem(c.h, -2, &item), kArchiveBadArguments);
  EXPECT_EQ(ExtractArchiveItem(c.h, 3, work_ + "/x", kFixtureCap), kArchiveBadArguments);
  EXPECT_EQ(ExtractArchiveItem(c.h, -1, work_ + "/x", kFixtureCap), kArchiveBadArguments);
  // A target that ends with a slash names no file.
  EXPECT_EQ(ExtractArchiveItem(c.h, 0, work_ + "/", kFixtureCap), kArchiveBadArguments);
}

TEST_F(FirmwarePackage, LinksInTheTargetAreNotFollowed) {
  const std::string outside = work_ + "/outside";
  fs::create_directories(outside);
  WriteFile(outside + "/victim", "keep me");
  const std::string place = work_ + "/place";
  fs::create_directories(place);
  // Two traps: a folder link on the way to the target, and a file link at the target itself. Both
  // lead to outside, where any change would show.
  fs::create_directory_symlink(outside, place + "/link");
  fs::create_symlink(outside + "/victim", place + "/boot.bin");

  Closer c{OpenArchive(root_ + "/infozip.vdpk")};
  ASSERT_NE(c.h, nullptr);
  // A linked folder on the way is refused.
  EXPECT_EQ(ExtractArchiveItem(c.h, 0, place + "/link/boot.bin", kFixtureCap), kArchiveOpenFailed);
  // Checked on the real folder, since a write through the link would end up here.
  EXPECT_FALSE(fs::exists(outside + "/boot.bin"));
  // A link where the file goes is replaced, its target untouched.
  ASSERT_EQ(ExtractArchiveItem(c.h, 0, place + "/boot.bin", kFixtureCap), kArchiveOk);
  // The link itself has to be gone. Had the write followed it, victim would now hold the image.
  EXPECT_FALSE(fs::is_symlink(place + "/boot.bin"));
  EXPECT_EQ(ReadFile(outside + "/victim"), "keep me");

  // Removing the private folder removes links, not what they point at.
  std::string path;
  {
    PrivateTempFolder temp(work_);
    path = temp.Path();
    // A removal that followed this link would empty outside and take victim with it.
    fs::create_directory_symlink(outside, path + "/out");
    WriteFile(path + "/file", "x");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadFile(outside + "/victim"), "keep me");
}

// A package of 199 bytes: one item behind an end record (zip64) that declares 2^31-1 items.
// readme.txt, stored, "hello".
constexpr unsigned char kLiarLocalHeader[] = {
    0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x53, 0xCF, 0x52, 0x86,
    0xA6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
    0x72, 0x65, 0x61, 0x64, 0x6D, 0x65, 0x2E, 0x74, 0x78, 0x74, 0x68, 0x65, 0x6C, 0x6C, 0x6F,
};
// The one item.
constexpr unsigned char kLiarCentralDirectory[] = {
    0x50, 0x4B, 0x01, 0x02, 0x1E, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x53, 0xCF, 0x52, 0x86, 0xA6, 0x10,
    0x36, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xA4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x72, 0x65, 0x61, 0x64, 0x6D, 0x65, 0x2E, 0x74, 0x78, 0x74,
};
// 0x7FFFFFFF items on this disk, and in all.
constexpr unsigned char kLiarZip64EndRecord[] = {
    0x50, 0x4B, 0x06, 0x06, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00,
    0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// Goes directly before the plain end record, where a zip reader looks for it, and leads back to
// the zip64 end record.
constexpr unsigned char kLiarZip64Locator[] = {
    0x50, 0x4B, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00, 0x65, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};
// Counts and offsets: see zip64.
constexpr unsigned char kLiarEndRecord[] = {
    0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
};

// N is taken from the array type, so the whole table is appended, including its zero bytes, at
// which a C string would end.
template <size_t N>
void Append(std::string& out, const unsigned char (&bytes)[N]) {
  out.append(reinterpret_cast<const char*>(bytes), N);
}

// Item counts in end records that claim more than the central directory holds: the count and
// every index the upload's course visits are the real entries, and they all read.
TEST_F(FirmwarePackage, ItemCountIsWhatTheCentralDirectoryHolds) {
  // 2,000 items by Info-ZIP, whose end record then claims 65,535 on this disk and in all.
  const std::string stage = work_ + "/stage";
  fs::create_directories(stage);
  // -j stores the names without their folder, so the items are called just item0000.txt and so on.
  // -X leaves out extra file attributes.
  std::vector<std::string> argv{"zip", "-q", "-j", "-X", work_ + "/many.zip"};
  auto itemName = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "item%04d.txt", i);
    return std::string(name);
  };
  for (int i = 0; i < 2000; ++i) {
    WriteFile(stage + "/" + itemName(i), "item " + std::to_string(i) + "\n");
    // zip keeps the order of its arguments, so item i carries the name itemName(i); the loop over
    // the indexes below depends on that.
    argv.push_back(stage + "/" + itemName(i));
  }
  lh::test::RunChecked(argv);
  std::string many = ReadFile(work_ + "/many.zip");
  ASSERT_GT(many.size(), 22u);
  // The end record of an archive without a comment is 22 bytes long, so it starts that far before
  // the end. The signature is checked before anything is patched.
  const size_t end = many.size() - 22;
  ASSERT_EQ(many.substr(end, 4), std::string("PK\x05\x06", 4));
  // The counts are 16-bit and little-endian: D0 07 is 0x07D0, or 2,000. Four bytes are exchanged
  // for four, so no offset in the archive moves.
  ASSERT_EQ(many.substr(end + 8, 4), std::string("\xD0\x07\xD0\x07", 4));  // 2,000 twice, as zip wrote it
  many.replace(end + 8, 4, std::string("\xFF\xFF\xFF\xFF", 4));

  // The pieces must follow one another in this order, because zip records point at each other by
  // offset. Their sizes are 45, 56, 56, 20 and 22 bytes, together 199.
  std::string liar;
  Append(liar, kLiarLocalHeader);
  Append(liar, kLiarCentralDirectory);
  Append(liar, kLiarZip64EndRecord);
  Append(liar, kLiarZip64Locator);
  Append(liar, kLiarEndRecord);
  ASSERT_EQ(liar.size(), 199u);
  struct Case {
    const char* what;
    // A reference, so liar and many have to stay alive and unchanged while the cases run.
    const std::string& bytes;
    int items;
    const char* lastName;
    const char* lastContent;
  } cases[] = {
      {"2^31-1 declared over one item", liar, 1, "readme.txt", "hello"},
      {"65,535 declared over 2,000 items", many, 2000, "item1999.txt", "item 1999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Closer h{OpenArchiveFromMemory(c.bytes.data(), c.bytes.size())};
    ASSERT_NE(h.h, nullptr);
    ArchiveItem item;
    ASSERT_EQ(GetArchiveItem(h.h, -1, &item), kArchiveOk);
    EXPECT_EQ(item.index, c.items);
    // As the upload goes: each index below the count, in order, until a step fails.
    const int count = item.index;
    int visited = 0;
    // A failing step ends the loop early and leaves visited too low, so the comparison below shows
    // how far the walk came.
    for (int i = 0; i < count && GetArchiveItem(h.h, i, &item) == kArchiveOk; ++i) {
      ++visited;
      if (c.items > 1) {
        EXPECT_EQ(item.name, itemName(i));
      }
    }
    EXPECT_EQ(visited, c.items);
    // The walk leaves the last described item in place, so this also shows which entry it ended
    // on.
    EXPECT_EQ(item.name, c.lastName);
    // The first index past the real entries is refused, although the end record claims many more.
    EXPECT_EQ(GetArchiveItem(h.h, c.items, &item), kArchiveBadArguments);
    const std::string target = work_ + "/last.txt";
    EXPECT_EQ(ExtractArchiveItem(h.h, c.items, target, kFixtureCap), kArchiveBadArguments);
    // Both cases write to the same target, so the second one also replaces the file of the first.
    ASSERT_EQ(ExtractArchiveItem(h.h, c.items - 1, target, kFixtureCap), kArchiveOk);
    EXPECT_EQ(ReadFile(target), c.lastContent);
  }
}

TEST_F(FirmwarePackage, DescriptorAndMemorySources) {
  // A pipe cannot seek, and reading a zip needs that, as its list of items stands at the end. The
  // code parameter tells this reason apart from a damaged archive.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  uint32_t code = 0;
  EXPECT_EQ(OpenArchiveFromFd(pipeFds[0], nullptr, &code), nullptr);
  EXPECT_EQ(code, kArchiveSourceNotSeekable);
  close(pipeFds[0]);
  close(pipeFds[1]);

  const int fd = open((root_ + "/infozip.vdpk").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Moved off the start on purpose: an offset of 0 afterwards could not tell a kept position from
  // a rewound one.
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  {
    // The archive is closed at the end of this block, so the offset check that follows also proves
    // that closing it leaves the caller's descriptor open.
    Closer c{OpenArchiveFromFd(fd, nullptr, &code)};
    ASSERT_NE(c.h, nullptr);
    EXPECT_EQ(code, kArchiveOk);
    char tmpl[] = "/tmp/lhfw-out-XXXXXX";
    const int out = mkstemp(tmpl);
    ASSERT_GE(out, 0);
    EXPECT_EQ(ExtractArchiveItemToFd(c.h, IndexOf(c.h, "readme.txt"), out, kFixtureCap), kArchiveOk);
    close(out);
    EXPECT_EQ(ReadFile(tmpl), "release notes\n");
    unlink(tmpl);
  }
  // The caller's descriptor stays open, its offset where it was.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
  close(fd);

  const std::string bytes = ReadFile(root_ + "/infozip.vdpk");
  // bytes is declared before m and so outlives the archive that was opened over it.
  Closer m{OpenArchiveFromMemory(bytes.data(), bytes.size())};
  ASSERT_NE(m.h, nullptr);
  ASSERT_EQ(ExtractArchiveItem(m.h, 0, work_ + "/mem.bin", kFixtureCap), kArchiveOk);
  EXPECT_TRUE(SameBytes(ReadFile(work_ + "/mem.bin"), Image(70000, 1)));
  // The first 100 bytes do not reach the end record, without which there is no archive to open.
  EXPECT_EQ(OpenArchiveFromMemory(bytes.data(), 100), nullptr);
}

}  // namespace
