// The secure configuration channel against `openssl s_server` standing in for a device in
// secure mode: the command bytes it captured, canned 532-byte replies split over records,
// a demanded client certificate, pinned keys and older TLS, all inside a namespace.
#include "core/net/secure_channel.hpp"
#include "netns.hpp"
#include "test_servers.hpp"
#include "tls_certs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace lh;
using namespace lh::test;
using namespace std::chrono_literals;

namespace {

// Copies by iterator range, so the length stays 8 even if the record holds zero bytes, and the
// result compares directly with what Captured returns.
std::string Record(const std::array<uint8_t, 8>& r) { return std::string(r.begin(), r.end()); }

// Byte i is the low byte of i * 7 + 3: 3, 10, 17, and at i = 37, where the sum is 262, it is 6.
// The pattern repeats only after 256 bytes, so a reply that landed a few bytes off in the buffer
// would not compare equal.
std::string Reply(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Keeps the channel's notices about keys, so that a test can check how often one came as well as
// what it said. Of refusals and weak keys just the message text is kept.
class RecordingSink : public TlsNoticeSink {
 public:
  void KeyPinned(const KeyPinEvent& e) override { pinned.push_back(e); }
  void KeyRefused(const KeyPinEvent&, const std::string& message) override { refused.push_back(message); }
  void WeakKeyAllowed(const KeyPinEvent&, const std::string& message) override { weakAllowed.push_back(message); }
  std::vector<KeyPinEvent> pinned;
  std::vector<std::string> refused;
  std::vector<std::string> weakAllowed;
};

// gtest builds a new fixture object for each test, so the channel, the pin store and the recorded
// notices start afresh. Within a test they are shared: a server started later on port_ is judged
// by the key that an earlier one left in the store.
class SecureChannelTest : public ::testing::Test {
 protected:
  // The order matters: the namespace must exist before the guard made from it, and the guard is in
  // place before the port is picked and before servers and channel open sockets.
  void SetUp() override {
    LH_REQUIRE_ROOT();
    topo_ = std::make_unique<Topology>();
    ns_ = &topo_->AddNs("tls");
    guard_ = std::make_unique<NsGuard>(*ns_);
    dir_ = topo_->TempDir() + "/";
    port_ = FreeTcpPort();

    deviceKey_ = MakeKey();
    WriteCertPem(dir_ + "device.crt", MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, deviceKey_.get()).get());
    WriteKeyPem(dir_ + "device.key", deviceKey_.get());
    KeyPtr caKey = MakeKey();
    CertPtr ca = MakeCert({"Device CA", {}, {}, -1, 30, true}, caKey.get());
    WriteCertPem(dir_ + "ca.crt", ca.get());
    // The two client certificates differ in name and key but come from the same CA. A server that
    // checks against this CA takes either, which lets a test see whether the channel itself tells
    // them apart.
    for (const char* who : {"LTHD Console", "Somebody Else"}) {
      KeyPtr key = MakeKey();
      CertSpec spec{who, {}, {}, -1, 30, false, true};
      const std::string base = dir_ + (who[0] == 'L' ? "lthd" : "other");
      WriteCertPem(base + ".pem", MakeCert(spec, key.get(), ca.get(), caKey.get()).get());
      WriteKeyPem(base + ".key", key.get());
      // Certificate and key in one file as well.
      std::ofstream(base + "-both.pem") << std::ifstream(base + ".pem").rdbuf() << std::ifstream(base + ".key").rdbuf();
    }

    pins_ = std::make_unique<CertPinStore>(dir_ + "data/certificate-keys");
    // The channel gets plain pointers to the store and the sink, so both must outlive it. They do,
    // because channel_ is declared last and members are destroyed in reverse order.
    channel_.SetPinStore(pins_.get());
    channel_.SetNoticeSink(&sink_);
    SecureChannelSettings s;
    s.port = port_;
    s.connectTimeout = 2000ms;
    s.ioTimeout = 3000ms;
    channel_.Configure(s);
  }
  // The guard goes first because it was made from a namespace that the topology owns.
  void TearDown() override {
    guard_.reset();
    topo_.reset();
  }

  // The parameter cert is a base name in dir_ that selects both the .crt and the .key file. All
  // servers started here use port_, so an earlier one has to be gone before the next starts; tests
  // hold them in inner blocks or loop bodies for this.
  std::unique_ptr<OpenSslServer> StartServer(std::vector<std::string> extra = {}, const std::string& cert = "device") {
    std::vector<std::string> args{
        "-accept", "127.0.0.1:" + std::to_string(port_), "-cert", dir_ + cert + ".crt", "-key", dir_ + cert + ".key"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<OpenSslServer>(args, dir_ + "s_server.log");
    EXPECT_TRUE(WaitForTcpPort(port_));  // the probe is one failed handshake to s_server
    return server;
  }

  // Runs the query while the "device" answers once the command has arrived.
  int QueryWithReply(OpenSslServer& server, const std::vector<std::string>& parts, uint8_t* buf, size_t size,
                     const SecureDeviceOptions& options = {}) {
    // The query blocks until a reply or a time-out, so the device side needs its own thread. If
    // fewer than 8 command bytes arrive it sends nothing, and the query then fails by itself.
    std::thread device([&] {
      if (server.Captured(8).size() < 8) return;
      for (const auto& part : parts) {
        EXPECT_TRUE(server.Send(part));
        std::this_thread::sleep_for(100ms);  // separate reads: separate TLS records
      }
    });
    const int result = channel_.QuerySecureInfo("127.0.0.1", buf, size, options);
    device.join();
    return result;
  }

  std::unique_ptr<Topology> topo_;
  NetNs* ns_ = nullptr;
  std::unique_ptr<NsGuard> guard_;
  std::string dir_;
  uint16_t port_ = 0;
  KeyPtr deviceKey_;
  std::unique_ptr<CertPinStore> pins_;
  RecordingSink sink_;
  CSecureChannel channel_;
};

// The reply comes as 200 bytes and then the rest, and the first record counts as the whole answer:
// the call returns 1 and the bytes from 200 on must be zero. Filling the buffer with 0xEE
// beforehand shows that the channel cleared them.
TEST_F(SecureChannelTest, QueryTakesTheFirstRecordAsTheReply) {
  auto server = StartServer();
  const std::string reply = Reply(kSecureInfoReplySize);
  uint8_t buf[kSecureInfoReplySize];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(QueryWithReply(*server, {reply.substr(0, 200), reply.substr(200)}, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 200), reply.substr(0, 200));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 200, sizeof buf - 200), std::string(sizeof buf - 200, '\0'));
  // Asks for 9 bytes although the record has 8, so that a stray extra byte would be captured too
  // and break the comparison.
  EXPECT_EQ(server->Captured(9, 300ms), Record(kSecureInfoRecord));
  // First use: the device's key is now the one it must keep.
  EXPECT_EQ(pins_->Stored("127.0.0.1", port_), KeyHash(deviceKey_.get()));
  ASSERT_EQ(sink_.pinned.size(), 1u);
  EXPECT_EQ(sink_.pinned[0].service, "secure channel");
}

