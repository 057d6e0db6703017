/*
 * Serves local clients over a Unix SOCK_SEQPACKET socket, where one message is one request or
 * reply. OnAccept checks the peer and gives it a driver handle; OnConn reads requests and
 * HandleMessage passes them to the driver, whose completions come back through Deliver, by way of
 * byHandle_ and conns_, to SendReply. Replies the client's socket will not take wait in out, and
 * reading stops until Flush has emptied it. Closing takes two steps: CloseLater marks the
 * connection and CloseNow frees it after the turn's events. A driver must be attached before the
 * first client is accepted.
 */
#include "transport.hpp"

#include "lhdrv_wire.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace lhdrv {

using wire::Op;

bool AccessPolicy::Allowed(const PeerCredentials& peer) const {
  if (peer.uid == 0 || peer.gid == group_) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), group_) != peer.groups.end();
}

bool ReadPeerCredentials(int fd, PeerCredentials* out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  out->uid = cred.uid;
  out->gid = cred.gid;
  out->groups.assign(64, 0);
  // ERANGE comes with the size needed in glen. A peer with 100 groups overruns the first 64 slots,
  // gets 400 bytes back and passes on the second try with 101 slots; the resize then cuts the list
  // to 100.
  for (int tries = 0; tries < 4; ++tries) {
    socklen_t glen = static_cast<socklen_t>(out->groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out->groups.data(), &glen) == 0) {
      out->groups.resize(glen / sizeof(gid_t));
      return true;
    }
    if (errno != ERANGE) return false;
    out->groups.assign(glen / sizeof(gid_t) + 1, 0);
  }
  return false;
}

namespace {
// The spare byte lets an oversized message show up as longer than kMaxMessage.
constexpr size_t kRxSlot = wire::kMaxMessage + 1;
}  // namespace

// The buffers stay untouched (and unbacked) until messages that large come.
Transport::Transport(EventLoop& loop, const AccessPolicy& policy)
    : loop_(loop), policy_(policy), rx_(new uint8_t[kTakeBatch * kRxSlot]) {}

Transport::~Transport() { CloseAll(); }

void Transport::CloseAll() {
  auto conns = std::move(conns_);
  conns_.clear();
  byHandle_.clear();  // completions from the closes below have nowhere to go
  for (auto& [fd, c] : conns) {
    loop_.Unwatch(fd);
    close(fd);
    if (driver_ != nullptr) driver_->Close(c.handle);
  }
  if (listenFd_ >= 0) {
    loop_.Unwatch(listenFd_);
    close(listenFd_);
    unlinkat(dirFd_, name_.c_str(), 0);
    close(dirFd_);
    listenFd_ = -1;
    dirFd_ = -1;
  }
}

