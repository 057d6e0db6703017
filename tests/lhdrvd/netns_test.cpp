// The real lhdrvd in network namespaces: frames on the wire, the ethertype filter, one
// adapter per handle across processes, who may connect, links that come and go, lhdrvctl.
#include "netns.hpp"
#include "lhdrv_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace lh::test;
namespace fs = std::filesystem;

namespace {

// Runs the built daemon and its tools around two namespaces joined by a veth pair, and judges them
// from outside: through the client library, raw packet sockets, exit codes, logs and files. The
// fixture builds the topology, while each test starts the daemon itself, because some need other
// arguments or expect a refusal. StartService waits until a handle can be opened, and OpenEth0
// builds on that. Raw sends enter the peer's namespace first; client calls need no such step,
// since they reach the daemon by the path of its Unix socket.
const uint8_t kHostMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x02};

// Without LH_BINARY_DIR the tools are looked for in ./bin.
std::string Bin(const std::string& name) {
  const char* dir = std::getenv("LH_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/" + name;
}

// A file that cannot be opened reads as an empty string, which lets callers poll a log that does
// not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sleeps 10 ms between tries, so 5000 ms means 500 tries and one last look after the final sleep.
// The time cond itself takes is not counted, and cond must bear being called again and again.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Widens each byte to a little-endian 16-bit unit without a terminator, which is right for ASCII
// names only: "eth0" gives 8 bytes, 65 00 74 00 68 00 30 00.
std::vector<uint8_t> Utf16(const std::string& s) {
  std::vector<uint8_t> b;
  for (unsigned char c : s) {
    b.push_back(c);
    b.push_back(0);
  }
  return b;
}

// Fills the whole frame with mark and then lays the 14-byte header over it, so the payload from
// byte 14 on tells the frames apart. The type goes high byte first. total must be at least 14; the
// default of 60 is the shortest Ethernet frame without its checksum.
std::vector<uint8_t> Frame(const uint8_t* dst, const uint8_t* src, uint16_t type, uint8_t mark, size_t total = 60) {
  std::vector<uint8_t> f(total, mark);
  std::copy(dst, dst + 6, f.begin());
  std::copy(src, src + 6, f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  return f;
}

// Device-protocol frames from the peer's eth0 to the host, from several threads as fast as
// they go, until stopped or `limit` has passed: more than one reader can take.
class Flood {
 public:
  // The threads hold peer by reference, so it must outlive the flood. They share one deadline,
  // taken before the first of them starts.
  Flood(const NetNs& peer, std::chrono::milliseconds limit, int threads = 3) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, &peer, end] {
        // A network namespace belongs to a thread, so each sender has to enter it by itself before
        // it opens a socket or looks up eth0.
        NsGuard in(peer);
        // Protocol 0 makes a packet socket that only sends; it takes no incoming frames.
        const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
        addr.sll_halen = 6;
        const auto f = Frame(kHostMac, kPeerMac, 0x11FE, 0x77);
        // Counted only once the socket is open, so a thread that failed to get one never makes
        // Running() true.
        ++flooding_;
        // The stop flag and the clock are looked at once per burst of 64 sends, so a sender may
        // finish its burst after Stop() was called.
        while (!stop_ && std::chrono::steady_clock::now() < end)
          for (int i = 0; i < 64; ++i)
            if (sendto(s, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) > 0) ++sent_;
        --flooding_;
        close(s);
      });
  }
  ~Flood() { Stop(); }
  // May be called more than once: a joined thread is no longer joinable, so the destructor passes
  // over what a test has already stopped.
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  uint64_t Sent() const { return sent_; }
  // Whether a sender still floods (the flood ends by itself at its limit).
  bool Running() const { return flooding_ > 0; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int> flooding_{0};
  std::vector<std::thread> threads_;
};

class LhdrvdNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    host = &topo.AddNs("host");
    peer = &topo.AddNs("peer");
    // These addresses have to agree with kHostMac and kPeerMac, from which the tests build their
    // frames.
    topo.AddVeth(*host, {"eth0", "02:00:00:00:01:01", ""}, *peer, {"eth0", "02:00:00:00:01:02", ""});
    dir = topo.TempDir();
    chmod(dir.c_str(), 0755);  // others may look for the socket; its own mode decides
    sock = dir + "/lhdrv.sock";
  }

  // A failed assertion in the wait leaves only the helper, not the test. A test that must not go
  // on after it has to ask HasFatalFailure().
  void StartService() {
    service = &topo.Keep(host->Spawn({Bin("lhdrvd"), "--socket", sock, "--group", "users"}, dir + "/lhdrvd.log"));
    WaitUntilServing();
  }

  void WaitUntilServing() {
    // Opens a handle instead of looking for the socket file, because a successful open shows that
    // the service answers as well.
    ASSERT_TRUE(WaitFor([&] {
      LhDrvHandle h;
      if (LhDrvOpen(sock.c_str(), &h) != LHDRV_STATUS_SUCCESS) return false;
      LhDrvClose(h);
      return true;
    })) << ReadFile(dir + "/lhdrvd.log");
  }

  // Starts lhdrvd with args expecting it to refuse: its exit status (-1 when it kept running)
  // and what it said.
  std::pair<int, std::string> StartRefused(const std::vector<std::string>& args) {
    const std::string log = dir + "/refused.log";
    // Removed first, so that the words of an earlier refusal cannot be read as this one's.
    std::filesystem::remove(log);
    std::vector<std::string> argv = {Bin("lhdrvd")};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p = host->Spawn(argv, log);
    const int status = p.Wait(std::chrono::seconds(5));
    // Ends a daemon that did not refuse and is still running after the five seconds, so it cannot
    // disturb the next case.
    p.Stop();
    return {status, ReadFile(log)};
  }

  // Opens a handle on the host's eth0 after the bind wait, as LHLib does.
  LhDrvHandle OpenEth0() {
    LhDrvHandle h = LHDRV_INVALID_HANDLE;
    EXPECT_EQ(LhDrvOpen(sock.c_str(), &h), LHDRV_STATUS_SUCCESS);
    EXPECT_TRUE(LHDRV_NT_SUCCESS(LhDrvDeviceIoControl(h, IOCTL_NDISIO_BIND_WAIT, nullptr, 0, nullptr, 0, nullptr)));
    // The length passed with the name counts bytes, not characters: 8 for "eth0".
    const auto name = Utf16("eth0");
    EXPECT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_OPEN_ADAPTER, name.data(), static_cast<uint32_t>(name.size()),
                                   nullptr, 0, nullptr),
              LHDRV_STATUS_SUCCESS);
    return h;
  }

  // Walks the bindings by index until the service returns anything but success, which marks the
  // end of the list. The bound of 100 ends the walk if that never comes.
  std::vector<std::string> Bindings(LhDrvHandle h) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 100; ++i) {
      // Request and reply share this buffer, so the index has to be written afresh each round
      // after the last reply overwrote it.
      uint8_t buf[1024] = {};
      std::memcpy(buf, &i, 4);
      uint32_t bytes = 0;
      if (LhDrvDeviceIoControl(h, IOCTL_NDISIO_GET_BINDING, buf, 20, buf, sizeof buf, &bytes) != 0) break;
      uint32_t off, len;
      std::memcpy(&off, buf + 4, 4);
      std::memcpy(&len, buf + 8, 4);
      std::string name;
      // The length includes a two-byte terminator, which the loop leaves out. With off 20 and len
      // 10 it takes the units at 20, 22, 24 and 26 and stops at 28. Only the low byte of each unit
      // is kept, enough for ASCII names.
      for (uint32_t k = off; k + 2 < off + len; k += 2) name.push_back(static_cast<char>(buf[k]));
      names.push_back(name);
    }
    return names;
  }

  // Sends raw frames from the peer's eth0.
  void PeerSend(const std::vector<std::vector<uint8_t>>& frames) {
    NsGuard in(*peer);
    const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    // Interfaces are numbered per namespace, so the lookup has to happen under the guard above.
    addr.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
    addr.sll_halen = 6;
    for (const auto& f : frames)
      ASSERT_EQ(sendto(s, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                static_cast<ssize_t>(f.size()));
    close(s);
  }

  // The prefix is a command such as setpriv that runs the probe as another user. The probe's exit
  // status is dropped, since its verdict is in the printed text. CopyProbe must have run before.
  std::string Probe(const std::vector<std::string>& prefix, const std::vector<std::string>& args) {
    std::vector<std::string> argv = prefix;
    argv.push_back(probe);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    lh::test::Run(argv, &out);
    return out;
  }

  // The unprivileged users of these tests may be unable to reach the build tree, so the probe is
  // copied into the folder that SetUp opened to others.
  void CopyProbe() {
    probe = dir + "/lhdrv_probe";
    fs::copy_file(Bin("lhdrv_probe"), probe, fs::copy_options::overwrite_existing);
    chmod(probe.c_str(), 0755);
  }

  Topology topo;
  Process* service = nullptr;
  NetNs* host = nullptr;
  NetNs* peer = nullptr;
  std::string dir, sock, probe;
};

