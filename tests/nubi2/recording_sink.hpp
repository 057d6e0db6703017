// A PortSink that records what the workers report, for tests without a window.
#pragma once

#include "port_io.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nubi2::test {

// Stands in for the window when a test drives a PortIo: the overrides note reports from whichever
// thread makes them, and the test reads the results from its own. Simple tallies are atomics,
// while the containers are guarded by the one mutex, so a test that reads those directly must lock
// it first.
class RecordingSink : public PortSink {
 public:
  void DataWaiting() override { ++dataWaiting; }
  void SetPane(Pane pane, int value) override {
    std::lock_guard<std::mutex> lock(mutex);
    panes[pane] = value;
    // The map keeps just the latest value per pane, so the order of state changes needs its own
    // list.
    if (pane == Pane::State) states.push_back(value);
  }
  void PortEvent(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(code);
  }
  void ConnectionLost() override { ++lost; }
  void FileSent(const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex);
    fileSent.push_back(caption);
  }
  void LogFailed() override { ++logFailed; }
  void Connected() override { ++connected; }
  void ConnectFailed() override { ++connectFailed; }

  // Returns -1 for a pane not yet reported, which keeps it apart from a reported 0.
  int Pane(nubi2::Pane p) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = panes.find(p);
    return it == panes.end() ? -1 : it->second;
  }
  std::vector<std::string> FilesSent() {
    std::lock_guard<std::mutex> lock(mutex);
    return fileSent;
  }

  std::atomic<int> dataWaiting{0}, lost{0}, logFailed{0}, connected{0}, connectFailed{0};
  std::mutex mutex;
  std::map<nubi2::Pane, int> panes;
  std::vector<int> states, events;
  std::vector<std::string> fileSent;
};

// Everything the window would have shown, gathered until `want` bytes are there.
inline std::string TakeUntil(PortIo& io, std::size_t want,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  // On timeout the text gathered so far is returned, so a test fails on its comparison instead of
  // hanging. The result can exceed `want`, since whole chunks are added.
  std::string all;
  std::vector<std::string> chunks;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (all.size() < want && std::chrono::steady_clock::now() < deadline) {
    io.TakeShown(chunks);
    for (auto& c : chunks) all += c;
    if (chunks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

}  // namespace nubi2::test
