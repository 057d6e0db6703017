/*
 * Runs two dialogs: one edits the event-log settings, the other reads, exports and erases a log
 * file. The settings dialog copies the settings into values_, lets the controls change, and hands
 * the set to ApplyLogSettings only after the size field passes its check; device ticks instead go
 * straight to the device table. The viewer gives a file name and filters to a detached thread,
 * which posts progress and then the finished text back to the GUI thread through a shared link
 * that the destructor cuts. That text stays in shown_, and the export writes it from there.
 */
#include "mainwindow/log_dialogs.hpp"

#include "core/base/console_helpers.hpp"
#include "ini/atomic_file.hpp"
#include "shared/check_tree.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/process.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace lh::console {
namespace {

// An id has to be unique only within its own dialog. The clear box of the settings and the erase
// button of the viewer are both 1094, and kFileName, kNoPolling and kSaveAs serve in both dialogs.
enum Control {
  kTree = 1351,
  kLogDevice = 1095,
  kLogApp = 1093,
  kEnable = 1091,
  kClear = 1094,
  kFileName = 1081,
  kNoPolling = 1096,
  kLimit = 1098,
  kOverwrite = 1099,
  kMaxSize = 1114,
  kWatchAll = 1084,
  kSaveAs = 1077,
  kViewButton = 1082,
  kExportButton = 1092,
  kText = 1083,
  kDeviceFilter = 1090,
  kAppFilter = 1089,
  kEraseButton = 1094,
};

const char* const kLogFilesFilter = "Log Files (*.lhl)|*.lhl|All Files (*.*)|*.*";

// Strings outside the controls are UTF-8. FromUTF8 gives an empty string for bytes that are not
// valid UTF-8, a case OnRead has to handle.
wxString Wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The node a tree item stands for.
struct ItemNode : wxClientData {
  ItemNode(std::string n, bool f) : name(std::move(n)), folder(f) {}
  // The key for the device table, kept apart from the label the tree shows.
  std::string name;
  bool folder;
};

// Without a message box service the text is dropped silently, so callers must not count on the
// user having seen it.
void ShowBox(MessageBoxService* boxes, const std::string& text, const std::string& title, BoxIcon icon) {
  if (boxes) boxes->ShowMessageBox(text, title, icon);
}

// Swallows the keys the dialogs ignore.
void DiscardKeys(wxDialog* dlg, bool enterToo) {
  // The hook sees a key before the focused control does; returning without Skip() ends its
  // handling there. Escape therefore never cancels either dialog. Enter is stopped only for the
  // viewer, so in the settings it still reaches the controls.
  dlg->Bind(wxEVT_CHAR_HOOK, [enterToo](wxKeyEvent& e) {
    const int k = e.GetKeyCode();
    if (k == WXK_ESCAPE) return;
    if (enterToo && (k == WXK_RETURN || k == WXK_NUMPAD_ENTER)) return;
    e.Skip();
  });
}

// Runs when the text editor's opener ends: a status other than 0 means no editor took it.
class EditorProcess : public wxProcess {
 public:
  // The object can outlive the dialog that started it, so it holds no pointer to that dialog; the
  // service behind `boxes` must still exist when the opener ends.
  EditorProcess(MessageBoxService* boxes, std::string path) : boxes_(boxes), path_(std::move(path)) {}
  void OnTerminate(int, int status) override {
    if (status != 0) NotLaunched(boxes_, path_);
    // An overridden OnTerminate has to free the process object itself, so it must be created with
    // new and not touched after this.
    delete this;
  }
  // Static because it covers two failures: the opener ending with an error, and the opener not
  // starting at all, when OnTerminate can't be relied on to report it.
  static void NotLaunched(MessageBoxService* boxes, const std::string& path) {
    ShowBox(boxes,
            "Unable to Launch Notepad.exe!\t\nPlease use another editor to open the following text file:\t\n\n" + path,
            "Error ...", BoxIcon::kError);
  }

 private:
  MessageBoxService* boxes_;
  std::string path_;
};

}  // namespace

