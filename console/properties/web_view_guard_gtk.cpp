// The embedded browser's guard on WebKitGTK.
#include "core/net/cert_pin_store.hpp"
#include "properties/web_control_page.hpp"

#include <openssl/x509.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include <memory>

namespace lh::console {
namespace {

struct Guard {
  std::string scheme;  // "https" or "http": the device's own origin is scheme, host and port
  std::string host;
  unsigned port = 0;
  CertPinStore* pins = nullptr;
  TlsNoticeSink* notices = nullptr;
  // The key of the page being loaded was checked: only then may the device ask for a login.
  bool keyChecked = false;
  bool reloadWhenChecked = false;  // a login was held back until the check
  bool ownReload = false;          // the reload after the check keeps keyChecked
};

std::string Fingerprint(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  const unsigned char* p = der->data;
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der->len));
  g_byte_array_unref(der);
  if (!x509) return {};
  std::string fp = KeyFingerprint(x509);
  X509_free(x509);
  return fp;
}

// Host of a URI as WebKit gives it; empty when it has none. scheme comes back in lower case.
std::string HostOfUri(const char* uri, unsigned* port, std::string* scheme = nullptr) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  const int p = g_uri_get_port(parsed);
  const bool https = g_uri_get_scheme(parsed) && g_ascii_strcasecmp(g_uri_get_scheme(parsed), "https") == 0;
  if (port) *port = p > 0 ? static_cast<unsigned>(p) : (https ? 443 : 80);
  if (scheme) {
    *scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    for (char& c : *scheme) c = g_ascii_tolower(c);
  }
  g_uri_unref(parsed);
  return host;
}

bool IsDeviceOrigin(const Guard& g, const std::string& scheme, const std::string& host, unsigned port) {
  return scheme == g.scheme && host == g.host && port == g.port;
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

// True when the pin store takes the key; a refused key is told and the page shows why.
bool KeyAccepted(WebKitWebView* view, Guard& g, const std::string& host, unsigned port, GTlsCertificate* certificate) {
  KeyPinEvent event{host, static_cast<uint16_t>(port), "HTTPS", Fingerprint(certificate)};
  CertPinStore::Verdict verdict = CertPinStore::Verdict::Error;
  std::string problem;
  if (g.pins && !event.fingerprint.empty()) verdict = g.pins->Check(host, event.port, event.fingerprint, &problem);
  if (verdict == CertPinStore::Verdict::FirstUse && g.notices) g.notices->KeyPinned(event);
  if (verdict == CertPinStore::Verdict::FirstUse || verdict == CertPinStore::Verdict::Match) return true;
  const std::string message = verdict == CertPinStore::Verdict::Mismatch
                                  ? KeyChangedMessage(event)
                                  : "The certificate of " + host + " cannot be checked; the page is not shown." +
                                        (problem.empty() ? "" : "\n" + problem + ".");
  if (g.notices && verdict == CertPinStore::Verdict::Mismatch) g.notices->KeyRefused(event, message);
  webkit_web_view_stop_loading(view);
  const std::string page = "<html><body><p>" + HtmlEscaped(message) + "</p></body></html>";
  webkit_web_view_load_alternate_html(view, page.c_str(), "about:blank", nullptr);
  return false;
}

gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                     gpointer data) {
  Guard& g = *static_cast<Guard*>(data);
  unsigned port = 0;
  std::string scheme;
  const std::string host = HostOfUri(uri, &port, &scheme);
  // Another origin's certificate, the device's other ports included: WebKit's own refusal
  // stands, so an allowance is only ever made for the device's own origin.
  if (!IsDeviceOrigin(g, scheme, host, port)) return FALSE;
  if (KeyAccepted(view, g, host, port, certificate)) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    webkit_web_view_load_uri(view, uri);
  }
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Guard& g = *static_cast<Guard*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Every load is checked afresh, except the reload that follows a check.
    if (!g.ownReload) g.keyChecked = false;
    g.ownReload = false;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  unsigned port = 0;
  std::string scheme;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string host = HostOfUri(uri, &port, &scheme);
  if (host != g.host || scheme != "https") return;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags flags{};
  // Even a certificate WebKit trusts must carry the device's pinned key.
  if (!webkit_web_view_get_tls_info(view, &certificate, &flags) || !certificate ||
      !KeyAccepted(view, g, host, port, certificate)) {
    g.reloadWhenChecked = false;
    return;
  }
  g.keyChecked = true;
  if (g.reloadWhenChecked) {
    // The login held back before the check may be asked now.
    g.reloadWhenChecked = false;
    g.ownReload = true;
    webkit_web_view_reload(view);
  }
}

gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  Guard& g = *static_cast<Guard*>(data);
  // Credentials for the device go to the device alone, and are never stored on disk.
  webkit_authentication_request_set_can_save_credentials(request, FALSE);
  const char* host = webkit_authentication_request_get_host(request);
  const unsigned port = webkit_authentication_request_get_port(request);
  std::string scheme;
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    const char* protocol = webkit_security_origin_get_protocol(origin);
    scheme = protocol ? protocol : "";
    webkit_security_origin_unref(origin);
  }
  // The same host and port over plain HTTP is not the device's HTTPS page.
  if (!host || !IsDeviceOrigin(g, scheme, host, port != 0 ? port : g.port) ||
      webkit_authentication_request_is_for_proxy(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  if (g.scheme == "https" && !g.keyChecked) {
    // A certificate WebKit trusts by itself is checked only when the page commits: no login
    // is asked before the device's key was found to be the pinned one.
    g.reloadWhenChecked = true;
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  return FALSE;  // WebKit asks the user
}

}  // namespace

void GuardWebView(wxWebView* view, const std::string& host, unsigned port, CertPinStore* pins, TlsNoticeSink* notices) {
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  if (!native) return;
  // The page's address gives port 443 for HTTPS and 80 for HTTP.
  auto* guard = new Guard{port == 443 ? "https" : "http", host, port, pins, notices};
  g_object_set_data_full(G_OBJECT(native), "lh-web-guard", guard, [](gpointer p) { delete static_cast<Guard*>(p); });
  g_signal_connect(native, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), guard);
  g_signal_connect(native, "load-changed", G_CALLBACK(OnLoadChanged), guard);
  g_signal_connect(native, "authenticate", G_CALLBACK(OnAuthenticate), guard);
}

}  // namespace lh::console
