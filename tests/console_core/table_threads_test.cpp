// The table under several threads, built with ThreadSanitizer (label tsan): a slow family
// call inside the dispatch does not hold up lookups, and a mix of every operation from
// several threads runs without a data race.
#include "table_fixture.hpp"

#include "ini/atomic_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace lh::console::test {
namespace {

using namespace std::chrono_literals;

// A device-server layer whose refresh stays busy until told to finish (or gives up).
class SlowRefresh : public DeviceServerFamily {
 public:
  explicit SlowRefresh(CUIStruct& table) : table_(table) {}
  int LoadConfigFileIntoDevice(const std::string&, const std::string&, int, std::vector<std::string>*,
                               std::vector<std::string>*) override {
    return 1;
  }
  int SaveDeviceConfigToFile(const std::string&, const std::string&) override { return 1; }
  int RebootDevice(const std::string&) override { return 1; }
  int RefreshDevice(const std::string& name, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
    finishedInTime_ = changed_.wait_for(lock, 10s, [&] { return release_; });
    lock.unlock();
    // A family layer calls back into the table.
    table_.SetNodeStatus(name, DeviceStatus::OnLineTcp);
    return 1;
  }
  void WaitUntilStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    changed_.notify_all();
  }
  bool FinishedInTime() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishedInTime_;
  }

 private:
  CUIStruct& table_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, release_ = false, finishedInTime_ = false;
};

using TableThreads = TableTest;

TEST_F(TableThreads, SlowRefreshDoesNotBlockLookupsFromAnotherThread) {
  table.AddFolderNode("ROOT", "F");
  table.AddDeviceNode(Device("slow", DeviceKind::DeviceServer, "F"));
  SlowRefresh layer(table);
  table.SetFamilyLayers({&layer, nullptr, nullptr, nullptr});

  std::atomic<int> refreshResult{-1};
  std::thread refresher([&] { refreshResult = table.RefreshNode("slow", 1); });
  layer.WaitUntilStarted();

  // The refresh is now inside the family call. Were the table still locked, these would wait
  // until the refresh gave up after ten seconds, and the release would come too late.
  int found = 0;
  for (int i = 0; i < 200; ++i) {
    found += table.FindNodeIndex("slow") == 1;
    found += table.GetNodeKind("F") == DeviceKind::Folder;
    found += table.IsIpUnique("x", "192.0.2.1");
    found += table.GetNodeBaseUrl("slow", false) == "HTTP://";
  }
  table.AddDeviceNode(Device("meanwhile", DeviceKind::IoLinkMaster, "F"));
  layer.Release();
  refresher.join();

  EXPECT_EQ(found, 800);
  EXPECT_TRUE(layer.FinishedInTime());
  EXPECT_EQ(refreshResult, 1);
  EXPECT_EQ(table.GetNodeStatus("slow"), DeviceStatus::OnLineTcp);
  EXPECT_GE(table.FindNodeIndex("meanwhile"), 0);
}

TEST_F(TableThreads, EveryOperationFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  // Races are the point here, not durability: skip the flush to the disk.
  ini::SetSyncWrites(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string folder = "T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string dev = folder + "-d" + std::to_string(i);
        table.AddFolderNode("ROOT", folder);
        auto d = Device(dev, i % 2 ? DeviceKind::ManagedSwitch : DeviceKind::DeviceServer, folder);
        d.IpAddress = "192.0.2." + std::to_string(i);
        table.AddDeviceNode(d);
        table.IsIpUnique(dev, d.IpAddress);
        table.GetNodeBaseUrl(dev, true);
        table.IsMacUnique("00:0a:bc:00:00:01");
        table.MoveNode("ROOT", dev);
        table.RenameNode(dev, dev + "r");
        table.SetNodeStatus(dev + "r", i % 3);
        table.RecountChildDevices();
        if (i % 10 == 0) table.SaveSession(dir.File(folder + ".lhsx"));
        if (i % 20 == 5) table.ExportDeviceList(dir.File(folder + ".txt"));
        settings.IgnoreOfflineDuplicateIp = i % 2;
        table.DeleteDeviceNode(dev + "r");
        table.DeleteFolderNode(folder);
        table.Snapshot();
      }
    });
  }
  // The main thread reads the shared settings and the log while the others work.
  for (int i = 0; i < 200; ++i) {
    (void)settings.PollingOptions.load();
    eventLog.LogEvent(0, "main " + std::to_string(i));
  }
  for (auto& th : threads) th.join();
  ini::SetSyncWrites(true);
  EXPECT_EQ(table.SaveSession(dir.File("end.lhsx")), 1);
  EXPECT_EQ(table.LoadSession(dir.File("end.lhsx")), 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(table.FindNodeIndex("T" + std::to_string(t)), -1);
}

}  // namespace
}  // namespace lh::console::test
