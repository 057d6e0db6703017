/*
 * Sends HTTP and HTTPS requests to devices through libcurl and turns their replies into text and
 * an outcome. A connection, opened from a base URL without any network traffic, keeps one libcurl
 * handle and its TLS state; each request passes through PerformWithLogin to Perform, which sets
 * every option anew and runs the transfer with the callbacks below. A 401 makes the session ask
 * for credentials, remember them per origin and send the request once more. On HTTPS the pin check
 * installed for each handshake decides whether the device's key is accepted. The session's
 * settings and remembered credentials are shared under mutex_, which is released before a transfer
 * or a dialog starts; a connection has no lock and serves one request at a time.
 */
#include "core/net/http_session.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/unique_fd.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

namespace lh {

CLHHttpSession HttpSession;

namespace {

std::once_flag g_curlOnce;

// curl_global_init must have run before the first handle is made. OpenConnection is the one place
// that makes handles, so calling this there is enough, and call_once keeps two threads opening at
// once from both running it.
void EnsureCurl() {
  std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Letters, digits, '-' and '.' only, so an underscore, a space or a percent sign makes the name
// invalid. The cast keeps isalnum defined for bytes above 0x7F, which are negative where char is
// signed.
bool IsDnsName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  return true;
}

struct ParsedUrl {
  bool secure = false;
  std::string host;  // IPv6 in brackets
  // 0 when the URL names no port; the scheme's default then applies.
  uint16_t port = 0;
};

// Only "scheme://host[:port][/...]": user names, passwords or odd hosts are not accepted.
bool ParseBaseUrl(const std::string& url, ParsedUrl& out) {
  size_t pos;
  if (StartsWithNoCase(url, "https://")) {
    out.secure = true;
    pos = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    out.secure = false;
    pos = 7;
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#", pos);
  const std::string authority = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  if (authority.find('@') != std::string::npos) return false;
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    // inet_pton judges the text between the brackets, so a zone suffix such as "%eth0" is refused.
    // The brackets are put back afterwards because the host is pasted into URLs as it stands.
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
    host = "[" + host + "]";
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    // The first colon splits host from port. An IPv6 address without brackets therefore fails:
    // "fe80::1" gives host "fe80" and port ":1", which is no number.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && !IsDnsName(host)) return false;
  }
  // "host:" with nothing after the colon counts as no port given.
  if (port.empty()) {
    out.port = 0;
  } else {
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check;
    // that check then turns away 0 and, for example, 70000.
    if (port.size() > 5) return false;
    unsigned long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    out.port = static_cast<uint16_t>(value);
  }
  out.host = host;
  return true;
}

// The object goes out as given, except bytes that could end the request line or the URL.
std::string EncodeObject(const std::string& object) {
  // '%' is not in the list, so escapes already present in the object stay as they are, and '?'
  // still starts a query. A space (0x20) becomes "%20": the high four bits give '2', the low four
  // '0'. A zero byte is caught by the first test, before strchr could match it against its
  // terminator.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  if (object.empty() || object[0] != '/') out += '/';
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c) != nullptr) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Text from a device is cut down to printable ASCII, at most limit characters. Bytes above 0x7F
// fail one of the two comparisons whether char is signed or not.
std::string PrintableOnly(const std::string& text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (c >= 0x20 && c < 0x7F) out += c;
  }
  return out;
}

// The realm of a challenge: realm="..." (quotes optional).
std::string RealmOf(const std::string& challenge) {
  // "realm=" counts only at the start or after a space or comma, so the tail of a longer parameter
  // name is skipped. With realm="cam" found at 7, pos moves to the quote at 13, the closing quote
  // is at 17, and the 3 characters from 14 are the realm. A missing closing quote takes the rest
  // of the text.
  size_t pos = 0;
  while ((pos = challenge.find("realm=", pos)) != std::string::npos) {
    if (pos == 0 || challenge[pos - 1] == ' ' || challenge[pos - 1] == ',') break;
    pos += 6;
  }
  if (pos == std::string::npos) return {};
  pos += 6;
  std::string realm;
  if (pos < challenge.size() && challenge[pos] == '"') {
    const size_t end = challenge.find('"', pos + 1);
    realm = challenge.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
  } else {
    const size_t end = challenge.find_first_of(", ", pos);
    realm = challenge.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  }
  return PrintableOnly(realm, 128);
}

