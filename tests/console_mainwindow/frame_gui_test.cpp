// The main window in this process under Xvfb: it starts from a fixture settings file and a
// session, shows its panes, answers registered messages, and closes writing both files.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "desktop_opener.hpp"
#include "ini/ini_file.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/log_dialogs.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/view_images.hpp"
#include "message_bus.hpp"
#include "modal_answers.hpp"
#include "registered_messages.hpp"
#include "shared/about_dlg.hpp"
#include "shared/command_ids.hpp"
#include "shared/documentation_dlg.hpp"
#include "shared/gui_helpers.hpp"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// The tests run the real CMainFrame on a temporary data folder and check its widgets, the call log
// and the files it leaves behind. The fixture writes settings and a small session, and MakeFrame
// hands the window its fakes, recorded boxes and short waits. OnCreate has to succeed before a
// window is used; after that, commands, bus messages and closing are served by the event loop, so
// the tests pump it until the result shows. A second MessageBus on the same path plays another
// console. CMainFrame::Instance() turning null tells that the window is gone.
std::string Fixture(const std::string& name) { return std::string(LH_MAINWINDOW_FIXTURES) + "/" + name; }

DeviceRecord Device(const std::string& name, const std::string& parent, int status, const std::string& ip) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = DeviceKind::DeviceServer;
  r.ParentName = parent;
  r.Status = status;
  r.ModelCode = "KT-2400";
  r.IpAddress = ip;
  r.SubnetMask = "255.255.255.0";
  r.MacAddress = "00:C0:4E:10:20:" + ip.substr(ip.rfind('.') + 1);
  r.SoftwareVersion = "Calvorin 9.02";
  r.InUse = 1;
  return r;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is global to the process. It is set first so that paths from GetProgramPath
    // lead into the temporary folder, and TearDown clears it again for the next test.
    SetProgramDataFolder(dir.Path().string());
    std::filesystem::copy_file(Fixture("LTHDCfg.ini"), dir.File("LTHDCfg.ini"));
    WriteSession();
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
  }
  void TearDown() override {
    // A test may have closed the window already, so it is looked up rather than remembered.
    // Destroy takes effect in the event loop; the pump lets that happen while the bus, fakes and
    // boxes the window points to still exist.
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    Pump(50ms);
    SetProgramDataFolder("");
  }

  void WriteSession() {
    CUIStruct maker;
    maker.AddFolderNode("ROOT", "Plant A");
    maker.AddFolderNode("Plant A", "Line 1");
    maker.AddDeviceNode(Device("Press 7", "Line 1", DeviceStatus::OnLine, "192.168.10.17"));
    maker.AddDeviceNode(Device("Oven 2", "Line 1", DeviceStatus::OffLine, "192.168.10.22"));
    maker.AddDeviceNode(Device("Gate", "ROOT", DeviceStatus::OnLine, "192.168.10.5"));
    ASSERT_EQ(maker.SaveSession(dir.File("LTHDDefSes.lhsx")), 1);
  }

  // The window keeps pointers to members of the fixture and belongs to wxWidgets, so nobody
  // deletes it by hand. Only the test of two restarts in a row passes a wait of its own.
  CMainFrame* MakeFrame(std::chrono::milliseconds restartWait = 0ms) {
    MainFrameDeps deps;
    deps.library = &library;
    deps.files = &files;
    deps.bus = &bus;
    deps.boxes = &boxes;
    // The lambda captures the fixture, not the value, so a test can change `answer` after the
    // window is made. The entry has the form FakeHost uses, "ask " and the title.
    deps.askYesNo = [this](const std::string&, const std::string& title) {
      log.Add("ask " + title);
      return answer;
    };
    // FakeFiles decides by path whether these can be opened, so no library has to exist on disk; a
    // test makes one fail by adding its path to `missing`.
    deps.libraryPaths = {dir.File("libLHLib.so"), dir.File("libJXLib.so")};
    deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
    deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
    deps.timings.splashMs = 200;
    deps.timings.startupWait = 0ms;
    deps.timings.restartWait = restartWait;
    deps.timings.closeRetryMs = 50;
    return new CMainFrame(globals, std::move(deps));
  }

  static void Pump(std::chrono::milliseconds d) { lh::test::Pump(d); }

  std::string Setting(const std::string& key) {
    return ini::GetString(dir.File("LTHDCfg.ini"), "SETTINGS", key, "<none>", 254).value;
  }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  // Stands before `library` and `files`, which keep a reference to it: members are destroyed in
  // reverse order, so the log outlives both.
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  bool answer = true;
};

