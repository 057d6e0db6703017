/*
 * Loads and saves the program's settings through an INI file in a temporary folder and compares
 * both the fields in memory and the text on disk. The mode passed to LoadAppSettings selects what
 * is read: 1 the options and application entries, 2 the window rectangle and column widths. Fakes
 * stand in for the window, the list and the message boxes, so no user interface is needed. Tests
 * of saving first load, then change fields, then read the file again, since a save depends on what
 * was loaded.
 */
#include "core/files/app_settings.hpp"
#include "core_test_util.hpp"

#include "ini/ini_file.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lh::console::test {
namespace {

class FakeFrame : public SettingsFrame {
 public:
  Rect GetScreenRect() const override { return rect; }
  void SetScreenRect(const Rect& r) override {
    rect = r;
    ++moves;
  }
  void Minimize() override { minimized = true; }
  // The order is left, top, right, bottom, unlike the keys in the file, which start with the top.
  // These values are also what the window must keep when a stored rectangle is ignored.
  Rect rect{100, 100, 900, 700};
  int moves = 0;
  bool minimized = false;
};

// Columns count from 0 here but from 1 in the file, so ColumnWidth1 belongs to widths[0]. The
// widths all differ, which makes a mix-up of columns visible.
class FakeList : public SettingsListView {
 public:
  int GetColumnWidth(int c) const override { return widths[c]; }
  void SetColumnWidth(int c, int w) override { widths[c] = w; }
  int widths[6] = {10, 20, 30, 40, 50, 60};
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { settings.Configure(path, dir.File("LTHDLog.lhl"), &boxes); }
  // Reads the file and not the fields in memory. The fallback text tells a key that is missing
  // from one that is there with an empty value.
  std::string Key(const std::string& k) { return ini::GetString(path, "SETTINGS", k, "<absent>", 254).value; }

  // The order of these members matters: path is built from dir, so dir must come first. The
  // settings hold a pointer to boxes and are declared after it, so they are destroyed before it.
  TempDir dir;
  std::string path = dir.File("LTHDCfg.ini");
  RecordingBoxes boxes;
  AppSettings settings;
};

TEST_F(Settings, MissingFileIsCreatedAndEveryOptionTakesItsDefault) {
  // The window and list may be null in mode 1, which does not deal with them.
  ASSERT_TRUE(settings.LoadAppSettings(nullptr, nullptr, 1).fileOk);
  EXPECT_TRUE(std::filesystem::exists(path));
  const struct {
    const char* name;
    long long value;
  } cases[] = {
      {"SaveSettingsOnExit", 1},
      {"SaveSettingsOnExitAtStart", 1},
      {"StartupScanPending", 0},
      {"ShowDefaultApps", 1},
      {"AlwaysScanNetwork", 0},
      {"EnableLogging", 0},
      {"SaveSessionOnPolling", 0},
      {"ConfirmOnClosingMainWindow", 1},
      {"ConfirmOnClosingPropertyWindow", 1},
      {"SaveBackupCopy", 1},
      {"LogDeviceEvents", 1},
      {"LogApplicationEvents", 1},
      {"DoNotLogPolling", 1},
      {"LimitLogSize", 0},
      {"OverwriteLogEntries", 0},
      {"LabelToolbarButtons", 1},
      {"TimestampNotes", 0},
      {"WatchAllDevicesForLogging", 1},
      {"IgnoreOfflineDuplicateIp", 0},
      {"MaximumLogSize", 10},
      {"PollingInterval", 120000},
      {"PollingOptions", 0},
      {"ScanOptions", 0},
  };
  // Maps a name from the table to its field, so that a failure can be traced to the option by
  // name. The fields have different types and are widened to one.
  const auto value = [&](const std::string& n) -> long long {
    if (n == "SaveSettingsOnExit") return settings.SaveSettingsOnExit;
    if (n == "SaveSettingsOnExitAtStart") return settings.SaveSettingsOnExitAtStart;
    if (n == "StartupScanPending") return settings.StartupScanPending;
    if (n == "ShowDefaultApps") return settings.ShowDefaultApps;
    if (n == "AlwaysScanNetwork") return settings.AlwaysScanNetwork;
    if (n == "EnableLogging") return settings.EnableLogging;
    if (n == "SaveSessionOnPolling") return settings.SaveSessionOnPolling;
    if (n == "ConfirmOnClosingMainWindow") return settings.ConfirmOnClosingMainWindow;
    if (n == "ConfirmOnClosingPropertyWindow") return settings.ConfirmOnClosingPropertyWindow;
    if (n == "SaveBackupCopy") return settings.SaveBackupCopy;
    if (n == "LogDeviceEvents") return settings.LogDeviceEvents;
    if (n == "LogApplicationEvents") return settings.LogApplicationEvents;
    if (n == "DoNotLogPolling") return settings.DoNotLogPolling;
    if (n == "LimitLogSize") return settings.LimitLogSize;
    if (n == "OverwriteLogEntries") return settings.OverwriteLogEntries;
    if (n == "LabelToolbarButtons") return settings.LabelToolbarButtons;
    if (n == "TimestampNotes") return settings.TimestampNotes;
    if (n == "WatchAllDevicesForLogging") return settings.WatchAllDevicesForLogging;
    if (n == "IgnoreOfflineDuplicateIp") return settings.IgnoreOfflineDuplicateIp;
    if (n == "MaximumLogSize") return settings.MaximumLogSize;
    if (n == "PollingInterval") return settings.PollingInterval;
    if (n == "PollingOptions") return settings.PollingOptions;
    if (n == "ScanOptions") return settings.ScanOptions;
    // A name without a branch above gives a number that no row expects, so a misspelt row fails
    // instead of passing unnoticed.
    return -999;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value(c.name), c.value);
  }
  // The name given to Configure is used when the file has no LogFilename.
  EXPECT_EQ(settings.LogFilename, dir.File("LTHDLog.lhl"));
  EXPECT_TRUE(settings.Titles.empty());
}

