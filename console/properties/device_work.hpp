// The device work of one properties window: one operation at a time on a thread of its own,
// its end handed to the main thread. The window may go while the work runs; the work then
// finishes unseen and the console waits for it when it closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lh::console {

class DeviceWork : public std::enable_shared_from_this<DeviceWork> {
 public:
  DeviceWork() = default;
  ~DeviceWork();
  DeviceWork(const DeviceWork&) = delete;
  DeviceWork& operator=(const DeviceWork&) = delete;

  // Starts work on the worker; done runs afterwards on the main thread, unless the window has
  // let go meanwhile. False while an operation runs (its done included).
  bool Run(std::function<void()> work, std::function<void()> done);
  // An operation is running or its end has not reached the main thread yet.
  bool Busy() const;
  // The window is gone: no done runs any more.
  void Release();
  // Waits until the running work has ended or the deadline passed; true when none runs.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  void Finished(std::function<void()> done);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::thread thread_;
  bool running_ = false;  // the worker's part
  bool busy_ = false;     // until done ran
  bool released_ = false;
};

}  // namespace lh::console
