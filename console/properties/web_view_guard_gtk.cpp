// The embedded browser's guard on WebKitGTK.
#include "cert_pin_store.hpp"
#include "web_control_page.hpp"

#include <openssl/x509.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include <memory>

namespace lh::console {
namespace {

struct Guard {
  std::string host;
  unsigned port = 0;
  CertPinStore* pins = nullptr;
  TlsNoticeSink* notices = nullptr;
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

// Host of a URI as WebKit gives it; empty when it has none.
std::string HostOfUri(const char* uri, unsigned* port) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  const int p = g_uri_get_port(parsed);
  const char* scheme = g_uri_get_scheme(parsed);
  if (port) *port = p > 0 ? static_cast<unsigned>(p) : (scheme && g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : 80);
  g_uri_unref(parsed);
  return host;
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
  if (g.pins && !event.fingerprint.empty()) verdict = g.pins->Check(host, event.port, event.fingerprint);
  if (verdict == CertPinStore::Verdict::FirstUse || verdict == CertPinStore::Verdict::Match) return true;
  const std::string message = verdict == CertPinStore::Verdict::Mismatch
                                  ? KeyChangedMessage(event)
                                  : "The certificate of " + host + " cannot be checked; the page is not shown.";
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
  const std::string host = HostOfUri(uri, &port);
  // Another site's certificate: WebKit's own refusal stands.
  if (host != g.host) return FALSE;
  if (KeyAccepted(view, g, host, port, certificate)) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    webkit_web_view_load_uri(view, uri);
  }
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Guard& g = *static_cast<Guard*>(data);
  unsigned port = 0;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string host = HostOfUri(uri, &port);
  if (host != g.host) return;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags flags{};
  // Even a certificate WebKit trusts must carry the device's pinned key.
  if (webkit_web_view_get_tls_info(view, &certificate, &flags) && certificate)
    KeyAccepted(view, g, host, port, certificate);
}

gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  Guard& g = *static_cast<Guard*>(data);
  // Credentials for the device go to the device alone, and are never stored on disk.
  webkit_authentication_request_set_can_save_credentials(request, FALSE);
  const char* host = webkit_authentication_request_get_host(request);
  const unsigned port = webkit_authentication_request_get_port(request);
  if (!host || g.host != host || (port != 0 && port != g.port)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  return FALSE;  // WebKit asks the user
}

}  // namespace

void GuardWebView(wxWebView* view, const std::string& host, unsigned port, CertPinStore* pins, TlsNoticeSink* notices) {
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  if (!native) return;
  auto* guard = new Guard{host, port, pins, notices};
  g_object_set_data_full(G_OBJECT(native), "lh-web-guard", guard, [](gpointer p) { delete static_cast<Guard*>(p); });
  g_signal_connect(native, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), guard);
  g_signal_connect(native, "load-changed", G_CALLBACK(OnLoadChanged), guard);
  g_signal_connect(native, "authenticate", G_CALLBACK(OnAuthenticate), guard);
}

}  // namespace lh::console