// State of one request, handed to the libcurl callbacks as their user pointer. It lives on
// Perform's stack and points to Perform's locals, so no callback may run with it after Perform
// returns.
struct Transfer {
  HttpReply* reply = nullptr;
  size_t received = 0;
  bool tooLarge = false;
  // Stall watch.
  curl_off_t lastMoved = -1;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
  std::chrono::milliseconds stall{0};
  // Upload source.
  int fd = -1;
  // The next file position to read. OnUploadRead advances it and OnUploadSeek sets it back; the
  // descriptor's own position is not used.
  curl_off_t offset = 0;
  curl_off_t size = 0;  // announced to the device
  const std::function<void(size_t)>* observer = nullptr;
};

// The limit is tested before the append, so the body never grows past kMaxReply. Returning fewer
// bytes than were handed over makes libcurl end the transfer with an error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->received + n > CLHHttpSession::kMaxReply) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  t->reply->body.append(data, n);
  return n;
}

// libcurl hands over one header line at a time without a terminating zero, hence the string built
// from data and n. n must be returned even for headers that are ignored, or the transfer is
// aborted.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new response (an interim one or the next leg): only the last one counts.
    t->reply->location.clear();
    t->reply->challenge.clear();
  } else if (StartsWithNoCase(line, "Location:")) {
    t->reply->location = PrintableOnly(line.substr(9), 2048);
  } else if (StartsWithNoCase(line, "WWW-Authenticate:")) {
    if (!t->reply->challenge.empty()) t->reply->challenge += ", ";
    t->reply->challenge += PrintableOnly(line.substr(17), 1024);
  }
  return n;
}

// Ends a transfer that has moved no byte in either direction for longer than stall; a nonzero
// return makes libcurl abort. lastMoved starts at -1, so the first call always counts as movement
// and starts the clock. Time spent waiting for a device's answer counts as standing still too.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = dlnow + ulnow;
  if (moved != t->lastMoved) {
    t->lastMoved = moved;
    t->lastChange = now;
    return 0;
  }
  return now - t->lastChange > t->stall ? 1 : 0;
}

// Gives libcurl the next piece of the file, limited by its buffer, by kUploadChunk and by what is
// left of the announced size. A file that has grown since is sent only up to that size; returning
// 0 there marks the end of the body.
size_t OnUploadRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const curl_off_t left = t->size - t->offset;
  if (left <= 0) return 0;
  const size_t want = std::min({size * count, CLHHttpSession::kUploadChunk, static_cast<size_t>(left)});
  const ssize_t got = pread(t->fd, buffer, want, t->offset);
  // A file that ends before its announced length was cut while it was sent.
  if (got <= 0) return CURL_READFUNC_ABORT;
  t->offset += got;
  // Runs inside the transfer, on the requesting thread and without mutex_ held.
  if (got > 0 && t->observer != nullptr && *t->observer) (*t->observer)(static_cast<size_t>(got));
  return static_cast<size_t>(got);
}

// A resend after a broken reused connection starts the file again from its beginning.
int OnUploadSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  t->offset = offset;
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this for a new TLS connection after its own setup, so the settings made here
// replace its verify mode. A kept connection that is reused does not come here. Without the reset
// of decided, the verify callback would apply the previous handshake's verdict to a key it has not
// looked at.
CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
  auto* tls = static_cast<HttpTlsState*>(user);
  // Every new handshake is judged afresh.
  tls->pin.decided = false;
  tls->pin.accepted = false;
  tls->pin.message.clear();
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  if (!ApplyTlsFloor(ctx, tls->allowLegacyTls)) return CURLE_SSL_CIPHER;
  InstallPinCheck(ctx, &tls->pin);
  return CURLE_OK;
}

}  // namespace

// One request as Perform needs it. body and uploadFd are borrowed and must stay valid through the
// repeat after a login; an uploadFd of -1 means the body, if there is one, comes from memory.
struct CLHHttpSession::RequestSpec {
  HttpVerb verb = HttpVerb::Get;
  std::string object;
  const void* body = nullptr;
  size_t bodyLength = 0;
  int uploadFd = -1;
  curl_off_t uploadSize = 0;
};

