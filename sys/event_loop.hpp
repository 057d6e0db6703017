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
  // One turn: waits at most until `deadline` (steady clock, ms) or without limit.
  void RunOnce(std::optional<std::chrono::milliseconds> deadline);
  void Stop() { stopped_ = true; }
  bool Stopped() const { return stopped_; }

 private:
  int epfd_;
  std::map<int, std::shared_ptr<Handler>> handlers_;
  std::vector<std::function<void()>> posted_;
  bool stopped_ = false;
};

}  // namespace lhdrv
