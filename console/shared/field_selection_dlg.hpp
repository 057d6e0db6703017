// The field selection dialog: a check-box tree of the settings a configuration save or load
// covers, returning the checked settings as selection items. Also the window side of the web
// configuration layer's ports: the dialog and the wait window, shown on the main thread
// whatever thread asks for them.
#pragma once

#include "core/deviceserver/device_server_config.hpp"
#include "core/views/field_selection.hpp"

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/treelist.h>

#include <mutex>
#include <string>
#include <vector>

namespace lh::console {

class CPleaseWaitDlg;

class CSLConfigDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 224;
  static constexpr int kPromptId = 1079;
  static constexpr int kTreeId = 1080;

  explicit CSLConfigDlg(wxWindow* parent);

  // Set by the caller before ShowModal.
  int portCount = 32;
  int mode = 0;   // 1 save, 0 load
  int style = 0;  // ConfigStyle, 0 for no configuration
  const std::vector<std::string>* lines = nullptr;
  std::vector<std::string>* result = nullptr;

  int ShowModal() override;
  // Caption, prompt and tree from the members (ShowModal calls it).
  void InitDialog();
  // The check-box rules after the tree toggled item's box from oldState.
  void HandleCheck(wxTreeListItem item, wxCheckBoxState oldState);
  // Done: the result is collected and the dialog closed.
  void Done();
  // Escape or the close box: closed with the result untouched.
  void Cancel();

  wxTreeListCtrl* Tree() const { return tree_; }
  wxStaticText* Prompt() const { return prompt_; }
  // The item with this path of texts from the top ("All/Port Settings/Port 02/Clone Port").
  wxTreeListItem FindPath(const std::string& path) const;

 private:
  void FillTree();
  bool IsClonePort(wxTreeListItem item) const;
  void CheckDescendantsButClonePorts(wxTreeListItem item);
  void OnItemChecked(wxTreeListEvent& event);

  wxTreeListCtrl* tree_;
  wxStaticText* prompt_;
  std::vector<FieldEntry> entries_;
};

// FieldSelector on the dialog: from another thread the main thread shows it and the caller
// waits for the answer.
class WxFieldSelector : public FieldSelector {
 public:
  void SelectFields(int mode, int style, int portCount, const std::vector<std::string>& lines,
                    std::vector<std::string>& result) override;
};

// ConfigWaitWindow on the "Please Wait ..." window, placed not topmost, created and destroyed on
// the main thread only.
class WxConfigWait : public ConfigWaitWindow {
 public:
  ~WxConfigWait() override;
  void ShowWait(const std::string& text) override;
  void CloseWait() override;

 private:
  void ShowOnMain(const std::string& text);
  void CloseOnMain();
  CPleaseWaitDlg* window_ = nullptr;  // main thread only
  int depth_ = 0;                     // main thread only
};

}  // namespace lh::console
