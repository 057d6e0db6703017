// The Log File Settings dialog and the Log File Viewer as real windows under Xvfb, on the
// console's own objects.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core_test_util.hpp"
#include "ini/ini_file.hpp"
#include "mainwindow/log_dialogs.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// Runs the two log dialogs as live top-level windows over one ConsoleGlobals, with a small tree of
// folders and devices and a log path in a temporary folder. A test opens a dialog, reaches its
// controls by number and pumps events until the work it waits for is done. Most clicks are
// imitated by helpers, while a few go through the real pointer and keyboard. Results are then read
// from the controls, from the device table and settings behind them, or from the log file on disk.
// Dialogs are created with new and end through Destroy, either in the test or in TearDown.
DeviceRecord Row(const std::string& name, const std::string& parent, int kind) {
  DeviceRecord r;
  r.Name = name;
  r.ParentName = parent;
  r.Kind = kind;
  r.InUse = 1;
  r.IpAddress = "192.168.10.5";
  return r;
}

class LogDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    WireConsoleGlobals(globals, &boxes);
    // The event log and the settings each hold the file name for themselves, so both get the same
    // path.
    globals.EventLog.SetFileName(logPath);
    globals.Settings.LogFilename = logPath;
    globals.Settings.MaximumLogSize = 10;
    globals.Settings.LogDeviceEvents = 1;
    globals.Settings.LogApplicationEvents = 1;
    globals.Settings.DoNotLogPolling = 1;
    CUIStruct& t = globals.DeviceTable;
    t.AddFolderNode("ROOT", "Plant A");
    t.AddFolderNode("Plant A", "Line 1");
    t.AddDeviceNode(Row("Press 7", "Line 1", DeviceKind::DeviceServer));
    t.AddDeviceNode(Row("Oven 2", "Line 1", DeviceKind::DeviceServer));
    t.AddDeviceNode(Row("Gate", "ROOT", DeviceKind::IoLinkMaster));
    // Gate is left out, so the tree has an unwatched device to show beside the two watched ones.
    for (const char* watched : {"Press 7", "Oven 2"}) {
      t.ModifyNode(watched, [](DeviceRecord& r) { r.WatchForLogging = 1; });
    }
  }
  void TearDown() override {
    // Destroy queues a top-level window for deletion instead of deleting it here. The pump below
    // lets that deletion happen while globals and boxes, which the dialogs were given, still
    // exist.
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    lh::test::Pump(50ms);
    // The folder and the opener are set through free functions and do not belong to the fixture,
    // so they are put back before the next test.
    SetProgramDataFolder("");
    SetShellOpener({});
  }
  // Reads the flag from the device table and not from the tree, which shows whether a click
  // reached the data. The name must be a node of the table.
  int Watch(const std::string& name) { return globals.DeviceTable.GetNode(name)->WatchForLogging; }
  // Reads the log back from disk, from Event1 up to the stored count. A file without a count gives
  // an empty list.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    const long n = std::atol(ini::GetString(logPath, "Events", "Events Count", "0", 64).value.c_str());
    for (long i = 1; i <= n; ++i) {
      const std::string e = ini::GetString(logPath, "Events", "Event" + std::to_string(i), "", 4096).value;
      // The text begins three characters after the tab, past the two spaces: "APP    \t  entry 7"
      // gives "entry 7". An entry must contain this separator.
      out.push_back(e.substr(e.find("\t  ") + 3));
    }
    return out;
  }
  // Gives null when the number is unknown or the control is of another class. Callers use the
  // result directly, so number and type must match.
  template <typename T>
  T* Control(wxWindow* dlg, int id) {
    return dynamic_cast<T*>(dlg->FindWindow(id));
  }
  // A click on a check box as the control reports it.
  void Click(wxCheckBox* box) {
    // SetValue sends no event, so the event is built by hand. The value changes first, because a
    // handler may ask the box as well as the event.
    box->SetValue(!box->GetValue());
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(box->GetValue());
    // The handlers run before this returns, so a test can check their effect without pumping.
    box->GetEventHandler()->ProcessEvent(e);
  }
  // Walks the tree depth first and wants the exact label, so a folder needs its " [Folder]"
  // ending. The item returned for an unknown label is not valid.
  wxTreeListItem Find(wxTreeListCtrl* tree, const wxString& label) {
    for (wxTreeListItem i = tree->GetFirstItem(); i.IsOk(); i = tree->GetNextItem(i)) {
      if (tree->GetItemText(i) == label) return i;
    }
    return {};
  }
  // The user clicks the item's box: the control toggles it and reports the old state.
  void ToggleItem(CLogSettingsDlg* dlg, wxTreeListItem item) {
    // The old state is read before CheckItem changes it. CheckItem itself sends no event, so the
    // dialog's handler is called directly.
    const wxCheckBoxState old = dlg->DeviceTree()->GetCheckedState(item);
    dlg->DeviceTree()->CheckItem(item, old == wxCHK_CHECKED ? wxCHK_UNCHECKED : wxCHK_CHECKED);
    dlg->OnItemChecked(item, old);
  }
  CLogSettingsDlg* OpenSettings() {
    auto* dlg = new CLogSettingsDlg(nullptr, globals, &boxes);
    dlg->Show();
    // The tree is filled after the dialog is shown, so its items may not be read before this wait
    // ends. EXPECT is used because ASSERT cannot return from a function that gives back a value.
    EXPECT_TRUE(lh::test::PumpUntil([dlg] { return dlg->TreeFilled(); }));
    lh::test::Pump(100ms);
    return dlg;
  }

  // Declared first because logPath is built from it. It is also destroyed last, after the globals
  // that work with files in it.
  TempDir dir;
  std::string logPath = dir.File("LTHDLog.lhl");
  ConsoleGlobals globals;
  RecordingBoxes boxes;
};

