// The main window's session, item and tool commands, the drag of rows and items onto the
// tree and the Applications menu, under Xvfb on the fixture session. The dialogs are answered
// by a recording stand-in; what the commands write is read back with the session reader.
#include "console_process.hpp"
#include "desktop_opener.hpp"
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "modal_answers.hpp"
#include "screen_pixels.hpp"
#include "test_frame.hpp"
#include "views_test_util.hpp"

#include "core/base/console_helpers.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "mainwindow/apps_menu.hpp"
#include "mainwindow/command_dialogs.hpp"
#include "mainwindow/custom_app_dlg.hpp"
#include "mainwindow/drag_drop.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/session_commands.hpp"
#include "message_bus.hpp"
#include "shared/gui_helpers.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <sys/stat.h>
#include <cstring>
#include <deque>
#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using namespace lh::console::views_test;
namespace fs = std::filesystem;

// Answers every dialog from queues and records what was asked.
class FakeDialogs : public CommandDialogs {
 public:
  explicit FakeDialogs(CUIStruct& table) : table_(table) {}

  YesNoCancel AskYesNoCancel(wxWindow*, const std::string& text, const std::string& title) override {
    asked.push_back(title + "|" + text);
    return yesNoCancel;
  }
  bool AskYesNo(wxWindow*, const std::string& text, const std::string& title) override {
    asked.push_back(title + "|" + text);
    return yes;
  }
  std::optional<std::string> PickSessionToImport(wxWindow*) override { return Next(importPaths, "import"); }
  std::optional<std::string> PickSessionToSave(wxWindow*) override { return Next(savePaths, "save"); }
  bool AddNewDevice(wxWindow*, DeviceRecord& record, int parentKind) override {
    asked.push_back("add device under " + record.ParentName + " kind " + std::to_string(parentKind));
    record.Name = "Hand added";
    record.Kind = DeviceKind::OtherHardware;
    record.InUse = 1;
    return table_.AddDeviceNode(record) != 0;
  }
  std::string NewFolderName(wxWindow*) override { return Next(names, "new folder").value_or(""); }
  std::string RenameItem(wxWindow*, const std::string& caption, const std::string& prompt,
                         const std::string& current) override {
    asked.push_back(caption + "|" + prompt + "|" + current);
    return Next(names, "rename").value_or("");
  }
  std::optional<std::string> ChooseTargetFolder(wxWindow*, const std::string& leaveOut) override {
    asked.push_back("target leaving out " + leaveOut);
    return Next(targets, "target");
  }
  std::optional<std::string> EditNotes(wxWindow*, const std::string& name, const std::string& stored) override {
    asked.push_back("notes " + name + "|" + stored);
    return Next(notes, "notes");
  }
  void ConvertConfigurationFiles(wxWindow*) override { asked.push_back("convert"); }
  void CustomizeApplications(wxWindow*) override {
    asked.push_back("customize");
    if (onCustomize) onCustomize();
  }

  YesNoCancel yesNoCancel = YesNoCancel::kNo;
  bool yes = true;
  std::deque<std::optional<std::string>> importPaths, savePaths, targets, notes;
  std::deque<std::optional<std::string>> names;
  std::function<void()> onCustomize;
  std::vector<std::string> asked;

 private:
  std::optional<std::string> Next(std::deque<std::optional<std::string>>& queue, const std::string& what) {
    asked.push_back(what);
    if (queue.empty()) return std::nullopt;
    auto v = queue.front();
    queue.pop_front();
    return v;
  }
  CUIStruct& table_;
};

