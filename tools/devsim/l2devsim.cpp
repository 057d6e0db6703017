// l2devsim: layer-2 device servers on one Ethernet interface. Run it inside a network
// namespace on a veth end; it answers identify, IP settings get and set and reset for every
// configured device, and writes every frame it sees or sends as one JSON line.
//
//   l2devsim --ifname IF [--config FILE] [--log FILE] [--ready-file FILE]
//            [--spread-ms N] [--reset-offline-ms N] [--generate N --mac-base MAC
//            [--stored A/M/G] [--name-prefix TEXT]] [--device "key=value;key=value..."]
#include "l2sim.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <queue>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace devsim::l2;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// The monotonic clock, the same in every process: logs of several simulators and the
// tests' own times can be compared.
std::uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

class Log {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~Log() {
    if (file_) std::fclose(file_);
  }
  // One frame: dir is "in", "out" or "drop".
  void Frame(const char* dir, std::span<const std::uint8_t> frame, const std::string& note, const Mac* device) {
    if (!file_) return;
    std::string line = "{\"t_ms\":" + std::to_string(NowMs()) + ",\"dir\":\"" + dir + "\"";
    if (frame.size() >= 14) {
      Mac dst, src;
      std::copy_n(frame.begin(), 6, dst.begin());
      std::copy_n(frame.begin() + 6, 6, src.begin());
      char type[8];
      std::snprintf(type, sizeof type, "%02x%02x", frame[12], frame[13]);
      line += ",\"dst\":\"" + FormatMac(dst) + "\",\"src\":\"" + FormatMac(src) + "\",\"ethertype\":\"" + type + "\"";
    }
    if (frame.size() > lhlib::kOffCommand) line += ",\"cmd\":" + std::to_string(frame[lhlib::kOffCommand]);
    line += ",\"len\":" + std::to_string(frame.size());
    if (device) line += ",\"device\":\"" + FormatMac(*device) + "\"";
    if (!note.empty()) line += ",\"note\":" + JsonString(note);
    line += ",\"hex\":\"" + Hex(frame) + "\"}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  void Dropped(const Dropped& d) {
    if (!file_) return;
    const std::string line = "{\"t_ms\":" + std::to_string(NowMs()) + ",\"dir\":\"drop\",\"device\":\"" +
                             FormatMac(d.device) + "\",\"cmd\":" + std::to_string(d.command) +
                             ",\"note\":" + JsonString(d.note) + "}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  void Event(const std::string& text) {
    if (!file_) return;
    const std::string line =
        "{\"t_ms\":" + std::to_string(NowMs()) + ",\"dir\":\"event\",\"note\":" + JsonString(text) + "}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

struct Scheduled {
  std::uint64_t atMs;
  std::uint64_t seq;
  Outgoing out;
  bool operator>(const Scheduled& o) const { return atMs != o.atMs ? atMs > o.atMs : seq > o.seq; }
};

void Usage() {
  std::fprintf(stderr,
               "usage: l2devsim --ifname IF [--config FILE] [--log FILE] [--ready-file FILE]\n"
               "                [--spread-ms N] [--reset-offline-ms N]\n"
               "                [--generate N --mac-base MAC [--stored A/M/G] [--name-prefix TEXT]]\n"
               "                [--device \"mac=..;name=..;fault=ipget 1 drop\"]...\n");
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ifname, configPath, logPath, readyPath;
  std::optional<std::uint32_t> spreadMs, offlineMs;
  unsigned generate = 0;
  std::optional<Mac> macBase;
  IpInfo storedBase{{10, 0, 0, 1}, {255, 255, 0, 0}, {10, 0, 0, 254}};
  std::string namePrefix = "SIM-";
  std::vector<std::string> deviceArgs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string v = argv[++i];
    char* end = nullptr;
    auto number = [&]() { return static_cast<std::uint32_t>(std::strtoul(v.c_str(), &end, 10)); };
    if (a == "--ifname") ifname = v;
    else if (a == "--config") configPath = v;
    else if (a == "--log") logPath = v;
    else if (a == "--ready-file") readyPath = v;
    else if (a == "--spread-ms") spreadMs = number();
    else if (a == "--reset-offline-ms") offlineMs = number();
    else if (a == "--generate") generate = number();
    else if (a == "--mac-base") macBase = ParseMac(v);
    else if (a == "--stored") {
      const auto ip = ParseIpTriple(v);
      if (!ip) {
        std::fprintf(stderr, "l2devsim: --stored wants address/mask/gateway\n");
        return 2;
      }
      storedBase = *ip;
    } else if (a == "--name-prefix") namePrefix = v;
    else if (a == "--device") deviceArgs.push_back(v);
    else {
      Usage();
      return 2;
    }
    if (end && *end != '\0') {
      std::fprintf(stderr, "l2devsim: %s wants a number\n", a.c_str());
      return 2;
    }
  }
  if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
    Usage();
    return 2;
  }