TEST_F(LogDialogsTest, SettingsTreeShowsFoldersAndDevicesWithTheirWatchFlags) {
  CLogSettingsDlg* dlg = OpenSettings();
  wxTreeListCtrl* tree = dlg->DeviceTree();
  std::vector<std::string> labels;
  for (wxTreeListItem i = tree->GetFirstItem(); i.IsOk(); i = tree->GetNextItem(i)) {
    labels.push_back(std::string(tree->GetItemText(i).utf8_str()) +
                     (tree->GetCheckedState(i) == wxCHK_CHECKED ? " +" : ""));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Gate", "Plant A [Folder]", "Line 1 [Folder]", "Oven 2 +", "Press 7 +"}));
  // Logging off: the clear box is disabled; device events on and not ALL: the tree is usable.
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1094)->IsEnabled());
  EXPECT_TRUE(tree->IsEnabled());
  EXPECT_FALSE(Control<wxTextCtrl>(dlg, 1114)->IsEnabled());
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/log_settings_dialog.png"));
  // The option boxes stand in one column.
  const int left = Control<wxCheckBox>(dlg, 1084)->GetScreenPosition().x;
  for (int id : {1095, 1093, 1096, 1091, 1094, 1098, 1099})
    EXPECT_EQ(Control<wxCheckBox>(dlg, id)->GetScreenPosition().x, left) << id;

  // The rules of the boxes.
  Click(Control<wxCheckBox>(dlg, 1084));  // ALL devices
  EXPECT_FALSE(tree->IsEnabled());
  // ALL is taken off again, so that the disabled tree further down can be due to the device events
  // box alone.
  Click(Control<wxCheckBox>(dlg, 1084));
  Click(Control<wxCheckBox>(dlg, 1095));  // device events off
  EXPECT_FALSE(tree->IsEnabled());
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1084)->IsEnabled());
  Click(Control<wxCheckBox>(dlg, 1093));  // application events off
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1096)->IsEnabled());
  Click(Control<wxCheckBox>(dlg, 1098));  // size limit on
  EXPECT_TRUE(Control<wxTextCtrl>(dlg, 1114)->IsEnabled());
  Click(Control<wxCheckBox>(dlg, 1099));
  Click(Control<wxCheckBox>(dlg, 1098));  // and off again: overwrite unchecked
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1099)->GetValue());
  Click(Control<wxCheckBox>(dlg, 1091));  // logging on
  EXPECT_TRUE(Control<wxCheckBox>(dlg, 1094)->IsEnabled());
  // Set without an event, just to have a mark that switching logging off must remove.
  Control<wxCheckBox>(dlg, 1094)->SetValue(true);
  Click(Control<wxCheckBox>(dlg, 1091));  // off: the clear box unchecked and disabled
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1094)->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dlg, 1094)->IsEnabled());
}

