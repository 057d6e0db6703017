/*
 * Sends a request from one local address over UDP and collects what comes back. A walk is started
 * first to fill the address list; each exchange then opens a socket on a port new to the walk,
 * sends, waits, passes the socket to the caller's receive function and drains it before closing.
 * Opening a socket sets its deadline, which cuts off every later wait for a reply, and sending
 * decides which senders are accepted, so the order is open, send, receive. The default timings are
 * shared by the process under a lock, while a walk and its sockets work on their own copies.
 */
#include "udp_exchange.hpp"

#include "udp_platform.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace lh::udp {
namespace {

std::mutex g_timingsLock;
UdpTimings g_timings;

// Milliseconds left until `end`, rounded up so a wait never ends just short of it.
int MillisUntil(Clock::time_point end) {
  const auto left = end - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // A remainder of 0.4 ms becomes 1; cut to 0, it would look like a time-out to WaitReadable.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap, about 12 days, keeps the count within poll's int; a longer wait just takes another
  // round in WaitReadable.
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits until fd is readable or `end` passes. true when readable.
bool WaitReadable(int fd, Clock::time_point end) {
  for (;;) {
    const int ms = MillisUntil(end);
    if (ms == 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, ms);
    if (rc > 0) return true;
    // A poll time-out or a signal goes round again with the time left worked out afresh, so
    // interruptions do not lengthen the wait.
    if (rc < 0 && errno != EINTR) return false;
  }
}

void SleepUntilAtMost(std::chrono::milliseconds pause, Clock::time_point limit) {
  const auto end = std::min(Clock::now() + pause, limit);
  std::this_thread::sleep_until(end);
}

}  // namespace

UdpTimings CurrentUdpTimings() {
  std::lock_guard<std::mutex> lock(g_timingsLock);
  return g_timings;
}

void SetUdpTimings(const UdpTimings& timings) {
  std::lock_guard<std::mutex> lock(g_timingsLock);
  g_timings = timings;
}

std::array<std::uint8_t, 4> LocalAddress::Bytes() const {
  std::array<std::uint8_t, 4> b{};
  std::memcpy(b.data(), &address.s_addr, 4);
  return b;
}

std::string LocalAddress::Text() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

in_addr LocalAddress::SubnetBroadcast() const {
  in_addr b{};
  b.s_addr = address.s_addr | ~netmask.s_addr;
  return b;
}

// Characters other than digits and dots are skipped and an empty part counts as 0, so "1..2.3"
// gives 1.0.2.3. out is written only on success.
int ParseDottedIp(const char* text, std::uint8_t out[4]) {
  if (text == nullptr) return -1;
  std::uint8_t bytes[4] = {};
  int part = 0;
  unsigned value = 0;
  for (const char* p = text;; ++p) {
    if (*p == '.' || *p == '\0') {
      if (part < 4) bytes[part] = static_cast<std::uint8_t>(value & 0xFF);
      ++part;
      value = 0;
      if (*p == '\0') break;
    } else if (*p >= '0' && *p <= '9') {
      // The 16-bit mask stops a long run of digits from overflowing without disturbing the low
      // byte, as 65536 is a multiple of 256.
      value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFF;  // only the low 8 bits are kept
    }
  }
  if (part != 4) return -1;
  std::memcpy(out, bytes, 4);
  return 0;
}

void IpBytesToText(const std::uint8_t bytes[4], char* out) {
  std::snprintf(out, 16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int ParseDestination(const char* text, in_addr& out) {
  if (text == nullptr || inet_pton(AF_INET, text, &out) != 1) return BadArgument;
  return 0;
}

// ---------------------------------------------------------------------------------------

ExchangeSocket::~ExchangeSocket() { CloseNow(); }

ExchangeSocket::ExchangeSocket(ExchangeSocket&& other) noexcept { *this = std::move(other); }

ExchangeSocket& ExchangeSocket::operator=(ExchangeSocket&& other) noexcept {
  if (this != &other) {
    CloseNow();
    // The source is left with -1, so its destructor cannot close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    local_ = std::move(other.local_);
    timings_ = other.timings_;
    deadline_ = other.deadline_;
    unicast_ = other.unicast_;
    peer_ = other.peer_;
  }
  return *this;
}

void ExchangeSocket::CloseNow() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
}

int ExchangeSocket::OpenBroadcastSocket(const LocalAddress& local, const UdpTimings& timings,
                                        std::span<const std::uint16_t> avoidPorts) {
  CloseNow();
  local_ = local;
  timings_ = timings;
  unicast_ = false;
  deadline_ = Clock::now() + timings.addressLimit;
  // A port an earlier address used could still receive that address's late replies, so such
  // a socket is held while another is made.
  std::vector<int> held;
  int rc = 0;
  // If all eight ports turn out to be in avoidPorts, the result is 2 and no socket stays open.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      rc = (errno == ENOBUFS || errno == ENOMEM) ? 1 : -1;
      break;
    }
    // Owned by the object from here on, so the early exits below leave it for CloseNow.
    fd_ = fd;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a port. The wildcard address is needed because a socket bound
    // to one unicast address would not get broadcasts on Linux; the interface binding does the
    // narrowing instead.
    if (!platform::BindToInterface(fd, local) || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      rc = 2;
      break;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      rc = 3;
      break;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      rc = 2;
      break;
    }
    port_ = ntohs(bound.sin_port);
    if (std::find(avoidPorts.begin(), avoidPorts.end(), port_) == avoidPorts.end()) {
      rc = 0;  // a fresh port after a taken one is a success
      break;
    }
    held.push_back(fd);
    fd_ = -1;
    port_ = 0;
    rc = 2;
  }
  for (int fd : held) close(fd);
  return rc;
}

