// The client against a scripted server, for what a real server will not do on request:
// doubled acknowledgements, strangers, repeated and skipped blocks, error packets.
//   fake server 10.8.0.1 (+ 10.8.0.7, a stranger)  <->  client 10.8.0.2
#include "tftp_test_util.hpp"

#include <functional>
#include <map>

using namespace tftptest;
using namespace lh::test;

namespace {

constexpr const char* kServer = "10.8.0.1";
constexpr const char* kClient = "10.8.0.2";

// Shortens one wait to 300 ms and leaves the other timings at their defaults. The tests lean on
// this number: receives of 1000 ms outlast a wait, so resends are seen, and the time bounds
// further down are worked out from it.
TftpTimings Fast() {
  TftpTimings t;
  t.wait = 300ms;
  return t;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Each test plays the server by hand on port 69 and on transfer sockets of its own, while the real
// client runs through StartIn in the other namespace and hands back its outcome in a future. The
// namespaces are built once for the suite; directory and listening socket are new for each test.
class TftpFakeServer : public ::testing::Test {
 protected:
  // Without root the pointers stay null, so SetUp has to run LH_REQUIRE_ROOT ahead of its first
  // use of topo_.
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    topo_ = new Topology;
    srv_ = &topo_->AddNs("fsrv");
    cli_ = &topo_->AddNs("fcli");
    topo_->AddVeth(*srv_, {"eth0", "", "10.8.0.1/24"}, *cli_, {"eth0", "", "10.8.0.2/24"});
    srv_->RunChecked({"ip", "addr", "add", "10.8.0.7/24", "dev", "eth0"});
  }
  static void TearDownTestSuite() {
    delete topo_;
    topo_ = nullptr;
  }
  void SetUp() override {
    LH_REQUIRE_ROOT();
    // The temporary directory belongs to the topology and is shared by the suite; a directory per
    // test keeps Listing(dir_) down to the files of that test.
    dir_ = topo_->TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // Bound before a client starts, since a request to a closed port would be lost. A new socket
    // also begins with an empty queue, without requests from an earlier test.
    listen_ = std::make_unique<Udp>(*srv_, kServer, kTftpPort);
  }
  void TearDown() override { listen_.reset(); }

  // The request on port 69 and a transfer socket of the server's own.
  Datagram ExpectRequest(std::uint16_t opcode, const std::string& name) {
    auto req = listen_->Receive();
    EXPECT_TRUE(req.has_value());
    // ASSERT_ macros need a function that returns void, so a missing request is recorded as a
    // failure and an empty datagram goes back.
    if (!req) return {};
    EXPECT_EQ(req->bytes, Request(opcode, name));
    EXPECT_EQ(req->fromAddress, kClient);
    return *req;
  }

  static Topology* topo_;
  static NetNs* srv_;
  static NetNs* cli_;
  std::unique_ptr<Udp> listen_;
  std::string dir_;
};

Topology* TftpFakeServer::topo_ = nullptr;
NetNs* TftpFakeServer::srv_ = nullptr;
NetNs* TftpFakeServer::cli_ = nullptr;

TEST_F(TftpFakeServer, WriteSplitsIntoFullBlocksAndAShortLastOne) {
  struct Case {
    std::size_t size;
    std::vector<int> blocks;  // payload sizes as they arrive
  };
  // A block carries 512 bytes, and the first shorter one ends the file. 700 bytes give 512 + 188;
  // 1024 bytes fill two blocks, so an empty third has to follow; an empty file is sent as one
  // empty block.
  for (const Case& c : {Case{0, {0}}, Case{1024, {512, 512, 0}}, Case{700, {512, 188}}}) {
    SCOPED_TRACE(c.size);
    const std::string local = dir_ + "/image.bin";
    const std::string content = RandomBytes(c.size, 7);
    WriteFile(local, content);
    auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/firmware.bin"); });
    const Datagram req = ExpectRequest(2, "/home/firmware.bin");
    // Port 0 lets the system choose one. The server answers from this port instead of 69, and the
    // client must send its blocks there.
    Udp transfer(*srv_, kServer, 0);
    transfer.Reply(req, Ack(0));
    std::vector<int> sizes;
    std::string got;
    for (int expect = 1;; ++expect) {
      auto d = transfer.Receive();
      ASSERT_TRUE(d.has_value());
      ASSERT_EQ(Opcode(*d), 3);
      ASSERT_EQ(Block(*d), expect);
      // Opcode and block number take 4 bytes ahead of the data. A full packet is therefore 4 + 512
      // = 516 bytes, and a shorter one ends the loop.
      sizes.push_back(static_cast<int>(d->bytes.size()) - 4);
      got += d->bytes.substr(4);
      transfer.Reply(*d, Ack(static_cast<std::uint16_t>(expect)));
      if (d->bytes.size() < 516) break;
    }
    const Outcome o = client.get();
    EXPECT_EQ(o.start, CTFTPClient::kContinue);
    EXPECT_EQ(o.result, CTFTPClient::kFinished) << o.error;
    EXPECT_EQ(sizes, c.blocks);
    EXPECT_EQ(got, content);
  }
}

// A client that answered each copy of an acknowledgement with the next block would go on to send
// the later blocks twice. The file of 5 * 512 + 100 bytes makes six blocks, and the map must show
// each of them once.
TEST_F(TftpFakeServer, DoubledAcknowledgementsDoNotDoubleTheBlocks) {
  const std::string local = dir_ + "/image.bin";
  const std::string content = RandomBytes(5 * 512 + 100, 3);
  WriteFile(local, content);
  auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/firmware.bin"); });
  const Datagram req = ExpectRequest(2, "/home/firmware.bin");
  Udp transfer(*srv_, kServer, 0);
  transfer.Reply(req, Ack(0));
  transfer.Reply(req, Ack(0));
  std::map<int, int> sends;
  std::string got;
  // Every acknowledgement goes out twice, as from a server that also resent it on a timer.
  while (auto d = transfer.Receive(1000ms)) {
    ASSERT_EQ(Opcode(*d), 3);
    if (++sends[Block(*d)] == 1) got += d->bytes.substr(4);
    transfer.Reply(*d, Ack(static_cast<std::uint16_t>(Block(*d))));
    transfer.Reply(*d, Ack(static_cast<std::uint16_t>(Block(*d))));
  }
  const Outcome o = client.get();
  EXPECT_EQ(o.result, CTFTPClient::kFinished) << o.error;
  EXPECT_EQ(got, content);
  EXPECT_EQ(sends, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
}

TEST_F(TftpFakeServer, LostAcknowledgementResendsTheBlockUpToFourTimes) {
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, RandomBytes(600, 5));
  auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/firmware.bin"); });
  const Datagram req = ExpectRequest(2, "/home/firmware.bin");
  Udp transfer(*srv_, kServer, 0);
  transfer.Reply(req, Ack(0));
  // The file has two blocks, 512 and 88 bytes, but block 1 is never acknowledged, so block 2 must
  // not appear. Block 1 is sent once and then three more times, 300 ms apart; the loop ends when 1
  // s passes with nothing new.
  int sends = 0;
  while (auto d = transfer.Receive(1000ms)) {
    EXPECT_EQ(Block(*d), 1);
    ++sends;
  }
  const Outcome o = client.get();
  EXPECT_EQ(o.result, CTFTPClient::kFailed);
  EXPECT_EQ(o.error, "No answer.");
  EXPECT_EQ(sends, 4);
}

// The moment of the error decides where it shows up: in answer to the request it makes the start
// fail, in answer to a block it makes the transfer fail. The text has the same form in both.
TEST_F(TftpFakeServer, ErrorPacketsEndAWriteWithTheirText) {
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, RandomBytes(2000, 9));
  {
    auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/Quagga.conf"); });
    const Datagram req = ExpectRequest(2, "/home/Quagga.conf");
    Udp transfer(*srv_, kServer, 0);
    transfer.Reply(req, Error(2, "Access violation"));
    const Outcome o = client.get();
    EXPECT_EQ(o.start, CTFTPClient::kFailed);
    EXPECT_EQ(o.error, "#2:Access violation");
  }
  {
    const auto start = std::chrono::steady_clock::now();
    auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/Quagga.conf"); });
    const Datagram req = ExpectRequest(2, "/home/Quagga.conf");
    Udp transfer(*srv_, kServer, 0);
    transfer.Reply(req, Ack(0));
    auto d = transfer.Receive();
    ASSERT_TRUE(d.has_value());
    transfer.Reply(*d, Error(3, "Disk full or allocation exceeded"));
    const Outcome o = client.get();
    EXPECT_EQ(o.result, CTFTPClient::kFailed);
    EXPECT_EQ(o.error, "#3:Disk full or allocation exceeded");
    // Ended at once: no resends into a transfer the server has given up.
    EXPECT_LT(SecondsSince(start), 1.0);
    // 400 ms is longer than one wait of the client, so a resend would fall inside it.
    EXPECT_FALSE(transfer.Receive(400ms).has_value());
  }
}

