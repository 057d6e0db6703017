// l2devsim: device servers on one Ethernet interface. Run it inside a network namespace on a
// veth end; it answers identify, IP settings get and set, reset and the boot loader's writes
// and goto for every configured device on layer 2, and TCP port 4606 on each device's current
// address; it writes every frame and TCP message it sees or sends as one JSON line.
//
//   l2devsim --ifname IF [--config FILE] [--log FILE] [--ready-file FILE]
//            [--spread-ms N] [--reset-offline-ms N] [--generate N --mac-base MAC
//            [--stored A/M/G] [--name-prefix TEXT]] [--device "key=value;key=value..."]
//            [--image-dir DIR] [--tcp-port N]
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
#include <map>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
  // One TCP message or reply: dir is "tcp-in" or "tcp-out"; head holds its first bytes.
  void Tcp(const char* dir, const Mac* device, int cmd, std::size_t len, std::span<const std::uint8_t> head,
           const std::string& note) {
    if (!file_) return;
    std::string line = "{\"t_ms\":" + std::to_string(NowMs()) + ",\"dir\":\"" + dir + "\"";
    if (cmd >= 0) line += ",\"cmd\":" + std::to_string(cmd);
    line += ",\"len\":" + std::to_string(len);
    if (device) line += ",\"device\":\"" + FormatMac(*device) + "\"";
    if (!note.empty()) line += ",\"note\":" + JsonString(note);
    line += ",\"hex\":\"" + Hex(head) + "\"}\n";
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

// TCP port 4606 of the devices: one listener per device address while the device is not
// restarting (so a restarting device refuses connections), the accepted connections, and
// the replies due on them.
class TcpFront {
 public:
  TcpFront(Simulator& sim, Log& log, std::uint16_t port) : sim_(sim), log_(log), port_(port) {}
  ~TcpFront() {
    for (auto& [addr, fd] : listeners_) close(fd);
    for (auto& [id, c] : conns_) close(c.fd);
  }

  // Opens and closes listeners to follow the devices' addresses and states.
  void Sync(std::uint64_t now) {
    const std::vector<Ipv4> want = sim_.TcpAddresses(now);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (std::find(want.begin(), want.end(), it->first) == want.end()) {
        close(it->second);
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Ipv4& a : want) {
      if (listeners_.count(a)) continue;
      const int fd = Listen(a);
      if (fd >= 0) listeners_[a] = fd;
    }
  }

  void AddPollFds(std::vector<pollfd>& fds, std::vector<std::uint64_t>& owners) const {
    for (const auto& [addr, fd] : listeners_) {
      fds.push_back({fd, POLLIN, 0});
      owners.push_back(0);
    }
    for (const auto& [id, c] : conns_) {
      // A silent connection is never read; only its end is noticed.
      fds.push_back({c.fd, static_cast<short>(c.silent ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0});
      owners.push_back(id);
    }
  }

  void Handle(const pollfd& p, std::uint64_t owner, std::uint64_t now) {
    if (p.revents == 0) return;
    if (owner == 0) {
      Accept(p.fd, now);
      return;
    }
    auto it = conns_.find(owner);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    if (c.silent) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) Drop(owner, "peer closed a silent connection");
      return;
    }
    std::uint8_t buf[16384];
    for (;;) {
      const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(owner, n == 0 ? "peer closed" : std::string("receive failed: ") + std::strerror(errno));
        return;
      }
      if (n < 0) return;
      std::vector<TcpOutput> out;
      std::vector<TcpSeen> seen;
      sim_.TcpReceive(c.session, {buf, static_cast<std::size_t>(n)}, NowMs(), out, seen);
      for (const TcpSeen& m : seen) log_.Tcp("tcp-in", &c.device, m.header.command, m.header.length, m.head, m.note);
      for (TcpOutput& o : out) queue_.push({o.atMs, seq_++, owner, std::move(o)});
    }
  }

  // Sends what is due; the time of the next output still to come.
  std::optional<std::uint64_t> Flush(std::uint64_t now) {
    while (!queue_.empty() && queue_.top().atMs <= now) {
      const Item item = queue_.top();
      queue_.pop();
      auto it = conns_.find(item.conn);
      if (it == conns_.end()) continue;
      Conn& c = it->second;
      if (!item.out.data.empty()) {
        std::string note = item.out.note;
        const ssize_t n = send(c.fd, item.out.data.data(), item.out.data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(item.out.data.size()))
          note += (note.empty() ? "" : "; ") + std::string("short send");
        const std::size_t head = std::min<std::size_t>(item.out.data.size(), 16);
        log_.Tcp("tcp-out", &c.device, -1, item.out.data.size(), {item.out.data.data(), head}, note);
      }
      if (item.out.close) Drop(item.conn, item.out.note);
    }
    if (queue_.empty()) return std::nullopt;
    return queue_.top().atMs;
  }

 private:
  struct Conn {
    int fd = -1;
    int session = -1;
    bool silent = false;
    Mac device{};
  };
  struct Item {
    std::uint64_t atMs;
    std::uint64_t seq;
    std::uint64_t conn;
    TcpOutput out;
    bool operator>(const Item& o) const { return atMs != o.atMs ? atMs > o.atMs : seq > o.seq; }
  };

  int Listen(const Ipv4& a) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The address may not be on the interface yet; connections arrive once it is.
    setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port_);
    std::memcpy(&sin.sin_addr.s_addr, a.data(), 4);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 16) != 0) {
      if (!failed_.count(a)) log_.Event("cannot listen on TCP " + std::to_string(port_) + ": " + std::strerror(errno));
      failed_[a] = true;
      close(fd);
      return -1;
    }
    return fd;
  }

  void Accept(int listener, std::uint64_t now) {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      sockaddr_in local{};
      socklen_t len = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      Ipv4 a;
      std::memcpy(a.data(), &local.sin_addr.s_addr, 4);
      std::string note;
      const int session = sim_.TcpAccept(a, now, note);
      if (session < 0) {
        log_.Event("TCP connection refused: " + note);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        continue;
      }
      const int one = 1;
      // Each reply part leaves as its own segment (a split reply must arrive split).
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn c{fd, session, sim_.TcpSilent(session), sim_.TcpDevice(session).value_or(Mac{})};
      log_.Tcp("tcp-accept", &c.device, -1, 0, {}, note);
      conns_[nextId_++] = c;
    }
  }

  void Drop(std::uint64_t id, const std::string& why) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    log_.Tcp("tcp-close", &it->second.device, -1, 0, {}, why);
    sim_.TcpClosed(it->second.session);
    close(it->second.fd);
    conns_.erase(it);
  }

  Simulator& sim_;
  Log& log_;
  std::uint16_t port_;
  std::map<Ipv4, int> listeners_;
  std::map<Ipv4, bool> failed_;
  std::map<std::uint64_t, Conn> conns_;
  std::uint64_t nextId_ = 1;  // 0 marks a listener in the poll list
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
  std::uint64_t seq_ = 0;
};

