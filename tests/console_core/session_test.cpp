// Session files against fixtures written by an independent script (session_fixtures.py),
// in both directions: its files load field for field, and files saved here pass its checks.
#include "core/table/session_file.hpp"
#include "table_fixture.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace lh::console::test {
namespace {

// Without LH_SESSION_FIXTURES the folder is looked up below the working directory. The fixtures
// must have been generated before these tests run.
std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("LH_SESSION_FIXTURES");
  return std::string(dir ? dir : "session-fixtures") + "/" + name;
}

std::string Script() {
  const char* src = std::getenv("LH_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/console_core/session_fixtures.py";
}

// Translates the field names of the expectation files into record members, with numbers as decimal
// text. An unknown name fails the test instead of being skipped, so a field added on the script's
// side cannot go unchecked.
std::string Field(const DeviceRecord& r, const std::string& name) {
  if (name == "Name") return r.Name;
  if (name == "ModelCode") return r.ModelCode;
  if (name == "IpMode") return std::to_string(r.IpMode);
  if (name == "IpAddress") return r.IpAddress;
  if (name == "SubnetMask") return r.SubnetMask;
  if (name == "DefaultGateway") return r.DefaultGateway;
  if (name == "MacAddress") return r.MacAddress;
  if (name == "SoftwareVersion") return r.SoftwareVersion;
  if (name == "SerialNumber") return r.SerialNumber;
  if (name == "Status") return std::to_string(r.Status);
  if (name == "BootTimeout") return std::to_string(r.BootTimeout);
  if (name == "ParentName") return r.ParentName;
  if (name == "Kind") return std::to_string(r.Kind);
  if (name == "NetworkTopology") return std::to_string(r.NetworkTopology);
  if (name == "DetectionType") return std::to_string(r.DetectionType);
  if (name == "TreeExpanded") return std::to_string(r.TreeExpanded);
  if (name == "WatchForLogging") return std::to_string(r.WatchForLogging);
  if (name == "CapabilityFlags") return std::to_string(r.CapabilityFlags);
  ADD_FAILURE() << "unknown field " << name;
  return {};
}

// Compares the table with an expectation file of the script; returns the fields checked.
int ExpectFields(const CUIStruct& table, const std::string& tsv) {
  // A file that cannot be opened does not stop the test here: the loop runs zero times and the
  // result is 0, which the callers' checks on the count catch as well.
  std::ifstream in(tsv);
  EXPECT_TRUE(in) << tsv << " (run the session fixture test first)";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Each line holds a record index, a field name and a value, separated by tabs. The value is
    // read up to the end of the line, so it may be empty. The index must be a number, since
    // std::stoi throws otherwise.
    std::istringstream parts(line);
    std::string index, name, value;
    std::getline(parts, index, '\t');
    std::getline(parts, name, '\t');
    std::getline(parts, value);
    const auto row = table.GetRow(std::stoi(index));
    if (!row) {
      ADD_FAILURE() << "no row " << index;
      continue;
    }
    EXPECT_EQ(Field(*row, name), value) << "record " << index << " field " << name;
    // Counts comparisons made, whether or not they matched. A line whose row is missing is left
    // out, so an exact expected count also shows missing rows.
    ++checked;
  }
  return checked;
}

using Session = TableTest;

TEST_F(Session, ScriptFixtureLoadsFieldForField) {
  std::string error;
  ASSERT_EQ(table.LoadSession(Fixture("clean.lhsx"), &error), 1) << error;
  EXPECT_EQ(table.GetCount(), 5);
  // Five records with the 18 fields that Field knows give 90 comparisons. The exact number makes a
  // shortened expectation file fail.
  EXPECT_EQ(ExpectFields(table, Fixture("clean.expect.tsv")), 5 * 18);
  for (int i = 0; i < 5; ++i) {
    const auto r = table.GetRow(i);
    // Field does not know these two members, so the expectation file cannot cover them: a loaded
    // row is in use and has no properties window open.
    EXPECT_EQ(r->InUse, 1);
    EXPECT_EQ(r->PropertiesWindowOpen, 0);
  }
  // Counters are rebuilt and the family bits follow the loaded kinds.
  EXPECT_EQ(table.GetNode("Plant")->OnlineChildCount, 1);
  EXPECT_EQ(table.GetNode("Press line 4")->OfflineChildCount, 1);
  EXPECT_EQ(table.GetNode("Core switch")->OnlineChildCount, 1);
  // The bits add up to 0x0D. Comparing the whole value also proves that 0x02 stays clear.
  EXPECT_EQ(settings.PollingOptions.load(), 0x01 | 0x04 | 0x08);
}

