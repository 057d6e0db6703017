// The main window's start-up and closing sequences, registered messages and current folder,
// headless: fakes for the window, LHLib and the library files; real settings, session, notes
// and log files in a temporary folder.
#include "frame_fakes.hpp"

#include "ini/ini_file.hpp"
#include "mainwindow/main_frame_core.hpp"
#include "message_bus.hpp"
#include "table_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lh::console::test {
namespace {

// The device table's fixture, with the settings read from a file as at start-up.
class MainFrameCoreTest : public TableTest {
 protected:
  // Wires the fixture's objects into one MainFrameObjects that the tests hand to each core. It
  // holds pointers, so a test sees through its own members what the core did. The base set-up runs
  // first because the members used here come from it too.
  void SetUp() override {
    TableTest::SetUp();
    // This names the files without creating the settings file. A test writes its settings
    // afterwards, and InitMainFrame reads them.
    settings.Configure(dir.File("LTHDCfg.ini"), dir.File("LTHDLog.lhl"), &boxes);
    eventLog.SetMessageBoxes(&boxes);
    eventLog.SetFileName("");

    objects.settings = &settings;
    objects.eventLog = &eventLog;
    objects.notesFile = &notes;
    objects.table = &table;
    objects.broadcaster = &frameBroadcaster;
    objects.library = &library;
    objects.files = &files;
    // A test raises this counter to imitate an operation that is still running when the window
    // closes.
    objects.busy = &busy;
    // The order counts: start-up opens the libraries in this order and stops at the first one it
    // cannot open.
    objects.libraryPaths = {dir.File("libLHLib.so"), dir.File("libBFLib.so"), dir.File("libJXLib.so")};
    objects.defaultSessionPath = dir.File("LTHDDefSes.lhsx");
    objects.defaultNotesPath = dir.File("LTHDDefSes.lhnx");
  }

  // A test names just the keys it depends on and the others take their defaults. Without
  // PollingInterval, for example, the timer starts with 120000.
  void WriteSettings(const std::string& lines) { WriteFile(dir.File("LTHDCfg.ini"), "[SETTINGS]\n" + lines); }

  // A session with one folder and one device in it.
  void WriteSession() {
    // The session is built in a table of its own. The fixture's table stays empty, so nodes found
    // there later came from loading the file.
    CUIStruct maker;
    maker.AddFolderNode("ROOT", "Plant A");
    maker.AddDeviceNode(Device("Press 7", DeviceKind::DeviceServer, "Plant A"));
    ASSERT_EQ(maker.SaveSession(dir.File("LTHDDefSes.lhsx")), 1);
  }

  std::string Setting(const std::string& key) {
    return ini::GetString(dir.File("LTHDCfg.ini"), "SETTINGS", key, "<none>", 254).value;
  }

  // The fakes share this one log, which puts calls to different objects in a single order. It is
  // declared before them because they are constructed with it.
  CallLog log;
  FakeHost host{log};
  FakeLibrary library{log};
  FakeFiles files{log};
  LoggingBroadcaster frameBroadcaster{log};
  std::atomic<int> busy{0};
  MainFrameObjects objects;
  MainFrameTimings timings;
};

TEST_F(MainFrameCoreTest, StartUpRunsItsStepsInOrder) {
  WriteSettings("PollingInterval=30\nEnableLogging=1\nLogApplicationEvents=1\nLogFilename=" + dir.File("events.lhl") +
                "\nLabelToolbarButtons=1\n");
  WriteSession();
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());

