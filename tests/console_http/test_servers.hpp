// Servers on loopback for the HTTP and TLS tests: a recording HTTP server for exact request
// bytes, and nginx with a configuration of the test's own. Sockets belong to the network
// namespace of the thread that makes them.
#pragma once

#include "netns.hpp"

#include <sys/types.h>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lh::test {

uint16_t FreeTcpPort();
bool WaitForTcpPort(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct RecordedRequest {
  std::string head;  // request line and headers, up to and including the blank line
  std::string body;
};

std::string HttpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& extraHeaders = "");

class RecordingServer {
 public:
  // Gets each request and its number (0 first); returns the whole response, or "" to never answer.
  using Handler = std::function<std::string(const RecordedRequest&, int)>;
  explicit RecordingServer(Handler handler);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  uint16_t Port() const { return port_; }
  std::vector<RecordedRequest> Requests();
  // The first bytes of connections that did not speak HTTP (a TLS hello, say).
  std::string ForeignBytes();
  int Connections() const { return connections_; }

 private:
  void Serve();
  void ServeConnection(int fd);
  bool Wait(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::string foreign_;
  std::thread thread_;
};

// nginx with the given server blocks, started in ns, with its files in dir.
class Nginx {
 public:
  Nginx(const NetNs& ns, const std::string& dir, const std::string& serverBlocks, const std::vector<uint16_t>& ports);
  ~Nginx();
  void Stop();
  std::string ErrorLog() const;

 private:
  Process process_;
  std::string dir_;
};

// openssl s_server with its standard input and output in our hands: what the client sent
// comes out of its output, what we write goes to the client. Its diagnostics go to logPath.
class OpenSslServer {
 public:
  // args follow "openssl s_server -quiet"; it runs in folder cwd when one is given (-WWW
  // serves the files there).
  OpenSslServer(const std::vector<std::string>& args, const std::string& logPath, const std::string& cwd = "");
  ~OpenSslServer();
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  void Kill();
  // Waits for the server to end by itself (-naccept); false when the time ran out.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // Reads what the client sent until n bytes came, the server ended, or the time ran out.
  std::string Captured(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // false when the server did not take the bytes.
  bool Send(const std::string& bytes);

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string captured_;
};

// A TLS 1.2 device of our own that answers one connection: the handshake with the first
// certificate, then, once the request came (up to a blank line, or `requestBytes` bytes), a
// renegotiation to the second certificate, and the reply only after it completed.
class RenegotiatingTlsServer {
 public:
  RenegotiatingTlsServer(X509* firstCert, EVP_PKEY* firstKey, X509* secondCert, EVP_PKEY* secondKey, std::string reply,
                         size_t requestBytes = 0);
  ~RenegotiatingTlsServer();
  RenegotiatingTlsServer(const RenegotiatingTlsServer&) = delete;
  RenegotiatingTlsServer& operator=(const RenegotiatingTlsServer&) = delete;

  uint16_t Port() const { return port_; }
  // Waits for the connection to end; true when the client went through the second handshake.
  bool Renegotiated();

 private:
  void Serve();

  X509* certs_[2];
  EVP_PKEY* keys_[2];
  std::string reply_;
  size_t requestBytes_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool renegotiated_ = false;
  std::thread thread_;
};

}  // namespace lh::test
