// The port I/O without a window: TCP connections to peers inside a network namespace made for
// the test (our own small servers and socat), COM ports on socat pty pairs.
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "port_names.hpp"
#include "recording_sink.hpp"
#include "test_pattern.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;
using lh::test::NetNs;
using lh::test::NsGuard;
using lh::test::Topology;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PortIoNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    ns_ = &topo_.AddNs("nubi2");
    guard_ = std::make_unique<NsGuard>(*ns_);
    dir_ = topo_.TempDir();
  }
  void TearDown() override { guard_.reset(); }

  Topology topo_;
  NetNs* ns_ = nullptr;
  std::unique_ptr<NsGuard> guard_;
  std::string dir_;
};

TEST_F(PortIoNetns, PatternIs4030BytesEvery3358Ms) {
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Sink);
  RecordingSink sink;
  std::mutex m;
  std::vector<std::chrono::milliseconds> sendPauses;
  PortIoOptions options;
  // The clock of the send thread: every pause it asks for is noted and shortened.
  options.pause = [&](Worker who, std::chrono::milliseconds d) {
    if (who != Worker::Send) return d;
    std::lock_guard<std::mutex> lock(m);
    sendPauses.push_back(d);
    return std::chrono::milliseconds(20);
  };
  PortIo io(peer.Title(), sink, options);
  ASSERT_TRUE(io.IsTcp());
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  EXPECT_EQ(sink.Pane(Pane::Open), 1);
  EXPECT_EQ(io.StartSending(), PortIo::Start::Started);
  ASSERT_TRUE(WaitFor([&] { return peer.Received().size() >= 3 * 4030; }));
  io.StopSending();
  io.Close();
  std::string got = peer.Received();
  ASSERT_EQ(got.size() % 4030, 0u);
  std::size_t rounds = got.size() / 4030;
  const std::string pattern = BuildTestPattern();
  for (std::size_t r = 0; r < rounds; ++r) EXPECT_EQ(got.substr(r * 4030, 4030), pattern) << r;
  std::lock_guard<std::mutex> lock(m);
  std::size_t periods = std::count(sendPauses.begin(), sendPauses.end(), 3358ms);
  EXPECT_EQ(periods, rounds);
  for (auto d : sendPauses) EXPECT_TRUE(d == 3358ms || d == 50ms) << d.count();
  EXPECT_DOUBLE_EQ(io.KilobytesTransmitted(), rounds * 4030 / 1024.0);
}

TEST_F(PortIoNetns, TitlesAndRefusedConnections) {
  RecordingSink sink;
  struct Case {
    std::string title;
    PortIo::OpenResult result;
  } cases[] = {
      {"127.0.0.1:40x1", PortIo::OpenResult::InvalidPort},  {"127.0.0.1:0", PortIo::OpenResult::InvalidPort},
      {"127.0.0.1:65536", PortIo::OpenResult::InvalidPort}, {"127.0.0.1:", PortIo::OpenResult::InvalidPort},
      {"127.0.0.1:4001", PortIo::OpenResult::Failed},  // nobody listens
      {"999.0.0.1:4001", PortIo::OpenResult::Failed},
  };
  for (const auto& c : cases) {
    PortIo io(c.title, sink);
    EXPECT_TRUE(io.IsTcp()) << c.title;
    EXPECT_EQ(io.Open(), c.result) << c.title;
    EXPECT_FALSE(io.IsOpen()) << c.title;
    EXPECT_EQ(sink.Pane(Pane::State), STATE_NOT_READY) << c.title;
  }
  // What the Open Ports dialog takes, the connection takes: leading zeros are decimal.
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Sink);
  PortIo io("127.000.000.001:" + std::to_string(peer.Port()), sink);
  EXPECT_EQ(io.Open(), PortIo::OpenResult::Opened);
  EXPECT_TRUE(WaitFor([&] { return peer.Connections() == 1; }));
}

