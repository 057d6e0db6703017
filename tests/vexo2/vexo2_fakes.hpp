// Scripted stand-ins for what a collector is given: counter source, clock and owning view.
#pragma once

#include "port_stats_collector.hpp"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lh::vexo2::test {

// Each QueryStats answers with the next scripted entry; the last one repeats.
class ScriptedSource : public CounterSource {
 public:
  // The wmi flag only feeds IsWmi(); it changes nothing in how QueryNames or QueryStats answer.
  explicit ScriptedSource(std::vector<std::string> names, bool wmi = false) : names_(std::move(names)), wmi_(wmi) {}
  struct Answer {
    StatsResult result = StatsResult::Ok;
    std::vector<RawPortStats> stats;
    int error = 0;
  };
  // Points at the source's own list unless a test points it at a deque of its own, which must then
  // outlive the source. QueryStats pops entries from whichever list is set.
  std::deque<Answer>* script = &own_;
  bool openOk = true;
  int queries = 0;

  bool Open() override { return openOk; }
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int*) override {
    *names = names_;
    if (names->size() > maxNames) names->resize(maxNames);
    return true;
  }
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int* error) override {
    ++queries;
    // With nothing scripted the poll succeeds and the caller's stats stay as they were.
    if (script->empty()) return StatsResult::Ok;
    const Answer a = script->front();
    // Popped only while another entry follows: a script of A, B answers A, B, B and so on.
    if (script->size() > 1) script->pop_front();
    if (a.result != StatsResult::Ok) {
      *error = a.error;
      return a.result;
    }
    // Assigns into existing elements, so the caller must have sized stats for the names; ports
    // beyond the scripted entries keep their values.
    for (std::size_t i = 0; i < names.size() && i < a.stats.size(); ++i) (*stats)[i] = a.stats[i];
    return StatsResult::Ok;
  }
  bool IsWmi() const override { return wmi_; }

 private:
  std::vector<std::string> names_;
  bool wmi_;
  std::deque<Answer> own_;
};

class FakeClock : public CollectorClock {
 public:
  std::uint64_t tick = 1000000;
  LocalTime local{2026, 3, 5, 14, 7};
  std::vector<std::uint32_t> pauses;
  std::uint64_t TickMs() override { return tick; }
  LocalTime Local() override { return local; }
  // Records the wait and returns at once; tick does not move, so a test advances time itself.
  void Pause(std::uint32_t ms) override { pauses.push_back(ms); }
};

class FakeOwner : public CollectorOwner {
 public:
  std::vector<unsigned> messages;
  std::vector<std::string> warnings;
  std::uint64_t freeBytes = 10000000000ULL;
  ReportSettings settings;
  void PostMessage(unsigned message, std::uintptr_t, std::intptr_t) override { messages.push_back(message); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  std::uint64_t FreeDiskBytes() override { return freeBytes; }
  ReportSettings Reports() override { return settings; }
};

inline RawPortStats Stats(std::uint32_t tx, std::uint32_t rx = 0, std::uint16_t flags = kFlagOpen) {
  RawPortStats r;
  r.TxTotalRaw = tx;
  r.RxTotalRaw = rx;
  r.StatusFlags = flags;
  return r;
}

// One command to the stand-in driver service's control socket in dir; its answer.
inline std::string StandInControl(const std::string& dir, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/control";
  // The extra byte copies the terminating zero; the folder's path plus "/control" has to fit into
  // sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Stays empty when connecting, sending or receiving fails, so a comparison with "ok" covers
  // those failures too.
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, command.data(), command.size(), 0) == static_cast<ssize_t>(command.size())) {
    char buf[512];
    // Five seconds at most for the answer, so a silent service fails the test instead of hanging
    // it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A folder removed with its content when the test ends.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/vexo2-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace lh::vexo2::test