// The client takes the transfer port from the first data that comes from the server's address and
// then keeps to it. Another address, or another port at the server's address, must be ignored
// without any answer.
TEST_F(TftpFakeServer, ReadTakesDataOnlyFromTheServersTransferPort) {
  const std::string local = dir_ + "/Quagga.conf";
  Udp stranger(*srv_, "10.8.0.7", 0);
  auto client = StartIn(*cli_, [&] { return Read(Fast(), kServer, local); });
  const Datagram req = ExpectRequest(1, kTftpBackupFile);
  Udp transfer(*srv_, kServer, 0);
  Udp otherPort(*srv_, kServer, 0);
  const std::string first(512, 'a');
  stranger.Reply(req, Data(1, std::string(512, 'X')));  // before the server: must not fix the port
  transfer.Reply(req, Data(1, first));
  auto ack = transfer.Receive();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->bytes, Ack(1));
  // Both forged packets carry the block number the client is waiting for and are shorter than 512
  // bytes, so taking one would end the read with the wrong content.
  otherPort.Reply(req, Data(2, "forged"));
  stranger.Reply(req, Data(2, "forged"));
  transfer.Reply(req, Data(2, "end"));
  ack = transfer.Receive();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->bytes, Ack(2));
  const Outcome o = client.get();
  EXPECT_EQ(o.result, CTFTPClient::kFinished) << o.error;
  EXPECT_EQ(ReadFile(local), first + "end");
  EXPECT_FALSE(stranger.Receive(100ms).has_value());
  EXPECT_FALSE(otherPort.Receive(100ms).has_value());
}

