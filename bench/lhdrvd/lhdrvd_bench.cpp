// Round trip of a 60-byte frame through lhdrvd against a plain AF_PACKET socket on the same
// veth pair, frames per second with 100 reads posted, and a second client's query latency
// while the peer floods the link. Makes its own two namespaces (run
// as root, e.g. under scripts/in-netns.sh); an echo station in the second namespace sends
// every device-protocol frame back. With the argument "loss" only the frame counts at
// 10,000 and 20,000 frames per second are taken.
#include "lhdrv_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kMacA[6] = {0x02, 0x00, 0x00, 0x00, 0xBE, 0x01};
const uint8_t kMacB[6] = {0x02, 0x00, 0x00, 0x00, 0xBE, 0x02};
std::string g_nsA, g_nsB, g_dir;
pid_t g_service = -1;

int Spawn(const std::vector<std::string>& argv, bool wait, pid_t* out = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  if (out) *out = pid;
  if (!wait) return 0;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void Must(const std::vector<std::string>& argv) {
  if (Spawn(argv, true) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void Cleanup() {
  if (g_service > 0) {
    kill(g_service, SIGTERM);
    waitpid(g_service, nullptr, 0);
    g_service = -1;
  }
  if (!g_nsA.empty()) Spawn({"ip", "netns", "del", g_nsA}, true);
  if (!g_nsB.empty()) Spawn({"ip", "netns", "del", g_nsB}, true);
  if (!g_dir.empty()) Spawn({"rm", "-rf", g_dir}, true);
}

void EnterNs(const std::string& ns) {
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", ns.c_str());
    std::exit(1);
  }
  close(fd);
}

int PacketSocket(int timeoutMs) {
  const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(LHDRV_ETHERTYPE);
  addr.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("packet socket");
    std::exit(1);
  }
  int size = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int one = 1;
  setsockopt(s, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

std::vector<uint8_t> Frame(const uint8_t* dst, const uint8_t* src, uint32_t seq) {
  std::vector<uint8_t> f(60, 0);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  f[12] = 0x11;
  f[13] = 0xFE;
  std::memcpy(f.data() + 14, &seq, 4);
  return f;
}

// The echo station: sends every device-protocol frame back to where it came from.
void Echo(std::atomic<bool>* stop) {
  EnterNs(g_nsB);
  const int s = PacketSocket(100);
  uint8_t buf[2048];
  while (!*stop) {
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 14) continue;
    uint8_t tmp[6];
    std::memcpy(tmp, buf, 6);
    std::memcpy(buf, buf + 6, 6);
    std::memcpy(buf + 6, tmp, 6);
    send(s, buf, static_cast<size_t>(n), 0);
  }
  close(s);
}

struct Stats {
  double median, p99, mean;
};

Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[us.size() * 99 / 100], sum / static_cast<double>(us.size())};
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr int kWarmup = 50;
constexpr int kBlocks = 10;  // plain and lhdrvd blocks alternate so both see the same machine
constexpr int kRounds = 1000;

// One block of plain round trips, appended to us.
void PlainRoundTrip(std::vector<double>& us, int rounds) {
  std::thread t([&] {
    EnterNs(g_nsA);
    const int s = PacketSocket(1000);
    uint8_t buf[2048];
    for (int i = 0; i < kWarmup + rounds; ++i) {
      const auto f = Frame(kMacB, kMacA, static_cast<uint32_t>(i));
      const auto t0 = Clock::now();
      send(s, f.data(), f.size(), 0);
      for (;;) {
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n < 0) {
          std::fprintf(stderr, "plain socket: no echo\n");
          std::exit(1);
        }
        uint32_t seq;
        std::memcpy(&seq, buf + 14, 4);
        if (seq == static_cast<uint32_t>(i)) break;
      }
      if (i >= kWarmup) us.push_back(Micros(Clock::now() - t0));
    }
    close(s);
  });
  t.join();
}

