// CWebControlPage: the device's own web interface inside the properties window, or, for
// switches, handed to the user's default browser. The embedded browser answers credential
// requests of the device alone and trusts a device's certificate by its pinned key only.
#pragma once

#include "properties/property_page.hpp"

#include <functional>
#include <string>

class wxWebView;
class wxWebViewEvent;

namespace lh {
class CertPinStore;
class TlsNoticeSink;
}  // namespace lh

namespace lh::console {

class MessageBoxService;

struct WebPageDeps {
  std::string address;       // "HTTP://" or "HTTPS://" and the device's address
  bool openOutside = false;  // switches: the default browser shows the address
  // Opens the address in the outside browser; null starts the default browser.
  std::function<void(const std::string& address)> launch;
  CertPinStore* pins = nullptr;  // null: no HTTPS page is trusted
  TlsNoticeSink* notices = nullptr;
  MessageBoxService* boxes = nullptr;  // where an outside browser that did not start is told
};

class CWebControlPage : public PropertyPage {
 public:
  static constexpr int kHelpContext = 296;
  CWebControlPage(wxWindow* parent, WebPageDeps deps);

  wxString Caption() const override { return "Web Interface"; }
  bool HasUnappliedChanges() const override { return false; }
  int HelpContext(const DeviceRecord&) const override { return kHelpContext; }
  void OnSetActive() override;
  void OnKillActive() override;

  void GoBack();
  void GoForward();
  // The embedded browser or one of its children has the keyboard focus.
  bool HoldsFocus() const;

  const std::string& Address() const { return deps_.address; }
  bool OpenOutside() const { return deps_.openOutside; }
  // Null until the page was first shown (and always for switches).
  wxWebView* Browser() const { return browser_; }
  // The address the browser is asked to show (lower-case scheme).
  static std::string BrowserUrl(const std::string& address);

 private:
  void Navigate();
  void PostToWindow(std::string_view text);

  WebPageDeps deps_;
  wxWebView* browser_ = nullptr;
  bool navigated_ = false;
};

// Starts the user's default browser on the address (argument vector, no shell), else hands it
// to the desktop's opener; when neither opens it, boxes (when given) tells why.
void OpenInDefaultBrowser(const std::string& address, MessageBoxService* boxes);

// The embedded browser's guard (web_view_guard_gtk.cpp): credentials go to host:port alone,
// and an HTTPS page is shown only when the pin store accepts the device's key.
void GuardWebView(wxWebView* view, const std::string& host, unsigned port, CertPinStore* pins, TlsNoticeSink* notices);

}  // namespace lh::console
