/*
 * Runs the servers that HTTP and TLS client tests talk to over loopback, two as threads of the
 * test process and two as child processes. The in-process servers bind port 0, read back the port
 * the kernel chose and then start their thread, so clients can connect as soon as the constructor
 * returns. The recording server handles one connection after another and shares what it saw with
 * the test under a mutex. The renegotiating server handles a single connection, and its result is
 * read only after its thread was joined. The child processes, nginx and openssl, are stopped by
 * their owners' destructors.
 */
#include "test_servers.hpp"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lh::test {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

// Binding port 0 lets the kernel pick an unused port. The socket is closed before the return, so
// the number can be bound by the caller's server but is not reserved for it.
uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no free port");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Each probe is a real connection that is closed at once, so the probed server sees it too. A
// timeout of zero returns false without a probe.
bool WaitForTcpPort(uint16_t port, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Each line in extraHeaders must end with CRLF, because the blank line follows directly. Status
// 200, reason OK and body "hi" give "HTTP/1.1 200 OK", "Content-Length: 2", the blank line and
// "hi".
std::string HttpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extraHeaders + "\r\n" + body;
}

RecordingServer::RecordingServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 8) != 0) {
    throw std::runtime_error("recording server cannot listen");
  }
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Must exist before the thread starts, because Wait polls it from the first call on.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

// Nothing reads the eventfd, so after this write it stays readable and ends both the wait inside a
// connection and the accept loop. The descriptors are closed only after the join, since the thread
// polls them until then.
RecordingServer::~RecordingServer() {
  const uint64_t one = 1;
  (void)!write(stopFd_, &one, sizeof one);
  thread_.join();
  close(listenFd_);
  close(stopFd_);
}

std::vector<RecordedRequest> RecordingServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string RecordingServer::ForeignBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return foreign_;
}

// Waits for fd to be readable; false when the server is being stopped.
bool RecordingServer::Wait(int fd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int r = poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) return false;
    // Stopping is tested first, so it wins over pending data. After a time-out or an interrupted
    // poll both revents are still 0 and the loop polls again.
    if (p[1].revents) return false;
    // A hang-up or error also counts as readable; the read that follows then reports it.
    if (p[0].revents) return true;
  }
}

// Connections are served in turn: while one is held open, the next waits in the listen backlog and
// is not yet counted.
void RecordingServer::Serve() {
  while (Wait(listenFd_)) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    ServeConnection(fd);
    close(fd);
  }
}

