// Session files, text reports and report files: literal bytes, fixtures written by an
// independent script (LH_VEXO2_FIXTURES), refused files, the "<NA>" rows and the report names.
#include "collector_set.hpp"
#include "columns.hpp"
#include "session_file.hpp"
#include "stats_table.hpp"
#include "vexo2_fakes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lh::vexo2::test {
namespace {

// Checks the session format in both directions and how a StatsTable uses it, along with the text
// and report files made from the same rows. Records are encoded to known bytes, fixture files are
// parsed and compared by offset, and saved files are read back. Ports supplies a CollectorSet with
// chosen names; a loaded row whose port it knows writes into the collector's records, while an
// unknown port keeps its values in the row and gets a marker. Fixture paths come from an
// environment variable, without which the fixture tests fail.
std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("LH_VEXO2_FIXTURES");
  return std::string(dir ? dir : "") + "/" + name;
}

// Reads in binary so that bytes compare exactly. A missing file gives an empty string, which is
// why callers assert that a fixture is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the caller opens it.
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Collectors that know the given ports (all in the first family).
class Ports {
 public:
  explicit Ports(std::vector<std::string> known) {
    set.CreateCollectors(
        SystemKind::X64,
        [&](const FamilyInfo& info, const std::string&) {
          auto s = std::make_unique<ScriptedSource>(info.family == Family::DeviceServer ? known
                                                                                        : std::vector<std::string>{});
          return s;
        },
        &owner, &clock);
  }
  // The set's collectors are given the addresses of clock and owner, so those are declared first
  // and destroyed last.
  FakeClock clock;
  FakeOwner owner;
  CollectorSet set;
};

// The fixture script's value of a field at a byte offset.
std::uint32_t Value32(int row, int offset, bool raw) {
  // The offset goes into the middle bytes, so a field read from the wrong place shows a wrong
  // value. Row 1, offset 16 of the counters gives 0x02000000 + 0x1000 + 0x11 = 0x02001011.
  return (raw ? 0x02000000u : 0x01000000u) * (row + 1) + 0x100u * offset + 0x11u;
}
std::uint16_t Value16(int row, int offset, bool raw) {
  // Row 1, offset 34 of the counters gives 0x2000 + 34 = 0x2022.
  return static_cast<std::uint16_t>((raw ? 0x2000 : 0x1000) * (row + 1) + offset);
}

// Compares each listed field with the value that belongs to its offset in the file. The offsets
// are written out here and not taken from the encoder, so an encoder and decoder that share the
// same mistake do not pass.
void ExpectFields(const RawPortStats& r, const PortCounters& c, int row) {
  using P = PortCounters;
  // Offsets as the file layout gives them.
  const std::pair<int, std::uint32_t P::*> c32[] = {
      {0, &P::PrevTxRaw},
      {4, &P::PrevRxRaw},
      {16, &P::TxTotal},
      {20, &P::RxTotal},
      {36, &P::TxDelta},
      {40, &P::TxMinuteCnt},
      {44, &P::TxHourCnt},
      {48, &P::TxDayCnt},
      {52, &P::RxDelta},
      {56, &P::RxMinuteCnt},
      {60, &P::RxHourCnt},
      {64, &P::RxDayCnt},
      {72, &P::TxMinuteCntWrk},
      {76, &P::TxHourCntWrk},
      {80, &P::TxDayCntWrk},
      {88, &P::RxMinuteCntWrk},
      {92, &P::RxHourCntWrk},
      {96, &P::RxDayCntWrk},
      {100, &P::TxCPSInst},
      {104, &P::TxCPSMinute},
      {116, &P::RxCPSInst},
      {120, &P::RxCPSMinute},
      {132, &P::TxCPSMinuteAvMax},
      {136, &P::TxCPSHourAvMax},
      {140, &P::TxCPSDayAvMax},
      {144, &P::RxCPSMinuteAvMax},
      {148, &P::RxCPSHourAvMax},
      {152, &P::RxCPSDayAvMax},
      {156, &P::TxCPSMinuteAvMaxWrk},
      {160, &P::TxCPSHourAvMaxWrk},
      {164, &P::TxCPSDayAvMaxWrk},
      {168, &P::RxCPSMinuteAvMaxWrk},
      {172, &P::RxCPSHourAvMaxWrk},
      {176, &P::RxCPSDayAvMaxWrk},
      {180, &P::CDRuns},
      {184, &P::CDDayRuns},
      {188, &P::CDDayRunsWrk},
      {192, &P::CDRunTime},
      {196, &P::CDHourRunTime},
      {200, &P::CDDayRunTime},
      {204, &P::CDHourRunTimeWrk},
      {208, &P::CDDayRunTimeWrk},
  };
  const std::pair<int, std::uint16_t P::*> c16[] = {
      {34, &P::PrevFlags},       {212, &P::OverrunErrors},  {214, &P::FramingErrors}, {216, &P::ParityErrors},
      {218, &P::PrevOverrunRaw}, {220, &P::PrevFramingRaw}, {222, &P::PrevParityRaw},
  };
  for (const auto& [off, f] : c32) EXPECT_EQ(c.*f, Value32(row, off, false)) << "counters offset " << off;
  for (const auto& [off, f] : c16) EXPECT_EQ(c.*f, Value16(row, off, false)) << "counters offset " << off;
  EXPECT_EQ(r.TxTotalRaw, Value32(row, 0, true));
  EXPECT_EQ(r.RxTotalRaw, Value32(row, 4, true));
  EXPECT_EQ(r.TxPackets, Value16(row, 8, true));
  EXPECT_EQ(r.RxPackets, Value16(row, 10, true));
  EXPECT_EQ(r.OverrunErrorsRaw, Value16(row, 12, true));
  EXPECT_EQ(r.FramingErrorsRaw, Value16(row, 14, true));
  EXPECT_EQ(r.ParityErrorsRaw, Value16(row, 16, true));
  EXPECT_EQ(r.StatusFlags, Value16(row, 18, true));
}