TEST_F(LhdrvdNetns, AClientsFrameIsSeenOnTheWire) {
  StartService();
  const std::string capture = dir + "/tcpdump.txt";
  Process& dump = topo.Keep(
      peer->Spawn({"tcpdump", "-i", "eth0", "-n", "-e", "-xx", "-l", "-c", "1", "ether", "proto", "0x11fe"}, capture));
  // A frame sent before the capture is open would be missed, so the test waits for tcpdump to say
  // that it listens.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(capture).find("listening on") != std::string::npos; }))
      << ReadFile(capture);
  LhDrvHandle h = OpenEth0();
  // The request starts with the OID, least significant byte first. The reply keeps that layout,
  // with the value after it, so the six address bytes are at 4 to 9.
  uint8_t oid[14] = {0x02, 0x01, 0x01, 0x01};
  uint32_t bytes = 0;
  ASSERT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_QUERY_OID, oid, 14, oid, 14, &bytes), LHDRV_STATUS_SUCCESS);
  ASSERT_EQ(std::vector<uint8_t>(oid + 4, oid + 10), std::vector<uint8_t>(kHostMac, kHostMac + 6));

  auto f = Frame(kPeerMac, kHostMac, 0x11FE, 0xA5);
  LhDrvOverlapped ov{};
  LhDrvWrite(h, f.data(), static_cast<uint32_t>(f.size()), &ov);
  // The last argument makes the call wait. It covers a write that finished at once as well as one
  // still pending, so the status of LhDrvWrite itself is not needed.
  ASSERT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 60u);
  // With "-c 1" tcpdump ends by itself after one matching packet; once it has ended, the capture
  // file is complete.
  EXPECT_EQ(dump.Wait(std::chrono::seconds(5)), 0);
  const std::string out = ReadFile(capture);
  EXPECT_NE(out.find("02:00:00:00:01:01 > 02:00:00:00:01:02"), std::string::npos) << out;
  // Destination, source and type as they went over the wire, followed by the fill byte from byte
  // 14 on.
  EXPECT_NE(out.find("0200 0000 0102 0200 0000 0101 11fe a5a5"), std::string::npos) << out;
  EXPECT_NE(out.find("length 60"), std::string::npos) << out;
  LhDrvClose(h);
}

TEST_F(LhdrvdNetns, FramesOfOtherEthertypesNeverReachARead) {
  StartService();
  LhDrvHandle h = OpenEth0();
  // More reads than frames that should arrive: three complete, and the other five stay open to
  // catch any frame that slips through.
  constexpr int kReads = 8;
  LhDrvOverlapped ov[kReads];
  uint8_t buf[kReads][1514];
  // The reads are queued before anything is sent, so every frame that passes the filter finds one
  // waiting.
  for (int i = 0; i < kReads; ++i) ASSERT_EQ(LhDrvRead(h, buf[i], 1514, &ov[i]), LHDRV_STATUS_PENDING);
  const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t stranger[6] = {0x02, 0x00, 0x00, 0x00, 0x09, 0x09};
  // Marks 0x01 to 0x03 are on the frames that must arrive, 0x10 and up on those that must not.
  // Type 0xFE11 is the right one with its bytes swapped, which would pass a filter that mixed up
  // the byte order.
  PeerSend({
      Frame(kHostMac, kPeerMac, 0x0800, 0x10),
      Frame(kHostMac, kPeerMac, 0x11FE, 0x01),
      Frame(kHostMac, kPeerMac, 0x88B5, 0x11),
      Frame(kHostMac, kPeerMac, 0x11FF, 0x12),
      Frame(stranger, kPeerMac, 0x11FE, 0x13),  // for another station
      Frame(kHostMac, kPeerMac, 0x86DD, 0x14),
      Frame(bcast, kPeerMac, 0x11FE, 0x02),
      Frame(kHostMac, kPeerMac, 0xFE11, 0x15),
      Frame(kHostMac, kPeerMac, 0x11FE, 0x03, 1514),
  });
  uint32_t bytes;
  const size_t sizes[] = {60, 60, 1514};
  // Reads complete in the order they were queued, so read i must hold mark i + 1. The last frame
  // has the full size, 14 bytes of header and 1500 of payload.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(LhDrvGetOverlappedResult(h, &ov[i], &bytes, 1), LHDRV_STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizes[i]);
    EXPECT_EQ(buf[i][12], 0x11);
    EXPECT_EQ(buf[i][13], 0xFE);
    EXPECT_EQ(buf[i][14], i + 1);
  }
  // That nothing comes can only be shown by waiting: a stray frame gets 300 ms to turn up before
  // the open reads are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 3; i < kReads; ++i) EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[i], &bytes, 0), LHDRV_STATUS_PENDING);
  LhDrvClose(h);
}