// Gives folder and name: /run/a.sock becomes /run and a.sock, /a becomes / and a, and a bare a
// gets the folder ".". A trailing slash leaves the name empty, which Listen refuses.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// On success the caller owns the descriptor. On failure errno is set last, since lstat and close
// may change it.
int OpenServiceFolder(const std::string& dir, std::string* why) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat link {};
    const bool symlink = lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (why) *why = dir + (symlink ? ": is a symbolic link" : ": " + std::string(std::strerror(e)));
    errno = e;
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the folder that passes is the one that is
  // used.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (why) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      *why = dir + " (owner uid " + std::to_string(st.st_uid) + ", mode " + mode + ") must belong to uid " +
             std::to_string(geteuid()) + " and be writable by no one else";
    }
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool Transport::Listen(const std::string& path, std::string* why) {
  auto fail = [&](int e, const std::string& reason) {
    if (why) *why = reason;
    errno = e;
    return false;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto [dir, name] = SplitPath(path);
  if (name.empty()) return fail(EINVAL, "no socket name");
  const int dirFd = OpenServiceFolder(dir, why);
  if (dirFd < 0) return false;
  // Everything below goes through the folder as checked, never through its path again: the
  // socket's name in it is reached as /proc/self/fd/N/NAME.
  const std::string inDir = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  // The length of path counts too, since clients that connect by it face the same sun_path limit.
  if (path.size() >= sizeof addr.sun_path || inDir.size() >= sizeof addr.sun_path) {
    close(dirFd);
    return fail(ENAMETOOLONG, std::strerror(ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, inDir.c_str(), inDir.size() + 1);
  auto failClosing = [&](int fd, int e, const std::string& reason) {
    if (fd >= 0) close(fd);
    close(dirFd);
    return fail(e, reason);
  };
  struct stat st {};
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return failClosing(-1, EEXIST, path + " exists and is no socket");
    // A socket someone still answers on belongs to a running service; a dead one is ours to replace.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    if (live) return failClosing(-1, EADDRINUSE, "another lhdrvd answers on " + path);
    unlinkat(dirFd, name.c_str(), 0);
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failClosing(-1, errno, std::strerror(errno));
  // The socket is born with its mode and group, so nothing is ever changed on it afterwards.
  const gid_t group = policy_.Group();
  const gid_t ownGroup = getegid();
  if (ownGroup != group && setegid(group) != 0)
    return failClosing(fd, errno,
                       "cannot create the socket for group " + std::to_string(group) + ": " + std::strerror(errno));
  // bind creates the socket file with 0777 less the umask, here 0660, and normally with the
  // effective group. Umask and group belong to the whole process, so both are put back whether or
  // not bind worked; its errno is saved because these calls may change it.
  const mode_t old = umask(0117);
  const int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bindErrno = errno;
  umask(old);
  if (ownGroup != group) (void)!setegid(ownGroup);
  if (rc != 0) return failClosing(fd, bindErrno, std::strerror(bindErrno));
  // A folder that hands its own group down (set-group-ID) would give the socket another one.
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
      (st.st_mode & 07777) != 0660 || st.st_gid != group) {
    unlinkat(dirFd, name.c_str(), 0);
    return failClosing(fd, EPERM, path + " would not be mode 0660 with group " + std::to_string(group));
  }
  if (listen(fd, 64) != 0 || !loop_.Watch(fd, EPOLLIN, [this](uint32_t) { OnAccept(); })) {
    const int e = errno;
    unlinkat(dirFd, name.c_str(), 0);
    return failClosing(fd, e, std::strerror(e));
  }
  listenFd_ = fd;
  dirFd_ = dirFd;
  name_ = name;
  return true;
}

void Transport::OnAccept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    PeerCredentials peer;
    const bool known = ReadPeerCredentials(fd, &peer);
    if (!known || !policy_.Allowed(peer) || conns_.size() >= kMaxConnections) {
      // A peer that is known and allowed can be here only because of the connection limit, so that
      // reason is told.
      const uint32_t why =
          known && policy_.Allowed(peer) ? LHDRV_STATUS_INSUFFICIENT_RESOURCES : LHDRV_STATUS_ACCESS_DENIED;
      const auto m = wire::EncodeReply(0, why, 0);
      (void)!send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    // The handler keeps the descriptor, not a Conn, and OnConn looks it up anew; a connection
    // closed meanwhile is then just not found.
    if (!loop_.Watch(fd, EPOLLIN, [this, fd](uint32_t ev) { OnConn(fd, ev); })) {
      close(fd);
      continue;
    }
    Conn& c = conns_[fd];
    c.fd = fd;
    c.handle = driver_->Create();
    byHandle_[c.handle] = fd;
    SendReply(c, wire::EncodeReply(0, LHDRV_STATUS_SUCCESS, wire::kProtocolVersion));
  }
}

void Transport::OnConn(int fd, uint32_t events) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  if (events & EPOLLOUT) Flush(c);
  // Stop taking requests while replies wait: the client must read before it may ask more.
  // Up to kTakeBatch requests come in one call; after a short batch the socket is empty.
  bool more = true;
  // The cap of 64 lets other descriptors have their turn. It is tested between batches, so taken
  // can reach 63 + kTakeBatch. Replies that start to wait midway do not stop the current batch,
  // whose messages have already left the socket.
  for (int taken = 0; more && taken < 64 && !c.closing && c.out.empty();) {
    iovec iov[kTakeBatch];
    mmsghdr msgs[kTakeBatch] = {};
    for (int i = 0; i < kTakeBatch; ++i) {
      iov[i] = {rx_.get() + i * kRxSlot, kRxSlot};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd, msgs, kTakeBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) CloseLater(c);
      break;
    }
    more = got == kTakeBatch;
    if (got == 0) {
      CloseLater(c);
      break;
    }
    for (int i = 0; i < got && !c.closing; ++i, ++taken) {
      const size_t n = msgs[i].msg_len;
      // A zero length is how a closed peer shows on a SEQPACKET socket.
      if (n == 0 || n > wire::kMaxMessage || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
        CloseLater(c);
        break;
      }
      HandleMessage(c, std::span<const uint8_t>(rx_.get() + i * kRxSlot, n));
    }
  }
  if (!c.closing && (events & (EPOLLHUP | EPOLLERR)) && c.out.empty()) CloseLater(c);
}

