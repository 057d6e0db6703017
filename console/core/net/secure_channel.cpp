#include "core/net/secure_channel.hpp"

#include "core/base/unique_fd.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace lh {

CSecureChannel SecureChannel;

namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

enum class Readiness { kReady, kTimedOut, kFailed };

Readiness WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = MillisLeft(deadline);
    if (ms == 0) return Readiness::kTimedOut;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms);
    if (r > 0) return Readiness::kReady;
    if (r < 0 && errno != EINTR) return Readiness::kFailed;
  }
}

// kDone with the connected socket in *out, else why there is none.
SecureOutcome ConnectTcp(const in_addr& address, uint16_t port, Clock::time_point deadline, UniqueFd* out) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return SecureOutcome::kNetworkFailure;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return SecureOutcome::kNetworkFailure;
    switch (WaitFor(fd.Get(), POLLOUT, deadline)) {
      case Readiness::kReady: break;
      case Readiness::kTimedOut: return SecureOutcome::kTimedOut;
      case Readiness::kFailed: return SecureOutcome::kNetworkFailure;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == ETIMEDOUT) return SecureOutcome::kTimedOut;
    if (err != 0) return SecureOutcome::kNetworkFailure;
  }
  const int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = std::move(fd);
  return SecureOutcome::kDone;
}

// OpenSSL writes to the socket with write(): a device that hung up must not end the console
// by SIGPIPE. The signal is held back on this thread for the command and dropped afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pending_ = false;
    sigset_t pending;
    if (sigpending(&pending) == 0) pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pending_;
};

// No passphrase prompt on a terminal: an encrypted key simply does not load.
int NoPassphrase(char*, int, int, void*) { return 0; }

template <typename T, typename Free>
std::unique_ptr<T, Free> ReadPem(const std::string& file, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
  const std::unique_ptr<FILE, FileClose> f(std::fopen(file.c_str(), "re"));
  if (!f) return nullptr;
  return std::unique_ptr<T, Free>(reader(f.get(), nullptr, NoPassphrase, nullptr));
}

// Only a certificate from the configured file, whose subject names the console and whose key
// loads and fits; anything less is the same as none: the handshake runs without one.
void LoadClientCertificate(SSL_CTX* ctx, const SecureChannelSettings& s) {
  if (s.clientCertificateFile.empty()) return;
  const std::string& keyFile = s.clientKeyFile.empty() ? s.clientCertificateFile : s.clientKeyFile;
  const X509Ptr cert = ReadPem<X509, X509Free>(s.clientCertificateFile, PEM_read_X509);
  const PkeyPtr key = ReadPem<EVP_PKEY, PkeyFree>(keyFile, PEM_read_PrivateKey);
  bool usable = false;
  if (cert && key && X509_check_private_key(cert.get(), key.get()) == 1) {
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
    usable = std::strstr(subject, s.clientCertificateSubject.c_str()) != nullptr;
  }
  if (usable) {
    SSL_CTX_use_certificate_chain_file(ctx, s.clientCertificateFile.c_str());
    SSL_CTX_use_PrivateKey(ctx, key.get());
  }
  ERR_clear_error();
}

// The TLS set-up of one command; none when the TLS floor cannot be set. pin must outlive every
// handshake on it.
SslCtxPtr MakeContext(const SecureChannelSettings& settings, const SecureDeviceOptions& options, PinCheck* pin) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || !ApplyTlsFloor(ctx.get(), options.allowLegacyTls)) return nullptr;
  SSL_CTX_set_default_passwd_cb(ctx.get(), NoPassphrase);
  // A device that drops the connection after its reply has still answered.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  InstallPinCheck(ctx.get(), pin);
  LoadClientCertificate(ctx.get(), settings);
  return ctx;
}

// One command's connection. Unless the command closed it already, our close_notify goes out
// when it ends after a finished handshake (the device's is not awaited); then the TLS state
// goes, then the socket.
class TlsSession {
 public:
  TlsSession(UniqueFd fd, SslPtr ssl, Clock::time_point deadline)
      : fd_(std::move(fd)), ssl_(std::move(ssl)), deadline_(deadline) {}
  ~TlsSession() {
    if (!closed_ && SSL_is_init_finished(ssl_.get())) {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
    }
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  SecureOutcome Handshake(const PinCheck& pin) {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(ssl_.get());
      if (r == 1) break;
      if (const auto failed = Await(r, deadline_)) {
        // A key the check refused ends the handshake whatever TLS makes of it.
        return pin.decided && !pin.accepted ? SecureOutcome::kKeyMismatch : *failed;
      }
    }
    // The verify callback decided; a handshake that got past it without a decision is refused too.
    return pin.decided && pin.accepted ? SecureOutcome::kDone : SecureOutcome::kKeyMismatch;
  }

  SecureOutcome Send(const std::array<uint8_t, 8>& record) {
    size_t sent = 0;
    while (sent < record.size()) {
      ERR_clear_error();
      const int r = SSL_write(ssl_.get(), record.data() + sent, static_cast<int>(record.size() - sent));
      if (r > 0) {
        sent += static_cast<size_t>(r);
      } else if (const auto failed = Await(r, deadline_)) {
        return *failed;
      }
    }
    return SecureOutcome::kDone;
  }