TEST_F(MainFrameTest, StartsShowsItsPanesAndClosesWritingSettingsAndSession) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->SetTitle("Lanterhold");
  frame->Show();
  // The window gets its stored place only after the X server has dealt with it, so the right edge
  // from the settings file is waited for, not read at once.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->GetScreenRect().right == 1040; }, 3s))
      << frame->GetScreenRect().left << "," << frame->GetScreenRect().right;
  frame->SetCurrentFolder("Line 1");
  frame->Core().OnRegisteredMessage({"Update the User Interface", 0, 0});
  frame->Views().tree->ExpandAll();
  Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-main-window.png"));

  EXPECT_EQ(CMainFrame::Instance(), frame);
  EXPECT_EQ(globals.StatusBar.bar, frame->StatusBar());
  EXPECT_EQ(globals.DeviceTable.GetCount(), 5);
  EXPECT_EQ(frame->Views().tree->GetCount(), 5u);  // five nodes below the hidden "ROOT"
  // The list shows only what lies directly in the current folder: Press 7 and Oven 2, not Gate.
  EXPECT_EQ(frame->Views().list->Rows().size(), 2u);
  EXPECT_EQ(frame->Views().list->GetColumnWidth(0), 150);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneCurrentItem), "Line 1");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneDeviceCount), "2");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_TRUE(frame->TimerRunning());
  // The setting holds seconds and the timer takes milliseconds: a PollingInterval of 60 gives
  // 60000.
  EXPECT_EQ(frame->TimerInterval(), 60000);
  // Labels were on in the file: wide buttons with text, the View item checked.
  EXPECT_EQ(frame->ToolbarButtonSize(), wxSize(56, 56));
  EXPECT_TRUE(frame->ToolBar()->HasFlag(wxTB_TEXT));
  EXPECT_TRUE(frame->GetMenuBar()->IsChecked(cmd::ToWx(cmd::kLabelToolbarButtons)));
  EXPECT_EQ(frame->ToolBar()->GetToolsCount(), 14u);
  EXPECT_EQ(frame->ToolBar()->GetToolShortHelp(cmd::ToWx(cmd::kScanNetwork)), "Scan");

  frame->Close();
  // Closing asks first, gets the default yes, and ends in the event loop. From here on `frame`
  // points to a deleted window and must not be used.
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 3s));
  Pump(50ms);
  EXPECT_EQ(log.Count("ask Exit to Windows ..."), 1);
  EXPECT_EQ(globals.StatusBar.bar, nullptr);
  // Every setting went back, with the window and the columns as they were.
  EXPECT_EQ(Setting("PollingInterval"), "60");
  EXPECT_EQ(Setting("LabelToolbarButtons"), "1");
  EXPECT_EQ(Setting("WindowRight"), "1040");
  EXPECT_EQ(Setting("ColumnWidth4"), "130");
  EXPECT_NE(Setting("IgnoreOfflineDuplicateIp"), "0");
  // A fresh object loads the session, so the count and the parent come from the file and not from
  // the table still in memory.
  CUIStruct reread;
  ASSERT_EQ(reread.LoadSession(dir.File("LTHDDefSes.lhsx")), 1);
  EXPECT_EQ(reread.GetCount(), 5);
  EXPECT_EQ(reread.GetNodeParent("Oven 2"), "Line 1");
  const std::string events = ReadFile(dir.File("LTHDLog.lhl"));
  EXPECT_NE(events.find("Application started"), std::string::npos);
  EXPECT_NE(events.find("Exit to Windows ..."), std::string::npos);
}