// ---- Log File Settings ----

bool CLogSettingsDlg::Show(bool show) {
  if (show) PrepareFirstShow(*this);
  return wxDialog::Show(show);
}

CLogSettingsDlg::CLogSettingsDlg(wxWindow* parent, ConsoleGlobals& globals, MessageBoxService* boxes)
    : wxDialog(parent, kDialogId, "Log File Settings", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      globals_(globals),
      boxes_(boxes),
      values_(LogSettingsFromApp(globals.Settings)),
      timer_(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  tree_ = new wxTreeListCtrl(this, kTree, wxDefaultPosition, wxSize(-1, 180), wxTL_CHECKBOX | wxTL_SINGLE);
  tree_->AppendColumn("Folders and Devices", 420);
  top->Add(tree_, 1, wxEXPAND | wxALL, 8);

  auto* noteBox = new wxStaticBoxSizer(wxVERTICAL, this, " NOTE ");
  auto* note = new wxStaticText(noteBox->GetStaticBox(), wxID_ANY,
                                "In order to log device-level events you either have to select a number of devices "
                                "from this list or check the box below to cover all devices.");
  note->Wrap(FromDIP(460));
  noteBox->Add(note, 0, wxEXPAND | wxALL, 4);
  top->Add(noteBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  // Makes a box with its starting tick; the caller keeps the pointer to read it back in
  // TakeControlStates. The window owns the control.
  const auto check = [this](int id, const char* text, bool value) {
    auto* box = new wxCheckBox(this, id, text);
    box->SetValue(value);
    return box;
  };
  watchAll_ = check(kWatchAll, "Log events for ALL devices", values_.watchAllDevices);
  logDevice_ = check(kLogDevice, "Log device-level events", values_.logDeviceEvents);
  logApp_ = check(kLogApp, "Log application-level events", values_.logApplicationEvents);
  noPolling_ = check(kNoPolling, "Do not log \"Polling ...\" messages", values_.doNotLogPolling);
  enable_ = check(kEnable, "Enable logging", values_.enableLogging);
  // Starts unticked whatever the settings say: clearing is a request for this one OK, not a stored
  // state.
  clear_ = check(kClear, "Clear the existing contents of the log file", false);
  limit_ = check(kLimit, "Limit the size of the log file to ", values_.limitLogSize);
  overwrite_ = check(kOverwrite, "When size limit is reached, overwrite the earliest entries ( Keep it current )",
                     values_.overwriteLogEntries);
  maxSize_ = new wxTextCtrl(this, kMaxSize, wxString::Format("%d", values_.maximumLogSize), wxDefaultPosition,
                            wxSize(FromDIP(70), -1));
  fileName_ = new wxTextCtrl(this, kFileName, Wx(values_.logFilename));

  auto* opts = new wxBoxSizer(wxVERTICAL);
  opts->Add(watchAll_, 0, wxBOTTOM, 4);
  opts->Add(logDevice_, 0, wxBOTTOM, 4);
  opts->Add(logApp_, 0, wxBOTTOM, 4);
  opts->Add(noPolling_, 0, wxBOTTOM, 4);
  opts->Add(enable_, 0, wxBOTTOM, 4);
  opts->Add(clear_, 0, wxBOTTOM, 4);
  auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
  sizeRow->Add(limit_, 0, wxALIGN_CENTER_VERTICAL);
  sizeRow->Add(maxSize_, 0, wxALIGN_CENTER_VERTICAL);
  sizeRow->Add(new wxStaticText(this, wxID_ANY, " megabytes"), 0, wxALIGN_CENTER_VERTICAL);
  opts->Add(sizeRow, 0, wxBOTTOM, 4);
  opts->Add(overwrite_, 0, wxBOTTOM, 4);
  top->Add(opts, 0, wxEXPAND | wxALL, 8);

  auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
  fileRow->Add(new wxStaticText(this, wxID_ANY, "Log filename :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  fileRow->Add(fileName_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* saveAs = new wxButton(this, kSaveAs, "Save Log As ...");
  fileRow->Add(saveAs, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(fileRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* buttons = new wxStdDialogButtonSizer;
  buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
  buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);
  // Opens at the fitted size but at least 560 units each way: at normal scale a fit of 500 by 620
  // becomes 560 by 620.
  SetSize(wxSize(std::max(GetSize().x, FromDIP(560)), std::max(GetSize().y, FromDIP(560))));
  CentreOnParent();

  // Initial states, then the rules on each click.
  noPolling_->Enable(values_.logApplicationEvents);
  // The tree is usable only when device events are logged and not for all devices. These lines set
  // enabled states alone, while UpdateStates also unticks boxes, so a stored overwrite tick
  // survives until the first click on one of the boxes bound below.
  tree_->Enable(!values_.watchAllDevices && values_.logDeviceEvents);
  clear_->Enable(values_.enableLogging);
  maxSize_->Enable(values_.limitLogSize);
  overwrite_->Enable(values_.limitLogSize);
  watchAll_->Enable(values_.logDeviceEvents);
  for (wxCheckBox* box : {logDevice_, logApp_, enable_, watchAll_, limit_}) {
    box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateStates(); });
  }
  saveAs->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveLogAs(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { ApplyAndClose(); }, wxID_OK);
  Bind(wxEVT_TREELIST_ITEM_CHECKED, [this](wxTreeListEvent& e) { OnItemChecked(e.GetItem(), e.GetOldCheckedState()); });
  DiscardKeys(this, false);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    timer_.Stop();
    FillTree();
  });
  // The tree stays empty until this one-shot timer fires, so the constructor returns without
  // having read the device table.
  timer_.StartOnce(kTreeFillMs);
}

// Works out every dependent state afresh from the current ticks, so the order of clicks doesn't
// matter. Disabled boxes keep their ticks, except clear and overwrite, which are unticked along
// with the option they depend on.
void CLogSettingsDlg::UpdateStates() {
  if (!enable_->GetValue()) {
    clear_->SetValue(false);
    clear_->Disable();
  } else {
    clear_->Enable();
  }
  noPolling_->Enable(logApp_->GetValue());
  watchAll_->Enable(logDevice_->GetValue());
  tree_->Enable(logDevice_->GetValue() && !watchAll_->GetValue());
  maxSize_->Enable(limit_->GetValue());
  overwrite_->Enable(limit_->GetValue());
  if (!limit_->GetValue()) overwrite_->SetValue(false);
}

void CLogSettingsDlg::OnSaveLogAs() {
  // Only a name is chosen here: no file is created, and with no overwrite prompt an existing log
  // can be picked without a question.
  wxFileDialog dlg(this, "Select a log file or enter a new name", wxEmptyString, "*.lhl", kLogFilesFilter, wxFD_SAVE);
  if (dlg.ShowModal() != wxID_OK) return;
  wxFileName path(dlg.GetPath());
  // "events" becomes "events.lhl", while "events.txt" keeps its own extension.
  if (!path.HasExt()) path.SetExt("lhl");  // the default extension
  fileName_->ChangeValue(path.GetFullPath());
}

void CLogSettingsDlg::FillTree() {
  tree_->DeleteAllItems();
  // Works on a snapshot, so devices added to the table later don't appear in the open dialog.
  AddItems(tree_->GetRootItem(), BuildWatchTree(globals_.DeviceTable.Snapshot()));
  filled_ = true;
}

void CLogSettingsDlg::AddItems(wxTreeListItem parent, const std::vector<WatchTreeItem>& items) {
  for (const WatchTreeItem& node : items) {
    // The item takes ownership of the ItemNode and frees it with itself. The two -1 values mean no
    // closed and no open image.
    const wxTreeListItem item = tree_->AppendItem(parent, Wx(node.label), -1, -1, new ItemNode(node.name, node.folder));
    if (node.watched) tree_->CheckItem(item, wxCHK_CHECKED);
    AddItems(item, node.children);
    // Expanded after the recursion, once the children it has to reveal are in place.
    tree_->Expand(item);
  }
}

// Records the tick for the item and everything below it. The change reaches the device table at
// once and doesn't pass through values_, so it isn't part of what OK applies.
void CLogSettingsDlg::SetWatch(wxTreeListItem item, bool watched) {
  const auto* node = dynamic_cast<ItemNode*>(tree_->GetItemData(item));
  // A folder's box drives the items below it; it has no record of its own.
  if (node && !node->folder) {
    globals_.DeviceTable.ModifyNode(node->name, [watched](DeviceRecord& r) { r.WatchForLogging = watched ? 1 : 0; });
  }
  for (wxTreeListItem child = tree_->GetFirstChild(item); child.IsOk(); child = tree_->GetNextSibling(child)) {
    SetWatch(child, watched);
  }
}

void CLogSettingsDlg::OnItemChecked(wxTreeListItem item, wxCheckBoxState old) {
  if (!item.IsOk()) return;
  tree_->Select(item);
  // The new state follows from the old one: a checked item becomes unwatched, while an unchecked
  // or undetermined one becomes watched.
  const bool watched = old != wxCHK_CHECKED;
  tree_->CheckItemRecursively(item, watched ? wxCHK_CHECKED : wxCHK_UNCHECKED);
  SetWatch(item, watched);
  // A folder can't stay ticked once something below it is not. Ticking doesn't work upwards: with
  // the last of three devices ticked, the folder's own box is left as it was.
  if (!watched) CheckAncestors(*tree_, item, wxCHK_UNCHECKED);
}

bool CLogSettingsDlg::TakeControlStates() {
  long size = 0;
  const wxString text = maxSize_->GetValue().Strip(wxString::both);
  // The whole text must be a number: " 12 " passes after stripping, "12x" and an empty field fail.
  // The check runs even when the size limit is off. It comes before any assignment, so a refused
  // entry leaves values_ as it was.
  if (!text.ToLong(&size) || size < kMinimumLogSize || size > kMaximumLogSize) {
    ShowBox(boxes_, "Please enter an integer between 1 and 9999.", "Log File Settings", BoxIcon::kWarning);
    maxSize_->SetFocus();
    maxSize_->SelectAll();
    return false;
  }
  values_.logDeviceEvents = logDevice_->GetValue();
  values_.logApplicationEvents = logApp_->GetValue();
  values_.enableLogging = enable_->GetValue();
  values_.clearLog = clear_->GetValue();
  values_.logFilename = Utf8(fileName_->GetValue());
  values_.doNotLogPolling = noPolling_->GetValue();
  values_.limitLogSize = limit_->GetValue();
  values_.overwriteLogEntries = overwrite_->GetValue();
  values_.maximumLogSize = static_cast<int>(size);
  values_.watchAllDevices = watchAll_->GetValue();
  return true;
}

bool CLogSettingsDlg::ApplyAndClose() {
  if (!TakeControlStates()) return false;
  // A false result here or from the size check leaves the dialog open with its entries intact.
  if (!ApplyLogSettings(values_, globals_.Settings, globals_.EventLog)) return false;
  // EndModal is valid only for a dialog run with ShowModal; a modeless one is just hidden and
  // continues to exist.
  if (IsModal())
    EndModal(wxID_OK);
  else
    Hide();
  return true;
}

// ---- Log File Viewer ----

// The viewer as its reader thread sees it: gone once the window is.
struct CLogViewDlg::Link {
  // Guards dlg. The dialog and the reader thread share ownership of the Link, so the mutex is
  // still there for whichever of them finishes last.
  std::mutex mutex;
  // Null once the destructor has run. The reader must test it and post under the same lock, or the
  // window could vanish between the two.
  CLogViewDlg* dlg = nullptr;
};

CLogViewDlg::CLogViewDlg(wxWindow* parent, ConsoleGlobals& globals, MessageBoxService* boxes, AskYesNo ask)
    : wxDialog(parent, kDialogId, "Log File Viewer", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      globals_(globals),
      boxes_(boxes),
      ask_(std::move(ask)),
      link_(std::make_shared<Link>()) {
  link_->dlg = this;
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
  fileRow->Add(new wxStaticText(this, wxID_ANY, "Log Filename :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  fileName_ = new wxTextCtrl(this, kFileName, Wx(globals.Settings.LogFilename));
  fileRow->Add(fileName_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* browse = new wxButton(this, kSaveAs, "Browse");
  fileRow->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(fileRow, 0, wxEXPAND | wxALL, 8);

  text_ = new wxTextCtrl(this, kText, wxEmptyString, wxDefaultPosition, wxSize(FromDIP(760), FromDIP(340)),
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxTE_RICH2);
  text_->SetFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE));
  top->Add(text_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  auto* filters = new wxStaticBoxSizer(wxHORIZONTAL, this, " Filters  ");
  device_ = new wxCheckBox(filters->GetStaticBox(), kDeviceFilter, "Device-Level Events");
  app_ = new wxCheckBox(filters->GetStaticBox(), kAppFilter, "Application-Level Events");
  skipPolling_ = new wxCheckBox(filters->GetStaticBox(), kNoPolling, "Skip \"Polling ...\" messages");
  device_->SetValue(true);
  app_->SetValue(true);
  for (wxCheckBox* b : {device_, app_, skipPolling_}) {
    filters->Add(b, 0, wxALL, 4);
    b->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateViewButton(); });
  }
  bottom->Add(filters, 0, wxEXPAND | wxRIGHT, 8);
  bottom->AddStretchSpacer();
  top->Add(bottom, 0, wxEXPAND | wxALL, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  view_ = new wxButton(this, kViewButton, "View Log / Refresh View");
  export_ = new wxButton(this, kExportButton, "Export to Notepad");
  auto* erase = new wxButton(this, kEraseButton, "Erase Log File Contents");
  auto* done = new wxButton(this, wxID_OK, "Done");
  for (wxButton* b : {view_, export_, erase}) buttons->Add(b, 0, wxRIGHT, 8);
  buttons->AddStretchSpacer();
  buttons->Add(done, 0);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(top);
  // View starts disabled even when the name is already filled in; a change to the name or a filter
  // enables it. Export waits for the first finished read, since until then shown_ holds nothing to
  // write.
  view_->Disable();
  export_->Disable();

  fileName_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateViewButton(); });
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    wxFileDialog dlg(this, "Open Log File ...", wxEmptyString, "*.lhl", kLogFilesFilter,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // SetValue rather than ChangeValue, because the text event it sends is what updates the View
    // button.
    if (dlg.ShowModal() == wxID_OK) fileName_->SetValue(dlg.GetPath());
  });
  view_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnViewLog(); });
  export_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExport(); });
  erase->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnErase(); });
  // The viewer is destroyed rather than ended as a modal dialog, so it must be created with new
  // and run modeless.
  done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
  DiscardKeys(this, true);
}