TEST(SessionRecords, RawStatsEncodeToLiteralBytes) {
  RawPortStats r;
  r.TxTotalRaw = 0x04030201;
  r.RxTotalRaw = 0x08070605;
  r.TxPackets = 0x0A09;
  r.RxPackets = 0x0C0B;
  r.OverrunErrorsRaw = 0x0E0D;
  r.FramingErrorsRaw = 0x100F;
  r.ParityErrorsRaw = 0x1211;
  r.StatusFlags = 0x0128;
  // Fields are little-endian and follow each other without padding: 0x04030201 becomes 1, 2, 3, 4,
  // and the flags 0x0128 end the 20 bytes as 0x28, 0x01.
  const RawPortStatsBytes expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x11, 0x12, 0x28, 0x01};
  EXPECT_EQ(EncodeRawPortStats(r), expected);
  EXPECT_EQ(DecodeRawPortStats(expected.data()), r);
}

TEST(SessionRecords, CountersKeepTheirOffsetsAndZeroTheReservedBytes) {
  PortCounters c;
  c.TxTotal = 0xAABBCCDD;
  c.PrevFlags = 0x0108;
  c.CDDayRunTimeWrk = 0x01020304;
  c.PrevParityRaw = 0xBEEF;
  PortCountersBytes b = EncodePortCounters(c);
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 20)),
            (std::vector<std::uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
  // PrevFlags at offset 34 is a 16-bit field, so 0x0108 is split with 0x08 first.
  EXPECT_EQ(b[34], 0x08);
  EXPECT_EQ(b[35], 0x01);
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 208, b.begin() + 212)), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(b[222], 0xEF);
  EXPECT_EQ(b[223], 0xBE);
  // Reserved bytes are ignored when read.
  b[108] = b[115] = b[124] = b[131] = 0x5A;
  // The four changed bytes are the ends of two reserved ranges, 108 to 115 and 124 to 131;
  // equality shows that none of them leaks into a neighbouring field.
  EXPECT_EQ(DecodePortCounters(b.data()), c);
}

TEST(SessionFixtures, ScriptWrittenSessionLoadsFieldForField) {
  const std::string bytes = ReadFile(Fixture("fields.vxs"));
  ASSERT_FALSE(bytes.empty()) << "fixture missing: run through CTest";
  SessionContent content;
  std::string message;
  ASSERT_EQ(ParseSession(bytes, &content, &message), SessionParse::Ok) << message;
  EXPECT_EQ(content.columns, (std::vector<int>{0, 8, 9, 53, 57}));
  ASSERT_EQ(content.rows.size(), 2u);
  EXPECT_EQ(content.rows[0].name, "COM3");
  EXPECT_EQ(content.rows[1].name, "COM10");
  // The row index goes into the expected values, so swapped rows or a wrong row size would show.
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    ExpectFields(content.rows[row].raw, content.rows[row].counters, row);
  }
}

