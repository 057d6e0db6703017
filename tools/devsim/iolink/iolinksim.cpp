// iolinksim: Jaxter IO-Link masters on UDP port 4606. Run it inside a network namespace; every
// configured master answers requests whose identifier item is absent or names it, in the
// master's mode, and every request seen and reply sent is written as one JSON line.
//
//   iolinksim [--config FILE] [--master "id=..;ip=A/M/G;mode=.."]... [--generate "count=N;.."]
//             [--ifname IF] [--port N] [--reply auto|unicast|broadcast] [--log FILE] [--ready-file FILE]
//             [--http-port N] [--https-port N --cert FILE --key FILE]
#include "iolink_sim.hpp"
#include "iolink_web.hpp"
#include "sim_common.hpp"
#include "udp_platform.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <queue>
#include <sstream>
#include <string>
#include <thread>

using namespace devsim::iolink;
using Clock = std::chrono::steady_clock;

namespace {

std::string Quoted(const std::string& s) { return "\"" + devsim::JsonEscape(s) + "\""; }

std::string AddressText(in_addr a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// One JSON object per line, shared by the UDP loop and the web server threads. It must outlive
// both Simulator and WebServers, which hold references to it.
class JsonLog {
 public:
  bool Open(const std::string& path) {
    // An empty path means no log was asked for: that counts as success, and Write then does
    // nothing.
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~JsonLog() {
    if (file_) std::fclose(file_);
  }
  // fields: already formatted "key":value pairs joined by commas.
  void Write(const std::string& fields) {
    if (!file_) return;
    // The whole line goes out in one fprintf call. POSIX stdio locks the stream for the length of
    // a call, so lines from different threads do not mix; splitting this into several calls would
    // lose that.
    std::fprintf(file_, "{\"t_ms\":%llu,%s}\n", static_cast<unsigned long long>(devsim::MonotonicMs()), fields.c_str());
    // Flushed per line, so a reader following the file sees each event at once.
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// One IPv4 address of this namespace.
struct Local {
  unsigned ifindex = 0;
  in_addr address{};
  in_addr mask{};
};

std::vector<Local> LocalAddresses() {
  std::vector<Local> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    Local l;
    l.ifindex = if_nametoindex(ifa->ifa_name);
    l.address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    if (ifa->ifa_netmask) l.mask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr;
    out.push_back(l);
  }
  freeifaddrs(list);
  return out;
}

// The bytes already stand in network order, first octet first, so they are copied as they are; an
// htonl here would reverse them on a little-endian host.
in_addr ToInAddr(const Bytes4& b) {
  in_addr a{};
  std::memcpy(&a.s_addr, b.data(), 4);
  return a;
}

// A reply waiting for its time, with all that Send needs, so that it no longer depends on the
// master or the request by then.
struct Pending {
  Clock::time_point due;
  std::uint64_t seq = 0;
  std::string master;
  std::string mode;
  std::vector<std::uint8_t> reply;
  sockaddr_in to{};
  in_pktinfo info{};
  // Used through std::greater, this puts the earliest due time on top of the queue. Equal times
  // fall back to seq: of two replies due at the same instant, number 3 leaves before number 4.
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

// Turns datagrams into replies: OnDatagram asks each addressed master for its answer and queues
// it, and SendDue sends what has come due. Both run on the caller's thread and take no lock. The
// socket stays the caller's, who closes it.
class Simulator {
 public:
  Simulator(SimConfig config, int fd, JsonLog& log) : config_(std::move(config)), fd_(fd), log_(log) {}

  void OnDatagram(std::span<const std::uint8_t> data, const sockaddr_in& from, const in_pktinfo& info) {
    // Read afresh for each datagram, so addresses added or removed while the program runs are
    // taken into account.
    const auto locals = LocalAddresses();
    char ifname[IF_NAMESIZE] = {};
    if_indextoname(static_cast<unsigned>(info.ipi_ifindex), ifname);
    const bool broadcast = IsBroadcast(info.ipi_addr, locals);
    const auto view = ReadRequest(data);
    std::string fields = "\"dir\":\"in\",\"ifname\":" + Quoted(ifname) + ",\"src\":\"" + AddressText(from.sin_addr) +
                         "\",\"sport\":" + std::to_string(ntohs(from.sin_port)) + ",\"dst\":\"" +
                         AddressText(info.ipi_addr) + "\",\"len\":" + std::to_string(data.size());
    if (view) {
      fields += ",\"cmd\":" + std::to_string(view->command) + ",\"counter\":" + std::to_string(view->counter) +
                ",\"pid\":" + std::to_string(view->processId);
      if (view->identifier) fields += ",\"id\":" + Quoted(*view->identifier);
    } else {
      fields += ",\"note\":\"not a request\"";
    }
    // Logged before the check below, so datagrams that are no request also show up, with their
    // bytes.
    log_.Write(fields + ",\"hex\":\"" + devsim::Hex(data) + "\"");
    if (!view) return;

    const auto now = Clock::now();
    for (Master& m : config_.masters) {
      // A unicast request is for the master at that address; a broadcast for all.
      if (!broadcast && ToInAddr(m.current.address).s_addr != info.ipi_addr.s_addr) continue;
      // Kept from before the call, because Answer takes the master by non-const reference and
      // applies the request's effect to it.
      const Mode modeBefore = m.mode;
      auto reply = Answer(m, data, now);
      if (!reply) {
        // Silence is logged only for a master the request was meant for. With 50 masters and a
        // broadcast naming one of them, the other 49 are quiet as a matter of course and leave no
        // line.
        if (!view->identifier || *view->identifier == m.id) {
          log_.Write("\"dir\":\"silent\",\"master\":" + Quoted(m.id) + ",\"mode\":\"" + ModeName(modeBefore) +
                     "\",\"cmd\":" + std::to_string(view->command) + ",\"counter\":" + std::to_string(view->counter));
        }
        continue;
      }
      Pending p;
      p.due = now + std::chrono::milliseconds(m.replyDelayMs);
      p.seq = seq_++;
      p.master = m.id;
      p.mode = ModeName(m.mode);
      p.reply = std::move(*reply);
      p.to = ReplyDestination(from, info, locals);
      // Sends the reply out through the interface the request came in on. ipi_spec_dst stays zero
      // unless the loop below finds the master's address here.
      p.info.ipi_ifindex = info.ipi_ifindex;
      // Reply from the master's own address when this namespace holds it.
      const in_addr own = ToInAddr(m.current.address);
      for (const Local& l : locals) {
        if (l.address.s_addr == own.s_addr) p.info.ipi_spec_dst = own;
      }
      queue_.push(std::move(p));
    }
    // Replies without a delay are already due and leave now, in the order of the masters in the
    // configuration, after any older ones that are due.
    SendDue();
  }

  // Sends the replies whose time has come; returns ms until the next one (-1: none).
  int SendDue() {
    const auto now = Clock::now();
    while (!queue_.empty() && queue_.top().due <= now) {
      // top() gives a reference into the queue, so the reply has to be sent before pop() destroys
      // it.
      Send(queue_.top());
      queue_.pop();
    }
    if (queue_.empty()) return -1;
    // Rounded up, since poll takes whole milliseconds: with 0.4 ms left this gives 1. Rounding
    // down would give 0 and make the main loop spin until the reply is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(queue_.top().due - now).count());
  }

 private:
  static bool IsBroadcast(in_addr dst, const std::vector<Local>& locals) {
    if (dst.s_addr == htonl(INADDR_BROADCAST)) return true;
    for (const Local& l : locals) {
      if (l.mask.s_addr != htonl(0xFFFFFFFF) && dst.s_addr == (l.address.s_addr | ~l.mask.s_addr)) return true;
    }
    return false;
  }

  // auto: back to the sender when it lies in a subnet of the receiving interface, else a
  // broadcast to its port (a host outside our subnets still hears that).
  sockaddr_in ReplyDestination(const sockaddr_in& from, const in_pktinfo& info,
                               const std::vector<Local>& locals) const {
    bool onLink = false;
    for (const Local& l : locals) {
      if (l.ifindex == static_cast<unsigned>(info.ipi_ifindex) &&
          (l.address.s_addr & l.mask.s_addr) == (from.sin_addr.s_addr & l.mask.s_addr)) {
        onLink = true;
      }
    }
    const bool unicast = config_.reply == "unicast" || (config_.reply == "auto" && onLink);
    // Copying the sender keeps its port, so a broadcast reply still reaches the socket that asked.
    sockaddr_in to = from;
    if (!unicast) to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return to;
  }

  void Send(const Pending& p) {
    lh::udp::LocalAddress from;
    from.ifindex = static_cast<unsigned>(p.info.ipi_ifindex);
    from.address = p.info.ipi_spec_dst;
    const long n = lh::udp::platform::SendFrom(fd_, from, p.reply.data(), p.reply.size(), p.to);
    // Reads byte 12 of the reply, so a queued reply must hold at least 13 bytes.
    std::string fields = "\"dir\":\"out\",\"master\":" + Quoted(p.master) + ",\"mode\":\"" + p.mode + "\",\"to\":\"" +
                         AddressText(p.to.sin_addr) + "\",\"dport\":" + std::to_string(ntohs(p.to.sin_port)) +
                         ",\"cmd\":" + std::to_string(p.reply[12]) + ",\"len\":" + std::to_string(p.reply.size());
    if (n != static_cast<long>(p.reply.size())) fields += ",\"note\":" + Quoted(std::strerror(errno));
    log_.Write(fields + ",\"hex\":\"" + devsim::Hex(p.reply) + "\"");
  }

  SimConfig config_;
  int fd_;
  JsonLog& log_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue_;
  std::uint64_t seq_ = 0;
};

// The web API of every master on its own address, over HTTP and HTTPS.
class WebServers {
 public:
  WebServers(WebApi& api, JsonLog& log) : api_(api), log_(log) {}
  ~WebServers() { Stop(); }

  // An empty cert selects plain HTTP. Called once per address and port; on false nothing has been
  // added, and servers started earlier keep running.
  bool Start(const std::string& address, int port, const std::string& cert, const std::string& key) {
    const bool secure = !cert.empty();
    std::unique_ptr<httplib::Server> server;
    if (secure) {
      server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
      server = std::make_unique<httplib::Server>();
    }
    // Catches, among other things, a certificate or key that the TLS server could not load.
    if (!server->is_valid()) return false;
    // A master serves a connection or two at a time.
    server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    Route(*server, address, secure ? "https" : "http");
    // Binding happens here and not in the thread, so that a port in use is reported to the caller.
    // Routes are set before it, so no connection is accepted without them.
    if (!server->bind_to_port(address.c_str(), port)) return false;
    // The thread uses the plain pointer because the unique_ptr moves into servers_ next; the
    // server object itself stays where it is.
    httplib::Server* raw = server.get();
    threads_.emplace_back([raw] { raw->listen_after_bind(); });
    servers_.push_back(std::move(server));
    return true;
  }

  // Each thread sits in listen_after_bind until its server is stopped, so the stops come before
  // the joins, and the servers are freed only once no thread uses them. A second call, as from the
  // destructor after main's own, finds both lists empty.
  void Stop() {
    for (auto& s : servers_) s->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    servers_.clear();
  }

 private:
  void Log(const std::string& scheme, const std::string& address, const httplib::Request& req, int status,
           std::uint64_t length, const std::string& digest) {
    // Scheme and address come from this program and go in as they are; method and path come from
    // the client and have to be escaped to keep the line valid JSON.
    std::string fields = "\"dir\":\"web\",\"scheme\":\"" + scheme + "\",\"address\":\"" + address +
                         "\",\"method\":" + Quoted(req.method) + ",\"path\":" + Quoted(req.path) +
                         ",\"status\":" + std::to_string(status) + ",\"len\":" + std::to_string(length);
    if (!digest.empty()) fields += ",\"sha256\":\"" + digest + "\"";
    log_.Write(fields);
  }

  static void Answer(httplib::Response& res, const WebReply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
  }

  void Route(httplib::Server& server, const std::string& address, const std::string& scheme) {
    // The pattern takes in all paths, so unknown ones also reach WebApi, which gives the 404, and
    // get logged. Address and scheme are captured by copy, because the handler lives on after
    // Route returns.
    server.Get(".*", [this, address, scheme](const httplib::Request& req, httplib::Response& res) {
      const WebReply reply = api_.Handle(address, "GET", req.path, "");
      Log(scheme, address, req, reply.status, 0, "");
      Answer(res, reply);
    });
    // Makes the handler for one verb. The ContentReader form hands over the body in pieces, which
    // lets firmware be hashed without a buffer and lets an oversized configuration be cut short.
    const auto withBody = [this, address, scheme](const std::string& method) {
      return [this, address, scheme, method](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        if (method == "PUT" && WebApi::IsFirmwarePath(req.path)) {
          // Firmware is hashed as it arrives, never held whole.
          EVP_MD_CTX* ctx = EVP_MD_CTX_new();
          EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
          std::uint64_t size = 0;
          reader([&](const char* data, size_t n) {
            EVP_DigestUpdate(ctx, data, n);
            size += n;
            return true;
          });
          unsigned char md[EVP_MAX_MD_SIZE];
          unsigned mdLength = 0;
          EVP_DigestFinal_ex(ctx, md, &mdLength);
          EVP_MD_CTX_free(ctx);
          const std::string digest = devsim::Hex(std::span<const std::uint8_t>(md, mdLength));
          // A body of zero bytes is the upload's opening request: Handle answers it and no upload
          // is recorded. Otherwise Firmware records the size and digest; pieces of 4096, 4096 and
          // 808 bytes give a size of 9000.
          const WebReply reply =
              size == 0 ? api_.Handle(address, method, req.path, "") : api_.Firmware(address, req.path, size, digest);
          Log(scheme, address, req, reply.status, size, size == 0 ? "" : digest);
          Answer(res, reply);
          return;
        }
        std::string body;
        bool tooLarge = false;
        reader([&](const char* data, size_t n) {
          // Checked before appending, so the body never grows past kMaxConfigBody, which is
          // 1048576 bytes. A body of exactly that size is taken; one byte more makes the reader
          // stop.
          if (body.size() + n > kMaxConfigBody) {
            tooLarge = true;
            return false;
          }
          body.append(data, n);
          return true;
        });
        WebReply reply;
        // Handle is not called in this case, so the stored configuration stays as it was.
        if (tooLarge) {
          reply.status = 413;
        } else {
          reply = api_.Handle(address, method, req.path, body);
        }
        Log(scheme, address, req, reply.status, body.size(), "");
        Answer(res, reply);
      };
    };
    server.Put(".*", withBody("PUT"));
    server.Post(".*", withBody("POST"));
  }

  WebApi& api_;
  JsonLog& log_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
};

void Usage() {
  std::fprintf(stderr,
               "usage: iolinksim [--config FILE] [--master \"id=..;ip=A/M/G;mode=..\"]... [--generate \"count=N;..\"]\n"
               "                 [--ifname IF] [--port N] [--reply auto|unicast|broadcast]\n"
               "                 [--log FILE] [--ready-file FILE]\n"
               "                 [--http-port N] [--https-port N --cert FILE --key FILE]\n");
}

}  // namespace

// Exits with 2 for bad options or configuration, 1 when the log, the socket or a web server cannot
// be set up, and 0 after a requested stop.
int main(int argc, char** argv) {
  std::string configPath, ifname, logPath, readyPath, reply, cert, key;
  long httpPort = 0, httpsPort = 0;
  std::vector<std::pair<bool, std::string>> specs;  // (generate, spec) in command-line order
  long port = 4606;
  const auto options = devsim::OptionPairs(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  for (const auto& [a, v] : *options) {
    if (a == "--config")
      configPath = v;
    else if (a == "--master")
      specs.emplace_back(false, v);
    else if (a == "--generate")
      specs.emplace_back(true, v);
    else if (a == "--ifname")
      ifname = v;
    else if (a == "--log")
      logPath = v;
    else if (a == "--ready-file")
      readyPath = v;
    else if (a == "--reply")
      reply = v;
    else if (a == "--cert")
      cert = v;
    else if (a == "--key")
      key = v;
    else if (a == "--http-port" || a == "--https-port") {
      // Zero is refused because it is the value that means "not serving" further down.
      const auto n = devsim::ParseNumber(v, 65535);
      if (!n || *n == 0) {
        Usage();
        return 2;
      }
      (a == "--http-port" ? httpPort : httpsPort) = static_cast<long>(*n);
    } else if (a == "--port") {
      const auto n = devsim::ParseNumber(v, 65535);
      // Text that is not a valid port becomes 0 and so ends in the same usage message as an
      // explicit 0.
      port = n ? static_cast<long>(*n) : 0;
      if (port <= 0) {
        Usage();
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }

  SimConfig config;
  std::string error;
  if (!configPath.empty()) {
    std::string text;
    if (!devsim::ReadTextFile(configPath, text)) {
      std::fprintf(stderr, "iolinksim: cannot read %s\n", configPath.c_str());
      return 2;
    }
    auto parsed = ParseConfig(text, &error);
    if (!parsed) {
      std::fprintf(stderr, "iolinksim: %s: %s\n", configPath.c_str(), error.c_str());
      return 2;
    }
    config = std::move(*parsed);
  }
  // Runs after the file has been read, because that replaces config as a whole. Where --config
  // stands among the options therefore makes no difference.
  for (const auto& [generate, spec] : specs) {
    if (!(generate ? ApplyGenerateSpec(spec, config, &error) : ApplyMasterSpec(spec, config, &error))) {
      std::fprintf(stderr, "iolinksim: %s: %s\n", spec.c_str(), error.c_str());
      return 2;
    }
  }
  // Without the option, the value from the configuration file stands, or else the default "auto".
  if (!reply.empty()) {
    if (reply != "auto" && reply != "unicast" && reply != "broadcast") {
      Usage();
      return 2;
    }
    config.reply = reply;
  }
  if (config.masters.empty()) {
    std::fprintf(stderr, "iolinksim: no master configured\n");
    return 2;
  }

  // Declared before the web servers and the simulator, so it is destroyed after them.
  JsonLog log;
  if (!log.Open(logPath)) {
    std::fprintf(stderr, "iolinksim: cannot open log %s\n", logPath.c_str());
    return 1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      (!ifname.empty() && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), ifname.size()) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::fprintf(stderr, "iolinksim: cannot listen on UDP %ld: %s\n", port, std::strerror(errno));
    return 1;
  }

  if (httpsPort != 0 && (cert.empty() || key.empty())) {
    std::fprintf(stderr, "iolinksim: --https-port needs --cert and --key\n");
    return 2;
  }
  WebApi web;
  // All masters are added before the first server starts, so no early request meets a missing
  // entry.
  for (const Master& m : config.masters) web.Add(m);
  WebServers servers(web, log);
  for (const Master& m : config.masters) {
    const std::string address = FormatAddress(m.current.address);
    // A port of 0 skips that scheme. If one server fails, leaving main destroys servers, which
    // stops those already running.
    if ((httpPort != 0 && !servers.Start(address, static_cast<int>(httpPort), "", "")) ||
        (httpsPort != 0 && !servers.Start(address, static_cast<int>(httpsPort), cert, key))) {
      std::fprintf(stderr, "iolinksim: cannot serve the web API on %s\n", address.c_str());
      return 1;
    }
  }

  devsim::StopOnSignals();
  log.Write("\"dir\":\"event\",\"note\":" + Quoted("listening on UDP " + std::to_string(port) + " with " +
                                                   std::to_string(config.masters.size()) + " master(s)"));
  // Written only once the UDP socket and the web ports are bound, so whoever waits for the file
  // can send at once; datagrams that arrive before the loop starts wait in the socket.
  devsim::WriteReadyFile(readyPath);

  // Takes over config, which must not be used below this line.
  Simulator sim(std::move(config), fd, log);
  int wait = -1;
  std::vector<std::uint8_t> buffer(2048);
  while (!devsim::StopRequested()) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 200 ms so that a stop request is noticed soon: with nothing queued it waits
    // 200, with a reply due in 50 ms it waits 50, and with one due in 500 ms it wakes in between.
    const int rc = poll(&p, 1, wait < 0 ? 200 : std::min(wait, 200));
    if (rc > 0) {
      sockaddr_in from{};
      // The CMSG macros read this buffer as cmsghdr structures, so it needs their alignment.
      alignas(cmsghdr) char control[256];
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Does not block even if the datagram poll announced is gone, as when the kernel drops it
      // for a bad checksum.
      const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
      // An empty datagram gives 0 and is passed on too, so it reaches the log; only errors are
      // skipped.
      if (n >= 0) {
        in_pktinfo info{};
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
          if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO)
            std::memcpy(&info, CMSG_DATA(cm), sizeof info);
        }
        sim.OnDatagram(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), from, info);
      }
    }
    // Also runs when poll timed out, as delayed replies come due without new traffic.
    wait = sim.SendDue();
  }
  // Joins the web threads while web and log still exist. Replies still queued in sim are dropped
  // unsent.
  servers.Stop();
  close(fd);
  return 0;
}