// A program that records where it ran and with what: "<cwd>\n<argc>\n<args, one a line>".
std::string WriteRecorder(const std::string& dir) {
  const std::string script = dir + "/recorder.sh";
  WriteFile(script,
            "#!/bin/sh\nout=\"$(dirname \"$0\")/recorded\"\n{ pwd; echo $#; for a in \"$@\"; do printf '%s\\n' "
            "\"$a\"; done; } > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\nexit \"${LH_RECORDER_EXIT:-0}\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::vector<std::string> NodeNames(const CUIStruct& table) {
  std::vector<std::string> names;
  for (const DeviceRecord& r : table.Snapshot()) {
    if (r.InUse == 1) names.push_back(r.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The session file as the project's reader sees it: names with their parents.
std::vector<std::string> ReadSession(const std::string& path, int* result = nullptr) {
  CUIStruct table;
  const int r = table.LoadSession(path);
  if (result) *result = r;
  std::vector<std::string> out;
  for (const DeviceRecord& row : table.Snapshot()) {
    if (row.InUse == 1) out.push_back(row.Name + " < " + row.ParentName);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> FixtureRows() {
  std::vector<std::string> rows = {"Conveyor IO < Hall A", "Gateway < ROOT",       "Hall A < ROOT",
                                   "Hall B < ROOT",        "Line switch < Hall A", "Press 2 < Hall A",
                                   "Pump [A] < Hall A",    "Scale < Gateway",      "Spare < Hall B"};
  return rows;
}

// Records the boxes; with `onScreen` set they are also shown as the console shows them, for the
// test to answer through the toolkit.
class TestBoxes : public RecordingBoxes {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override {
    RecordingBoxes::ShowMessageBox(text, title, icon);
    if (onScreen) WxMessageBoxService().ShowMessageBox(text, title, icon);
  }
  bool onScreen = false;
};

class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    WriteFixtureSession(GetProgramPath(kDefaultSessionName));
    WriteFile(GetProgramPath("LTHDDefSes.lhnx"), "[Device Notes]\n[NOTES]\nPump [A]=first line$<second line\n");
    WriteFile(GetProgramPath("LTHDCfg.ini"), settingsText);
    WireConsoleGlobals(globals, &boxes);
    SetHelperMessageBoxes(&boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;

    MainFrameDeps deps = TestFrameDeps(library, files, bus, boxes);
    deps.dialogs = realDialogs ? static_cast<CommandDialogs*>(&stock) : &dialogs;
    deps.builtInPrograms.programFolder = dir.File("bin");
    deps.builtInPrograms.telnetClient = "/usr/bin/putty";
    frame = new CMainFrame(globals, std::move(deps));
    ShowTestFrame(frame);
    if (HasFatalFailure()) return;
    tree = frame->Views().tree;
    list = frame->Views().list;
    ASSERT_TRUE(tree && list);
    globals.Settings.EnableLogging = 1;
    globals.Settings.LogApplicationEvents = 1;
    globals.EventLog.SetFileName(dir.File("events.lhl"));
  }
  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetShellOpener({"xdg-open"});
    SetHelperMessageBoxes(nullptr);
    SetProgramDataFolder("");
  }

  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, cmd::ToWx(id));
    frame->ProcessWindowEvent(event);
    lh::test::Pump(100ms);
  }
  void SelectTreeItem(const std::string& name) {
    ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName(name));
  }
  std::string EventLogText() { return ReadFile(dir.File("events.lhl")); }
  bool Logged(const std::string& text) { return EventLogText().find(text) != std::string::npos; }
  std::string Notes(const std::string& path) { return ReadFile(path); }

  std::string settingsText = "[SETTINGS]\nShowDefaultApps=0\n";
  TempDir dir;
  ConsoleGlobals globals;
  TestBoxes boxes;
  msgbus::MessageBus bus;
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  FakeDialogs dialogs{globals.DeviceTable};
  // The console's own dialogs instead, answered through the toolkit.
  bool realDialogs = false;
  StockCommandDialogs stock{globals, &boxes};
  CMainFrame* frame = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
};

TEST_F(SessionCommandsTest, NewSessionAfterASaveThatDidNotHappenKeepsTheSessionAfterNoBacksItUp) {
  // A change since the last save: the backup must hold the session as it was in the window.
  globals.DeviceTable.AddFolderNode("ROOT", "Unsaved");
  std::vector<std::string> previous = FixtureRows();
  previous.push_back("Unsaved < ROOT");
  std::sort(previous.begin(), previous.end());
  // Save first, but the save dialog is cancelled or the save fails: the user asked to keep the
  // session, so the command ends as Cancel does.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(dir.File("no such folder/plant.lhsx"))}) {
    SCOPED_TRACE(path.value_or("cancelled"));
    dialogs.asked.clear();
    dialogs.yesNoCancel = YesNoCancel::kYes;
    dialogs.savePaths = {path};
    Command(cmd::kNewSession);
    EXPECT_EQ(dialogs.asked,
              (std::vector<std::string>{"New Session ...|Do you want to save the current session?\t\t", "save"}));
    EXPECT_EQ(NodeNames(globals.DeviceTable).size(), previous.size());
    EXPECT_FALSE(TopTreeItems(*tree).empty());
    EXPECT_FALSE(Logged("User imported a new session"));
  }

  dialogs.yesNoCancel = YesNoCancel::kNo;
  Command(cmd::kNewSession);
  EXPECT_TRUE(NodeNames(globals.DeviceTable).empty());
  EXPECT_TRUE(TopTreeItems(*tree).empty());
  EXPECT_TRUE(list->Rows().empty());
  EXPECT_EQ(frame->CurrentItem(), "ROOT");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneDeviceCount), "0");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_EQ(Notes(GetProgramPath("LTHDDefSes.lhnx")), "[Device Notes]\n");
  EXPECT_TRUE(Logged("User imported a new session"));

  const std::string backup = GetProgramPath(kBackupSessionName);
  const std::string backupNotes = NotesPathForSession(backup, false);
  EXPECT_EQ(ReadSession(backup), previous);
  EXPECT_NE(Notes(backupNotes).find("Pump [A]=first line$<second line"), std::string::npos);

  // The saves that follow (closing, polling) keep it: the new session is empty.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(globals.DeviceTable.SaveSession(GetProgramPath(kDefaultSessionName)), 1);
  EXPECT_EQ(ReadSession(GetProgramPath(kDefaultSessionName)), std::vector<std::string>{});
  EXPECT_EQ(ReadSession(backup), previous);
  EXPECT_NE(Notes(backupNotes).find("Pump [A]=first line$<second line"), std::string::npos);

  // Cancel at the question changes nothing.
  globals.DeviceTable.AddFolderNode("ROOT", "Next");
  frame->ViewRefresh().RefreshTree();
  dialogs.yesNoCancel = YesNoCancel::kCancel;
  Command(cmd::kNewSession);
  EXPECT_EQ(NodeNames(globals.DeviceTable), std::vector<std::string>{"Next"});
}

TEST_F(SessionCommandsTest, SaveAsAndImportRoundTripWithTheirNotes) {
  const std::string saved = dir.File("plant.lhsx");
  dialogs.savePaths = {saved};
  Command(cmd::kSaveSessionAs);
  EXPECT_EQ(ReadSession(saved), FixtureRows());
  EXPECT_NE(Notes(dir.File("plant.lhnx")).find("Pump [A]=first line$<second line"), std::string::npos);
  EXPECT_TRUE(Logged("User saved the current session as \"" + saved + "\""));

  // A failed save: the box and the log entry.
  dialogs.savePaths = {dir.File("no such folder/plant.lhsx")};
  Command(cmd::kSaveSessionAs);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to save the session! \n");
  EXPECT_EQ(boxes.boxes[0].title, "Save Session ...");
  EXPECT_TRUE(Logged("Failed to save the current session as \"" + dir.File("no such folder/plant.lhsx") + "\""));

  // Another session replaces this one: answer No to saving first.
  CUIStruct other;
  other.AddFolderNode("ROOT", "Yard");
  other.AddDeviceNode(Device("Crane", DeviceKind::DeviceServer, "Yard", DeviceStatus::OnLine, "10.0.2.1"));
  ASSERT_EQ(other.SaveSession(dir.File("yard.lhsx")), 1);
  WriteFile(dir.File("yard.lhnx"), "[Device Notes]\n[NOTES]\nCrane=lifts 5 t\n");
  dialogs.importPaths = {dir.File("yard.lhsx")};
  Command(cmd::kImportSession);
  EXPECT_EQ(NodeNames(globals.DeviceTable), (std::vector<std::string>{"Crane", "Yard"}));
  EXPECT_EQ(TopTreeItems(*tree).size(), 1u);
  EXPECT_EQ(globals.NotesFile.ReadValue(kNotesSection, "Crane", ""), "lifts 5 t");
  EXPECT_EQ(globals.NotesFile.ReadValue(kNotesSection, "Pump [A]", ""), "");
  EXPECT_TRUE(Logged("User imported an already saved session: \"" + dir.File("yard.lhsx") + "\""));

  // And back: the saved plant comes back whole, notes included.
  dialogs.importPaths = {saved};
  Command(cmd::kImportSession);
  EXPECT_EQ(ReadSession(saved), FixtureRows());
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Press 2"), "Hall A");
  EXPECT_EQ(globals.NotesFile.ReadValue(kNotesSection, "Pump [A]", ""), "first line$<second line");

  // A corrupted file: the box, the log entry, an empty session.
  WriteFile(dir.File("bad.lhsx"), std::string(713, 'x'));
  dialogs.importPaths = {dir.File("bad.lhsx")};
  Command(cmd::kImportSession);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "The selected file is corrupted! \n\nThe previous session was kept in \"" +
                                     GetProgramPath(kBackupSessionName) + "\"");
  EXPECT_EQ(ReadSession(GetProgramPath(kBackupSessionName)), FixtureRows());
  EXPECT_EQ(boxes.boxes[1].title, "Import Session ...");
  EXPECT_TRUE(NodeNames(globals.DeviceTable).empty());
  EXPECT_TRUE(Logged("The selected file is corrupted! \"" + dir.File("bad.lhsx") + "\""));

  // Cancelled file dialog: nothing changes.
  globals.DeviceTable.AddFolderNode("ROOT", "Kept");
  dialogs.importPaths = {std::nullopt};
  Command(cmd::kImportSession);
  EXPECT_EQ(NodeNames(globals.DeviceTable), std::vector<std::string>{"Kept"});
}