// Cleanup also closes the connections the handle kept alive. Members are destroyed after this
// body, so tls_, which their TLS contexts point to, still exists while they close.
HttpConnection::~HttpConnection() {
  if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

std::string HttpConnection::Origin() const {
  return std::string(secure_ ? "https://" : "http://") + host_ + (port_ != 0 ? ":" + std::to_string(port_) : "");
}

CLHHttpSession::CLHHttpSession() = default;
CLHHttpSession::~CLHHttpSession() = default;

void CLHHttpSession::SetCredentialsProvider(CredentialsProvider* provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  provider_ = provider;
}

// Kept as a plain pointer and copied out under the lock by each request, which then uses it
// unlocked. The store must therefore outlive the requests already running, even after another one
// is set; the same goes for the sink and the provider.
void CLHHttpSession::SetPinStore(CertPinStore* store) {
  std::lock_guard<std::mutex> lock(mutex_);
  pinStore_ = store;
}

void CLHHttpSession::SetNoticeSink(TlsNoticeSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  noticeSink_ = sink;
}

void CLHHttpSession::SetTimeouts(const HttpTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeouts_ = timeouts;
}

// Each transfer works on its own copy, so a new observer takes effect with the next one.
void CLHHttpSession::SetUploadChunkObserver(std::function<void(size_t)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunkObserver_ = std::move(observer);
}

void CLHHttpSession::ForgetCredentials() {
  std::lock_guard<std::mutex> lock(mutex_);
  credentials_.clear();
}

// Returns null for a URL that is not accepted or when libcurl gives no handle; an unreachable
// device shows only at the first request.
HttpConnectionPtr CLHHttpSession::OpenConnection(const std::string& baseUrl, const DeviceAccess& access) {
  ParsedUrl url;
  if (!ParseBaseUrl(baseUrl, url)) return nullptr;
  EnsureCurl();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  HttpConnectionPtr c(new HttpConnection());
  c->easy_ = easy;
  c->host_ = url.host;
  c->port_ = url.port;
  // access.secured can raise an http URL to HTTPS, but it cannot lower an https one.
  c->secure_ = url.secure || access.secured;
  if (!c->secure_) {
    // Whether a device is secured comes from replies anyone on the network can send. A device
    // whose key is pinned was reached over HTTPS: one reply saying otherwise does not bring it
    // back to plain HTTP, where the next request and a typed password would go in the clear.
    CertPinStore* store;
    TlsNoticeSink* sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      store = pinStore_;
      sink = noticeSink_;
    }
    const uint16_t httpsPort = url.port != 0 ? url.port : 443;
    // Stays empty when the device simply has no stored key; it is filled when the folder or the
    // key file cannot be used.
    std::string problem;
    const std::string pinned = store ? store->Stored(url.host, httpsPort, &problem) : std::string();
    if (!pinned.empty()) {
      c->secure_ = true;
      if (sink) sink->PlainHttpRefused(KeyPinEvent{url.host, httpsPort, "HTTPS", pinned});
    } else if (store) {
      // Keys that cannot be read do not say "never secured": no password goes out in the clear.
      c->pinsUnreadable_ = problem;
    }
  }
  c->tls_.allowLegacyTls = access.allowLegacyTls;
  c->tls_.pin.allowWeakKeys = access.allowLegacyTls;
  c->tls_.pin.device = url.host;
  c->tls_.pin.port = url.port != 0 ? url.port : (c->secure_ ? 443 : 80);
  c->tls_.pin.service = "HTTPS";
  return c;
}

// Hands out a copy, so the entry may be replaced or dropped while the request runs. out is left
// untouched when nothing is remembered; AskAndRemember relies on that for an empty user name.
bool CLHHttpSession::RememberedFor(const HttpConnection& c, Stored& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = credentials_.find(c.Origin());
  if (it == credentials_.end()) return false;
  out = it->second;
  return true;
}

