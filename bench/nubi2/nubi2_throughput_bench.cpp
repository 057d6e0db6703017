// Throughput of a port window receiving: a TCP window fed by a local sender inside a network
// namespace made for the run, and a COM window on a socat pty pair. Everything received is
// drawn into the terminal (its rendering core, on a thread standing in for the main thread)
// and logged to a file. socat moves the same bytes from the same senders into a file for the
// ratio.
// Usage (root): nubi2_throughput_bench [tcp MiB] [pty MiB] [rounds]
#include "bench_common.hpp"
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "port_edit_model.hpp"
#include "port_io.hpp"
#include "process.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cstdio>

using namespace nubi2;
using namespace nubi2::test;
using namespace nubi2::bench;
using Clock = std::chrono::steady_clock;

namespace {

// What the window's main thread does with what arrives: draw it and count it.
class WindowStandIn : public PortSink {
 public:
  void DataWaiting() override {}
  void SetPane(Pane, int) override {}
  void PortEvent(int) override {}
  void ConnectionLost() override {}
  void FileSent(const std::string&) override {}
  void LogFailed() override { std::fprintf(stderr, "log failed\n"); }

  // Takes and draws until `want` bytes were shown; the seconds from the first byte on.
  double Show(PortIo& io, uint64_t want) {
    std::vector<std::string> chunks;
    PortEditModel model;
    RenderOptions options;
    uint64_t shown = 0;
    Clock::time_point first{};
    while (shown < want) {
      std::size_t n = io.TakeShown(chunks);
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (shown == 0) first = Clock::now();
      for (const auto& c : chunks) model.Show(c, options);
      model.TakeChanges();
      shown += n;
    }
    return std::chrono::duration<double>(Clock::now() - first).count();
  }
};

double Mbps(uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

double TcpWindow(uint64_t bytes, const std::string& dir) {
  Sender sender(bytes);
  WindowStandIn stand;
  PortIoOptions options;
  options.logFolder = dir;
  PortIo io("127.0.0.1:" + std::to_string(sender.Port()), stand, options);
  io.SetLogToFile(true);
  if (io.Open() != PortIo::OpenResult::Opened) return 0;
  io.StartReceiving();
  double s = stand.Show(io, bytes);
  std::string log = io.LogPath();
  io.Close();
  if (FileSize(log) != bytes) std::fprintf(stderr, "tcp log holds %llu bytes\n", (unsigned long long)FileSize(log));
  std::remove(log.c_str());
  return Mbps(bytes, s);
}

double TcpSocat(uint64_t bytes, const std::string& dir) {
  Sender sender(bytes);
  std::string out = dir + "/socat-tcp.out";
  auto t0 = Clock::now();
  int rc = lh::test::Run({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(sender.Port()), "CREATE:" + out}, nullptr,
                         std::chrono::minutes(5));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0 || FileSize(out) != bytes)
    std::fprintf(stderr, "socat tcp: rc %d, %llu bytes\n", rc, (unsigned long long)FileSize(out));
  std::remove(out.c_str());
  return Mbps(bytes, s);
}

// Writes `bytes` into end B of the pair.
void FeedPty(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::string block = Block();
  uint64_t left = bytes;
  while (left > 0) {
    std::size_t n = std::min<uint64_t>(left, block.size());
    ssize_t w = write(fd, block.data(), n);
    if (w <= 0) break;
    left -= static_cast<uint64_t>(w);
  }
  // Leave B open until the reader is done, or socat would drop what is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  close(fd);
}

double PtyWindow(uint64_t bytes, const std::string& dir) {
  SocatPair pair(dir);
  WindowStandIn stand;
  PortIoOptions options;
  options.logFolder = dir;
  PortIo io(pair.A(), stand, options);
  io.SetLogToFile(true);
  if (io.Open() != PortIo::OpenResult::Opened) return 0;
  io.StartReceiving();
  std::thread feeder([&] { FeedPty(pair.B(), bytes); });
  double s = stand.Show(io, bytes);
  feeder.join();
  std::string log = io.LogPath();
  io.Close();
  std::remove(log.c_str());
  return Mbps(bytes, s);
}

double PtySocat(uint64_t bytes, const std::string& dir) {
  SocatPair pair(dir);
  std::string out = dir + "/socat-pty.out";
  auto reader = lh::test::Process::Start({"socat", "-u", "OPEN:" + pair.A() + ",rawer", "CREATE:" + out});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Clock::time_point first{};
  std::thread feeder([&] { FeedPty(pair.B(), bytes); });
  WaitFor([&] { return FileSize(out) > 0; }, std::chrono::seconds(10));
  first = Clock::now();
  WaitFor([&] { return FileSize(out) >= bytes; }, std::chrono::minutes(2));
  double s = std::chrono::duration<double>(Clock::now() - first).count();
  if (FileSize(out) != bytes) std::fprintf(stderr, "socat pty: %llu bytes\n", (unsigned long long)FileSize(out));
  feeder.join();
  reader.Stop();
  std::remove(out.c_str());
  return Mbps(bytes, s);
}

// Milliseconds to stop the line monitor of a port on a pty, and to close a window whose send
// thread is blocked in a write nobody reads: medians over the rounds.
void StopTimes(int rounds) {
  std::vector<double> monitor, close;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int r = 0; r < rounds; ++r) {
    Pty pty;
    WindowStandIn sink;
    PortIoOptions options;
    options.sendQueueCapacity = 256;
    PortIo io(pty.SlavePath(), sink, options);
    if (io.Open() != PortIo::OpenResult::Opened) {
      std::fprintf(stderr, "the pty did not open\n");
      return;
    }
    io.Engine().StartMonitor();
    auto t0 = Clock::now();
    io.Engine().EndMonitor();
    monitor.push_back(ms(Clock::now() - t0));
    for (int i = 0; i < (1 << 20) && io.SendByte('t'); ++i) {
    }
    t0 = Clock::now();
    io.Close();
    close.push_back(ms(Clock::now() - t0));
  }
  std::printf("pty stops: line monitor ended in %.1f ms; window with a blocked send closed in %.1f ms\n",
              Median(monitor), Median(close));
}

}  // namespace

int main(int argc, char** argv) {
  if (!lh::test::IsRoot()) {
    std::fprintf(stderr, "nubi2_throughput_bench: needs root (network namespaces)\n");
    return 1;
  }
  uint64_t tcpBytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
  uint64_t ptyBytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32) << 20;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  lh::test::Topology topo;
  auto& ns = topo.AddNs("nubi2bench");
  lh::test::NsGuard guard(ns);
  std::string dir = topo.TempDir();

  std::vector<double> tw, ts, pw, ps;
  for (int r = 0; r < rounds; ++r) {
    tw.push_back(TcpWindow(tcpBytes, dir));
    ts.push_back(TcpSocat(tcpBytes, dir));
    pw.push_back(PtyWindow(ptyBytes, dir));
    ps.push_back(PtySocat(ptyBytes, dir));
  }
  std::printf("TCP window, %llu MiB shown and logged: %.1f MB/s; socat to a file: %.1f MB/s; ratio %.2f\n",
              (unsigned long long)(tcpBytes >> 20), Median(tw), Median(ts), Median(tw) / Median(ts));
  std::printf("pty window, %llu MiB shown and logged: %.1f MB/s; socat to a file: %.1f MB/s; ratio %.2f\n",
              (unsigned long long)(ptyBytes >> 20), Median(pw), Median(ps), Median(pw) / Median(ps));
  StopTimes(rounds);
  return 0;
}
