/*
 * Helpers that notebook pages share: a Yes/No question that a callback can answer instead of a
 * box, a veto on leaving a page, and a text field turned read-only.
 */
#include "properties/page_helpers.hpp"

#include "core/base/string_table.hpp"

#include <wx/bookctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

namespace lh::console {

bool DiscardConfirmed(wxWindow* page, const std::function<bool()>& ask) {
  if (ask) return ask();
  return wxMessageBox(wxString::FromUTF8(LoadResString(str::kDiscardChanges)),
                      wxString::FromUTF8(LoadResString(str::kDiscardChangesTitle)), wxYES_NO | wxICON_QUESTION,
                      page) == wxYES;
}

void BindLeaveCheck(wxWindow* page, std::function<bool()> canLeave) {
  // The page must already be a child of its book here; under any other parent nothing is bound and
  // canLeave never runs.
  auto* book = dynamic_cast<wxBookCtrlBase*>(page->GetParent());
  if (!book) return;
  // Pages of one book each bind their own handler to it, so a handler acts only when its own page
  // is the one being left.
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, [book, page, canLeave = std::move(canLeave)](wxBookCtrlEvent& event) {
    const int old = event.GetOldSelection();
    // A vetoed change must count as handled: the notebook ignores the veto of a skipped event.
    if (old != wxNOT_FOUND && book->GetPage(static_cast<size_t>(old)) == page && !canLeave())
      event.Veto();
    else
      event.Skip();
  });
}

void MakeReadOnlyField(wxTextCtrl* edit) {
  edit->SetEditable(false);
  edit->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
}

}  // namespace lh::console