TEST_F(Session, LoadThenSaveGivesTheScriptsBytesBack) {
  ASSERT_EQ(table.LoadSession(Fixture("clean.lhsx")), 1);
  const std::string out = dir.File("again.lhsx");
  ASSERT_EQ(table.SaveSession(out), 1);
  // Comparing whole files also covers bytes that the field comparison cannot see, such as those
  // between the end of a text and the end of its field.
  EXPECT_EQ(ReadFile(out), ReadFile(Fixture("clean.lhsx")));
}

TEST_F(Session, EdgeRecordsReadWithinTheirFields) {
  ASSERT_EQ(table.LoadSession(Fixture("edge.lhsx")), 1);
  // The count must be above zero, or an empty expectation file would let the test pass with
  // nothing compared.
  EXPECT_GT(ExpectFields(table, Fixture("edge.expect.tsv")), 0);
}

TEST_F(Session, WrongSizeOrCountIsRefusedAndTheTableStays) {
  ASSERT_EQ(table.LoadSession(Fixture("clean.lhsx")), 1);
  const auto before = table.Snapshot();
  // A session file is a run of 712 byte records followed by a 4 byte count. One record makes 716
  // bytes, so one more gives the 717 named in the error. All cases run against the same loaded
  // table, so damage done by one refused file would also show in the cases after it.
  const struct {
    const char* file;
    const char* mentions;
  } cases[] = {
      {"one_byte_more.lhsx", "717 bytes"}, {"count_too_high.lhsx", "count says 2"},
      {"count_negative.lhsx", "-1"},       {"count_above_512.lhsx", "513"},
      {"three_bytes.lhsx", "too short"},   {"does_not_exist.lhsx", "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(table.LoadSession(Fixture(c.file), &error), 0);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(table.GetCount(), 5);
    const auto after = table.Snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].Name, before[i].Name);
  }
  std::string error;
  EXPECT_EQ(table.ImportLegacySession(Fixture("classic_bad_size.lhs"), &error), 0);
  EXPECT_EQ(table.GetCount(), 5);
}

TEST_F(Session, FourByteZeroFileIsAnEmptySession) {
  table.AddFolderNode("ROOT", "gone");
  // Four zero bytes are a count of 0 with no records before it. The load succeeds and replaces the
  // table, so the folder added above must be gone.
  ASSERT_EQ(table.LoadSession(Fixture("empty.lhsx")), 1);
  EXPECT_EQ(table.GetCount(), 0);
}

TEST_F(Session, LegacyImport) {
  ASSERT_EQ(table.ImportLegacySession(Fixture("classic.lhs")), 1);
  EXPECT_EQ(table.GetCount(), 3);
  EXPECT_GT(ExpectFields(table, Fixture("classic.expect.tsv")), 20);
}

