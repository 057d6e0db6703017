// The Log File menu's two dialogs: the log settings (modal) and the log viewer (modeless, it
// deletes itself when closed).
#pragma once

#include "core/base/core_services.hpp"
#include "core/views/event_log_dialogs.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/treelist.h>

#include <functional>
#include <memory>
#include <string>

class wxButton;
class wxCheckBox;
class wxTextCtrl;

namespace lh::console {

struct ConsoleGlobals;
class CPleaseWaitDlg;

class CLogSettingsDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 228;
  static constexpr int kTreeFillMs = 500;

  CLogSettingsDlg(wxWindow* parent, ConsoleGlobals& globals, MessageBoxService* boxes);
  // The first show at the client size the dialog has (PrepareFirstShow).
  bool Show(bool show = true) override;

  // The controls by their identifiers (tests drive them like a user).
  wxTreeListCtrl* DeviceTree() const { return tree_; }
  bool TreeFilled() const { return filled_; }
  // Takes the control states and applies them; true when the dialog closes.
  bool ApplyAndClose();
  // The check-box rules of a click on an item's box, after the box changed from old.
  void OnItemChecked(wxTreeListItem item, wxCheckBoxState old);

 private:
  void FillTree();
  void AddItems(wxTreeListItem parent, const std::vector<WatchTreeItem>& items);
  void SetWatch(wxTreeListItem item, bool watched);
  bool TakeControlStates();
  void UpdateStates();
  void OnSaveLogAs();

  ConsoleGlobals& globals_;
  MessageBoxService* boxes_;
  LogSettingsValues values_;
  wxTreeListCtrl* tree_ = nullptr;
  wxCheckBox* logDevice_ = nullptr;
  wxCheckBox* logApp_ = nullptr;
  wxCheckBox* enable_ = nullptr;
  wxCheckBox* clear_ = nullptr;
  wxTextCtrl* fileName_ = nullptr;
  wxCheckBox* noPolling_ = nullptr;
  wxCheckBox* limit_ = nullptr;
  wxCheckBox* overwrite_ = nullptr;
  wxTextCtrl* maxSize_ = nullptr;
  wxCheckBox* watchAll_ = nullptr;
  wxTimer timer_;
  bool filled_ = false;
};

class CLogViewDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 227;

  // Yes/No questions; null asks with a message box.
  using AskYesNo = std::function<bool(const std::string& text, const std::string& title)>;
  CLogViewDlg(wxWindow* parent, ConsoleGlobals& globals, MessageBoxService* boxes, AskYesNo ask = nullptr);
  ~CLogViewDlg() override;

  // "View Log / Refresh View": the file is read on a worker; the text appears when done.
  void OnViewLog();
  bool Reading() const { return reading_; }
  void OnExport();
  void OnErase();
  // The text the view shows, as built (line ends "\r\n").
  const std::string& ShownText() const { return shown_; }
  bool PleaseWaitShown() const { return pleaseWait_ != nullptr; }
  // The most entries a read has shown the please-wait window for (tests).
  long LastPleaseWaitCount() const { return lastWaitCount_; }

 private:
  struct Link;
  void UpdateViewButton();
  void OnCount(long count);
  void OnRead(LogViewText text);

  ConsoleGlobals& globals_;
  MessageBoxService* boxes_;
  AskYesNo ask_;
  wxButton* view_ = nullptr;
  wxButton* export_ = nullptr;
  wxTextCtrl* fileName_ = nullptr;
  wxTextCtrl* text_ = nullptr;
  wxCheckBox* device_ = nullptr;
  wxCheckBox* app_ = nullptr;
  wxCheckBox* skipPolling_ = nullptr;
  std::shared_ptr<Link> link_;
  bool reading_ = false;
  CPleaseWaitDlg* pleaseWait_ = nullptr;
  long lastWaitCount_ = 0;
  std::string shown_;
};

}  // namespace lh::console
