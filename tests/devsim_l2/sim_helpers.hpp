// Running l2devsim in a test's namespace and reading its JSON-lines log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "netns.hpp"

namespace lh::test {

struct SimFrame {
  std::uint64_t tMs = 0;
  std::string dir;  // in, out, drop, event
  std::string src, dst, device, note, ethertype;
  int cmd = -1;
  std::size_t len = 0;
  std::vector<std::uint8_t> bytes;
};

// The build's bin folder (LH_BINARY_DIR/bin, else the running program's folder).
std::string BinDir();

// Writes config into dir/<name>.conf, starts l2devsim on ifname inside ns with its log in
// dir/<name>.jsonl, and waits until it listens. Extra arguments go after the config.
Process& StartSim(Topology& topo, const NetNs& ns, const std::string& ifname, const std::string& name,
                  const std::string& config, const std::vector<std::string>& extra = {});
std::string SimLogPath(Topology& topo, const std::string& name);

std::vector<SimFrame> ReadSimLog(const std::string& path);
// Device-protocol frames (ethertype 11fe; any for "drop") of the log with this direction
// and command (-1: any command). Other traffic on the segment, such as IPv6 neighbour
// discovery, is left out.
std::vector<SimFrame> SimFrames(const std::string& path, const std::string& dir, int cmd = -1);

// Polls until pred holds or the time is up.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lh::test