  // Under TLS 1.3 a device that refuses our certificate says so only after the handshake:
  // close our side and listen briefly for its alert before calling the record delivered.
  SecureOutcome ConfirmDelivery(std::chrono::milliseconds listen) {
    closed_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    const auto until = std::min(deadline_, Clock::now() + listen);
    for (;;) {
      uint8_t scratch[256];
      ERR_clear_error();
      const int r = SSL_read(ssl_.get(), scratch, sizeof scratch);
      if (r > 0) continue;
      const int err = SSL_get_error(ssl_.get(), r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!Await(r, until)) continue;
        return SecureOutcome::kDone;  // no word from the device: it took the record
      }
      return err == SSL_ERROR_SSL ? SecureOutcome::kRefused : SecureOutcome::kDone;
    }
  }

  // The reply is the first record the device sends, taken up to the buffer's size; a device
  // that keeps the connection open after it costs no wait.
  SecureOutcome ReadReply(uint8_t* reply, size_t size) {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_read(ssl_.get(), reply, static_cast<int>(std::min<size_t>(size, 16384)));
      if (r > 0) return SecureOutcome::kDone;
      if (SSL_get_error(ssl_.get(), r) == SSL_ERROR_ZERO_RETURN) return SecureOutcome::kNetworkFailure;
      if (const auto failed = Await(r, deadline_)) return *failed;
    }
  }

 private:
  // After an SSL call that did not complete: waits as OpenSSL asks. Nothing when the call may
  // be made again, else how the command failed.
  std::optional<SecureOutcome> Await(int result, Clock::time_point deadline) {
    const int err = SSL_get_error(ssl_.get(), result);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      return err == SSL_ERROR_SSL ? SecureOutcome::kRefused : SecureOutcome::kNetworkFailure;
    }
    switch (WaitFor(fd_.Get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
      case Readiness::kReady: return std::nullopt;
      case Readiness::kTimedOut: return SecureOutcome::kTimedOut;
      case Readiness::kFailed: break;
    }
    return SecureOutcome::kNetworkFailure;
  }

  UniqueFd fd_;  // outlives ssl_, which uses it
  SslPtr ssl_;
  Clock::time_point deadline_;
  bool closed_ = false;
};

// Connection, handshake, the record, then the delivery check (reply == nullptr) or the reply.
SecureOutcome Exchange(const in_addr& address, const SecureChannelSettings& settings,
                       const SecureDeviceOptions& options, PinCheck* pin, const std::array<uint8_t, 8>& record,
                       uint8_t* reply, size_t size) {
  ERR_clear_error();
  const SslCtxPtr ctx = MakeContext(settings, options, pin);
  if (!ctx) return SecureOutcome::kNotSent;
  UniqueFd fd;
  const SecureOutcome connected = ConnectTcp(address, settings.port, Clock::now() + settings.connectTimeout, &fd);
  if (connected != SecureOutcome::kDone) return connected;
  const auto deadline = Clock::now() + settings.ioTimeout;
  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd.Get()) != 1) return SecureOutcome::kNotSent;
  TlsSession session(std::move(fd), std::move(ssl), deadline);

  SecureOutcome outcome = session.Handshake(*pin);
  if (outcome == SecureOutcome::kDone) outcome = session.Send(record);
  if (outcome != SecureOutcome::kDone) return outcome;
  return reply == nullptr ? session.ConfirmDelivery(settings.rebootConfirmTimeout) : session.ReadReply(reply, size);
}

}  // namespace

void CSecureChannel::Configure(const SecureChannelSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

SecureChannelSettings CSecureChannel::Settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void CSecureChannel::SetPinStore(CertPinStore* store) {
  std::lock_guard<std::mutex> lock(mutex_);
  pinStore_ = store;
}

void CSecureChannel::SetNoticeSink(TlsNoticeSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  noticeSink_ = sink;
}

std::string CSecureChannel::LastRefusal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRefusal_;
}

SecureResult CSecureChannel::Reboot(const std::string& host, const SecureDeviceOptions& options) {
  return RunCommand(host, kSecureRebootRecord, nullptr, 0, options);
}

SecureResult CSecureChannel::QueryInfo(const std::string& host, uint8_t* reply, size_t size,
                                       const SecureDeviceOptions& options) {
  if (reply == nullptr || size == 0) return {};
  return RunCommand(host, kSecureInfoRecord, reply, size, options);
}

int CSecureChannel::SendSecureReboot(const std::string& host, const SecureDeviceOptions& options) {
  return Reboot(host, options).outcome == SecureOutcome::kDone ? 1 : 0;
}

int CSecureChannel::QuerySecureInfo(const std::string& host, uint8_t* reply, size_t size,
                                    const SecureDeviceOptions& options) {
  return QueryInfo(host, reply, size, options).outcome == SecureOutcome::kDone ? 1 : 0;
}

SecureResult CSecureChannel::RunCommand(const std::string& host, const std::array<uint8_t, 8>& record, uint8_t* reply,
                                        size_t size, const SecureDeviceOptions& options) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return {};
  SecureChannelSettings settings;
  PinCheck pin;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings = settings_;
    pin.store = pinStore_;
    pin.sink = noticeSink_;
  }
  pin.device = host;
  pin.port = settings.port;
  pin.service = "secure channel";
  pin.allowWeakKeys = options.allowLegacyTls;
  if (reply != nullptr) std::memset(reply, 0, size);

  SecureResult result;
  {
    SigpipeGuard sigpipe;
    result.outcome = Exchange(address, settings, options, &pin, record, reply, size);
  }
  ERR_clear_error();
  if (reply != nullptr && result.outcome != SecureOutcome::kDone) std::memset(reply, 0, size);
  result.refusal = pin.message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastRefusal_ = pin.message;
  }
  return result;
}

}  // namespace lh
