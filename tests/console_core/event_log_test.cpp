/*
 * Drives the event log over real files in a temporary folder and compares single keys or the whole
 * file afterwards. The fixture connects the log to shared settings, a recorder for message boxes
 * and a fixed clock, so time stamps can be compared exactly; a change to the settings takes effect
 * on the next call. Entries are appended under the next number and counted in "Events Count",
 * while "OV Event" remembers the entry last replaced once overwriting has begun. The final test
 * runs the same entries singly and as a batch on separate files and requires equal results.
 */
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core_test_util.hpp"

#include "ini/ini_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace lh::console::test {
namespace {

// Takes calendar values and converts them to the offsets of std::tm: 2026 becomes 126 and month 12
// becomes 11.
std::tm Stamp(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return tm;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.SetFileName(path);
    log.SetSettings(&settings);
    log.SetMessageBoxes(&boxes);
    log.SetClock([] { return Stamp(2026, 12, 14, 23, 59, 1); });
    // The maximum is 1 MB throughout, but it binds only in tests that also set LimitLogSize.
    settings.MaximumLogSize = 1;
  }
  // The default tells a key that is missing from one that is present but empty.
  std::string Key(const std::string& k) { return ini::GetString(path, "Events", k, "<absent>", 4096).value; }
  // A log of n entries whose file is over the 1 MB limit.
  void MakeFullLog(int n, int overwritten) {
    std::string text =
        "[Events]\nEvents Count=" + std::to_string(n) + "\nOV Event=" + std::to_string(overwritten) + "\n";
    for (int i = 1; i <= n; ++i) text += "Event" + std::to_string(i) + "=old " + std::to_string(i) + "\n";
    // The bulk sits in a section of its own, so the file exceeds 1,048,576 bytes (the padding
    // alone is 1,126,400) while the log holds just a few entries to wrap around.
    text += "[Padding]\npad=" + std::string(1100 * 1024, 'p') + "\n";
    WriteFile(path, text);
  }

  TempDir dir;
  std::string path = dir.File("LTHDLog.lhl");
  AppSettings settings;
  RecordingBoxes boxes;
  CProfileFile log;
};

TEST_F(EventLogTest, EntryFormat) {
  EXPECT_EQ(log.FormatLogEntry(0, "Application started"), "12/14/26 23:59:01   APP    \t  Application started");
  EXPECT_EQ(log.FormatLogEntry(1, "x"), "12/14/26 23:59:01   DEVICE \t  x");
  log.SetClock([] { return Stamp(2001, 2, 3, 4, 5, 6); });
  EXPECT_EQ(log.FormatLogEntry(0, "t"), "02/03/01 04:05:06   APP    \t  t");
  // A line break in a text would end the entry early; it becomes a blank.
  EXPECT_EQ(log.FormatLogEntry(0, "a\r\nb\nc"), "02/03/01 04:05:06   APP    \t  a  b c");
}

TEST_F(EventLogTest, FirstEntryOfANewLog) {
  ASSERT_EQ(log.LogEvent(0, "Application started"), 1);
  // The whole file is compared because the order counts too: both counters stand before the first
  // entry.
  EXPECT_EQ(ReadFile(path),
            "[Events]\nEvents Count=1\nOV Event=0\nEvent1=12/14/26 23:59:01   APP    \t  Application started\n");
  ASSERT_EQ(log.LogEvent(1, "second"), 1);
  EXPECT_EQ(Key("Events Count"), "2");
  EXPECT_EQ(Key("Event2"), "12/14/26 23:59:01   DEVICE \t  second");
}

TEST_F(EventLogTest, OverLimitWithOverwriteWrapsOntoTheOldestEntries) {
  settings.LimitLogSize = 1;
  settings.OverwriteLogEntries = 1;
  MakeFullLog(5, 0);
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(log.LogEvent(0, "new " + std::to_string(i)), 1);
    // The entry replaced is the one after the last "OV Event", returning to 1 after the fifth:
    // calls 1 to 5 replace entries 1 to 5, call 6 replaces entry 1 and call 7 entry 2.
    const int replaced = (i - 1) % 5 + 1;
    EXPECT_EQ(Key("OV Event"), std::to_string(replaced));
    EXPECT_EQ(Key("Event" + std::to_string(replaced)), "12/14/26 23:59:01   APP    \t  new " + std::to_string(i));
    EXPECT_EQ(Key("Events Count"), "5");
  }
  // The second round stopped at entry 2, so entry 3 still has its text from the first.
  EXPECT_EQ(Key("Event3"), "12/14/26 23:59:01   APP    \t  new 3");
}