TEST_F(SecureChannelTest, RebootSendsItsRecordOnly) {
  auto server = StartServer();
  EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), 1);
  EXPECT_EQ(server->Captured(8), Record(kSecureRebootRecord));
  EXPECT_EQ(server->Captured(9, 300ms).size(), 8u);
}

// The 600 bytes are more than the buffer holds. The call keeps the leading part, drops the surplus
// and still reports success.
TEST_F(SecureChannelTest, ReplyLongerThanTheBufferFillsIt) {
  auto server = StartServer();
  const std::string reply = Reply(600);
  uint8_t buf[kSecureInfoReplySize];
  ASSERT_EQ(QueryWithReply(*server, {reply}, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), reply.substr(0, sizeof buf));
}

// Three devices in turn: one replies and goes away, one replies and stays connected, one never
// answers. A short reply counts as success with the rest of the buffer zeroed; silence gives 0.
TEST_F(SecureChannelTest, ShortReplyEndedByTheDeviceKeptOpenOrSilentDevice) {
  {
    auto server = StartServer();
    const std::string reply = Reply(300);
    uint8_t buf[kSecureInfoReplySize];
    std::memset(buf, 0xEE, sizeof buf);
    std::thread device([&] {
      if (server->Captured(8).size() < 8) return;
      EXPECT_TRUE(server->Send(reply));
      // Leaves s_server time to pass the reply on before it is killed; otherwise the query could
      // meet a closed connection without data.
      std::this_thread::sleep_for(200ms);
      server->Kill();  // the device ends the connection after its reply
    });
    EXPECT_EQ(channel_.QuerySecureInfo("127.0.0.1", buf, sizeof buf), 1);
    device.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 300), reply);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 300, sizeof buf - 300), std::string(sizeof buf - 300, '\0'));
  }
  // The channel's time-out is long: a short reply on a connection the device keeps open must
  // not wait for it.
  SecureChannelSettings s = channel_.Settings();
  // Ten seconds is twice the 5 s bound checked below, so a query that sat out the time-out would
  // be caught.
  s.ioTimeout = 10s;
  channel_.Configure(s);
  {
    auto server = StartServer();
    const std::string reply = Reply(300);
    uint8_t buf[kSecureInfoReplySize];
    std::memset(buf, 0xEE, sizeof buf);
    std::thread device([&] {
      // s_server keeps the connection open after the reply.
      if (server->Captured(8).size() >= 8) {
        EXPECT_TRUE(server->Send(reply));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel_.QuerySecureInfo("127.0.0.1", buf, sizeof buf), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    device.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 300), reply);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 300, sizeof buf - 300), std::string(sizeof buf - 300, '\0'));
  }
  {
    auto server = StartServer();
    s.ioTimeout = 500ms;
    channel_.Configure(s);
    uint8_t buf[kSecureInfoReplySize];
    std::memset(buf, 0xEE, sizeof buf);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel_.QuerySecureInfo("127.0.0.1", buf, sizeof buf), 0);  // the command, then nothing
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(server->Captured(8), Record(kSecureInfoRecord));
    // A failed query clears the buffer as well, so none of the 0xEE bytes may remain.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), std::string(sizeof buf, '\0'));
  }
}

