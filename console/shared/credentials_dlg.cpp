/*
 * Asks the user for a device's login and hands the answer to the caller, whichever thread it is
 * on. A call on the main thread runs the modal dialog directly; a call on another thread queues
 * the dialog to the main thread and sleeps on a condition variable until the answer is in or Close
 * is called. The mutex guards the handed-over answer, and the closed flag turns later requests
 * away at once.
 */
#include "shared/credentials_dlg.hpp"

#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <memory>

namespace lh::console {
namespace {

std::string Describe(const CredentialsRequest& r) {
  std::string text = "The device at " + r.host + ":" + std::to_string(r.port) + " asks for a user name and password";
  text += r.secure ? " (secure connection)."
                   : ".\nThis connection is NOT encrypted: the user name and password are sent in the clear.";
  if (!r.realm.empty()) text += "\nRealm: " + r.realm;
  if (r.retry) text += "\n\nThe user name or password was not accepted. Please try again.";
  return text;
}

bool AskOnMainThread(const CredentialsRequest& request, Credentials& out) {
  CCredentialsDlg dlg(CommandWindow(), request);
  if (dlg.ShowModal() != wxID_OK) {
    // The returned text is dropped on purpose: the call is made to empty the password field on
    // cancel too.
    dlg.TakePassword();
    return false;
  }
  out.userName = dlg.UserName();
  out.password = dlg.TakePassword();
  return true;
}

}  // namespace

CCredentialsDlg::CCredentialsDlg(wxWindow* parent, const CredentialsRequest& request)
    : wxDialog(parent, wxID_ANY, "Device Login ...", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(Describe(request))), 0, wxALL, 12);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  user_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(request.userName));
  password_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  grid->Add(new wxStaticText(this, wxID_ANY, "User name:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(user_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Password:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(password_, 1, wxEXPAND);
  sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 12);
  SetSizerAndFit(sizer);
  SetMinSize(wxSize(FromDIP(360), GetSize().GetHeight()));
  Fit();
  (request.userName.empty() ? user_ : password_)->SetFocus();
  if (parent)
    CentreOnParent();
  else
    CentreOnScreen();
}

std::string CCredentialsDlg::UserName() const { return user_->GetValue().utf8_string(); }

SecretText CCredentialsDlg::TakePassword() {
  SecretText secret(password_->GetValue().utf8_string());
  password_->Clear();
  return secret;
}

bool WxCredentialsProvider::AskCredentials(const CredentialsRequest& request, Credentials& out) {
  if (closed_) return false;
  if (wxIsMainThread()) return AskOnMainThread(request, out);
  if (!wxTheApp) return false;
  // A worker (a polling cycle, a properties window's work) waits while the main thread asks.
  struct Answer {
    bool done = false;
    bool given = false;
    Credentials credentials;
  };
  // Shared by the worker and the queued call: after Close the worker returns without waiting for
  // the dialog, and the queued call still needs somewhere to write.
  auto answer = std::make_shared<Answer>();
  wxTheApp->CallAfter([this, answer, request] {
    Credentials c;
    // The dialog runs without the lock, since Close takes the same mutex and may be called while
    // the dialog is open.
    const bool given = !closed_ && AskOnMainThread(request, c);
    std::lock_guard<std::mutex> lock(mutex_);
    answer->given = given;
    answer->credentials = std::move(c);
    answer->done = true;
    answered_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so an answer that came before the wait began is not
  // missed.
  answered_.wait(lock, [&] { return answer->done || closed_; });
  if (!answer->done || !answer->given) return false;
  out = std::move(answer->credentials);
  return true;
}

void WxCredentialsProvider::Close() {
  {
    // The flag is atomic, yet set under the lock: otherwise a waiter could test it, miss the
    // notification and then sleep on.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  answered_.notify_all();
}

}  // namespace lh::console