TEST(SessionFixtures, LoadIntoLivePortsThenSaveWritesTheLayoutByteForByte) {
  Ports ports({"COM3", "COM10"});
  TempDir dir;
  StatsTable table(&ports.set, dir.Path());
  const FileOutcome loaded = table.LoadSession(Fixture("fields.vxs"));
  ASSERT_TRUE(loaded.ok) << loaded.message;
  ASSERT_EQ(table.Rows().size(), 2u);
  // A known port's saved values overwrite the collector's live records.
  EXPECT_EQ(table.Rows()[0].raw, ports.set.FindRawStats("COM3"));
  ExpectFields(*ports.set.FindRawStats("COM10"), *ports.set.FindCounters("COM10"), 1);

  const std::string saved = dir / "copy.vxs";
  ASSERT_TRUE(table.SaveSession(saved).ok);
  // The bytes that loading ignores are written as zero, so the result is compared with the zeroed
  // fixture and not with the file that was loaded.
  EXPECT_EQ(ReadFile(saved), ReadFile(Fixture("fields_zeroed.vxs")));
  // And again: what we write we read back to the same bytes.
  StatsTable again(&ports.set, dir.Path());
  ASSERT_TRUE(again.LoadSession(saved).ok);
  ASSERT_TRUE(again.SaveSession(dir / "copy2.vxs").ok);
  EXPECT_EQ(ReadFile(dir / "copy2.vxs"), ReadFile(saved));
}

// One refused file with its parse result and message; the parser, the table and the converter must
// all give this same message.
struct BadCase {
  const char* file;
  SessionParse result;
  const char* message;
};

TEST(SessionRefused, BadFilesAreRefusedAndTheTableStaysAsItWas) {
  // The limits are tested one step outside: 513 rows against 512, 59 columns against 58, and
  // column ids 58 and -1 against the range 0 to 57.
  const BadCase cases[] = {
      {"short.vxs", SessionParse::Corrupted, "The selected file is corrupted!\t"},
      {"short_columns.vxs", SessionParse::Corrupted, "The selected file is corrupted!\t"},
      {"not_a_number.vxs", SessionParse::Corrupted, "The selected file is corrupted!\t"},
      {"too_many_rows.vxs", SessionParse::TooManyRows, "The selected file holds 513 rows; Vexo2 shows at most 512!\t"},
      {"too_many_columns.vxs", SessionParse::BadColumns,
       "The selected file holds 59 columns; Vexo2 shows at most 58!\t"},
      {"bad_column.vxs", SessionParse::BadColumns, "The selected file names column 58; Vexo2 knows columns 0 to 57!\t"},
      {"negative_column.vxs", SessionParse::BadColumns,
       "The selected file names column -1; Vexo2 knows columns 0 to 57!\t"},
  };
  Ports ports({"COM1", "COM2"});
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = ReadFile(Fixture(c.file));
    ASSERT_FALSE(bytes.empty());
    SessionContent content;
    std::string message;
    EXPECT_EQ(ParseSession(bytes, &content, &message), c.result);
    EXPECT_EQ(message, c.message);
    // A refused parse hands back no rows, not even those it could have read.
    EXPECT_TRUE(content.rows.empty());

    TempDir dir;
    StatsTable table(&ports.set, dir.Path());
    ASSERT_TRUE(table.AddPort("COM2"));
    // A row and an unusual column choice are set beforehand, so that a load which cleared or
    // partly replaced the table would be noticed.
    table.SetColumns({0, 4, 22});
    const FileOutcome out = table.LoadSession(Fixture(c.file));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, c.message);
    ASSERT_EQ(table.Rows().size(), 1u);
    EXPECT_EQ(table.Rows()[0].name, "COM2");
    EXPECT_EQ(table.Columns(), (std::vector<int>{0, 4, 22}));
    // The default session fails silently.
    std::filesystem::copy_file(Fixture(c.file), table.DefaultSessionPath());
    // The same bytes under the default path still fail, but with an empty message, so the caller
    // has nothing to show.
    const FileOutcome quiet = table.LoadSession(table.DefaultSessionPath());
    EXPECT_FALSE(quiet.ok);
    EXPECT_EQ(quiet.message, "");
    EXPECT_EQ(ConvertSession(Fixture(c.file), {}).message, c.message);
  }
}