TEST_F(Session, SavedFilePassesTheScriptsChecks) {
  for (int i = 0; i < 6; ++i) {
    auto d = Device("d" + std::to_string(i), DeviceKind::DeviceServer);
    // 40 and 70 characters are more than the fields hold. As checked after the save, 31 and 63
    // remain, and the table shows the cut texts just as the file does.
    d.ModelCode = i == 2 ? std::string(40, 'M') : "KS-1";
    d.SoftwareVersion = i == 5 ? std::string(70, 'v') : "Sarovane 4.1";
    d.IpAddress = "192.0.2." + std::to_string(i);
    table.AddDeviceNode(d);
  }
  table.AddFolderNode("ROOT", "F");
  // The destination comes first: this puts d5 under the folder F, as the parent checked at the end
  // shows.
  table.MoveNode("F", "d5");
  table.ModifyNode("d2", [](DeviceRecord& r) { r.ParentName = "d0"; });
  // Deleting leaves gaps: rows keep their numbers, so the table now has unused rows between used
  // ones. The delete after this names a folder that does not exist and must not disturb the rest.
  for (const char* n : {"d1", "d3", "d4"}) table.DeleteDeviceNode(n);
  table.DeleteFolderNode("nothing");
  // Rows 0, 2, 5 and 6 (the folder) are in use.
  const std::string out = dir.File("saved.lhsx");
  // Saving closes the gaps. Rows 0, 2, 5 and 6 become records 0, 1, 2 and 3, which is why the
  // expectations below use those numbers and d2 is found in row 1 after loading.
  ASSERT_EQ(table.SaveSession(out), 1);
  EXPECT_EQ(table.GetNode("d2")->ModelCode, std::string(31, 'M'));
  EXPECT_EQ(table.GetNode("d5")->SoftwareVersion, std::string(63, 'v'));

  const std::string tsv = dir.File("saved.expect.tsv");
  WriteFile(tsv,
            "count\t-\t4\n"
            "0\tName\td0\n0\tBootTimeout\t255\n0\tDetectionType\t1\n0\tIpAddress\t192.0.2.0\n"
            "1\tName\td2\n1\tModelCode\t" +
                std::string(31, 'M') +
                "\n1\tParentName\td0\n"
                "2\tName\td5\n2\tSoftwareVersion\t" +
                std::string(63, 'v') +
                "\n2\tParentName\tF\n"
                "3\tName\tF\n3\tKind\t3\n3\tParentName\tROOT\n");
  std::string output;
  // The script reads the file with its own code, so a mistake shared by this program's encoder and
  // decoder would still be found. Exit status 0 means it accepted the file; its output explains a
  // failure.
  EXPECT_EQ(lh::test::Run({"python3", Script(), "verify", out, tsv}, &output), 0) << output;

  ASSERT_EQ(table.LoadSession(out), 1);
  EXPECT_EQ(table.GetCount(), 4);
  EXPECT_EQ(table.GetRow(1)->Name, "d2");
  EXPECT_EQ(table.GetNodeParent("d2"), "d0");
  EXPECT_EQ(table.GetNodeParent("d5"), "F");
  EXPECT_EQ(table.GetNode("F")->OnlineChildCount, 1);
}

