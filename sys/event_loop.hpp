// A small epoll loop: file descriptors with callbacks, tasks run after the current events,
// and one deadline supplied by the caller each turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct epoll_event;

namespace lhdrv {

class EventLoop {
 public:
  using Handler = std::function<void(uint32_t events)>;
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool Watch(int fd, uint32_t events, Handler handler);
  void Modify(int fd, uint32_t events);
  void Unwatch(int fd);
  // Runs fn once the events of this turn are handled (safe place to tear things down).
  void Post(std::function<void()> fn);
  // One turn: waits at most until `deadline` (steady clock, ms) or without limit. For `spin`
  // after the last event it looks for new ones without sleeping: a client's next request or
  // a reply frame usually follows within microseconds, and a sleeping thread takes longer than
  // that to wake. Returns the number of events handled.
  int RunOnce(std::optional<std::chrono::milliseconds> deadline,
              std::chrono::microseconds spin = std::chrono::microseconds(0));
  void Stop() { stopped_ = true; }
  bool Stopped() const { return stopped_; }

 private:
  int Dispatch(const struct epoll_event* events, int n);

  int epfd_;
  std::map<int, std::shared_ptr<Handler>> handlers_;
  std::vector<std::function<void()>> posted_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point lastEvent_{};
};

}  // namespace lhdrv