// The second copy of block 1 stands for a server that missed the acknowledgement and needs a new
// one to go on. Writing the copy too would put 1024 bytes of block 1 in the file instead of 512.
TEST_F(TftpFakeServer, RepeatedBlockIsAcknowledgedAgainButWrittenOnce) {
  const std::string local = dir_ + "/Quagga.conf";
  auto client = StartIn(*cli_, [&] { return Read(Fast(), kServer, local); });
  const Datagram req = ExpectRequest(1, kTftpBackupFile);
  Udp transfer(*srv_, kServer, 0);
  const std::string block1(512, 'b');
  for (int i = 0; i < 2; ++i) {
    transfer.Reply(req, Data(1, block1));
    auto ack = transfer.Receive();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->bytes, Ack(1));
  }
  transfer.Reply(req, Data(2, "tail"));
  auto ack = transfer.Receive();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->bytes, Ack(2));
  EXPECT_EQ(client.get().result, CTFTPClient::kFinished);
  EXPECT_EQ(ReadFile(local), block1 + "tail");
}

TEST_F(TftpFakeServer, BadDataPacketsFailTheRead) {
  struct Case {
    std::string packet;
    const char* error;
  };
  // In order: a number that skips block 1, one byte more than a block may hold, a packet of the
  // wrong type, a server error, whose own text is not passed on as it is for a write, and 3 bytes,
  // one short of the header. The last has an explicit length because it holds zero bytes.
  for (const Case& c :
       {Case{Data(2, "skipped one"), "Wrong packet number"}, Case{Data(1, std::string(513, 'x')), "Can't copy data."},
        Case{Ack(1), "Can't get data."}, Case{Error(1, "File not found"), "Can't get data."},
        Case{std::string("\0\3\0", 3), "Can't get data."}}) {
    SCOPED_TRACE(c.error);
    const std::string local = dir_ + "/Quagga.conf";
    WriteFile(local, "earlier backup");
    auto client = StartIn(*cli_, [&] { return Read(Fast(), kServer, local); });
    const Datagram req = ExpectRequest(1, kTftpBackupFile);
    Udp transfer(*srv_, kServer, 0);
    transfer.Reply(req, c.packet);
    const Outcome o = client.get();
    EXPECT_EQ(o.result, CTFTPClient::kFailed);
    EXPECT_EQ(o.error, c.error);
    // The existing file must be untouched, and the listing shows that no partial file stays behind
    // next to it.
    EXPECT_EQ(ReadFile(local), "earlier backup");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"Quagga.conf"});
  }
}

