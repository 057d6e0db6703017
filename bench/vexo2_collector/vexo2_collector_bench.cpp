// One polling tick over 512 ports: the collector reading the raw counters and deriving every
// figure (deltas, rates, minute sums, CD times, and the minute and hour rollovers as they come).
// Measured twice: with the counters in memory (the collector alone) and through the stand-in
// driver service (one port request over its socket per tick). Goal: under 1 ms per tick.
//
//   vexo2_collector_bench [ticks]     (run through scripts/in-netns.sh: it starts vexodrvsim)
#include "driver_service_source.hpp"
#include "port_stats_collector.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives a PortStatsCollector through simulated time and measures how long each Poll takes in real
// time. Run does this for either source: it opens the collector, queries names, allocates buffers,
// queries names again, and then advances the clock, moves the counters and polls, once per tick.
// MovingSource moves its counters itself when queried, while the driver simulator is told to by
// MoveAllPorts over a control socket. Report turns the collected microseconds into one line per
// source.
extern char** environ;

namespace {

using namespace lh::vexo2;
using Clock = std::chrono::steady_clock;
// Also the number of ports the simulator is started with; Run gives up if the collector finds a
// different number.
constexpr std::size_t kPorts = 512;

// 512 ports whose counters move at every query, with CD toggling now and then.
class MovingSource : public CounterSource {
 public:
  bool Open() override { return true; }
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int*) override {
    names->clear();
    for (std::size_t i = 0; i < kPorts && i < maxNames; ++i) names->push_back("COM" + std::to_string(i + 1));
    return true;
  }
  // Adds to what the caller's records already hold, so stats needs an entry for each name, and the
  // counters grow only if the records are kept between queries.
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int*) override {
    ++step_;
    for (std::size_t i = 0; i < names.size(); ++i) {
      RawPortStats& r = (*stats)[i];
      r.TxTotalRaw += 1000 + static_cast<std::uint32_t>(i);
      r.RxTotalRaw += 500;
      r.OverrunErrorsRaw += (step_ % 7 == 0);
      // CD flips every 5 queries, and neighbouring ports are opposite: port 0 is off in queries 1
      // to 4, on in 5 to 9, off in 10 to 14, while port 1 does the reverse.
      r.StatusFlags = static_cast<std::uint16_t>(kFlagOpen | ((step_ / 5 + i) % 2 ? kFlagCd : 0));
    }
    return StatsResult::Ok;
  }

 private:
  std::uint64_t step_ = 0;
};

// Simulated time: 2 s per tick, a new minute every 30 ticks, a new hour every 60 minutes.
class TickClock : public CollectorClock {
 public:
  std::uint64_t tick = 1000;
  std::uint64_t ticks = 0;
  std::uint64_t TickMs() override { return tick; }
  LocalTime Local() override {
    // Tick 30 starts minute 1 and tick 1800 hour 1. The default 20000 ticks make 666 minutes, so
    // that run ends at 11:06 on the first day and passes 11 hour changes.
    const std::uint64_t minutes = ticks / 30;
    return {2026, 3, static_cast<int>(5 + minutes / 1440), static_cast<int>(minutes / 60 % 24),
            static_cast<int>(minutes % 60)};
  }
  // Returns at once, so a pause the collector asks for adds no time to a measured tick.
  void Pause(std::uint32_t) override {}
  // Moves both clocks together: 30 ticks of 2000 ms are the 60 s that Local counts as one minute.
  void Advance() {
    tick += 2000;
    ++ticks;
  }
};

// Counts the posted messages, by which Run can tell that the collector reported something.
class NullOwner : public CollectorOwner {
 public:
  unsigned reports = 0;
  void PostMessage(unsigned, std::uintptr_t, std::intptr_t) override { ++reports; }
  void ShowWarning(const std::string& text) override { std::fprintf(stderr, "warning: %s\n", text.c_str()); }
  std::uint64_t FreeDiskBytes() override { return 1ULL << 40; }
  ReportSettings Reports() override { return {true, true, true, "5"}; }
};