// Runs one transfer and returns true when a complete reply came, whatever its status; a 404 or 401
// is true as well. On false, reply may hold part of an answer.
bool CLHHttpSession::Perform(HttpConnection& c, const RequestSpec& spec, HttpReply& reply) {
  CURL* h = static_cast<CURL*>(c.easy_);
  HttpTimeouts timeouts;
  CertPinStore* store;
  TlsNoticeSink* sink;
  std::function<void(size_t)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts = timeouts_;
    store = pinStore_;
    sink = noticeSink_;
    observer = chunkObserver_;
  }
  reply = HttpReply{};
  if (c.deadline_) {
    // Rounded up: libcurl's time-out then never fires before the deadline itself.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*c.deadline_ - std::chrono::steady_clock::now());
    // A deadline already passed sends nothing. It must not reach libcurl as 0, which
    // CURLOPT_TIMEOUT_MS takes as no limit. With 1500.2 ms left the value is 1501, and it replaces
    // the total time-out only when that is longer.
    if (left.count() <= 0) return false;
    timeouts.total = std::min(timeouts.total, left);
  }
  Stored creds;
  // While the stored keys cannot be read, remembered credentials are held back too, so the request
  // goes out without a login.
  const bool haveCreds = c.pinsUnreadable_.empty() && RememberedFor(c, creds);

  Transfer t;
  t.reply = &reply;
  t.stall = timeouts.stall;
  t.observer = &observer;

  // Keeps live connections; clears every option of the previous request.
  curl_easy_reset(h);
  const std::string url = c.Origin() + EncodeObject(spec.object);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from folding "/../" and "/./" in the path, so the device gets the object as
  // EncodeObject made it.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, c.secure_ ? "https" : "http");
  // Redirects come back to the caller as a status; the callers turn them into kRedirect instead of
  // sending the request on to another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Without this libcurl may use signals for time-outs, which does not work in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  // libcurl calls OnProgress only with this at 0; otherwise the stall watch would never run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // No headers beyond the request's own: libcurl's Accept, Content-Type and Expect go.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps the pointer, not a copy, so the list is freed only after the transfer and after
  // the option is cleared.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  if (c.secure_) {
    // libcurl's own checks are off; the pin check installed on each handshake decides.
    c.tls_.pin.store = store;
    c.tls_.pin.sink = sink;
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    // A resumed session brings no certificate, so the verify callback would have no key to judge.
    // Without the cache every new connection makes a full handshake.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &c.tls_);
  }

  if (haveCreds) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, creds.authMask);
    curl_easy_setopt(h, CURLOPT_USERNAME, creds.userName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, creds.password.Reveal());
  }

  static const char kEmpty[] = "";
  if (spec.uploadFd >= 0) {
    t.fd = spec.uploadFd;
    t.size = spec.uploadSize;
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnUploadRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    // libcurl must be able to rewind the body when it has to send it again, also when an
    // authentication exchange needs a second request.
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnUploadSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadChunk));
    if (spec.verb == HttpVerb::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // With POST and no POSTFIELDS set, libcurl takes the body from the read callback; the size
      // becomes the announced length.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, spec.uploadSize);
    } else {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, spec.uploadSize);
      // CURLOPT_UPLOAD makes the request a PUT. Only the method word is changed here; the file is
      // still sent as the body.
      if (spec.verb == HttpVerb::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }
  } else if (spec.verb == HttpVerb::Get && spec.bodyLength == 0) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl does not copy the body, so it must live until the transfer ends. A null pointer here
    // would make libcurl ask a read callback for the data, hence the empty text. The explicit size
    // lets a body hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, spec.body != nullptr ? spec.body : kEmpty);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(spec.body != nullptr ? spec.bodyLength : 0));
    if (spec.verb != HttpVerb::Post)
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, spec.verb == HttpVerb::Put ? "PUT" : "GET");
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response line arrived, for example after a refused connection or a failed
  // handshake.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = status;
  // The request's own copies of the secret go with the options.
  curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return rc == CURLE_OK && !t.tooLarge;
}

// askMutex_ is held through the dialog, so two threads cannot ask the user at the same time, while
// mutex_ stays free for other requests. The order is askMutex_ first, then mutex_. A provider must
// not itself send a request that may end in a login: that would lock askMutex_ twice on one
// thread.
bool CLHHttpSession::AskAndRemember(HttpConnection& c, const HttpReply& reply) {
  std::lock_guard<std::mutex> askLock(askMutex_);
  CredentialsProvider* provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider = provider_;
  }
  if (provider == nullptr) return false;
  Stored previous;
  const bool hadCreds = RememberedFor(c, previous);
  CredentialsRequest request;
  request.host = c.host_;
  request.port = c.tls_.pin.port;
  request.secure = c.secure_;
  request.realm = RealmOf(reply.challenge);
  request.userName = previous.userName;
  // Credentials that were already remembered and still met a 401 were not accepted, so the dialog
  // can say so and offer the same user name.
  request.retry = hadCreds;
  Credentials given;
  if (!provider->AskCredentials(request, given)) return false;
  Stored stored;
  stored.userName = given.userName;
  stored.password = std::move(given.password);
  stored.authMask = StartsWithNoCase(reply.challenge, "Digest") || reply.challenge.find(", Digest") != std::string::npos
                        ? CURLAUTH_DIGEST
                        : CURLAUTH_BASIC;
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored before they have been tried. Wrong ones stay until the next 401 asks again, now with
  // retry set.
  credentials_[c.Origin()] = std::move(stored);
  return true;
}

