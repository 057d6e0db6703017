// Serves the driver to clients over a SOCK_SEQPACKET Unix socket: one connection is one
// handle, each message one tagged request, each completion one reply. Only root and the
// members of one group get in; the socket's mode says so and the peer's credentials are
// checked again on every connection.
#pragma once

#include "driver_core.hpp"
#include "event_loop.hpp"

#include <sys/types.h>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lhdrv {

struct PeerCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary
};

class AccessPolicy {
 public:
  explicit AccessPolicy(gid_t group) : group_(group) {}
  virtual ~AccessPolicy() = default;
  virtual bool Allowed(const PeerCredentials& peer) const;
  gid_t Group() const { return group_; }

 private:
  gid_t group_;
};

class Transport {
 public:
  Transport(EventLoop& loop, const AccessPolicy& policy);
  ~Transport();
  void Attach(Driver* driver) { driver_ = driver; }
  // Binds the socket, born mode 0660 with the policy's group, in a folder only this user can
  // change (OpenServiceFolder); false with errno set and the reason in *why on failure.
  bool Listen(const std::string& path, std::string* why = nullptr);
  // Completions of the driver come here.
  void Deliver(Completion&& c);
  size_t Connections() const { return conns_.size(); }
  // Stops listening and drops every connection (their handles are closed).
  void CloseAll();

  static constexpr size_t kMaxConnections = 256;
  static constexpr size_t kMaxOutstanding = 4096;  // requests in flight per connection

 private:
  struct Conn {
    int fd = -1;
    HandleId handle = 0;
    size_t outstanding = 0;
    std::deque<std::vector<uint8_t>> out;     // replies the client has not taken yet
    std::vector<std::vector<uint8_t>> batch;  // replies gathered to leave in one call
    bool closing = false;
  };

  void OnAccept();
  void OnConn(int fd, uint32_t events);
  void HandleMessage(Conn& c, std::span<const uint8_t> m);
  void SendReply(Conn& c, std::vector<uint8_t> m);
  void Flush(Conn& c);
  void SendBatches();
  void UpdateInterest(Conn& c);
  void CloseLater(Conn& c);
  void CloseNow(int fd);

  EventLoop& loop_;
  const AccessPolicy& policy_;
  Driver* driver_ = nullptr;
  int listenFd_ = -1;
  int dirFd_ = -1;    // the socket's folder, as checked
  std::string name_;  // the socket's name in it
  std::map<int, Conn> conns_;
  std::map<HandleId, int> byHandle_;
  // While one request completes many others (a cancel), their replies are gathered per
  // connection and sent together; otherwise each reply leaves at once.
  bool gathering_ = false;
  std::vector<int> batched_;  // connections with replies in their batch
  // Requests are taken several in one call.
  static constexpr int kTakeBatch = 16;
  std::unique_ptr<uint8_t[]> rx_;
};

bool ReadPeerCredentials(int fd, PeerCredentials* out);

// Opens the folder of a file the service keeps (socket, pid file) and checks that nobody but
// this user can change what is in it: a real folder, not a symbolic link, owned by this user
// (root) and writable by no one else. Returns its descriptor, or -1 with the reason in *why.
int OpenServiceFolder(const std::string& dir, std::string* why);

// "/a/b/c" -> {"/a/b", "c"}; "/c" -> {"/", "c"}.
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace lhdrv
