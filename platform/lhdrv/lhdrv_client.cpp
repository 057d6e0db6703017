/*
 * Turns device calls into tagged messages on a socket and matches the replies to the callers'
 * overlapped blocks. Post registers a request in its connection's pending map and sends it; later
 * Receive, run by whichever thread is inside the library, takes a reply, and Deliver fills the
 * buffer and sets the status. A handle is a key into a table of shared connections, so a call
 * still running keeps its Conn alive after LhDrvClose. The table lock is released before a
 * connection lock is taken. A connection that breaks stays broken, and its pending requests end as
 * cancelled.
 */
#include "lhdrv_client.h"

#include "lhdrv_wire.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using lhdrv::wire::Op;

constexpr int kHelloTimeoutMs = 5000;
// A waiting caller looks for its reply this long before it sleeps: replies to writes and
// to reads of a reply frame mostly come within it, and waking a sleeping thread costs more.
constexpr auto kSpin = std::chrono::microseconds(50);
// A caller waiting for a reply frame looks this long before it sleeps: the device's answer
// through the service mostly comes within it.
constexpr auto kReplySpin = std::chrono::microseconds(200);

struct Pending {
  LhDrvOverlapped* ov;
  uint8_t* buffer;
  uint32_t length;
};

// mu guards the other fields, and the helpers below that take a Conn& expect it to be held.
// LhDrvOpen needs no lock, as nobody else can reach the Conn before it is in the table.
struct Conn {
  std::mutex mu;
  int fd = -1;
  bool broken = false;
  uint32_t nextTag = 1;
  std::map<uint32_t, Pending> pending;
  // One byte more than the largest message, so an oversized one arrives as 65553 bytes and
  // DecodeReply refuses it instead of taking a cut-off message as whole.
  std::vector<uint8_t> rx = std::vector<uint8_t>(lhdrv::wire::kMaxMessage + 1);
};

std::mutex g_tableMu;
// Built on first use: a library constructor (LHLib's load) may open the driver before this
// file's static objects are initialised.
std::map<LhDrvHandle, std::shared_ptr<Conn>>& HandleTable() {
  static std::map<LhDrvHandle, std::shared_ptr<Conn>> table;
  return table;
}
LhDrvHandle g_nextHandle = 1;

// Pairs with the release in StoreStatus: whoever sees a final status also sees the Information and
// buffer bytes written before it, even without the lock.
uint32_t LoadStatus(const LhDrvOverlapped* ov) { return __atomic_load_n(&ov->Status, __ATOMIC_ACQUIRE); }
void StoreStatus(LhDrvOverlapped* ov, uint32_t s) { __atomic_store_n(&ov->Status, s, __ATOMIC_RELEASE); }

std::shared_ptr<Conn> Find(LhDrvHandle h) {
  std::lock_guard<std::mutex> lock(g_tableMu);
  auto it = HandleTable().find(h);
  return it == HandleTable().end() ? nullptr : it->second;
}

void CompleteAll(Conn& c, uint32_t status) {
  for (auto& [tag, p] : c.pending) {
    p.ov->Information = 0;
    StoreStatus(p.ov, status);
  }
  c.pending.clear();
}

void Break(Conn& c) {
  if (c.broken) return;
  c.broken = true;
  CompleteAll(c, LHDRV_STATUS_CANCELLED);
}

// Hands a reply to its request and forgets the request; a reply whose tag is not pending is
// dropped.
void Deliver(Conn& c, const lhdrv::wire::Reply& r) {
  auto it = c.pending.find(r.tag);
  if (it == c.pending.end()) return;
  Pending p = it->second;
  c.pending.erase(it);
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(r.data.size(), p.length));
  if (n > 0 && p.buffer != nullptr) std::memcpy(p.buffer, r.data.data(), n);
  // With data, the count is what fitted: 100 bytes for a 64-byte buffer give 64. Without data the
  // reply's own count is used, which is how a write can report its length.
  p.ov->Information = r.data.empty() ? r.information : n;
  // Last, because the caller may reuse the block and buffer as soon as the status is final.
  StoreStatus(p.ov, r.status);
}

