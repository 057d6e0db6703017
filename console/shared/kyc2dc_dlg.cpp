/*
 * Collects a source and a target path, converts the configuration file and reports the outcome in
 * a message box. Browsing for a source fills both text fields, the target with a name proposed
 * from the source, and browsing for a target then changes that field alone. The fields hold the
 * paths between steps: Convert reads them when pressed, so edits typed by hand count. A conversion
 * leaves the dialog open for another.
 */
#include "shared/kyc2dc_dlg.hpp"

#include "core/base/string_table.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace lh::console {
wxString FileDialogFilter(int stringId) {
  // Trailing bars are cut because wxWidgets expects plain pairs of description and pattern: "Name
  // (*.x)|*.x||" becomes "Name (*.x)|*.x". An empty string ends the loop at once.
  wxString filter = wxString::FromUTF8(LoadResString(stringId));
  while (filter.EndsWith("|")) filter.RemoveLast();
  return filter;
}

CKyc2DcDlg::CKyc2DcDlg(wxWindow* parent, const SettingKeyTable& general, const SettingKeyTable& port,
                       MessageBoxService* boxes)
    : wxDialog(parent, kDialogId, "Ketterly Calvorin Configuration file converter"),
      general_(general),
      port_(port),
      boxes_(boxes) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  // The grid fills row by row, so the order of the Add calls matters: label, field, button. Column
  // 1, the fields, takes any extra width.
  auto* grid = new wxFlexGridSizer(3, wxSize(6, 6));
  grid->AddGrowableCol(1);
  source_ = new wxTextCtrl(this, kSourceEditId, wxEmptyString, wxDefaultPosition, wxSize(380, -1));
  target_ = new wxTextCtrl(this, kTargetEditId, wxEmptyString, wxDefaultPosition, wxSize(380, -1));
  grid->Add(new wxStaticText(this, wxID_ANY, "Source file :"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(source_, 1, wxEXPAND);
  grid->Add(new wxButton(this, kBrowseSourceId, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
  grid->Add(new wxStaticText(this, wxID_ANY, "Target File :"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(target_, 1, wxEXPAND);
  grid->Add(new wxButton(this, kBrowseTargetId, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
  top->Add(grid, 0, wxEXPAND | wxALL, 10);

  top->Add(new wxStaticText(this, wxID_ANY, "PLEASE NOTE :"), 0, wxLEFT | wxRIGHT, 10);
  auto* note1 = new wxStaticText(this, wxID_ANY,
                                 "If you have one or more Ketterly units that were running Calvorin version 8.04 or "
                                 "older and you have recently upgraded their firmware to Calvorin version 9.00 or "
                                 "newer, your previously saved Ketterly");
  // Continues the sentence begun in note1, which is why it is added without a gap above.
  auto* note2 = new wxStaticText(this, wxID_ANY,
                                 "Configuration files (.kyc/.dc extension), if any, will no longer load to your "
                                 "device; unless you first use this utility to convert them to the new format (.dc "
                                 "extension).");
  // Wrapped before the sizer is fitted; otherwise each note's unbroken line would set the dialog's
  // width.
  note1->Wrap(440);
  note2->Wrap(440);
  top->Add(note1, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  top->Add(note2, 0, wxLEFT | wxRIGHT, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, kConvertId, "Convert"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
  top->Add(buttons, 0, wxEXPAND | wxALL, 10);
  // Fitting comes before centring, which needs the final size.
  SetSizerAndFit(top);
  CentreOnParent();

  // Only Cancel closes the dialog: Enter, which would press the default button, does nothing.
  SetAffirmativeId(wxID_NONE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseSource(); }, kBrowseSourceId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseTarget(); }, kBrowseTargetId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnConvert(); }, kConvertId);
  // Handling the event without Skip() keeps wxDialog's own OK handling, which would close the
  // dialog, from running.
  Bind(
      wxEVT_BUTTON, [](wxCommandEvent&) {}, wxID_OK);
}

std::string CKyc2DcDlg::SourcePath() const { return source_->GetValue().utf8_string(); }
std::string CKyc2DcDlg::TargetPath() const { return target_->GetValue().utf8_string(); }

// ChangeValue, unlike SetValue, sends no text event.
void CKyc2DcDlg::SetPaths(const std::string& source, const std::string& target) {
  source_->ChangeValue(wxString::FromUTF8(source));
  target_->ChangeValue(wxString::FromUTF8(target));
}

std::optional<std::string> CKyc2DcDlg::PickSourceFile() {
  wxFileDialog dlg(this, wxString::FromUTF8(LoadResString(str::kSelectConfigFile)), wxEmptyString, wxEmptyString,
                   FileDialogFilter(str::kKycFilter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

// A picked name without an extension gets one: "site" comes back as "site.dc", while "site.old"
// stays as it is. Empty when the user cancels.
std::optional<std::string> CKyc2DcDlg::PickTargetFile() {
  // A new file may be named; an existing one is replaced only after a question about the name
  // with its extension.
  return ChooseFileToSave(this, LoadResString(str::kSaveConfigAs), FileDialogFilter(str::kDcFilter).utf8_string(),
                          "dc");
}

void CKyc2DcDlg::OnBrowseSource() {
  const std::optional<std::string> path = PickSourceFile();
  if (!path) return;
  // Replaces whatever the target field held, so a target of the user's own has to be chosen after
  // the source.
  SetPaths(*path, ProposeConvertedName(*path));
}

void CKyc2DcDlg::OnBrowseTarget() {
  const std::optional<std::string> path = PickTargetFile();
  if (!path) return;
  target_->ChangeValue(wxString::FromUTF8(*path));
}

void CKyc2DcDlg::OnConvert() { ShowResult(ConvertLegacyConfigFile(SourcePath(), TargetPath(), general_, port_)); }

void CKyc2DcDlg::ShowResult(ConvertStatus status) {
  // Without a message box service the outcome goes unreported, though the conversion has already
  // run.
  if (!boxes_) return;
  boxes_->ShowMessageBox(LoadResString(ConvertStatusStringId(status)), LoadResString(str::kConvertTitle),
                         status == ConvertStatus::kOk ? BoxIcon::kInformation : BoxIcon::kError);
}

}  // namespace lh::console