TEST_F(LogDialogsTest, UncheckingADeviceThenCancelLeavesItUnwatched) {
  CLogSettingsDlg* dlg = OpenSettings();
  wxTreeListCtrl* tree = dlg->DeviceTree();
  // Checking a folder watches everything below it.
  ToggleItem(dlg, Find(tree, "Plant A [Folder]"));
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Line 1 [Folder]")), wxCHK_CHECKED);
  EXPECT_EQ(Watch("Press 7"), 1);
  // Unchecking a device unchecks its folders, not its sibling.
  ToggleItem(dlg, Find(tree, "Oven 2"));
  EXPECT_EQ(Watch("Oven 2"), 0);
  EXPECT_EQ(Watch("Press 7"), 1);
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Line 1 [Folder]")), wxCHK_UNCHECKED);
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Plant A [Folder]")), wxCHK_UNCHECKED);
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Press 7")), wxCHK_CHECKED);
  // Unchecking a folder unwatches all below.
  ToggleItem(dlg, Find(tree, "Line 1 [Folder]"));  // checks Line 1 and both devices
  // The same call now finds the folder checked and therefore unchecks it, along with both devices.
  ToggleItem(dlg, Find(tree, "Line 1 [Folder]"));
  EXPECT_EQ(Watch("Press 7"), 0);
  EXPECT_EQ(Watch("Oven 2"), 0);
  // Cancel keeps the flags as they are now, and applies no option.
  Click(Control<wxCheckBox>(dlg, 1091));
  // The dialog goes without ApplyAndClose, so the click on 1091 never reaches the settings. The
  // watch flags differ: they were written at the moment of each toggle.
  dlg->Destroy();
  EXPECT_EQ(Watch("Press 7"), 0);
  EXPECT_EQ(globals.Settings.EnableLogging, 0);
}

TEST_F(LogDialogsTest, AMouseClickOnADeviceBoxUnwatchesItAndItsFolders) {
  CLogSettingsDlg* dlg = OpenSettings();
  wxTreeListCtrl* tree = dlg->DeviceTree();
  // The folder is checked first, so that the click on the device has a folder mark to clear.
  ToggleItem(dlg, Find(tree, "Line 1 [Folder]"));
  ASSERT_EQ(tree->GetCheckedState(Find(tree, "Line 1 [Folder]")), wxCHK_CHECKED);
  // The box sits left of the label, after the indent of its level.
  const wxTreeListItem oven = Find(tree, "Oven 2");
  wxDataViewCtrl* view = tree->GetDataView();
  // The rectangle is relative to the view while the simulator wants screen coordinates, hence the
  // conversion below. Half the row's height aims at its middle.
  const wxRect rect = view->GetItemRect(wxDataViewItem(oven.GetID()), view->GetColumn(0));
  wxPoint where = view->GetMainWindow()->ClientToScreen(wxPoint(rect.x + 10, rect.y + rect.height / 2));
  wxUIActionSimulator sim;
  sim.MouseMove(where);
  // The control gets the pointer's movement before the button is pressed.
  lh::test::Pump(100ms);
  sim.MouseClick();
  // The click comes back through the X server, so its effect has to be waited for.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return Watch("Oven 2") == 0; }, 2s));
  EXPECT_EQ(tree->GetCheckedState(oven), wxCHK_UNCHECKED);
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Line 1 [Folder]")), wxCHK_UNCHECKED);
  EXPECT_EQ(tree->GetCheckedState(Find(tree, "Press 7")), wxCHK_CHECKED);
  EXPECT_EQ(Watch("Press 7"), 1);
}

