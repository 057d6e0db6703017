// What the log settings dialog and the log viewer decide: the entries OK logs, the device
// tree's order, and the viewer's text over fixture logs.
#include "core/views/event_log_dialogs.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "core_test_util.hpp"

#include "ini/ini_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lh::console::test {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so 126 and 11 stand for December 2026. The
// single-digit second shows that the viewer's heading pads to "23:59:01".
std::tm Now() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 1;
  return tm;
}

// Each test copies the settings with LogSettingsFromApp, changes some values as a user would in
// the dialog, and hands them to ApplyLogSettings, then looks at the settings, the log file and the
// recorded boxes. EnableLogging is not set here, so a test that needs logging on from the start
// sets it itself.
class LogSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.SetFileName(path);
    log.SetSettings(&settings);
    log.SetMessageBoxes(&boxes);
    // The settings and the log object begin on the same file; a test that leaves the name alone
    // therefore finds its entries where Texts() looks.
    settings.LogFilename = path;
    settings.MaximumLogSize = 10;
    settings.LogApplicationEvents = 1;
    settings.LogDeviceEvents = 1;
    settings.DoNotLogPolling = 1;
    settings.WatchAllDevicesForLogging = 1;
  }
  // The texts of the log's entries, in order.
  std::vector<std::string> Texts(const std::string& file) {
    std::vector<std::string> out;
    // A missing file or key yields "0", so the result is then an empty list and not an error.
    const long n = std::atol(ini::GetString(file, "Events", "Events Count", "0", 64).value.c_str());
    for (long i = 1; i <= n; ++i) {
      const std::string e = ini::GetString(file, "Events", "Event" + std::to_string(i), "", 4096).value;
      // The text follows a tab and two blanks, three characters in all, hence the + 3. Cutting off
      // what precedes it removes the time stamp, which comes from the real clock in this fixture
      // and could not be compared. An entry without the separator is returned whole, so a leftover
      // such as "old entry" would show up in a comparison.
      const std::size_t tab = e.find("\t  ");
      out.push_back(tab == std::string::npos ? e : e.substr(tab + 3));
    }
    return out;
  }
  std::vector<std::string> Texts() { return Texts(path); }

  TempDir dir;
  // Initialised from dir, so dir must stay declared above it.
  std::string path = dir.File("LTHDLog.lhl");
  AppSettings settings;
  RecordingBoxes boxes;
  // Holds pointers to settings and boxes. Being declared last, it is destroyed before them.
  CProfileFile log;
};

TEST_F(LogSettingsTest, SwitchingOnWithClearEmptiesTheFileThenLogsBoth) {
  WriteFile(path, "[Events]\nEvents Count=1\nOV Event=0\nEvent1=old entry\n");
  LogSettingsValues v = LogSettingsFromApp(settings);
  v.enableLogging = true;
  v.clearLog = true;
  ASSERT_TRUE(ApplyLogSettings(v, settings, log));
  EXPECT_EQ(settings.EnableLogging, 1);
  // The order shows that the file is emptied before anything is logged; clearing it later would
  // wipe out the entry about switching on.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"User enabled event logging",
                                               "User cleared the existing contents of the log file"}));
}

TEST_F(LogSettingsTest, SwitchingOffLogsOnlyThatEvenWithOtherChanges) {
  settings.EnableLogging = 1;
  LogSettingsValues v = LogSettingsFromApp(settings);
  v.enableLogging = false;
  v.maximumLogSize = 20;
  v.limitLogSize = true;
  ASSERT_TRUE(ApplyLogSettings(v, settings, log));
  EXPECT_EQ(settings.EnableLogging, 0);
  EXPECT_EQ(settings.MaximumLogSize, 20);
  EXPECT_EQ(settings.LimitLogSize, 1);
  // Both size changes are stored, yet neither gets an entry: switching off takes the place of the
  // texts for the other options.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"User disabled event logging"}));
}

