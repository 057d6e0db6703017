// l2devsim: device servers on one Ethernet interface. Run it inside a network namespace on a
// veth end; it answers identify, IP settings get and set, reset and the boot loader's writes
// and goto for every configured device on layer 2, and TCP port 4606 on each device's current
// address; it writes every frame and TCP message it sees or sends as one JSON line.
//
//   l2devsim --ifname IF [--config FILE] [--log FILE] [--ready-file FILE]
//            [--spread-ms N] [--reset-offline-ms N] [--generate N --mac-base MAC
//            [--stored A/M/G] [--name-prefix TEXT]] [--device "key=value;key=value..."]
//            [--image-dir DIR] [--tcp-port N]
#include "event_loop.hpp"
#include "l2sim.hpp"
#include "sim_common.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <sstream>
#include <string>

using namespace devsim::l2;

namespace {

using devsim::Hex;

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // An escape is six characters and a terminator, so seven of the eight bytes are used.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Owns the log file. Without a path file_ stays null and each writing method returns at once, so
// callers log without asking whether a log exists. A record is built whole, written and flushed,
// so a program following the file can read it as soon as the call returns.
class Log {
 public:
  // An empty path counts as success and leaves logging off. Append mode keeps the records of
  // earlier runs. On false, errno is still that of fopen, and main prints it.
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
    std::string line = "{\"t_ms\":" + std::to_string(devsim::MonotonicMs()) + ",\"dir\":\"" + dir + "\"";
    // Two MACs of 6 bytes and the 2-byte ethertype make 14; a shorter frame is logged with its
    // length and bytes only.
    if (frame.size() >= 14) {
      Mac dst, src;
      std::copy_n(frame.begin(), 6, dst.begin());
      std::copy_n(frame.begin() + 6, 6, src.begin());
      char type[8];
      std::snprintf(type, sizeof type, "%02x%02x", frame[12], frame[13]);
      line += ",\"dst\":\"" + FormatMac(dst) + "\",\"src\":\"" + FormatMac(src) + "\",\"ethertype\":\"" + type + "\"";
    }
    // The byte is logged for every frame that reaches this offset, whatever its ethertype, so cmd
    // means something only for administration frames.
    if (frame.size() > lhlib::kOffCommand) line += ",\"cmd\":" + std::to_string(frame[lhlib::kOffCommand]);
    line += ",\"len\":" + std::to_string(frame.size());
    if (device) line += ",\"device\":\"" + FormatMac(*device) + "\"";
    if (!note.empty()) line += ",\"note\":" + JsonString(note);
    line += ",\"hex\":\"" + Hex(frame) + "\"}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  // Records a reply that a fault held back. No frame bytes come with it, so the record has neither
  // len nor hex.
  void Dropped(const Dropped& d) {
    if (!file_) return;
    const std::string line = "{\"t_ms\":" + std::to_string(devsim::MonotonicMs()) + ",\"dir\":\"drop\",\"device\":\"" +
                             FormatMac(d.device) + "\",\"cmd\":" + std::to_string(d.command) +
                             ",\"note\":" + JsonString(d.note) + "}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  // One TCP message or reply: dir is "tcp-in" or "tcp-out"; head holds its first bytes.
  void Tcp(const char* dir, const Mac* device, int cmd, std::size_t len, std::span<const std::uint8_t> head,
           const std::string& note) {
    if (!file_) return;
    std::string line = "{\"t_ms\":" + std::to_string(devsim::MonotonicMs()) + ",\"dir\":\"" + dir + "\"";
    // A negative cmd leaves the field out; replies, accepts and closes pass -1 because only
    // received messages have a parsed header.
    if (cmd >= 0) line += ",\"cmd\":" + std::to_string(cmd);
    // len is the full size of the message, while head may hold less: Flush passes at most 16
    // bytes, so a 120-byte reply is logged with len 120 and 16 bytes of hex.
    line += ",\"len\":" + std::to_string(len);
    if (device) line += ",\"device\":\"" + FormatMac(*device) + "\"";
    if (!note.empty()) line += ",\"note\":" + JsonString(note);
    line += ",\"hex\":\"" + Hex(head) + "\"}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  void Event(const std::string& text) {
    if (!file_) return;
    const std::string line = "{\"t_ms\":" + std::to_string(devsim::MonotonicMs()) +
                             ",\"dir\":\"event\",\"note\":" + JsonString(text) + "}\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// A frame waiting for its time. Under std::greater the priority queue puts the earliest atMs on
// top, and seq decides ties: of two frames due at 100 with seq 5 and 3, number 3 leaves first.
// Without seq, frames due in the same millisecond could leave in a different order than they were
// made.
struct Scheduled {
  std::uint64_t atMs;
  std::uint64_t seq;
  Outgoing out;
  bool operator>(const Scheduled& o) const { return atMs != o.atMs ? atMs > o.atMs : seq > o.seq; }
};

// TCP port 4606 of the devices: one listener per device address while the device is not
// restarting (so a restarting device refuses connections), the accepted connections, and
// the replies due on them. Every socket is watched by the loop while it is open, so a wake-up
// costs the same with one device or thousands.
class TcpFront {
 public:
  // Keeps references only, so sim, log and loop must outlive the front. The callbacks given to the
  // loop capture this, so the object must stay at one address while the loop runs.
  TcpFront(Simulator& sim, Log& log, std::uint16_t port, lhdrv::EventLoop& loop)
      : sim_(sim), log_(log), port_(port), loop_(loop) {}
  // Closes the descriptors without telling the loop, so the loop must not run again afterwards;
  // main destroys the front after Run has returned.
  ~TcpFront() {
    for (auto& [addr, fd] : listeners_) close(fd);
    for (auto& [id, c] : conns_) close(c.fd);
  }

  // Opens and closes listeners to follow the devices' addresses and states.
  // Looked at again when a frame changed a device or a tick passed (restarts end with time),
  // not on every turn: the walk over every device must not be paid per frame.
  void Sync(std::uint64_t now) {
    // With the last walk at 1000 and no change since, calls up to 1009 return here and the call at
    // 1010 walks again. A changed counter gets through at once.
    if (synced_ && sim_.Changes() == changes_ && now < syncedAt_ + kSyncTickMs) return;
    synced_ = true;
    changes_ = sim_.Changes();
    syncedAt_ = now;
    const std::vector<Ipv4> want = sim_.TcpAddresses(now);
    std::map<Ipv4, int> kept;
    for (const Ipv4& a : want) {
      // A listener still wanted moves from listeners_ to kept. What remains in listeners_ after
      // the loop belongs to addresses no longer wanted, and those are closed below. Sockets that
      // stay are never reopened, so connections waiting on them survive.
      auto it = listeners_.find(a);
      if (it != listeners_.end()) {
        kept.emplace(a, it->second);
        listeners_.erase(it);
        continue;
      }
      // An address that could not be opened is not kept, so the next walk tries it again.
      const int fd = Listen(a);
      if (fd >= 0) kept.emplace(a, fd);
    }
    for (auto& [addr, fd] : listeners_) Close(fd);
    listeners_ = std::move(kept);
  }

  // Sends what is due; the time of the next output still to come.
  std::optional<std::uint64_t> Flush(std::uint64_t now) {
    while (!queue_.empty() && queue_.top().atMs <= now) {
      // A copy, because pop destroys the element that top refers to, and the item is needed until
      // the end of the turn.
      const Item item = queue_.top();
      queue_.pop();
      auto it = conns_.find(item.conn);
      // The connection may have ended while its output waited. Outputs name an id that is not used
      // again, not a descriptor, so a late one cannot reach a newer connection that got the same
      // descriptor number.
      if (it == conns_.end()) continue;
      Conn& c = it->second;
      // An output without data serves only to close the connection.
      if (!item.out.data.empty()) {
        std::string note = item.out.note;
        const ssize_t n = send(c.fd, item.out.data.data(), item.out.data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failed send returns -1 and gets the same note as a partial one; the remaining bytes
        // are not queued again.
        if (n != static_cast<ssize_t>(item.out.data.size()))
          note += (note.empty() ? "" : "; ") + std::string("short send");
        const std::size_t head = std::min<std::size_t>(item.out.data.size(), 16);
        log_.Tcp("tcp-out", &c.device, -1, item.out.data.size(), {item.out.data.data(), head}, note);
      }
      // Closing comes after the send, so one output can carry the last bytes and the end of the
      // connection.
      if (item.out.close) Drop(item.conn, item.out.note);
    }
    if (queue_.empty()) return std::nullopt;
    return queue_.top().atMs;
  }

 private:
  // An accepted connection. session is the handle the simulator gave out in TcpAccept and must be
  // returned through TcpClosed; device is kept here just for the log.
  struct Conn {
    int fd = -1;
    int session = -1;
    bool silent = false;
    Mac device{};
  };
  // One output on one connection, ordered like Scheduled: by time, then by the order of queueing,
  // so the parts of a split reply keep their order even when due together.
  struct Item {
    std::uint64_t atMs;
    std::uint64_t seq;
    std::uint64_t conn;
    TcpOutput out;
    bool operator>(const Item& o) const { return atMs != o.atMs ? atMs > o.atMs : seq > o.seq; }
  };

  // Reads until the socket has nothing more and passes each piece to the simulator, which returns
  // the messages it recognised and the outputs to make. The owner is looked up by id, so an event
  // for a connection already dropped does nothing.
  void OnConn(std::uint64_t owner, std::uint32_t events) {
    auto it = conns_.find(owner);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    // EPOLLHUP and EPOLLERR are reported without being asked for. Data from the peer stays unread
    // in the kernel, as from a device that accepts and then hangs.
    if (c.silent) {
      if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Drop(owner, "peer closed a silent connection");
      return;
    }
    std::uint8_t buf[16384];
    for (;;) {
      const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      // Zero is an orderly end by the peer. Would-block and an interrupted call are not failures
      // and fall through to the plain return below.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(owner, n == 0 ? "peer closed" : std::string("receive failed: ") + std::strerror(errno));
        // Drop has erased the connection, so c no longer refers to anything and must not be
        // touched.
        return;
      }
      if (n < 0) return;
      std::vector<TcpOutput> out;
      std::vector<TcpSeen> seen;
      sim_.TcpReceive(c.session, {buf, static_cast<std::size_t>(n)}, devsim::MonotonicMs(), out, seen);
      for (const TcpSeen& m : seen) log_.Tcp("tcp-in", &c.device, m.header.command, m.header.length, m.head, m.note);
      // Nothing is sent from here. Even an output due now goes through the queue, where Flush
      // sends it on the next turn in order with the others.
      for (TcpOutput& o : out) queue_.push({o.atMs, seq_++, owner, std::move(o)});
    }
  }

  // Returns a watched, listening descriptor, or -1 with nothing left open.
  int Listen(const Ipv4& a) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Old connections of this address can linger in TIME_WAIT after a restart, and without this
    // option bind would be refused while they do.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The address may not be on the interface yet; connections arrive once it is.
    setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port_);
    std::memcpy(&sin.sin_addr.s_addr, a.data(), 4);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 16) != 0) {
      // Sync retries a failing address at every walk, so the failure is logged once per address
      // rather than up to a hundred times a second.
      if (!failed_.count(a)) log_.Event("cannot listen on TCP " + std::to_string(port_) + ": " + std::strerror(errno));
      failed_[a] = true;
      close(fd);
      return -1;
    }
    // The callback keeps the descriptor number, which holds because Close ends the watch before
    // the number can be given to another socket.
    if (!loop_.Watch(fd, EPOLLIN, [this, fd](std::uint32_t) { Accept(fd, devsim::MonotonicMs()); })) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The watch must end first: once closed, the number may belong to a new socket, and a late
  // Unwatch would hit that one.
  void Close(int fd) {
    loop_.Unwatch(fd);
    close(fd);
  }