// Handles requests on one connection until it ends. The buffer outlives a single request, so bytes
// of a following request that arrived early are kept for the next round.
void RecordingServer::ServeConnection(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      // An HTTP method starts with a capital letter. A TLS hello starts with byte 0x16, so it
      // lands in foreign_ and the connection is closed without an answer.
      if (!buffer.empty() && !(buffer[0] >= 'A' && buffer[0] <= 'Z')) {
        std::lock_guard<std::mutex> lock(mutex_);
        foreign_ += buffer;
        return;
      }
      if (!Wait(fd)) return;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    RecordedRequest request;
    request.head = buffer.substr(0, headEnd + 4);
    size_t length = 0;
    const size_t cl = request.head.find("\r\nContent-Length: ");
    // 18 is the length of the searched text: CRLF, the 14 letters and hyphen of the name, the
    // colon and the space. Without this header the body is taken as empty.
    if (cl != std::string::npos) length = std::stoul(request.head.substr(cl + 18));
    buffer.erase(0, headEnd + 4);
    // A client that closes before its whole body came leaves no recorded request.
    while (buffer.size() < length) {
      if (!Wait(fd)) return;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    int number;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Count and insertion share one lock, so the number is also the request's index in
      // requests_. The handler runs after the lock is released and may therefore call Requests()
      // itself.
      number = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    const std::string response = handler_(request, number);
    if (response.empty()) {
      // Never answer: hold the connection until the client gives up or the server stops.
      while (Wait(fd)) {
        if (read(fd, chunk, sizeof chunk) <= 0) return;
      }
      return;
    }
    size_t sent = 0;
    // A write may take only part of the response, so the rest is sent from where it stopped.
    while (sent < response.size()) {
      const ssize_t n = write(fd, response.data() + sent, response.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    if (response.find("\r\nConnection: close\r\n") != std::string::npos) return;
  }
}

// The server blocks are placed inside the http section and must listen on every port in ports, or
// the constructor throws with the error log. The ports are probed from the calling thread, which
// must therefore be able to reach the loopback of ns.
Nginx::Nginx(const NetNs& ns, const std::string& dir, const std::string& serverBlocks,
             const std::vector<uint16_t>& ports)
    : dir_(dir) {
  // Without daemon and master mode nginx stays the one process that was spawned, so stopping it
  // stops the server. Its pid, log and temporary paths all lie in dir.
  std::ofstream conf(dir + "/nginx.conf", std::ios::trunc);
  conf << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
       << "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log " << dir
       << "/access.log;\n  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir
       << "/proxy;\n  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir
       << "/uwsgi;\n  scgi_temp_path " << dir << "/scgi;\n  default_type text/plain;\n  keepalive_timeout 5;\n"
       << serverBlocks << "\n}\n";
  // Flushes the configuration to disk before nginx reads it.
  conf.close();
  process_ = ns.Spawn({"nginx", "-e", dir + "/error.log", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/stdout.log");
  for (uint16_t port : ports) {
    if (!WaitForTcpPort(port)) throw std::runtime_error("nginx did not start: " + ErrorLog());
  }
}

Nginx::~Nginx() { Stop(); }

void Nginx::Stop() { process_.Stop(); }

std::string Nginx::ErrorLog() const {
  std::ifstream in(dir_ + "/error.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

OpenSslServer::OpenSslServer(const std::vector<std::string>& args, const std::string& logPath, const std::string& cwd) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but the copies made by dup2 are not, so the child keeps only its
  // standard descriptors.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so a relative logPath is opened from the parent's folder, before
  // the change to cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv{"openssl", "s_server", "-quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers refer to the strings in argv, so they are taken only once it has stopped growing.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here, or reading stdout_ would never report the end after the
  // server exits.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn");
  }
}

OpenSslServer::~OpenSslServer() {
  Kill();
  if (stdin_ >= 0) close(stdin_);
  close(stdout_);
}

void OpenSslServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // The child has been reaped and its pid may be reused, so later calls must not signal it.
    pid_ = -1;
  }
}

bool OpenSslServer::WaitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    // Tested before the deadline, so even a timeout of zero notices a server that has already
    // ended.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// n counts from the server's start, not from the last call: after 12 bytes came, asking for 10
// returns all 12 without reading. On a time-out the result is shorter than n.
std::string OpenSslServer::Captured(size_t n, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (captured_.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t r = read(stdout_, buf, sizeof buf);
    if (r <= 0) break;
    captured_.append(buf, static_cast<size_t>(r));
  }
  return captured_;
}

bool OpenSslServer::Send(const std::string& bytes) {
  return write(stdin_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The certificates and keys stay the caller's and must live until the thread has used them.
RenegotiatingTlsServer::RenegotiatingTlsServer(X509* firstCert, EVP_PKEY* firstKey, X509* secondCert,
                                               EVP_PKEY* secondKey, std::string reply, size_t requestBytes)
    : certs_{firstCert, secondCert}, keys_{firstKey, secondKey}, reply_(std::move(reply)), requestBytes_(requestBytes) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 1) != 0) {
    throw std::runtime_error("TLS server cannot listen");
  }
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RenegotiatingTlsServer::~RenegotiatingTlsServer() {
  // Wakes the thread if it still waits for a client, so the join need not sit out the ten seconds.
  shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listenFd_);
}

bool RenegotiatingTlsServer::Renegotiated() {
  // The join also makes the plain bool, written by the thread, visible here.
  if (thread_.joinable()) thread_.join();
  return renegotiated_;
}

void RenegotiatingTlsServer::Serve() {
  pollfd p{listenFd_, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return;
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // TLS 1.3 has no renegotiation.
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // Handshake records come back from SSL_read instead of being waited past.
  SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
  SSL* ssl = SSL_new(ctx);
  SSL_use_certificate(ssl, certs_[0]);
  SSL_use_PrivateKey(ssl, keys_[0]);
  SSL_set_fd(ssl, fd);
  std::string request;
  bool ok = SSL_accept(ssl) == 1;
  while (ok && (requestBytes_ != 0 ? request.size() < requestBytes_ : request.find("\r\n\r\n") == std::string::npos)) {
    char buf[4096];
    const int n = SSL_read(ssl, buf, requestBytes_ != 0 ? static_cast<int>(requestBytes_ - request.size()) : 1);
    ok = n > 0;
    if (ok) request.append(buf, static_cast<size_t>(n));
  }
  if (ok) {
    // The first handshake is over, so this pair is used only by the next one.
    SSL_use_certificate(ssl, certs_[1]);
    SSL_use_PrivateKey(ssl, keys_[1]);
    // On the server side this only sends the request to renegotiate; the client's answer is
    // handled by the reads below.
    ok = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
  }
  while (ok && SSL_renegotiate_pending(ssl)) {
    char buf[256];
    const int n = SSL_read(ssl, buf, sizeof buf);
    // WANT_READ is expected here: with auto-retry off, a read that only processed handshake
    // records returns it.
    ok = n > 0 || SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ;
  }
  if (ok) {
    renegotiated_ = true;
    SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // SSL_set_fd leaves the socket with the caller, so SSL_free has not closed it.
  close(fd);
}

}  // namespace lh::test
