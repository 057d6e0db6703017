/*
 * Waits on epoll for descriptor events, runs the handler registered for each, then drains the
 * posted tasks. RunOnce is one turn: posted work, the spin window and the deadline decide how long
 * it waits, and Dispatch does the rest. Nothing here locks or wakes a sleeping wait, so calls,
 * Post included, belong on the loop's thread.
 */
#include "event_loop.hpp"

#include <sys/epoll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace lhdrv {

EventLoop::EventLoop() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epfd_ < 0) throw std::runtime_error("epoll_create1 failed");
}

EventLoop::~EventLoop() { close(epfd_); }

bool EventLoop::Watch(int fd, uint32_t events, Handler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  handlers_[fd] = std::make_shared<Handler>(std::move(handler));
  return true;
}

void EventLoop::Modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

// Leaves fd open; closing it stays with the caller.
void EventLoop::Unwatch(int fd) {
  epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void EventLoop::Post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }

int EventLoop::RunOnce(std::optional<std::chrono::milliseconds> deadline, std::chrono::microseconds spin) {
  epoll_event events[64];
  int n = 0;
  if (spin.count() > 0 && posted_.empty()) {
    // The window runs from the last event, not from this call, so an idle loop soon sleeps again.
    const auto until = lastEvent_ + spin;
    while (std::chrono::steady_clock::now() < until && (n = epoll_wait(epfd_, events, 64, 0)) == 0) {
    }
    if (n > 0) return Dispatch(events, n);
  }
  int timeout = -1;
  if (!posted_.empty()) {
    timeout = 0;
  } else if (deadline) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // With now at 1000 and a deadline of 1005 this waits 6 ms, so it does not wake just short.
    timeout = *deadline <= now ? 0 : static_cast<int>(std::min<int64_t>((*deadline - now).count() + 1, 60000));
  }
  n = epoll_wait(epfd_, events, 64, timeout);
  return Dispatch(events, n);
}

int EventLoop::Dispatch(const epoll_event* events, int n) {
  if (n > 0) lastEvent_ = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto it = handlers_.find(events[i].data.fd);
    if (it == handlers_.end()) continue;  // removed by an earlier handler of this turn
    auto handler = it->second;            // keeps it alive if the handler unwatches itself
    (*handler)(events[i].events);
  }
  while (!posted_.empty()) {
    // Moving the batch out lets a task call Post safely; its new task runs in the next pass of
    // this turn.
    auto tasks = std::move(posted_);
    posted_.clear();
    for (auto& t : tasks) t();
  }
  return n < 0 ? 0 : n;
}

}  // namespace lhdrv