class SessionDialogsTest : public SessionCommandsTest {
 protected:
  void SetUp() override {
    realDialogs = true;
    SessionCommandsTest::SetUp();
  }
  using Answers = lh::test::ModalAnswers;
};

// Save Session As onto a name without its extension: the file of the final name is not replaced
// without a question; No goes back to the chooser and keeps the file.
TEST_F(SessionDialogsTest, SaveAsAsksBeforeReplacingTheFileOfTheFinalName) {
  const std::string other = dir.File("plant.lhsx");
  WriteFile(other, "another plant's session");
  std::string offeredAgain;
  {
    Answers answers;
    answers.Then(Answers::ChooseFile(dir.File("plant")))
        .Then([](wxDialog& box) {
          EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-save-as-replace-question.png"));
          return Answers::Press(wxID_NO)(box);
        })
        .Then(Answers::While([&](wxDialog& chooser) {
          gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser.GetHandle()));
          offeredAgain = name ? name : "";
          g_free(name);
          Answers::Press(wxID_CANCEL)(chooser);
        }));
    Command(cmd::kSaveSessionAs);
    ASSERT_EQ(answers.Seen().size(), 3u);
    EXPECT_TRUE(answers.Seen()[0].fileChooser);
    EXPECT_EQ(answers.Seen()[1].title, "Save Session As ...");
    EXPECT_EQ(answers.Seen()[1].message, "A file named \"plant.lhsx\" already exists.\nDo you want to replace it?");
    EXPECT_TRUE(answers.Seen()[2].fileChooser);
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  EXPECT_EQ(offeredAgain, "plant.lhsx");
  EXPECT_EQ(ReadFile(other), "another plant's session");
  EXPECT_FALSE(Logged("User saved the current session as"));

  // Yes replaces it; a new name is saved without a question.
  for (const char* name : {"plant", "fresh"}) {
    SCOPED_TRACE(name);
    Answers answers;
    answers.Then(Answers::ChooseFile(dir.File(name)));
    if (std::string(name) == "plant") answers.Then(Answers::Press(wxID_YES));
    Command(cmd::kSaveSessionAs);
    EXPECT_EQ(answers.Seen().size(), std::string(name) == "plant" ? 2u : 1u);
    EXPECT_EQ(answers.Waiting(), 0u);
    EXPECT_EQ(ReadSession(dir.File(std::string(name) + ".lhsx")), FixtureRows());
  }
}

// New Session, Yes to saving first, then the chooser cancelled: the session stays, as after
// Cancel.
TEST_F(SessionDialogsTest, NewSessionEndsWhenItsSaveIsCancelled) {
  Answers answers;
  answers.Then(Answers::Press(wxID_YES)).Then(Answers::Press(wxID_CANCEL));
  Command(cmd::kNewSession);
  EXPECT_EQ(answers.Titles(), (std::vector<std::string>{"New Session ...", "Save Session As ..."}));
  EXPECT_EQ(answers.Waiting(), 0u);
  EXPECT_EQ(ReadSession(GetProgramPath(kDefaultSessionName)), FixtureRows());
  EXPECT_EQ(NodeNames(globals.DeviceTable).size(), FixtureRows().size());
  EXPECT_FALSE(TopTreeItems(*tree).empty());
  EXPECT_FALSE(list->Rows().empty());
  EXPECT_FALSE(Logged("User imported a new session"));
}

// A file that cannot be imported empties the window; the box says where the session it showed
// was kept, and it is there.
TEST_F(SessionDialogsTest, AFailedImportSaysWhereThePreviousSessionWasKept) {
  WriteFile(dir.File("bad.lhsx"), std::string(713, 'x'));
  Answers answers;
  answers.Then(Answers::Press(wxID_NO)).Then(Answers::ChooseFile(dir.File("bad.lhsx")));
  Command(cmd::kImportSession);
  EXPECT_EQ(answers.Titles(), (std::vector<std::string>{"Save Session ...", "Import Session ..."}));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  const std::string backup = GetProgramPath(kBackupSessionName);
  EXPECT_EQ(boxes.boxes[0].text,
            "The selected file is corrupted! \n\nThe previous session was kept in \"" + backup + "\"");
  EXPECT_TRUE(NodeNames(globals.DeviceTable).empty());
  EXPECT_EQ(ReadSession(backup), FixtureRows());
}

// The status bar follows the emptied window at once: while the box about the failure is on the
// screen it shows neither the folder nor the counts of the session that was shown.
TEST_F(SessionDialogsTest, AFailedImportEmptiesTheStatusBarWithTheWindow) {
  const auto panes = [&] {
    std::vector<std::string> texts;
    for (int pane : {kPaneCurrentItem, kPaneDeviceCount, kPaneSelectedCount, kPaneState})
      texts.push_back(frame->StatusBar()->PaneText(pane));
    return texts;
  };
  SelectTreeItem("Hall A");
  Click(ListCellPoint(*list, 1, 1));
  ASSERT_EQ(list->SelectedRows(), std::vector<int>{1});
  ASSERT_EQ(panes(), (std::vector<std::string>{"Hall A", "4", "1", "Ready "}));

  WriteFile(dir.File("bad.lhsx"), std::string(713, 'x'));
  boxes.onScreen = true;
  std::vector<std::string> underTheBox;
  Answers answers;
  answers.Then(Answers::Press(wxID_NO)).Then(Answers::ChooseFile(dir.File("bad.lhsx"))).Then([&](wxDialog& box) {
    underTheBox = panes();
    return Answers::Press(wxID_OK)(box);
  });
  RunFrameCommand(*frame, cmd::kImportSession);
  EXPECT_EQ(answers.Titles(),
            (std::vector<std::string>{"Save Session ...", "Import Session ...", "Import Session ..."}));
  EXPECT_EQ(answers.Waiting(), 0u);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text.rfind("The selected file is corrupted!", 0), 0u) << boxes.boxes[0].text;
  EXPECT_TRUE(list->Rows().empty());
  EXPECT_TRUE(TopTreeItems(*tree).empty());
  const std::vector<std::string> empty = {"", "0", "0", "Ready "};
  EXPECT_EQ(underTheBox, empty);
  EXPECT_EQ(panes(), empty);
}