TEST_F(LhdrvdNetns, ASecondProcessCannotOpenTheSameAdapter) {
  StartService();
  CopyProbe();
  LhDrvHandle h = OpenEth0();
  // 0x80000011 is the NT status for a busy device. The handle above still holds eth0 while the
  // probe, a process of its own, asks for it.
  std::string out = Probe({}, {sock, "eth0"});
  EXPECT_NE(out.find("adapter=0x80000011"), std::string::npos) << out;
  LhDrvClose(h);
  // The adapter becomes free when the service has noticed the close, which may be after LhDrvClose
  // returns, so the probe is run until it succeeds.
  ASSERT_TRUE(WaitFor([&] { return Probe({}, {sock, "eth0"}).find("adapter=0x00000000") != std::string::npos; }));
}

TEST_F(LhdrvdNetns, OnlyRootAndTheGroupGetIn) {
  StartService();
  CopyProbe();
  struct stat st {};
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, 100u);  // "users"
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // The group is only a supplementary one here; the primary group remains 65534. A check that
  // looked at the primary group alone would turn this user away.
  const std::vector<std::string> member = {"setpriv", "--reuid=65534", "--regid=65534", "--groups=100"};
  // 0xC0000022 is the NT status for access denied. At this point the mode 0660 of the socket
  // already keeps the stranger out.
  EXPECT_NE(Probe(nobody, {sock}).find("open=0xC0000022"), std::string::npos);
  EXPECT_NE(Probe(member, {sock, "eth0"}).find("adapter=0x00000000"), std::string::npos);
  // With the socket opened wide by mistake the service still refuses the stranger itself.
  ASSERT_EQ(chmod(sock.c_str(), 0666), 0);
  EXPECT_NE(Probe(nobody, {sock}).find("open=0xC0000022"), std::string::npos);
  // Shows that the refusal above was aimed at the stranger and that the service still lets members
  // in.
  EXPECT_NE(Probe(member, {sock}).find("open=0x00000000"), std::string::npos);
}

TEST_F(LhdrvdNetns, LinksThatComeAndGoBecomeBindingsAndReportTheirMedia) {
  StartService();
  LhDrvHandle h = OpenEth0();
  EXPECT_EQ(Bindings(h), std::vector<std::string>{"eth0"});  // loopback is no Ethernet link
  host->RunChecked({"ip", "link", "add", "ext0", "type", "veth", "peer", "name", "ext1"});
  // Both ends of the new pair are in the host's namespace, so one command takes the list from one
  // binding to three.
  ASSERT_TRUE(WaitFor([&] { return Bindings(h).size() == 3; }));
  host->RunChecked({"ip", "link", "del", "ext0"});
  ASSERT_TRUE(WaitFor([&] { return Bindings(h) == std::vector<std::string>{"eth0"}; }));

  uint8_t rec[64];
  LhDrvOverlapped ov{};
  // The wait has to be pending before the link changes, so that the event has a request to
  // complete.
  ASSERT_EQ(LhDrvDeviceIoControlEx(h, IOCTL_NDISIO_WAIT_STATUS, nullptr, 0, rec, sizeof rec, &ov),
            LHDRV_STATUS_PENDING);
  // Taking the far end of a veth pair down removes the carrier from the near one, while the host's
  // own interface stays configured up.
  peer->RunChecked({"ip", "link", "set", "eth0", "down"});
  uint32_t bytes = 0;
  ASSERT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_SUCCESS);
  uint32_t status;
  // The record is 12 bytes long and begins with the status code.
  std::memcpy(&status, rec, 4);
  EXPECT_EQ(status, NDIS_STATUS_MEDIA_DISCONNECT);
  EXPECT_EQ(bytes, 12u);
  LhDrvClose(h);
}

