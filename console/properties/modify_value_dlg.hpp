// The small editor of one Software Settings value. OK takes the value only when it passes the
// checks of its parameter (type, length, characters the line format cannot carry); otherwise
// the reason shows under the field and the dialog stays.
#pragma once

#include "core/deviceserver/settings_entries.hpp"

#include <wx/dialog.h>

class wxStaticText;
class wxTextCtrl;

namespace lh::console {

class CModifyValueDlg : public wxDialog {
 public:
  // entry: the parameter as the page holds it (its id and current value give the checks).
  CModifyValueDlg(wxWindow* parent, int style, const SettingsEntry& entry, const std::string& value);

  std::string Value() const { return value_; }
  // OK: true and the value taken when it passes; false with the reason shown.
  bool TryAccept();
  wxString Refusal() const;
  wxTextCtrl* ValueEdit() const { return valueEdit_; }

 private:
  int style_;
  SettingsEntry entry_;
  std::string value_;
  wxTextCtrl* valueEdit_ = nullptr;
  wxStaticText* refusal_ = nullptr;
};

}  // namespace lh::console