TEST_F(SecureChannelTest, ClientCertificateOnlyFromTheConfiguredFile) {
  const std::vector<std::string> demand{"-Verify", "1", "-CAfile", dir_ + "ca.crt", "-verify_return_error"};
  // The certificate in other.pem has the demanded CA and its own key, so s_server would take it. A
  // result of 0 there means that the channel did not offer it.
  struct Case {
    std::string file, key;
    int result;
  } cases[] = {
      {"", "", 0},                                  // none configured: the device refuses us
      {dir_ + "other.pem", dir_ + "other.key", 0},  // not a console certificate
      {dir_ + "missing.pem", "", 0},                // a file that is not there
      {dir_ + "lthd.pem", dir_ + "lthd.key", 1},    // certificate and key apart
      {dir_ + "lthd-both.pem", "", 1},              // both in one file
      {dir_ + "lthd.pem", dir_ + "other.key", 0},   // a key that does not fit
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file + " " + k.key);
    SecureChannelSettings s = channel_.Settings();
    s.clientCertificateFile = k.file;
    s.clientKeyFile = k.key;
    channel_.Configure(s);
    auto server = StartServer(demand);
    EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), k.result);
    // A record that was sent gets up to 2 s to show up. Its absence can be shown just by waiting,
    // so the failing cases wait 300 ms.
    EXPECT_EQ(server->Captured(8, k.result ? 2000ms : 300ms), k.result ? Record(kSecureRebootRecord) : "");
  }
}

// The first reboot pins the device's key; the second server has the same port, name and address
// but another key. The refusal must leave the old pin in the store and not replace it with the new
// key.
TEST_F(SecureChannelTest, ChangedKeyIsRefusedBeforeTheCommand) {
  {
    auto server = StartServer();
    EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), 1);
  }
  KeyPtr other = MakeKey();
  WriteCertPem(dir_ + "impostor.crt", MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, other.get()).get());
  WriteKeyPem(dir_ + "impostor.key", other.get());
  auto server = StartServer({}, "impostor");
  EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), 0);
  EXPECT_EQ(server->Captured(8, 500ms), "");
  ASSERT_EQ(sink_.refused.size(), 1u);
  EXPECT_EQ(channel_.LastRefusal(), sink_.refused[0]);
  EXPECT_NE(sink_.refused[0].find("secure channel"), std::string::npos);
  EXPECT_EQ(pins_->Stored("127.0.0.1", port_), KeyHash(deviceKey_.get()));
}