TEST_F(MainFrameTest, LogFileMenuAndDocumentationOpenTheirDialogs) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(50ms);
  // Each dialog is met in its own loop and closed: Cancel in the settings, Close in the other.
  std::vector<std::string> seen;
  lh::test::ModalAnswers answers;
  answers
      .Then([&](wxDialog& dialog) {
        if (dynamic_cast<CLogSettingsDlg*>(&dialog) != nullptr) seen.push_back("settings");
        return lh::test::ModalAnswers::Press(wxID_CANCEL)(dialog);
      })
      .Then([&](wxDialog& dialog) {
        if (dynamic_cast<CDocumentationDlg*>(&dialog) != nullptr) seen.push_back("documentation");
        return lh::test::ModalAnswers::Press(wxID_OK)(dialog);
      });
  frame->PostCommand(cmd::kLogSettings);
  // Both conditions are needed: the answer leaves the queue while its dialog is still closing, and
  // the next command should only be sent when no modal dialog is left.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Waiting() == 1 && frame->OpenModalDialogs() == 0; }));
  frame->PostCommand(cmd::kDocumentation);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Waiting() == 0 && frame->OpenModalDialogs() == 0; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"settings", "documentation"}));
  // No catalogue yet: its box, and the Docs folder made in the data folder. No server is set
  // either, so none could have come: the box names the setting.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Docs")));
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text,
            "The Documentation catalog file cannot be accessed!\t\n\nNo documentation server is set: name one with "
            "the setting DocumentationServer in section [SETTINGS] of LTHDCfg.ini.");

  frame->PostCommand(cmd::kViewLog);
  CLogViewDlg* viewer = nullptr;
  // The log viewer is modeless, so ModalAnswers does not meet it. It is searched for among the
  // top-level windows until it is there and shown.
  ASSERT_TRUE(lh::test::PumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (auto* v = dynamic_cast<CLogViewDlg*>(w)) viewer = v;
    }
    return viewer != nullptr && viewer->IsShown();
  }));
  EXPECT_EQ(viewer->GetParent(), frame);
  EXPECT_EQ(dynamic_cast<wxTextCtrl*>(viewer->FindWindow(1081))->GetValue(), wxString(globals.Settings.LogFilename));
  // Done destroys it.
  wxCommandEvent done(wxEVT_BUTTON, wxID_OK);
  viewer->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(done);
  // The viewer is deleted later in the loop, so `viewer` may dangle by now. The search goes
  // through the window list again and does not touch the old pointer.
  EXPECT_TRUE(lh::test::PumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (dynamic_cast<CLogViewDlg*>(w)) return false;
    }
    return true;
  }));
}

// Help > About from the menu bar shows the About box over the window; its OK closes it.
TEST_F(MainFrameTest, AboutFromTheHelpMenuShowsTheAboutBox) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(50ms);
  wxMenuItem* about = frame->GetMenuBar()->FindItem(cmd::ToWx(cmd::kAbout));
  ASSERT_NE(about, nullptr);
  lh::test::ModalAnswers answers;
  bool overFrame = false;
  answers.Then([&](wxDialog& dialog) {
    // Type and parent are noted while the dialog is open, as it may be gone once the pump returns.
    overFrame = dynamic_cast<CAboutDlg*>(&dialog) != nullptr && dialog.GetParent() == frame;
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-about-box.png"));
    return lh::test::ModalAnswers::Press(wxID_OK)(dialog);
  });
  // wxQueueEvent takes over the event and returns at once. The dialog then opens inside the loop
  // that PumpUntil runs, where the queued answer closes it.
  wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, about->GetId()));
  ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Seen().size() == 1 && answers.Waiting() == 0; }));
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"About Lanterhold"});
  EXPECT_TRUE(overFrame);
}