// <dir>/<MAC without colons>.image holds the bytes a goto started, .map its chunks ("address
// length" per line); each file is written whole before it appears.
void WriteImage(const std::string& dir, const Mac& mac, const RunningImage& image, Log& log) {
  std::string name = FormatMac(mac);
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  const std::string base = dir + "/" + name;
  auto put = [&](const std::string& path, const std::string& data) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  };
  std::string map;
  for (const MemoryChunk& c : image.chunks) {
    char line[48];
    std::snprintf(line, sizeof line, "0x%08X %zu\n", c.address, c.data.size());
    map += line;
  }
  const bool ok = put(base + ".map", map) &&
                  put(base + ".image", std::string(image.bytes.begin(), image.bytes.end()));
  log.Event((ok ? "image written: " : "image could not be written: ") + base + ".image");
}

void Usage() {
  std::fprintf(stderr,
               "usage: l2devsim --ifname IF [--config FILE] [--log FILE] [--ready-file FILE]\n"
               "                [--spread-ms N] [--reset-offline-ms N]\n"
               "                [--generate N --mac-base MAC [--stored A/M/G] [--name-prefix TEXT]]\n"
               "                [--device \"mac=..;name=..;fault=ipget 1 drop\"]...\n"
               "                [--image-dir DIR] [--tcp-port N (0: none)]\n");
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
  std::string ifname, configPath, logPath, readyPath, imageDir;
  std::uint32_t tcpPort = lhlib::kDeviceTcpPort;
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
    else if (a == "--image-dir") imageDir = v;
    else if (a == "--tcp-port") tcpPort = number();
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
  if (ifname.empty() || ifname.size() >= IFNAMSIZ || tcpPort > 0xFFFF) {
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
  std::optional<TcpFront> tcp;
  if (tcpPort != 0) {
    tcp.emplace(sim, log, static_cast<std::uint16_t>(tcpPort));
    tcp->Sync(NowMs());
  }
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
    std::optional<std::uint64_t> next;
    if (!queue.empty()) next = queue.top().atMs;
    if (tcp) {
      const auto due = tcp->Flush(NowMs());
      if (due && (!next || *due < *next)) next = due;
      tcp->Sync(NowMs());
    }
    for (const Mac& mac : sim.TakeSwitchedImages())
      if (!imageDir.empty()) WriteImage(imageDir, mac, *sim.Image(mac), log);
    // Device states change with time (a restart ends): with TCP on, look again often.
    std::uint64_t wait = tcp ? 10 : 1000;
    if (next) wait = std::min<std::uint64_t>(wait, *next - std::min(*next, NowMs()));
    std::vector<pollfd> fds{{fd, POLLIN, 0}};
    std::vector<std::uint64_t> owners{0};
    if (tcp) tcp->AddPollFds(fds, owners);
    const int pr = poll(fds.data(), fds.size(), (next || tcp) ? static_cast<int>(wait) : -1);
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    for (std::size_t i = 1; i < fds.size(); ++i) tcp->Handle(fds[i], owners[i], NowMs());
    if (!(fds[0].revents & POLLIN)) continue;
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