  void Accept(int listener, std::uint64_t now) {
    // Takes all connections waiting; the listener is non-blocking, so accept4 fails when none is
    // left and ends the loop.
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      sockaddr_in local{};
      socklen_t len = sizeof local;
      // The local address tells which device was called, as the callback knows only the listener's
      // descriptor.
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      Ipv4 a;
      std::memcpy(a.data(), &local.sin_addr.s_addr, 4);
      std::string note;
      const int session = sim_.TcpAccept(a, now, note);
      if (session < 0) {
        log_.Event("TCP connection refused: " + note);
        // Linger switched on with a time of zero makes close send a reset instead of an orderly
        // end, so the client sees a refusal.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        continue;
      }
      const int one = 1;
      // Each reply part leaves as its own segment (a split reply must arrive split).
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn c{fd, session, sim_.TcpSilent(session), sim_.TcpDevice(session).value_or(Mac{})};
      // A silent connection is never read; only its end is noticed.
      const std::uint64_t id = nextId_;
      if (!loop_.Watch(fd, c.silent ? EPOLLRDHUP : (EPOLLIN | EPOLLRDHUP),
                       [this, id](std::uint32_t events) { OnConn(id, events); })) {
        log_.Event(std::string("TCP connection dropped: ") + std::strerror(errno));
        // The simulator has already opened a session for this connection, and no entry in conns_
        // will exist to end it later.
        sim_.TcpClosed(session);
        close(fd);
        continue;
      }
      log_.Tcp("tcp-accept", &c.device, -1, 0, {}, note);
      conns_[nextId_++] = c;
    }
  }