// Help and Documentation from the menu when the desktop's opener fails: the boxes blame the
// opener in its own words, or the missing server setting, not files that are there.
TEST_F(MainFrameTest, HelpAndDocumentationSayWhatFailedWhenTheOpenerCannotShowThem) {
  std::filesystem::create_directories(dir.File("path"));
  FailingOpenerOnPath opener(dir.File("path"));
  SetHelperMessageBoxes(&boxes);
  // The helper boxes are global to the process and point into this fixture. The destructor resets
  // them on every way out, including the early return of a failed ASSERT.
  struct Unwire {
    ~Unwire() { SetHelperMessageBoxes(nullptr); }
  } unwire;
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(50ms);
  // The help pages are installed.
  ASSERT_FALSE(ResolveHelpPage(HelpFolder(), HelpCommand::kContents, 0).empty());

  // Help > Help Contents, as the menu sends it.
  frame->PostCommand(cmd::kHelpContents);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); })) << opener.Calls();
  // One line means one call: the opener was given the contents page once and not tried again after
  // failing.
  EXPECT_EQ(opener.Calls(), ResolveHelpPage(HelpFolder(), HelpCommand::kContents, 0) + "\n");
  EXPECT_EQ(boxes.boxes[0].title, "Help System Error ...");
  EXPECT_EQ(boxes.boxes[0].text.find("Unable to find the most recent help files!"), std::string::npos)
      << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find(FailingOpenerOnPath::kComplaint), std::string::npos) << boxes.boxes[0].text;

  // Help > Documentation: the user presses "Browse ..." and then the catalogue download.
  boxes.boxes.clear();
  std::vector<std::string> pressed;
  lh::test::ModalAnswers answers;
  // A step that returns false stays in the queue and is called again, so this one walks through
  // three stages. With one box and nothing pressed it presses 1390, with two boxes 1392, and with
  // three it closes the dialog. In between, the count does not fit and it waits.
  answers.Then([&](wxDialog& dialog) {
    if (dynamic_cast<CDocumentationDlg*>(&dialog) == nullptr) {
      ADD_FAILURE() << "not the Documentation dialog: " << dialog.GetTitle().utf8_string();
      // A wrong dialog is cancelled after the failure is noted; left open, its modal loop would
      // hold up the test.
      return lh::test::ModalAnswers::Press(wxID_CANCEL)(dialog);
    }
    // The catalogue's box at opening, then one box per button.
    if (pressed.size() + 1 != boxes.boxes.size()) return false;
    if (pressed.size() == 2) {
      pressed.push_back("close");
      return lh::test::ModalAnswers::Press(wxID_OK)(dialog);
    }
    const int next = pressed.empty() ? 1390 : 1392;
    lh::test::ModalAnswers::Press(next)(dialog);
    pressed.push_back(std::to_string(next));
    return false;
  });
  frame->PostCommand(cmd::kDocumentation);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return pressed.size() == 3 && answers.Waiting() == 0; }, 10s))
      << boxes.boxes.size();
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Documentation ..."});
  ASSERT_EQ(boxes.boxes.size(), 3u);
  // Browse: the folder could not be shown, in the opener's words; no PDF reader is blamed.
  EXPECT_EQ(boxes.boxes[1].title, "Documentation ...");
  EXPECT_NE(boxes.boxes[1].text.find("Unable to show the folder " + dir.File("Docs")), std::string::npos)
      << boxes.boxes[1].text;
  EXPECT_NE(boxes.boxes[1].text.find(FailingOpenerOnPath::kComplaint), std::string::npos) << boxes.boxes[1].text;
  EXPECT_EQ(boxes.boxes[1].text.find("Acrobat"), std::string::npos) << boxes.boxes[1].text;
  // The catalogue download without a server: the setting, not the catalogue file.
  EXPECT_EQ(boxes.boxes[2].text,
            "No documentation server is set: name one with the setting DocumentationServer in section [SETTINGS] "
            "of LTHDCfg.ini.");
}