TEST(SessionLoad, FileEndingEarlyLoadsTheRowsReadSoFar) {
  Ports ports({"COM1", "COM2", "COM9"});
  TempDir dir;
  StatsTable table(&ports.set, dir.Path());
  // Missing rows at the end do not count as corruption: the load succeeds with the two rows that
  // were read.
  ASSERT_TRUE(table.LoadSession(Fixture("early_end.vxs")).ok);
  ASSERT_EQ(table.Rows().size(), 2u);
  EXPECT_EQ(table.Rows()[1].name, "COM2");
  EXPECT_EQ(table.LoadSession(dir / "missing.vxs").message, "Vexo2 Cannot open the selected file!\t");
}

TEST(SessionLoad, UnknownPortsGetTheNaMarkerAndLoseItWhenSaved) {
  TempDir dir;
  std::string file = dir / "two.vxs";
  {
    // This set lives only inside the block, so the second half of the test can get the values only
    // from the file.
    Ports both({"COM3", "COM4"});
    StatsTable table(&both.set, dir.Path());
    // Added in reverse order, so the sorted order seen after loading cannot come from the order of
    // adding.
    ASSERT_TRUE(table.AddPort("COM4"));
    ASSERT_TRUE(table.AddPort("COM3"));
    // Written through the set: the table's rows link to these records, so the save picks the
    // values up.
    both.set.FindCounters("COM4")->TxTotal = 4444;
    both.set.FindCounters("COM3")->TxTotal = 3333;
    ASSERT_TRUE(table.SaveSession(file).ok);
  }
  Ports one({"COM3"});
  StatsTable table(&one.set, dir.Path());
  ASSERT_TRUE(table.LoadSession(file).ok);
  ASSERT_EQ(table.Rows().size(), 2u);
  EXPECT_EQ(table.Rows()[0].name, "COM3");  // sorted by number
  EXPECT_EQ(table.Rows()[1].name, "COM4  <NA>");
  // No collector knows COM4 here, so its saved counters have to be kept for the row itself; COM3's
  // go into the live record.
  EXPECT_EQ(table.Rows()[1].counters->TxTotal, 4444u);
  EXPECT_EQ(one.set.FindCounters("COM3")->TxTotal, 3333u);
  ASSERT_TRUE(table.SaveSession(dir / "again.vxs").ok);
  // Saving takes the marker off the row in memory as well, not only in the file.
  EXPECT_EQ(table.Rows()[1].name, "COM4");
  SessionContent content;
  std::string message;
  ASSERT_EQ(ParseSession(ReadFile(dir / "again.vxs"), &content, &message), SessionParse::Ok);
  EXPECT_EQ(content.rows[1].name, "COM4");
  // Loading the saved file again: the marked name is found as the same row.
  ASSERT_TRUE(table.LoadSession(dir / "again.vxs").ok);
  EXPECT_EQ(table.Rows().size(), 2u);
}

TEST(SessionLoad, RepeatedNamesKeepTheFirstRow) {
  SessionContent content;
  content.columns = {0};
  content.rows = {{"COM5", {}, {}}, {"COM5", {}, {}}, {"COM6", {}, {}}};
  // The two COM5 rows differ only in this count, which tells afterwards which one was kept.
  content.rows[0].counters.RxTotal = 1;
  content.rows[1].counters.RxTotal = 2;
  TempDir dir;
  WriteFile(dir / "dup.vxs", EncodeSession(content));
  Ports ports({"COM5"});
  StatsTable table(&ports.set, dir.Path());
  ASSERT_TRUE(table.LoadSession(dir / "dup.vxs").ok);
  ASSERT_EQ(table.Rows().size(), 2u);
  EXPECT_EQ(ports.set.FindCounters("COM5")->RxTotal, 1u);
}