// A legacy record: name, model, parent and the folder flag at their places.
std::string LegacyRecord(const std::string& name, const std::string& model, const std::string& parent, bool folder) {
  std::string rec(kLegacySessionRecordSize, '\0');
  std::memcpy(rec.data(), name.data(), name.size());
  std::memcpy(rec.data() + 128, model.data(), model.size());
  std::memcpy(rec.data() + 300, parent.data(), parent.size());
  rec[428] = folder ? 1 : 0;
  return rec;
}

TEST_F(SessionCommandsTest, LegacyImportBringsItsNotes) {
  std::string file = LegacyRecord("Old hall", "", "ROOT", true) + LegacyRecord("Old unit", "KX-200", "Old hall", false);
  file += std::string("\x02\x00\x00\x00", 4);
  WriteFile(dir.File("classic.lhs"), file);
  WriteFile(dir.File("classic.lhn"), "[Device Notes]\n[NOTES]\nOld unit=from the classic edition\n");
  dialogs.importPaths = {dir.File("classic.lhs")};
  Command(cmd::kImportSession);
  EXPECT_EQ(NodeNames(globals.DeviceTable), (std::vector<std::string>{"Old hall", "Old unit"}));
  EXPECT_EQ(globals.DeviceTable.GetNodeKind("Old hall"), DeviceKind::Folder);
  EXPECT_EQ(globals.DeviceTable.GetNodeKind("Old unit"), DeviceKind::DeviceServerSecondLine);
  EXPECT_EQ(globals.NotesFile.ReadValue(kNotesSection, "Old unit", ""), "from the classic edition");
  EXPECT_TRUE(Logged("User imported an older session file."));
  EXPECT_EQ(TopTreeItems(*tree).size(), 1u);

  // A legacy file that cannot be read.
  WriteFile(dir.File("broken.lhs"), "abc");
  dialogs.importPaths = {dir.File("broken.lhs")};
  Command(cmd::kImportSession);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The selected file cannot be imported! \n\nThe previous session was kept in \"" +
                                     GetProgramPath(kBackupSessionName) + "\"");
  EXPECT_TRUE(Logged("The selected file cannot be imported! \"" + dir.File("broken.lhs") + "\""));
}

TEST_F(SessionCommandsTest, ExportShowsThePathWhenTheEditorCannotStart) {
  const std::string exported = GetProgramPath(kDeviceListFileName);
  struct Case {
    std::vector<std::string> opener;
  };
  const std::string recorder = WriteRecorder(dir.Path().string());
  // No opener at all, and an opener that finds no editor.
  const Case cases[] = {{{dir.File("no-such-opener")}}, {{"/bin/false"}}};
  for (const Case& c : cases) {
    boxes.boxes.clear();
    SetShellOpener(c.opener);
    Command(cmd::kExportDeviceList);
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); })) << c.opener[0];
    EXPECT_EQ(
        boxes.boxes[0].text,
        "Unable to Launch Notepad.exe!\t\nPlease use another editor to open the following text file:\t\n\n" + exported);
    EXPECT_EQ(boxes.boxes[0].title, "Error ...");
    EXPECT_NE(ReadFile(exported).find("Press 2"), std::string::npos);
  }
  EXPECT_TRUE(Logged("User exported the current session to \"" + exported + "\""));
  // An editor that starts gets the file as its one argument.
  boxes.boxes.clear();
  SetShellOpener({recorder});
  Command(cmd::kExportDeviceList);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(dir.File("recorded")); }));
  const std::string recorded = ReadFile(dir.File("recorded"));
  EXPECT_NE(recorded.find("\n1\n" + exported + "\n"), std::string::npos) << recorded;
  lh::test::Pump(200ms);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SessionCommandsTest, DeleteKeepsADeviceWhosePropertiesWindowIsOpen) {
  SelectTreeItem("Hall A");
  ASSERT_TRUE(globals.DeviceTable.MarkPropertiesWindowOpen("Pump [A]"));
  // Press 2 and Pump [A] selected in the list, the list active.
  Click(ListCellPoint(*list, 2, 1));
  Click(ListCellPoint(*list, 3, 1), wxMOD_CONTROL);
  ASSERT_EQ(list->SelectedNames(), (std::vector<std::string>{"Press 2", "Pump [A]"}));
  ASSERT_EQ(frame->ActiveView(), list);
  Command(cmd::kDelete);
  EXPECT_EQ(dialogs.asked.back(),
            "Confirm Delete....|Are you sure you want to DELETE the selected item(s) and all of their attachments?");
  EXPECT_EQ(globals.DeviceTable.FindNodeIndex("Press 2"), -1);
  EXPECT_GE(globals.DeviceTable.FindNodeIndex("Pump [A]"), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  EXPECT_EQ(ListColumnTexts(*list, 0), (std::vector<std::string>{"Conveyor IO", "Line switch", "Pump [A]"}));
  EXPECT_EQ(TopTreeItems(*tree).front().first, " Hall A [3 / 3]");
  EXPECT_TRUE(Logged("User issued the \"Delete\" command on selected item(s) from the list"));
  // The panes count the list's rows and its selection (the refused row stays selected), not
  // the tree's, which the rebuild only marked again.
  lh::test::Pump(200ms);
  EXPECT_EQ(list->SelectedNames(), std::vector<std::string>{"Pump [A]"});
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneDeviceCount), "3");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneSelectedCount), "1");
  EXPECT_EQ(frame->CurrentItem(), "Hall A");

  // No at the question deletes nothing.
  dialogs.yes = false;
  Click(ListCellPoint(*list, 0, 1));
  Command(cmd::kDelete);
  EXPECT_GE(globals.DeviceTable.FindNodeIndex("Conveyor IO"), 0);

  // From the tree: a folder with what it holds; the list goes back to the top.
  dialogs.yes = true;
  SelectTreeItem("Hall B");
  ASSERT_EQ(frame->ActiveView(), tree);
  Command(cmd::kDelete);
  EXPECT_EQ(globals.DeviceTable.FindNodeIndex("Hall B"), -1);
  EXPECT_EQ(globals.DeviceTable.FindNodeIndex("Spare"), -1);
  EXPECT_EQ(frame->CurrentItem(), "ROOT");
  EXPECT_TRUE(Logged("User issued the \"Delete\" command on selected item(s) from the tree"));
}