CLogViewDlg::~CLogViewDlg() {
  // Waits for a reader that is just posting; after this it finds a null pointer and posts nothing
  // more. Calls already queued belong to this window's event handler and are discarded with it.
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->dlg = nullptr;
  // OnRead may never come for a read still under way, so the wait window has to be removed here as
  // well.
  if (pleaseWait_) pleaseWait_->Destroy();
}

void CLogViewDlg::UpdateViewButton() { view_->Enable(!fileName_->GetValue().empty()); }

void CLogViewDlg::OnViewLog() {
  // The disabled button isn't enough: editing the name or a filter during a read enables it again
  // through UpdateViewButton. This flag is what keeps a second reader from starting.
  if (reading_) return;
  reading_ = true;
  view_->Disable();
  LogViewFilters filters;
  filters.deviceEvents = device_->GetValue();
  filters.applicationEvents = app_->GetValue();
  filters.skipPolling = skipPolling_->GetValue();
  text_->Clear();
  const std::string path = Utf8(fileName_->GetValue());
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  // A large log is read away from the window, which keeps painting meanwhile.
  std::thread([link = link_, path, filters, now] {
    LogViewText text = BuildLogViewText(path, filters, now, [&link](long count) {
      // The lock covers only the posting of the count, not the reading, so the window's destructor
      // is never held up for long.
      std::lock_guard<std::mutex> guard(link->mutex);
      if (link->dlg) link->dlg->CallAfter([dlg = link->dlg, count] { dlg->OnCount(count); });
    });
    std::lock_guard<std::mutex> guard(link->mutex);
    // The text is moved through the queue to avoid copying a large log. If the window has gone,
    // the result is simply dropped.
    if (link->dlg)
      link->dlg->CallAfter([dlg = link->dlg, text = std::move(text)]() mutable { dlg->OnRead(std::move(text)); });
  }).detach();
}

