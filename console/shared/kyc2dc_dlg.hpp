// The converter dialog: turns a legacy per-key configuration file into the block form that
// Calvorin 9.00 and newer take.
#pragma once

#include "core/base/core_services.hpp"
#include "core/files/legacy_converter.hpp"

#include <wx/dialog.h>

#include <optional>
#include <string>

class wxTextCtrl;

namespace lh::console {

class CKyc2DcDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 297;
  static constexpr int kSourceEditId = 1415;
  static constexpr int kBrowseSourceId = 1416;
  static constexpr int kTargetEditId = 1082;
  static constexpr int kBrowseTargetId = 1078;
  static constexpr int kConvertId = 1417;

  CKyc2DcDlg(wxWindow* parent, const SettingKeyTable& general, const SettingKeyTable& port, MessageBoxService* boxes);

  void OnBrowseSource();
  void OnBrowseTarget();
  void OnConvert();

  std::string SourcePath() const;
  std::string TargetPath() const;
  void SetPaths(const std::string& source, const std::string& target);

 protected:
  // The file dialogs; nullopt when the user cancelled.
  virtual std::optional<std::string> PickSourceFile();
  virtual std::optional<std::string> PickTargetFile();

 private:
  void ShowResult(ConvertStatus status);

  const SettingKeyTable& general_;
  const SettingKeyTable& port_;
  MessageBoxService* boxes_;
  wxTextCtrl* source_ = nullptr;
  wxTextCtrl* target_ = nullptr;
};

// A filter of the string table ("a|b|c|d||") as the file dialogs take it ("a|b|c|d").
wxString FileDialogFilter(int stringId);

}  // namespace lh::console