void Transport::HandleMessage(Conn& c, std::span<const uint8_t> m) {
  const auto req = wire::DecodeRequest(m);
  if (!req) {
    CloseLater(c);  // not our protocol
    return;
  }
  if (req->op == Op::kCancel) {  // has no reply, so needs no tag
    // Every read it ends completes here: their replies leave together.
    gathering_ = true;
    driver_->Cancel(c.handle, req->a);
    gathering_ = false;
    SendBatches();
    return;
  }
  if (req->tag == 0) {
    CloseLater(c);  // tag 0 is the hello's
    return;
  }
  // Refused here, before outstanding is raised: this reply bypasses Deliver, which would lower it.
  if (c.outstanding >= kMaxOutstanding || (req->op == Op::kControl && req->b > wire::kMaxData)) {
    SendReply(c, wire::EncodeReply(req->tag, LHDRV_STATUS_INSUFFICIENT_RESOURCES, 0));
    return;
  }
  // Counted before the call, in case the driver completes the request inside it: Deliver would
  // find 0 and skip its decrement, and the count would stay one too high.
  ++c.outstanding;
  switch (req->op) {
    case Op::kControl: driver_->DeviceControl(c.handle, req->tag, req->a, req->payload, req->b); break;
    case Op::kRead: driver_->Read(c.handle, req->tag, req->b); break;
    case Op::kWrite: driver_->Write(c.handle, req->tag, req->payload); break;
    case Op::kCancel: break;
  }
}

void Transport::Deliver(Completion&& done) {
  auto h = byHandle_.find(done.handle);
  if (h == byHandle_.end()) return;  // the client has gone
  auto it = conns_.find(h->second);
  if (it == conns_.end() || it->second.closing) return;
  Conn& c = it->second;
  if (c.outstanding > 0) --c.outstanding;
  SendReply(c, wire::EncodeReply(done.tag, done.status, done.information, done.data));
}

void Transport::SendReply(Conn& c, std::vector<uint8_t> m) {
  if (c.closing) return;
  // Once one reply waits, later ones queue behind it, or they would overtake it.
  if (!c.out.empty()) {
    c.out.push_back(std::move(m));
    return;
  }
  if (gathering_) {
    if (c.batch.empty()) batched_.push_back(c.fd);
    c.batch.push_back(std::move(m));
    return;
  }
  const ssize_t n = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(m.size())) return;
  // A message goes out whole or not at all, so a connection with a short count is given up.
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    CloseLater(c);
    return;
  }
  c.out.push_back(std::move(m));
  UpdateInterest(c);
}

void Transport::SendBatches() {
  auto fds = std::move(batched_);
  batched_.clear();
  for (int fd : fds) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) continue;
    Conn& c = it->second;
    auto batch = std::move(c.batch);
    c.batch.clear();
    if (c.closing) continue;
    // With 100 replies the first call offers 64. If all go, the second offers 36; if 10 of those
    // go, sent is 74 and the last 26 move to out.
    size_t sent = 0;
    while (sent < batch.size()) {
      constexpr size_t kMax = 64;
      iovec iov[kMax];
      mmsghdr msgs[kMax] = {};
      const size_t count = std::min(kMax, batch.size() - sent);
      for (size_t i = 0; i < count; ++i) {
        iov[i] = {batch[sent + i].data(), batch[sent + i].size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = sendmmsg(fd, msgs, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        CloseLater(c);
        break;
      }
      if (n > 0) {
        for (int i = 0; i < n; ++i)
          if (msgs[i].msg_len != batch[sent + i].size()) {
            CloseLater(c);
            break;
          }
        sent += static_cast<size_t>(n);
      }
      if (c.closing) break;
      if (n <= 0 || static_cast<size_t>(n) < count) {
        // The client's queue is full: the rest waits until it reads.
        for (size_t i = sent; i < batch.size(); ++i) c.out.push_back(std::move(batch[i]));
        UpdateInterest(c);
        break;
      }
    }
  }
}

// Ends by setting the interest either way: back to reading when out is empty, else still to
// writing. A full socket just ends the loop, and the front message stays for the next EPOLLOUT.
void Transport::Flush(Conn& c) {
  while (!c.out.empty() && !c.closing) {
    const auto& m = c.out.front();
    const ssize_t n = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n != static_cast<ssize_t>(m.size())) {
      CloseLater(c);
      return;
    }
    c.out.pop_front();
  }
  UpdateInterest(c);
}

// Only one of the two is watched, so requests that a client sends while its replies wait do not
// wake the loop.
void Transport::UpdateInterest(Conn& c) {
  if (c.closing) return;
  loop_.Modify(c.fd, c.out.empty() ? EPOLLIN : EPOLLOUT);
}

// Callers up the stack, such as OnConn, still hold a reference to the Conn, so it is not erased
// here. The flag stops further reads and replies at once and makes a second call do nothing, so
// CloseNow is posted once. Replies still in out are dropped.
void Transport::CloseLater(Conn& c) {
  if (c.closing) return;
  c.closing = true;
  const int fd = c.fd;
  loop_.Post([this, fd] { CloseNow(fd); });
}

// The handle is copied before erase frees the Conn, and taken out of byHandle_ before Close, so
// that completions of cancelled reads are dropped by Deliver. The lookup covers a connection that
// CloseAll has already closed.
void Transport::CloseNow(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  const HandleId handle = it->second.handle;
  byHandle_.erase(handle);
  loop_.Unwatch(fd);
  close(fd);
  conns_.erase(it);
  driver_->Close(handle);  // releases the adapter and cancels the handle's reads
}

}  // namespace lhdrv