  // The one way a stored connection ends while the loop runs, whether the peer, an error or the
  // simulated device ends it. The entry is erased last because the steps before it read it, and
  // callers holding a reference to it must not use that afterwards.
  void Drop(std::uint64_t id, const std::string& why) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    log_.Tcp("tcp-close", &it->second.device, -1, 0, {}, why);
    sim_.TcpClosed(it->second.session);
    Close(it->second.fd);
    conns_.erase(it);
  }

  Simulator& sim_;
  Log& log_;
  std::uint16_t port_;
  lhdrv::EventLoop& loop_;
  std::map<Ipv4, int> listeners_;
  static constexpr std::uint64_t kSyncTickMs = 10;
  bool synced_ = false;
  std::uint64_t changes_ = 0;
  std::uint64_t syncedAt_ = 0;
  std::map<Ipv4, bool> failed_;
  std::map<std::uint64_t, Conn> conns_;
  std::uint64_t nextId_ = 1;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
  std::uint64_t seq_ = 0;
};

// <dir>/<MAC without colons>.image holds the bytes a goto started, .map its chunks ("address
// length" per line); each file is written whole before it appears.
void WriteImage(const std::string& dir, const Mac& mac, const RunningImage& image, Log& log) {
  std::string name = FormatMac(mac);
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  const std::string base = dir + "/" + name;
  // The temporary file lies in the same directory because rename cannot cross file systems. The
  // rename replaces an older file in one step, so a reader finds either the old content or the
  // new.
  auto put = [&](const std::string& path, const std::string& data) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is tested because buffered data may fail only when it is flushed, and it comes first
    // in the condition so that the file is closed after a short write too.
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  };
  std::string map;
  for (const MemoryChunk& c : image.chunks) {
    char line[48];
    // The longest line is 2 + 8 + 1 + 20 + 1 = 32 characters, which fits the buffer with its
    // terminator.
    std::snprintf(line, sizeof line, "0x%08X %zu\n", c.address, c.data.size());
    map += line;
  }
  // The map goes first, so once the new image appears its map is already in place; if the map
  // fails, the image is not touched.
  const bool ok = put(base + ".map", map) && put(base + ".image", std::string(image.bytes.begin(), image.bytes.end()));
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