TEST_F(TftpFakeServer, ReadThatStopsHalfwayKeepsTheEarlierFile) {
  const std::string local = dir_ + "/Quagga.conf";
  WriteFile(local, "earlier backup");
  auto client = StartIn(*cli_, [&] { return Read(Fast(), kServer, local); });
  const Datagram req = ExpectRequest(1, kTftpBackupFile);
  Udp transfer(*srv_, kServer, 0);
  // A full block means that more is to come, but nothing does. The client repeats its
  // acknowledgement and then gives up.
  transfer.Reply(req, Data(1, std::string(512, 'c')));
  int acks = 0;
  while (auto d = transfer.Receive(1000ms)) {
    EXPECT_EQ(d->bytes, Ack(1));
    ++acks;
  }
  const Outcome o = client.get();
  EXPECT_EQ(o.result, CTFTPClient::kFailed);
  EXPECT_EQ(o.error, "Can't get packet.");
  EXPECT_EQ(acks, 3);  // the acknowledgement and two resends
  EXPECT_EQ(ReadFile(local), "earlier backup");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"Quagga.conf"});
}

// Serves block after block in lockstep while the client acknowledges them: payload(n) is
// block n, or nothing once the file has ended. Returns the blocks acknowledged; stops at 100,
// far above the caps of the tests, so that a client without a cap cannot hang them.
int ServeInStep(const Udp& transfer, const Datagram& req, const std::function<std::optional<std::string>(int)>& payload,
                std::future<Outcome>& client) {
  int acknowledged = 0;
  for (int n = 1; n <= 100; ++n) {
    const std::optional<std::string> data = payload(n);
    if (!data) return acknowledged;
    transfer.Reply(req, Data(static_cast<std::uint16_t>(n), *data));
    for (;;) {
      // The future is looked at only after 100 ms without a datagram, so an acknowledgement sent
      // just before the client ended is still counted. Other datagrams, such as a repeated older
      // acknowledgement, are skipped.
      auto d = transfer.Receive(100ms);
      if (d && d->bytes == Ack(static_cast<std::uint16_t>(n))) break;
      if (!d && client.wait_for(0ms) == std::future_status::ready) return acknowledged;
    }
    ++acknowledged;
  }
  return acknowledged;
}

TEST_F(TftpFakeServer, ReadStopsAtTheCallersCap) {
  constexpr std::uint64_t kCap = 4 * 512;
  struct Case {
    const char* what;
    std::size_t size;  // 0: no end, full blocks for as long as they are taken
    std::uint64_t cap;
    const char* error;  // nullptr: the read finishes
    int acknowledged;
  };
  // With a cap of 2048 four full blocks fit. A file of that size needs an empty fifth block, so
  // five acknowledgements; with 2049 bytes the fifth block brings one byte too many and is not
  // acknowledged, leaving four. With a cap of 999, 512 bytes are taken and the next 488 would make
  // 1000, leaving one.
  for (const Case& c :
       {Case{"exactly the cap", kCap, kCap, nullptr, 5}, Case{"short of the cap", 700, kCap, nullptr, 2},
        Case{"one byte over", kCap + 1, kCap, "File too large.", 4},
        Case{"an odd cap", 1000, 999, "File too large.", 1},
        Case{"an endless stream", 0, kCap, "File too large.", 4}}) {
    SCOPED_TRACE(c.what);
    const std::string local = dir_ + "/Quagga.conf";
    WriteFile(local, "earlier backup");
    const std::string content = RandomBytes(c.size == 0 ? 64 * 512 : c.size, 17);
    auto client = StartIn(*cli_, [&] { return Read(Fast(), kServer, local, c.cap); });
    const Datagram req = ExpectRequest(1, kTftpBackupFile);
    Udp transfer(*srv_, kServer, 0);
    const int acknowledged = ServeInStep(
        transfer, req,
        [&](int n) -> std::optional<std::string> {
          const std::size_t at = static_cast<std::size_t>(n - 1) * 512;
          // The endless stream goes round a buffer of 64 * 512 bytes, so each piece is a full
          // block and none ends the file.
          if (c.size == 0) return content.substr(at % content.size(), 512);
          // Not "at or past the end": at 2048 of 2048 bytes substr gives the empty block that ends
          // the file, while beyond the end it would throw. For 700 bytes block 3 would start at
          // 1024, so there is none.
          if (at > content.size()) return std::nullopt;
          return content.substr(at, 512);
        },
        client);
    const Outcome o = client.get();
    EXPECT_EQ(acknowledged, c.acknowledged);
    if (c.error == nullptr) {
      EXPECT_EQ(o.result, CTFTPClient::kFinished) << o.error;
      EXPECT_TRUE(ReadFile(local) == content);
    } else {
      EXPECT_EQ(o.result, CTFTPClient::kFailed);
      EXPECT_EQ(o.error, c.error);
      EXPECT_TRUE(ReadFile(local) == "earlier backup") << "size " << ReadFile(local).size();
    }
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"Quagga.conf"});
  }
}

