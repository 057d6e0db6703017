// TCP connections over POSIX sockets: non-blocking, every wait bounded by poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "lh_system.hpp"

namespace lhlib {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for events on fd at most timeoutMs, across interruptions. >0 ready, 0 time-out, <0 error.
int WaitFor(int fd, short events, std::uint32_t timeoutMs, short* revents) {
  // The deadline is fixed once, so a poll broken off by a signal goes on with the time that is
  // left: of 500 ms, interrupted after 200, the retry waits 300.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, events, 0};
    // poll takes a negative time as "wait for ever", so a deadline already past becomes 0, a plain
    // check. The upper bound keeps the value within int.
    const int r = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30))));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) *revents = pfd.revents;
    return r;
  }
}

// Sole owner of its descriptor. Send and Receive each make one wait and one transfer attempt, so a
// caller with more to move must call again.
class PosixConnection : public TcpConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { close(fd_); }

  NetResult Send(std::span<const std::uint8_t> data, std::uint32_t timeoutMs, std::size_t* sent) override {
    *sent = 0;
    short revents = 0;
    // revents is not looked at: an error or hang-up also counts as ready, and the send below then
    // reports it.
    const int r = WaitFor(fd_, POLLOUT, timeoutMs, &revents);
    if (r == 0) return NetResult::TimedOut;
    if (r < 0) return NetResult::Failed;
    // A peer that has gone must not raise SIGPIPE in the caller's process.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent = static_cast<std::size_t>(n);
      return NetResult::Ok;
    }
    // Readiness can be gone again by the time of the send. That is Ok with *sent still 0, so
    // callers must look at the count as well.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return NetResult::Ok;
    return NetResult::Failed;
  }

  NetResult Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs, std::size_t* got) override {
    *got = 0;
    short revents = 0;
    const int r = WaitFor(fd_, POLLIN, timeoutMs, &revents);
    if (r == 0) return NetResult::TimedOut;
    if (r < 0) return NetResult::Failed;
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return NetResult::Ok;
    }
    // The peer has finished sending. An empty buffer would also give 0 here, so callers must pass
    // room for at least one byte.
    if (n == 0) return NetResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return NetResult::Ok;
    return NetResult::Failed;
  }

 private:
  int fd_;
};

class PosixNetwork : public Network {
 public:
  std::unique_ptr<TcpConnection> Connect(const std::uint8_t* address, std::uint16_t port,
                                         std::uint32_t timeoutMs) override {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto conn = std::make_unique<PosixConnection>(fd);  // closes fd on every early return
    // Each message goes out as it is written; the load paces them itself.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The four bytes are already in network order and are copied as they stand, unlike the port.
    std::memcpy(&to.sin_addr.s_addr, address, 4);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      // After either of these errors the attempt goes on in the background; any other is final.
      if (errno != EINPROGRESS && errno != EINTR) return nullptr;
      short revents = 0;
      if (WaitFor(fd, POLLOUT, timeoutMs, &revents) <= 0) return nullptr;
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT also arrives when the attempt has failed; SO_ERROR tells the two apart.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return nullptr;
    }
    return conn;
  }
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork() { return std::make_unique<PosixNetwork>(); }

}  // namespace lhlib
