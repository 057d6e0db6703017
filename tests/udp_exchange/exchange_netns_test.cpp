// The exchange on a host with several segments, each device in a namespace of its own:
//   host eth0 10.1.0.1/24 + 10.3.0.1/24  <->  dev0 10.1.0.2/24 (+ 10.1.0.9, a stranger)
//   host eth1 10.2.0.1/24                <->  dev1 10.2.0.2/24
//   host eth2 10.4.0.1/24                <->  dev2 192.168.77.5/24 (outside every host subnet)
#include "netns.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

using namespace lh::udp;
using namespace lh::test;
using namespace std::chrono_literals;

namespace {

// `fromPort` is in host byte order, so a test can hand it straight to `SendTo` to answer the
// sender.
struct Datagram {
  std::string data;
  std::string fromAddress;
  std::uint16_t fromPort = 0;
};

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so a
// descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The swap leaves the old descriptor in `o`, so it is closed when `o` is destroyed and not at
  // the assignment.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A device's socket in its namespace: tied to its interface, bound to `address` (or any).
Fd DeviceSocket(const NetNs& ns, const std::string& ifname, const char* address, std::uint16_t port) {
  // A socket belongs for life to the network namespace it was created in. The guard is therefore
  // needed only during this function, and the test can use the returned socket from any thread
  // afterwards.
  NsGuard in(ns);
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // Lets a wildcard listener and sockets bound to single addresses share one port in the same
  // namespace, as the late-reply test needs. On Linux each of the UDP sockets must set it before
  // `bind`.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  EXPECT_EQ(setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), ifname.size()), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address != nullptr) inet_pton(AF_INET, address, &a.sin_addr);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
  return fd;
}

std::optional<Datagram> Receive(const Fd& fd, std::chrono::milliseconds timeout) {
  pollfd p{fd.get(), POLLIN, 0};
  // A timeout (0) and a poll error (negative) both end as an empty result, so callers cannot tell
  // them apart.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return Datagram{std::string(buf, static_cast<std::size_t>(n)), text, ntohs(from.sin_port)};
}

// The `quiet` wait starts anew after each datagram, so this returns only after a gap of that
// length. A sender that never pauses would keep it running.
std::vector<Datagram> ReceiveAll(const Fd& fd, std::chrono::milliseconds quiet) {
  std::vector<Datagram> all;
  while (auto d = Receive(fd, quiet)) all.push_back(*d);
  return all;
}

void SendTo(const Fd& fd, const char* address, std::uint16_t port, const std::string& data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
  // on.
  ASSERT_EQ(sendto(fd.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(data.size()))
      << address;
}

// Short waits that still keep their order. A receive with argument 0 makes one attempt of 300 ms;
// with argument 1 it makes two, about 300 + 10 + 300 = 610 ms. `sendAttempts` is left at its
// default, which the send failure test counts on.
UdpTimings FastTimings() {
  UdpTimings t;
  t.receiveTimeout = 300ms;
  t.retryPause = 10ms;
  t.drainQuiet = 50ms;
  t.drainLimit = 300ms;
  t.settle = 0ms;
  t.collectLimit = 1500ms;
  return t;
}

// Only a view: the string must outlive its use. A temporary passed inside a call to `Exchange`
// lives until that whole expression ends, which is long enough.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The result points into `list` and is valid only as long as that vector lives unchanged. Callers
// must handle null, since an address may be missing.
const LocalAddress* Find(const std::vector<LocalAddress>& list, const std::string& text) {
  for (const auto& a : list) {
    if (a.Text() == text) return &a;
  }
  return nullptr;
}

// One topology serves all tests of the suite, so a test that changes a namespace has to undo the
// change before it ends.
class ExchangeNetns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root nothing is built and the pointers stay null, so the test bodies rely on the
    // check in `SetUp` to keep them from running.
    if (!IsRoot()) return;
    topo_ = new Topology;
    host_ = &topo_->AddNs("host");
    dev_[0] = &topo_->AddNs("dev0");
    dev_[1] = &topo_->AddNs("dev1");
    dev_[2] = &topo_->AddNs("dev2");
    topo_->AddVeth(*host_, {"eth0", "", "10.1.0.1/24"}, *dev_[0], {"eth0", "", "10.1.0.2/24"});
    topo_->AddVeth(*host_, {"eth1", "", "10.2.0.1/24"}, *dev_[1], {"eth0", "", "10.2.0.2/24"});
    topo_->AddVeth(*host_, {"eth2", "", "10.4.0.1/24"}, *dev_[2], {"eth0", "", "192.168.77.5/24"});
    // A second address on the same interface gives two walk entries that share one segment, the
    // case in which replies are easiest to mix up.
    host_->RunChecked({"ip", "addr", "add", "10.3.0.1/24", "dev", "eth0"});
    dev_[0]->RunChecked({"ip", "addr", "add", "10.1.0.9/24", "dev", "eth0"});
  }
  static void TearDownTestSuite() {
    delete topo_;
    topo_ = nullptr;
  }
  void SetUp() override { LH_REQUIRE_ROOT(); }