LhDrvHandle OpenService(const std::string& sock) {
  LhDrvHandle h;
  if (LhDrvOpen(sock.c_str(), &h) != LHDRV_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot open lhdrvd\n");
    std::exit(1);
  }
  LhDrvDeviceIoControl(h, IOCTL_NDISIO_BIND_WAIT, nullptr, 0, nullptr, 0, nullptr);
  const uint8_t name[] = {'e', 0, 't', 0, 'h', 0, '0', 0};
  if (LhDrvDeviceIoControl(h, IOCTL_NDISIO_OPEN_ADAPTER, name, sizeof name, nullptr, 0, nullptr) != 0) {
    std::fprintf(stderr, "cannot open eth0 through lhdrvd\n");
    std::exit(1);
  }
  return h;
}

// As LHLib exchanges a frame: a read posted, the write awaited, then the read awaited.
void ServiceRoundTrip(LhDrvHandle h, std::vector<double>& us, int rounds) {
  uint8_t buf[1514];
  for (int i = 0; i < kWarmup + rounds; ++i) {
    const auto f = Frame(kMacB, kMacA, static_cast<uint32_t>(i));
    LhDrvOverlapped rd{}, wr{};
    const auto t0 = Clock::now();
    LhDrvRead(h, buf, sizeof buf, &rd);
    LhDrvWrite(h, f.data(), static_cast<uint32_t>(f.size()), &wr);
    uint32_t bytes;
    if (LhDrvGetOverlappedResult(h, &wr, &bytes, 1) != 0) {
      std::fprintf(stderr, "write through lhdrvd failed\n");
      std::exit(1);
    }
    for (;;) {  // echoes of the plain socket's frames may still wait in the queue
      if (LhDrvGetOverlappedResult(h, &rd, &bytes, 1) != 0) {
        std::fprintf(stderr, "read through lhdrvd failed\n");
        std::exit(1);
      }
      uint32_t seq;
      std::memcpy(&seq, buf + 14, 4);
      if (seq == static_cast<uint32_t>(i)) break;
      LhDrvRead(h, buf, sizeof buf, &rd);
    }
    if (i >= kWarmup) us.push_back(Micros(Clock::now() - t0));
  }
}

struct Flow {
  uint32_t sent = 0, received = 0, outOfOrder = 0;
  // The benchmark's own stalls, printed beside a loss: a client that stops polling stops
  // re-posting its reads.
  double senderLateUs = 0, clientPauseUs = 0;
};

// The peer sends `count` frames at `rate` per second (0: as fast as it can) straight to the
// service's adapter while a ring of 100 reads is polled without waiting and re-posted.
Flow Stream(LhDrvHandle h, uint32_t count, uint32_t rate) {
  constexpr int kSlots = 100;
  std::vector<LhDrvOverlapped> ov(kSlots);
  std::vector<std::array<uint8_t, 1514>> buf(kSlots);
  for (int i = 0; i < kSlots; ++i) LhDrvRead(h, buf[i].data(), 1514, &ov[i]);
  Flow flow;
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    EnterNs(g_nsB);
    const int s = PacketSocket(100);
    const auto step = std::chrono::nanoseconds(10'000'000'000ull / std::max<uint32_t>(rate, 1));
    auto next = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      const auto f = Frame(kMacA, kMacB, i);
      if (rate > 0 && i % 10 == 0) {  // ten frames every 10/rate seconds
        next += step;
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        flow.senderLateUs = std::max(flow.senderLateUs, Micros(now - next));
        // Woken late, the sender starts its schedule afresh: catching up would send a burst far
        // above the rate being measured.
        if (now - next > step) next = now;
      }
      while (send(s, f.data(), f.size(), 0) < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
      }
      ++flow.sent;
    }
    close(s);
    sending = false;
  });
  auto last = Clock::now();
  auto lastPoll = last;
  int cursor = 0;
  uint32_t expect = 0;
  for (;;) {
    uint32_t bytes;
    const uint32_t st = LhDrvGetOverlappedResult(h, &ov[cursor], &bytes, 0);
    const auto polled = Clock::now();
    flow.clientPauseUs = std::max(flow.clientPauseUs, Micros(polled - lastPoll));
    lastPoll = polled;
    if (st == LHDRV_STATUS_PENDING) {
      if (!sending && Clock::now() - last > std::chrono::milliseconds(300)) break;
      std::this_thread::yield();
      continue;
    }
    if (st == 0) {
      uint32_t seq;
      std::memcpy(&seq, buf[cursor].data() + 14, 4);
      if (seq != expect) ++flow.outOfOrder;
      expect = seq + 1;
      ++flow.received;
      last = Clock::now();
    }
    LhDrvRead(h, buf[cursor].data(), 1514, &ov[cursor]);
    cursor = (cursor + 1) % kSlots;
  }
  sender.join();
  LhDrvCancelIoWait(h);
  return flow;
}