TEST_F(SessionCommandsTest, AddRenameMoveAndNotesOfItems) {
  // Other hardware takes nothing: no dialog.
  tree->Expand(frame->ViewRefresh().FindTreeItemByName("Gateway"));
  lh::test::Pump(100ms);
  SelectTreeItem("Scale");
  ASSERT_EQ(frame->CurrentItem(), "Scale");
  Command(cmd::kAddDevice);
  EXPECT_TRUE(dialogs.asked.empty());
  // Under a folder the dialog adds the device and the views show it.
  SelectTreeItem("Hall B");
  Command(cmd::kAddDevice);
  ASSERT_EQ(dialogs.asked, std::vector<std::string>{"add device under Hall B kind 3"});
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Hand added"), "Hall B");
  EXPECT_EQ(ListColumnTexts(*list, 0), (std::vector<std::string>{"Hand added", "Spare"}));
  EXPECT_TRUE(Logged("User added a new device manually: \"Hand added\""));

  // A new folder in the current folder; a cancelled one adds nothing.
  dialogs.names = {"Bay 1", std::nullopt};
  Command(cmd::kAddFolder);
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Bay 1"), "Hall B");
  const std::size_t count = NodeNames(globals.DeviceTable).size();
  Command(cmd::kAddFolder);
  EXPECT_EQ(NodeNames(globals.DeviceTable).size(), count);

  // Rename the tree's current item: it stays current under its new name.
  SelectTreeItem("Hall B");
  dialogs.names = {"Hall C"};
  Command(cmd::kRename);
  EXPECT_EQ(dialogs.asked[dialogs.asked.size() - 2],
            "Rename ...|Please review and edit the name as you see fit.|Hall B");
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Spare"), "Hall C");
  EXPECT_EQ(frame->CurrentItem(), "Hall C");

  // Move the selected tree item into a chosen folder.
  tree->Expand(frame->ViewRefresh().FindTreeItemByName("Hall C"));
  lh::test::Pump(100ms);
  SelectTreeItem("Bay 1");
  dialogs.targets = {std::string("Hall A")};
  Command(cmd::kMove);
  EXPECT_EQ(dialogs.asked[dialogs.asked.size() - 2], "target leaving out Bay 1");
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Bay 1"), "Hall A");

  // Notes of a list row: read, edited, written and logged.
  SelectTreeItem("Hall A");
  Click(ListCellPoint(*list, 3, 1));
  ASSERT_EQ(list->SelectedNames(), std::vector<std::string>{"Pump [A]"});
  dialogs.notes = {std::string("checked$<ok")};
  Command(cmd::kEditNotes);
  EXPECT_EQ(dialogs.asked[dialogs.asked.size() - 2], "notes Pump [A]|first line$<second line");
  EXPECT_EQ(globals.NotesFile.ReadValue(kNotesSection, "Pump [A]", ""), "checked$<ok");
  EXPECT_TRUE(Logged("User issued the \"Edit Notes\" command for Tree item \"Pump [A]\""));
  EXPECT_TRUE(Logged("User changed the notes associated with device \"Pump [A]\""));

  // Select All selects every row of the list.
  Command(cmd::kSelectAll);
  EXPECT_EQ(list->SelectedRows().size(), list->Rows().size());
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneSelectedCount), std::to_string(list->Rows().size()));

  // All of it reaches the default session at the next save.
  ASSERT_EQ(globals.DeviceTable.SaveSession(GetProgramPath(kDefaultSessionName)), 1);
  const std::vector<std::string> rows = ReadSession(GetProgramPath(kDefaultSessionName));
  for (const char* row : {"Bay 1 < Hall A", "Hand added < Hall C", "Spare < Hall C"}) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
  }
}

TEST_F(SessionCommandsTest, CheckForUpdatesOpensTheSupportPageInTheBrowser) {
  // The desktop's default browser is the recorder; the help has no page on updates.
  const std::string recorder = WriteRecorder(dir.Path().string());
  fs::create_directories(dir.File("config"));
  fs::create_directories(dir.File("data/applications"));
  WriteFile(dir.File("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n");
  WriteFile(dir.File("data/applications/recorder.desktop"),
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder + " %u\n");
  EnvFor config("XDG_CONFIG_HOME", dir.File("config"));
  EnvFor data("XDG_DATA_HOME", dir.File("data"));
  EnvFor dataDirs("XDG_DATA_DIRS", dir.File("none"));
  EnvFor configDirs("XDG_CONFIG_DIRS", dir.File("none"));
  WriteFile(GetProgramPath("LTHDCfg.ini"), "[SETTINGS]\nSupportPage=https://support.plant.example/lthd?v=1\n");
  ASSERT_TRUE(HelpContextPage(HelpFolder(), cmd::kCheckForUpdates).empty());
  Command(cmd::kCheckForUpdates);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(dir.File("recorded")); }));
  const std::string recorded = ReadFile(dir.File("recorded"));
  EXPECT_NE(recorded.find("\n1\nhttps://support.plant.example/lthd?v=1\n"), std::string::npos) << recorded;
  EXPECT_TRUE(Logged("Checking the web for available updates"));
  EXPECT_TRUE(boxes.boxes.empty());
}

// No browser and an opener that opens nothing: the user is told in the opener's words, and the
// log does not say the web is being checked.
TEST_F(SessionCommandsTest, CheckForUpdatesThatNothingOpensIsToldNotLoggedAsChecking) {
  DesktopWithoutBrowser desktop(dir.Path().string());
  const FailingOpenerOnPath& opener = desktop.Opener();
  const std::string page = "https://support.plant.example/lthd?v=2";
  WriteFile(GetProgramPath("LTHDCfg.ini"), "[SETTINGS]\nSupportPage=" + page + "\n");
  ASSERT_TRUE(HelpContextPage(HelpFolder(), cmd::kCheckForUpdates).empty());
  Command(cmd::kCheckForUpdates);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); })) << opener.Calls();
  EXPECT_EQ(opener.Calls(), page + "\n");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(boxes.boxes[0].text.rfind("Unable to open the web page for available updates:", 0), 0u)
      << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find(FailingOpenerOnPath::kComplaint + page), std::string::npos) << boxes.boxes[0].text;
  EXPECT_FALSE(Logged("Checking the web for available updates"));
  EXPECT_TRUE(Logged("Unable to open the web page for available updates"));
}

// --- drag and drop ---

// Presses on `from`, moves in steps to `to` and releases there, with the real mouse.
void Drag(const wxPoint& from, const wxPoint& to, const std::function<void()>& whileOver = {}) {
  wxUIActionSimulator sim;
  sim.MouseMove(from);
  // Longer than a double click: a press right after a click on the same item would expand it.
  lh::test::Pump(600ms);
  sim.MouseDown();
  lh::test::Pump(60ms);
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i) {
    sim.MouseMove(from + (to - from) * i / kSteps);
    lh::test::Pump(30ms);
  }
  lh::test::Pump(100ms);
  if (whileOver) whileOver();
  sim.MouseUp();
  lh::test::Pump(200ms);
}