TEST_F(LogDialogsTest, OkSwitchingLoggingOnWithClearLogsBothEntries) {
  // One old entry is put in the file, so that a missed clearing would show in the texts at the
  // end.
  WriteFile(logPath, "[Events]\nEvents Count=1\nOV Event=0\nEvent1=old\n");
  CLogSettingsDlg* dlg = OpenSettings();
  Click(Control<wxCheckBox>(dlg, 1091));
  Control<wxCheckBox>(dlg, 1094)->SetValue(true);
  // Out of range: refused, the dialog stays.
  Control<wxTextCtrl>(dlg, 1114)->ChangeValue("0");
  // 0 is just below the lowest accepted size. The refusal holds back the other options too:
  // logging was clicked on but is still 0 in the settings.
  EXPECT_FALSE(dlg->ApplyAndClose());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please enter an integer between 1 and 9999.");
  EXPECT_EQ(globals.Settings.EnableLogging, 0);
  // 20 differs from the 10 set in SetUp, which is why the size gets an entry of its own below.
  Control<wxTextCtrl>(dlg, 1114)->ChangeValue("20");
  EXPECT_TRUE(dlg->ApplyAndClose());
  // The entry about enabling survives although it stands before the one about clearing, so the old
  // contents were removed before either was written.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"User enabled event logging",
                                               "User cleared the existing contents of the log file",
                                               "User changed the Maximum size of the log file to 20"}));
}

TEST_F(LogDialogsTest, EscapeClosesNeitherDialogAndEnterNotTheViewer) {
  CLogSettingsDlg* settings = OpenSettings();
  // Simulated keys go to the window that has the focus, so the dialog must have it first.
  settings->Raise();
  settings->SetFocus();
  wxUIActionSimulator sim;
  lh::test::Pump(100ms);
  sim.Char(WXK_ESCAPE);
  // A fixed time is pumped because the expected result is that nothing happens, and there is no
  // condition to wait for.
  lh::test::Pump(200ms);
  EXPECT_TRUE(settings->IsShown());
  // The first dialog goes before the viewer opens, so that it cannot take the viewer's keys.
  settings->Destroy();

  auto* viewer = new CLogViewDlg(nullptr, globals, &boxes);
  viewer->Show();
  lh::test::Pump(200ms);
  viewer->Raise();
  Control<wxTextCtrl>(viewer, 1081)->SetFocus();
  lh::test::Pump(100ms);
  sim.Char(WXK_ESCAPE);
  sim.Char(WXK_RETURN);
  lh::test::Pump(200ms);
  EXPECT_TRUE(viewer->IsShown());
}

// A log of n entries, every third a device event, every fifth a polling entry.
void WriteLog(const std::string& path, int n) {
  std::string text = "[Events]\nEvents Count=" + std::to_string(n) + "\nOV Event=0\n";
  for (int i = 1; i <= n; ++i) {
    // Device entries win over polling ones: 5 becomes "Polling ...", but 15 is divisible by 3 as
    // well and becomes "Device entry 15".
    const bool device = i % 3 == 0;
    text += "Event" + std::to_string(i) + "=12/14/26 10:00:00   " + (device ? "DEVICE \t  Device " : "APP    \t  ") +
            (i % 5 == 0 && !device ? "Polling ..." : "entry " + std::to_string(i)) + "\n";
  }
  WriteFile(path, text);
}