  // The host's addresses, listed inside its namespace.
  static std::vector<LocalAddress> HostAddresses() {
    // The walk runs in the host's namespace on behalf of the test, and `get()` blocks until the
    // list is ready.
    return StartIn(*host_,
                   [] {
                     AddressWalk walk(FastTimings());
                     EXPECT_EQ(walk.Start(), 0);
                     return walk.Addresses();
                   })
        .get();
  }

  static Topology* topo_;
  static NetNs* host_;
  static NetNs* dev_[3];
};

Topology* ExchangeNetns::topo_ = nullptr;
NetNs* ExchangeNetns::host_ = nullptr;
NetNs* ExchangeNetns::dev_[3] = {};

TEST_F(ExchangeNetns, ListsEveryInterfaceAddressButLoopback) {
  const auto list = HostAddresses();
  std::vector<std::string> texts;
  for (const auto& a : list) texts.push_back(a.Text() + "@" + a.ifname);
  // Sorted so that the test does not depend on the order in which the walk lists addresses.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.1.0.1@eth0", "10.2.0.1@eth1", "10.3.0.1@eth0", "10.4.0.1@eth2"}));
}

TEST_F(ExchangeNetns, EachProbeLeavesOnItsOwnSegmentWithItsOwnSource) {
  // The listeners exist before the first probe is sent. Datagrams queue in them during the walk
  // and are read only after it has finished.
  Fd listen[3] = {DeviceSocket(*dev_[0], "eth0", nullptr, kSwitchPort),
                  DeviceSocket(*dev_[1], "eth0", nullptr, kSwitchPort),
                  DeviceSocket(*dev_[2], "eth0", nullptr, kSwitchPort)};
  auto results =
      StartIn(*host_, [] {
        AddressWalk walk(FastTimings());
        std::vector<int> r;
        // An empty result cannot equal the four zeros expected below, so a failed start fails the
        // test.
        if (walk.Start() != 0) return r;
        for (const auto& a : walk.Addresses()) {
          r.push_back(walk.Exchange(a, Bytes("probe from " + a.Text()), kBroadcastAddress, kSwitchPort, 0ms));
        }
        return r;
      }).get();
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0}));

  auto seen = [&](int i) {
    std::vector<std::string> out;
    for (const auto& d : ReceiveAll(listen[i], 200ms)) out.push_back(d.fromAddress + ": " + d.data);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(seen(0), (std::vector<std::string>{"10.1.0.1: probe from 10.1.0.1", "10.3.0.1: probe from 10.3.0.1"}));
  EXPECT_EQ(seen(1), (std::vector<std::string>{"10.2.0.1: probe from 10.2.0.1"}));
  EXPECT_EQ(seen(2), (std::vector<std::string>{"10.4.0.1: probe from 10.4.0.1"}));
}