TEST_F(EventLogTest, AnOverwriteRunGoesOnToEntryNEvenUnderTheLimit) {
  settings.LimitLogSize = 1;
  settings.OverwriteLogEntries = 1;
  // This file is far below the limit; an "OV Event" of 1 with three entries is what marks a run as
  // unfinished, and entries 2 and 3 are still to be replaced.
  WriteFile(path, "[Events]\nEvents Count=3\nOV Event=1\nEvent1=a\nEvent2=b\nEvent3=c\n");
  ASSERT_EQ(log.LogEvent(0, "x"), 1);
  EXPECT_EQ(Key("OV Event"), "2");
  ASSERT_EQ(log.LogEvent(0, "y"), 1);
  EXPECT_EQ(Key("OV Event"), "3");
  EXPECT_EQ(Key("Events Count"), "3");
  // Entry N replaced: back to appending.
  ASSERT_EQ(log.LogEvent(0, "z"), 1);
  EXPECT_EQ(Key("Events Count"), "4");
  EXPECT_EQ(Key("OV Event"), "0");
}

TEST_F(EventLogTest, OverLimitWithoutOverwriteTakesNothingAndSaysHandled) {
  settings.LimitLogSize = 1;
  MakeFullLog(5, 0);
  const std::string before = ReadFile(path);
  // A result of 1 means that the entry was dealt with, not that it was written; callers cannot
  // tell the two apart from it.
  EXPECT_EQ(log.LogEvent(0, "dropped"), 1);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(EventLogTest, LimitedLogThatCannotBeOpenedTakesNothing) {
  settings.LimitLogSize = 1;
  // The limit requires the size of an existing file, and there is none, so the entry is refused
  // with 0 and nothing is created.
  EXPECT_EQ(log.LogEvent(0, "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Without the limit a missing log is created.
  settings.LimitLogSize = 0;
  EXPECT_EQ(log.LogEvent(0, "x"), 1);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(EventLogTest, CheckLogSize) {
  // There are three answers: 1 when the file cannot be opened, 0 when it fits and 2 when it is too
  // large. The limit itself is still allowed: 1,048,576 bytes fit and one more does not.
  EXPECT_EQ(log.CheckLogSize(), 1);
  WriteFile(path, std::string(1048576, 'x'));
  EXPECT_EQ(log.CheckLogSize(), 0);
  WriteFile(path, std::string(1048577, 'x'));
  EXPECT_EQ(log.CheckLogSize(), 2);
}

TEST_F(EventLogTest, DamagedCountersNeverAddressKeysOutsideTheLog) {
  settings.LimitLogSize = 1;
  settings.OverwriteLogEntries = 1;
  MakeFullLog(3, 0);
  // Taken as they stand, these counters would lead to keys such as Event-8. The write is expected
  // to begin again at entry 1 instead.
  ini::WriteString(path, "Events", "Events Count", "-4");
  ini::WriteString(path, "Events", "OV Event", "-9");
  ASSERT_EQ(log.LogEvent(0, "x"), 1);
  EXPECT_EQ(Key("OV Event"), "1");
  EXPECT_EQ(Key("Event0"), "<absent>");
}

TEST_F(EventLogTest, CheckLogFileCreatesTruncatesAndReportsFailure) {
  ASSERT_EQ(log.CheckLogFile(false), 1);
  EXPECT_TRUE(std::filesystem::exists(path));
  WriteFile(path, "[Events]\nEvents Count=1\n");
  ASSERT_EQ(log.CheckLogFile(false), 1);
  EXPECT_EQ(ReadFile(path), "[Events]\nEvents Count=1\n");
  // Only the argument true empties the file; with false an existing log keeps its content and a
  // missing one is created.
  ASSERT_EQ(log.CheckLogFile(true), 1);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_TRUE(boxes.boxes.empty());

  const std::string bad = dir.File("none/log.lhl");
  log.SetFileName(bad);
  EXPECT_EQ(log.CheckLogFile(false), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to communicate with the following file for logging purposes:\t\n" + bad +
                                     "\n\nPlease review log file settings.");
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  // The failing name stays set after the warning, so later entries fail as well.
  EXPECT_EQ(log.LogEvent(0, "x"), 0);
}

TEST_F(EventLogTest, AppendLineAndSection) {
  ASSERT_EQ(log.AppendLine("one"), 1);
  // The body is passed first and the heading second, though the heading is written first.
  ASSERT_EQ(log.AppendSection("body", "[Calvorin Settings]"), 1);
  EXPECT_EQ(ReadFile(path), "one\n[Calvorin Settings]\nbody\n");
  log.SetFileName(dir.File("none/x.txt"));
  EXPECT_EQ(log.AppendLine("x"), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Disk Access Error!");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
}

TEST_F(EventLogTest, ReadValueCutsAt254AndSaysSo) {
  WriteFile(path, "[S]\nk=" + std::string(300, 'v') + "\n");
  // At most 254 characters come back, and LastResult gives the length after the cut. Only
  // ReadValueChecked says whether something was lost, since a value of exactly 254 would give the
  // same length.
  EXPECT_EQ(log.ReadValue("S", "k", ""), std::string(254, 'v'));
  EXPECT_EQ(log.LastResult(), 254);
  EXPECT_TRUE(log.ReadValueChecked("S", "k", "").truncated);
  EXPECT_TRUE(log.HasSection("S"));
  EXPECT_FALSE(log.HasSection("T"));
  // A line break would split the value into two lines of the file, so the write is refused with 0.
  EXPECT_EQ(log.WriteValue("S", "bad", "a\nb"), 0);
  EXPECT_EQ(log.WriteValue("S", "j", "1"), 1);
  EXPECT_EQ(log.DeleteValue("S", "j"), 1);
  EXPECT_EQ(log.ReadValue("S", "j", "gone"), "gone");
}

// All threads share one log object. Each entry reads the count, adds one and writes it back, so
// without mutual exclusion two threads could take the same number and the total would fall short
// of 4 * 25 = 100.
TEST_F(EventLogTest, ConcurrentEntriesAreAllCounted) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log.LogEvent(t % 2, "t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Key("Events Count"), std::to_string(kThreads * kEach));
  EXPECT_NE(Key("Event100"), "<absent>");
}

// Entries logged as one batch leave the file byte for byte as logging them one by one does,
// with the same results, also where the batch crosses the size limit half-way.
TEST(EventLogBatchTest, BatchEqualsOneByOne) {
  // With its short log in front, this leaves a little over 300 bytes below the limit. An entry
  // takes more than 50, so the twelve entries cross it part of the way through the batch.
  const std::string padNear = "[Padding]\npad=" + std::string(1048576 - 400, 'p') + "\n";
  const struct {
    const char* name;
    std::string start;  // the file before; "<none>" for no file
    bool limit, overwrite;
  } cases[] = {
      {"new log", "<none>", false, false},
      {"limited log missing", "<none>", true, true},
      {"crosses the limit, overwriting", "[Events]\nEvents Count=2\nOV Event=0\nEvent1=a\nEvent2=b\n" + padNear, true,
       true},
      {"crosses the limit, not overwriting", "[Events]\nEvents Count=2\nOV Event=0\nEvent1=a\nEvent2=b\n" + padNear,
       true, false},
      {"overwrite run under the limit", "[Events]\nEvents Count=3\nOV Event=1\nEvent1=a\nEvent2=b\nEvent3=c\n", true,
       true},
      {"damaged counters", "[Events]\nEvents Count=-4\nOV Event=x\n", false, false},
      {"counters written loosely", "[Events]\nOV Event = 0\nEvents Count = 9\nEvent9=z\n[Other]\nk=v\n", false, false},
      {"overwrite run reaching past the last entry", "[Events]\nEvents Count=4\nOV Event=2\nEvent1=a\n", true, true},
      // Keys the count does not know of are replaced in place; a later section of the same
      // name is not the log's.
      {"stale entries past the count",
       "[Events]\nEvents Count=1\nOV Event=0\nEvent1=a\nEVENT3 = old\n\n[Other]\nk=v\n[events]\nEvent2=x\n", false,
       false},
      {"no counters, no final line break", "[Events]\nEvent1=a\nEvent2=b", false, false},
  };
  std::vector<CProfileFile::LogEntry> entries;
  // Mixes both kinds of entry, and gives each text a line break so that the batch has to replace
  // it too.
  for (int i = 0; i < 12; ++i) entries.push_back({i % 3 == 0, "entry number " + std::to_string(i) + " a\nb"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Index 0 holds the run made one by one and index 1 the batch.
    std::string results[2], files[2];
    for (int batched = 0; batched < 2; ++batched) {
      const std::string path = dir.File("log" + std::to_string(batched) + ".lhl");
      if (c.start != "<none>") WriteFile(path, c.start);
      AppSettings settings;
      settings.MaximumLogSize = 1;
      settings.LimitLogSize = c.limit;
      settings.OverwriteLogEntries = c.overwrite;
      CProfileFile log;
      log.SetFileName(path);
      log.SetSettings(&settings);
      // This works only if a batch asks the clock once for each entry, as single calls do; one
      // stamp for the whole batch would make the files differ.
      int second = 0;  // each entry a second later, so their order shows in the file
      log.SetClock([&] {
        const int at = second++;
        return Stamp(2026, 12, 14, 10, at / 60, at % 60);
      });
      if (batched) {
        for (int r : log.LogEvents(entries)) results[1] += std::to_string(r);
      } else {
        for (const auto& e : entries) results[0] += std::to_string(log.LogEvent(e.isDevice, e.text));
      }
      // The marker keeps a file that was never created distinct from an empty one.
      files[batched] = std::filesystem::exists(path) ? ReadFile(path) : "<none>";
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_TRUE(files[1] == files[0]) << "batched and one by one differ";
    // Guards against two runs that agree only because neither wrote anything. The limited log
    // without a file is the exception, as it is rightly left uncreated; it is compared with "x",
    // which always differs.
    EXPECT_NE(files[0], c.start == "<none>" && c.limit ? "x" : c.start);  // something happened
  }
}

}  // namespace
}  // namespace lh::console::test
