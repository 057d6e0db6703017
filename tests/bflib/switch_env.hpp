// What the end-to-end tests of the switch library need around them: switch simulators and
// tftpd-hpa in namespaces, the simulators' logs read back, scaled-down timings.
#pragma once

#include "BFLib.h"
#include "bf_library.hpp"
#include "bytes.hpp"
#include "netns.hpp"
#include "tftp_test_util.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bftest {

using namespace std::chrono_literals;

// One request a simulated switch took, as its log line tells it.
struct SimEntry {
  std::string mac;
  std::string command;
  std::string from;
  std::string to;
  std::string bytes;  // hex
  std::string notes;  // everything after the bytes
};

class SimLog {
 public:
  explicit SimLog(std::string path = {}) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  std::vector<SimEntry> Entries() const {
    std::vector<SimEntry> out;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("ready", 0) == 0 || line.rfind("- ", 0) == 0) continue;
      std::istringstream words(line);
      SimEntry e;
      words >> e.mac >> e.command;
      std::string w;
      while (words >> w) {
        if (w.rfind("from=", 0) == 0)
          e.from = w.substr(5);
        else if (w.rfind("to=", 0) == 0)
          e.to = w.substr(3);
        else if (w.rfind("bytes=", 0) == 0)
          e.bytes = w.substr(6);
        else if (w.rfind("if=", 0) != 0)
          e.notes += (e.notes.empty() ? "" : " ") + w;
      }
      out.push_back(e);
    }
    return out;
  }
  // Entries from `mark` on (mark = Entries().size() taken earlier), for one switch.
  std::vector<SimEntry> Since(std::size_t mark, const std::string& mac) const {
    std::vector<SimEntry> all = Entries(), out;
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].mac == mac) out.push_back(all[i]);
    }
    return out;
  }
  std::size_t Mark() const { return Entries().size(); }

  bool WaitReady(std::chrono::milliseconds limit = 5000ms) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(path_);
      std::string first;
      if (std::getline(in, first) && first.rfind("ready", 0) == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::string path_;
};

inline std::vector<std::string> Commands(const std::vector<SimEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.command);
  return out;
}

// Starts bf-switch-sim in ns with the given switches; its log is `log`.
inline void StartSimulator(lh::test::Topology& topo, const lh::test::NetNs& ns, const SimLog& log,
                           const std::vector<std::string>& specs) {
  std::vector<std::string> argv = {BF_SWITCH_SIM, "--log", log.Path()};
  for (const auto& s : specs) {
    argv.push_back("--switch");
    argv.push_back(s);
  }
  topo.Keep(ns.Spawn(argv, log.Path() + ".stderr"));
  ASSERT_TRUE(log.WaitReady()) << "simulator did not start; see " << log.Path() << ".stderr";
}

// A tftpd-hpa serving `root` on address:69 inside ns, with the folders a switch has.
inline void StartTftpd(lh::test::Topology& topo, const lh::test::NetNs& ns, const std::string& address,
                       const std::string& root) {
  for (const char* sub : {"", "/usr", "/usr/etc", "/usr/etc/config", "/home"}) {
    std::filesystem::create_directories(root + sub);
    chmod((root + sub).c_str(), 0777);
  }
  topo.Keep(ns.Spawn({"in.tftpd", "--foreground", "--address", address + ":69", "--secure", "--create", "--permissive",
                      "--user", "root", "--retransmit", "300000", root},
                     root + ".log"));
  for (int i = 0; i < 200; ++i) {
    std::string out;
    ns.Run({"ss", "-Hlun", "src", address, "sport", "=", ":69"}, &out);
    if (!out.empty()) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "tftpd-hpa did not start on " << address;
}

// A fresh veth pair drops what is sent before both ends are up: wait until `address`
// answers a ping from ns.
inline void WaitReachable(const lh::test::NetNs& ns, const std::string& address) {
  for (int i = 0; i < 50; ++i) {
    if (ns.Run({"ping", "-c", "1", "-W", "1", "-q", address}) == 0) return;
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << address << " does not answer";
}

// Waits until the interface reports its link up (a veth end is up only once its peer is).
inline void WaitLinkUp(const lh::test::NetNs& ns, const std::string& ifname) {
  for (int i = 0; i < 250; ++i) {
    std::string out;
    ns.Run({"ip", "-o", "link", "show", "dev", ifname}, &out);
    if (out.find("state UP") != std::string::npos) return;
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << ifname << " in " << ns.Name() << " stays down";
}

// Runs fn on a thread of its own inside ns: the library's sockets belong to that namespace.
template <typename Fn>
auto RunIn(const lh::test::NetNs& ns, Fn fn) {
  return std::async(std::launch::async,
                    [&ns, fn]() mutable {
                      lh::test::NsGuard in(ns);
                      return fn();
                    })
      .get();
}

// Waits scaled down for a simulator next door; the defaults are the protocol's own.
inline lh::udp::UdpTimings FastTimings() {
  lh::udp::UdpTimings t;
  t.receiveTimeout = 150ms;
  t.retryPause = 10ms;
  t.drainQuiet = 40ms;
  t.drainLimit = 300ms;
  t.settleShort = 10ms;
  t.settle = 20ms;
  t.settleLong = 40ms;
  t.phasePause = 10ms;
  t.collectLimit = 3000ms;
  t.addressLimit = 20000ms;
  return t;
}

inline TftpTimings FastTftp() {
  TftpTimings t;
  t.wait = 700ms;
  return t;
}

// Sets timings for a scope and puts the earlier ones back.
class TimingsScope {
 public:
  explicit TimingsScope(const lh::udp::UdpTimings& udp, const TftpTimings& tftp = FastTftp())
      : udp_(lh::udp::CurrentUdpTimings()), tftp_(lh::bf::CurrentTftpTimings()) {
    lh::udp::SetUdpTimings(udp);
    lh::bf::SetTftpTimings(tftp);
  }
  ~TimingsScope() {
    lh::udp::SetUdpTimings(udp_);
    lh::bf::SetTftpTimings(tftp_);
  }

 private:
  lh::udp::UdpTimings udp_;
  TftpTimings tftp_;
};

using tftptest::RandomBytes;
using tftptest::ReadFile;
using tftptest::WriteFile;

// The digest the simulator logs for a file it finds (FNV-1a, 64 bits).
inline std::string Fnv(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// A command record as the console builds it: maker's vendor name, model, MAC, IP.
inline SwitchRecord CommandRecord(const std::string& model, const Bytes& mac, const Bytes& ip) {
  RecordBytes b{};
  Put(b, 0, BF_VENDOR_MAKER);
  Put(b, 32, model);
  Put(b, 64, mac);
  Put(b, 71, ip);
  return RecordFrom(b);
}

}  // namespace bftest