TEST_F(ExchangeNetns, BroadcastReplyFromDeviceOutsideTheSubnetArrives) {
  // Opened before the host starts, so the probe cannot arrive ahead of its listener.
  Fd device = DeviceSocket(*dev_[2], "eth0", nullptr, kSwitchPort);
  auto reply = StartIn(*host_, [] {
    AddressWalk walk(FastTimings());
    std::string got = "<none>";
    EXPECT_EQ(walk.Start(), 0);
    const LocalAddress* a = Find(walk.Addresses(), "10.4.0.1");
    if (a == nullptr) return got;
    // The callback's return value becomes the result of `Exchange`, so `rc` is 0 only if a reply
    // came. The two attempts leave the device roughly 600 ms to answer.
    const int rc = walk.Exchange(*a, Bytes("search"), kBroadcastAddress, kSwitchPort, 0ms, [&](ExchangeSocket& s) {
      ReceiveBuffer buf;
      const int n = s.ReceiveFromDevice(buf, 1);
      if (n >= 0) got.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
      return n >= 0 ? 0 : NetworkError;
    });
    EXPECT_EQ(rc, 0);
    return got;
  });
  auto probe = Receive(device, 2000ms);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->fromAddress, "10.4.0.1");
  // 192.168.77.5 has no route to 10.4.0.1: it can only answer to everyone on the segment.
  SendTo(device, "255.255.255.255", probe->fromPort, "switch here");
  EXPECT_EQ(reply.get(), "switch here");
}

TEST_F(ExchangeNetns, UnicastRequestAcceptsRepliesOnlyFromItsDestination) {
  Fd device = DeviceSocket(*dev_[0], "eth0", "10.1.0.2", kSwitchPort);
  // The stranger uses the same port as the device, so only the source address tells their
  // datagrams apart.
  Fd stranger = DeviceSocket(*dev_[0], "eth0", "10.1.0.9", kSwitchPort);
  auto reply = StartIn(*host_, [] {
    AddressWalk walk(FastTimings());
    std::vector<std::string> got;
    EXPECT_EQ(walk.Start(), 0);
    const LocalAddress* a = Find(walk.Addresses(), "10.1.0.1");
    if (a == nullptr) return got;
    // The callback keeps receiving until one attempt passes without an accepted datagram, so
    // anything wrongly let through would show up in `got`.
    walk.Exchange(*a, Bytes("reboot"), "10.1.0.2", kSwitchPort, 0ms, [&](ExchangeSocket& s) {
      ReceiveBuffer buf;
      int n;
      while ((n = s.ReceiveFromDevice(buf, 0)) >= 0) got.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
      return 0;
    });
    return got;
  });
  auto probe = Receive(device, 2000ms);
  ASSERT_TRUE(probe.has_value());
  // The forged datagram goes first on purpose: refusing it must not end the receive, or "genuine"
  // would be missed. The last one tries the same source by broadcast.
  SendTo(stranger, "10.1.0.1", probe->fromPort, "forged");
  SendTo(device, "10.1.0.1", probe->fromPort, "genuine");
  SendTo(stranger, "255.255.255.255", probe->fromPort, "forged broadcast");
  EXPECT_EQ(reply.get(), (std::vector<std::string>{"genuine"}));
}