wxPoint TreeItemPoint(CLHTreeView& tree, const wxTreeItemId& item) {
  wxRect r;
  EXPECT_TRUE(tree.GetBoundingRect(item, r, true));
  return tree.ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
}

TEST_F(SessionCommandsTest, DragOfTwoRowsOntoAFolderMovesThem) {
  SelectTreeItem("Hall A");
  Click(ListCellPoint(*list, 2, 1));
  Click(ListCellPoint(*list, 3, 1), wxMOD_CONTROL);
  ASSERT_EQ(list->SelectedNames(), (std::vector<std::string>{"Press 2", "Pump [A]"}));
  const wxPoint hallB = TreeItemPoint(*tree, frame->ViewRefresh().FindTreeItemByName("Hall B"));
  bool imageShown = false;
  wxSize imageSize;
  Drag(ListCellPoint(*list, 3, 0), hallB, [&] {
    ASSERT_TRUE(frame->DragDrop().Dragging());
    imageShown = frame->DragDrop().ImageWindow() && frame->DragDrop().ImageWindow()->IsShown();
    imageSize = frame->DragDrop().Image().GetSize();
    EXPECT_EQ(tree->NodeNameOfItem(frame->DragDrop().DropTarget()), "Hall B");
    EXPECT_EQ(list->ColumnOf(listcol::kName)->GetRenderer()->GetEditorCtrl(), nullptr);
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_drag_two_rows.png"));
  });
  EXPECT_TRUE(imageShown);
  EXPECT_EQ(imageSize, wxSize(32, 32));  // several rows: the one icon image
  EXPECT_FALSE(frame->DragDrop().Dragging());
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Press 2"), "Hall B");
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Pump [A]"), "Hall B");
  EXPECT_EQ(ListColumnTexts(*list, 0), (std::vector<std::string>{"Conveyor IO", "Line switch"}));
  EXPECT_EQ(TopTreeItems(*tree)[1].first, " Hall B [2 / 3]");
}

TEST_F(SessionCommandsTest, DropsOnADeviceOrADescendantOrEmptySpaceAreRefused) {
  // A row onto a device: the placement rules refuse it.
  SelectTreeItem("Hall A");
  Click(ListCellPoint(*list, 2, 1));
  ASSERT_EQ(list->SelectedNames(), std::vector<std::string>{"Press 2"});
  Drag(ListCellPoint(*list, 2, 0), TreeItemPoint(*tree, frame->ViewRefresh().FindTreeItemByName("Gateway")));
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Press 2"), "Hall A");
  // A row onto empty tree space: no move.
  Click(ListCellPoint(*list, 2, 1));
  const wxRect treeArea = tree->GetScreenRect();
  Drag(ListCellPoint(*list, 2, 0), wxPoint(treeArea.x + 40, treeArea.GetBottom() - 10));
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Press 2"), "Hall A");

  // A folder onto a folder inside it.
  ASSERT_EQ(globals.DeviceTable.AddFolderNode("Hall A", "Bay 1"), 1);
  frame->ViewRefresh().RefreshTree();
  lh::test::Pump(100ms);
  SelectTreeItem("Hall A");
  const wxPoint hallA = TreeItemPoint(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
  Drag(hallA, TreeItemPoint(*tree, frame->ViewRefresh().FindTreeItemByName("Bay 1")), [&] {
    ASSERT_TRUE(frame->DragDrop().Dragging());
    EXPECT_FALSE(frame->DragDrop().ListDrag());  // folders alone
    EXPECT_EQ(tree->NodeNameOfItem(frame->DragDrop().DropTarget()), "Bay 1");
  });
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Hall A"), "ROOT");
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Bay 1"), "Hall A");
  // The inner folder dropped on empty tree space (right of the labels) goes to the top.
  SelectTreeItem("Bay 1");
  const wxPoint bay = TreeItemPoint(*tree, frame->ViewRefresh().FindTreeItemByName("Bay 1"));
  Drag(bay, wxPoint(treeArea.GetRight() - 30, bay.y), [&] {
    ASSERT_TRUE(frame->DragDrop().Dragging());
    EXPECT_FALSE(frame->DragDrop().DropTarget().IsOk());
  });
  EXPECT_EQ(globals.DeviceTable.GetNodeParent("Bay 1"), "ROOT");
  EXPECT_FALSE(frame->DragDrop().Dragging());
}

// --- the Applications menu ---

std::vector<std::string> MenuTexts(wxMenu* menu) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; menu && i < menu->GetMenuItemCount(); ++i) {
    const wxMenuItem* item = menu->FindItemByPosition(i);
    texts.push_back(item->IsSeparator() ? "-" : item->GetItemLabel().utf8_string());
  }
  return texts;
}

class ApplicationsMenuTest : public SessionCommandsTest {
 protected:
  void SetUp() override {
    fs::create_directories(dir.File("work"));
    recorder = WriteRecorder(dir.Path().string());
    settingsText = "[SETTINGS]\nTitle1=Gone\nPath1=" + dir.File("gone/tool") +
                   "\nWorkingDirectory1=" + dir.File("work") +
                   "\nTitle2=Recorder\nDescription2=records its start\nPath2=" + recorder +
                   "\nWorkingDirectory2=" + dir.File("work") + "\n";
    SessionCommandsTest::SetUp();
  }
  std::string recorder;
};

TEST_F(ApplicationsMenuTest, ListsTheShortcutsAndStartsOne) {
  frame->SessionCommands().BuildApplicationsMenu();
  wxMenu* apps = ApplicationsSubmenu(frame->GetMenuBar());
  ASSERT_NE(apps, nullptr);
  EXPECT_EQ(MenuTexts(apps), (std::vector<std::string>{"&Customize ...", "-", "Gone", "Recorder"}));
  // Rebuilt without duplicates.
  frame->SessionCommands().BuildApplicationsMenu();
  EXPECT_EQ(MenuTexts(apps).size(), 4u);

  // The second entry: its program, without arguments, in its working folder.
  Command(kFirstApplicationCommand + 1);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(dir.File("recorded")); }));
  EXPECT_EQ(ReadFile(dir.File("recorded")), dir.File("work") + "\n0\n");

  // A missing program: a box that names it, and the shortcut stays.
  Command(kFirstApplicationCommand);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The following application does not exist!\t\n\n" + dir.File("gone/tool") + " \t");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_EQ(globals.Settings.Titles, (std::vector<std::string>{"Gone", "Recorder"}));
  frame->SessionCommands().BuildApplicationsMenu();
  EXPECT_EQ(MenuTexts(apps), (std::vector<std::string>{"&Customize ...", "-", "Gone", "Recorder"}));

  // Customize, then the menu follows the lists.
  dialogs.onCustomize = [&] {
    globals.Settings.Titles.push_back("Third");
    globals.Settings.Descriptions.push_back("");
    globals.Settings.Paths.push_back(recorder);
    globals.Settings.WorkingDirectories.push_back("");
  };
  Command(cmd::kCustomizeApplications);
  EXPECT_EQ(MenuTexts(apps).back(), "Third");
}

