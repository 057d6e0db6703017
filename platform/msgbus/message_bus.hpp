// The per-user local message bus. Each running console binds one Unix datagram socket in
// the user's private bus folder; a broadcast is sent to every other socket there and handed
// to every listener of this process. Datagrams are taken only from processes of the same
// user (the kernel's credentials of the sender are checked).
#pragma once

#include "bus_wire.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lh::msgbus {

// A window (or anything) that takes bus messages. OnBusMessage runs on the bus's receive
// thread or on the broadcasting thread: it must only queue the message for its own thread,
// and must not call back into the bus.
class BusListener {
 public:
  virtual ~BusListener() = default;
  virtual void OnBusMessage(const BusMessage& message) = 0;
};

struct BroadcastReport {
  int delivered = 0;  // other consoles the datagram was queued for
  int removed = 0;    // sockets of consoles that had ended, removed from the folder
  int skipped = 0;    // consoles whose queue was full or that could not be reached
};

class MessageBus {
 public:
  MessageBus();
  ~MessageBus();
  MessageBus(const MessageBus&) = delete;
  MessageBus& operator=(const MessageBus&) = delete;

  // Binds this console's socket in `folder` (made private when missing) and starts the
  // receive thread. False, with *error, when the folder or the socket cannot be used; the bus
  // then still delivers inside the process.
  bool Start(const std::string& folder, std::string* error);
  // Stops the receive thread and removes this console's socket.
  void Stop();
  bool Running() const { return fd_ >= 0; }
  const std::string& SocketPath() const { return socketPath_; }

  // Listeners are added and removed from any thread; RemoveListener returns only once no
  // delivery to that listener is running.
  void AddListener(BusListener* listener);
  void RemoveListener(BusListener* listener);

  // To every listener of this process and to every other console. Never waits for a
  // receiver: a full queue skips that console.
  BroadcastReport Broadcast(const BusMessage& message);

  // Datagrams refused: from another user, without credentials, or not well formed.
  std::uint64_t RefusedCount() const { return refused_.load(); }

 private:
  void ReceiveLoop();
  void Deliver(const BusMessage& message);
  BroadcastReport SendToOthers(const std::string& datagram);

  std::mutex listenersMutex_;  // held while a message is handed to the listeners
  std::vector<BusListener*> listeners_;
  std::string folder_;
  std::string socketPath_;
  int fd_ = -1;
  int stopFd_ = -1;
  std::thread receiver_;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace lh::msgbus