TEST_F(LhdrvdNetns, LhdrvctlStartsAndStopsTheServiceWithAPidFile) {
  const std::string pidFile = dir + "/lhdrvd.pid";
  // The environment serves two readers: lhdrvctl as a child process, and the client library in
  // this process when it is opened without a path.
  setenv(LHDRV_SOCKET_ENV, sock.c_str(), 1);
  setenv("LHDRV_PIDFILE", pidFile.c_str(), 1);
  setenv("LHDRV_GROUP", "users", 1);
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "start"}), 0);
  const std::string pid = ReadFile(pidFile);
  EXPECT_FALSE(pid.empty());
  LhDrvHandle h;
  EXPECT_EQ(LhDrvOpen(nullptr, &h), LHDRV_STATUS_SUCCESS);  // the socket named by the environment
  LhDrvClose(h);
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "start"}), 0);  // already running: still a success
  // The same pid shows that the second start left the running daemon alone.
  EXPECT_EQ(ReadFile(pidFile), pid);
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "stop"}), 0);
  EXPECT_FALSE(fs::exists(pidFile));
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_EQ(LhDrvOpen(nullptr, &h), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "stop"}), 0);  // stopping a stopped service too
  // A command that lhdrvctl does not accept ends with 2, distinct from the 1 of a failed start.
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "restart"}), 2);
  // The environment belongs to the whole test process, so the variables would leak into later
  // tests. The checks above are all EXPECT, which lets a failed one still reach this point.
  unsetenv(LHDRV_SOCKET_ENV);
  unsetenv("LHDRV_PIDFILE");
  unsetenv("LHDRV_GROUP");
}

// A peer flooding the link costs frames, never the other clients' turn nor the service's
// signals.
TEST_F(LhdrvdNetns, AQueryIsAnsweredDuringAFlood) {
  StartService();
  LhDrvHandle a = OpenEth0();  // its socket takes the flood
  LhDrvHandle b;
  ASSERT_EQ(LhDrvOpen(sock.c_str(), &b), LHDRV_STATUS_SUCCESS);
  // The limit exceeds the five seconds WaitFor may spend on the next line, which leaves time for
  // the queries while frames still flow.
  Flood flood(*peer, std::chrono::seconds(8));
  ASSERT_TRUE(WaitFor([&] { return flood.Sent() > 50000; }));
  // Answered while the flood still goes on, not once it is over (how fast: lhdrvd_bench).
  for (int i = 0; i < 3; ++i) {
    // A zeroed record asks for binding 0, which exists as long as eth0 does.
    uint8_t rec[1024] = {};
    EXPECT_EQ(LhDrvDeviceIoControl(b, IOCTL_NDISIO_GET_BINDING, rec, 20, rec, sizeof rec, nullptr),
              LHDRV_STATUS_SUCCESS);
    EXPECT_TRUE(flood.Running()) << "query " << i << " was answered only after the flood";
  }
  flood.Stop();
  LhDrvClose(b);
  LhDrvClose(a);
}

TEST_F(LhdrvdNetns, SigtermEndsTheServiceDuringAFlood) {
  StartService();
  LhDrvHandle a = OpenEth0();
  Flood flood(*peer, std::chrono::seconds(8));
  ASSERT_TRUE(WaitFor([&] { return flood.Sent() > 50000; }));
  ASSERT_EQ(kill(service->Pid(), SIGTERM), 0);
  // Reaching 50000 frames takes at most about five seconds and this wait 1.5, together less than
  // the flood's eight, so the end of the flood cannot be what lets the daemon go. Status 0 means
  // that it exited by itself and was not killed by the signal.
  EXPECT_EQ(service->Wait(std::chrono::milliseconds(1500)), 0) << "lhdrvd still runs 1.5 s after SIGTERM";
  flood.Stop();
  LhDrvClose(a);
}