// The key is judged at the handshake; a device may not switch keys in a second handshake.
TEST_F(SecureChannelTest, ARenegotiationIsRefused) {
  KeyPtr other = MakeKey();
  // The two certificates agree in name and address and differ in their keys. TLS 1.3 has no
  // renegotiation, so this exchange depends on TLS 1.2 or older.
  CertPtr first = MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, deviceKey_.get());
  CertPtr second = MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, other.get());
  const std::string reply = Reply(kSecureInfoReplySize);
  RenegotiatingTlsServer device(first.get(), deviceKey_.get(), second.get(), other.get(), reply, 8);
  SecureChannelSettings s = channel_.Settings();
  s.port = device.Port();
  channel_.Configure(s);
  uint8_t buf[kSecureInfoReplySize];
  const SecureResult r = channel_.QueryInfo("127.0.0.1", buf, sizeof buf);
  EXPECT_NE(r.outcome, SecureOutcome::kDone);
  EXPECT_FALSE(device.Renegotiated());
  // Named, not a device that merely went away: in the result and to the user.
  EXPECT_NE(r.refusal.find("renegotiate"), std::string::npos) << r.refusal;
  EXPECT_NE(r.refusal.find("127.0.0.1 (port " + std::to_string(device.Port()) + ", secure channel)"), std::string::npos)
      << r.refusal;
  EXPECT_EQ(channel_.LastRefusal(), r.refusal);
  ASSERT_EQ(sink_.refused.size(), 1u);
  EXPECT_EQ(sink_.refused[0], r.refusal);
  EXPECT_NE(std::memcmp(buf, reply.data(), sizeof buf), 0) << "the reply after the second handshake was taken";
  // The first handshake was accepted and pinned its key; the refused second one must leave that
  // pin alone.
  EXPECT_EQ(pins_->Stored("127.0.0.1", device.Port()), KeyHash(deviceKey_.get()));
}

TEST_F(SecureChannelTest, AWeakKeyOnlyWhereTheDeviceSettingAsksForOlderTls) {
  KeyPtr weak = MakeRsaKey(512);
  WriteCertPem(dir_ + "weak.crt", MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, weak.get()).get());
  WriteKeyPem(dir_ + "weak.key", weak.get());
  // OpenSSL takes a 512-bit RSA key at security level 0 but not at higher ones, so the server has
  // to lower its own level. TLS 1.2 is fixed because the key is too short for the RSA-PSS
  // signatures of TLS 1.3: with SHA-256 they need 32 + 32 + 2 = 66 bytes, and the key has 64.
  const std::vector<std::string> serve{"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"};
  {
    auto server = StartServer(serve, "weak");
    EXPECT_EQ(channel_.Reboot("127.0.0.1").outcome, SecureOutcome::kKeyMismatch);
    EXPECT_EQ(server->Captured(8, 300ms), "");
    ASSERT_EQ(sink_.refused.size(), 1u);
    EXPECT_NE(sink_.refused[0].find("too weak"), std::string::npos) << sink_.refused[0];
    // A key refused at first contact is not pinned, so the next server is again a first use.
    EXPECT_EQ(pins_->Stored("127.0.0.1", port_), "");
  }
  auto server = StartServer(serve, "weak");
  EXPECT_EQ(channel_.Reboot("127.0.0.1", SecureDeviceOptions{true}).outcome, SecureOutcome::kDone);
  EXPECT_EQ(server->Captured(8, 2000ms), Record(kSecureRebootRecord));
  EXPECT_EQ(sink_.weakAllowed.size(), 1u);
  EXPECT_EQ(pins_->Stored("127.0.0.1", port_), KeyHash(weak.get()));
}

TEST_F(SecureChannelTest, OlderTlsOnlyWhereTheDeviceSettingAsksForIt) {
  // OpenSSL 3 allows TLS 1.1 at security level 0 only, hence the cipher string. Both servers show
  // the same device key, so the option is what decides between the two results.
  const std::vector<std::string> legacy{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"};
  {
    auto server = StartServer(legacy);
    EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), 0);
    EXPECT_EQ(server->Captured(8, 300ms), "");
  }
  auto server = StartServer(legacy);
  EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1", SecureDeviceOptions{true}), 1);
  EXPECT_EQ(server->Captured(8, 2000ms), Record(kSecureRebootRecord));
}