// What the command line asks for.
struct Options {
  // An empty string means the option was not given.
  std::string ifname, configPath, logPath, readyPath, imageDir;
  // Zero switches the TCP side off altogether.
  std::uint32_t tcpPort = lhlib::kDeviceTcpPort;
  // Optional, so that BuildConfig can tell an option left out, which keeps the configuration
  // file's value, from an explicit 0, which replaces it.
  std::optional<std::uint32_t> spreadMs, offlineMs;
  unsigned generate = 0;
  std::optional<Mac> macBase;
  IpInfo storedBase{{10, 0, 0, 1}, {255, 255, 0, 0}, {10, 0, 0, 254}};
  std::string namePrefix = "SIM-";
  std::vector<std::string> deviceArgs;
};

// Exit status of a start that failed: the command line (2) or the system (1).
constexpr int kBadCommandLine = 2;
constexpr int kSystemFailure = 1;

// Returns nothing after printing what was wrong. A repeated option replaces its earlier value,
// except --device, which adds one device each time.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const auto pairs = devsim::OptionPairs(argc, argv);
  if (!pairs) {
    Usage();
    return std::nullopt;
  }
  for (const auto& option : *pairs) {
    const std::string& a = option.first;
    const std::string& v = option.second;  // named, not bound: lambdas capture it
    std::optional<std::uint64_t> n;
    // Takes plain and optional fields alike. A refused number leaves the field alone and n empty,
    // which the check after the chain turns into the error message.
    auto number = [&](auto& field, std::uint64_t max) {
      n = devsim::ParseNumber(v, max);
      if (n) field = static_cast<std::uint32_t>(*n);
    };
    bool isNumber = true;
    if (a == "--tcp-port")
      number(o.tcpPort, 0xFFFF);
    else if (a == "--spread-ms")
      number(o.spreadMs, 0xFFFFFFFF);
    else if (a == "--reset-offline-ms")
      number(o.offlineMs, 0xFFFFFFFF);
    else if (a == "--generate")
      number(o.generate, 0xFFFFFFFF);
    else
      isNumber = false;
    if (isNumber) {
      if (!n) {
        std::fprintf(stderr, "l2devsim: %s wants a number\n", a.c_str());
        return std::nullopt;
      }
      continue;
    }
    if (a == "--ifname")
      o.ifname = v;
    else if (a == "--config")
      o.configPath = v;
    else if (a == "--log")
      o.logPath = v;
    else if (a == "--ready-file")
      o.readyPath = v;
    else if (a == "--image-dir")
      o.imageDir = v;
    else if (a == "--mac-base")
      o.macBase = ParseMac(v);
    else if (a == "--stored") {
      const auto ip = ParseIpTriple(v);
      if (!ip) {
        std::fprintf(stderr, "l2devsim: --stored wants address/mask/gateway\n");
        return std::nullopt;
      }
      o.storedBase = *ip;
    } else if (a == "--name-prefix")
      o.namePrefix = v;
    else if (a == "--device")
      o.deviceArgs.push_back(v);
    else {
      Usage();
      return std::nullopt;
    }
  }
  // IFNAMSIZ counts the terminator, so on Linux, where it is 16, a name has at most 15 characters.
  if (o.ifname.empty() || o.ifname.size() >= IFNAMSIZ) {
    Usage();
    return std::nullopt;
  }
  return o;
}