TEST_F(LogDialogsTest, ViewerReadsFiltersNumbersAndShowsPleaseWaitAbove250) {
  auto* viewer = new CLogViewDlg(nullptr, globals, &boxes);
  viewer->Show();
  auto* view = Control<wxButton>(viewer, 1082);
  auto* exportButton = Control<wxButton>(viewer, 1092);
  // Nothing has been changed or read yet, so there is neither a reason to view nor a text to
  // export.
  EXPECT_FALSE(view->IsEnabled());
  EXPECT_FALSE(exportButton->IsEnabled());
  EXPECT_EQ(Control<wxTextCtrl>(viewer, 1081)->GetValue(), logPath);
  // The two sides of the limit: 250 entries report a count of 0, 251 report 251.
  for (int n : {250, 251}) {
    WriteLog(logPath, n);
    Click(Control<wxCheckBox>(viewer, 1089));  // a click on a filter enables the button
    // The second click restores the filter, so the reading uses the same choice as before.
    Click(Control<wxCheckBox>(viewer, 1089));
    ASSERT_TRUE(view->IsEnabled());
    viewer->OnViewLog();
    ASSERT_TRUE(lh::test::PumpUntil([viewer] { return !viewer->Reading(); }));
    EXPECT_EQ(viewer->LastPleaseWaitCount(), n == 251 ? 251 : 0) << n;
    EXPECT_FALSE(viewer->PleaseWaitShown());
  }
  EXPECT_TRUE(exportButton->IsEnabled());
  // A large log is read while the window goes on: the command returns at once.
  WriteLog(logPath, 100000);
  viewer->OnViewLog();
  // No event has been pumped since the command, so the reading must still be going on here.
  EXPECT_TRUE(viewer->Reading());
  EXPECT_FALSE(view->IsEnabled());
  ASSERT_TRUE(lh::test::PumpUntil([viewer] { return !viewer->Reading(); }, 30s));
  EXPECT_EQ(viewer->LastPleaseWaitCount(), 100000);
  // The view holds its 2 MiB characters of the 5 MB.
  EXPECT_EQ(viewer->ShownText().size(), kLogViewChars);
  EXPECT_EQ(Control<wxTextCtrl>(viewer, 1083)->GetLastPosition(), static_cast<long>(kLogViewChars));
  // Device events only, polling skipped (no device entry is a polling one): entries 3, 6, ...
  Click(Control<wxCheckBox>(viewer, 1089));
  Click(Control<wxCheckBox>(viewer, 1096));
  viewer->OnViewLog();
  ASSERT_TRUE(lh::test::PumpUntil([viewer] { return !viewer->Reading(); }));
  const std::string& text = viewer->ShownText();
  EXPECT_NE(text.find("[Device Events as of "), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n1\t12/14/26 10:00:00   DEVICE \t  Device entry 3\r\n2\t"), std::string::npos);
  // The numbers count the shown entries and not those of the log: entry 249 is the 83rd device
  // entry, as 249 / 3 = 83.
  EXPECT_NE(text.find("\r\n83\t12/14/26 10:00:00   DEVICE \t  Device entry 249\r\n"), std::string::npos);
  EXPECT_EQ(text.find("APP"), std::string::npos);
  const wxString shown = Control<wxTextCtrl>(viewer, 1083)->GetValue();
  EXPECT_TRUE(shown.Contains("83\t12/14/26 10:00:00   DEVICE \t  Device entry 249"));
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/log_viewer.png"));

  // Export: the shown text in LTHDTextLog.txt, handed to the editor by its path.
  const std::string opened = dir.File("opened.txt");
  // With sh -c the first argument after the script becomes $0. The path handed to the opener is
  // thus the file that cp copies to opened.txt.
  SetShellOpener({"/bin/sh", "-c", "cp \"$0\" '" + opened + "'"});
  viewer->OnExport();
  EXPECT_EQ(ReadFile(dir.File("LTHDTextLog.txt")), text);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return std::filesystem::exists(opened); }));
  // The copy is made by another process, which creates the file before filling it, so its contents
  // get a wait of their own.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return ReadFile(opened) == text; }));
  EXPECT_TRUE(boxes.boxes.empty());
  // This program ends at once with a failure status, which must lead to the message box. The box
  // may come after OnExport returns, hence the wait.
  SetShellOpener({"/bin/false"});
  viewer->OnExport();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].text,
            "Unable to Launch Notepad.exe!\t\nPlease use another editor to open the following text file:\t\n\n" +
                dir.File("LTHDTextLog.txt"));
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
}

TEST_F(LogDialogsTest, EraseAsksThenEmptiesTheViewedFile) {
  const std::string other = dir.File("other.lhl");
  WriteLog(other, 5);
  globals.Settings.EnableLogging = 1;
  // The callback captures this by reference, so the same viewer can be told no first and yes
  // later.
  bool answer = false;
  std::vector<std::string> asked;
  auto* viewer = new CLogViewDlg(nullptr, globals, &boxes, [&](const std::string& text, const std::string& title) {
    asked.push_back(title + "|" + text);
    return answer;
  });
  viewer->Show();
  // The viewer is pointed at a file other than the event log, so that erasing one and recording in
  // the other can be told apart.
  Control<wxTextCtrl>(viewer, 1081)->SetValue(other);
  viewer->OnErase();
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Erasing Log File ...|Are you sure you want to ERASE log file contents permanently?\t\n"}));
  EXPECT_NE(ReadFile(other), "");
  answer = true;
  viewer->OnErase();
  EXPECT_EQ(ReadFile(other), "");
  // The event log, not the erased file, records it.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"User cleared the existing contents of the log file"}));
}

}  // namespace
}  // namespace lh::console::test