TEST_F(SecureChannelTest, DeviceThatDropsTheHandshakeOrCannotBeReached) {
  // A listener that reads the hello and closes: no command goes anywhere.
  RecordingServer dropper([](const RecordedRequest&, int) { return std::string(); });
  SecureChannelSettings s = channel_.Settings();
  s.port = dropper.Port();
  channel_.Configure(s);
  uint8_t buf[kSecureInfoReplySize];
  EXPECT_EQ(channel_.QuerySecureInfo("127.0.0.1", buf, sizeof buf), 0);
  // 0x16 is the type byte of a TLS handshake record, so the bytes that arrived begin with the
  // hello and not with a command in clear text.
  EXPECT_EQ(dropper.ForeignBytes().substr(0, 1), "\x16");
  EXPECT_TRUE(sink_.pinned.empty());

  s.port = FreeTcpPort();  // nobody listens
  channel_.Configure(s);
  EXPECT_EQ(channel_.SendSecureReboot("127.0.0.1"), 0);
  for (const char* host : {"device.example", "127.0.0", "", "::1"})
    EXPECT_EQ(channel_.SendSecureReboot(host), 0) << host;
  EXPECT_EQ(channel_.QuerySecureInfo("127.0.0.1", nullptr, 532), 0);
}

// The order of the steps matters: the first successful reboot pins the device's key, and the
// impostor near the end is a mismatch because of that pin.
TEST_F(SecureChannelTest, OutcomeTellsWhyACommandFailed) {
  uint8_t buf[kSecureInfoReplySize];
  // Nobody listens on the port, so a connection attempt would give kNetworkFailure. The outcome
  // kNotSent shows that unusable arguments are turned down before that.
  EXPECT_EQ(channel_.Reboot("device.example").outcome, SecureOutcome::kNotSent);
  EXPECT_EQ(channel_.QueryInfo("127.0.0.1", nullptr, 0).outcome, SecureOutcome::kNotSent);
  EXPECT_EQ(channel_.Reboot("127.0.0.1").outcome, SecureOutcome::kNetworkFailure);  // nobody listens yet
  {
    auto server = StartServer();
    const SecureResult done = channel_.Reboot("127.0.0.1");
    EXPECT_EQ(done.outcome, SecureOutcome::kDone);
    EXPECT_EQ(done.refusal, "");
  }
  SecureChannelSettings s = channel_.Settings();
  s.ioTimeout = 500ms;
  channel_.Configure(s);
  {
    auto server = StartServer();  // takes the query and never answers
    EXPECT_EQ(channel_.QueryInfo("127.0.0.1", buf, sizeof buf).outcome, SecureOutcome::kTimedOut);
  }
  const std::vector<std::vector<std::string>> refusing{
      {"-Verify", "1", "-CAfile", dir_ + "ca.crt", "-verify_return_error"},  // wants a certificate we lack
      {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},                         // no TLS version in common
  };
  // These servers show the key that is already pinned, so the failure comes from the missing
  // certificate or the TLS version and must not be reported as a mismatch.
  for (const auto& args : refusing) {
    SCOPED_TRACE(args[0]);
    auto server = StartServer(args);
    EXPECT_EQ(channel_.Reboot("127.0.0.1").outcome, SecureOutcome::kRefused);
  }
  {
    KeyPtr other = MakeKey();
    WriteCertPem(dir_ + "impostor.crt", MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, other.get()).get());
    WriteKeyPem(dir_ + "impostor.key", other.get());
    auto server = StartServer({}, "impostor");
    const SecureResult changed = channel_.QueryInfo("127.0.0.1", buf, sizeof buf);
    EXPECT_EQ(changed.outcome, SecureOutcome::kKeyMismatch);
    EXPECT_FALSE(changed.refusal.empty());
    EXPECT_EQ(changed.refusal, channel_.LastRefusal());
  }
  RecordingServer dropper([](const RecordedRequest&, int) { return std::string(); });
  // Closing without an answer counts as a network failure, unlike the two servers above, whose
  // handshakes end in kRefused.
  s.port = dropper.Port();
  channel_.Configure(s);
  EXPECT_EQ(channel_.Reboot("127.0.0.1").outcome, SecureOutcome::kNetworkFailure);  // hangs up in the handshake
}

}  // namespace