TEST_F(LogSettingsTest, EachChangedOptionLogsItsTextInOrder) {
  settings.EnableLogging = 1;
  // Application events off too: these entries follow logging alone.
  struct Case {
    std::function<void(LogSettingsValues&)> change;
    std::string text;
  };
  const std::string other = dir.File("other.lhl");
  // The cases build on one another, since each starts from the settings the one before it left.
  // That is why the switches come in pairs, off then on or on then off, and why a reordered case
  // could find its option already at the wanted value and log nothing.
  const Case cases[] = {
      {[](LogSettingsValues& v) { v.logApplicationEvents = false; },
       "User selected not to log application-level events"},
      {[](LogSettingsValues& v) { v.logApplicationEvents = true; }, "User selected to log application-level events"},
      {[](LogSettingsValues& v) { v.logDeviceEvents = false; }, "User selected not to log device-level events"},
      {[](LogSettingsValues& v) { v.logDeviceEvents = true; }, "User selected to log device-level events"},
      {[](LogSettingsValues& v) { v.doNotLogPolling = false; }, "User selected to log \"Polling...\" messages"},
      {[](LogSettingsValues& v) { v.doNotLogPolling = true; }, "User selected not to log \"Polling...\" messages"},
      {[](LogSettingsValues& v) { v.limitLogSize = true; }, "User enabled size limitation on log file"},
      {[](LogSettingsValues& v) { v.limitLogSize = false; }, "User disabled size limitation on log file"},
      {[](LogSettingsValues& v) { v.maximumLogSize = 20; }, "User changed the Maximum size of the log file to 20"},
      {[](LogSettingsValues& v) { v.overwriteLogEntries = true; }, "User enabled overwriting old log entries"},
      {[](LogSettingsValues& v) { v.overwriteLogEntries = false; }, "User doesn't want to overwrite old log entries"},
      {[](LogSettingsValues& v) { v.watchAllDevices = false; }, "User deselected \"Watch them all for logging\""},
      {[](LogSettingsValues& v) { v.watchAllDevices = true; }, "User selected \"Watch them all for logging\""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // Read afresh on each turn, so that exactly one value differs from the stored settings and
    // exactly one entry is expected.
    LogSettingsValues v = LogSettingsFromApp(settings);
    c.change(v);
    ASSERT_TRUE(ApplyLogSettings(v, settings, log)) << c.text;
    expected.push_back(c.text);
    // The whole list is compared each time, which also catches an extra entry or a change to an
    // earlier one.
    EXPECT_EQ(Texts(), expected);
  }
  // A new file name: logged in the new file, stored in the settings.
  LogSettingsValues v = LogSettingsFromApp(settings);
  v.logFilename = other;
  v.logApplicationEvents = false;
  ASSERT_TRUE(ApplyLogSettings(v, settings, log));
  EXPECT_EQ(settings.LogFilename, other);
  EXPECT_EQ(log.FilePath(), other);
  // Both entries of this OK land in the new file, so the log has to be switched over before the
  // first of them is written. The file name's own entry comes last.
  EXPECT_EQ(Texts(other), (std::vector<std::string>{"User selected not to log application-level events",
                                                    "User changed the log filename"}));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LogSettingsTest, ChangesWhileLoggingStaysOffAreStoredNotLogged) {
  LogSettingsValues v = LogSettingsFromApp(settings);
  v.maximumLogSize = 99;
  v.logDeviceEvents = false;
  v.logFilename = dir.File("x.lhl");
  ASSERT_TRUE(ApplyLogSettings(v, settings, log));
  EXPECT_EQ(settings.MaximumLogSize, 99);
  EXPECT_EQ(settings.LogDeviceEvents, 0);
  EXPECT_EQ(settings.LogFilename, dir.File("x.lhl"));
  // With logging off before and after, neither the old file nor the newly named one is even
  // created.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.lhl")));
}

TEST_F(LogSettingsTest, AFileThatCannotBeOpenedKeepsEverythingAndTheOldLog) {
  settings.EnableLogging = 1;
  LogSettingsValues v = LogSettingsFromApp(settings);
  // The parent folder does not exist, so the file can be neither opened nor created.
  v.logFilename = dir.File("missing-folder/log.lhl");
  v.maximumLogSize = 5;
  EXPECT_FALSE(ApplyLogSettings(v, settings, log));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to communicate with the following file for logging purposes:\t\n" +
                                     v.logFilename + "\n\nPlease review log file settings.");
  // Nothing is stored piecemeal: the new size of 5 was valid in itself, but it is dropped along
  // with the file name that failed.
  EXPECT_EQ(settings.MaximumLogSize, 10);
  EXPECT_EQ(settings.LogFilename, path);
  // Entries still reach the log that works.
  EXPECT_EQ(log.FilePath(), path);
  log.LogEvent(0, "after");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"after"}));
}