// Takes one message if there is one (timeoutMs 0: no waiting, -1: no limit); false when none
// came or the connection is gone.
bool Receive(Conn& c, int timeoutMs) {
  if (c.broken) return false;
  if (timeoutMs > 0) {
    pollfd pfd{c.fd, POLLIN, 0};
    int pr;
    do {
      pr = poll(&pfd, 1, timeoutMs);
    } while (pr < 0 && errno == EINTR);
    if (pr <= 0) return false;
  }
  ssize_t n;
  do {
    n = recv(c.fd, c.rx.data(), c.rx.size(), timeoutMs == 0 ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    Break(c);
    return false;
  }
  auto reply = lhdrv::wire::DecodeReply(std::span<const uint8_t>(c.rx.data(), static_cast<size_t>(n)));
  // A malformed reply cannot be matched to a request, so the whole connection is given up.
  if (!reply) {
    Break(c);
    return false;
  }
  Deliver(c, *reply);
  return true;
}

// Sends one request; while the service cannot take it, takes its replies so neither side
// waits for the other.
bool SendMessage(Conn& c, const std::vector<uint8_t>& m) {
  for (;;) {
    if (c.broken) return false;
    ssize_t n = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A SOCK_SEQPACKET send takes a whole message or none, so there is no remainder to resend.
    if (n == static_cast<ssize_t>(m.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{c.fd, POLLIN | POLLOUT, 0};
      if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
      if (pfd.revents & POLLIN) Receive(c, 0);
      // With POLLIN set, replies queued before the hangup are taken first; the connection is
      // broken once none is left.
      if (pfd.revents & (POLLERR | POLLHUP) && !(pfd.revents & POLLIN)) Break(c);
      continue;
    }
    Break(c);
    return false;
  }
}

// Tag 0 is kept for the hello and for cancels, so the counter goes from 0xFFFFFFFF to 1. A tag
// still in flight is passed over, since reusing it would replace that request's entry.
uint32_t NewTag(Conn& c) {
  for (;;) {
    uint32_t t = c.nextTag++;
    if (c.nextTag == 0) c.nextTag = 1;
    if (t != 0 && c.pending.find(t) == c.pending.end()) return t;
  }
}

// Common path of control, read and write. A return before the tag is chosen leaves *ov untouched;
// from then on its status tells how the request stands.
uint32_t Post(LhDrvHandle h, Op op, uint32_t a, uint32_t b, const void* payload, uint32_t payloadLength, void* out,
              uint32_t outLength, LhDrvOverlapped* ov) {
  if (ov == nullptr) return LHDRV_STATUS_INVALID_PARAMETER;
  if (payloadLength > lhdrv::wire::kMaxData || outLength > lhdrv::wire::kMaxData)
    return LHDRV_STATUS_INSUFFICIENT_RESOURCES;
  if ((payloadLength > 0 && payload == nullptr) || (outLength > 0 && out == nullptr))
    return LHDRV_STATUS_INVALID_PARAMETER;
  auto c = Find(h);
  if (!c) return LHDRV_STATUS_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(c->mu);
  if (c->broken) return LHDRV_STATUS_DEVICE_NOT_CONNECTED;
  const uint32_t tag = NewTag(*c);
  ov->Tag = tag;
  ov->Information = 0;
  StoreStatus(ov, LHDRV_STATUS_PENDING);
  // Registered before sending, so that the reply, whenever it is taken, finds its entry.
  c->pending[tag] = Pending{ov, static_cast<uint8_t*>(out), outLength};
  const auto m = lhdrv::wire::EncodeRequest(
      op, tag, a, b, std::span<const uint8_t>(static_cast<const uint8_t*>(payload), payloadLength));
  if (!SendMessage(*c, m)) {
    // Break has already emptied the map, but SendMessage can also fail in poll without breaking
    // the connection. An entry left behind would let a later reply write through ov after the
    // caller was told of the failure.
    c->pending.erase(tag);
    StoreStatus(ov, LHDRV_STATUS_DEVICE_NOT_CONNECTED);
    return LHDRV_STATUS_DEVICE_NOT_CONNECTED;
  }
  return LoadStatus(ov);
}

// A missing socket and a socket nobody listens on (ECONNREFUSED) both read as the service not
// running.
uint32_t OpenStatusFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM: return LHDRV_STATUS_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED: return LHDRV_STATUS_OBJECT_NAME_NOT_FOUND;
    default: return LHDRV_STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

extern "C" {

uint32_t LhDrvOpen(const char* socketPath, LhDrvHandle* handle) {
  if (handle == nullptr) return LHDRV_STATUS_INVALID_PARAMETER;
  *handle = LHDRV_INVALID_HANDLE;
  const char* path = socketPath;
  if (path == nullptr || *path == '\0') path = std::getenv(LHDRV_SOCKET_ENV);
  if (path == nullptr || *path == '\0') path = LHDRV_DEFAULT_SOCKET;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its final zero: with the 108 bytes of sun_path on Linux, 107
  // characters fit and 108 do not.
  if (std::strlen(path) >= sizeof addr.sun_path) return LHDRV_STATUS_OBJECT_NAME_NOT_FOUND;
  std::strcpy(addr.sun_path, path);

  auto c = std::make_shared<Conn>();
  c->fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (c->fd < 0) return LHDRV_STATUS_INSUFFICIENT_RESOURCES;
  int rc;
  do {
    rc = connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const uint32_t st = OpenStatusFromErrno(errno);
    close(c->fd);
    return st;
  }
  // The service says first whether this peer may use it.
  LhDrvOverlapped hello{LHDRV_STATUS_PENDING, 0, 0, 0};
  // The hello carries tag 0, so an entry under 0 lets Receive and Deliver handle it like an
  // ordinary reply.
  c->pending[0] = Pending{&hello, nullptr, 0};
  while (LoadStatus(&hello) == LHDRV_STATUS_PENDING) {
    // Receive also returns false when it broke the connection, but then hello is already marked
    // cancelled and the code after the loop deals with it. Still pending means no hello came.
    if (!Receive(*c, kHelloTimeoutMs) && LoadStatus(&hello) == LHDRV_STATUS_PENDING) {
      close(c->fd);
      return LHDRV_STATUS_UNSUCCESSFUL;
    }
  }
  const uint32_t st = LoadStatus(&hello);
  if (st != LHDRV_STATUS_SUCCESS || c->broken) {
    close(c->fd);
    return st == LHDRV_STATUS_SUCCESS || st == LHDRV_STATUS_CANCELLED ? LHDRV_STATUS_UNSUCCESSFUL : st;
  }
  std::lock_guard<std::mutex> lock(g_tableMu);
  // A number in use is skipped and only positive ones are given out, so a handle never equals
  // LHDRV_INVALID_HANDLE or another open one.
  while (HandleTable().count(g_nextHandle) != 0 || g_nextHandle <= 0) {
    g_nextHandle = g_nextHandle <= 0 ? 1 : g_nextHandle + 1;
  }
  *handle = g_nextHandle++;
  HandleTable()[*handle] = std::move(c);
  return LHDRV_STATUS_SUCCESS;
}

uint32_t LhDrvDeviceIoControlEx(LhDrvHandle handle, uint32_t code, const void* input, uint32_t inputLength,
                                void* output, uint32_t outputLength, LhDrvOverlapped* overlapped) {
  // outputLength is used twice: in the message for the service, and in Pending as the limit of
  // what Deliver copies.
  return Post(handle, Op::kControl, code, outputLength, input, inputLength, output, outputLength, overlapped);
}

uint32_t LhDrvDeviceIoControl(LhDrvHandle handle, uint32_t code, const void* input, uint32_t inputLength, void* output,
                              uint32_t outputLength, uint32_t* bytesReturned) {
  // Zeroed, so when the request could not be posted at all *bytesReturned still gets 0.
  LhDrvOverlapped ov{};
  if (bytesReturned != nullptr) *bytesReturned = 0;
  uint32_t st = LhDrvDeviceIoControlEx(handle, code, input, inputLength, output, outputLength, &ov);
  if (st == LHDRV_STATUS_PENDING)
    st = LhDrvGetOverlappedResult(handle, &ov, bytesReturned, 1);
  else if (bytesReturned != nullptr)
    *bytesReturned = ov.Information;
  return st;
}

uint32_t LhDrvRead(LhDrvHandle handle, void* buffer, uint32_t length, LhDrvOverlapped* overlapped) {
  return Post(handle, Op::kRead, 0, length, nullptr, 0, buffer, length, overlapped);
}

uint32_t LhDrvWrite(LhDrvHandle handle, const void* frame, uint32_t length, LhDrvOverlapped* overlapped) {
  return Post(handle, Op::kWrite, 0, 0, frame, length, nullptr, 0, overlapped);
}

uint32_t LhDrvGetOverlappedResult(LhDrvHandle handle, LhDrvOverlapped* overlapped, uint32_t* bytes, int wait) {
  if (overlapped == nullptr) return LHDRV_STATUS_INVALID_PARAMETER;
  // A finished request is answered from its block alone, without handle or lock, so this works
  // after the handle is closed.
  uint32_t st = LoadStatus(overlapped);
  if (st == LHDRV_STATUS_PENDING) {
    auto c = Find(handle);
    if (!c) return LHDRV_STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(c->mu);
    if (wait) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (LoadStatus(overlapped) == LHDRV_STATUS_PENDING && !c->broken) {
        // The reply taken may belong to another request; that one is then completed and the loop
        // tests this one again.
        if (Receive(*c, 0)) continue;
        if (std::chrono::steady_clock::now() >= until)
          Receive(*c, -1);
        else
          sched_yield();  // the service or the peer may need this core to answer
      }
    } else {
      while (LoadStatus(overlapped) == LHDRV_STATUS_PENDING && Receive(*c, 0)) {
      }
    }
    st = LoadStatus(overlapped);
  }
  if (bytes != nullptr) *bytes = st == LHDRV_STATUS_PENDING ? 0 : overlapped->Information;
  return st;
}

// Drains what is there, then looks for up to 200 microseconds, then sleeps in poll for up to
// timeoutMs. Once one reply comes, the rest of the queue is taken too. A timeout of 0 stops after
// the first drain.
uint32_t LhDrvWaitForCompletion(LhDrvHandle handle, uint32_t timeoutMs) {
  auto c = Find(handle);
  if (!c) return LHDRV_STATUS_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(c->mu);
  bool took = false;
  while (Receive(*c, 0)) took = true;
  if (!took && timeoutMs > 0) {
    const auto until = std::chrono::steady_clock::now() + kReplySpin;
    while (!c->broken && std::chrono::steady_clock::now() < until && !(took = Receive(*c, 0))) sched_yield();
    while (took && Receive(*c, 0)) {
    }
  }
  if (!took && timeoutMs > 0 && !c->broken) {
    // Capped so the int timeout of poll cannot turn negative (no limit).
    took = Receive(*c, static_cast<int>(std::min<uint32_t>(timeoutMs, 1u << 30)));
    while (took && Receive(*c, 0)) {
    }
  }
  // Replies taken before the connection broke still count as success; the next call reports the
  // loss.
  if (c->broken && !took) return LHDRV_STATUS_DEVICE_NOT_CONNECTED;
  return took ? LHDRV_STATUS_SUCCESS : LHDRV_STATUS_TIMEOUT;
}

// Only asks: the request stays pending until its reply arrives or the connection breaks.
uint32_t LhDrvCancelIo(LhDrvHandle handle, LhDrvOverlapped* overlapped) {
  auto c = Find(handle);
  if (!c) return LHDRV_STATUS_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(c->mu);
  uint32_t tag = 0;
  if (overlapped != nullptr) {
    if (LoadStatus(overlapped) != LHDRV_STATUS_PENDING) return LHDRV_STATUS_NOT_FOUND;
    auto it = c->pending.find(overlapped->Tag);
    // The tag in a block may since belong to another request, so the entry must also point back at
    // this block.
    if (it == c->pending.end() || it->second.ov != overlapped) return LHDRV_STATUS_NOT_FOUND;
    tag = overlapped->Tag;
  }
  if (c->broken) return LHDRV_STATUS_SUCCESS;  // everything in flight is already marked cancelled
  if (!SendMessage(*c, lhdrv::wire::EncodeRequest(Op::kCancel, 0, tag, 0))) return LHDRV_STATUS_SUCCESS;
  return LHDRV_STATUS_SUCCESS;
}

// mu is not recursive, so the cancel goes out through a call that has released it before the wait
// takes it. A break empties pending as well and so ends the wait.
uint32_t LhDrvCancelIoWait(LhDrvHandle handle) {
  uint32_t st = LhDrvCancelIo(handle, nullptr);
  if (st != LHDRV_STATUS_SUCCESS) return st;
  auto c = Find(handle);
  if (!c) return LHDRV_STATUS_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(c->mu);
  while (!c->pending.empty() && !c->broken) Receive(*c, -1);
  return LHDRV_STATUS_SUCCESS;
}

uint32_t LhDrvClose(LhDrvHandle handle) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lock(g_tableMu);
    auto it = HandleTable().find(handle);
    if (it == HandleTable().end()) return LHDRV_STATUS_INVALID_HANDLE;
    // Taken out of the table under its lock, so of two threads closing the same handle one gets
    // the Conn and the other LHDRV_STATUS_INVALID_HANDLE, and the descriptor is closed once.
    c = std::move(it->second);
    HandleTable().erase(it);
  }
  // Must come before the lock: a waiter holds mu while it sleeps in recv, so locking first would
  // wait for a reply that may never come.
  shutdown(c->fd, SHUT_RDWR);  // wakes a waiter on another thread
  std::lock_guard<std::mutex> lock(c->mu);
  CompleteAll(*c, LHDRV_STATUS_CANCELLED);
  // A thread that found the Conn before it left the table may get the lock next; broken keeps it
  // off the closed descriptor.
  c->broken = true;
  close(c->fd);
  c->fd = -1;
  return LHDRV_STATUS_SUCCESS;
}

}  // extern "C"