TEST_F(Settings, TextRules) {
  // An option that is on by default is turned off by 0 alone, while one that is off by default is
  // turned on by 1 alone; the word yes shows the difference. Numbers are read from their leading
  // digits, and text without digits gives 0 and not the default. The interval is held at
  // 2147483647 milliseconds. The scan options keep their low eight bits: 265 is 256 + 9, so 9
  // remains.
  const struct {
    const char* what;
    const char* line;
    std::function<long long()> get;
    long long expected;
  } cases[] = {
      {"on unless 0: yes is on", "ConfirmOnClosingMainWindow=yes",
       [&] { return settings.ConfirmOnClosingMainWindow.load(); }, 1},
      {"on unless 0: 0 is off", "ConfirmOnClosingMainWindow=0",
       [&] { return settings.ConfirmOnClosingMainWindow.load(); }, 0},
      {"on only when 1: yes is off", "EnableLogging=yes", [&] { return settings.EnableLogging.load(); }, 0},
      {"on only when 1: 1 is on", "EnableLogging=1", [&] { return settings.EnableLogging.load(); }, 1},
      {"interval 0 stays 0", "PollingInterval=0", [&] { return settings.PollingInterval.load(); }, 0},
      {"interval in seconds", "PollingInterval=30", [&] { return settings.PollingInterval.load(); }, 30000},
      {"empty interval counts as absent", "PollingInterval=", [&] { return settings.PollingInterval.load(); }, 120000},
      {"negative interval turns polling off", "PollingInterval=-5", [&] { return settings.PollingInterval.load(); }, 0},
      {"huge interval held", "PollingInterval=99999999999", [&] { return settings.PollingInterval.load(); },
       2147483647},
      {"leading digits", "MaximumLogSize=25MB", [&] { return settings.MaximumLogSize.load(); }, 25},
      {"no digits gives 0", "MaximumLogSize=big", [&] { return settings.MaximumLogSize.load(); }, 0},
      {"family bits low 8", "ScanOptions=265", [&] { return settings.ScanOptions.load(); }, 9},
      {"always scan copies to the pending start-up scan", "AlwaysScanNetwork=1",
       [&] { return settings.StartupScanPending.load(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a file with a single key. The functions in the table read the field
    // when called, so they see the value after this load.
    WriteFile(path, std::string("[SETTINGS]\r\n") + c.line + "\r\n");
    settings.LoadAppSettings(nullptr, nullptr, 1);
    EXPECT_EQ(c.get(), c.expected);
  }
}

TEST_F(Settings, ApplicationEntriesStopAtTheFirstMissingTitle) {
  // There is no Title3, so reading ends there and Title4 is not reached.
  WriteFile(path,
            "[SETTINGS]\nShowDefaultApps=1\nTitle1=Editor\nPath1=/usr/bin/ed\nTitle2=Calc\nDescription2=numbers\n"
            "Title4=unreached\n");
  settings.LoadAppSettings(nullptr, nullptr, 1);
  EXPECT_EQ(settings.Titles, (std::vector<std::string>{"Editor", "Calc"}));
  // The four lists run in parallel, so a missing description or path is filled with an empty text.
  // Otherwise Calc would be paired with another entry's data.
  EXPECT_EQ(settings.Descriptions, (std::vector<std::string>{"", "numbers"}));
  EXPECT_EQ(settings.Paths, (std::vector<std::string>{"/usr/bin/ed", ""}));
  EXPECT_EQ(settings.WorkingDirectories.size(), 2u);
  // The file says 1, yet entries of its own were found, and these turn the default applications
  // off.
  EXPECT_EQ(settings.ShowDefaultApps, 0);
}

TEST_F(Settings, CutValuesAreReported) {
  // The value has 301 characters with its slash. The first 254 are kept in memory, and the key is
  // reported as cut.
  WriteFile(path, "[SETTINGS]\nLogFilename=/" + std::string(300, 'l') + "\n");
  const SettingsLoadReport r = settings.LoadAppSettings(nullptr, nullptr, 1);
  EXPECT_EQ(r.truncatedKeys, std::vector<std::string>{"LogFilename"});
  EXPECT_EQ(settings.LogFilename.size(), 254u);
}

// Memory holds at most 254 characters of such a value, so a plain save would shorten the file's
// text for good. The save must write the full text while the field still holds the cut copy, and
// the new text once the field was changed.
TEST_F(Settings, CutValuesAreNeverWrittenBackCut) {
  const std::string longLog = "/var/log/" + std::string(300, 'l') + "/tail.lhl";
  const std::string longPath = "/opt/" + std::string(280, 'p') + "/bin/tool";
  // Filled with another letter than the first path, so the last case can tell whose text was
  // written.
  const std::string otherPath = "/srv/" + std::string(280, 'q') + "/bin/other";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string key, expected;
  };
  const Case cases[] = {
      {"unchanged, it stays whole", [] {}, "LogFilename", longLog},
      {"an application path stays whole", [] {}, "Path1", longPath},
      {"changed, the new value is written", [&] { settings.LogFilename = "/var/log/short.lhl"; }, "LogFilename",
       "/var/log/short.lhl"},
      {"its entry moved up, it moves whole",
       [&] {
         // The same position is removed from all four lists to keep them parallel. The second
         // entry becomes the first, and its full path must follow it from Path2 to Path1, although
         // memory holds just the beginning.
         settings.Titles.erase(settings.Titles.begin());
         settings.Descriptions.erase(settings.Descriptions.begin());
         settings.Paths.erase(settings.Paths.begin());
         settings.WorkingDirectories.erase(settings.WorkingDirectories.begin());
       },
       "Path1", otherPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is written anew because the save in the case before has changed it.
    WriteFile(path, "[SETTINGS]\nSaveSettingsOnExit=1\nLogFilename=" + longLog + "\nTitle1=Tool\nPath1=" + longPath +
                        "\nTitle2=Other\nPath2=" + otherPath + "\n");
    const SettingsLoadReport r = settings.LoadAppSettings(nullptr, nullptr, 1);
    EXPECT_EQ(r.truncatedKeys, (std::vector<std::string>{"LogFilename", "Path1", "Path2"}));
    c.change();
    ASSERT_TRUE(settings.SaveAppSettings(nullptr, nullptr));
    // The limit of 4096 is well above the lengths used here, so this read does not cut the value
    // itself.
    EXPECT_EQ(ini::GetString(path, "SETTINGS", c.key, "", 4096).value, c.expected);
  }
}

TEST_F(Settings, UnopenableFileShowsDiskAccessErrorAndReadsNothing) {
  // Replaces the path from SetUp with one whose folder does not exist, so the file can be neither
  // read nor created.
  settings.Configure(dir.File("no/such/folder/LTHDCfg.ini"), "", &boxes);
  EXPECT_FALSE(settings.LoadAppSettings(nullptr, nullptr, 1).fileOk);
  // The defaults are not applied after a failed load: the fields stay 0, where a missing but
  // creatable file would give 1 and 120000.
  EXPECT_EQ(settings.SaveSettingsOnExit, 0);
  EXPECT_EQ(settings.PollingInterval, 0);
  EXPECT_FALSE(settings.SaveAppSettings(nullptr, nullptr));
  // One box comes from the load and one from the save.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  for (const Box& box : boxes.boxes) {
    EXPECT_EQ(box.text, "Disk Access Error!");
    EXPECT_EQ(box.title, "Warning ...");
    EXPECT_EQ(box.icon, BoxIcon::kError);  // an error box under a warning title
  }
}

TEST_F(Settings, SaveWithSaveSettingsOnExitOffWritesOnlyThatKey) {
  WriteFile(path, "[SETTINGS]\nPollingInterval=33\nEnableLogging=1\n");
  settings.LoadAppSettings(nullptr, nullptr, 1);
  settings.SaveSettingsOnExit = 0;
  settings.PollingInterval = 5000;
  ASSERT_TRUE(settings.SaveAppSettings(nullptr, nullptr));
  // The interval changed in memory is not stored and the file keeps its 33. The switch itself has
  // to be written, or turning it off would be forgotten by the next start.
  EXPECT_EQ(ReadFile(path), "[SETTINGS]\nPollingInterval=33\nEnableLogging=1\nSaveSettingsOnExit=0\n");
  // Turned on during the run: everything is written at exit.
  settings.SaveSettingsOnExit = 1;
  ASSERT_TRUE(settings.SaveAppSettings(nullptr, nullptr));
  // The 5000 milliseconds set before the first save are still in memory and are now written as 5
  // seconds. ScanOptions was not in the file and is added.
  EXPECT_EQ(Key("PollingInterval"), "5");
  EXPECT_EQ(Key("ScanOptions"), "0");
}

TEST_F(Settings, SaveWritesEveryKeyButTheReadOnlyOne) {
  settings.LoadAppSettings(nullptr, nullptr, 1);
  // This option is read from the file but not written back, so it is set here and absent from the
  // list of keys below.
  settings.IgnoreOfflineDuplicateIp = 1;
  settings.PollingOptions = 0x0D;
  // Three entries of four texts each, with the fourth list following below. The lists must have
  // the same length, since one index is used across them.
  settings.Titles = {"a", "b", "c"};
  settings.Descriptions = {"da", "db", "dc"};
  settings.Paths = {"pa", "pb", "pc"};
  settings.WorkingDirectories = {"wa", "wb", "wc"};
  FakeFrame frame;
  FakeList list;
  ASSERT_TRUE(settings.SaveAppSettings(&frame, &list));
  // The comparison covers names and order, so an extra key fails the test just as a missing one
  // does. The window sides are written as top, left, bottom, right.
  const std::vector<std::string> expectedKeys = {"SaveSettingsOnExit",
                                                 "AlwaysScanNetwork",
                                                 "ScanOptions",
                                                 "PollingInterval",
                                                 "PollingOptions",
                                                 "SaveSessionOnPolling",
                                                 "ConfirmOnClosingMainWindow",
                                                 "ConfirmOnClosingPropertyWindow",
                                                 "SaveBackupCopy",
                                                 "LabelToolbarButtons",
                                                 "TimestampNotes",
                                                 "EnableLogging",
                                                 "LogDeviceEvents",
                                                 "LogApplicationEvents",
                                                 "DoNotLogPolling",
                                                 "LogFilename",
                                                 "LimitLogSize",
                                                 "MaximumLogSize",
                                                 "OverwriteLogEntries",
                                                 "WatchAllDevicesForLogging",
                                                 "WindowTop",
                                                 "WindowLeft",
                                                 "WindowBottom",
                                                 "WindowRight",
                                                 "ColumnWidth1",
                                                 "ColumnWidth2",
                                                 "ColumnWidth3",
                                                 "ColumnWidth4",
                                                 "ColumnWidth5",
                                                 "ColumnWidth6",
                                                 "ShowDefaultApps",
                                                 "Title1",
                                                 "Description1",
                                                 "Path1",
                                                 "WorkingDirectory1",
                                                 "Title2",
                                                 "Description2",
                                                 "Path2",
                                                 "WorkingDirectory2",
                                                 "Title3",
                                                 "Description3",
                                                 "Path3",
                                                 "WorkingDirectory3"};
  std::vector<std::string> keys;
  // Cuts the entry at its first equals sign to get the key. The large size limit keeps the section
  // from being cut short.
  for (const std::string& e : ini::GetSection(path, "SETTINGS", 1 << 20).entries)
    keys.push_back(e.substr(0, e.find('=')));
  EXPECT_EQ(keys, expectedKeys);
  EXPECT_EQ(Key("PollingInterval"), "120");
  // Options are written in decimal: 0x0D is 8 + 4 + 1, so 13.
  EXPECT_EQ(Key("PollingOptions"), "13");
  EXPECT_EQ(Key("WindowRight"), "900");
  EXPECT_EQ(Key("ColumnWidth6"), "60");
}

TEST_F(Settings, ThreeApplicationsDeleteTheKeysOfEntriesFourOn) {
  // There is no Title1, so the load finds no entries and these leftovers are known to the file
  // alone. Their numbers have gaps, so the save cannot stop at the first one missing.
  WriteFile(path, "[SETTINGS]\nTitle4=old\nPath4=/old\nDescription5=\nTitle50=last\nWorkingDirectory7=w\n");
  settings.LoadAppSettings(nullptr, nullptr, 1);
  settings.Titles = {"a", "b", "c"};
  // The other three lists get three empty texts each, to match the number of titles.
  settings.Descriptions = settings.Paths = settings.WorkingDirectories = {"", "", ""};
  ASSERT_TRUE(settings.SaveAppSettings(nullptr, nullptr));
  for (const char* k : {"Title4", "Path4", "Title50", "WorkingDirectory7"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Key(k), "<absent>");
  }
  EXPECT_EQ(Key("Description5"), "");  // an empty value is left as it is
  EXPECT_EQ(Key("Title3"), "c");
}

TEST_F(Settings, WindowModeAppliesRectangleAndColumns) {
  // Four negative sides together mean a minimised window and leave its rectangle alone; a single
  // negative side, such as a top of -5, is a valid position. A rectangle that is too narrow is
  // ignored: from 0 to 10 is 10 pixels. A side that is missing or empty is taken from the window,
  // so the last case changes the left side and nothing else.
  const struct {
    const char* what;
    const char* keys;
    bool minimized;
    SettingsFrame::Rect rect;
  } cases[] = {
      {"all four negative minimise",
       "WindowTop=-32000\nWindowLeft=-32000\nWindowBottom=-32000\nWindowRight=-32000\n",
       true,
       {100, 100, 900, 700}},
      {"10 pixels wide is ignored",
       "WindowTop=0\nWindowLeft=0\nWindowBottom=500\nWindowRight=10\n",
       false,
       {100, 100, 900, 700}},
      {"a real rectangle",
       "WindowTop=-5\nWindowLeft=20\nWindowBottom=600\nWindowRight=820\n",
       false,
       {20, -5, 820, 600}},
      {"absent sides keep the window's", "WindowLeft=0\nWindowRight=\n", false, {0, 100, 900, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, std::string("[SETTINGS]\n") + c.keys + "ColumnWidth1=111\nColumnWidth2=0\nColumnWidth3=-4\n");
    // New fakes for each case, so that neither a rectangle nor a minimised state is carried over.
    FakeFrame frame;
    FakeList list;
    settings.LoadAppSettings(&frame, &list, 2);
    EXPECT_EQ(frame.minimized, c.minimized);
    EXPECT_EQ(frame.rect.left, c.rect.left);
    EXPECT_EQ(frame.rect.top, c.rect.top);
    EXPECT_EQ(frame.rect.right, c.rect.right);
    EXPECT_EQ(frame.rect.bottom, c.rect.bottom);
    // The first column takes the stored 111. Widths of 0 and -4 are ignored, so the next two
    // columns keep their 20 and 30.
    EXPECT_EQ(list.widths[0], 111);
    EXPECT_EQ(list.widths[1], 20);
    EXPECT_EQ(list.widths[2], 30);
  }
  // Other modes read nothing.
  WriteFile(path, "[SETTINGS]\nEnableLogging=1\n");
  // In mode 1 this file would turn logging on. The loads before used mode 2, so the field still
  // has its initial 0.
  settings.LoadAppSettings(nullptr, nullptr, 3);
  EXPECT_EQ(settings.EnableLogging, 0);
}

}  // namespace
}  // namespace lh::console::test
