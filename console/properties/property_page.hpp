// A page of the device properties window: a panel in the window's notebook. The window asks
// each page whether it holds unapplied changes (the close question), which help topic it has,
// and tells it when it becomes the current page or stops being it. Pages reach the window
// through registered messages posted to their top-level window (PostRegisteredMessage), as
// "Show Save & Load settings buttons" and the like.
#pragma once

#include "core/table/device_record.hpp"

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <functional>
#include <string>
#include <utility>

namespace lh::console {

// A page scrolls when the window is smaller than its fields need, so none is out of reach.
class PropertyPage : public wxScrolled<wxPanel> {
 public:
  explicit PropertyPage(wxWindow* parent) : wxScrolled<wxPanel>(parent, wxID_ANY) { SetScrollRate(8, 8); }
  // The notebook tab's text ("General", "Software Settings", "Web Interface").
  virtual wxString Caption() const = 0;
  // The page has been set up from its data and edited since the last Apply, Undo or discard.
  virtual bool HasUnappliedChanges() const = 0;
  // The help context id of the page for the window's working copy.
  virtual int HelpContext(const DeviceRecord& workingCopy) const = 0;
  // The page became the notebook's current page / stopped being it.
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  // The device was renamed from the main window: pages with a name field show the new name.
  virtual void SetNameField(const std::string& /*name*/) {}
  // The notebook is about to leave the page: false keeps it current (the page asked the user
  // and was told to keep the edits).
  virtual bool CanLeave() { return true; }

  // Answers the pages' Yes/No questions instead of a box (tests); null shows the box.
  using Question = std::function<bool(const std::string& text, const std::string& title)>;
  static void SetQuestionHandler(Question handler) { QuestionHandler() = std::move(handler); }

 protected:
  bool AskYesNo(const std::string& text, const std::string& title) {
    if (QuestionHandler()) return QuestionHandler()(text, title);
    return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxYES_NO | wxICON_QUESTION, this) == wxYES;
  }

 private:
  static Question& QuestionHandler() {
    static Question handler;
    return handler;
  }
};

}  // namespace lh::console
