// Network namespaces and veth pairs for tests. Everything a Topology creates is removed
// when it is destroyed, also when the test fails; namespaces left by a crashed run are
// swept the next time a Topology is made.
#pragma once

#include "process.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace lh::test {

bool IsRoot();

// Skips the current test with a clear message unless it runs as root.
#define LH_REQUIRE_ROOT()                                                                 \
  do {                                                                                    \
    if (!::lh::test::IsRoot()) GTEST_SKIP() << "needs root to create network namespaces"; \
  } while (0)

class NetNs {
 public:
  explicit NetNs(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  // argv run inside the namespace ("ip netns exec NAME ...").
  std::vector<std::string> Wrap(const std::vector<std::string>& argv) const;
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  std::string RunChecked(const std::vector<std::string>& argv) const;
  Process Spawn(const std::vector<std::string>& argv, const std::string& logPath = {}) const;

 private:
  std::string name_;
};

// Moves the calling thread into a namespace for the guard's lifetime; sockets the thread
// opens meanwhile belong to that namespace.
class NsGuard {
 public:
  explicit NsGuard(const NetNs& ns);
  ~NsGuard();
  NsGuard(const NsGuard&) = delete;
  NsGuard& operator=(const NsGuard&) = delete;

 private:
  int saved_ = -1;
};

// Starts fn on a thread of its own inside ns: the sockets fn opens belong to that namespace.
template <typename Fn>
auto StartIn(const NetNs& ns, Fn fn) {
  return std::async(std::launch::async, [&ns, fn]() mutable {
    NsGuard in(ns);
    return fn();
  });
}

// The same, waiting for fn's result.
template <typename Fn>
auto RunIn(const NetNs& ns, Fn fn) {
  return StartIn(ns, std::move(fn)).get();
}

struct VethEnd {
  std::string ifname;  // name inside its namespace
  std::string mac;     // "" keeps the kernel's random MAC
  std::string cidr;    // "" leaves the end without an address
};

class Topology {
 public:
  Topology();
  ~Topology();
  Topology(const Topology&) = delete;
  Topology& operator=(const Topology&) = delete;

  // A new namespace named lhT<pid>_<n>_<hint>, with loopback up.
  NetNs& AddNs(const std::string& hint);
  // A veth pair between two namespaces, both ends up.
  void AddVeth(const NetNs& a, const VethEnd& endA, const NetNs& b, const VethEnd& endB);
  // A bridge inside ns joining the named interfaces (all already in ns).
  void AddBridge(const NetNs& ns, const std::string& bridge, const std::vector<std::string>& members);
  // Keeps a process that is stopped before the namespaces go.
  Process& Keep(Process p);
  // Files written during the test land here; removed unless LH_KEEP_TEST_FILES is set.
  const std::string& TempDir();

 private:
  std::vector<std::unique_ptr<NetNs>> spaces_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::string tempDir_;
  int linkCounter_ = 0;
};

// Removes namespaces named lhT<pid>_... whose process no longer runs.
void SweepStaleNamespaces();

}  // namespace lh::test
