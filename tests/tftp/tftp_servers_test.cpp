// The client against Debian's TFTP servers, each in a namespace of its own on port 69:
//   client eth0 10.9.1.2  <->  tftpd-hpa 10.9.1.1
//   client eth1 10.9.2.2  <->  atftpd    10.9.2.1
#include "tftp_test_util.hpp"
#include "tftpd_hpa.hpp"

#include <sys/stat.h>
#include <thread>

using namespace tftptest;
using namespace lh::test;

namespace {

// Runs whole transfers between one client namespace and two server namespaces, then compares the
// files on both ends. The topology and the servers are started once and shared by the
// parameterised tests, so each of these clears or rewrites the remote file before using it and
// works in a client folder of its own. Losses come from an nftables table that lives for one
// scope, and its counter shows whether the drop took place. The last test builds a separate
// topology with no server in it.
TftpTimings ServerTimings() {
  TftpTimings t;
  t.wait = 1500ms;  // above the servers' own resend time-outs, so both sides' recoveries show
  return t;
}

std::string AtftpdBinary() {
  for (const char* p : {"/usr/sbin/atftpd", "/opt/lanterhold-test/atftpd/usr/sbin/atftpd"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

// Servers write the last block to disk around their last acknowledgement: give them a moment.
std::string SettledContent(const std::string& path, const std::string& expected) {
  std::string got;
  // Up to 40 tries 50 ms apart, about 2 s. The last content read is returned even when it differs,
  // so the caller's comparison reports the failure.
  for (int i = 0; i < 40; ++i) {
    got = ReadFile(path);
    if (got == expected) break;
    std::this_thread::sleep_for(50ms);
  }
  return got;
}

// An nftables table that exists for one scope.
class NftTable {
 public:
  // Table, chain and rule must be made in this order, as each command names what the one before it
  // made. ns is kept by reference and must outlive this object.
  NftTable(const NetNs& ns, std::string name, const std::string& hook, const std::vector<std::string>& rule)
      : ns_(ns), name_(std::move(name)) {
    ns_.RunChecked({"nft", "add", "table", "inet", name_});
    ns_.RunChecked({"nft", "add", "chain", "inet", name_, "c", "{ type filter hook " + hook + " priority 0 ; }"});
    std::vector<std::string> argv{"nft", "add", "rule", "inet", name_, "c"};
    argv.insert(argv.end(), rule.begin(), rule.end());
    ns_.RunChecked(argv);
  }
  // Deleting the table takes its chain and rule along, so a later test can use the same name
  // again.
  ~NftTable() { ns_.Run({"nft", "delete", "table", "inet", name_}); }
  int Packets() const { return CounterPackets(ns_, name_); }

 private:
  const NetNs& ns_;
  std::string name_;
};

// kind is also the server's folder name under the temp directory, so it must match the folders set
// up in SetUpTestSuite.
struct Server {
  const char* kind;
  const char* address;
};

class TftpServers : public ::testing::TestWithParam<Server> {
 protected:
  static void SetUpTestSuite() {
    // Without root the static pointers stay null; SetUp therefore asks for root before it touches
    // topo_.
    if (!IsRoot()) return;
    topo_ = new Topology;
    cli_ = &topo_->AddNs("cli");
    hpa_ = &topo_->AddNs("hpa");
    atftpd_ = &topo_->AddNs("atftpd");
    topo_->AddVeth(*cli_, {"eth0", "", "10.9.1.2/24"}, *hpa_, {"eth0", "", "10.9.1.1/24"});
    topo_->AddVeth(*cli_, {"eth1", "", "10.9.2.2/24"}, *atftpd_, {"eth0", "", "10.9.2.1/24"});
    const std::string base = topo_->TempDir();
    // Each server with its own command line, in the foreground, resending after 1 s or less.
    StartTftpd(*topo_, *hpa_, "10.9.1.1", base + "/tftpd-hpa");
    const std::string root = base + "/atftpd";
    for (const char* sub : {"", "/usr", "/usr/etc", "/usr/etc/config", "/home"}) {
      std::filesystem::create_directories(root + sub);
      chmod((root + sub).c_str(), 0777);
    }
    const std::string atftpd = AtftpdBinary();
    if (!atftpd.empty()) {
      topo_->Keep(
          atftpd_->Spawn({atftpd, "--daemon", "--no-fork", "--port", "69", "--bind-address", "10.9.2.1", "--user",
                          "root", "--group", "root", "--retry-timeout", "1", "--logfile", base + "/atftpd.log", root}));
    }
    // With -H ss prints no header, so any output means that a UDP socket is bound to port 69.
    for (int i = 0; i < 100; ++i) {
      std::string out;
      atftpd_->Run({"ss", "-Hlun", "sport = :69"}, &out);
      if (!out.empty()) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  static void TearDownTestSuite() {
    delete topo_;
    topo_ = nullptr;
  }
  void SetUp() override {
    LH_REQUIRE_ROOT();
    if (std::string(GetParam().kind) == "atftpd") {
      ASSERT_FALSE(AtftpdBinary().empty()) << "atftpd is not installed";
    }
    root_ = topo_->TempDir() + "/" + GetParam().kind;
    dir_ = topo_->TempDir() + "/client-" + GetParam().kind + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name holds a slash, as in SmallFilesRoundTripUnchanged/atftpd;
    // turning it into an underscore keeps one flat folder per test. The + 1 skips the separator
    // after the temp path, which must stay.
    std::replace(dir_.begin() + static_cast<long>(topo_->TempDir().size()) + 1, dir_.end(), '/', '_');
    std::filesystem::create_directories(dir_);
  }
  const NetNs& ServerNs() const { return std::string(GetParam().kind) == "atftpd" ? *atftpd_ : *hpa_; }
  std::string Remote() const { return root_ + kTftpBackupFile; }

  // Writes content to the server as the backup file, then reads it back over a file with
  // other content; both ends must hold exactly content, and nothing else may be left over.
  void RoundTrip(const std::string& content, const TftpTimings& t = ServerTimings()) {
    const std::string source = dir_ + "/source.bin";
    const std::string backup = dir_ + "/Quagga.conf";
    WriteFile(source, content);
    WriteFile(backup, "earlier backup");
    std::filesystem::remove(Remote());
    const char* server = GetParam().address;
    const Outcome w = StartIn(*cli_, [&] { return Write(t, server, source, kTftpBackupFile); }).get();
    // A failed ASSERT leaves only RoundTrip, so a caller looping over sizes goes on with the next
    // one.
    ASSERT_EQ(w.result, CTFTPClient::kFinished) << w.error;
    ASSERT_TRUE(SettledContent(Remote(), content) == content)
        << "server copy differs, size " << ReadFile(Remote()).size();
    const Outcome r = StartIn(*cli_, [&] { return Read(t, server, backup); }).get();
    ASSERT_EQ(r.result, CTFTPClient::kFinished) << r.error;
    const std::string back = ReadFile(backup);
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"Quagga.conf", "source.bin"}));
  }

  static Topology* topo_;
  static NetNs *cli_, *hpa_, *atftpd_;
  std::string root_, dir_;
};

Topology* TftpServers::topo_ = nullptr;
NetNs* TftpServers::cli_ = nullptr;
NetNs* TftpServers::hpa_ = nullptr;
NetNs* TftpServers::atftpd_ = nullptr;

TEST_P(TftpServers, SmallFilesRoundTripUnchanged) {
  // 0 bytes go as one empty block, 511 as one short block, 512 as a full block and an empty one,
  // 1025 as two full blocks and a block of 1 byte.
  for (std::size_t size : {0, 511, 512, 1025}) {
    SCOPED_TRACE(size);
    RoundTrip(RandomBytes(size, static_cast<unsigned>(size)));
  }
}

// The 33,554,732 bytes stay below kAnyTestFile, 67,108,864, which is the cap Read uses here.
TEST_P(TftpServers, BlockNumbersGoOnPastBlock65535) {
  // 65,537 blocks: numbers run up to 65535, wrap through 0 and end on 1.
  RoundTrip(RandomBytes(65536 * 512 + 300, 42));
}

TEST_P(TftpServers, MissingRemoteFileFailsAndKeepsTheEarlierBackup) {
  std::filesystem::remove(Remote());
  const std::string backup = dir_ + "/Quagga.conf";
  WriteFile(backup, "earlier backup");
  const char* server = GetParam().address;
  const Outcome r = StartIn(*cli_, [&] { return Read(ServerTimings(), server, backup); }).get();
  // The refusal shows up only after the start: StartRead returns kContinue and the transfer then
  // fails.
  EXPECT_EQ(r.start, CTFTPClient::kContinue);
  EXPECT_EQ(r.result, CTFTPClient::kFailed);
  EXPECT_EQ(r.error, "Can't get data.");
  EXPECT_EQ(ReadFile(backup), "earlier backup");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"Quagga.conf"});
}

// nftables drops the acknowledgement of block 5 once; the block is sent again and must land
// in the file once.
const std::vector<std::string> kDropAck5Once = {"meta",  "l4proto", "udp",   "@th,64,32", "0x00040005", "quota",
                                                "until", "40",      "bytes", "counter",   "drop"};

// In the rule, @th,64,32 matches the 4 bytes after the 8-byte UDP header, here opcode 4 and block
// 5. Such a packet adds 20 + 8 + 4 = 32 bytes to the quota: the first stays within 40 and is
// dropped, a second would bring it to 64 and passes.
TEST_P(TftpServers, ReadSurvivesALostAcknowledgement) {
  const std::string content = RandomBytes(10 * 512 + 77, 11);
  WriteFile(Remote(), content);
  const std::string backup = dir_ + "/Quagga.conf";
  // On a read the client sends the acknowledgements, so the drop sits on the server's input; on a
  // write it sits on the client's.
  NftTable drop(ServerNs(), "lhdropack", "input", kDropAck5Once);
  const char* server = GetParam().address;
  const Outcome r = StartIn(*cli_, [&] { return Read(ServerTimings(), server, backup); }).get();
  EXPECT_EQ(r.result, CTFTPClient::kFinished) << r.error;
  // One counted packet proves that the loss really happened; without this check an undisturbed
  // transfer would pass too.
  EXPECT_EQ(drop.Packets(), 1);
  EXPECT_TRUE(ReadFile(backup) == content) << "size " << ReadFile(backup).size();
}

TEST_P(TftpServers, WriteSurvivesALostAcknowledgement) {
  const std::string content = RandomBytes(10 * 512 + 77, 13);
  const std::string source = dir_ + "/source.bin";
  WriteFile(source, content);
  std::filesystem::remove(Remote());
  NftTable drop(*cli_, "lhdropack", "input", kDropAck5Once);
  const char* server = GetParam().address;
  const Outcome w = StartIn(*cli_, [&] { return Write(ServerTimings(), server, source, kTftpBackupFile); }).get();
  EXPECT_EQ(w.result, CTFTPClient::kFinished) << w.error;
  EXPECT_EQ(drop.Packets(), 1);
  EXPECT_TRUE(SettledContent(Remote(), content) == content) << "size " << ReadFile(Remote()).size();
}

INSTANTIATE_TEST_SUITE_P(Debian, TftpServers,
                         ::testing::Values(Server{"tftpd-hpa", "10.9.1.1"}, Server{"atftpd", "10.9.2.1"}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // tftpd-hpa needs another spelling.
                           return std::string(info.param.kind) == "atftpd" ? "atftpd" : "tftpd_hpa";
                         });

// Nothing answers on 10.9.3.1: a read gives up after its request went out three times, a
// write after one request and one wait.
TEST(TftpNoServer, GivesUpAfterTheRequestsAreSpent) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& cli = topo.AddNs("cli");
  NetNs& none = topo.AddNs("none");
  topo.AddVeth(cli, {"eth0", "", "10.9.3.2/24"}, none, {"eth0", "", "10.9.3.1/24"});
  TftpTimings t;
  t.wait = 200ms;
  const std::string dir = topo.TempDir();
  WriteFile(dir + "/Quagga.conf", "earlier backup");
  {
    // The input hook counts requests although no socket listens for them. The braces end this
    // table before the next one takes the same name.
    NftTable count(none, "lhcount", "input", {"udp", "dport", "69", "counter"});
    const Outcome r = StartIn(cli, [&] { return Read(t, "10.9.3.1", dir + "/Quagga.conf"); }).get();
    EXPECT_EQ(r.start, CTFTPClient::kContinue);
    EXPECT_EQ(r.result, CTFTPClient::kFailed);
    EXPECT_EQ(r.error, "Can't get packet.");
    EXPECT_EQ(count.Packets(), 3);
    EXPECT_EQ(ReadFile(dir + "/Quagga.conf"), "earlier backup");
  }
  {
    NftTable count(none, "lhcount", "input", {"udp", "dport", "69", "counter"});
    const Outcome w =
        StartIn(cli, [&] { return Write(t, "10.9.3.1", dir + "/Quagga.conf", "/home/Quagga.conf"); }).get();
    // StartWrite itself waits for the first reply, so the failure is already in start and no
    // transfer is run.
    EXPECT_EQ(w.start, CTFTPClient::kFailed);
    EXPECT_EQ(w.error, "Read wait timeout.");
    EXPECT_EQ(count.Packets(), 1);
  }
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"Quagga.conf"});
}

}  // namespace