namespace {

// 304 is no redirect, since it points to no other place.
bool IsRedirect(long status) { return (status >= 301 && status <= 303) || status == 307 || status == 308; }

// Every reply the console asks for is text; a zero byte means the device sent something else
// (or a cut-short mix), and no part of it may pass for the whole.
bool HoldsZeroByte(const HttpReply& reply) { return reply.body.find('\0') != std::string::npos; }

}  // namespace

// Joins the lines without a separator: "a\r\nb\n" becomes "ab". Only one '\r' before the break is
// dropped. A redirect gives no value, which Request reports as kRedirect.
std::optional<std::string> CLHHttpSession::ReadReplyText(const HttpReply& reply) {
  if (IsRedirect(reply.status)) return std::nullopt;
  const std::string& body = reply.body;
  // Line by line, the breaks dropped.
  std::string text;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    std::string line = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  lh::console::ReplaceAll(text, "<html>", "");
  lh::console::ReplaceAll(text, "</html>", "");
  return text;
}

// As ReadReplyText, but the line breaks stay.
std::optional<std::string> CLHHttpSession::ReadReplyRaw(const HttpReply& reply) {
  if (IsRedirect(reply.status)) return std::nullopt;
  std::string text = reply.body;
  lh::console::ReplaceAll(text, "<html>", "");
  lh::console::ReplaceAll(text, "</html>", "");
  return text;
}

// Asks for a login at most once per call. kAnswered says only that a reply came, so callers must
// look at the status themselves, also for a second 401.
HttpOutcome CLHHttpSession::PerformWithLogin(HttpConnection& c, const RequestSpec& spec, HttpReply& reply) {
  if (!Perform(c, spec, reply)) return HttpOutcome::kNetworkFailure;
  if (reply.status == 401) {
    if (!c.pinsUnreadable_.empty()) {
      TlsNoticeSink* sink;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = noticeSink_;
      }
      // The fingerprint is empty because no certificate is involved over plain HTTP.
      const KeyPinEvent event{c.host_, c.tls_.pin.port, "HTTP", ""};
      if (sink) sink->PlainPasswordWithheld(event, PasswordWithheldMessage(event, c.pinsUnreadable_));
      return HttpOutcome::kLoginRefused;
    }
    if (!AskAndRemember(c, reply)) return HttpOutcome::kLoginRefused;
    // Once more; a second 401 is read like any other reply.
    if (!Perform(c, spec, reply)) return HttpOutcome::kNetworkFailure;
  }
  return HttpOutcome::kAnswered;
}

HttpResult CLHHttpSession::Request(HttpConnection* connection, const std::string& object, HttpVerb verb,
                                   const void* body, size_t bodyLength, bool rawReply) {
  HttpResult result;
  if (connection == nullptr) return result;
  // A request on a reused connection makes no handshake and so would not clear this; an earlier
  // refusal would seem to belong to the new request.
  connection->tls_.pin.message.clear();
  RequestSpec spec;
  spec.verb = verb;
  spec.object = object;
  spec.body = body;
  // A length without a body is dropped, so a GET with a null body goes out as an ordinary GET.
  spec.bodyLength = body != nullptr ? bodyLength : 0;
  HttpReply reply;
  try {
    result.outcome = PerformWithLogin(*connection, spec, reply);
  } catch (const std::exception&) {  // out of memory, or a credentials dialog that threw
    result.outcome = HttpOutcome::kNetworkFailure;
    return result;
  }
  result.status = reply.status;
  if (result.outcome != HttpOutcome::kAnswered) return result;
  if (HoldsZeroByte(reply)) {
    result.outcome = HttpOutcome::kNotText;
    return result;
  }
  auto text = rawReply ? ReadReplyRaw(reply) : ReadReplyText(reply);
  if (!text) {
    result.outcome = HttpOutcome::kRedirect;
    return result;
  }
  result.text = std::move(*text);
  // The text is kept here: ReplyText still returns the body a device sent along with its second
  // 401.
  if (reply.status == 401) result.outcome = HttpOutcome::kLoginRefused;
  return result;
}