  // The whole list is compared, so an extra or misplaced step fails as well. The libraries come
  // first and the timer last, when the tree is already built. PollingInterval=30 is in seconds and
  // becomes 30000.
  const std::vector<std::string> expected = {"open " + dir.File("libLHLib.so"),
                                             "open " + dir.File("libBFLib.so"),
                                             "open " + dir.File("libJXLib.so"),
                                             "splash 3000",
                                             "wait 3000",
                                             "structure version",
                                             "accelerators",
                                             "toolbar",
                                             "labels 1",
                                             "record tree",
                                             "pane 189 ''",
                                             "rebuild tree",
                                             "timer 30000"};
  EXPECT_EQ(log.entries, expected);
  // The folder and the device; ROOT is not counted.
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(notes.FilePath(), dir.File("LTHDDefSes.lhnx"));
  EXPECT_EQ(eventLog.FilePath(), dir.File("events.lhl"));
  // The entry lands in the file named by the settings, so the log file was set before the start
  // was recorded.
  EXPECT_EQ(LoggedTexts(), std::vector<std::string>{"Application started"});
  EXPECT_EQ(core.CurrentFolder(), "ROOT");
  EXPECT_EQ(core.CurrentItem(), "ROOT");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainFrameCoreTest, TooLongSettingsAreToldOnceAndKeptWholeAtExit) {
  const std::string longLog = dir.File(std::string(260, 'l') + ".lhl");
  WriteSettings("SaveSettingsOnExit=1\nConfirmOnClosingMainWindow=0\nLogFilename=" + longLog +
                "\nTitle1=" + std::string(300, 't') + "\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  std::vector<std::string> told;
  for (const std::string& entry : log.entries) {
    // rfind with position 0 matches at the very beginning alone, so this picks the entries that
    // start with "box ".
    if (entry.rfind("box ", 0) == 0) told.push_back(entry);
  }
  // Two settings are too long, but they share a single message that names both.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("LogFilename, Title1"), std::string::npos) << told[0];
  core.OnCloseMainFrame();
  // Up to 4096 characters are asked for here instead of the 254 of Setting, as both values are
  // longer than that. A value cut while loading and then saved would show as a difference.
  EXPECT_EQ(ini::GetString(dir.File("LTHDCfg.ini"), "SETTINGS", "LogFilename", "", 4096).value, longLog);
  EXPECT_EQ(ini::GetString(dir.File("LTHDCfg.ini"), "SETTINGS", "Title1", "", 4096).value, std::string(300, 't'));
}

// A default session that is there but refused (a repeated name, a damaged count) is kept
// aside and the user told; the save at exit then writes the empty table without losing it.
TEST_F(MainFrameCoreTest, ARefusedDefaultSessionIsKeptAsideAndTold) {
  WriteSettings("ConfirmOnClosingMainWindow=0\nEnableLogging=1\nLogApplicationEvents=1\nLogFilename=" +
                dir.File("events.lhl") + "\n");
  CUIStruct maker;
  maker.AddFolderNode("ROOT", "Press 7");
  maker.AddFolderNode("ROOT", "Press 8");
  ASSERT_EQ(maker.SaveSession(dir.File("two.lhsx")), 1);
  const std::string two = ReadFile(dir.File("two.lhsx"));
  std::string repeated = two;
  // The last occurrence is replaced by a name of the same length, 7 characters, so nothing else in
  // the file moves.
  repeated.replace(repeated.rfind("Press 8"), 7, "Press 7");
  std::string counted = two;
  // The last four bytes hold the count, lowest byte first. Writing 3 here makes the file claim
  // three nodes while it has two.
  counted[counted.size() - 4] = 3;
  const struct {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {{"repeated name", repeated, "repeats the name \"Press 7\""}, {"damaged count", counted, "count says 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.entries.clear();
    // Without this the second case would find the name taken and its file would be kept under a
    // numbered one.
    std::filesystem::remove(dir.File("LTHDDefSes.lhsx.refused"));
    WriteFile(dir.File("LTHDDefSes.lhsx"), c.bytes);
    CMainFrameCore core(host, objects, timings);
    ASSERT_TRUE(core.InitMainFrame());
    // A refused session does not stop the start-up, and none of its nodes stay behind in the
    // table.
    EXPECT_EQ(table.GetCount(), 0);
    std::string told;
    for (const std::string& entry : log.entries)
      if (entry.rfind("box Warning ...|", 0) == 0) told = entry;
    EXPECT_NE(told.find("The default session could not be loaded: "), std::string::npos) << told;
    EXPECT_NE(told.find(c.why), std::string::npos) << told;
    EXPECT_NE(told.find("It was kept as \"" + dir.File("LTHDDefSes.lhsx.refused") + "\""), std::string::npos) << told;
    EXPECT_EQ(ReadFile(dir.File("LTHDDefSes.lhsx.refused")), c.bytes);
    // Closing saves the empty table over the default session, so from here on the damaged bytes
    // exist in the kept copy alone.
    core.OnCloseMainFrame();
    ASSERT_TRUE(core.Closed());
    EXPECT_EQ(ReadFile(dir.File("LTHDDefSes.lhsx")).size(), 4u);  // the empty session
    EXPECT_EQ(ReadFile(dir.File("LTHDDefSes.lhsx.refused")), c.bytes);
  }
  // A second refusal keeps the first refused file as it is.
  WriteFile(dir.File("LTHDDefSes.lhsx"), repeated);
  // The last round of the loop left the damaged count in the .refused file. This refusal must
  // therefore move on to .refused.2.
  CMainFrameCore again(host, objects, timings);
  ASSERT_TRUE(again.InitMainFrame());
  EXPECT_EQ(ReadFile(dir.File("LTHDDefSes.lhsx.refused")), counted);
  EXPECT_EQ(ReadFile(dir.File("LTHDDefSes.lhsx.refused.2")), repeated);
  // No session at all is no refusal: nothing is said.
  std::filesystem::remove(dir.File("LTHDDefSes.lhsx"));
  log.entries.clear();
  CMainFrameCore fresh(host, objects, timings);
  ASSERT_TRUE(fresh.InitMainFrame());
  for (const std::string& entry : log.entries) EXPECT_EQ(entry.rfind("box ", 0), std::string::npos) << entry;
}

TEST_F(MainFrameCoreTest, MissingLibraryEndsStartUpBeforeAnythingIsRead) {
  // A loadable session is there, so the empty table below proves that start-up never got as far as
  // reading it.
  WriteSession();
  // The second of three libraries is missing, so the expected calls have no attempt to open the
  // third.
  files.missing.insert(dir.File("libBFLib.so"));
  CMainFrameCore core(host, objects, timings);
  EXPECT_FALSE(core.InitMainFrame());
  const std::vector<std::string> expected = {"open " + dir.File("libLHLib.so"), "open " + dir.File("libBFLib.so"),
                                             "box Error ...|No such file or directory", "close window"};
  EXPECT_EQ(log.entries, expected);
  // Nothing was read or written: no settings file, no session in the table.
  EXPECT_FALSE(std::filesystem::exists(dir.File("LTHDCfg.ini")));
  EXPECT_EQ(table.GetCount(), 0);
  // The window is gone; a later close does nothing more.
  core.OnCloseMainFrame();
  // The number of calls is unchanged, so the late close neither asks nor broadcasts.
  EXPECT_EQ(log.entries.size(), expected.size());
}

TEST_F(MainFrameCoreTest, OldLibraryRecordVersionEndsStartUp) {
  struct Case {
    unsigned version;
    bool starts;
  };
  // 5 is the lowest accepted version. The largest value checks that the comparison is unsigned: as
  // a signed number it would be -1 and be refused.
  for (const Case c : {Case{0, false}, Case{4, false}, Case{5, true}, Case{6, true}, Case{0xFFFFFFFFu, true}}) {
    // A new log for each version, so that Has cannot find a call from the round before.
    CallLog caseLog;
    FakeHost caseHost(caseLog);
    FakeLibrary caseLibrary(caseLog);
    caseLibrary.version = c.version;
    // A copy of the wiring with just the library exchanged. The table and the settings are still
    // those of the fixture.
    MainFrameObjects o = objects;
    o.library = &caseLibrary;
    CMainFrameCore core(caseHost, o, timings);
    EXPECT_EQ(core.InitMainFrame(), c.starts) << c.version;
    const std::string box =
        "box Warning ...|This version of the DLL is not compatible with this application!\t\n\nPlease update your "
        "software before proceeding.\n";
    EXPECT_EQ(caseLog.Has(box), !c.starts) << c.version;
    EXPECT_EQ(caseLog.Has("accelerators"), c.starts) << c.version;
    EXPECT_EQ(caseLog.Has("close window"), !c.starts) << c.version;
  }
}

TEST_F(MainFrameCoreTest, TimerFollowsTheSettings) {
  struct Case {
    std::string settings;
    std::string timer;  // empty: none started
  };
  // The interval is in seconds: 5 gives 5000. No key means 120 seconds and 0 means no timer.
  // AlwaysScanNetwork goes before both and gives 100, even when the interval is 0.
  const Case cases[] = {
      {"", "timer 120000"},
      {"PollingInterval=0\n", ""},
      {"AlwaysScanNetwork=1\nPollingInterval=0\n", "timer 100"},
      {"AlwaysScanNetwork=1\n", "timer 100"},
      {"PollingInterval=5\n", "timer 5000"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.settings);
    CallLog caseLog;
    FakeHost caseHost(caseLog);
    FakeLibrary caseLibrary(caseLog);
    MainFrameObjects o = objects;
    o.library = &caseLibrary;
    CMainFrameCore core(caseHost, o, timings);
    ASSERT_TRUE(core.InitMainFrame());
    int timers = 0;
    // The comparison adds 1 or 0. "stop timer" is not counted, because the entry has to begin with
    // "timer ".
    for (const auto& e : caseLog.entries) timers += e.rfind("timer ", 0) == 0;
    EXPECT_EQ(timers, c.timer.empty() ? 0 : 1) << c.settings;
    if (!c.timer.empty()) {
      EXPECT_EQ(caseLog.entries.back(), c.timer) << c.settings;
    }
  }
}

TEST_F(MainFrameCoreTest, LogFileThatCannotBeOpenedTurnsLoggingOff) {
  // The folders of this path do not exist, so the log file cannot be created there.
  WriteSettings("EnableLogging=1\nLogApplicationEvents=1\nLogFilename=" + dir.File("no/such/folder/log.lhl") + "\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  // Logging goes off in the running settings, while the start-up itself still succeeds.
  EXPECT_EQ(settings.EnableLogging.load(), 0);
  // The log check told the user once; nothing more is said and nothing logged.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  // The check must not create the missing folders in order to open its file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

TEST_F(MainFrameCoreTest, MissingDefaultSessionLeavesAnEmptyTree) {
  WriteSettings("PollingInterval=60\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  // With nothing loaded there is nothing to draw, so both tree steps are left out. The timer
  // starts all the same.
  EXPECT_FALSE(log.Has("rebuild tree"));
  EXPECT_FALSE(log.Has("record tree"));
  EXPECT_EQ(core.CurrentItem(), "ROOT");
  EXPECT_EQ(log.entries.back(), "timer 60000");
}

TEST_F(MainFrameCoreTest, CloseAsksThenLogsSavesClosesAndBroadcastsLast) {
  WriteSettings(
      "SaveSettingsOnExit=1\nConfirmOnClosingMainWindow=1\nEnableLogging=1\nLogApplicationEvents=1\n"
      "LogFilename=" +
      dir.File("events.lhl") + "\nPollingInterval=45\n");
  WriteSession();
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  // A change made after start-up, so that the saved session can be told from the one that was
  // loaded: three nodes instead of two.
  table.AddFolderNode("ROOT", "Added later");
  log.entries.clear();

  host.answer = false;
  core.OnCloseMainFrame();
  // After a no the question stands alone: the timer keeps running, and nothing is closed or
  // broadcast.
  EXPECT_EQ(log.entries, std::vector<std::string>{"ask Exit to Windows ..."});
  EXPECT_FALSE(core.Closed());

  log.entries.clear();
  host.answer = true;
  core.OnCloseMainFrame();
  // The timer stops before the window closes, so no further tick is due. The driver's restart is
  // broadcast after everything else.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"ask Exit to Windows ...", "stop timer", "close window",
                                                   "broadcast Restart Lanterhold Protocol Driver 0 0"}));
  EXPECT_TRUE(core.Closed());
  // The exit is logged once although the question was asked twice, so the refused close left no
  // entry.
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Application started", "Creating a new folder: \"Added later\"",
                                                     "Exit to Windows ..."}));
  // Every setting, the window and the columns went to the file.
  EXPECT_EQ(Setting("PollingInterval"), "45");
  // Neither this key nor the column width was in the file written above, so the close must have
  // added them.
  EXPECT_EQ(Setting("WindowRight"), "810");
  EXPECT_EQ(Setting("ColumnWidth6"), "106");
  // The session was written: a fresh table reads three nodes back.
  CUIStruct reread;
  ASSERT_EQ(reread.LoadSession(dir.File("LTHDDefSes.lhsx")), 1);
  EXPECT_EQ(reread.GetCount(), 3);
  EXPECT_TRUE(reread.IsFolder("Added later"));
}

