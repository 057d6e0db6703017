/*
 * Runs one operation at a time on a worker thread and hands its end to the main thread through
 * wxTheApp's event queue. Run raises two flags: running_ falls when the work returns, busy_ once
 * its end has been handled. The worker and the queued end each hold a shared reference, so the
 * object outlives both. After Release a pending done is skipped.
 */
#include "properties/device_work.hpp"

#include <wx/app.h>

namespace lh::console {

DeviceWork::~DeviceWork() {
  // Only the worker itself can hold the last reference while it runs; it cannot join itself.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

bool DeviceWork::Run(std::function<void()> work, std::function<void()> done) {
  std::unique_lock lock(mutex_);
  if (busy_ || released_) return false;
  busy_ = true;
  running_ = true;
  if (thread_.joinable()) {
    lock.unlock();
    thread_.join();  // its work has ended: running_ was clear
    lock.lock();
  }
  thread_ = std::thread([self = shared_from_this(), work = std::move(work), done = std::move(done)]() mutable {
    work();
    self->Finished(std::move(done));
  });
  return true;
}

void DeviceWork::Finished(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  idle_.notify_all();
  auto end = [self = shared_from_this(), done = std::move(done)] {
    bool run = false;
    {
      std::lock_guard lock(self->mutex_);
      self->busy_ = false;
      run = !self->released_;
    }
    if (run && done) done();
  };
  if (wxTheApp) {
    wxTheApp->CallAfter(std::move(end));
  } else {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
}

bool DeviceWork::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void DeviceWork::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
}

bool DeviceWork::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Waits on running_, not busy_: the main thread clears busy_ from its event queue and would
  // block itself here.
  return idle_.wait_until(lock, deadline, [this] { return !running_; });
}

}  // namespace lh::console
