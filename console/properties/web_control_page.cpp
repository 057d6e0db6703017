/*
 * Shows a device's web interface in an embedded browser, or passes its address to an outside one.
 * Nothing is loaded at construction: the first activation of the page creates the browser, guards
 * it and starts the load, and later activations keep what is there. Activation and deactivation
 * also post messages to the top-level window about its buttons.
 */
#include "properties/web_control_page.hpp"

#include "core/files/default_browser.hpp"
#include "registered_messages.hpp"
#include "shared/bus_events.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include <arpa/inet.h>

namespace lh::console {
namespace {

namespace msg = lh::msgbus::msg;

// Host and port of a base address "HTTP://a.b.c.d" or "HTTPS://a.b.c.d"; false for anything
// but a dotted IPv4 address.
bool HostOf(const std::string& url, std::string& host, unsigned& port) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = url.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  host = url.substr(sep + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  port = scheme == "https" ? 443 : 80;
  return scheme == "https" || scheme == "http";
}

}  // namespace

void OpenInDefaultBrowser(const std::string& address, MessageBoxService* boxes) {
  std::string browser;
  GetDefaultBrowser(browser);
  OpenWebAddress(browser, CWebControlPage::BrowserUrl(address), [boxes](const std::string& why) {
    if (!why.empty() && boxes)
      boxes->ShowMessageBox("Unable to open the Web Interface:\t\n\n" + why, "Error ...", BoxIcon::kError);
  });
}

std::string CWebControlPage::BrowserUrl(const std::string& address) {
  const auto sep = address.find("://");
  if (sep == std::string::npos) return address;
  std::string out = address;
  for (std::size_t i = 0; i < sep; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

CWebControlPage::CWebControlPage(wxWindow* parent, WebPageDeps deps) : PropertyPage(parent), deps_(std::move(deps)) {
  SetSizer(new wxBoxSizer(wxVERTICAL));
}

void CWebControlPage::PostToWindow(std::string_view text) {
  if (wxWindow* top = wxGetTopLevelParent(this)) PostRegisteredMessage(top, text);
}

void CWebControlPage::Navigate() {
  if (navigated_) return;
  // Set before the checks, so a bad address or a missing embedded browser is not tried again, and
  // the outside browser used as a fallback starts only once.
  navigated_ = true;
  std::string host;
  unsigned port = 0;
  // Nothing after the scheme, or not an address: the page stays empty.
  if (deps_.address.size() <= 7 || !HostOf(deps_.address, host, port)) return;
  if (wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
    browser_ = wxWebView::New(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxWebViewBackendDefault);
  if (!browser_) {
    // No embedded browser on this system: the outside one shows the device.
    if (deps_.launch)
      deps_.launch(deps_.address);
    else
      OpenInDefaultBrowser(deps_.address, deps_.boxes);
    return;
  }
  // The guard must be in place before LoadURL, so that it already covers the first request.
  GuardWebView(browser_, host, port, deps_.pins, deps_.notices);
  GetSizer()->Add(browser_, 1, wxEXPAND | wxALL, 4);
  Layout();
  browser_->LoadURL(wxString::FromUTF8(BrowserUrl(deps_.address)));
}

void CWebControlPage::OnSetActive() {
  PostToWindow(msg::kShowBrowserButtons);
  // This path does not look at navigated_: each activation opens the address outside again, and
  // browser_ stays null.
  if (deps_.openOutside) {
    if (deps_.launch)
      deps_.launch(deps_.address);
    else
      OpenInDefaultBrowser(deps_.address, deps_.boxes);
    PostToWindow(msg::kToggleBrowserTab);
    return;
  }
  Navigate();
}

void CWebControlPage::OnKillActive() { PostToWindow(msg::kShowRegularButtons); }

void CWebControlPage::GoBack() {
  if (browser_ && browser_->CanGoBack()) browser_->GoBack();
}

void CWebControlPage::GoForward() {
  if (browser_ && browser_->CanGoForward()) browser_->GoForward();
}

bool CWebControlPage::HoldsFocus() const {
  if (!browser_) return false;
  // The focus may be in a child of the browser, so the search climbs the parents from the focused
  // window; with no focus it ends at once.
  for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
    if (w == browser_) return true;
  return false;
}

}  // namespace lh::console
