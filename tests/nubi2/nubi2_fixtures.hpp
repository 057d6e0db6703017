// Fixtures of the Nubi2 tests: socat pty pairs, ptys of our own (whose master shows the
// settings of the port side), and small TCP peers (echo, sink, flood) on their own threads.
#pragma once

#include "netns.hpp"
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nubi2::test {

inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string MakeTempDir(const std::string& hint) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("nubi2-" + hint + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// Two ptys joined by socat: what is written to one end comes out of the other.
class SocatPair {
 public:
  explicit SocatPair(const std::string& dir) : a_(dir + "/a"), b_(dir + "/b") {
    proc_ = lh::test::Process::Start({"socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
    if (!WaitFor([&] { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }))
      throw std::runtime_error("socat made no pty pair");
  }
  ~SocatPair() {
    if (holdA_ >= 0) close(holdA_);
  }
  // Keeps end A open, so that socat does not see it hang up between windows that open and
  // close it one after the other.
  void HoldA() { holdA_ = open(a_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  void Stop() { proc_.Stop(); }

 private:
  std::string a_, b_;
  lh::test::Process proc_;
  int holdA_ = -1;
};

// A pty of our own: the engine opens the slave path, the test holds the master.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("openpt");
    slave_ = ptsname(master_);
  }
  ~Pty() { CloseMaster(); }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Reads from fd until `want` bytes arrived or the time is up.
inline std::string ReadSome(int fd, std::size_t want, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

inline bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A TCP peer on its own thread, listening in the namespace of the thread that makes it.
class TcpPeer {
 public:
  enum class Mode { Echo, Sink, Flood, CloseAtOnce };

  TcpPeer(const std::string& address, Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0)
      throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    title_ = address + ":" + std::to_string(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpPeer() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  const std::string& Title() const { return title_; }
  int Port() const { return port_; }
  // Bytes received, with the time of each arrival.
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    std::size_t bytes;
  };
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  uint64_t Flooded() const { return flooded_.load(); }
  int Connections() const { return connections_.load(); }
  // Writes to the current connection (Echo and Sink modes).
  void Send(const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += data;
  }
  void DropConnection() { drop_ = true; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      if (mode_ == Mode::CloseAtOnce) {
        close(c);
        continue;
      }
      Serve(c);
      close(c);
    }
  }
  void Serve(int c) {
    std::string flood(64 * 1024, 'F');
    drop_ = false;
    while (!stop_ && !drop_) {
      std::string out;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        out.swap(pending_);
      }
      if (!out.empty()) send(c, out.data(), out.size(), MSG_NOSIGNAL);
      if (mode_ == Mode::Flood) {
        pollfd p{c, POLLOUT, 0};
        if (poll(&p, 1, 20) == 1 && (p.revents & POLLOUT)) {
          ssize_t n = send(c, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0)
            flooded_ += static_cast<uint64_t>(n);
          else if (n < 0 && errno != EAGAIN)
            break;
        }
        continue;
      }
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back({std::chrono::steady_clock::now(), static_cast<std::size_t>(n)});
        received_.append(buf, static_cast<std::size_t>(n));
      }
      if (mode_ == Mode::Echo) send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  }

  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  std::string title_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, drop_{false};
  std::atomic<uint64_t> flooded_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::string received_, pending_;
};

// SYNs to this TCP port of the namespace are dropped: a host that does not answer, whose
// connections wait until the kernel gives up.
inline void DropSyns(const lh::test::NetNs& ns, int port) {
  ns.RunChecked({"nft", "add", "table", "inet", "quiet"});
  ns.RunChecked({"nft", "add", "chain", "inet", "quiet", "in", "{ type filter hook input priority 0; }"});
  ns.RunChecked({"nft", "add", "rule", "inet", "quiet", "in", "tcp", "dport", std::to_string(port), "drop"});
}

}  // namespace nubi2::test
