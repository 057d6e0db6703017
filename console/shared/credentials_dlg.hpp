// The dialog that asks for a device's user name and password after the device refused a
// request, and the HTTP session's credentials provider built on it. The provider may be
// asked from any thread; the dialog is always shown by the main thread.
#pragma once

#include "core/net/http_session.hpp"

#include <wx/dialog.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class wxTextCtrl;

namespace lh::console {

class CCredentialsDlg : public wxDialog {
 public:
  CCredentialsDlg(wxWindow* parent, const CredentialsRequest& request);

  std::string UserName() const;
  // The password typed; the field is emptied so the text does not stay in the window.
  SecretText TakePassword();

  wxTextCtrl* UserField() { return user_; }
  wxTextCtrl* PasswordField() { return password_; }

 private:
  wxTextCtrl* user_;
  wxTextCtrl* password_;
};

class WxCredentialsProvider : public CredentialsProvider {
 public:
  // false when the user cancelled, or when the console closes before the user answered.
  bool AskCredentials(const CredentialsRequest& request, Credentials& out) override;
  // From now on nobody answers: waiting threads get false.
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::atomic<bool> closed_{false};
};

}  // namespace lh::console