int ExchangeSocket::SendToDevice(const void* message, std::size_t length, const char* destination, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (ParseDestination(destination, to.sin_addr) != 0) return BadArgument;
  if (fd_ < 0) return 1;
  const bool broadcast = to.sin_addr.s_addr == htonl(INADDR_BROADCAST) ||
                         (local_.netmask.s_addr != htonl(0xFFFFFFFF) && local_.netmask.s_addr != htonl(0xFFFFFFFE) &&
                          to.sin_addr.s_addr == local_.SubnetBroadcast().s_addr);
  unicast_ = !broadcast;
  peer_ = to.sin_addr;
  const long sent = platform::SendFrom(fd_, local_, message, length, to);
  return sent == static_cast<long>(length) ? 0 : 1;
}

bool ExchangeSocket::Accepts(const sockaddr_in& from) const {
  // Only the address is compared, so a device may answer from a different port than the one it was
  // asked on.
  return !unicast_ || from.sin_addr.s_addr == peer_.s_addr;
}

int ExchangeSocket::ReceiveUntil(ReceiveBuffer& buffer, Clock::time_point until) {
  const auto end = std::min(until, deadline_);
  for (;;) {
    // Cleared on every round, so bytes beyond the returned length are 0 and nothing of a refused
    // datagram remains.
    buffer.fill(0);
    if (fd_ < 0 || !WaitReadable(fd_, end)) return -1;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // Readiness does not guarantee a datagram, and a blocking read could outlast `end`. A datagram
    // longer than the buffer is cut to its size.
    const ssize_t n =
        recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    if (Accepts(from)) return static_cast<int>(n);
  }
}

int ExchangeSocket::ReceiveFromDevice(ReceiveBuffer& buffer, int retries) {
  // With retries 2 and the default timings this takes at most about 3 x 1000 + 2 x 50 = 3100 ms; a
  // negative count still makes one attempt.
  for (int attempt = 0; attempt <= std::max(retries, 0); ++attempt) {
    if (attempt > 0) SleepUntilAtMost(timings_.retryPause, deadline_);
    const int n = ReceiveUntil(buffer, Clock::now() + timings_.receiveTimeout);
    if (n >= 0) return n;
    if (Clock::now() >= deadline_) break;
  }
  return -1;
}

int ExchangeSocket::ReceiveDatagram(ReceiveBuffer& buffer) { return ReceiveFromDevice(buffer, 0); }

int ExchangeSocket::ReceiveUntilSilent(ReceiveBuffer& buffer, int retries,
                                       const std::function<bool(std::span<const std::uint8_t>)>& onDatagram) {
  const auto saved = deadline_;
  // The limit can only shorten the deadline, and only for this loop; the saved value is put back
  // afterwards.
  deadline_ = std::min(deadline_, Clock::now() + timings_.collectLimit);
  int count = 0;
  for (;;) {
    const int n = ReceiveFromDevice(buffer, retries);
    if (n < 0) break;
    ++count;
    // The datagram that makes onDatagram stop is already counted. The span points into buffer,
    // which the next receive clears, so data to be kept must be copied.
    if (!onDatagram(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  deadline_ = saved;
  return count;
}

void ExchangeSocket::CloseSocketGracefully() {
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_WR);
  const auto limit = Clock::now() + timings_.drainLimit;
  std::uint8_t sink[kDrainReadSize];
  for (;;) {
    // Each datagram restarts the quiet period but not the limit: by default one arriving at 1.8 s
    // leaves only 0.2 s more.
    const auto quietEnd = std::min(Clock::now() + timings_.drainQuiet, limit);
    if (!WaitReadable(fd_, quietEnd)) break;
    const ssize_t n = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
  }
  CloseNow();
}

// ---------------------------------------------------------------------------------------

AddressWalk::AddressWalk(const UdpTimings& timings) : timings_(timings) {}

AddressWalk::~AddressWalk() {
  if (started_) CleanupWinsock();
}

int AddressWalk::Start() {
  // A second Start lists the addresses again without starting the layer twice, so one clean-up in
  // the destructor matches it.
  if (!started_) {
    if (StartWinsock() != 0) return NetworkError;
    started_ = true;
  }
  if (ListLocalAddresses(addresses_) != 0) return NetworkError;
  return 0;
}

int AddressWalk::OpenBroadcastSocket(const LocalAddress& local, ExchangeSocket& socket) {
  const int rc = socket.OpenBroadcastSocket(local, timings_, usedPorts_);
  if (rc == 0) usedPorts_.push_back(socket.LocalPort());
  return rc;
}

int AddressWalk::Exchange(const LocalAddress& local, std::span<const std::uint8_t> message, const char* destination,
                          std::uint16_t port, std::chrono::milliseconds settle,
                          const std::function<int(ExchangeSocket&)>& receive) {
  in_addr parsed{};
  if (ParseDestination(destination, parsed) != 0) return BadArgument;
  ExchangeSocket socket;
  if (OpenBroadcastSocket(local, socket) != 0) return SocketError;  // the handle closes with `socket`
  bool sent = false;
  // Stops at the first successful send, so failed sends are repeated at once but a request that
  // went out is not.
  for (int i = 0; i < timings_.sendAttempts && !sent; ++i) {
    sent = socket.SendToDevice(message.data(), message.size(), destination, port) == 0;
  }
  if (!sent) return SocketError;
  // This wait uses up part of addressLimit, because the socket's deadline has been running since
  // it was opened.
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  const int result = receive ? receive(socket) : 0;
  socket.CloseSocketGracefully();
  return result;
}

}  // namespace lh::udp