// Sends two requests: the first with the same verb and object but no body, the second with the
// file. The first settles the login, because the second goes straight to Perform and never asks.
// If the first fails on the network, the file is still tried, and that attempt decides the
// outcome.
HttpResult CLHHttpSession::Upload(HttpConnection* connection, const std::string& object, const std::string& localPath,
                                  HttpVerb verb) {
  HttpResult result;
  if (connection == nullptr) return result;
  connection->tls_.pin.message.clear();
  // The file is checked before anything is sent: an unreadable file sends nothing.
  const UniqueFd fd(open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;

  RequestSpec first;
  first.verb = verb;
  first.object = object;
  HttpReply reply;
  HttpOutcome asked;
  try {
    asked = PerformWithLogin(*connection, first, reply);
  } catch (const std::exception&) {
    result.outcome = HttpOutcome::kNetworkFailure;
    return result;
  }
  if (asked == HttpOutcome::kLoginRefused || (asked == HttpOutcome::kAnswered && IsRedirect(reply.status))) {
    // Credentials not given or a redirect: the device will not take the file.
    result.outcome = asked == HttpOutcome::kLoginRefused ? asked : HttpOutcome::kRedirect;
    result.status = reply.status;
    return result;
  }
  if (asked == HttpOutcome::kAnswered) {
    if (HoldsZeroByte(reply)) {
      result.outcome = HttpOutcome::kNotText;
      result.status = reply.status;
      return result;
    }
    // Redirects were returned above, so the reply always yields text here.
    result.text = ReadReplyText(reply).value_or(std::string());
  }

  RequestSpec upload;
  upload.verb = verb;
  upload.object = object;
  upload.uploadFd = fd.Get();
  // The size announced to the device is fixed now, and OnUploadRead keeps to it whatever happens
  // to the file later.
  upload.uploadSize = static_cast<curl_off_t>(st.st_size);
  HttpReply uploaded;
  const bool sent = Perform(*connection, upload, uploaded);
  // A file that changed while it was sent reached the device as a mix of two files.
  struct stat after {};
  // Looks at the open file, not at the path: replacing the file by a rename does not count as a
  // change, since the old contents were still read. The time, down to nanoseconds, catches an edit
  // that leaves the size as it was.
  const bool unchanged = fstat(fd.Get(), &after) == 0 && after.st_size == st.st_size &&
                         after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
  if (!sent || !unchanged) {
    // A failed upload is a failure, whatever the first request said.
    result.outcome = HttpOutcome::kNetworkFailure;
    result.status = uploaded.status;
    result.text.clear();
    return result;
  }
  if (HoldsZeroByte(uploaded)) {
    result.outcome = HttpOutcome::kNotText;
    result.status = uploaded.status;
    result.text.clear();
    return result;
  }
  // The upload's reply is added as it came, breaks included, behind the joined text of the first:
  // "OK\r\n" and "Done\r\n" give "OKDone\r\n".
  result.text += uploaded.body;
  result.outcome = uploaded.status == 401 ? HttpOutcome::kLoginRefused : HttpOutcome::kAnswered;
  result.status = uploaded.status;
  return result;
}

// Any other outcome becomes an empty string, which looks the same as an empty reply. Callers that
// must tell them apart use Request or Upload and read the outcome.
std::string CLHHttpSession::ReplyText(HttpResult result) {
  const bool replied = result.outcome == HttpOutcome::kAnswered || result.outcome == HttpOutcome::kLoginRefused;
  return replied ? std::move(result.text) : std::string();
}

std::string CLHHttpSession::SendHttpRequest(HttpConnection* connection, const std::string& object, HttpVerb verb,
                                            const void* body, size_t bodyLength, bool rawReply) {
  return ReplyText(Request(connection, object, verb, body, bodyLength, rawReply));
}

std::string CLHHttpSession::UploadFile(HttpConnection* connection, const std::string& object,
                                       const std::string& localPath, HttpVerb verb) {
  return ReplyText(Upload(connection, object, localPath, verb));
}

}  // namespace lh