  SimConfig config;
  std::string error;
  if (!configPath.empty()) {
    std::string text;
    if (!ReadFile(configPath, text)) {
      std::fprintf(stderr, "l2devsim: cannot read %s\n", configPath.c_str());
      return 1;
    }
    auto parsed = ParseConfig(text, &error);
    if (!parsed) {
      std::fprintf(stderr, "l2devsim: %s: %s\n", configPath.c_str(), error.c_str());
      return 1;
    }
    config = std::move(*parsed);
  }
  if (spreadMs) config.spreadMs = *spreadMs;
  if (offlineMs) config.resetOfflineMs = *offlineMs;
  if (generate > 0) {
    if (!macBase) {
      std::fprintf(stderr, "l2devsim: --generate needs --mac-base\n");
      return 2;
    }
    if (!GenerateDevices(config, generate, *macBase, storedBase, namePrefix, DeviceConfig{}, &error)) {
      std::fprintf(stderr, "l2devsim: %s\n", error.c_str());
      return 2;
    }
  }
  for (const std::string& spec : deviceArgs) {
    DeviceConfig d;
    std::size_t pos = 0;
    while (pos <= spec.size()) {
      const auto semi = spec.find(';', pos);
      const std::string item = spec.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      pos = semi == std::string::npos ? spec.size() + 1 : semi + 1;
      if (item.find_first_not_of(' ') == std::string::npos) continue;
      const auto eq = item.find('=');
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
      };
      if (eq == std::string::npos ||
          !SetDeviceField(d, trim(item.substr(0, eq)), trim(item.substr(eq + 1)), &error)) {
        std::fprintf(stderr, "l2devsim: --device %s: %s\n", spec.c_str(), eq == std::string::npos ? "want key=value"
                                                                                                : error.c_str());
        return 2;
      }
    }
    config.devices.push_back(std::move(d));
  }

  Log log;
  if (!log.Open(logPath)) {
    std::fprintf(stderr, "l2devsim: cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
    return 1;
  }

  const unsigned ifindex = if_nametoindex(ifname.c_str());
  if (ifindex == 0) {
    std::fprintf(stderr, "l2devsim: no interface %s\n", ifname.c_str());
    return 1;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) {
    std::fprintf(stderr, "l2devsim: packet socket: %s\n", std::strerror(errno));
    return 1;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = static_cast<int>(ifindex);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    std::fprintf(stderr, "l2devsim: bind %s: %s\n", ifname.c_str(), std::strerror(errno));
    return 1;
  }
  // The devices' MACs are not the interface's own.
  packet_mreq mr{};
  mr.mr_ifindex = static_cast<int>(ifindex);
  mr.mr_type = PACKET_MR_PROMISC;
  setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  int rcvbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  Simulator sim(std::move(config));
  log.Event("ready on " + ifname + " with " + std::to_string(sim.DeviceCount()) + " devices");
  if (!readyPath.empty()) {
    const std::string tmp = readyPath + ".tmp";
    if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d\n", getpid());
      std::fclose(f);
      std::rename(tmp.c_str(), readyPath.c_str());
    }
  }

  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> queue;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> buf(65536);
  std::vector<Outgoing> out;
  std::vector<Dropped> dropped;
  while (!g_stop) {
    const std::uint64_t now = NowMs();
    while (!queue.empty() && queue.top().atMs <= now) {
      const Outgoing& o = queue.top().out;
      sockaddr_ll to{};
      to.sll_family = AF_PACKET;
      to.sll_ifindex = static_cast<int>(ifindex);
      to.sll_halen = 6;
      std::copy_n(o.frame.begin(), std::min<std::size_t>(6, o.frame.size()), to.sll_addr);
      std::string note = o.note;
      if (sendto(fd, o.frame.data(), o.frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        note += (note.empty() ? "" : "; ") + std::string("send failed: ") + std::strerror(errno);
      log.Frame("out", o.frame, note, &o.device);
      queue.pop();
    }
    int timeout = -1;
    if (!queue.empty()) timeout = static_cast<int>(std::min<std::uint64_t>(queue.top().atMs - std::min(queue.top().atMs, NowMs()), 1000));
    pollfd pfd{fd, POLLIN, 0};
    const int pr = poll(&pfd, 1, timeout);
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    // Take every frame waiting, so a burst is answered in one pass.
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) break;
      if (from.sll_pkttype == PACKET_OUTGOING) continue;
      const std::span<const std::uint8_t> frame(buf.data(), static_cast<std::size_t>(n));
      std::string note;
      out.clear();
      dropped.clear();
      sim.Receive(frame, NowMs(), out, dropped, note);
      log.Frame("in", frame, note, nullptr);
      for (const Dropped& d : dropped) log.Dropped(d);
      for (Outgoing& o : out) queue.push({o.atMs, seq++, std::move(o)});
    }
  }
  log.Event("stopped");
  close(fd);
  return 0;
}
