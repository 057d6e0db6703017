// l2devsim on a veth end: what crosses the wire and what its log says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <set>

#include "l2sim.hpp"
#include "sim_helpers.hpp"

using namespace lh::test;

namespace {

// Equals the address given to lan0 in both topologies. Queries carry it as their source, and
// replies are checked against it as their destination.
const lhlib::Mac kHostMac = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};

// A raw socket on ifname of the calling thread's namespace, for the device protocol only.
class RawPort {
 public:
  // The name is looked up in the namespace the thread is in at that moment, so an NsGuard must be
  // in force before construction. Binding then limits reception to this interface and protocol,
  // both given in network byte order.
  explicit RawPort(const std::string& ifname) {
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x11FE));
    ifindex_ = static_cast<int>(if_nametoindex(ifname.c_str()));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(0x11FE);
    sll.sll_ifindex = ifindex_;
    bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll);
  }
  ~RawPort() { close(fd_); }
  bool Ok() const { return fd_ >= 0 && ifindex_ > 0; }
  // The frame must hold at least its six destination bytes, which are copied into the socket
  // address. A failed ASSERT returns from Send alone, and the calling test goes on.
  void Send(const std::vector<std::uint8_t>& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    std::copy_n(frame.begin(), 6, to.sll_addr);
    ASSERT_EQ(sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(frame.size()));
  }
  // Every frame that arrives within ms, with its arrival time relative to the call.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> Collect(int ms) {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> frames;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // Time used is worked out afresh on each pass, so arriving frames shorten the next wait
      // instead of extending the window.
      const int elapsed = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      if (elapsed >= ms) return frames;
      pollfd pfd{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the clock check, which decides whether the
      // window is over.
      if (poll(&pfd, 1, ms - elapsed) <= 0) continue;
      std::vector<std::uint8_t> buf(2000);
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Frames this host sent are skipped, so a query is not counted as a reply.
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      // Cutting the buffer to the received length lets a test check the exact size on the wire.
      buf.resize(static_cast<std::size_t>(n));
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      frames.emplace_back(static_cast<int>(at.count()), std::move(buf));
    }
  }

 private:
  int fd_ = -1;
  int ifindex_ = 0;
};

// The builder returns the length it used of the 64 bytes, and the frame is cut to that.
std::vector<std::uint8_t> IdQuery(const lhlib::Mac& dst) {
  std::vector<std::uint8_t> f(64);
  f.resize(lhlib::BuildIdQuery(f, dst, kHostMac));
  return f;
}

}  // namespace

TEST(L2DevSim, TwoHundredDevicesAnswerOneBroadcastWithinTheSpread) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& devs = topo.AddNs("devs");
  topo.AddVeth(host, {"lan0", "02:00:00:00:0a:01", ""}, devs, {"sim0", "", ""});
  StartSim(topo, devs, "sim0", "many", "[simulator]\nspread_ms = 300\n",
           {"--generate", "200", "--mac-base", "00:C0:4E:21:00:00"});

  NsGuard in(host);
  RawPort port("lan0");
  ASSERT_TRUE(port.Ok());
  port.Send(IdQuery(lhlib::kBroadcastMac));
  // The window of 800 ms outlasts the 300 ms spread by far, leaving room for a slow machine.
  const auto frames = port.Collect(800);
  std::set<lhlib::Mac> macs;
  int last = 0;
  for (const auto& [at, frame] : frames) {
    lhlib::Mac src;
    // Bytes 6 to 11 hold the sender's address. Each reply is checked against its own sender,
    // because a broadcast has no single expected device.
    std::copy_n(frame.begin() + 6, 6, src.begin());
    ASSERT_TRUE(lhlib::IsAcceptedReply(frame, lhlib::ADMIN_ID_REPLY, &src));
    EXPECT_EQ(0, std::memcmp(frame.data(), kHostMac.data(), 6)) << "replies go to the asker";
    macs.insert(src);
    last = std::max(last, at);
  }
  EXPECT_EQ(macs.size(), 200u);
  EXPECT_LT(last, 600) << "the last reply should come near the end of the 300 ms spread";
  // Replies sent all at once would end well before 150 ms, so this bound shows that they were
  // spread.
  EXPECT_GT(last, 150);

  const std::string log = SimLogPath(topo, "many");
  // The log is polled for up to two seconds, as its entries may trail the frames. Counting 200
  // entries also catches a device that answers twice, which the set of addresses would hide.
  ASSERT_TRUE(WaitFor([&] { return SimFrames(log, "out").size() == 200; }, std::chrono::seconds(2)));
  const auto seen = SimFrames(log, "in", lhlib::ADMIN_ID_QUERY);
  // One broadcast is logged once, not once per simulated device.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].dst, "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(seen[0].bytes, IdQuery(lhlib::kBroadcastMac));
  EXPECT_EQ(seen[0].note, "identify: 200 answering");
}

TEST(L2DevSim, FaultyRepliesCrossTheWireAsConfigured) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& devs = topo.AddNs("devs");
  topo.AddVeth(host, {"lan0", "02:00:00:00:0a:01", ""}, devs, {"sim0", "", ""});
  // The numbers count this device's identify replies: the first is cut to 40 bytes, the second is
  // dropped and the third is held for 200 ms. The three queries below must therefore stay in this
  // order.
  StartSim(topo, devs, "sim0", "one",
           "[device]\nmac = 00:C0:4E:21:00:07\nname = Short\nfault = id 1 short 40\nfault = id 2 drop\n"
           "fault = id 3 delay 200\n");
  const lhlib::Mac dev = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x07};

  NsGuard in(host);
  RawPort port("lan0");
  ASSERT_TRUE(port.Ok());
  port.Send(IdQuery(dev));
  auto frames = port.Collect(150);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.size(), 40u) << "a veth pads nothing";
  port.Send(IdQuery(dev));
  // The dropped reply still uses up number 2, so the next query meets the delay.
  EXPECT_TRUE(port.Collect(150).empty());
  port.Send(IdQuery(dev));
  frames = port.Collect(400);
  ASSERT_EQ(frames.size(), 1u);
  // Collect starts its clock after Send has returned and cuts times to whole milliseconds, so a
  // 200 ms delay can measure slightly less.
  EXPECT_GE(frames[0].first, 190);

  const std::string log = SimLogPath(topo, "one");
  // The short and the delayed reply count as "out"; the withheld one is logged as "drop" with the
  // command of the reply, not of the query.
  ASSERT_TRUE(WaitFor([&] { return SimFrames(log, "out").size() == 2; }, std::chrono::seconds(2)));
  const auto drops = SimFrames(log, "drop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].device, "00:C0:4E:21:00:07");
  EXPECT_EQ(drops[0].cmd, lhlib::ADMIN_ID_REPLY);
  EXPECT_EQ(SimFrames(log, "out")[0].note, "short");
}