// One stream on a fresh handle (it starts with an empty queue).
void StreamAndPrint(const std::string& sock, uint32_t rate, uint32_t secs) {
  const LhDrvHandle h = OpenService(sock);
  const Flow f = Stream(h, rate * secs, rate);
  LhDrvClose(h);
  std::printf(
      "  %6u/s for %u s: sent %6u, received %6u, lost %5u (%u gaps); sender up to %.1f ms late, client's longest "
      "pause %.1f ms\n",
      rate, secs, f.sent, f.received, f.sent - f.received, f.outOfOrder, f.senderLateUs / 1000, f.clientPauseUs / 1000);
}

// A second client's queries while the peer floods the first client's adapter from several
// threads as fast as they go: how long each query waits for its answer.
std::vector<double> QueriesDuringFlood(const std::string& sock, int senders, std::chrono::milliseconds length) {
  LhDrvHandle a = OpenService(sock);  // its socket takes the flood
  LhDrvHandle b;
  if (LhDrvOpen(sock.c_str(), &b) != LHDRV_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot open lhdrvd a second time\n");
    std::exit(1);
  }
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> sent{0};
  std::vector<std::thread> threads;
  // The flood ends by itself too: a service that answers nobody during it must not hold it up.
  const auto floodEnd = Clock::now() + length + std::chrono::milliseconds(500);
  for (int t = 0; t < senders; ++t)
    threads.emplace_back([&] {
      EnterNs(g_nsB);
      const int s = PacketSocket(100);
      const auto f = Frame(kMacA, kMacB, 0);
      while (flooding && Clock::now() < floodEnd)
        for (int i = 0; i < 64; ++i)
          if (send(s, f.data(), f.size(), 0) > 0) ++sent;
      close(s);
    });
  while (sent < 10000) std::this_thread::yield();  // the flood is on
  std::vector<double> us;
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    uint8_t rec[1024] = {};
    const auto t0 = Clock::now();
    if (LhDrvDeviceIoControl(b, IOCTL_NDISIO_GET_BINDING, rec, 20, rec, sizeof rec, nullptr) != 0) {
      std::fprintf(stderr, "query through lhdrvd failed\n");
      std::exit(1);
    }
    us.push_back(Micros(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  flooding = false;
  for (auto& t : threads) t.join();
  LhDrvClose(b);
  LhDrvClose(a);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  // "loss": only the frames at 10,000 and 20,000 per second, for repeated runs.
  const bool lossOnly = argc > 1 && std::string(argv[1]) == "loss";
  if (geteuid() != 0) {
    std::fprintf(stderr, "lhdrvd_bench needs root (network namespaces)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string tag = std::to_string(getpid());
  g_nsA = "lhB" + tag + "a";
  g_nsB = "lhB" + tag + "b";
  std::atexit(Cleanup);
  char tmpl[] = "/tmp/lhdrv-bench-XXXXXX";
  g_dir = mkdtemp(tmpl);
  const std::string sock = g_dir + "/lhdrv.sock";

  Must({"ip", "netns", "add", g_nsA});
  Must({"ip", "netns", "add", g_nsB});
  const std::string va = "lhb" + tag + "a", vb = "lhb" + tag + "b";
  Must({"ip", "link", "add", va, "type", "veth", "peer", "name", vb});
  Must({"ip", "link", "set", va, "netns", g_nsA});
  Must({"ip", "link", "set", vb, "netns", g_nsB});
  Must({"ip", "-n", g_nsA, "link", "set", va, "name", "eth0"});
  Must({"ip", "-n", g_nsB, "link", "set", vb, "name", "eth0"});
  Must({"ip", "-n", g_nsA, "link", "set", "eth0", "address", "02:00:00:00:be:01", "up"});
  Must({"ip", "-n", g_nsB, "link", "set", "eth0", "address", "02:00:00:00:be:02", "up"});

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string binDir = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  binDir = binDir.substr(0, binDir.find_last_of('/'));
  if (Spawn({"ip", "netns", "exec", g_nsA, binDir + "/lhdrvd", "--socket", sock, "--group", "root"}, false,
            &g_service) != 0) {
    std::fprintf(stderr, "cannot start lhdrvd\n");
    return 1;
  }
  for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);

  std::atomic<bool> stopEcho{false};
  std::thread echo(Echo, &stopEcho);
  usleep(100000);

  LhDrvHandle h = OpenService(sock);
  if (lossOnly) {
    LhDrvClose(h);
    stopEcho = true;
    echo.join();
    for (const auto& [rate, secs] : std::vector<std::pair<uint32_t, uint32_t>>{{10000, 3}, {20000, 2}})
      StreamAndPrint(sock, rate, secs);
    return 0;
  }
  std::vector<double> plainUs, svcUs, blockRatios;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<double> p, q;
    PlainRoundTrip(p, kRounds);
    ServiceRoundTrip(h, q, kRounds);
    blockRatios.push_back(Summarise(q).median / Summarise(p).median);
    plainUs.insert(plainUs.end(), p.begin(), p.end());
    svcUs.insert(svcUs.end(), q.begin(), q.end());
  }
  std::sort(blockRatios.begin(), blockRatios.end());
  const Stats plain = Summarise(plainUs);
  const Stats svc = Summarise(svcUs);
  stopEcho = true;
  echo.join();

  std::printf("round trip of a 60-byte frame over a veth pair (%d rounds each, in alternating blocks)\n",
              kBlocks * kRounds);
  std::printf("  plain AF_PACKET socket: median %7.1f us  p99 %7.1f us  mean %7.1f us\n", plain.median, plain.p99,
              plain.mean);
  std::printf("  through lhdrvd:         median %7.1f us  p99 %7.1f us  mean %7.1f us\n", svc.median, svc.p99,
              svc.mean);
  std::printf(
      "  ratio lhdrvd / plain:   median %.2fx  mean %.2fx; per block (median of each) %.2fx .. %.2fx, middle %.2fx\n",
      svc.median / plain.median, svc.mean / plain.mean, blockRatios.front(), blockRatios.back(),
      blockRatios[blockRatios.size() / 2]);

  LhDrvClose(h);
  std::printf("frames from the peer with a ring of 100 reads posted and polled without waiting\n");
  for (const auto& [rate, secs] :
       std::vector<std::pair<uint32_t, uint32_t>>{{10000, 3}, {20000, 2}, {50000, 1}, {100000, 1}})
    StreamAndPrint(sock, rate, secs);
  constexpr int kSenders = 3;
  const auto floodLength = std::chrono::seconds(3);
  const std::vector<double> q = QueriesDuringFlood(sock, kSenders, floodLength);
  const Stats qs = Summarise(q);
  const double worst = *std::max_element(q.begin(), q.end());
  std::printf(
      "a second client's query while the peer floods from %d threads for %lld s (goal: every query under 50 ms)\n",
      kSenders, static_cast<long long>(floodLength.count()));
  std::printf("  %zu queries: median %7.1f us  p99 %7.1f us  max %9.1f us  %s\n", q.size(), qs.median, qs.p99, worst,
              worst < 50000 ? "goal met" : "GOAL MISSED");
  return 0;
}
