// The transport and the driver core with a fake adapter, served on a thread of their own
// over a real Unix socket in a private folder, so the client library is tested end to end
// without privileges.
#pragma once

#include "driver_core.hpp"
#include "event_loop.hpp"
#include "fake_adapter.hpp"
#include "transport.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace lhdrv::test {

class SwitchablePolicy : public AccessPolicy {
 public:
  SwitchablePolicy() : AccessPolicy(getgid()) {}
  bool Allowed(const PeerCredentials& peer) const override { return !refuseAll && AccessPolicy::Allowed(peer); }
  std::atomic<bool> refuseAll{false};
};

class ServiceThread {
 public:
  ServiceThread() {
    char tmpl[] = "/tmp/lhdrv-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    path = dir + "/lhdrv.sock";
    port.adapters[2].mac = {0x02, 0, 0, 0, 0, 0x10};
    port.adapters[3].mac = {0x02, 0, 0, 0, 0, 0x11};
    driver.BindAdapter(2, u"eth0", u"eth0");
    driver.BindAdapter(3, u"eth1", u"eth1");
    driver.BindsComplete();
    transport.Attach(&driver);
    if (!transport.Listen(path)) throw std::runtime_error("listen");
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop.Watch(wake_, EPOLLIN, [this](uint32_t) {
      uint64_t n;
      (void)!read(wake_, &n, sizeof n);
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> lock(mu_);
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
    });
    thread_ = std::thread([this] {
      while (!loop.Stopped()) {
        loop.RunOnce(driver.NextDeadline());
        driver.RunTimers();
      }
    });
  }

  ~ServiceThread() {
    Stop();
    std::filesystem::remove_all(dir);
  }

  // Runs fn on the service thread and waits for it.
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back([&task] { task(); });
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    return result.get();
  }

  // Polls cond on the service thread until it holds or two seconds pass.
  bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 200; ++i) {
      if (Run([&] { return cond(); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    Run([this] {
      loop.Stop();
      return 0;
    });
    thread_.join();
    transport.CloseAll();  // every client sees the service go
    transport.Attach(nullptr);
    close(wake_);
  }

  std::string dir, path;
  FakePort port;
  SteadyClock clock;
  SwitchablePolicy policy;
  EventLoop loop;
  Transport transport{loop, policy};
  Driver driver{port, clock, [this](Completion&& c) { transport.Deliver(std::move(c)); }};

 private:
  int wake_ = -1;
  std::mutex mu_;
  std::vector<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace lhdrv::test