TEST_F(LogSettingsTest, EraseEmptiesTheNamedFileAndLogsWhenLoggingIsOn) {
  const std::string viewed = dir.File("viewed.lhl");
  WriteFile(viewed, "[Events]\nEvents Count=1\nEvent1=x\n");
  settings.EnableLogging = 1;
  // The file erased and the file logged to are different ones here: the viewer may show any log,
  // while the entry about clearing it goes to the log in use.
  ASSERT_TRUE(EraseLogFile(viewed, settings, log, &boxes));
  EXPECT_EQ(ReadFile(viewed), "");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"User cleared the existing contents of the log file"}));
  settings.EnableLogging = 0;
  WriteFile(viewed, "x");
  ASSERT_TRUE(EraseLogFile(viewed, settings, log, &boxes));
  // Still one entry, the one from the first call, because the second erase ran with logging off.
  EXPECT_EQ(Texts().size(), 1u);
  EXPECT_FALSE(EraseLogFile(dir.File("no/such.lhl"), settings, log, &boxes));
  // One box in total means that the failed call raised it and the two successful ones were silent.
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

// Rows are in use unless a test changes that, and unwatched unless the last argument says
// otherwise.
DeviceRecord Row(const std::string& name, const std::string& parent, int kind, int watched = 0) {
  DeviceRecord r;
  r.Name = name;
  r.ParentName = parent;
  r.Kind = kind;
  r.InUse = 1;
  r.WatchForLogging = watched;
  return r;
}

// Flattens the tree into text, two blanks for each level and " +" after a watched node, so that
// nesting, order and watch state are checked in one comparison. The " [Folder]" suffix is not
// added here; it is part of the label.
std::string Outline(const std::vector<WatchTreeItem>& items, int depth = 0) {
  std::string out;
  for (const WatchTreeItem& i : items) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + i.label + (i.watched ? " +" : "") + "\n";
    out += Outline(i.children, depth + 1);
  }
  return out;
}

// A folder goes first on its level when it is inserted; any other node goes to its alphabetical
// place among the items already there, folders included (compared without case).
TEST(WatchTreeTest, FoldersFirstDevicesSortedSwitchesHoldChildren) {
  // The order of the rows shapes the result. On the top level delta comes first, Lab goes in front
  // of it, alpha sorts before Lab, Plant goes to the front, and Charlie sorts before Plant. This
  // gives Charlie, Plant, alpha, Lab, delta, so a device can end up above a folder that was
  // inserted earlier.
  std::vector<DeviceRecord> rows = {
      Row("delta", "ROOT", DeviceKind::DeviceServer),
      Row("Lab", "ROOT", DeviceKind::Folder),
      Row("alpha", "ROOT", DeviceKind::IoLinkMaster, 1),
      Row("Plant", "ROOT", DeviceKind::Folder),
      Row("sw1", "Lab", DeviceKind::ManagedSwitch),
      Row("behind", "sw1", DeviceKind::OtherHardware, 1),
      Row("Charlie", "ROOT", DeviceKind::DeviceServer),
      Row("kid", "alpha", DeviceKind::DeviceServer),  // an IO-Link master holds nothing
      Row("gone", "ROOT", DeviceKind::DeviceServer),
      Row("loop", "loop", DeviceKind::Folder),
  };
  // Index 8 is "gone"; a row added above it would shift this.
  rows[8].InUse = 0;
  // Three rows are absent: kid, whose parent cannot hold children, gone, which is not in use, and
  // loop, which names itself as parent and so is never reached from ROOT.
  EXPECT_EQ(Outline(BuildWatchTree(rows)),
            "Charlie\n"
            "Plant [Folder]\n"
            "alpha +\n"
            "Lab [Folder]\n"
            "  sw1\n"
            "    behind +\n"
            "delta\n");
}

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The numbering has traps: Event4 is missing, event5 repeats a key in other case, and Event7
    // lies past the count of 6. The last two contain "APP", so they would pass the application
    // filter if they were read by mistake.
    WriteFile(path,
              "[Events]\nEvents Count=6\nOV Event=0\n"
              "Event1=12/14/26 10:00:00   APP    \t  Application started\n"
              "Event2=12/14/26 10:00:01   DEVICE \t  Device a is online\n"
              "Event3=12/14/26 10:02:00   APP    \t  Polling ...\n"
              "Event5=12/14/26 10:03:00   DEVICE \t  Device b is OFF-LINE\n"
              "event5=a repeated key: the first one counts APP\n"
              "Event6=12/14/26 10:04:00   APP    \t  Application exited\n"
              "Event7=beyond the count APP\n");
  }
  TempDir dir;
  std::string path = dir.File("log.lhl");
};