TEST_F(MainFrameTest, AnsweringNoKeepsTheWindowOpen) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(50ms);
  answer = false;
  frame->Close();
  // Nothing is expected to happen, so there is no condition to wait for; the loop runs for a fixed
  // time in which a wrong close would have shown.
  Pump(100ms);
  EXPECT_EQ(CMainFrame::Instance(), frame);
  EXPECT_TRUE(frame->IsShown());
  // The log may not exist at all, which is fine too. && keeps ReadFile from being called in that
  // case.
  EXPECT_FALSE(std::filesystem::exists(dir.File("LTHDLog.lhl")) &&
               ReadFile(dir.File("LTHDLog.lhl")).find("Exit to Windows") != std::string::npos);
}

TEST_F(MainFrameTest, MissingLibraryEndsTheProgramBeforeTheWindowShows) {
  files.missing.insert(dir.File("libJXLib.so"));
  CMainFrame* frame = MakeFrame();
  EXPECT_FALSE(frame->OnCreate());
  Pump(50ms);
  // The window goes away by itself after OnCreate fails, so the test must not use `frame` or
  // destroy it.
  EXPECT_EQ(CMainFrame::Instance(), nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  // The text is the one FakeFiles reports for the missing path, passed on unchanged.
  EXPECT_EQ(boxes.boxes[0].text, "No such file or directory");
  // The session on disk has five nodes. An empty table shows that the libraries are checked before
  // the session is loaded.
  EXPECT_EQ(globals.DeviceTable.GetCount(), 0);
}

TEST_F(MainFrameTest, LabelsToggleAndPanesCycleByKeyboardCommands) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(100ms);
  // Taken before the toggle: the real height depends on theme and font, so the test only asks that
  // the bar without labels is lower.
  const int withLabels = frame->ToolBar()->GetSize().y;
  frame->OnLabelToolbarButtons();
  Pump(100ms);
  EXPECT_EQ(globals.Settings.LabelToolbarButtons.load(), 0);
  EXPECT_EQ(frame->ToolbarButtonSize(), wxSize(40, 40));
  EXPECT_FALSE(frame->ToolBar()->HasFlag(wxTB_TEXT));
  EXPECT_FALSE(frame->GetMenuBar()->IsChecked(cmd::ToWx(cmd::kLabelToolbarButtons)));
  EXPECT_LT(frame->ToolBar()->GetSize().y, withLabels);
  EXPECT_TRUE(frame->ToolBar()->IsShown());

  // Next pane: tree detail, tree, list detail, list, and round again; previous goes back.
  const ConsoleViews& v = frame->Views();
  // The ring needs a known start. The pump lets the focus event arrive, from which the window
  // knows its active view.
  v.treeDetails->SetFocus();
  Pump(30ms);
  std::vector<wxWindow*> seen;
  // Four steps over four panes end where they began, so the wrap from the list back to the tree
  // detail is covered as well.
  for (int i = 0; i < 4; ++i) {
    wxCommandEvent next(wxEVT_MENU, cmd::ToWx(cmd::kNextPane));
    frame->ProcessWindowEvent(next);
    Pump(30ms);
    seen.push_back(frame->ActiveView());
  }
  EXPECT_EQ(seen, (std::vector<wxWindow*>{v.tree, v.listDetails, v.list, v.treeDetails}));
  frame->OnPrevPane();
  Pump(30ms);
  EXPECT_EQ(frame->ActiveView(), v.list);
}

TEST_F(MainFrameTest, AltXRunsExitThroughTheAcceleratorTableOtherKeysPassOn) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  frame->Raise();
  // The simulator sends real key events to whatever has the focus, so the window is raised and the
  // list focused before any key is pressed.
  frame->Views().list->SetFocus();
  Pump(200ms);
  // With no as the answer the window survives Alt+X, and the logged question alone proves that the
  // exit command ran.
  answer = false;
  wxUIActionSimulator keys;
  // A plain key goes first, while the log cannot yet hold the question: it must reach the list
  // without starting the exit.
  keys.Char('q');
  Pump(200ms);
  EXPECT_FALSE(log.Has("ask Exit to Windows ..."));
  keys.Char('x', wxMOD_ALT);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return log.Has("ask Exit to Windows ..."); }, 3s));
}