TEST_F(Session, DefaultSessionSaveKeepsTheLastOneAsBackupWithItsNotes) {
  const std::string def = dir.File("LTHDDefSes.lhsx");
  const std::string backup = dir.File("LTHDDefSes_Backup.lhsx");
  table.AddFolderNode("ROOT", "first");
  notes.WriteValue("NOTES", "first", "note one");
  ASSERT_EQ(table.SaveSession(def), 1);
  const std::string firstBytes = ReadFile(def);
  table.AddFolderNode("ROOT", "second");
  // This save finds the first session in the default file and keeps that as the backup, so the
  // backup is one save behind.
  ASSERT_EQ(table.SaveSession(def), 1);
  EXPECT_EQ(ReadFile(backup), firstBytes);
  EXPECT_NE(ReadFile(def), firstBytes);
  EXPECT_EQ(ReadFile(dir.File("LTHDDefSes_Backup.lhnx")), ReadFile(dir.File("LTHDDefSes.lhnx")));

  // Another path is no default session: no backup.
  std::filesystem::remove(backup);
  // The backup was removed just before, so its absence afterwards proves that this save made none.
  ASSERT_EQ(table.SaveSession(dir.File("other.lhsx")), 1);
  EXPECT_FALSE(std::filesystem::exists(backup));
  // With the option off no backup is made.
  settings.SaveBackupCopy = 0;
  ASSERT_EQ(table.SaveSession(def), 1);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(Session, ANewSessionKeepsTheOneItReplacesAsBackup) {
  const std::string def = dir.File("LTHDDefSes.lhsx");
  const std::string backup = dir.File("LTHDDefSes_Backup.lhsx");
  table.AddFolderNode("ROOT", "saved");
  ASSERT_EQ(table.SaveSession(def), 1);
  // Changed since the last save, with notes.
  table.AddFolderNode("ROOT", "unsaved");
  notes.WriteValue("NOTES", "unsaved", "keep me");
  // The folder "unsaved" has never been written to the default file. The backup must therefore
  // come from the table in memory, not merely from a copy of the file last saved.
  ASSERT_EQ(table.StartNewSession(), 1);
  EXPECT_EQ(table.GetCount(), 0);
  // Starting the notes file afresh comes after the backup has its copy of the old notes; in the
  // reverse order the note checked below would be lost.
  notes.CreateNotesFile();
  // A second table reads the files back, so the session under test keeps its own state for the
  // saves that follow.
  CUIStruct read;
  ASSERT_EQ(read.LoadSession(def), 1);
  EXPECT_EQ(read.GetCount(), 0);
  const std::string kept = ReadFile(backup);
  ASSERT_EQ(read.LoadSession(backup), 1);
  EXPECT_GE(read.FindNodeIndex("unsaved"), 0);
  EXPECT_NE(ReadFile(dir.File("LTHDDefSes_Backup.lhnx")).find("unsaved=keep me"), std::string::npos);

  // Saves of the still empty session leave the backup alone; the first one with content
  // does too (the default session it would copy is empty), the next one replaces it.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(table.SaveSession(def), 1);
  EXPECT_EQ(ReadFile(backup), kept);
  table.AddFolderNode("ROOT", "new");
  ASSERT_EQ(table.SaveSession(def), 1);
  EXPECT_EQ(ReadFile(backup), kept);
  ASSERT_EQ(table.SaveSession(def), 1);
  EXPECT_NE(ReadFile(backup), kept);
}

// An import keeps the session it replaces, with its own notes, as the backup; the saves that
// follow do not pair the replaced session with the imported notes.
TEST_F(Session, AnImportKeepsTheOneItReplacesAsBackupWithItsOwnNotes) {
  const std::string def = dir.File("LTHDDefSes.lhsx");
  const std::string backup = dir.File("LTHDDefSes_Backup.lhsx");
  // The session to import, with notes of its own beside it.
  CUIStruct other;
  other.AddFolderNode("ROOT", "imported");
  const std::string file = dir.File("other.lhsx");
  ASSERT_EQ(other.SaveSession(file), 1);
  WriteFile(NotesPathForSession(file, false), "[NOTES]\nimported=theirs\n");
  // The console's session, saved once, with a note.
  table.AddFolderNode("ROOT", "mine");
  notes.WriteValue("NOTES", "mine", "ours");
  ASSERT_EQ(table.SaveSession(def), 1);

  // Runs inside ReplaceSession. ImportNotes overwrites the current notes, so the replaced session
  // and its notes must have been backed up before this is called. The notes are copied only after
  // the session was read, so a failed import does not bring in foreign notes.
  const auto import = [&] {
    const int read = table.LoadSession(file);
    if (read != 0) notes.ImportNotes(file);
    return read;
  };
  ASSERT_EQ(table.ReplaceSession(import), 1);
  EXPECT_GE(table.FindNodeIndex("imported"), 0);
  EXPECT_LT(table.FindNodeIndex("mine"), 0);
  // The backup is the replaced session with its own notes; after a save it is the imported
  // session with its own: never one session with the other's notes.
  const std::string backupNotes = dir.File("LTHDDefSes_Backup.lhnx");
  const struct {
    const char* kept;
    const char* gone;
    const char* note;
    const char* otherNote;
  } states[] = {{"mine", "imported", "mine=ours", "imported=theirs"},
                {"imported", "mine", "imported=theirs", "mine=ours"}};
  // The first pass looks at the backup as ReplaceSession left it. The save that ends the pass
  // turns the default file into the new backup for the second pass; that this is the imported
  // session shows that ReplaceSession had already written it there.
  for (const auto& state : states) {
    SCOPED_TRACE(state.kept);
    CUIStruct read;
    ASSERT_EQ(read.LoadSession(backup), 1);
    EXPECT_GE(read.FindNodeIndex(state.kept), 0);
    EXPECT_LT(read.FindNodeIndex(state.gone), 0);
    EXPECT_NE(ReadFile(backupNotes).find(state.note), std::string::npos) << ReadFile(backupNotes);
    EXPECT_EQ(ReadFile(backupNotes).find(state.otherNote), std::string::npos) << ReadFile(backupNotes);
    ASSERT_EQ(table.SaveSession(def), 1);
  }

  // A file that cannot be read leaves the default session file as it was.
  const std::string before = ReadFile(def);
  // The failed read still leaves the table empty, as the next check shows. What survives is the
  // session on disk.
  EXPECT_EQ(table.ReplaceSession([&] { return table.LoadSession(dir.File("missing.lhsx")); }), 0);
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(ReadFile(def), before);
}

TEST_F(Session, FailedSaveReportsAndLeavesTheOldFile) {
  const std::string target = dir.File("blocked.lhsx");
  // A folder at the target blocks the save for every user, while a file without write permission
  // would not stop root.
  std::filesystem::create_directory(target);
  std::string error;
  EXPECT_EQ(table.SaveSession(target, &error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

// Rows whose names repeat level by level (k rows named N0, k rows named N1 under N0, ...).
std::string RepeatedNamesSession(int k, int depth) {
  std::string bytes;
  for (int level = 0; level < depth; ++level) {
    for (int i = 0; i < k; ++i) {
      DeviceRecord r = Device("N" + std::to_string(level), DeviceKind::Folder,
                              level == 0 ? "ROOT" : "N" + std::to_string(level - 1));
      const SessionRecord rec = EncodeSessionRecord(r);
      bytes.append(reinterpret_cast<const char*>(rec.data()), rec.size());
    }
  }
  const std::uint32_t n = static_cast<std::uint32_t>(k * depth);
  // The count follows the records, lowest byte first: 160 rows end the file with A0 00 00 00.
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
  return bytes;
}

TEST_F(Session, RepeatedNamesAreRefusedWithTheNameAndTheTableStays) {
  struct Case {
    const char* what;
    int k, depth;
  };
  // The second case has only 160 rows, but each row below the top matches all 8 parents of the
  // level above by name. A walk that followed names would meet 8 to the power of 20 paths at the
  // lowest level, so the refusal has to come before any such walk.
  const Case cases[] = {{"two rows of one name", 2, 1}, {"names repeated level by level", 8, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table.AddFolderNode("ROOT", "kept");
    const std::string path = dir.File("repeated.lhsx");
    WriteFile(path, RepeatedNamesSession(c.k, c.depth));
    std::string error;
    EXPECT_EQ(table.LoadSession(path, &error), 0);
    EXPECT_NE(error.find("\"N0\""), std::string::npos) << error;
    EXPECT_NE(error.find("unique"), std::string::npos) << error;
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_TRUE(table.GetNode("kept"));
    // Empties the table so that the next case again starts with "kept" as its single row.
    table.ResetNodes();
  }
}

TEST_F(Session, OversizedOrSpecialFilesAreRefusedBeforeTheyAreRead) {
  const std::string sparse = dir.File("huge.lhsx");
  {
    // The temporary stream is closed at the end of this statement, so its byte is in the file
    // before the resize. The rest is a hole that takes up no real space on file systems with
    // sparse files.
    std::ofstream(sparse).put('x');
    std::filesystem::resize_file(sparse, 1ull << 30);
  }
  const std::string fifo = dir.File("fifo.lhsx");
  // With no writer, an ordinary blocking open for reading would wait forever, so the type of the
  // file must be found out without one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = dir.File("good.lhsx");
  table.AddFolderNode("ROOT", "F");
  ASSERT_EQ(table.SaveSession(good), 1);
  const std::string link = dir.File("link.lhsx");
  std::filesystem::create_symlink(good, link);
  struct Case {
    std::string what, path, why;
  };
  const Case cases[] = {
      {"a 1 GB file", sparse, "larger than 364548 bytes"},
      {"a file one byte above the largest session", "", "larger than 364548 bytes"},
      {"an endless device", "/dev/zero", "not a plain file"},
      {"a fifo nobody writes", fifo, "not a plain file"},
      {"a folder", dir.Path().string(), "not a plain file"},
      {"a link", link, "link"},
  };
  const std::string oneAbove = dir.File("above.lhsx");
  // The largest session is 512 records of 712 bytes plus the 4 byte count, 364548 bytes; this file
  // has 364549. The case with an empty path uses it.
  WriteFile(oneAbove, std::string(512 * 712 + 5, '\0'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    std::string error;
    EXPECT_EQ(table.LoadSession(c.path.empty() ? oneAbove : c.path, &error), 0);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak memory use, in kB on Linux, and it never falls, so the difference is
    // how far this load raised the peak. The limit of 64 MB leaves room for noise but not for
    // reading the 1 GB file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB taken by the refused read";
    EXPECT_EQ(table.GetCount(), 1);
  }
}

TEST_F(Session, BackupIsNoMoreOpenThanTheSessionAndNoLinkIsFollowed) {
  const std::string def = dir.File("LTHDDefSes.lhsx");
  const std::string backup = dir.File("LTHDDefSes_Backup.lhsx");
  table.AddFolderNode("ROOT", "first");
  ASSERT_EQ(table.SaveSession(def), 1);
  ASSERT_EQ(chmod(def.c_str(), 0600), 0);
  // Another file of the user that a link planted at the backup's place points at.
  const std::string victim = dir.File("victim");
  WriteFile(victim, "private");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  std::filesystem::create_symlink(victim, backup);
  // The backup now has a link in its place. The save must put a plain file there; writing through
  // the link would overwrite the victim's content.
  ASSERT_EQ(table.SaveSession(def), 1);
  struct stat st {};
  // lstat describes the entry itself. With stat, a link still in place would be followed and could
  // pass for a plain file.
  ASSERT_EQ(lstat(backup.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(victim), "private");
}

// Pins the byte offsets. Encoding and decoding alone would still agree if both moved a field, yet
// files saved earlier would then be misread.
TEST(SessionRecord, LayoutOfOneRecord) {
  DeviceRecord r;
  r.Name = "N";
  r.ModelCode = "MC";
  r.IpMode = 2;
  r.Status = 0x01020304;
  r.BootTimeout = 0xFE;
  r.ParentName = "P";
  r.Kind = 9;
  r.CapabilityFlags = 0x81;
  const SessionRecord rec = EncodeSessionRecord(r);
  EXPECT_EQ(rec[0], 'N');
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[128], 'M');
  EXPECT_EQ(rec[160], 2);
  // Status is stored lowest byte first: 0x01020304 puts 04 at offset 544 and 01 at 547.
  EXPECT_EQ(rec[544], 0x04);
  EXPECT_EQ(rec[547], 0x01);
  EXPECT_EQ(rec[548], 0xFE);
  EXPECT_EQ(rec[549], 0);
  EXPECT_EQ(rec[552], 'P');
  EXPECT_EQ(rec[680], 9);
  EXPECT_EQ(rec[700], 0x81);
  const DeviceRecord back = DecodeSessionRecord(rec.data());
  EXPECT_EQ(back.Status, 0x01020304);
  EXPECT_EQ(back.CapabilityFlags, 0x81);
  EXPECT_EQ(back.ParentName, "P");
}

}  // namespace
}  // namespace lh::console::test