// The devices: the configuration file, then generated devices, then each --device.
std::optional<SimConfig> BuildConfig(const Options& o, int* status) {
  // status is set ahead of each stage so that an early return carries the right exit code: 1 while
  // the file is read, 2 for the options after it. Success leaves it at 2, and main reads it only
  // when no configuration came back.
  SimConfig config;
  std::string error;
  *status = kSystemFailure;
  if (!o.configPath.empty()) {
    std::string text;
    if (!devsim::ReadTextFile(o.configPath, text)) {
      std::fprintf(stderr, "l2devsim: cannot read %s\n", o.configPath.c_str());
      return std::nullopt;
    }
    auto parsed = ParseConfig(text, &error);
    if (!parsed) {
      std::fprintf(stderr, "l2devsim: %s: %s\n", o.configPath.c_str(), error.c_str());
      return std::nullopt;
    }
    config = std::move(*parsed);
  }
  *status = kBadCommandLine;
  // Applied after the file, so the command line wins.
  if (o.spreadMs) config.spreadMs = *o.spreadMs;
  if (o.offlineMs) config.resetOfflineMs = *o.offlineMs;
  if (o.generate > 0) {
    // A --mac-base that could not be parsed leaves macBase empty as well and ends here.
    if (!o.macBase) {
      std::fprintf(stderr, "l2devsim: --generate needs --mac-base\n");
      return std::nullopt;
    }
    // The empty template gives these devices default fields; only MAC, stored settings and name
    // are set. Other values for generated devices need a [generate] section in the file.
    if (!GenerateDevices(config, o.generate, *o.macBase, o.storedBase, o.namePrefix, DeviceConfig{}, &error)) {
      std::fprintf(stderr, "l2devsim: %s\n", error.c_str());
      return std::nullopt;
    }
  }
  for (const std::string& spec : o.deviceArgs) {
    DeviceConfig d;
    const auto items = devsim::SplitKeyValues(spec, ';', &error);
    bool ok = items.has_value();
    // Stops at the first item refused, so error still holds that item's message.
    for (std::size_t i = 0; ok && i < items->size(); ++i)
      ok = SetDeviceField(d, (*items)[i].first, (*items)[i].second, &error);
    if (!ok) {
      std::fprintf(stderr, "l2devsim: --device %s: %s\n", spec.c_str(), error.c_str());
      return std::nullopt;
    }
    config.devices.push_back(std::move(d));
  }
  return config;
}