TEST_F(MainFrameTest, RegisteredMessagesFromTheBusReachTheFrame) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(50ms);
  msgbus::MessageBus other;
  std::string error;
  ASSERT_TRUE(other.Start(dir.File("bus"), &error)) << error;

  other.Broadcast({"Lock everything from the user access", 0, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !frame->IsEnabled(); }, 3s));
  // Two locks in all, then one unlock: the window being enabled again shows that locks are not
  // counted.
  other.Broadcast({"Lock everything from the user access", 0, 0});
  other.Broadcast({"Unlock everything which is locked", 0, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsEnabled(); }, 3s));

  other.Broadcast({"Restart Lanterhold Protocol Driver", 0, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] { return log.Has("start driver"); }, 3s));
  // "start driver" is logged in the middle of the restart. The short pump lets the rest run, which
  // puts the panes back to "Ready " and empty.
  Pump(50ms);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneMessages), "");

  // The pane already reads "Ready ", so it is changed first; otherwise the check below would hold
  // without the message having arrived.
  frame->SetStatusPaneText(kPaneState, "Busy", false);
  other.Broadcast({"Reset Status bar messages", 192, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->StatusBar()->PaneText(kPaneState) == "Ready "; }, 3s));
}

TEST_F(MainFrameTest, ARestartIsNotInterruptedByTheNextMessage) {
  CMainFrame* frame = MakeFrame(300ms);
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  std::vector<std::chrono::steady_clock::time_point> starts;
  library.onStart = [&] { starts.push_back(std::chrono::steady_clock::now()); };
  msgbus::MessageBus other;
  std::string error;
  ASSERT_TRUE(other.Start(dir.File("bus"), &error)) << error;
  other.Broadcast({"Restart Lanterhold Protocol Driver", 0, 0});
  // Sent right behind the first, so it comes in while the first restart is still in its 300 ms
  // wait.
  other.Broadcast({"Restart Lanterhold Protocol Driver", 0, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] { return starts.size() == 2; }, 5s));
  // The second waits for the first to end, its own wait included; the panes keep painting.
  EXPECT_GE(starts[1] - starts[0], 290ms);
}

TEST_F(MainFrameTest, ClosingBroadcastsTheRestartToOtherConsolesOnly) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  msgbus::MessageBus other;
  std::string error;
  ASSERT_TRUE(other.Start(dir.File("bus"), &error)) << error;
  // The listener may be called on the bus's own thread, so `texts` is filled and polled under the
  // mutex.
  struct Heard : msgbus::BusListener {
    std::mutex m;
    std::vector<std::string> texts;
    void OnBusMessage(const msgbus::BusMessage& message) override {
      std::lock_guard<std::mutex> lock(m);
      texts.push_back(message.text);
    }
  } heard;
  other.AddListener(&heard);
  frame->Close();
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] {
        std::lock_guard<std::mutex> lock(heard.m);
        return !heard.texts.empty();
      },
      3s));
  // The first message ends the wait above; this pump gives a second, unwanted one time to arrive,
  // so that the comparison can prove there was exactly one.
  Pump(100ms);
  // Taken off the bus before `texts` is read without the lock and before `heard`, a local object,
  // goes out of scope.
  other.RemoveListener(&heard);
  EXPECT_EQ(heard.texts, std::vector<std::string>{"Restart Lanterhold Protocol Driver"});
  // The closing console does not restart the driver itself.
  EXPECT_FALSE(log.Has("start driver"));
}

TEST_F(MainFrameTest, StatusPaneTextFromAWorkerThreadArrivesInOrder) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  std::thread worker([frame] {
    frame->SetStatusPaneText(kPaneMessages, "Refreshing All ...", false);
    frame->SetStatusPaneText(kPaneState, "Busy", true);
    frame->SetStatusPaneText(kPaneState, "Ready ", true);
    frame->SetStatusPaneText(kPaneMessages, "", false);
    // 194 is not one of the panes, and the call must pass without effect on the others.
    frame->SetStatusPaneText(194, "ignored", false);
  });
  // The join comes before any pumping, so the calls must not wait for the GUI thread, which would
  // deadlock here. They are queued and carried out in the loop below; the emptied message pane
  // comes last.
  worker.join();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->StatusBar()->PaneWidth(kPaneMessages) == kEmptyPaneWidth; }, 3s));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

}  // namespace
}  // namespace lh::console::test