TEST_F(PortIoNetns, ConnectionUnderWayIsReportedAndCancelledByClose) {
  DropSyns(*ns_, 4009);
  RecordingSink sink;
  using clock = std::chrono::steady_clock;
  {
    PortIo io("127.0.0.1:4009", sink);
    auto t0 = clock::now();
    EXPECT_EQ(io.BeginOpen(), PortIo::OpenResult::Connecting);
    EXPECT_LT(clock::now() - t0, 1s);
    EXPECT_TRUE(io.IsConnecting());
    EXPECT_EQ(sink.Pane(Pane::State), STATE_CONNECTING);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(io.IsOpen());
    t0 = clock::now();
    io.Close();
    EXPECT_LT(clock::now() - t0, 1s);
    EXPECT_FALSE(io.IsConnecting());
    EXPECT_EQ(sink.Pane(Pane::State), STATE_NOT_READY);
    EXPECT_EQ(sink.connectFailed.load(), 0);
  }
  {
    // The waiting form ends too when another thread closes.
    PortIo io("127.0.0.1:4009", sink);
    std::thread closer([&] {
      WaitFor([&] { return io.IsConnecting(); });
      std::this_thread::sleep_for(100ms);
      io.Close();
    });
    EXPECT_EQ(io.Open(), PortIo::OpenResult::Failed);
    closer.join();
  }
  // A refused connection is told, and a later one is made on the same window.
  PortIo refused("127.0.0.1:4001", sink);
  EXPECT_EQ(refused.BeginOpen(), PortIo::OpenResult::Connecting);
  EXPECT_TRUE(WaitFor([&] { return sink.connectFailed.load() == 1; }));
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_EQ(sink.Pane(Pane::State), STATE_NOT_READY);
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Echo);
  PortIo later(peer.Title(), sink);
  EXPECT_EQ(refused.BeginOpen(), PortIo::OpenResult::Connecting);
  EXPECT_TRUE(WaitFor([&] { return sink.connectFailed.load() == 2; }));
  EXPECT_EQ(later.BeginOpen(), PortIo::OpenResult::Connecting);
  EXPECT_TRUE(WaitFor([&] { return later.IsOpen() && sink.connected.load() == 1; }));
  EXPECT_EQ(later.StartReceiving(), PortIo::Start::Started);
  EXPECT_TRUE(later.SendByte('e'));
  EXPECT_EQ(TakeUntil(later, 1), "e");
}

TEST_F(PortIoNetns, EchoThroughSocatComesBackAndIsLogged) {
  auto& server = topo_.Keep(ns_->Spawn({"socat", "TCP-LISTEN:4001,bind=127.0.0.1,reuseaddr,fork", "PIPE"}));
  (void)server;
  RecordingSink sink;
  PortIoOptions options;
  options.logFolder = dir_;
  std::unique_ptr<PortIo> io;
  ASSERT_TRUE(WaitFor([&] {
    io = std::make_unique<PortIo>("127.0.0.1:4001", sink, options);
    return io->Open() == PortIo::OpenResult::Opened;
  }));
  io->SetLogToFile(true);
  ASSERT_EQ(io->StartReceiving(), PortIo::Start::Started);
  EXPECT_EQ(sink.Pane(Pane::State), STATE_RECEIVING);
  for (char c : std::string("hello\r\n")) ASSERT_TRUE(io->SendByte(static_cast<uint8_t>(c)));
  EXPECT_EQ(TakeUntil(*io, 7), "hello\r\n");
  EXPECT_GT(sink.dataWaiting.load(), 0);
  EXPECT_DOUBLE_EQ(io->KilobytesReceived(), 7 / 1024.0);
  std::string log = io->LogPath();
  EXPECT_EQ(log, dir_ + "/127.0.0.1:4001.TXT");
  io->Close();
  EXPECT_EQ(Slurp(log), "hello\r\n");
  EXPECT_EQ(sink.Pane(Pane::Open), 0);
}

TEST_F(PortIoNetns, TwoWindowsOnOneTitleLogApart) {
  auto& server = topo_.Keep(ns_->Spawn({"socat", "TCP-LISTEN:4002,bind=127.0.0.1,reuseaddr,fork", "PIPE"}));
  (void)server;
  RecordingSink sinkA, sinkB;
  PortIoOptions options;
  options.logFolder = dir_;
  std::unique_ptr<PortIo> a, b;
  ASSERT_TRUE(WaitFor([&] {
    a = std::make_unique<PortIo>("127.0.0.1:4002", sinkA, options);
    return a->Open() == PortIo::OpenResult::Opened;
  }));
  b = std::make_unique<PortIo>("127.0.0.1:4002", sinkB, options);
  ASSERT_EQ(b->Open(), PortIo::OpenResult::Opened);
  for (auto* io : {a.get(), b.get()}) {
    io->SetLogToFile(true);
    io->StartReceiving();
  }
  for (char c : std::string("AAAA")) a->SendByte(c);
  EXPECT_EQ(TakeUntil(*a, 4), "AAAA");
  for (char c : std::string("BBBB")) b->SendByte(c);
  EXPECT_EQ(TakeUntil(*b, 4), "BBBB");
  std::string logA = a->LogPath(), logB = b->LogPath();
  a->Close();
  b->Close();
  EXPECT_NE(logA, logB);
  EXPECT_EQ(Slurp(logA), "AAAA");
  EXPECT_EQ(Slurp(logB), "BBBB");
}