// A packet socket on the interface that sees every frame, the devices' MACs included.
int OpenPacketSocket(const std::string& ifname, unsigned* ifindex) {
  *ifindex = if_nametoindex(ifname.c_str());
  if (*ifindex == 0) {
    std::fprintf(stderr, "l2devsim: no interface %s\n", ifname.c_str());
    return -1;
  }
  // A raw packet socket needs the CAP_NET_RAW capability. The frames carry their Ethernet header
  // in both directions, and ETH_P_ALL also delivers what the host itself sends.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) {
    std::fprintf(stderr, "l2devsim: packet socket: %s\n", std::strerror(errno));
    return -1;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = static_cast<int>(*ifindex);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    std::fprintf(stderr, "l2devsim: bind %s: %s\n", ifname.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  // The devices' MACs are not the interface's own.
  packet_mreq mr{};
  // The kernel ends the promiscuous mode by itself when the socket closes, so no matching call is
  // needed.
  mr.mr_ifindex = static_cast<int>(*ifindex);
  mr.mr_type = PACKET_MR_PROMISC;
  setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  // 4 << 20 is 4 MiB, room for a burst that arrives while a turn is still working. The kernel may
  // grant less, as its own limit applies.
  int rcvbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  return fd;
}

// The simulator on its socket: replies leave when due, frames and TCP messages are answered,
// until a signal asks it to stop.
class FrameLoop {
 public:
  // loop: also watches the TCP front's sockets.
  FrameLoop(Simulator& sim, Log& log, int fd, lhdrv::EventLoop& loop, unsigned ifindex, std::optional<TcpFront>& tcp,
            const std::string& imageDir)
      : sim_(sim), log_(log), fd_(fd), loop_(loop), ifindex_(ifindex), tcp_(tcp), imageDir_(imageDir) {}

  // Each turn sends the frames due, then the TCP outputs due, brings the listeners up to date,
  // writes images of devices that switched, and sleeps until the earlier of the two queues needs
  // it. New requests are handled inside Wait, so their replies leave on the next turn at the
  // earliest.
  void Run() {
    if (!loop_.Watch(fd_, EPOLLIN, [this](std::uint32_t events) {
          if (events & EPOLLIN) ReceiveFrames();
        })) {
      log_.Event(std::string("cannot watch the frame socket: ") + std::strerror(errno));
      return;
    }
    while (!devsim::StopRequested()) {
      SendDue();
      std::optional<std::uint64_t> next;
      if (!queue_.empty()) next = queue_.top().atMs;
      if (tcp_) {
        const auto due = tcp_->Flush(devsim::MonotonicMs());
        // The sleep must end for whichever queue is due first.
        if (due && (!next || *due < *next)) next = due;
        tcp_->Sync(devsim::MonotonicMs());
      }
      for (const Mac& mac : sim_.TakeSwitchedImages())
        if (!imageDir_.empty()) WriteImage(imageDir_, mac, *sim_.Image(mac), log_);
      Wait(next);
    }
  }

 private:
  void SendDue() {
    // Read once, so the pass ends even if more frames fall due while it sends.
    const std::uint64_t now = devsim::MonotonicMs();
    while (!queue_.empty() && queue_.top().atMs <= now) {
      // o lives inside the queue, so pop has to wait until the frame has been sent and logged.
      const Outgoing& o = queue_.top().out;
      sockaddr_ll to{};
      to.sll_family = AF_PACKET;
      to.sll_ifindex = static_cast<int>(ifindex_);
      to.sll_halen = 6;
      std::copy_n(o.frame.begin(), std::min<std::size_t>(6, o.frame.size()), to.sll_addr);
      std::string note = o.note;
      if (sendto(fd_, o.frame.data(), o.frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        note += (note.empty() ? "" : "; ") + std::string("send failed: ") + std::strerror(errno);
      log_.Frame("out", o.frame, note, &o.device);
      queue_.pop();
    }
  }

  // Waits for frames, TCP or the next reply due, and handles what came.
  void Wait(std::optional<std::uint64_t> next) {
    // Device states change with time (a restart ends): with TCP on, look again often.
    std::uint64_t wait = tcp_ ? 10 : 1000;
    // Subtracting the smaller of the two keeps the unsigned result from wrapping: next 507 at time
    // 500 waits 7, while next 500 at time 520 waits 0 instead of an enormous time.
    if (next) wait = std::min<std::uint64_t>(wait, *next - std::min(*next, devsim::MonotonicMs()));
    std::optional<std::chrono::milliseconds> deadline;
    // With TCP off and nothing queued there is no deadline, so an idle simulator is not woken for
    // nothing. The deadline is a point on the monotonic clock, not a duration.
    if (next || tcp_) deadline = std::chrono::milliseconds(devsim::MonotonicMs() + wait);
    loop_.RunOnce(deadline);
  }

  // Takes every frame waiting, so a burst is answered in one pass.
  void ReceiveFrames() {
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // Usually this means that no frame is waiting; other errors end the pass too.
      if (n < 0) break;
      // Frames the host itself sends on the interface, such as its TCP segments, also reach this
      // socket, and they are not requests to the devices.
      if (from.sll_pkttype == PACKET_OUTGOING) continue;
      // The view points into buf_ and holds only until the next recvfrom.
      const std::span<const std::uint8_t> frame(buf_.data(), static_cast<std::size_t>(n));
      std::string note;
      // Kept as members and emptied here, so their memory is reused from frame to frame.
      out_.clear();
      dropped_.clear();
      sim_.Receive(frame, devsim::MonotonicMs(), out_, dropped_, note);
      // Logged after Receive because the note is its verdict; the record still precedes those of
      // the replies the frame caused.
      log_.Frame("in", frame, note, nullptr);
      for (const Dropped& d : dropped_) log_.Dropped(d);
      for (Outgoing& o : out_) queue_.push({o.atMs, seq_++, std::move(o)});
    }
  }

  Simulator& sim_;
  Log& log_;
  // Borrowed: main opens it and closes it after Run.
  const int fd_;
  lhdrv::EventLoop& loop_;
  const unsigned ifindex_;
  // The optional that main owns; it is empty when TCP is off.
  std::optional<TcpFront>& tcp_;
  const std::string& imageDir_;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> queue_;
  std::uint64_t seq_ = 0;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(65536);
  std::vector<Outgoing> out_;
  std::vector<Dropped> dropped_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) return kBadCommandLine;
  int status = 0;
  auto config = BuildConfig(*options, &status);
  if (!config) return status;

  // Declared ahead of the loop, the simulator and the front, because the front refers to all three
  // and locals are destroyed in reverse order.
  Log log;
  if (!log.Open(options->logPath)) {
    std::fprintf(stderr, "l2devsim: cannot open log %s: %s\n", options->logPath.c_str(), std::strerror(errno));
    return kSystemFailure;
  }
  unsigned ifindex = 0;
  const int fd = OpenPacketSocket(options->ifname, &ifindex);
  if (fd < 0) return kSystemFailure;
  lhdrv::EventLoop loop;
  devsim::StopOnSignals();

  Simulator sim(std::move(*config));
  std::optional<TcpFront> tcp;
  if (options->tcpPort != 0) {
    tcp.emplace(sim, log, static_cast<std::uint16_t>(options->tcpPort), loop);
    // The listeners are opened before the ready file is written, so a script that waits for the
    // file can connect straight away.
    tcp->Sync(devsim::MonotonicMs());
  }
  log.Event("ready on " + options->ifname + " with " + std::to_string(sim.DeviceCount()) + " devices");
  devsim::WriteReadyFile(options->readyPath);

  FrameLoop(sim, log, fd, loop, ifindex, tcp, options->imageDir).Run();
  log.Event("stopped");
  // The front goes while the loop, the simulator and the log it refers to still exist.
  tcp.reset();
  close(fd);
  return 0;
}