// Where a menu's popup stands on the screen while it is mapped; empty otherwise.
wxRect PopupOnScreen(wxMenu* menu) {
  GtkWidget* popup = gtk_widget_get_toplevel(menu->m_menu);
  GdkWindow* window = gtk_widget_get_mapped(popup) ? gtk_widget_get_window(popup) : nullptr;
  if (window == nullptr) return {};
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  return {x, y, gdk_window_get_width(window), gdk_window_get_height(window)};
}

// What a dialog looked like on the screen when it was cancelled.
struct ShownDialog {
  std::string title;   // the title the X server showed; empty when it never showed it
  int textPixels = 0;  // dark pixels of its texts on the screen
  int facePixels = 0;  // light pixels of its face
  int area = 0;
};

// Once the X server shows the dialog under its title and it is drawn (or after 10 s), takes a
// screenshot and presses its Cancel button, as the user would.
lh::test::ModalAnswers::Answer CancelOnceDrawn(const std::string& screenshot, int cancel, ShownDialog& shown) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  return [screenshot, cancel, deadline, &shown](wxDialog& dialog) {
    const std::string title = dialog.GetTitle().utf8_string();
    const wxRect rect = dialog.GetScreenRect();
    const bool mapped = !FindWindows(title).empty();
    const int text = lh::test::CountScreenPixels(rect, lh::test::IsDarkText);
    const int face = lh::test::CountScreenPixels(rect, lh::test::IsLightFace);
    const bool drawn = mapped && text > 50 && face > rect.width * rect.height / 2;
    if (!drawn && std::chrono::steady_clock::now() < deadline) return false;  // not painted yet
    if (mapped) shown.title = title;
    shown.textPixels = text;
    shown.facePixels = face;
    shown.area = rect.width * rect.height;
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/" + screenshot));
    return lh::test::ModalAnswers::Press(cancel)(dialog);
  };
}

TEST_F(ApplicationsMenuTest, TheMenusAndTheStandInDialogsAsTheUserSeesThem) {
  frame->SessionCommands().BuildApplicationsMenu();
  frame->Raise();
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
  wxMenu* apps = ApplicationsSubmenu(frame->GetMenuBar());
  ASSERT_TRUE(apps && apps->GetParent());
  wxUIActionSimulator sim;
  sim.Char('t', wxMOD_ALT);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !PopupOnScreen(apps->GetParent()).IsEmpty(); }, 5s));
  sim.Char('a');
  // The submenu pops up with its entries drawn: dark text on a light face.
  wxRect popup;
  EXPECT_TRUE(lh::test::PumpUntil(
      [&] {
        popup = PopupOnScreen(apps);
        return !popup.IsEmpty() && lh::test::CountScreenPixels(popup, lh::test::IsDarkText) > 100;
      },
      5s))
      << popup.width << "x" << popup.height;
  EXPECT_GT(lh::test::CountScreenPixels(popup, lh::test::IsLightFace), popup.width * popup.height / 2);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_applications_menu.png"));
  sim.Char(WXK_ESCAPE);
  lh::test::Pump(100ms);
  sim.Char(WXK_ESCAPE);
  lh::test::Pump(200ms);  // the keys' releases too, before a dialog takes the focus
  EXPECT_TRUE(lh::test::PumpUntil([&] { return PopupOnScreen(apps->GetParent()).IsEmpty(); }, 5s));

  // The stock stand-ins of the item dialogs, shown under their titles: a cancelled one
  // answers nothing.
  StockCommandDialogs stock(globals, &boxes);
  const struct {
    std::string screenshot, title;
    int cancel;  // the id of its Cancel button
    std::function<bool()> answersNothing;
  } cases[] = {
      {"console_new_folder_standin.png", "Add New Folder", 1056, [&] { return stock.NewFolderName(frame).empty(); }},
      {"console_move_to_standin.png", "Move to ...", wxID_CANCEL,
       [&] { return stock.ChooseTargetFolder(frame, "Hall A") == std::nullopt; }},
      {"console_edit_notes_standin.png", "Edit Notes : Pump [A]", wxID_CANCEL,
       [&] { return stock.EditNotes(frame, "Pump [A]", "first line$<second line") == std::nullopt; }},
  };
  for (const auto& c : cases) {
    ShownDialog shown;
    lh::test::ModalAnswers answers;
    answers.Then(CancelOnceDrawn(c.screenshot, c.cancel, shown));
    EXPECT_TRUE(c.answersNothing()) << c.title;
    EXPECT_EQ(answers.Waiting(), 0u) << c.title;
    EXPECT_EQ(shown.title, c.title);
    EXPECT_GT(shown.textPixels, 50) << c.title;
    EXPECT_GT(shown.facePixels, shown.area / 2) << c.title;
  }
}

class FreshInstallTest : public SessionCommandsTest {
 protected:
  void SetUp() override {
    settingsText = "[SETTINGS]\n";
    SessionCommandsTest::SetUp();
  }
};

TEST_F(FreshInstallTest, TheBuiltInToolsFollowTheSeparator) {
  frame->SessionCommands().BuildApplicationsMenu();
  frame->SessionCommands().BuildApplicationsMenu();
  wxMenu* apps = ApplicationsSubmenu(frame->GetMenuBar());
  EXPECT_EQ(MenuTexts(apps), (std::vector<std::string>{"&Customize ...", "-", "Test Terminal (Nubi2)",
                                                       "Port Monitor (Vexo2)", "PuTTY"}));
  EXPECT_EQ(globals.Settings.Paths,
            (std::vector<std::string>{dir.File("bin") + "/nubi2", dir.File("bin") + "/vexo2", "/usr/bin/putty"}));
  EXPECT_EQ(globals.Settings.WorkingDirectories, std::vector<std::string>(3, dir.File("bin")));
  EXPECT_EQ(globals.Settings.ShowDefaultApps, 0);
  // Nubi2 not built beside the console: the clear box, and the menu keeps it.
  Command(kFirstApplicationCommand);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The following application does not exist!\t\n\n" + dir.File("bin") + "/nubi2 \t");
  EXPECT_EQ(MenuTexts(apps).size(), 5u);
}

