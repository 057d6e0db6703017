/*
 * Carries messages between consoles through datagram sockets that each one binds in a common
 * private folder. Broadcast calls the local listeners on the caller's thread and then sends to the
 * user's other sockets in the folder, whose listing is the only register of consoles. Start runs a
 * receiver thread whose loop checks each datagram's sender and form before it calls the same
 * Deliver. A mutex guards the listener list, while the descriptors are set before the thread
 * starts and closed after it is joined.
 */
#include "message_bus.hpp"

#include "private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace lh::msgbus {
namespace {

constexpr const char* kSocketSuffix = ".sock";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// 16 zero-padded hex digits and the final zero fill the 17 bytes.
std::string RandomToken() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> pick;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", pick(device));
  return out;
}

// False when the path and its final zero do not fit in sun_path; the length given back counts that
// zero too.
bool FillAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

MessageBus::MessageBus() = default;

MessageBus::~MessageBus() { Stop(); }

bool MessageBus::Start(const std::string& folder, std::string* error) {
  Stop();
  if (!EnsurePrivateFolder(folder, error)) return false;
  // The pid names the console for a reader of the folder; the random part keeps a stale
  // name from ever being taken again by a new console.
  const std::string path = folder + "/" + std::to_string(getpid()) + "-" + RandomToken() + kSocketSuffix;
  sockaddr_un address;
  socklen_t length;
  if (!FillAddress(path, &address, &length)) {
    if (error) *error = "bus socket path too long: " + path;
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::string("cannot make the bus socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  // Credentials are switched on before the socket has a name others can send to, as ReceiveLoop
  // refuses a datagram that comes without them.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (error) *error = "cannot bind the bus socket " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  chmod(path.c_str(), 0600);
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    if (error) *error = std::string("cannot make the bus's stop event: ") + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  // The members are set only when every step has succeeded, so a failed Start leaves the bus
  // stopped. The thread starts last because its loop reads fd_ and stopFd_.
  folder_ = folder;
  socketPath_ = path;
  fd_ = fd;
  stopFd_ = stopFd;
  receiver_ = std::thread([this] { ReceiveLoop(); });
  return true;
}

// Wakes the loop, waits for it to end and only then closes what it polls. A listener must not call
// this from the receiver thread, which would then join itself. A negative fd_ marks a stopped bus,
// so a second call does nothing.
void MessageBus::Stop() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  if (write(stopFd_, &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow; the loop is woken either way.
  }
  if (receiver_.joinable()) receiver_.join();
  close(fd_);
  close(stopFd_);
  unlink(socketPath_.c_str());
  fd_ = -1;
  stopFd_ = -1;
  socketPath_.clear();
}

// A listener added twice is kept once, so it hears each message once.
void MessageBus::AddListener(BusListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

// Waits for a Deliver in progress, so once this returns the listener is no longer called and may
// be destroyed.
void MessageBus::RemoveListener(BusListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// The listeners run with the mutex held, and std::mutex is not recursive: a callback must not add
// or remove listeners or broadcast on this bus.
void MessageBus::Deliver(const BusMessage& message) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (BusListener* listener : listeners_) listener->OnBusMessage(message);
}

BroadcastReport MessageBus::Broadcast(const BusMessage& message) {
  BroadcastReport report;
  const std::string datagram = EncodeMessage(message);
  // A message that cannot travel is kept from the local listeners as well. One that can reaches
  // them even when the bus is not started; the report counts other sockets only.
  if (datagram.empty()) return report;
  Deliver(message);
  if (fd_ >= 0) report = SendToOthers(datagram);
  return report;
}

BroadcastReport MessageBus::SendToOthers(const std::string& datagram) {
  BroadcastReport report;
  const int dirFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return report;
  // On success dir owns dirFd and closedir closes it, so it is closed by hand only when this
  // fails.
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return report;
  }
  const int sendFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::string own = socketPath_.substr(folder_.size() + 1);
  while (sendFd >= 0) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (!EndsWith(name, kSocketSuffix) || name == own) continue;
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A stray file or link whose name ends in .sock is passed over here, neither sent to nor
    // removed.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    sockaddr_un address;
    socklen_t length;
    if (!FillAddress(folder_ + "/" + name, &address, &length)) continue;
    // MSG_DONTWAIT keeps one console with a full queue from holding up the rest; it is counted as
    // skipped.
    const ssize_t sent = sendto(sendFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    if (sent == static_cast<ssize_t>(datagram.size())) {
      ++report.delivered;
    } else if (sent < 0 && errno == ECONNREFUSED) {
      // Nobody is bound to it any more: the console that made it has ended.
      if (unlinkat(dirFd, name.c_str(), 0) == 0) ++report.removed;
    } else if (!(sent < 0 && errno == ENOENT)) {
      // ENOENT is left uncounted: that socket went away between the listing and the send.
      ++report.skipped;
    }
  }
  if (sendFd >= 0) close(sendFd);
  closedir(dir);
  return report;
}

void MessageBus::ReceiveLoop() {
  // The extra byte tells a datagram of 512 bytes from a larger one: ParseMessage refuses 513, and
  // anything longer sets MSG_TRUNC.
  char buffer[kMaxDatagram + 1];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (;;) {
      iovec io{buffer, sizeof buffer};
      // Built afresh for each datagram, because recvmsg overwrites the control length and the
      // flags.
      msghdr header{};
      header.msg_iov = &io;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      // Normally EAGAIN, the queue being empty; the outer loop then goes back to poll.
      if (got < 0) break;
      const ucred* sender = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
          sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
          // Descriptors are never expected; close whatever came so none leaks.
          const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < n; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
            close(passed);
          }
        }
      }
      const bool whole = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
      // Tested after the control loop, so that descriptors sent along with a refused datagram are
      // closed too.
      if (!whole || sender == nullptr || sender->uid != geteuid()) {
        ++refused_;
        continue;
      }
      auto message = ParseMessage(std::string_view(buffer, static_cast<std::size_t>(got)));
      if (!message) {
        ++refused_;
        continue;
      }
      Deliver(*message);
    }
  }
}

}  // namespace lh::msgbus