TEST(SessionFile, NamesKeepTheirTerminatorAndColumnsAreShownOnce) {
  SessionContent content;
  // Ids 0 and 7 are repeated. The encoder writes all five, as the size check shows, and the parser
  // drops the repeats and keeps the order of first appearance.
  content.columns = {0, 7, 0, 8, 7};
  // This name has twelve characters, one more than fits: the slot is twelve bytes and the last one
  // is the terminator, so COM12345678 is stored.
  content.rows = {{"COM123456789", {}, {}}, {"COM5", {}, {}}};
  content.rows[1].counters.RxTotal = 77;
  const std::string bytes = EncodeSession(content);
  // The column part takes 10 bytes plus 5 for each column, so with five columns the first row
  // starts at byte 35.
  const std::size_t firstRow = 10 + 5 * content.columns.size();
  ASSERT_EQ(bytes.size(), firstRow + 2 * kSessionRowSize);
  // The explicit length keeps the closing zero byte in the comparison; without it the string would
  // end before that byte.
  EXPECT_EQ(bytes.substr(firstRow, kSessionNameSize), std::string("COM12345678\0", kSessionNameSize));
  SessionContent read;
  std::string message;
  ASSERT_EQ(ParseSession(bytes, &read, &message), SessionParse::Ok);
  EXPECT_EQ(read.columns, (std::vector<int>{0, 7, 8}));
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[0].name, "COM12345678");
  // The second row must be intact, since a long name that ran past its slot would have shifted it.
  EXPECT_EQ(read.rows[1].name, "COM5");
  EXPECT_EQ(read.rows[1].counters.RxTotal, 77u);

  // A file written elsewhere with all twelve bytes used: the name stops before the twelfth.
  std::string full = bytes;
  // Overwrites the terminator, byte 35 + 11 = 46, so that nothing in the slot ends the name.
  full[firstRow + kSessionNameSize - 1] = 'X';
  ASSERT_EQ(ParseSession(full, &read, &message), SessionParse::Ok);
  EXPECT_EQ(read.rows[0].name, "COM12345678");
}

SessionRow SampleRow() {
  SessionRow row;
  row.name = "COM3";
  row.raw.StatusFlags = kFlagOpen | kFlagCts | kFlagCd;
  row.raw.TxTotalRaw = 123456;
  // Above 2^31, so formatting the total as a signed number would print a negative value.
  row.counters.TxTotal = 4000000000u;
  row.counters.OverrunErrors = 1;
  row.counters.FramingErrors = 2;
  row.counters.ParityErrors = 65535;
  row.counters.TxDelta = 2000;
  row.counters.RxDelta = 0;
  row.counters.CDRunTime = 3723000;  // 1:02:03
  // This field counts in seconds, while the run times before and after it are in milliseconds: 59
  // prints as 0:00:59, and 61000 as 0:01:01.
  row.counters.CDHourRunTime = 59;
  row.counters.CDHourRunTimeWrk = 61000;
  return row;
}

TEST(TextReport, FullVersionHasEveryColumnInIdOrder) {
  TextReportSettings text;
  text.fullVersion = true;
  text.pollingIntervalMs = 2000;
  // With fullVersion set, the column list passed here does not limit the report; the header must
  // be as wide as all columns together.
  const std::string report = BuildTextReport({SampleRow()}, {0, 1}, text);
  std::istringstream in(report);
  std::string header, empty, line;
  std::getline(in, header);
  std::getline(in, empty);
  std::getline(in, line);
  EXPECT_TRUE(empty.empty());
  int width = 0;
  for (int id = 0; id < kColumnCount; ++id) width += Column(id).textWidth;
  EXPECT_EQ(static_cast<int>(header.size()), width);
  EXPECT_EQ(header.substr(0, 27), "Port#     Status CTS  DSR  ");
  EXPECT_EQ(header.substr(header.size() - 9), " CDDRTWrk");
  // Each field at its place: name, states, throughput 2000 x 10 / 2 s, totals, errors.
  EXPECT_EQ(line.substr(0, 10 + 7 + 25), "COM3      OPEN   ON   OFF  ON   OFF  OFF  ");
  EXPECT_EQ(line.substr(42, 11), "      10000");
  EXPECT_EQ(line.substr(53, 12), "  4000000000");
  // 1 + 2 + 65535 does not fit in 16 bits, so the three counts have to be added in a wider type.
  EXPECT_EQ(line.substr(77, 6), " 65538");  // the total of the three error counts
  EXPECT_NE(line.find("  1:02:03   0:00:59 "), std::string::npos);
  EXPECT_NE(line.find("  0:01:01 "), std::string::npos);
}