// A server that keeps a read alive without ever finishing it: the read still ends on time.
TEST_F(TftpFakeServer, ReadEndsOnTimeHoweverTheServerPacesIt) {
  struct Case {
    const char* what;
    bool newBlocks;  // else block 1 again and again
    std::chrono::milliseconds readLimit;
    const char* error;
    double atLeast, below;  // seconds
  };
  // Fast(): waits of 300 ms, two resends: a block must come within 0.9 s of the one before.
  for (const Case& c : {Case{"block 1 repeated", false, 60000ms, "Can't get packet.", 0.85, 2.0},
                        Case{"a new block every 100 ms", true, 700ms, "Read took too long.", 0.7, 1.5}}) {
    SCOPED_TRACE(c.what);
    const std::string local = dir_ + "/Quagga.conf";
    WriteFile(local, "earlier backup");
    TftpTimings t = Fast();
    // The first case has a limit of 60 s, so the deadline for the next block has to end it, and
    // repeats of block 1 must not renew that. In the second the blocks come in time and the 700 ms
    // limit stops the read.
    t.readLimit = c.readLimit;
    const auto start = std::chrono::steady_clock::now();
    auto client = StartIn(*cli_, [&] { return Read(t, kServer, local); });
    const Datagram req = ExpectRequest(1, kTftpBackupFile);
    Udp transfer(*srv_, kServer, 0);
    // The wait on the future also sets the pace, one packet per 100 ms until the client is done.
    // Feeding stops after 5 s in case the client does not give up.
    for (int n = 1; client.wait_for(100ms) != std::future_status::ready && SecondsSince(start) < 5.0; ++n) {
      transfer.Reply(req, Data(static_cast<std::uint16_t>(c.newBlocks ? n : 1), std::string(512, 'r')));
    }
    const Outcome o = client.get();
    const double took = SecondsSince(start);
    EXPECT_EQ(o.result, CTFTPClient::kFailed);
    EXPECT_EQ(o.error, c.error);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(ReadFile(local), "earlier backup");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"Quagga.conf"});
  }
}

TEST_F(TftpFakeServer, LongestRemoteNameAndStepsAfterTheEnd) {
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, "");
  const std::string name = "/" + std::string(511, 'n');
  // The client is driven step by step here, on other threads. Waiting for each future before the
  // next use keeps two threads from touching c at once.
  CTFTPClient c(Fast());
  auto start = StartIn(*cli_, [&] { return c.StartWrite(kServer, local.c_str(), name.c_str()); });
  const Datagram req = ExpectRequest(2, name);
  Udp transfer(*srv_, kServer, 0);
  transfer.Reply(req, Ack(0));
  ASSERT_EQ(start.get(), CTFTPClient::kContinue);
  auto step = StartIn(*cli_, [&] { return c.SendBlock(); });
  auto d = transfer.Receive();
  ASSERT_TRUE(d.has_value());
  // The local file is empty, so a single step sends an empty block 1, and its acknowledgement
  // completes the write.
  EXPECT_EQ(d->bytes, Data(1, ""));
  transfer.Reply(*d, Ack(1));
  EXPECT_EQ(step.get(), CTFTPClient::kFinished);
  EXPECT_EQ(c.GetState(), CTFTPClient::kIdle);
  // Once the write has finished there is no open file, so a further step must fail with an error
  // text of its own.
  EXPECT_EQ(c.SendBlock(), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "File not opened.");
}

}  // namespace

namespace {

// The wait must run from its start and not from the last datagram. If each stray acknowledgement
// began the 300 ms anew, this client would not return, as one comes about every 5 ms.
TEST_F(TftpFakeServer, StrangersCannotStretchAWait) {
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, "x");
  // Its Ack(0) is just what the client waits for, so the sender's address is what gives it away.
  Udp stranger(*srv_, "10.8.0.7", 0);
  const auto start = std::chrono::steady_clock::now();
  auto client = StartIn(*cli_, [&] { return Write(Fast(), kServer, local, "/home/firmware.bin"); });
  const Datagram req = ExpectRequest(2, "/home/firmware.bin");
  // A datagram every 5 ms from elsewhere while the server stays silent.
  while (client.wait_for(5ms) != std::future_status::ready) stranger.Reply(req, Ack(0));
  const Outcome o = client.get();
  const double took = SecondsSince(start);
  EXPECT_EQ(o.start, CTFTPClient::kFailed);
  EXPECT_EQ(o.error, "Read wait timeout.");
  // One wait takes 0.3 s; the further 0.4 s allow for starting the client and for scheduling.
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took, 0.3 + 0.4);
}

}  // namespace