TEST_F(PortIoNetns, PeerThatClosesIsReportedOnce) {
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::CloseAtOnce);
  RecordingSink sink;
  PortIo io(peer.Title(), sink);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  io.StartReceiving();
  ASSERT_TRUE(WaitFor([&] { return sink.lost.load() > 0; }));
  std::this_thread::sleep_for(100ms);  // a spinning loop would report again meanwhile
  EXPECT_EQ(sink.lost.load(), 1);
  io.Close();
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(sink.Pane(Pane::State), STATE_NOT_READY);
}

TEST_F(PortIoNetns, FloodingPeerIsReadAtTheWindowsPace) {
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Flood);
  RecordingSink sink;
  PortIoOptions options;
  options.displayCapacity = 64 * 1024;
  PortIo io(peer.Title(), sink, options);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  io.StartReceiving();
  // Nobody takes: the receive thread stops at the queue's bound and the peer at its socket.
  ASSERT_TRUE(WaitFor([&] { return io.ShownWaiting() >= options.displayCapacity; }));
  uint64_t stalled = peer.Flooded();
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(io.ShownWaiting(), options.displayCapacity + 4096);
  EXPECT_LE(io.BytesReceived(), options.displayCapacity + 4096);
  EXPECT_LT(peer.Flooded() - stalled, 8u << 20);  // socket buffers at most, never the flood
  // The window takes its share and the data flows again.
  std::string got = TakeUntil(io, 4 * options.displayCapacity);
  EXPECT_GE(got.size(), 4 * options.displayCapacity);
  EXPECT_EQ(got.find_first_not_of('F'), std::string::npos);
  auto t0 = std::chrono::steady_clock::now();
  io.Close();                                             // with the receive thread waiting on a full queue
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // a hang; the time is in the bench
}

// The receive thread must be gone before the descriptor is closed: a descriptor opened right
// after Close gets the same number, and nothing of it may be read by the closed window.
TEST_F(PortIoNetns, ClosedWindowNeverReadsAReusedDescriptor) {
  SocatPair pair(dir_);
  int reusedRounds = 0;
  for (int round = 0; round < 20; ++round) {
    RecordingSink sink;
    PortIo io(pair.A(), sink);
    ASSERT_FALSE(io.IsTcp());
    ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
    io.StartReceiving();
    int fd = io.Engine().Handle();
    int other = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_TRUE(WriteAll(other, std::string(5000, 'x')));
    io.Close();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int reused = p[0] == fd ? p[0] : -1;
    reusedRounds += reused >= 0;
    ASSERT_TRUE(WriteAll(p[1], "mine"));
    std::this_thread::sleep_for(30ms);
    char buf[8];
    ssize_t n = read(p[0], buf, sizeof buf);
    EXPECT_EQ(n, 4) << "round " << round << (reused >= 0 ? " (descriptor reused)" : "");
    close(p[0]);
    close(p[1]);
    close(other);
  }
  // The case this test is for happened: the pipe got the closed port's number.
  EXPECT_GT(reusedRounds, 0);
}