// Sorts the caller's vector in place and needs at least one value. Of 20000 times the median is
// the one at index 10000 and the p99 the one at 19800.
void Report(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("%-34s ticks %6zu  mean %8.1f us  median %8.1f us  p99 %8.1f us  max %8.1f us  %s\n", what, us.size(),
              sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back(),
              us[us.size() * 99 / 100] < 1000 ? "(p99 under 1 ms)" : "(p99 OVER 1 ms)");
}

// Between two ticks (not timed): make the ports' counters move.
using Traffic = void (*)(const std::string& dir);

std::vector<double> Run(std::unique_ptr<CounterSource> source, int ticks, Traffic traffic = nullptr,
                        const std::string& dir = {}) {
  TickClock clock;
  NullOwner owner;
  PortStatsCollector collector("marvikx64", &owner, std::move(source), &clock);
  if (collector.Open() != 1) {
    std::fprintf(stderr, "cannot open the source\n");
    std::exit(1);
  }
  collector.QueryNames();
  collector.AllocateBuffers();
  collector.QueryNames();
  if (collector.PortCount() != kPorts) {
    std::fprintf(stderr, "expected %zu ports, found %zu\n", kPorts, collector.PortCount());
    std::exit(1);
  }
  std::vector<double> us;
  for (int i = 0; i < ticks; ++i) {
    // The clock and the traffic move before t0, so the poll finds 2 s gone and new counts, and
    // neither step is part of the time.
    clock.Advance();
    if (traffic) traffic(dir);
    const auto t0 = Clock::now();
    collector.Poll();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // Keeps a collector that did no work from passing as a fast one.
  if (collector.Counters()[0].TxTotal == 0 || owner.reports == 0) {
    std::fprintf(stderr, "the collector derived nothing\n");
    std::exit(1);
  }
  return us;
}

// Connects on the first call and keeps the socket for later ones, so dir matters only once. It
// waits for the answer to its command, so the request is dealt with before the timed poll begins.
void MoveAllPorts(const std::string& dir) {
  static int fd = -1;
  if (fd < 0) {
    // This socket type keeps message boundaries, so a command needs neither a length nor an end
    // mark.
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/control";
    // The extra byte is the terminating zero. The path has to fit sun_path, 108 bytes on Linux;
    // under the directory main creates it takes 32.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  static const std::string command = "add * tx=1000 rx=500";
  char answer[64];
  if (::send(fd, command.data(), command.size(), 0) < 0 || ::recv(fd, answer, sizeof answer, 0) <= 0) {
    std::perror("control");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<double> inMemory = Run(std::make_unique<MovingSource>(), ticks);
  Report("512 ports, counters in memory", inMemory);

  // The stand-in driver service beside this program.
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
  // mkdtemp writes the generated name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/vexo2-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::string ports;
  for (std::size_t i = 1; i <= kPorts; ++i) {
    if (i > 1) ports += ',';
    ports += "COM";
    ports += std::to_string(i);
  }
  const std::string sim = (self / "vexodrvsim").string(), family = "marvik=" + ports, ready = dir + "/ready";
  // The entries point into the strings above, which must stay alive and unchanged until the spawn;
  // the null pointer ends the list.
  std::vector<char*> args = {const_cast<char*>(sim.c_str()),    const_cast<char*>("--dir"),
                             const_cast<char*>(dir.c_str()),    const_cast<char*>("--family"),
                             const_cast<char*>(family.c_str()), const_cast<char*>("--ready-file"),
                             const_cast<char*>(ready.c_str()),  nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, sim.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", sim.c_str());
    return 1;
  }
  // The ready file is the sign that the simulator can be used; it is looked for every 5 ms for up
  // to 10 s.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(ready) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A quarter of the ticks, 5000 by default, as each one here also costs an untimed exchange on
  // the control socket.
  std::vector<double> service =
      Run(std::make_unique<DriverServiceSource>(dir + "/marvikx64"), ticks / 4, MoveAllPorts, dir);
  Report("512 ports, through the driver service", service);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Comes after waitpid, so the simulator has ended before its directory is removed.
  std::filesystem::remove_all(dir);
  return 0;
}