// Only root may change what is in the socket's folder: one that others can write, or a
// symbolic link, is refused before anything is created in it.
TEST_F(LhdrvdNetns, RefusesASocketFolderOthersCouldChange) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool link;
  };
  // Each case spoils one thing about a folder that would otherwise do. In the last one the target
  // is fine and only the link is wrong.
  const Case cases[] = {
      {"open to everyone", 0777, 0, false},
      {"sticky and open to everyone", 01777, 0, false},
      {"writable by its group", 0770, 0, false},
      {"another user's", 0755, 65534, false},
      {"a symbolic link to a good folder", 0755, 0, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string real = dir + "/f" + std::to_string(n++);
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    // mkdir applies the umask to its mode, so the exact bits have to be set separately.
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    ASSERT_EQ(chown(real.c_str(), c.owner, 0), 0);
    std::string folder = real;
    if (c.link) {
      folder = real + ".link";
      ASSERT_EQ(symlink(real.c_str(), folder.c_str()), 0);
    }
    const auto [status, said] = StartRefused({"--socket", folder + "/lhdrv.sock", "--group", "users"});
    // A daemon that started in spite of the folder would give -1 here.
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_NE(said.find(folder), std::string::npos) << c.what << ": " << said;
    // Looks into the real folder, also in the link's case, for a socket or anything else left
    // behind.
    EXPECT_TRUE(fs::is_empty(real)) << c.what;
  }
  // lhdrvctl passes the reason on.
  setenv(LHDRV_SOCKET_ENV, (dir + "/f0/lhdrv.sock").c_str(), 1);
  setenv("LHDRV_PIDFILE", (dir + "/lhdrvd.pid").c_str(), 1);
  setenv("LHDRV_GROUP", "users", 1);
  std::string out;
  EXPECT_EQ(host->Run({Bin("lhdrvctl"), "start"}, &out), 1);
  EXPECT_NE(out.find(dir + "/f0"), std::string::npos) << out;
  host->Run({Bin("lhdrvctl"), "stop"});
  unsetenv(LHDRV_SOCKET_ENV);
  unsetenv("LHDRV_PIDFILE");
  unsetenv("LHDRV_GROUP");

  // A folder that is missing is made closed to others, for root and the group.
  sock = dir + "/made/lhdrv.sock";
  // StartService reads sock when it is called, so the new value above sends this daemon to the
  // missing folder.
  StartService();
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 100u);
}

// The socket is born with its mode and group: nothing is changed by path afterwards, where a
// swap could turn the change onto another file.
TEST_F(LhdrvdNetns, NothingIsChangedByPathOnceTheSocketIsBound) {
  if (lh::test::Run({"strace", "-V"}) != 0) GTEST_SKIP() << "needs strace";
  const std::string trace = dir + "/strace.txt", pidFile = dir + "/lhdrvd.pid";
  // LeakSanitizer cannot work under ptrace.
  Process& traced = topo.Keep(host->Spawn({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", trace, "-e",
                                           "trace=chmod,fchmodat,chown,lchown,fchownat", Bin("lhdrvd"), "--socket",
                                           sock, "--group", "users", "--pidfile", pidFile},
                                          dir + "/lhdrvd.log"));
  WaitUntilServing();
  // The assertion inside WaitUntilServing does not end this test, and without a serving daemon the
  // pid read below would mean nothing.
  if (HasFatalFailure()) return;
  struct stat st {};
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, 100u);
  // The process spawned here is strace, so the daemon's own pid has to come from its pid file.
  const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(pidFile).c_str()));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // strace passes on the exit status of the program it ran, and once it has ended the trace is
  // complete.
  EXPECT_EQ(traced.Wait(std::chrono::seconds(10)), 0);
  const std::string calls = ReadFile(trace);
  // With "-f" each line begins with a pid and a space. The space in front of the name makes it
  // match whole: "chown(" alone would also be found inside "lchown(".
  for (const char* call : {"chmod(", "fchmodat(", "chown(", "lchown(", "fchownat("})
    EXPECT_EQ(calls.find(std::string(" ") + call), std::string::npos) << calls;
}

// A group that does not exist would leave the socket to gid 0, whose members are not all root.
TEST_F(LhdrvdNetns, RefusesToStartWithAGroupThatDoesNotExist) {
  const auto [status, said] = StartRefused({"--socket", sock, "--group", "lhdrv-no-such-group"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("lhdrv-no-such-group"), std::string::npos) << said;
  // The group has to be looked up before the socket is bound, or a file would be left here.
  EXPECT_FALSE(fs::exists(sock));
}

}  // namespace
