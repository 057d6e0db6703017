// The console's one HTTP(S) client session towards the devices' web interfaces. Every request
// ends in an HttpResult that says how it went (the text calls: an empty reply on failure);
// callers never see an exception.
#pragma once

#include "core/base/secret_text.hpp"
#include "core/net/cert_pin_store.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lh {

// The framework's verb numbers.
enum class HttpVerb : int { Post = 0, Get = 1, Put = 3 };

// A device server or IO-Link master whose capability byte has bit 0x04 or 0x08 set is
// secured: its web interface is reached over HTTPS only.
constexpr uint8_t kSecuredCapabilityMask = 0x0C;
inline bool IsSecuredDevice(uint8_t capabilityFlags) { return (capabilityFlags & kSecuredCapabilityMask) != 0; }

// What the caller knows of the device beyond its base URL.
struct DeviceAccess {
  bool secured = false;         // IsSecuredDevice(row's CapabilityFlags): never plain HTTP
  bool allowLegacyTls = false;  // the device's setting for TLS older than 1.2
};

// Asked after a 401; a dialog in the console, a scripted one in tests.
struct CredentialsRequest {
  std::string host;
  uint16_t port = 0;
  bool secure = false;
  std::string realm;     // from the device's challenge, printable characters only
  std::string userName;  // the name tried last, to prefill
  bool retry = false;    // credentials were sent and refused
};

struct Credentials {
  std::string userName;
  SecretText password;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // false when the user cancelled.
  virtual bool AskCredentials(const CredentialsRequest& request, Credentials& out) = 0;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds stall{60000};   // no byte moved either way
  std::chrono::milliseconds total{900000};  // a deadline no device can extend
};

// How a request ended, so a caller can tell a redirect, a refused login and a network
// failure apart.
enum class HttpOutcome {
  kAnswered,        // the device answered; text holds its reply
  kRedirect,        // 301 to 303, 307 or 308: never followed, no text
  kLoginRefused,    // 401: no credentials given, or the ones given refused (text: the reply)
  kNetworkFailure,  // no complete answer: connection, TLS refusal, time-out, reply too large
  kNotSent,         // no connection, or an upload whose file cannot be read
  kNotText,         // the reply holds a zero byte: not the text asked for, nothing of it kept
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kNotSent;
  long status = 0;  // the device's HTTP status, 0 when none came
  std::string text;
};

// One answered request as the transfer delivered it.
struct HttpReply {
  long status = 0;
  std::string body;       // one buffer, however small the pieces the device sends
  std::string location;   // "Location: " of a redirect, never followed
  std::string challenge;  // WWW-Authenticate
};

// TLS state of one connection, judged again on every handshake.
struct HttpTlsState {
  PinCheck pin;
  bool allowLegacyTls = false;
};

class HttpConnection;
using HttpConnectionPtr = std::unique_ptr<HttpConnection>;

class CLHHttpSession {
 public:
  static constexpr const char* kUserAgent = "Lanterhold";
  static constexpr size_t kUploadChunk = 65536;
  static constexpr size_t kMaxReply = 64u << 20;

  CLHHttpSession();
  ~CLHHttpSession();
  CLHHttpSession(const CLHHttpSession&) = delete;
  CLHHttpSession& operator=(const CLHHttpSession&) = delete;

  // Wiring; each may be left unset (no credentials dialog, no HTTPS without a pin store).
  void SetCredentialsProvider(CredentialsProvider* provider);
  void SetPinStore(CertPinStore* store);
  void SetNoticeSink(TlsNoticeSink* sink);
  void SetTimeouts(const HttpTimeouts& timeouts);
  // Told the size of every chunk an upload reads from its file (tests).
  void SetUploadChunkObserver(std::function<void(size_t)> observer);
  // Drops the credentials remembered for every device.
  void ForgetCredentials();

  // "HTTP://" or "HTTPS://" + host, optionally ":port"; a secured device, and a device whose key
  // is pinned (for the URL's port, else 443), gets HTTPS whatever the URL says. When the pin
  // store cannot be read, a plain connection sends no credentials (the sink is told at the 401).
  // None when the URL is not an http/https URL of a plain host.
  HttpConnectionPtr OpenConnection(const std::string& baseUrl, const DeviceAccess& access = {});

  HttpResult Request(HttpConnection* connection, const std::string& object, HttpVerb verb, const void* body,
                     size_t bodyLength, bool rawReply);
  // A request without body first (it may ask for credentials), then the file.
  HttpResult Upload(HttpConnection* connection, const std::string& object, const std::string& localPath, HttpVerb verb);
  // The reply text, or "" for any failure.
  std::string SendHttpRequest(HttpConnection* connection, const std::string& object, HttpVerb verb, const void* body,
                              size_t bodyLength, bool rawReply);
  std::string UploadFile(HttpConnection* connection, const std::string& object, const std::string& localPath,
                         HttpVerb verb);
  // What the text calls give for a result: its text when the device replied, else "".
  static std::string ReplyText(HttpResult result);

  // Reply texts; none for a redirect (301 to 303, 307, 308). A reply with a zero byte is refused
  // before it gets here.
  static std::optional<std::string> ReadReplyText(const HttpReply& reply);
  static std::optional<std::string> ReadReplyRaw(const HttpReply& reply);

 private:
  struct Stored {
    std::string userName;
    SecretText password;
    long authMask = 0;
  };
  struct RequestSpec;
  bool Perform(HttpConnection& c, const RequestSpec& spec, HttpReply& reply);
  bool AskAndRemember(HttpConnection& c, const HttpReply& reply);
  // Perform, and once more with credentials after a 401; kAnswered with the reply in `reply`,
  // or how it failed.
  HttpOutcome PerformWithLogin(HttpConnection& c, const RequestSpec& spec, HttpReply& reply);
  bool RememberedFor(const HttpConnection& c, Stored& out);

  std::mutex mutex_;
  std::mutex askMutex_;
  CredentialsProvider* provider_ = nullptr;
  CertPinStore* pinStore_ = nullptr;
  TlsNoticeSink* noticeSink_ = nullptr;
  HttpTimeouts timeouts_;
  std::function<void(size_t)> chunkObserver_;
  std::map<std::string, Stored> credentials_;  // by scheme://host:port
};

// The process-wide session.
extern CLHHttpSession HttpSession;

// A connection to one device: owned by the caller, used by one thread at a time.
class HttpConnection {
 public:
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  bool Secure() const { return secure_; }
  // Why the last HTTPS request was refused ("" when it was not).
  const std::string& RefusalMessage() const { return tls_.pin.message; }
  // Every later request on the connection ends by then, however the device paces its reply;
  // one asked at or after it is not sent. None: the session's time-outs alone.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }

 private:
  friend class CLHHttpSession;
  HttpConnection() = default;
  std::string Origin() const;

  void* easy_ = nullptr;  // CURL*, kept so that the device's connection is reused
  std::string host_;      // as it goes into the URL (IPv6 in brackets)
  uint16_t port_ = 0;
  bool secure_ = false;
  // Why the stored keys could not be read when a plain connection was opened; while set, no
  // credentials are sent on it.
  std::string pinsUnreadable_;
  HttpTlsState tls_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace lh
