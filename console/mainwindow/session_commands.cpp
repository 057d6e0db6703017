/*
 * Carries out the main window's session, notes, device, folder, log, help and application
 * commands. OnCommand picks the handler by command id; a handler typically asks through the
 * dialogs object, changes the device table or notes file, then has the frame redraw its views from
 * them. The views are therefore refreshed after the data, and the current folder is set before the
 * list is rebuilt. Commands that replace the session first go through OfferSave, which can stop
 * them before anything is emptied.
 */
#include "mainwindow/session_commands.hpp"

#include "core/views/dialog_checks.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/files/default_browser.hpp"
#include "core/files/profile_file.hpp"
#include "mainwindow/log_dialogs.hpp"
#include "mainwindow/main_frame.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/textentry.h>

#include <algorithm>
#include <cctype>

namespace lh::console {
namespace {

namespace sid {
// Ids for LoadResString; each must match its entry in the string table.
constexpr int kDeviceListExported = 393;
constexpr int kDeviceListExportFailed = 394;
constexpr int kEditorFailed = 436;
constexpr int kDeviceAdded = 449;
constexpr int kConfirmDelete = 455;
constexpr int kConfirmDeleteTitle = 456;
constexpr int kDeleteFromList = 457;
constexpr int kDeleteFromTree = 458;
constexpr int kSaveCurrentSession = 493;
constexpr int kNewSessionTitle = 494;
constexpr int kNewSessionLogged = 495;
constexpr int kImportSessionTitle = 496;
constexpr int kImportedSession = 497;
constexpr int kSessionCorrupted = 498;
constexpr int kLaunchingLogViewer = 507;
constexpr int kSaveAsFailedLogged = 510;
constexpr int kSaveSessionTitle = 511;
constexpr int kSaveSessionFailed = 512;
constexpr int kSavedSessionAs = 513;
constexpr int kNotesChanged = 519;
constexpr int kEditNotesLogged = 521;
constexpr int kCheckingForUpdates = 530;
constexpr int kLegacyImportFailed = 695;
constexpr int kImportedLegacySession = 696;
}  // namespace sid

// Looks at the extension of the last path component alone, in any letter case. "SITE.LHS" is
// legacy; "/a.lhs/site" is not, because its last dot (2) lies before its last slash (6).
bool IsLegacySessionPath(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 0x7F can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "lhs";
}

}  // namespace

// Gives the address from the settings file, or the default page when the path is empty, the key is
// absent, or the value fails either check below. The scheme must be in lower case and at the very
// start.
std::string SupportPageAddress(const std::string& settingsPath) {
  std::string value;
  if (!settingsPath.empty()) {
    CProfileFile file;
    file.SetFileName(settingsPath);
    value = file.ReadValue(kSettingsSection, kSupportPageKey, "");
  }
  const bool web = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
  // An address reaches the browser as one argument; blanks or controls make it no address.
  const bool clean = std::none_of(value.begin(), value.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
  return web && clean ? value : std::string(kDefaultSupportPage);
}

// The frame and the dialogs are held by reference and must outlive this object; the program list
// is kept for each rebuild of the applications menu.
CSessionCommands::CSessionCommands(CMainFrame& frame, CommandDialogs& dialogs, BuiltInPrograms programs)
    : frame_(frame), dialogs_(dialogs), programs_(std::move(programs)) {}

// True means the command was recognised, not that it did something: a handler whose dialog was
// cancelled still counts as handled. Ids without a case are offered to the application launcher,
// whose answer is returned.
bool CSessionCommands::OnCommand(int command) {
  switch (command) {
    case cmd::kNewSession: OnNewSession(); return true;
    case cmd::kImportSession: OnImportSession(); return true;
    case cmd::kSaveSessionAs: OnSaveSessionAs(); return true;
    case cmd::kExportDeviceList: OnExportDeviceList(); return true;
    case cmd::kConvertConfiguration: dialogs_.ConvertConfigurationFiles(&frame_); return true;
    case cmd::kEditNotes: OnEditNotes(); return true;
    case cmd::kAddDevice: OnAddNewDevice(); return true;
    case cmd::kAddFolder: OnAddNewFolder(); return true;
    case cmd::kRename: OnRenameItem(); return true;
    case cmd::kMove: OnMoveItems(); return true;
    case cmd::kDelete: OnDeleteItems(); return true;
    case cmd::kSelectAll: OnSelectAll(); return true;
    case cmd::kViewLog: OnViewLogFile(); return true;
    case cmd::kCustomizeApplications: OnCustomizeApps(); return true;
    case cmd::kCheckForUpdates: OnCheckForUpdates(); return true;
    case cmd::kHelpContents: OpenHelpTopic(0, true, HelpCommand::kContents); return true;
    case cmd::kHelpIndex: OpenHelpTopic(0, true, HelpCommand::kIndex); return true;
    case cmd::kHelpSearch: OpenHelpTopic(0, true, HelpCommand::kSearch); return true;
    case cmd::kHelp: OpenHelpTopic(cmd::kHelp, true, HelpCommand::kContext); return true;
    default: break;
  }
  return OnLaunchApp(frame_.ViewRefresh().Globals().Settings, command);
}

// Writes only when logging as a whole and the logging of application events are both switched on.
void CSessionCommands::LogApp(const std::string& text) {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  if (g.Settings.EnableLogging && g.Settings.LogApplicationEvents) g.EventLog.LogEvent(0, text);
}

// Counting the root's direct children is enough, since deeper nodes can exist only below one of
// them.
bool CSessionCommands::HasAnyItem() const {
  const ConsoleViews& v = frame_.Views();
  const bool treeItems = v.tree && v.tree->GetChildrenCount(v.tree->GetRootItem(), false) > 0;
  const bool listRows = v.list && !v.list->Rows().empty();
  return treeItems || listRows;
}

// Returns true when the calling command may go on. An empty window has nothing to keep, so no
// question is asked; No goes on without saving.
bool CSessionCommands::OfferSave(const std::string& title) {
  if (!HasAnyItem()) return true;
  switch (dialogs_.AskYesNoCancel(&frame_, LoadResString(sid::kSaveCurrentSession), title)) {
    case YesNoCancel::kCancel: return false;
    // The user asked to keep the session: a save that was cancelled or failed ends the
    // command as Cancel does, rather than empty the session unsaved.
    case YesNoCancel::kYes: return OnSaveSessionAs();
    case YesNoCancel::kNo: return true;
  }
  // Reached only if the answer is none of the three named values.
  return true;
}

// Puts the welcome entry in both detail panes and clears the summary and notes, so nothing of a
// removed item stays in view.
void CSessionCommands::ShowWelcome() {
  CViewRefresh& refresh = frame_.ViewRefresh();
  refresh.ShowTreeItemDetails(kWelcomeName);
  refresh.ShowListItemDetails(kWelcomeName);
  refresh.ShowTreeItemSummary("");
  refresh.ShowTreeItemNotes("");
  refresh.ShowListItemNotes("");
}

// Clears what the window shows and leaves the device table alone; the caller replaces the data
// afterwards. Either view may be absent.
void CSessionCommands::EmptyViews() {
  const ConsoleViews& v = frame_.Views();
  if (v.tree) {
    // The guard's scope ends with this block, so it covers just the deletion.
    CLHTreeView::Quiet quiet(*v.tree);
    v.tree->DeleteChildren(v.tree->GetRootItem());
  }
  if (v.list) v.list->ShowRows({});
  // The status bar follows the window at once: a box about the session that comes next shows
  // over an empty window, not over the folder and counts of the session it showed.
  frame_.SetCurrentFolder(kRootName);
  frame_.SetStatusPaneText(kPaneDeviceCount, "0", false);
  frame_.SetStatusPaneText(kPaneSelectedCount, "0", false);
  ShowWelcome();
}

// The question comes first, so a cancelled or failed save leaves the views, the table and the
// notes untouched.
void CSessionCommands::OnNewSession() {
  if (!OfferSave(LoadResString(sid::kNewSessionTitle))) return;
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  EmptyViews();
  // The session it replaces stays as the default session's backup, with its notes.
  g.DeviceTable.StartNewSession();
  g.NotesFile.CreateNotesFile();
  ShowWelcome();
  frame_.SetStatusPaneText(kPaneMessages, "", false);
  frame_.SetStatusPaneText(kPaneState, LoadResString(str::kReady), true);
  LogApp(LoadResString(sid::kNewSessionLogged));
}

// Both ways out, the save question and the file choice, come before EmptyViews, so backing out
// leaves the shown session in place. From there on the window is empty and is filled again from
// the table, whether the load worked or not.
void CSessionCommands::OnImportSession() {
  if (!OfferSave(LoadResString(sid::kSaveSessionTitle))) return;
  const std::optional<std::string> path = dialogs_.PickSessionToImport(&frame_);
  if (!path) return;
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  EmptyViews();
  const bool legacy = IsLegacySessionPath(*path);
  // The session it replaces stays as the default session's backup, with its own notes.
  std::string keptAt;
  // The callback does the reading, and its result decides the outcome: 0 means the file was not
  // loaded. ReplaceSession also fills keptAt, which the failure message below uses.
  const bool loaded = g.DeviceTable.ReplaceSession(
                          [&] {
                            const int read =
                                legacy ? g.DeviceTable.ImportLegacySession(*path) : g.DeviceTable.LoadSession(*path);
                            // Notes are taken over only after the session itself was read, so a
                            // bad session file does not bring its notes in.
                            if (read != 0) {
                              if (legacy)
                                g.NotesFile.ImportLegacyNotes(*path);
                              else
                                g.NotesFile.ImportNotes(*path);
                            }
                            return read;
                          },
                          nullptr, &keptAt) != 0;
  if (!loaded) {
    const std::string text = LoadResString(legacy ? sid::kLegacyImportFailed : sid::kSessionCorrupted);
    // The box is optional; the log entry and the rebuild below happen without it too.
    if (MessageBoxService* boxes = frame_.Boxes()) {
      // The window is empty now: the user learns where the session it showed was kept.
      const std::string kept = keptAt.empty() ? std::string() : "\nThe previous session was kept in " + Quoted(keptAt);
      boxes->ShowMessageBox(text + kept, LoadResString(sid::kImportSessionTitle), BoxIcon::kError);
    }
    // The box's line break has no place in a log entry.
    std::string entry = text;
    entry.erase(std::remove(entry.begin(), entry.end(), '\n'), entry.end());
    LogApp(entry + Quoted(*path));
    frame_.SetCurrentFolder(kRootName);
    frame_.ViewRefresh().RebuildDeviceList();
    return;
  }
  frame_.SetCurrentFolder(kRootName);
  frame_.ViewRefresh().RefreshTree();
  // Set again after the tree refresh, so that the list is rebuilt for the root whatever folder the
  // refresh left current.
  frame_.SetCurrentFolder(kRootName);
  frame_.ViewRefresh().RebuildDeviceList();
  LogApp(legacy ? LoadResString(sid::kImportedLegacySession) : LoadResString(sid::kImportedSession) + Quoted(*path));
}

// False covers a cancelled choice as well as a failed save, and OfferSave depends on that to stop
// a command that would empty the session. The notes are exported only after the session was
// written.
bool CSessionCommands::OnSaveSessionAs() {
  const std::optional<std::string> path = dialogs_.PickSessionToSave(&frame_);
  if (!path) return false;
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  if (g.DeviceTable.SaveSession(*path) == 0) {
    if (MessageBoxService* boxes = frame_.Boxes()) {
      boxes->ShowMessageBox(LoadResString(sid::kSaveSessionFailed), LoadResString(sid::kSaveSessionTitle),
                            BoxIcon::kError);
    }
    LogApp(LoadResString(sid::kSaveAsFailedLogged) + Quoted(*path));
    return false;
  }
  LogApp(LoadResString(sid::kSavedSessionAs) + Quoted(*path));
  g.NotesFile.ExportNotes(*path);
  return true;
}

void CSessionCommands::OnExportDeviceList() {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  const std::string path = GetProgramPath(kDeviceListFileName);
  MessageBoxService* boxes = frame_.Boxes();
  // An empty path counts as a failed export, and the table is then not asked to write.
  if (path.empty() || !g.DeviceTable.ExportDeviceList(path)) {
    if (boxes) boxes->ShowMessageBox(LoadResString(sid::kDeviceListExportFailed), "Error ...", BoxIcon::kError);
    return;
  }
  LogApp(LoadResString(sid::kDeviceListExported) + Quoted(path));
  // The callback holds its own copies of the path and the box pointer, so it does not depend on
  // this function's locals if it is called later.
  OpenInTextEditor(path, [boxes, path] {
    if (boxes) boxes->ShowMessageBox(LoadResString(sid::kEditorFailed) + path, "Error ...", BoxIcon::kError);
  });
}

// With the list active, the first selected row is edited even when several are selected; with the
// tree active, it is the frame's current item. If neither is active the command does nothing.
void CSessionCommands::OnEditNotes() {
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  std::string name;
  if (active != nullptr && active == v.list) {
    const std::vector<std::string> rows = v.list->SelectedNames();
    if (rows.empty()) return;
    name = rows.front();
  } else if (active != nullptr && active == v.tree) {
    name = frame_.CurrentItem();
  } else {
    return;
  }
  LogApp(LoadResString(sid::kEditNotesLogged) + Quoted(name));
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  // Read whole: notes run far past the generic reader's 254 characters.
  const std::string stored = ReadStoredNotes(g.NotesFile, name);
  const std::optional<std::string> edited = dialogs_.EditNotes(&frame_, name, stored);
  // Cancelled or unchanged text ends here, so neither the notes file nor the log's change entry is
  // written.
  if (!edited || *edited == stored) return;
  LogApp(LoadResString(sid::kNotesChanged) + Quoted(name));
  WriteStoredNotes(g.NotesFile, name, *edited);
  // Uses the view that was active before the dialog opened, so the notes pane refreshed is the one
  // the command came from.
  if (active == v.list)
    frame_.ViewRefresh().ShowListItemNotes(name);
  else
    frame_.ViewRefresh().ShowTreeItemNotes(name);
}

// Adds below the tree's caret item, whichever view is active. That item is first made current, and
// the frame's current item is then read back as the parent, so the dialog, the kind check and the
// record refer to the same name.
void CSessionCommands::OnAddNewDevice() {
  CLHTreeView* tree = frame_.Views().tree;
  if (!tree || !tree->Caret().IsOk()) return;
  const std::string parent = tree->NodeNameOfItem(tree->Caret());
  frame_.SetCurrentFolder(parent);
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  const int kind = g.DeviceTable.GetNodeKind(frame_.CurrentItem());
  // Nothing is attached to other hardware.
  if (kind == DeviceKind::Unknown || kind == DeviceKind::OtherHardware) return;
  DeviceRecord record;
  record.ParentName = frame_.CurrentItem();
  // This handler adds no row itself: on true it recounts and redraws, and it logs the name the
  // dialog left in the record.
  if (!dialogs_.AddNewDevice(&frame_, record, kind)) return;
  g.DeviceTable.RecountChildDevices();
  frame_.ViewRefresh().RefreshTree();
  frame_.ViewRefresh().RebuildDeviceList();
  LogApp(LoadResString(sid::kDeviceAdded) + Quoted(record.Name));
}

// A folder can be added only to a folder, so the command ends early on a device. An empty name
// from the dialog also means no change.
void CSessionCommands::OnAddNewFolder() {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  const std::string current = frame_.CurrentItem();
  if (!g.DeviceTable.IsFolder(current)) return;
  const std::string name = dialogs_.NewFolderName(&frame_);
  if (name.empty()) return;
  g.DeviceTable.AddFolderNode(current, name);
  frame_.ViewRefresh().RefreshTree();
  frame_.ViewRefresh().RebuildDeviceList();
}

// The list edits the name in place and deals with the result itself; the tree asks in a dialog,
// and the rest of this method serves that case alone.
void CSessionCommands::OnRenameItem() {
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  if (active != nullptr && active == v.list) {
    v.list->BeginRename();
    return;
  }
  if (active == nullptr || active != v.tree || !v.tree->Caret().IsOk()) return;
  const std::string old = v.tree->NodeNameOfItem(v.tree->Caret());
  const std::string name =
      dialogs_.RenameItem(&frame_, "Rename ...", "Please review and edit the name as you see fit.", old);
  if (name.empty()) return;
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  g.DeviceTable.RenameNode(old, name);
  if (frame_.CurrentItem() == TrimLeadingBlanks(old)) frame_.SetCurrentFolder(name);
  frame_.ViewRefresh().RefreshTree();
  frame_.ViewRefresh().RebuildDeviceList();
}

// False means that neither view is active, and the outputs are then left as they were. True says
// nothing about how many names there are; an empty selection gives true with an empty list.
bool CSessionCommands::ActiveSelection(bool* fromList, std::vector<std::string>* names) const {
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  if (active == nullptr || (active != v.list && active != v.tree)) return false;
  *fromList = active == v.list;
  if (*fromList)
    *names = v.list->SelectedNames();
  else
    frame_.ViewRefresh().GetSelectedTreeItemNames(*names);
  return true;
}

// The names are collected before the folder dialog opens, so the move applies to the selection at
// the time of the command. From the tree the dialog is given the current item, from the list an
// empty name.
void CSessionCommands::OnMoveItems() {
  bool fromList = false;
  std::vector<std::string> names;
  if (!ActiveSelection(&fromList, &names)) return;
  const std::optional<std::string> target =
      dialogs_.ChooseTargetFolder(&frame_, fromList ? std::string() : frame_.CurrentItem());
  if (!target) return;
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  for (const std::string& name : names) g.DeviceTable.MoveNode(*target, name);
  // One recount after the loop serves all the moves.
  g.DeviceTable.RecountChildDevices();
  frame_.ViewRefresh().RebuildDeviceList();
  frame_.ViewRefresh().RefreshTree();
}

void CSessionCommands::OnDeleteItems() {
  // The selection as it was when the command came, whatever the question does to the focus.
  bool fromList = false;
  std::vector<std::string> names;
  if (!ActiveSelection(&fromList, &names)) return;
  if (!dialogs_.AskYesNo(&frame_, LoadResString(sid::kConfirmDelete), LoadResString(sid::kConfirmDeleteTitle))) {
    return;
  }
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  // Rows from the list are deleted as devices; names from the tree may be either kind, so each is
  // checked for being a folder first.
  if (fromList) {
    LogApp(LoadResString(sid::kDeleteFromList));
    for (const std::string& name : names) g.DeviceTable.DeleteDeviceNode(name);
    g.DeviceTable.RecountChildDevices();
  } else {
    LogApp(LoadResString(sid::kDeleteFromTree));
    for (const std::string& name : names) {
      if (g.DeviceTable.IsFolder(name))
        g.DeviceTable.DeleteFolderNode(name);
      else
        g.DeviceTable.DeleteDeviceNode(name);
    }
    // The folder being shown may be among those just deleted, so the root becomes current before
    // the list is rebuilt.
    frame_.SetCurrentFolder(kRootName);
  }
  frame_.ViewRefresh().RebuildDeviceList();
  frame_.ViewRefresh().RefreshTree();
}

void CSessionCommands::OnSelectAll() {
  // The key reaches the window's accelerators first: in a text field (a name being edited in
  // place) it selects the field's text.
  if (auto* text = dynamic_cast<wxTextEntry*>(wxWindow::FindFocus())) {
    text->SelectAll();
    return;
  }
  CLHListView* list = frame_.Views().list;
  if (!list) return;
  // Selects the list's rows even when the tree was active; the list is made the active view first,
  // so commands that follow act on these rows.
  frame_.SetActiveView(list);
  list->SetFocus();
  list->SelectAll();
  list->UpdateSelection();
}

void CSessionCommands::OnViewLogFile() {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  // Modeless; it deletes itself when closed.
  (new CLogViewDlg(&frame_, g, frame_.Boxes()))->Show();
  LogApp(LoadResString(sid::kLaunchingLogViewer));
}

void CSessionCommands::OnCheckForUpdates() {
  // The help's own page on updates when it has one; the maker's support page otherwise.
  if (!HelpContextPage(HelpFolder(), cmd::kCheckForUpdates).empty() &&
      OpenHelpTopic(cmd::kCheckForUpdates, false, HelpCommand::kContext)) {
    return;
  }
  const std::string page = SupportPageAddress(frame_.ViewRefresh().Globals().Settings.SettingsPath());
  std::string browser;
  frame_.GetDefaultBrowser(browser);
  // Logged as checking only once the page was handed over; otherwise the user is told why not.
  ConsoleGlobals* globals = &frame_.ViewRefresh().Globals();
  MessageBoxService* boxes = frame_.Boxes();
  // An empty reason means success. The callback captures pointers to the globals and the boxes,
  // not this object, and so repeats LogApp's test instead of calling it; both must still exist
  // when it runs.
  OpenWebAddress(browser, page, [globals, boxes](const std::string& why) {
    const std::string failed = "Unable to open the web page for available updates";
    if (globals->Settings.EnableLogging && globals->Settings.LogApplicationEvents)
      globals->EventLog.LogEvent(0, why.empty() ? LoadResString(sid::kCheckingForUpdates) : failed);
    if (!why.empty() && boxes) boxes->ShowMessageBox(failed + ":\t\n\n" + why, "Error ...", BoxIcon::kError);
  });
}

// The menu is rebuilt whatever the dialog's outcome, since the dialog reports none here.
void CSessionCommands::OnCustomizeApps() {
  dialogs_.CustomizeApplications(&frame_);
  BuildApplicationsMenu();
}

// The call inside is fully qualified because this method's name hides the free function;
// unqualified, it would find the method itself. The menu is built from the current settings and
// the program list given at construction.
void CSessionCommands::BuildApplicationsMenu() {
  ::lh::console::BuildApplicationsMenu(frame_.GetMenuBar(), frame_.ViewRefresh().Globals().Settings, programs_);
}

}  // namespace lh::console