void CLogViewDlg::OnCount(long count) {
  // Small logs never bring up the wait window, and a larger one brings it up once: later counts
  // find pleaseWait_ set and return.
  if (count <= kLogViewPleaseWaitAbove || !reading_ || pleaseWait_) return;
  lastWaitCount_ = count;
  pleaseWait_ = ShowPleaseWait(this, true);
}

void CLogViewDlg::OnRead(LogViewText text) {
  // The full text is kept for the export; the limit applied below shortens only what the control
  // displays.
  shown_ = std::move(text.text);
  wxString shown = wxString::FromUTF8(shown_.data(), shown_.size());
  // A log written in another encoding is shown byte for byte.
  if (shown.empty() && !shown_.empty()) shown = wxString(shown_.data(), wxConvISO8859_1, shown_.size());
  if (shown.length() > kLogViewChars) shown.Truncate(kLogViewChars);
  text_->ChangeValue(shown);
  text_->ShowPosition(0);
  if (pleaseWait_) {
    pleaseWait_->Destroy();
    pleaseWait_ = nullptr;
  }
  // Cleared only after the text and the wait window are dealt with; from here a new read may
  // start.
  reading_ = false;
  UpdateViewButton();
  export_->Enable();
}

void CLogViewDlg::OnExport() {
  const std::string path = GetProgramPath("LTHDTextLog.txt");
  const ini::FileResult written =
      path.empty() ? ini::FileResult::Failure(ENOENT, "no data folder") : ini::WriteFileAtomically(path, shown_);
  if (!written) {
    ShowBox(boxes_, std::strerror(written.error), "Error ...", BoxIcon::kError);
    return;
  }
  std::vector<std::string> argv = ShellOpener();
  argv.push_back(path);
  std::vector<const char*> args;
  // These pointers refer into argv's strings, so the path has to be added first: growing argv
  // afterwards could move the strings and leave the pointers dangling.
  for (const std::string& a : argv) args.push_back(a.c_str());
  // wxExecute finds the end of the argument list by this null.
  args.push_back(nullptr);
  auto* process = new EditorProcess(boxes_, path);
  // An asynchronous start returns the process id, so zero or less means nothing was launched. A
  // later failure of the opener is reported by OnTerminate.
  if (wxExecute(args.data(), wxEXEC_ASYNC, process) <= 0) EditorProcess::NotLaunched(boxes_, path);
}

void CLogViewDlg::OnErase() {
  const std::string text = "Are you sure you want to ERASE log file contents permanently?\t\n";
  const std::string title = "Erasing Log File ...";
  const bool yes =
      ask_ ? ask_(text, title) : wxMessageBox(Wx(text), Wx(title), wxYES_NO | wxICON_QUESTION, this) == wxYES;
  if (!yes) return;
  // Acts on the name now in the field, which may differ from both the log last viewed and the one
  // in the settings. The text already displayed is not refreshed.
  EraseLogFile(Utf8(fileName_->GetValue()), globals_.Settings, globals_.EventLog, boxes_);
}

}  // namespace lh::console