TEST_F(ApplicationsMenuTest, FiftyEntriesAtMost) {
  for (int i = 3; i <= 60; ++i) {
    globals.Settings.Titles.push_back("App " + std::to_string(i));
    globals.Settings.Descriptions.push_back("");
    globals.Settings.Paths.push_back(recorder);
    globals.Settings.WorkingDirectories.push_back("");
  }
  frame->SessionCommands().BuildApplicationsMenu();
  EXPECT_EQ(MenuTexts(ApplicationsSubmenu(frame->GetMenuBar())).size(), 52u);
}

// --- the support page ---

TEST(SupportPage, OnlyWebAddressesFromTheSettingsFile) {
  TempDir dir;
  const std::string ini = dir.File("LTHDCfg.ini");
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"https://support.plant.example/lthd", "https://support.plant.example/lthd"},
      {"http://10.0.0.5/updates", "http://10.0.0.5/updates"},
      {"file:///etc/passwd", kDefaultSupportPage},
      {"--new-window https://x.example", kDefaultSupportPage},
      {"https://x.example/a b", kDefaultSupportPage},
      {"", kDefaultSupportPage},
  };
  for (const Case& c : cases) {
    WriteFile(ini, std::string("[SETTINGS]\nSupportPage=") + c.value + "\n");
    EXPECT_EQ(SupportPageAddress(ini), c.expected) << c.value;
  }
  EXPECT_EQ(SupportPageAddress(dir.File("missing.ini")), kDefaultSupportPage);
}

}  // namespace
}  // namespace lh::console::test

namespace lh::console::test {
namespace {

// --- the shortcut editor ---

class ShortcutDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.Titles = {"Editor", "Scope"};
    settings.Descriptions = {"text", "serial scope"};
    settings.Paths = {"/usr/bin/editor", "/opt/scope/run"};
    settings.WorkingDirectories = {"/tmp", "/opt/scope"};
    dlg = new CCustomAppDlg(nullptr, settings, &boxes);
    dlg->Show();
    lh::test::Pump(200ms);
  }
  void TearDown() override {
    dlg->Destroy();
    lh::test::Pump(50ms);
  }
  std::vector<std::string> Choices() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < dlg->ShortcutList()->GetCount(); ++i) {
      out.push_back(dlg->ShortcutList()->GetString(i).utf8_string());
    }
    return out;
  }
  std::string Buttons() const {
    return std::string(dlg->AddEnabled() ? "A" : "-") + (dlg->UpdateEnabled() ? "U" : "-") +
           (dlg->RemoveEnabled() ? "R" : "-");
  }

  AppSettings settings;
  RecordingBoxes boxes;
  CCustomAppDlg* dlg = nullptr;
};

TEST_F(ShortcutDialogTest, ChooseNewAddUpdateAndRemove) {
  EXPECT_EQ(Choices(), (std::vector<std::string>{"Editor", "Scope"}));
  EXPECT_EQ(Buttons(), "A--");
  dlg->Choose(1);
  EXPECT_EQ(dlg->GetFields().command, "/opt/scope/run");
  EXPECT_EQ(dlg->GetFields().workingFolder, "/opt/scope");
  EXPECT_EQ(Buttons(), "--R");
  lh::test::Pump(200ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_application_shortcuts.png"));

  // Missing name or command, and a name in use (exactly): refused with their boxes.
  struct Case {
    CCustomAppDlg::Fields fields;
    const char* box;  // null: added
  };
  const Case cases[] = {
      {{"", "d", "/bin/x", ""},
       "The Shortcut Name / Path is missing! \nPlease enter all the required information before adding the new "
       "shortcut."},
      {{"Logger", "d", "", ""},
       "The Shortcut Name / Path is missing! \nPlease enter all the required information before adding the new "
       "shortcut."},
      {{"Scope", "d", "/bin/x", ""},
       "The Shortcut Name has already been used! \nPlease change the name before adding the new shortcut."},
      {{"SCOPE", "upper case", "/bin/x", "/srv"}, nullptr},
  };
  for (const Case& c : cases) {
    boxes.boxes.clear();
    dlg->OnNew();
    EXPECT_EQ(Buttons(), "A--");
    dlg->TypeFields(c.fields);
    dlg->OnAdd();
    if (c.box) {
      ASSERT_EQ(boxes.boxes.size(), 1u) << c.fields.name;
      EXPECT_EQ(boxes.boxes[0].text, c.box);
      EXPECT_EQ(boxes.boxes[0].title, "Application Shortcuts ...");
      EXPECT_EQ(settings.Titles.size(), 2u);
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
    }
  }
  EXPECT_EQ(settings.Titles, (std::vector<std::string>{"Editor", "Scope", "SCOPE"}));
  EXPECT_EQ(settings.WorkingDirectories.back(), "/srv");
  EXPECT_EQ(dlg->Chosen(), 2);

  // Update renames the chosen one, even to a name in use: two of one name.
  dlg->Choose(0);
  dlg->TypeFields({"Scope", "now a scope", "/opt/other", "/var"});
  EXPECT_EQ(Buttons(), "-UR");
  dlg->OnUpdate();
  EXPECT_EQ(settings.Titles, (std::vector<std::string>{"Scope", "Scope", "SCOPE"}));
  EXPECT_EQ(settings.Paths[0], "/opt/other");
  EXPECT_EQ(Choices(), (std::vector<std::string>{"Scope", "Scope", "SCOPE"}));
  EXPECT_EQ(Buttons(), "--R");

  // Remove takes every entry of the name from the lists, the chosen one from the choice.
  dlg->Choose(1);
  dlg->OnRemove();
  EXPECT_EQ(settings.Titles, std::vector<std::string>{"SCOPE"});
  EXPECT_EQ(settings.Paths, std::vector<std::string>{"/bin/x"});
  EXPECT_EQ(Choices(), (std::vector<std::string>{"Scope", "SCOPE"}));
  EXPECT_EQ(dlg->GetFields().name, "");
  EXPECT_EQ(Buttons(), "A--");

  // Update without a chosen shortcut.
  boxes.boxes.clear();
  dlg->OnUpdate();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "Unable to update the shortcut record! \nThe original record of the shortcut is missing.");
}

TEST_F(ShortcutDialogTest, ANameOfMoreThanThirtyCharactersCannotBeTyped) {
  dlg->OnNew();
  wxWindow* name = dlg->FindWindow(CCustomAppDlg::kNameId);
  ASSERT_NE(name, nullptr);
  name->SetFocus();
  lh::test::Pump(100ms);
  wxUIActionSimulator sim;
  sim.Text(std::string(35, 'n').c_str());
  lh::test::Pump(200ms);
  EXPECT_EQ(dlg->GetFields().name, std::string(30, 'n'));
  EXPECT_EQ(Buttons(), "A--");
}

}  // namespace
}  // namespace lh::console::test
