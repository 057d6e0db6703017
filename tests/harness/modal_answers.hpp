// Answers the modal dialogs that a command shows, as the user would: each dialog is met inside
// its own modal loop once it is on the screen, and answered through the toolkit (a file chooser
// given its file and its accept button clicked, a button of a box or a dialog clicked). Three
// kinds are met: wxWidgets dialogs and boxes, GTK's file choosers, and plain GTK dialogs that no
// wxWidgets window owns (the chooser's own "replace the file?" question). What each dialog showed
// is kept for the test to check; a dialog the test gave no answer for fails the test. Needs GTK
// (wxGTK) and a running display.
#pragma once

#include "gui_util.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
// (after msgdlg.h, which it builds on)
#include <wx/generic/msgdlgg.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lh::test {

// A wxWidgets dialog that shows a GTK dialog of its own (print, page setup) is one dialog,
// with the title and text of the GTK dialog the user sees.
struct SeenDialog {
  std::string title;
  std::string message;  // a message box's text; empty for other dialogs
  long style = 0;       // a message box's buttons and icon (wxYES_NO, wxICON_WARNING ...)
  bool fileChooser = false;
  bool plainGtk = false;  // a GTK dialog of no wxWidgets window; message holds its text
};

class ModalAnswers : public wxModalDialogHook {
 public:
  // Acts on the dialog on the screen; true once it is done with it, false to be called again
  // on the next tick (a chooser still loading its folder). An answer made from a function of a
  // wxDialog fails the test when it meets a plain GTK dialog; Press answers both kinds.
  class Answer {
   public:
    Answer() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Answer> && std::is_invocable_r_v<bool, F&, wxDialog&>) Answer(F wx)
        : wx_(std::move(wx)) {}  // NOLINT: a lambda is an answer
    Answer(std::function<bool(wxDialog&)> wx, std::function<bool(GtkWidget*)> plain, bool declines)
        : wx_(std::move(wx)), plain_(std::move(plain)), declines_(declines) {}
    // Declining a plain GTK question leaves the dialog it stood over on the screen (a chooser
    // asked whether to replace a file and told No).
    bool Declines() const { return declines_; }
    bool operator()(wxDialog& dialog) const {
      return wx_ ? wx_(dialog) : Unfit(gtk_window_get_title(GTK_WINDOW(dialog.GetHandle())));
    }
    bool operator()(GtkWidget* plain) const {
      return plain_ ? plain_(plain) : Unfit(gtk_window_get_title(GTK_WINDOW(plain)));
    }

