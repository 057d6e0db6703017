/*
 * Checks how the notes kept beside a session file are named, encoded, stored and copied. The first
 * two tests call free functions on plain values. The others share a fixture that points one
 * CProfileFile at a notes path in a temporary folder, where no file exists until a test makes one.
 * Import and export are given a session's path, work out the notes path from it and copy towards
 * or away from the current file. The tests then compare bytes on disk, because they take no result
 * from either call.
 */
#include "core/files/profile_file.hpp"
#include "core_test_util.hpp"

#include "ini/atomic_file.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lh::console::test {
namespace {

// Only the end of the path counts: a folder called /a.lhsx.d keeps its name. Upper.LHSX shows that
// case is ignored, and a path without an extension gets .lhnx appended.
TEST(NotesPath, DerivedFromTheExtensionOnly) {
  const struct {
    const char* session;
    bool legacy;
    const char* notes;
  } cases[] = {
      {"/data/LTHDDefSes.lhsx", false, "/data/LTHDDefSes.lhnx"}, {"/data/old.lhs", true, "/data/old.lhn"},
      {"/a.lhsx.d/b.lhsx", false, "/a.lhsx.d/b.lhnx"},           {"/x.lhs/y.lhs", true, "/x.lhs/y.lhn"},
      {"/data/Upper.LHSX", false, "/data/Upper.lhnx"},           {"/data/noext", false, "/data/noext.lhnx"},
      {"/data/two.dots.lhsx", false, "/data/two.dots.lhnx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(NotesPathForSession(c.session, c.legacy), c.notes);
  }
}

TEST(NotesText, LineBreaksTravelAsDollarLess) {
  EXPECT_EQ(EncodeNotesText("a\r\nb"), "a$<b");
  EXPECT_EQ(EncodeNotesText("a\nb\rc"), "a$<b$<c");
  // Decoding gives a bare \n whichever line break went in, so a text with \r\n does not come back
  // byte for byte.
  EXPECT_EQ(DecodeNotesText("a$<b"), "a\nb");
  EXPECT_EQ(DecodeNotesText(EncodeNotesText("one\ntwo\n")), "one\ntwo\n");
}

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override { notes.SetFileName(current); }
  // Must stay above current, whose initializer calls dir.File: members are built in the order of
  // declaration.
  TempDir dir;
  std::string current = dir.File("LTHDDefSes.lhnx");
  CProfileFile notes;
};

TEST_F(NotesTest, CreateStoreAndShowAgain) {
  notes.CreateNotesFile();
  EXPECT_EQ(ReadFile(current), "[Device Notes]\n");
  ASSERT_EQ(notes.WriteValue("NOTES", "dev", EncodeNotesText("a\r\nb")), 1);
  EXPECT_EQ(DecodeNotesText(notes.ReadValue("NOTES", "dev", "")), "a\nb");
  // Keys ignore case while node names do not: Lab and LAB share one entry.
  notes.WriteValue("NOTES", "Lab", "shared");
  EXPECT_EQ(notes.ReadValue("NOTES", "LAB", ""), "shared");
  // Of the 300 characters written, 254 come back.
  notes.WriteValue("NOTES", "long", std::string(300, 'n'));
  EXPECT_EQ(notes.ReadValue("NOTES", "long", ""), std::string(254, 'n'));
}

TEST_F(NotesTest, ImportCopiesTheSessionsNotesFile) {
  WriteFile(current, "[NOTES]\nold=1\n");
  WriteFile(dir.File("other.lhnx"), "[NOTES]\nnew=2\n");
  WriteFile(dir.File("classic.lhn"), "[NOTES]\nclassic=3\n");
  notes.ImportNotes(dir.File("other.lhsx"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nnew=2\n");
  notes.ImportLegacyNotes(dir.File("classic.lhs"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nclassic=3\n");
}

TEST_F(NotesTest, ImportWithoutANotesFileKeepsTheCurrentNotes) {
  WriteFile(current, "[NOTES]\nkeep=1\n");
  notes.ImportNotes(dir.File("nothing.lhsx"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nkeep=1\n");
}

TEST_F(NotesTest, SourceEqualToTargetNeverErases) {
  WriteFile(current, "[NOTES]\nkeep=1\n");
  // The notes path of this session is the current file itself, so a copy that empties its target
  // before reading would lose the notes.
  notes.ImportNotes(dir.File("LTHDDefSes.lhsx"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nkeep=1\n");
  // The same file spelled differently: comparing the two path strings would not notice it.
  notes.ImportNotes(dir.File("sub/../LTHDDefSes.lhsx"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nkeep=1\n");
  notes.ExportNotes(dir.File("LTHDDefSes.lhsx"));
  EXPECT_EQ(ReadFile(current), "[NOTES]\nkeep=1\n");
}

TEST_F(NotesTest, ExportWritesACopyBesideTheSession) {
  WriteFile(current, "[NOTES]\nx=1\n");
  WriteFile(dir.File("saved.lhnx"), "stale");
  notes.ExportNotes(dir.File("saved.lhsx"));
  EXPECT_EQ(ReadFile(dir.File("saved.lhnx")), "[NOTES]\nx=1\n");
  EXPECT_EQ(ReadFile(current), "[NOTES]\nx=1\n");
}

TEST_F(NotesTest, ExportNeverOverwritesTheSessionFileItself) {
  WriteFile(current, "[NOTES]\nx=1\n");
  WriteFile(dir.File("odd.lhnx"), "session bytes");
  notes.ExportNotes(dir.File("odd.lhnx"));
  EXPECT_EQ(ReadFile(dir.File("odd.lhnx")), "session bytes");
}

TEST_F(NotesTest, ExportOfAnUnreadableNotesFileFailsAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder in its place", [&] { std::filesystem::create_directory(current); }},
      {"larger than any notes file",
       [&] {
         std::ofstream(current).put('[');
         // Extending the file reaches one byte above the limit without writing that much data.
         std::filesystem::resize_file(current, ini::kMaxWholeFileBytes + 1);
       }},
      {"a link in its place",
       [&] {
         WriteFile(dir.File("elsewhere"), "[NOTES]\nx=1\n");
         std::filesystem::create_symlink(dir.File("elsewhere"), current);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir.File("copy.lhnx");
    const std::string before = "[NOTES]\nsaved=the copy's own notes\n";
    WriteFile(copy, before);
    c.make();
    notes.ExportNotes(dir.File("copy.lhsx"));
    EXPECT_TRUE(ReadFile(copy) == before) << "the copy changed";
    // Frees the path for the next case. For the link, this removes the link and leaves its target.
    std::filesystem::remove_all(current);
  }
}

// A missing notes file means no notes, so the stale copy is emptied; an unreadable one, as above,
// leaves the copy alone.
TEST_F(NotesTest, ExportWithoutCurrentNotesLeavesAnEmptyCopy) {
  WriteFile(dir.File("saved.lhnx"), "stale notes of another session");
  notes.ExportNotes(dir.File("saved.lhsx"));
  EXPECT_EQ(ReadFile(dir.File("saved.lhnx")), "");
}

}  // namespace
}  // namespace lh::console::test