TEST(TextReport, SelectedVersionFollowsTheShownColumnsAndSaveWritesTheCopy) {
  TextReportSettings text;
  const std::string report = BuildTextReport({SampleRow()}, {8, 0}, text);
  // The given order is kept, 8 before 0. Numbers are aligned right in 12 characters and names left
  // in 10, and an empty line follows the header.
  EXPECT_EQ(report, "     TxTotalPort#     \n\n  4000000000COM3      \n");

  Ports ports({"COM3"});
  TempDir dir;
  StatsTable table(&ports.set, dir.Path());
  ASSERT_TRUE(table.AddPort("COM3"));
  text.asciiCopy = true;
  // SaveSession takes no text settings, so asciiCopy has no effect on it; SaveAs writes the copy
  // and also makes the new path the current session.
  ASSERT_TRUE(table.SaveSession(dir / "plain.vxs").ok);  // the default session's way: no copy
  EXPECT_FALSE(std::filesystem::exists(dir / "plain.txt"));
  ASSERT_TRUE(table.SaveAs(dir / "week1.vxs", text).ok);
  EXPECT_EQ(table.SessionPath(), dir / "week1.vxs");
  EXPECT_TRUE(std::filesystem::exists(dir / "week1.txt"));
  // The dot in the folder name v1.2 is not an extension, so .txt is added at the end of the path
  // and nothing is cut off.
  EXPECT_EQ(TextCopyPath("/data/v1.2/week1"), "/data/v1.2/week1.txt");

  const FileOutcome converted = ConvertSession(dir / "week1.vxs", {});
  EXPECT_TRUE(converted.ok);
  EXPECT_EQ(converted.message, "An ASCII copy of the selected file is now available in the same folder.");
  EXPECT_EQ(ConvertSession(dir / "none.vxs", {}).message, "Vexo2 Can't open the file!\t");
}

TEST(Reports, WrittenIntoReportsWithTheirNames) {
  // Day, hour and minute are padded to two digits: day 5 at 14:07 gives 05_1407. Reports made
  // within the same minute get the same name.
  EXPECT_EQ(CustomReportName({2026, 3, 5, 14, 7}), "Vexo2_March05_1407.vxs");
  EXPECT_EQ(CustomReportName({2026, 12, 31, 0, 0}), "Vexo2_December31_0000.vxs");

  Ports ports({"COM3"});
  TempDir dir;
  StatsTable table(&ports.set, dir.Path());
  const LocalTime now{2026, 3, 5, 14, 7};
  // An empty table writes no report.
  EXPECT_TRUE(table.OnReportMessage(kMsgHourlyReport, now, {}).ok);
  EXPECT_FALSE(std::filesystem::exists(dir / "Reports"));

  ASSERT_TRUE(table.AddPort("COM3"));
  table.SetSessionPath(dir / "mine.vxs");
  TextReportSettings text;
  text.asciiCopy = true;
  // Only this call passes settings with asciiCopy, so the hourly report gets a text file beside
  // it.
  EXPECT_TRUE(table.OnReportMessage(kMsgHourlyReport, now, text).ok);
  EXPECT_TRUE(table.OnReportMessage(kMsgDailyReport, now, {}).ok);
  EXPECT_TRUE(table.OnReportMessage(kMsgCustomReport, now, {}).ok);
  EXPECT_TRUE(std::filesystem::exists(dir / "Reports/Vexo2_Hourly_Report.vxs"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Reports/Vexo2_Hourly_Report.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Reports/Vexo2_Daily_Report.vxs"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Reports/Vexo2_March05_1407.vxs"));
  // A report leaves the user's current session alone: its path stays mine.vxs, and nothing is
  // written there.
  EXPECT_EQ(table.SessionPath(), dir / "mine.vxs");
  EXPECT_FALSE(std::filesystem::exists(dir / "mine.vxs"));
}

TEST(SessionSave, FailureIsReportedExceptForTheDefaultSession) {
  Ports ports({"COM3"});
  TempDir dir;
  // The table's own folder does not exist, so saving to the default path inside it has to fail as
  // well.
  StatsTable table(&ports.set, dir.Path() + "/no-such-folder");
  EXPECT_EQ(table.SaveSession(dir / "no-such-folder/x.vxs").message, "Vexo2 Cannot create the selected file!\t");
  const FileOutcome quiet = table.SaveSession(table.DefaultSessionPath());
  // Only the message is suppressed for the default session; ok still tells the caller that nothing
  // was saved.
  EXPECT_FALSE(quiet.ok);
  EXPECT_EQ(quiet.message, "");
}

}  // namespace
}  // namespace lh::vexo2::test