TEST_F(PortIoNetns, ComWindowOnAPtyPairMovesPatternFilesAndKeys) {
  SocatPair pair(dir_);
  SerialPort peer;
  peer.Init(pair.B(), DefaultDcb(), nullptr);
  ASSERT_EQ(peer.Open(), OPEN_OK);
  // Reads until `want` bytes are there, or nothing came for `quiet`.
  auto readPeer = [&](std::size_t want, std::chrono::milliseconds quiet = 5s) {
    std::string got;
    uint8_t buf[4097];
    while (got.size() < want && peer.WaitReadable(quiet)) {
      std::size_t n = 0;
      if (!peer.Read(buf, 4096, n)) break;
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  };
  RecordingSink sink;
  PortIo io(pair.A(), sink);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  EXPECT_EQ(sink.Pane(Pane::Open), 1);
  EXPECT_EQ(sink.Pane(Pane::State), STATE_READY);
  EXPECT_EQ(io.StartReceiving(), PortIo::Start::Started);
  EXPECT_EQ(io.StartReceiving(), PortIo::Start::Already);

  // Keys go out at once.
  for (char c : std::string("key")) io.SendByte(c);
  EXPECT_EQ(readPeer(3), "key");
  // Bytes from the peer reach the window.
  ASSERT_TRUE(peer.Write(reinterpret_cast<const uint8_t*>("from peer"), 9));
  EXPECT_EQ(TakeUntil(io, 9), "from peer");

  // The pattern, whole.
  ASSERT_EQ(io.StartSending(), PortIo::Start::Started);
  EXPECT_EQ(sink.Pane(Pane::State), STATE_SENDING_RECEIVING);
  std::string pattern = readPeer(4030);
  io.StopSending();
  EXPECT_EQ(sink.Pane(Pane::State), STATE_RECEIVING);
  EXPECT_EQ(pattern.substr(0, 4030), BuildTestPattern());
  readPeer(1 << 20, 200ms);  // what was still under way

  // A file sent, then a file received.
  std::string sendPath = dir_ + "/send.txt", recvPath = dir_ + "/recv.txt";
  std::string content;
  for (int i = 0; i < 300; ++i) content += "line " + std::to_string(i) + "\r\n";
  { std::ofstream(sendPath, std::ios::binary) << content; }
  ASSERT_TRUE(io.StartSendFile(sendPath));
  EXPECT_EQ(io.StartSending(), PortIo::Start::FileBusy);
  EXPECT_EQ(readPeer(content.size()), content);
  ASSERT_TRUE(WaitFor([&] { return !sink.FilesSent().empty(); }));
  EXPECT_EQ(sink.FilesSent()[0], pair.A());
  ASSERT_TRUE(io.StartReceiveFile(recvPath, false));
  EXPECT_EQ(io.StartReceiving(), PortIo::Start::FileBusy);
  ASSERT_TRUE(peer.Write(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  EXPECT_TRUE(WaitFor([&] { return Slurp(recvPath).size() == content.size(); }));
  io.StopReceiveFile();
  EXPECT_EQ(Slurp(recvPath), content);
  EXPECT_EQ(io.ShownWaiting(), 0u);  // not shown unless asked for
  io.Close();
  EXPECT_EQ(sink.Pane(Pane::Open), 0);
}

// The box that ends a file transfer names the port as the user knows it.
TEST(PortIoCom, TheFileSentBoxNamesThePort) {
  std::string dir = MakeTempDir("caption");
  SocatPair pair(dir);
  PortNameTable::Instance().Set(9, pair.A());
  RecordingSink sink;
  PortIo io("COM9", sink);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  std::string path = dir + "/send.txt";
  { std::ofstream(path, std::ios::binary) << "a file\r\n"; }
  ASSERT_TRUE(io.StartSendFile(path));
  ASSERT_TRUE(WaitFor([&] { return !sink.FilesSent().empty(); }));
  EXPECT_EQ(sink.FilesSent()[0], "COM9");
  io.Close();
  PortNameTable::Instance().Set(9, "");
  std::filesystem::remove_all(dir);
}

TEST(PortIoLog, ALogThatCannotBeMadeIsToldOnce) {
  std::string dir = MakeTempDir("nolog");
  SocatPair pair(dir);
  RecordingSink sink;
  PortIoOptions options;
  options.logFolder = dir + "/missing/folder";
  PortIo io(pair.A(), sink, options);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  io.SetLogToFile(true);
  io.StartReceiving();
  int peer = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(WriteAll(peer, "chunk"));
    TakeUntil(io, 5);
  }
  EXPECT_EQ(sink.logFailed.load(), 1);
  // Turned off and on again, it is told again.
  io.SetLogToFile(false);
  io.SetLogToFile(true);
  ASSERT_TRUE(WriteAll(peer, "chunk"));
  TakeUntil(io, 5);
  EXPECT_EQ(sink.logFailed.load(), 2);
  io.Close();
  close(peer);
  std::filesystem::remove_all(dir);
}

// Nobody reads the pty: once its buffer is full the send thread waits in its write, and
// typed characters stop being taken at the queue's bound instead of piling up.
TEST(PortIoQueues, TypedCharactersStopAtTheQueueBound) {
  Pty pty;
  RecordingSink sink;
  PortIoOptions options;
  options.sendQueueCapacity = 256;
  PortIo io(pty.SlavePath(), sink, options);
  ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened);
  std::size_t accepted = 0;
  for (; accepted < (1u << 20); ++accepted)
    if (!io.SendByte('t')) break;
  EXPECT_LT(accepted, 1u << 20);
  auto t0 = std::chrono::steady_clock::now();
  io.Close();                                             // with the send thread blocked in its write
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // a hang; the time is in the bench
}

}  // namespace
}  // namespace nubi2::test
