#include "secure_channel.hpp"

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

namespace lh {

CSecureChannel SecureChannel;

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = MillisLeft(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

int ConnectTcp(const in_addr& address, uint16_t port, Clock::time_point deadline) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    int err = errno;
    if (err == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    } else if (err == EINPROGRESS) {
      err = ETIMEDOUT;
    }
    if (err != 0) {
      close(fd);
      return -1;
    }
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Waits as OpenSSL asks; false on a real error or when the deadline passed.
bool WaitForSsl(SSL* ssl, int fd, int result, Clock::time_point deadline) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ: return WaitFor(fd, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE: return WaitFor(fd, POLLOUT, deadline);
    default: return false;
  }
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

template <typename T>
T* ReadPem(const std::string& file, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
  FILE* f = std::fopen(file.c_str(), "re");
  if (f == nullptr) return nullptr;
  T* value = reader(f, nullptr, NoPassphrase, nullptr);
  std::fclose(f);
  return value;
}

// Only a certificate from the configured file, whose subject names the console and whose key
// loads and fits; anything less is the same as none: the handshake runs without one.
void LoadClientCertificate(SSL_CTX* ctx, const SecureChannelSettings& s) {
  if (s.clientCertificateFile.empty()) return;
  const std::string& keyFile = s.clientKeyFile.empty() ? s.clientCertificateFile : s.clientKeyFile;
  X509* cert = ReadPem<X509>(s.clientCertificateFile, PEM_read_X509);
  EVP_PKEY* key = ReadPem<EVP_PKEY>(keyFile, PEM_read_PrivateKey);
  bool usable = false;
  if (cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1) {
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    usable = std::strstr(subject, s.clientCertificateSubject.c_str()) != nullptr;
  }
  if (usable) {
    SSL_CTX_use_certificate_chain_file(ctx, s.clientCertificateFile.c_str());
    SSL_CTX_use_PrivateKey(ctx, key);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  ERR_clear_error();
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

int CSecureChannel::SendSecureReboot(const std::string& host, const SecureDeviceOptions& options) {
  return RunCommand(host, kSecureRebootRecord, nullptr, 0, options);
}

int CSecureChannel::QuerySecureInfo(const std::string& host, uint8_t* reply, size_t size,
                                    const SecureDeviceOptions& options) {
  if (reply == nullptr || size == 0) return 0;
  return RunCommand(host, kSecureInfoRecord, reply, size, options);
}

int CSecureChannel::RunCommand(const std::string& host, const std::array<uint8_t, 8>& record, uint8_t* reply,
                               size_t size, const SecureDeviceOptions& options) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return 0;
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
  if (reply != nullptr) std::memset(reply, 0, size);

  SigpipeGuard sigpipe;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return 0;
  int result = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  bool shutDown = false;
  do {
    if (!ApplyTlsFloor(ctx, options.allowLegacyTls)) break;
    SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
    // A device that drops the connection after its reply has still answered.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    InstallPinCheck(ctx, &pin);
    LoadClientCertificate(ctx, settings);

    fd = ConnectTcp(address, settings.port, Clock::now() + settings.connectTimeout);
    if (fd < 0) break;
    const auto deadline = Clock::now() + settings.ioTimeout;
    ssl = SSL_new(ctx);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) break;

    bool ok = false;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(ssl);
      if (r == 1) {
        ok = true;
        break;
      }
      if (!WaitForSsl(ssl, fd, r, deadline)) break;
    }
    // The verify callback decided; a handshake that got past it without a decision is refused too.
    if (!ok || !pin.decided || !pin.accepted) break;

    size_t sent = 0;
    while (sent < record.size()) {
      ERR_clear_error();
      const int r = SSL_write(ssl, record.data() + sent, static_cast<int>(record.size() - sent));
      if (r > 0) {
        sent += static_cast<size_t>(r);
      } else if (!WaitForSsl(ssl, fd, r, deadline)) {
        break;
      }
    }
    if (sent < record.size()) break;
    if (reply == nullptr) {
      // Under TLS 1.3 a device that refuses our certificate says so only after the handshake:
      // close our side and listen briefly for its alert before calling the record delivered.
      shutDown = true;
      ERR_clear_error();
      SSL_shutdown(ssl);
      const auto confirm = std::min(deadline, Clock::now() + settings.rebootConfirmTimeout);
      bool refused = false;
      for (;;) {
        uint8_t scratch[256];
        ERR_clear_error();
        const int r = SSL_read(ssl, scratch, sizeof scratch);
        if (r > 0) continue;
        const int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (WaitForSsl(ssl, fd, r, confirm)) continue;
          break;  // no word from the device: it took the record
        }
        refused = err == SSL_ERROR_SSL;
        break;
      }
      result = refused ? 0 : 1;
      break;
    }

    // The reply is the first record the device sends, taken up to the buffer's size; a
    // device that keeps the connection open after it costs no wait.
    for (;;) {
      ERR_clear_error();
      const int r = SSL_read(ssl, reply, static_cast<int>(std::min<size_t>(size, 16384)));
      if (r > 0) {
        result = 1;
        break;
      }
      if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN || !WaitForSsl(ssl, fd, r, deadline)) break;
    }
    if (result == 0) std::memset(reply, 0, size);
  } while (false);

  if (ssl != nullptr) {
    if (!shutDown && SSL_is_init_finished(ssl)) {
      ERR_clear_error();
      SSL_shutdown(ssl);  // our close_notify; the device's is not awaited
    }
    SSL_free(ssl);
  }
  if (fd >= 0) close(fd);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastRefusal_ = pin.message;
  }
  return result;
}

}  // namespace lh