TEST_F(MainFrameCoreTest, CloseWithoutSaveOnExitWritesOnlyThatKey) {
  WriteSettings("SaveSettingsOnExit=0\nConfirmOnClosingMainWindow=0\nPollingInterval=45\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  // Changed in memory alone. The file still saying 45 afterwards proves that the settings were not
  // saved as a whole.
  settings.PollingInterval = 99000;
  core.OnCloseMainFrame();
  EXPECT_FALSE(log.Has("ask Exit to Windows ..."));
  EXPECT_EQ(Setting("PollingInterval"), "45");
  EXPECT_EQ(Setting("SaveSettingsOnExit"), "0");
  // The session is saved even so: SaveSettingsOnExit decides about the settings, not about the
  // device table.
  EXPECT_TRUE(std::filesystem::exists(dir.File("LTHDDefSes.lhsx")));
}

TEST_F(MainFrameCoreTest, CloseWhileBusyWaitsForTheOperationAndAsksOnce) {
  WriteSettings("ConfirmOnClosingMainWindow=1\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  log.entries.clear();

  busy = 1;
  core.OnCloseMainFrame();
  // The polling timer gives way to one of 1000 ms, whose ticks go to OnMainTimerClose and check
  // whether the operation is over.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"ask Exit to Windows ...", "stop timer", "timer 1000"}));
  EXPECT_TRUE(core.ClosePending());
  EXPECT_FALSE(core.Closed());

  // Ticks while the cycle runs: no second question, still open.
  EXPECT_TRUE(core.OnMainTimerClose());
  // True means that the tick belonged to a pending close, even though the window cannot close yet.
  EXPECT_TRUE(core.OnMainTimerClose());
  EXPECT_EQ(log.Count("ask Exit to Windows ..."), 1);
  EXPECT_FALSE(core.Closed());
  // The end of the session is refused meanwhile.
  EXPECT_FALSE(core.OnQueryEndSession(true));

  // Once the operation is over the end of the session is no longer refused. The next tick
  // completes the waiting close, relying on the answer already given.
  busy = 0;
  EXPECT_TRUE(core.OnQueryEndSession(true));
  EXPECT_TRUE(core.OnMainTimerClose());
  EXPECT_TRUE(core.Closed());
  EXPECT_EQ(log.Count("ask Exit to Windows ..."), 1);
  EXPECT_EQ(log.entries.back(), "broadcast Restart Lanterhold Protocol Driver 0 0");
}

TEST_F(MainFrameCoreTest, SessionEndClosesWithoutAQuestion) {
  WriteSettings("ConfirmOnClosingMainWindow=1\n");
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  // No close is pending, so the tick is not taken and stays an ordinary one.
  EXPECT_FALSE(core.OnMainTimerClose());
  // False says that the session is not ending after all, so the window must stay open.
  core.OnEndSession(false);
  EXPECT_FALSE(core.Closed());
  // Here the window closes without asking, although the settings want a confirmation.
  core.OnEndSession(true);
  EXPECT_TRUE(core.SessionEnding());
  EXPECT_TRUE(core.Closed());
  EXPECT_FALSE(log.Has("ask Exit to Windows ..."));
}

TEST_F(MainFrameCoreTest, RegisteredMessagesOfTheMainWindow) {
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  struct Case {
    msgbus::BusMessage message;
    bool handled;
    std::vector<std::string> calls;
  };
  // Handled and acted on are two things: a reset of pane 190 is accepted but changes nothing,
  // while the last two messages are not accepted at all. In the restart the busy texts come before
  // the wait and the driver's start, and "Ready " comes back last.
  const Case cases[] = {
      {{"Lock everything from the user access", 0, 0}, true, {"enable 0"}},
      {{"Unlock everything which is locked", 0, 0}, true, {"enable 1"}},
      {{"Update the User Interface", 0, 0}, true, {"rebuild tree", "rebuild list"}},
      {{"Reset Status bar messages", 192, 0}, true, {"pane 192 'Ready ' repaint"}},
      {{"Reset Status bar messages", 193, 0}, true, {"pane 193 '' repaint"}},
      {{"Reset Status bar messages", 190, 0}, true, {}},
      {{"Restart Lanterhold Protocol Driver", 0, 0},
       true,
       {"redraw", "pane 192 'Busy' repaint", "pane 193 'Reinitializing ...' repaint", "wait 1000", "start driver",
        "pane 193 '' repaint", "pane 192 'Ready ' repaint"}},
      {{"Flash the window title", 0, 0}, false, {}},
      {{"Update the window name", 0, 0}, false, {}},
  };
  for (const Case& c : cases) {
    // Drops the calls of start-up and of the message before, so the comparison sees this message
    // alone.
    log.entries.clear();
    EXPECT_EQ(core.OnRegisteredMessage(c.message), c.handled) << c.message.text;
    EXPECT_EQ(log.entries, c.calls) << c.message.text;
  }
}

TEST_F(MainFrameCoreTest, CurrentFolderAndItsPane) {
  WriteSession();
  CMainFrameCore core(host, objects, timings);
  ASSERT_TRUE(core.InitMainFrame());
  struct Case {
    std::string name, folder, item, pane;
  };
  const std::string thirty(30, 'x');
  // 26 letters and 5 digits, 31 characters: one more than the pane shows whole.
  const std::string thirtyOne = "abcdefghijklmnopqrstuvwxyz12345";
  ASSERT_EQ(table.AddFolderNode("ROOT", thirty), 1);
  ASSERT_EQ(table.AddFolderNode("ROOT", thirtyOne), 1);
  // A folder is its own current folder, while a device has its parent's: Press 7 gives Plant A.
  // Leading spaces are dropped, and for ROOT the pane stays empty. 30 characters fit; 31 are cut
  // to 26 plus " ...", which makes 30 again.
  const Case cases[] = {
      {"", "ROOT", "ROOT", ""},
      {"ROOT", "ROOT", "ROOT", ""},
      {"   Plant A", "Plant A", "Plant A", "Plant A"},
      {"Press 7", "Plant A", "Press 7", "Press 7"},
      {thirty, thirty, thirty, thirty},
      {thirtyOne, thirtyOne, thirtyOne, "abcdefghijklmnopqrstuvwxyz ..."},
  };
  for (const Case& c : cases) {
    core.SetCurrentFolder(c.name);
    EXPECT_EQ(core.CurrentFolder(), c.folder) << c.name;
    EXPECT_EQ(core.CurrentItem(), c.item) << c.name;
    EXPECT_EQ(host.panes[189], c.pane) << c.name;
  }
  // An umlaut takes two bytes in UTF-8, so this text has more than 30 bytes but fewer than 30
  // characters. It stays whole because characters are counted.
  EXPECT_EQ(CurrentItemPaneText("äöüäöüäöüäöüäöüäöüäöüäöüäöüä"), "äöüäöüäöüäöüäöüäöüäöüäöüäöüä");
  // 31 letters and one umlaut make 32 characters, so the first 26 remain before the dots.
  EXPECT_EQ(CurrentItemPaneText(std::string(31, 'a') + "ä"), std::string(26, 'a') + " ...");
}

}  // namespace
}  // namespace lh::console::test