   private:
    static bool Unfit(const char* title) {
      ADD_FAILURE() << "the answer does not fit \"" << (title ? title : "") << "\"";
      return false;
    }
    std::function<bool(wxDialog&)> wx_;
    std::function<bool(GtkWidget*)> plain_;
    bool declines_ = false;
  };

  ModalAnswers() {
    Register();
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    // Plain GTK dialogs tell no hook: they are looked for on every tick.
    timer_.Start(30);
  }
  ~ModalAnswers() override {
    timer_.Stop();
    Unregister();
  }
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  // The answer to the next dialog that shows, in order.
  ModalAnswers& Then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  std::size_t Waiting() const { return answers_.size(); }
  // Dialogs beyond the answers are left to the program (which ends them itself) instead of
  // failing the test.
  void LeaveTheRest() { leaveTheRest_ = true; }
  // Dialogs shown so far, in order.
  const std::vector<SeenDialog>& Seen() const { return seen_; }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const SeenDialog& d : seen_) titles.push_back(d.title);
    return titles;
  }

  // Clicks the button with this id (wxID_YES, wxID_NO, wxID_OK, wxID_CANCEL ...).
  static Answer Press(int id) {
    auto plain = [id](GtkWidget* widget) {
      // GTK's own questions name their buttons after the deed ("Replace"): accept or reject.
      GtkDialog* box = GTK_DIALOG(widget);
      for (int response : Responses(id)) {
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(box, response)) {
          gtk_button_clicked(GTK_BUTTON(button));
          return true;
        }
      }
      ADD_FAILURE() << "\"" << gtk_window_get_title(GTK_WINDOW(widget)) << "\" has no button " << id;
      gtk_dialog_response(box, GTK_RESPONSE_CANCEL);
      return true;
    };
    return Answer(
        [id](wxDialog& dialog) {
          if (auto* native = dynamic_cast<wxMessageDialog*>(&dialog)) {
            GtkWidget* widget = native->GetHandle();
            if (widget == nullptr) return false;
            gtk_dialog_response(GTK_DIALOG(widget), NativeResponse(id));
            return true;
          }
          if (dynamic_cast<wxFileDialog*>(&dialog) != nullptr) {
            // The chooser's buttons are the toolkit's own.
            GtkWidget* button = gtk_dialog_get_widget_for_response(
                GTK_DIALOG(dialog.GetHandle()), id == wxID_OK ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            if (button == nullptr) return false;
            gtk_button_clicked(GTK_BUTTON(button));
            return true;
          }
          auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
          if (button == nullptr) {
            ADD_FAILURE() << "\"" << dialog.GetTitle().utf8_string() << "\" has no button " << id;
            dialog.EndModal(wxID_CANCEL);
            return true;
          }
          gtk_button_clicked(GTK_BUTTON(button->GetHandle()));
          return true;
        },
        plain, id == wxID_NO || id == wxID_CANCEL);
  }

  // A dialog of the program's class D: its fields set by fill, then the button pressed. Another
  // dialog fails the test and is cancelled.
  template <class D>
  static Answer Fill(std::function<void(D&)> fill, int button = wxID_OK) {
    return [fill, button](wxDialog& dialog) {
      auto* mine = dynamic_cast<D*>(&dialog);
      if (mine == nullptr) {
        ADD_FAILURE() << "\"" << dialog.GetTitle().utf8_string() << "\" is not the dialog to fill in";
        return Press(wxID_CANCEL)(dialog);
      }
      fill(*mine);
      return Press(button)(dialog);
    };
  }

  // A file chooser: the file typed in (a save chooser) or selected (an open chooser), then its
  // accept button clicked once the chooser holds it. A chooser that has not taken the file
  // `within` fails the test and is cancelled.
  static Answer ChooseFile(const std::string& path, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto typed = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [path, typed, within](wxDialog& dialog) {
      auto* files = dynamic_cast<wxFileDialog*>(&dialog);
      if (files == nullptr) {
        ADD_FAILURE() << "\"" << TitleOf(dialog) << "\" is no file chooser";
        End(dialog, wxID_CANCEL);
        return true;
      }
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(files->GetHandle());
      if (!*typed) {
        *typed = std::chrono::steady_clock::now();
        files->SetPath(wxString::FromUTF8(path));
        return false;
      }
      if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        const bool holds = chosen != nullptr && path == chosen;
        g_free(chosen);
        if (!holds && std::chrono::steady_clock::now() - **typed >= within) {
          ADD_FAILURE() << "\"" << TitleOf(dialog) << "\" did not take " << path;
          End(dialog, wxID_CANCEL);
          return true;
        }
        if (!holds) {
          // Its folder loads in the background and drops a selection made before: again.
          gtk_file_chooser_select_filename(chooser, path.c_str());
          return false;
        }
      }
      GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      if (accept == nullptr) return false;
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // Once its folder has loaded, the chooser completes the name in its focused entry from
        // the files there ("plant" to "plant.lhsx"): the name is put back as typed, and the
        // click takes the focus to the button first, as a real click does, so that no
        // completion comes after it.
        const std::string name = std::filesystem::path(path).filename().string();
        gchar* held = gtk_file_chooser_get_current_name(chooser);
        const bool asTyped = held != nullptr && name == held;
        g_free(held);
        if (!asTyped) {
          gtk_file_chooser_set_current_name(chooser, name.c_str());
          return false;
        }
        gtk_widget_grab_focus(accept);
      }
      gtk_button_clicked(GTK_BUTTON(accept));
      return true;
    };
  }

  // Closed as its close box closes it: a box or chooser answers Cancel, a dialog of ours runs
  // its close handler (its Cancel).
  static Answer Dismiss() {
    return Answer(
        [](wxDialog& dialog) {
          if (dynamic_cast<wxMessageDialog*>(&dialog) != nullptr || dynamic_cast<wxFileDialog*>(&dialog) != nullptr)
            gtk_dialog_response(GTK_DIALOG(dialog.GetHandle()), GTK_RESPONSE_DELETE_EVENT);
          else
            dialog.Close();
          return true;
        },
        [](GtkWidget* plain) {
          gtk_dialog_response(GTK_DIALOG(plain), GTK_RESPONSE_DELETE_EVENT);
          return true;
        },
        true);
  }

  // A dialog the program ends itself (a progress window): seen, and left alone.
  static Answer LeftToTheProgram() {
    return [](wxDialog&) { return true; };
  }

  // Acts once (a key sent, the close box) and waits for the dialog to end: one still open after
  // `within` fails the test and is ended with wxID_ABORT, so that the test goes on.
  static Answer Closing(std::function<void(wxDialog&)> act,
                        std::chrono::milliseconds within = std::chrono::seconds(3)) {
    auto acted = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [act, within, acted](wxDialog& dialog) {
      if (!*acted) {
        *acted = std::chrono::steady_clock::now();
        act(dialog);
        return false;
      }
      if (std::chrono::steady_clock::now() - **acted < within) return false;
      ADD_FAILURE() << "\"" << TitleOf(dialog) << "\" is still open after the answer";
      End(dialog, wxID_ABORT);
      return true;
    };
  }

  // Runs action while the dialog is on the screen and leaves the dialog to it.
  static Answer While(std::function<void(wxDialog&)> action) {
    return [action](wxDialog& dialog) {
      action(dialog);
      return true;
    };
  }

  // Acts on a GTK dialog (the toolkit's print dialog, a plain question) through its widget;
  // true once done with it.
  static Answer OnGtkDialog(std::function<bool(GtkWidget*)> act) { return Answer(nullptr, std::move(act), false); }

 protected:
  int Enter(wxDialog* dialog) override {
    // A GTK file chooser tells twice, through its own ShowModal and its base's.
    if (std::find(open_.begin(), open_.end(), dialog) == open_.end()) {
      SeenDialog seen;
      seen.title = dialog->GetTitle().utf8_string();
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        seen.message = box->GetMessage().utf8_string();
        seen.style = box->GetMessageDialogStyle();
      }
      seenIndex_[dialog] = seen_.size();
      seen_.push_back(seen);
    }
    open_.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    const auto last = std::find(open_.rbegin(), open_.rend(), dialog);
    if (last != open_.rend()) open_.erase(std::next(last).base());
    answered_.erase(std::remove(answered_.begin(), answered_.end(), dialog), answered_.end());
    if (std::find(open_.begin(), open_.end(), dialog) == open_.end()) {
      seenIndex_.erase(dialog);
      EndedUnder(dialog);
    }
  }

 private:
  // The responses of a plain GTK dialog's buttons that mean the button id, best first.
  static std::vector<int> Responses(int id) {
    switch (id) {
      case wxID_YES: return {GTK_RESPONSE_YES, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK};
      case wxID_OK: return {GTK_RESPONSE_OK, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_YES};
      case wxID_NO: return {GTK_RESPONSE_NO, GTK_RESPONSE_REJECT, GTK_RESPONSE_CANCEL};
      default: return {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_CLOSE};
    }
  }
  static int NativeResponse(int id) {
    switch (id) {
      case wxID_YES: return GTK_RESPONSE_YES;
      case wxID_NO: return GTK_RESPONSE_NO;
      case wxID_OK: return GTK_RESPONSE_OK;
      default: return GTK_RESPONSE_CANCEL;
    }
  }
  // The title the user sees: a GTK file chooser keeps its own.
  static std::string TitleOf(wxDialog& dialog) {
    std::string title = dialog.GetTitle().utf8_string();
    GtkWidget* widget = dialog.GetHandle();
    if (title.empty() && widget != nullptr && GTK_IS_WINDOW(widget))
      if (const char* own = gtk_window_get_title(GTK_WINDOW(widget))) title = own;
    return title;
  }
  // Native boxes and choosers run GTK's loop, not wxWidgets': they are told through GTK.
  static void End(wxDialog& dialog, int id) {
    if (dynamic_cast<wxMessageDialog*>(&dialog) != nullptr || dynamic_cast<wxFileDialog*>(&dialog) != nullptr)
      gtk_dialog_response(GTK_DIALOG(dialog.GetHandle()), GTK_RESPONSE_CANCEL);
    else if (dialog.IsModal())
      dialog.EndModal(id);
  }
  static bool OnScreen(wxDialog& dialog) {
    GtkWidget* widget = dialog.GetHandle();
    return widget != nullptr && gtk_widget_get_mapped(widget);
  }
  // A mapped GTK dialog that no wxWidgets window owns: it stands over them all.
  GtkWidget* PlainGtkDialog() const {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
      GtkWidget* widget = GTK_WIDGET(w->data);
      if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
      bool owned = std::any_of(open_.begin(), open_.end(), [widget](wxDialog* d) { return d->GetHandle() == widget; });
      for (wxWindow* top : wxTopLevelWindows) owned = owned || top->GetHandle() == widget;
      if (!owned) found = widget;
    }
    g_list_free(all);
    return found;
  }
  void TickPlain(GtkWidget* widget) {
    if (plainAnswered_ == widget) return;  // it closes once GTK has handled the click
    if (plainDrawn_ != widget) {
      EndedUnder(plainDrawn_);
      plainDrawn_ = widget;
      SeenDialog seen;
      if (const char* title = gtk_window_get_title(GTK_WINDOW(widget))) seen.title = title;
      if (GTK_IS_MESSAGE_DIALOG(widget)) {
        gchar* text = nullptr;
        g_object_get(widget, "text", &text, nullptr);
        seen.message = text != nullptr ? text : "";
        g_free(text);
      }
      // A wxWidgets dialog that is not on the screen itself runs this one as its face.
      plainFace_ = !open_.empty() && !OnScreen(*open_.back()) && seenIndex_.count(open_.back()) != 0;
      if (plainFace_) {
        plainSeen_ = seenIndex_[open_.back()];
        SeenDialog& runner = seen_[plainSeen_];
        if (!seen.title.empty()) runner.title = seen.title;
        if (!seen.message.empty()) runner.message = seen.message;
      } else {
        seen.plainGtk = true;
        plainSeen_ = seen_.size();
        seen_.push_back(seen);
      }
      return;  // one tick on the screen first, as for the others
    }
    if (answers_.empty()) {
      if (leaveTheRest_) return;
      ADD_FAILURE() << "no answer for \"" << seen_[plainSeen_].title << "\" (" << seen_[plainSeen_].message << ")";
      plainAnswered_ = widget;
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
      return;
    }
    const bool declines = answers_.front().Declines();
    if (Apply(widget)) {
      plainAnswered_ = widget;
      ++plainAnswers_;
      // The dialog it stood over stays: it takes the next answer.
      if (declines && !plainFace_ && !open_.empty()) {
        answered_.erase(std::remove(answered_.begin(), answered_.end(), open_.back()), answered_.end());
        drawn_ = nullptr;
      }
    }
  }
  // Runs the next answer, out of the queue while it runs: a dialog it opens in a loop of its own
  // (GTK's "replace?" under the chooser's accept button, a box under a dialog's OK) takes the one
  // after it. An answer not yet done goes back to the front.
  template <class Target>
  bool Apply(Target& target) {
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    // The dialog it began on, when it goes on from an earlier tick (perhaps over a box that
    // dialog showed); the answers of dialogs it opens meanwhile begin afresh.
    const void* began = std::exchange(unfinishedOn_, nullptr);
    const bool done = answer(target);
    if (!done) {
      answers_.push_front(std::move(answer));
      unfinishedOn_ = began != nullptr ? began : Key(target);
    }
    return done;
  }
  static const void* Key(wxDialog& dialog) { return &dialog; }
  static const void* Key(GtkWidget* widget) { return widget; }
  // An answer not yet done when the dialog it began on ends is over with it (it waited for the
  // close).
  void EndedUnder(const void* dialog) {
    if (dialog == nullptr || unfinishedOn_ != dialog) return;
    unfinishedOn_ = nullptr;
    if (!answers_.empty()) answers_.pop_front();
  }
  void Tick() {
    if (GtkWidget* plain = PlainGtkDialog()) {
      TickPlain(plain);
      return;
    }
    EndedUnder(plainDrawn_);
    plainDrawn_ = plainAnswered_ = nullptr;
    if (open_.empty()) return;
    wxDialog* dialog = open_.back();
    if (!OnScreen(*dialog) || std::find(answered_.begin(), answered_.end(), dialog) != answered_.end()) return;
    // A GTK file chooser is told apart, and its title read, once the toolkit shows it.
    if (auto at = seenIndex_.find(dialog); at != seenIndex_.end()) {
      SeenDialog& seen = seen_[at->second];
      GtkWidget* widget = dialog->GetHandle();
      seen.fileChooser = dynamic_cast<wxFileDialog*>(dialog) != nullptr && GTK_IS_FILE_CHOOSER(widget);
      if (seen.title.empty() && GTK_IS_WINDOW(widget))
        if (const char* title = gtk_window_get_title(GTK_WINDOW(widget))) seen.title = title;
    }
    // One more tick once on the screen, so that it has drawn itself.
    if (drawn_ != dialog) {
      drawn_ = dialog;
      return;
    }
    if (answers_.empty()) {
      if (leaveTheRest_) return;
      ADD_FAILURE() << "no answer for \"" << TitleOf(*dialog) << "\"";
      answered_.push_back(dialog);
      End(*dialog, wxID_CANCEL);
      return;
    }
    const int plainBefore = plainAnswers_;
    if (Apply(*dialog)) {
      // A plain GTK question it raised in a loop of its own was answered meanwhile: that
      // answer decided whether the dialog stays.
      if (plainAnswers_ == plainBefore) answered_.push_back(dialog);
      drawn_ = nullptr;
    }
  }

  wxTimer timer_;
  std::deque<Answer> answers_;
  std::vector<wxDialog*> open_;
  std::vector<wxDialog*> answered_;
  wxDialog* drawn_ = nullptr;
  GtkWidget* plainDrawn_ = nullptr;
  GtkWidget* plainAnswered_ = nullptr;
  bool plainFace_ = false;     // the plain dialog is the face of the top wxWidgets dialog
  std::size_t plainSeen_ = 0;  // its entry in seen_
  int plainAnswers_ = 0;
  const void* unfinishedOn_ = nullptr;  // the dialog the front answer began on, not done yet
  std::vector<SeenDialog> seen_;
  std::map<wxDialog*, std::size_t> seenIndex_;  // of the open dialogs
  bool leaveTheRest_ = false;
};

}  // namespace lh::test