// The device on A's segment answers A only once the next address's request is out; that
// reply must not be taken for an answer to the next address.
TEST_F(ExchangeNetns, LateReplyNeverReachesTheNextAddressSocket) {
  // `secondDev` is the index of the device namespace whose segment carries the second address's
  // probe.
  struct Case {
    const char* first;
    const char* second;
    int secondDev;
  };
  // The next address on the same interface, and on another interface.
  for (const Case c : {Case{"10.1.0.1", "10.3.0.1", 0}, Case{"10.1.0.1", "10.2.0.1", 1}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    Fd deviceA = DeviceSocket(*dev_[0], "eth0", "10.1.0.2", kSwitchPort);
    Fd listenA = DeviceSocket(*dev_[0], "eth0", nullptr, kSwitchPort);
    // When both addresses share a segment, `listenB` stays empty and `probesB` refers to
    // `listenA`, which hears both probes.
    Fd listenB = c.secondDev == 0 ? Fd() : DeviceSocket(*dev_[c.secondDev], "eth0", nullptr, kSwitchPort);
    const Fd& probesB = c.secondDev == 0 ? listenA : listenB;
    auto results = StartIn(*host_, [c] {
      AddressWalk walk(FastTimings());
      std::vector<int> r;
      std::vector<std::uint16_t> ports;
      EXPECT_EQ(walk.Start(), 0);
      for (const char* addr : {c.first, c.second}) {
        const LocalAddress* a = Find(walk.Addresses(), addr);
        if (a == nullptr) return r;
        r.push_back(walk.Exchange(*a, Bytes(std::string("search ") + addr), kBroadcastAddress, kSwitchPort, 0ms,
                                  [&](ExchangeSocket& s) {
                                    ports.push_back(s.LocalPort());
                                    ReceiveBuffer buf;
                                    return s.ReceiveFromDevice(buf, 0);
                                  }));
      }
      // Differing ports are what keeps the late datagrams out: they are addressed to the first
      // socket's port, and the second socket must not have taken it over.
      EXPECT_NE(ports.at(0), ports.at(1));
      return r;
    });
    auto probeA = Receive(listenA, 2000ms);
    ASSERT_TRUE(probeA.has_value());
    ASSERT_EQ(probeA->data, std::string("search ") + c.first);
    std::optional<Datagram> probeB;
    // Skips anything that is not the second probe. An empty result after 3000 ms of silence also
    // ends the loop, and the assertion below then fails.
    while ((probeB = Receive(probesB, 3000ms)) && probeB->data != std::string("search ") + c.second) {
    }
    ASSERT_TRUE(probeB.has_value());
    // The second probe is out, so the first exchange has already returned and the second is in its
    // 300 ms receive. The late reply is tried by both kinds of broadcast and to each host address.
    // The interface binding lets Linux treat addresses without a route as on-link.
    for (const char* to : {"255.255.255.255", "10.1.0.255", c.first, c.second}) {
      SendTo(deviceA, to, probeA->fromPort, "late reply");
    }
    // Each -1 is an attempt that timed out; a late reply taken by the second socket would give a
    // length of 0 or more.
    EXPECT_EQ(results.get(), (std::vector<int>{-1, -1}));
  }
}

TEST_F(ExchangeNetns, SendsGiveUpAfterTwentyFailures) {
  host_->RunChecked({"nft", "add", "table", "inet", "lhsend"});
  host_->RunChecked({"nft", "add", "chain", "inet", "lhsend", "out", "{ type filter hook output priority 0 ; }"});
  // A drop in the output hook makes the send call itself fail with EPERM on Linux, so the sender
  // sees an error instead of silent loss. `counter` stands before `drop` so that each refused
  // packet is counted.
  host_->RunChecked({"nft", "add", "rule", "inet", "lhsend", "out", "udp", "dport", "5010", "counter", "drop"});
  auto rc =
      StartIn(*host_, [] {
        AddressWalk walk(FastTimings());
        EXPECT_EQ(walk.Start(), 0);
        const LocalAddress* a = Find(walk.Addresses(), "10.2.0.1");
        bool received = false;
        const int r =
            a == nullptr ? 1 : walk.Exchange(*a, Bytes("x"), kBroadcastAddress, kSwitchPort, 0ms, [&](ExchangeSocket&) {
              received = true;
              return 0;
            });
        EXPECT_FALSE(received);
        return r;
      }).get();
  // The counter has to be read before the table is deleted, and the table must go because later
  // tests share this host namespace.
  const std::string rules = host_->RunChecked({"nft", "list", "table", "inet", "lhsend"});
  host_->RunChecked({"nft", "delete", "table", "inet", "lhsend"});
  EXPECT_EQ(rc, SocketError);
  // The trailing space keeps a count such as 200 from matching. The 20 packets are the default
  // `sendAttempts`, and `received` shows that no receive follows a failed send.
  EXPECT_NE(rules.find("counter packets 20 "), std::string::npos) << rules;
}

// Datagrams arrive far more often than any of these waits, so a wait that restarted on each
// arrival would not end. Each phase must stop at its own fixed limit: 400 ms for the attempt, 800
// ms for collecting and 600 ms for draining.
TEST_F(ExchangeNetns, OutsideTrafficCannotExtendAReceive) {
  UdpTimings t = FastTimings();
  t.receiveTimeout = 400ms;
  t.collectLimit = 800ms;
  t.drainQuiet = 200ms;
  t.drainLimit = 600ms;
  Fd device = DeviceSocket(*dev_[0], "eth0", "10.1.0.2", kSwitchPort);
  Fd stranger = DeviceSocket(*dev_[0], "eth0", "10.1.0.9", kSwitchPort);
  enum Mode { kQuiet, kStrangerOnly, kBoth, kStop };
  // Both atomics are written by the thread in the host namespace and read by the flood thread; the
  // test itself sets the final `kStop`.
  std::atomic<int> mode{kQuiet};
  std::atomic<std::uint16_t> target{0};
  // A datagram every 5 ms from the stranger (refused after a unicast request) and, later,
  // from the device as well (accepted).
  std::thread flood([&] {
    while (mode != kStop) {
      if (mode != kQuiet) SendTo(stranger, "10.1.0.1", target, "noise");
      if (mode == kBoth) SendTo(device, "10.1.0.1", target, "chatter");
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Spans {
    double refused = 0, collect = 0, drain = 0;
    int attempt = 0, collected = 0;
  };
  auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  auto spans = StartIn(*host_, [&] {
                 Spans s;
                 AddressWalk walk(t);
                 EXPECT_EQ(walk.Start(), 0);
                 const LocalAddress* a = Find(walk.Addresses(), "10.1.0.1");
                 if (a == nullptr) return s;
                 ExchangeSocket sock;
                 EXPECT_EQ(walk.OpenBroadcastSocket(*a, sock), 0);
                 // Sending to a unicast address is what makes the socket refuse the stranger from
                 // here on.
                 EXPECT_EQ(sock.SendToDevice("q", 1, "10.1.0.2", kSwitchPort), 0);
                 // The port must be stored before the mode changes, otherwise the flood could send
                 // to port 0.
                 target = sock.LocalPort();
                 mode = kStrangerOnly;
                 ReceiveBuffer buf;
                 auto start = Clock::now();
                 s.attempt = sock.ReceiveFromDevice(buf, 0);
                 s.refused = seconds(start);
                 mode = kBoth;
                 start = Clock::now();
                 // Chatter every 5 ms leaves no silence to wait for, so `collectLimit` has to end
                 // this call.
                 s.collected = sock.ReceiveUntilSilent(buf, 0, [](std::span<const std::uint8_t> d) {
                   return std::string(reinterpret_cast<const char*>(d.data()), d.size()) == "chatter";
                 });
                 s.collect = seconds(start);
                 start = Clock::now();
                 // Still under flood, so the 200 ms of `drainQuiet` is not reached and closing
                 // takes the full `drainLimit` of 600 ms.
                 sock.CloseSocketGracefully();
                 s.drain = seconds(start);
                 return s;
               }).get();
  // The flood loop ends only on `kStop`, so this must come before the join.
  mode = kStop;
  flood.join();
  EXPECT_EQ(spans.attempt, -1);
  // Lower bounds sit 10 ms under the limit to absorb rounding, and upper bounds add 0.5 s for a
  // busy machine. The count is loose for the same reason: 800 ms at one per 5 ms allows up to
  // about 160 chatter datagrams, and more than 10 is enough.
  EXPECT_GE(spans.refused, 0.39);
  EXPECT_LT(spans.refused, 0.4 + 0.5);
  EXPECT_GT(spans.collected, 10);
  EXPECT_LT(spans.collect, 0.8 + 0.5);
  EXPECT_GE(spans.drain, 0.59);
  EXPECT_LT(spans.drain, 0.6 + 0.5);
}

TEST(ExchangeLoopbackOnly, WalksTheLoopbackAddressAndHearsNothing) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& ns = topo.AddNs("lo-only");
  auto out = StartIn(ns, [] {
               AddressWalk walk(FastTimings());
               std::vector<std::string> seen;
               EXPECT_EQ(walk.Start(), 0);
               for (const auto& a : walk.Addresses()) {
                 const int rc =
                     walk.Exchange(a, Bytes("search"), kBroadcastAddress, kSwitchPort, 0ms, [](ExchangeSocket& s) {
                       ReceiveBuffer buf;
                       return s.ReceiveFromDevice(buf, 1);
                     });
                 seen.push_back(a.Text() + "@" + a.ifname + " -> " + std::to_string(rc));
               }
               return seen;
             }).get();
  // The -1 also shows that the exchange does not take its own broadcast for a reply.
  EXPECT_EQ(out, (std::vector<std::string>{"127.0.0.1@lo -> -1"}));
}

}  // namespace