TEST_F(LogViewTest, FiltersAndNumberingAsATable) {
  const std::string head = "[Log Filename: " + path + "]\r\n";
  const std::string e1 = "12/14/26 10:00:00   APP    \t  Application started\r\n";
  const std::string e2 = "12/14/26 10:00:01   DEVICE \t  Device a is online\r\n";
  const std::string e3 = "12/14/26 10:02:00   APP    \t  Polling ...\r\n";
  const std::string e5 = "12/14/26 10:03:00   DEVICE \t  Device b is OFF-LINE\r\n";
  const std::string e6 = "12/14/26 10:04:00   APP    \t  Application exited\r\n";
  struct Case {
    // By the cases below, the first switch admits device events, the second application events,
    // and the third hides the polling entries.
    LogViewFilters filters;
    std::string text;
    long shown;
  };
  // The number in front of a line is its position in the view and not its key: Event5 is shown as
  // 4 because Event4 does not exist, and with polling hidden Event6 becomes 2. With both kinds
  // switched off, the heading line is left blank but its line break stays.
  const Case cases[] = {
      {{true, true, false},
       "[Application & Device Events as of 12/14/26  23:59:01]\r\n\r\n1\t" + e1 + "2\t" + e2 + "3\t" + e3 + "4\t" + e5 +
           "5\t" + e6,
       5},
      {{false, true, false},
       "[Application Events as of 12/14/26  23:59:01]\r\n\r\n1\t" + e1 + "2\t" + e3 + "3\t" + e6,
       3},
      {{false, true, true}, "[Application Events as of 12/14/26  23:59:01]\r\n\r\n1\t" + e1 + "2\t" + e6, 2},
      {{true, false, false}, "[Device Events as of 12/14/26  23:59:01]\r\n\r\n1\t" + e2 + "2\t" + e5, 2},
      {{false, false, false}, "\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    const LogViewText t = BuildLogViewText(path, c.filters, Now());
    EXPECT_EQ(t.text, head + c.text);
    EXPECT_EQ(t.shown, c.shown);
    // The count is the one the file states, whatever the filters let through and although one of
    // the six keys is missing; only shown follows the filters.
    EXPECT_EQ(t.count, 6);
  }
}

TEST_F(LogViewTest, MissingOrEmptyFileShowsTheTwoHeaderLines) {
  for (const std::string& file : {dir.File("missing.lhl"), dir.File("empty.lhl")}) {
    // Only the second name gets a file, so the loop covers an absent log and one of zero bytes
    // with the same expectations.
    if (file.ends_with("empty.lhl")) WriteFile(file, "");
    const LogViewText t = BuildLogViewText(file, {}, Now());
    EXPECT_EQ(t.text, "[Log Filename: " + file + "]\r\n[Application & Device Events as of 12/14/26  23:59:01]\r\n\r\n");
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(ReadEventsCount(file), 0);
  }
  EXPECT_EQ(ReadEventsCount(path), 6);
}

TEST_F(LogViewTest, TheViewHoldsTwoMebicharacters) {
  // Each entry has 106 characters before its number and line break are added, so 30,000 of them
  // make over 3.18 million, well past two mebicharacters (2,097,152), and the view must be cut.
  std::string text = "[Events]\nEvents Count=30000\n";
  for (int i = 1; i <= 30000; ++i)
    text += "Event" + std::to_string(i) + "=" + std::string(100, 'x') + " APP \xc3\xa9\n";
  WriteFile(path, text);
  const LogViewText t = BuildLogViewText(path, {}, Now());
  std::size_t chars = 0;
  // Counts characters and not bytes by leaving out UTF-8 continuation bytes, whose top two bits
  // are 10. The two bytes of the accented letter, C3 A9, count as one: C3 is counted and A9 is
  // skipped. A limit applied to bytes would leave fewer characters than expected.
  for (unsigned char c : t.text) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, kLogViewChars);
  // Cutting the text does not change the reported count.
  EXPECT_EQ(t.count, 30000);
}

}  // namespace
}  // namespace lh::console::test