namespace lh::console::test {
namespace {

// Widths are scaled on loading and unscaled on saving, so an error of one pixel would make columns
// creep with each start. Scales below 1 are left out: there several stored widths would fall on
// one pixel width and could not be told apart. At 1.35, 100 becomes 135 and comes back as 100.
TEST(ColumnWidths, StoredWidthsSurviveTheRoundTripThroughTheListsFont) {
  for (double scale : {1.0, 1.2, 1.3526, 1.5, 2.0, 2.75}) {
    for (int stored = 1; stored <= 600; ++stored) {
      ASSERT_EQ(UnscaleColumnWidth(ScaleColumnWidth(stored, scale), scale), stored) << scale;
    }
  }
  EXPECT_EQ(ScaleColumnWidth(100, 1.35), 135);
  EXPECT_EQ(UnscaleColumnWidth(135, 1.35), 100);
}

TEST_F(MainFrameTest, FirstWindowShowsWholeColumnsAndEveryToolbarButton) {
  // A first start: no settings file, one device with texts as long as real ones.
  std::filesystem::remove(dir.File("LTHDCfg.ini"));
  CUIStruct maker;
  DeviceRecord d = Device("Device 07:00:01", "ROOT", DeviceStatus::OnLineTcp, "192.168.10.17");
  d.SoftwareVersion = "Calvorin 9.02.1";
  maker.AddDeviceNode(d);
  // Overwrites the session from SetUp, so the window starts with this one device at the root.
  ASSERT_EQ(maker.SaveSession(dir.File("LTHDDefSes.lhsx")), 1);
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCreate());
  frame->Show();
  Pump(300ms);

  // Every button in sight at the first window's size, none behind the overflow arrow.
  wxToolBar* bar = frame->ToolBar();
  // The best size is the room all buttons need; if it were wider than the bar, some would move
  // behind the arrow.
  EXPECT_LE(bar->GetBestSize().x, bar->GetClientSize().x);
  EXPECT_EQ(bar->GetMinSize().y, 56);
  EXPECT_GE(bar->GetSize().y, 56);
  frame->OnLabelToolbarButtons();
  Pump(100ms);
  EXPECT_EQ(bar->GetMinSize().y, 40);
  EXPECT_GE(bar->GetSize().y, 40);
  // Switched back on, so the column checks and the close below run in the state the window started
  // with.
  frame->OnLabelToolbarButtons();

  // Headings and cells whole in the list's own font.
  CLHListView* list = frame->Views().list;
  ASSERT_EQ(list->Rows().size(), 1u);
  const ListRowView& row = list->Rows()[0];
  constexpr int kPadding = 12;  // the cell's and the heading's margins
  for (int c = 0; c < kListColumnCount; ++c) {
    const int width = list->ColumnOf(c)->GetWidth();
    // A heading needs room for the header's margins and the sort triangle as well.
    EXPECT_GE(width, list->GetTextExtent(CLHListView::kColumns[c].heading).x + 2 * kPadding + 16) << c;
    // Only the name column draws a picture, so only there do its width and a gap of 4 pixels come
    // on top of the text.
    const int picture = c == listcol::kName ? kListImageWidth + 4 : 0;
    EXPECT_GE(width, picture + list->GetTextExtent(wxString::FromUTF8(row.cells[c])).x + kPadding)
        << c << " " << row.cells[c];
  }

  // The file keeps the widths it had, not the stretch of the last column.
  answer = true;
  frame->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 3s));
  // The columns on screen are scaled to the font and the last one is stretched, but the file gets
  // the unscaled widths. The keys count from 1 and the array from 0, so ColumnWidth1 is compared
  // with expected[0], "130".
  const char* expected[] = {"130", "85", "90", "100", "100", "120"};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Setting("ColumnWidth" + std::to_string(n)), expected[n - 1]) << n;
}

}  // namespace
}  // namespace lh::console::test
