/*
 * Asks for a new value of one setting and closes with OK only when RefuseSettingValue has no
 * objection. TryAccept checks the text, shows the reason for a refusal in red, and stores the text
 * in value_ once it passes.
 */
#include "properties/modify_value_dlg.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace lh::console {

CModifyValueDlg::CModifyValueDlg(wxWindow* parent, int style, const SettingsEntry& entry, const std::string& value)
    : wxDialog(parent, wxID_ANY, "Modify  ..."), style_(style), entry_(entry), value_(value) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* text =
      new wxStaticText(this, wxID_ANY,
                       "If you would like to modify the Value associated with the selected Parameter, enter the "
                       "new value and then press OK to save it. Otherwise you may close the dialog by pressing "
                       "Cancel.");
  text->Wrap(ConvertDialogToPixels(wxSize(320, 0)).x);
  top->Add(text, 0, wxALL, 8);
  auto* grid = new wxFlexGridSizer(2, wxSize(6, 4));
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, "Parameter :"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(new wxTextCtrl(this, 1401, wxString::FromUTF8(entry.name), wxDefaultPosition, wxDefaultSize, wxTE_READONLY),
            1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Value :"), 0, wxALIGN_CENTER_VERTICAL);
  valueEdit_ = new wxTextCtrl(this, 1404, wxString::FromUTF8(value));
  valueEdit_->SetMaxLength(kMaxSettingLength);
  grid->Add(valueEdit_, 1, wxEXPAND);
  top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
  refusal_ = new wxStaticText(this, wxID_ANY, "");
  refusal_->SetForegroundColour(*wxRED);
  top->Add(refusal_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);
  // Widens the fitted dialog to at least 337 dialog units, leaving more room for the value.
  SetSize(wxSize(std::max(GetSize().x, ConvertDialogToPixels(wxSize(337, 0)).x), -1));
  // Takes the place of the dialog's own OK handling: as the event is not skipped, a refused value
  // leaves the dialog open.
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TryAccept()) EndModal(wxID_OK);
      },
      wxID_OK);
  valueEdit_->SetFocus();
  // With the old value selected, typing replaces it.
  valueEdit_->SelectAll();
}

bool CModifyValueDlg::TryAccept() {
  const std::string typed = valueEdit_->GetValue().ToStdString(wxConvUTF8);
  const std::string why = RefuseSettingValue(style_, entry_, typed);
  // Set on success too, which removes the reason left by an earlier try.
  refusal_->SetLabel(wxString::FromUTF8(why));
  if (!why.empty()) {
    Layout();
    // The reason may need more room than the empty label had when the dialog was first fitted.
    Fit();
    return false;
  }
  // Reached only by an accepted text; until then value_ keeps the value the dialog was opened
  // with.
  value_ = typed;
  return true;
}

wxString CModifyValueDlg::Refusal() const { return refusal_->GetLabel(); }

}  // namespace lh::console
