// What the pages share: the discard question and the notebook veto that keeps a page with
// unapplied edits when the user answers No.
#pragma once

#include <functional>

class wxTextCtrl;
class wxWindow;

namespace lh::console {

// ask replaces the question box when set (tests); true: discard the edits.
bool DiscardConfirmed(wxWindow* page, const std::function<bool()>& ask);
// When page sits in a notebook: leaving it runs canLeave, and false keeps it current.
void BindLeaveCheck(wxWindow* page, std::function<bool()> canLeave);
// A field the user may select and copy but not change, drawn on the dialog's grey as such
// fields are, not on the white of an editable one.
void MakeReadOnlyField(wxTextCtrl* edit);

}  // namespace lh::console
