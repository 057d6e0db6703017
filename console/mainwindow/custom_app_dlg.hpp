// "Application Shortcuts": edits the user's programs of the Applications menu, the four
// parallel lists of the settings block. Every change reaches the lists at once; closing keeps
// them all.
#pragma once

#include "core/base/core_services.hpp"

#include <wx/dialog.h>

#include <optional>
#include <string>

class wxButton;
class wxChoice;
class wxTextCtrl;

namespace lh::console {

class AppSettings;

class CCustomAppDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 249;
  static constexpr int kDescriptionId = 1100;
  static constexpr int kCommandId = 1105;
  static constexpr int kShortcutListId = 1106;
  static constexpr int kWorkingFolderId = 1107;
  static constexpr int kNameId = 1108;
  static constexpr int kBrowseCommandId = 1110;
  static constexpr int kBrowseFolderId = 1111;
  static constexpr int kUpdateId = 1112;
  static constexpr int kAddId = 1113;
  static constexpr int kRemoveId = 1114;
  static constexpr int kNewId = 1115;
  static constexpr int kMaxNameLength = 30;

  CCustomAppDlg(wxWindow* parent, AppSettings& settings, MessageBoxService* boxes);

  void OnShortcutChosen();
  void OnNew();
  void OnAdd();
  void OnUpdate();
  void OnRemove();
  void OnBrowseCommand();
  void OnBrowseFolder();

  // The four fields, and setting them as the user would type them.
  struct Fields {
    std::string name, description, command, workingFolder;
  };
  Fields GetFields() const;
  void TypeFields(const Fields& fields);
  // -1 when no shortcut is chosen.
  int Chosen() const;
  void Choose(int index);
  wxChoice* ShortcutList() const { return list_; }
  bool AddEnabled() const;
  bool UpdateEnabled() const;
  bool RemoveEnabled() const;

 protected:
  // The file and folder pickers; none when cancelled.
  virtual std::optional<std::string> PickCommand();
  virtual std::optional<std::string> PickWorkingFolder();

 private:
  void OnNameEdited();
  void OnOtherFieldEdited();
  void SetButtons(bool add, bool update, bool remove);
  void ShowError(const std::string& text);
  void SetFields(const Fields& fields);

  AppSettings& settings_;
  MessageBoxService* boxes_;
  wxTextCtrl* command_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* description_ = nullptr;
  wxTextCtrl* folder_ = nullptr;
  wxChoice* list_ = nullptr;
  wxButton* add_ = nullptr;
  wxButton* update_ = nullptr;
  wxButton* remove_ = nullptr;
};

}  // namespace lh::console
