// The HTTP session against real servers on loopback inside a namespace of the test's own:
// a recording server for exact request bytes and nginx for authentication, redirects and
// devices' own certificates (self-signed, expired, wrong name, changed key).
#include "core/net/http_session.hpp"
#include "memory_use.hpp"
#include "netns.hpp"
#include "test_servers.hpp"
#include "tls_certs.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace lh;
using namespace lh::test;
using namespace std::chrono_literals;

namespace {

const char* kUser = "admin";
const char* kPassword = "Pw-7d1f0c9e-Lanterhold-test";

// Base64 gives four characters per three bytes begun, and EVP_EncodeBlock adds a zero byte, for
// which the one extra byte is there. Five bytes need 4 * ((5 + 2) / 3) + 1 = 9 bytes; the resize
// to the returned 8 drops the zero.
std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds a header by its exact spelling at the start of a line; the leading line break keeps it
// from matching inside another header's name or value. The 4 skips that line break and the ": ". A
// missing header and an empty one both give an empty string.
std::string Header(const RecordedRequest& r, const std::string& name) {
  const size_t pos = r.head.find("\r\n" + name + ": ");
  if (pos == std::string::npos) return {};
  const size_t start = pos + name.size() + 4;
  return r.head.substr(start, r.head.find("\r\n", start) - start);
}

// Plays the user at the password prompt. Answers are used up in order, and an entry without a
// value is a cancelled prompt, as is an empty queue. Requests are recorded before the answer is
// looked up, so cancelled prompts count in asked too.
class ScriptedCredentials : public CredentialsProvider {
 public:
  bool AskCredentials(const CredentialsRequest& request, Credentials& out) override {
    asked.push_back(request);
    if (answers.empty() || !answers.front()) {
      if (!answers.empty()) answers.erase(answers.begin());
      return false;
    }
    out.userName = answers.front()->first;
    out.password = SecretText(answers.front()->second);
    answers.erase(answers.begin());
    return true;
  }
  std::vector<std::optional<std::pair<std::string, std::string>>> answers;
  std::vector<CredentialsRequest> asked;
};

// Stands in for the console's event log: what it is told lands in a file.
class FileNoticeSink : public TlsNoticeSink {
 public:
  explicit FileNoticeSink(std::string path) : path_(std::move(path)) {}
  // Pinned and refused keys go to the file as well as to memory, so the search for leaked
  // passwords covers them. The other notices are kept in memory alone.
  void KeyPinned(const KeyPinEvent& e) override {
    pinned.push_back(e);
    Append("pinned " + e.device + ":" + std::to_string(e.port) + " " + e.fingerprint);
  }
  void KeyRefused(const KeyPinEvent& e, const std::string& message) override {
    refused.push_back(message);
    Append("refused " + message);
  }
  void WeakKeyAllowed(const KeyPinEvent&, const std::string& message) override { weakAllowed.push_back(message); }
  void PlainHttpRefused(const KeyPinEvent& e) override { plainRefused.push_back(e); }
  void PlainPasswordWithheld(const KeyPinEvent& e, const std::string& message) override {
    withheld.push_back(e);
    withheldMessages.push_back(message);
  }
  std::vector<KeyPinEvent> plainRefused;
  std::vector<KeyPinEvent> withheld;
  std::vector<std::string> withheldMessages;
  std::vector<KeyPinEvent> pinned;
  std::vector<std::string> refused;
  std::vector<std::string> weakAllowed;

 private:
  void Append(const std::string& line) {
    std::ofstream out(path_, std::ios::app);
    out << line << "\n";
  }
  std::string path_;
};

class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Making a network namespace needs root.
    LH_REQUIRE_ROOT();
    topo_ = std::make_unique<Topology>();
    ns_ = &topo_->AddNs("http");
    guard_ = std::make_unique<NsGuard>(*ns_);
    dir_ = topo_->TempDir();
    fs::create_directories(dir_ + "/server");
    pins_ = std::make_unique<CertPinStore>(dir_ + "/data/lanterhold/certificate-keys");
    sink_ = std::make_unique<FileNoticeSink>(dir_ + "/data/lanterhold/event.log");
    session_ = std::make_unique<CLHHttpSession>();
    session_->SetPinStore(pins_.get());
    session_->SetNoticeSink(sink_.get());
    session_->SetCredentialsProvider(&provider_);
    session_->SetTimeouts({2000ms, 2000ms, 20000ms});
  }
  // The session goes first because it was given plain pointers to the pin store, the sink and the
  // provider. The servers and nginx run inside the namespace, so they end before the guard and the
  // topology that owns it.
  void TearDown() override {
    session_.reset();
    servers_.clear();
    nginx_.reset();
    guard_.reset();
    topo_.reset();
  }

  // The servers are held by pointer, so a returned reference stays valid when a later call makes
  // the vector grow. They live until TearDown.
  RecordingServer& Recorder(RecordingServer::Handler handler) {
    servers_.push_back(std::make_unique<RecordingServer>(std::move(handler)));
    return *servers_.back();
  }
  static std::string BasicAuthorization() { return "Basic " + Base64(std::string(kUser) + ":" + kPassword); }
  // A device that answers "Name=Device 1" to the test's user and password, and 401 to all else.
  RecordingServer& PasswordDevice() {
    return Recorder([](const RecordedRequest& r, int) {
      // The whole header value is compared, so a wrong user, a wrong password and a missing header
      // all lead to the 401.
      if (Header(r, "Authorization") == BasicAuthorization()) return HttpResponse(200, "OK", "Name=Device 1");
      return HttpResponse(401, "Unauthorized", "denied", "WWW-Authenticate: Basic realm=\"Ketterly Device\"\r\n");
    });
  }
  std::string Base(uint16_t port, bool https = false) {
    return std::string(https ? "HTTPS://" : "HTTP://") + "127.0.0.1:" + std::to_string(port);
  }
  // Opens a new connection for each call, so whatever carries over between two calls is kept by
  // the session. A URL that does not open gives a text of its own, which keeps it apart from the
  // empty string of a failed request.
  std::string Send(const std::string& base, const std::string& object, HttpVerb verb = HttpVerb::Get,
                   const std::string* body = nullptr, bool raw = false, DeviceAccess access = {}) {
    HttpConnectionPtr c = session_->OpenConnection(base, access);
    if (!c) return "<no connection>";
    return session_->SendHttpRequest(c.get(), object, verb, body ? body->data() : nullptr, body ? body->size() : 0,
                                     raw);
  }

  // nginx serving plain HTTP and three HTTPS devices whose certificates are their own.
  struct Ports {
    uint16_t http, selfSigned, expired, wrongName;
  };
  // Can be called again to restart the devices. Ports and keys are made once and kept, so the
  // restarted server is the same device to the pin store; passing another key changes just the
  // self-signed device, and renewed gives its certificate a different validity.
  Ports StartNginx(EVP_PKEY* selfSignedKey = nullptr, bool renewed = false) {
    if (!ports_) ports_ = Ports{FreeTcpPort(), FreeTcpPort(), FreeTcpPort(), FreeTcpPort()};
    const std::string s = dir_ + "/server/";
    // The first key doubles as the mark that the keys and the password files have been made.
    if (!keys_[0]) {
      for (auto& k : keys_) k = MakeKey();
      // nginx's {SHA} scheme: the password itself is never on disk.
      unsigned char md[SHA_DIGEST_LENGTH];
      // The scheme wants Base64 over the raw 20 digest bytes, not over their hexadecimal text.
      SHA1(reinterpret_cast<const unsigned char*>(kPassword), std::strlen(kPassword), md);
      std::ofstream(s + "secret.txt") << "secret page";
      std::ofstream(s + "htpasswd") << kUser << ":{SHA}" << Base64(std::string(reinterpret_cast<char*>(md), sizeof md))
                                    << "\n";
    }
    EVP_PKEY* deviceKey = selfSignedKey ? selfSignedKey : keys_[0].get();
    CertSpec self{"Ketterly device", {"127.0.0.1"}, {}, renewed ? -2 : -1, renewed ? 400 : 30};
    WriteCertPem(s + "self.crt", MakeCert(self, deviceKey).get());
    WriteKeyPem(s + "self.key", deviceKey);
    // Both ends of the validity lie in the past.
    CertSpec expired{"Ketterly device", {"127.0.0.1"}, {}, -400, -35};
    WriteCertPem(s + "expired.crt", MakeCert(expired, keys_[1].get()).get());
    WriteKeyPem(s + "expired.key", keys_[1].get());
    // Names other.example although the tests reach the device as 127.0.0.1.
    CertSpec wrong{"other.example", {}, {"other.example"}, -1, 30};
    WriteCertPem(s + "wrong.crt", MakeCert(wrong, keys_[2].get()).get());
    WriteKeyPem(s + "wrong.key", keys_[2].get());

    auto https = [&](uint16_t port, const std::string& name) {
      return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + s + name +
             ".crt;\n    ssl_certificate_key " + s + name + ".key;\n" +
             "    location = /secret { auth_basic \"Ketterly Device\"; auth_basic_user_file " + s + "htpasswd; alias " +
             s + "secret.txt; }\n" + "    location / { return 200 \"secure $server_port\"; }\n  }\n";
    };
    const Ports p = *ports_;
    std::string blocks =
        "  server {\n    listen 127.0.0.1:" + std::to_string(p.http) +
        ";\n    location = /goforms/READ { return 200 \"<html>\\nName=Device 1\\r\\nIp=10.0.0.5\\n</html>\\n\"; }\n"
        "    location = /redirect { return 302 /goforms/READ; }\n"
        "    location = /secret { auth_basic \"Ketterly Device\"; auth_basic_user_file " +
        s + "htpasswd; alias " + s + "secret.txt; }\n  }\n";
    blocks += https(p.selfSigned, "self") + https(p.expired, "expired") + https(p.wrongName, "wrong");
    // The old nginx must be gone before the new one starts, since both use the same ports.
    nginx_.reset();
    nginx_ =
        std::make_unique<Nginx>(*ns_, s, blocks, std::vector<uint16_t>{p.http, p.selfSigned, p.expired, p.wrongName});
    return p;
  }

  std::unique_ptr<Topology> topo_;
  NetNs* ns_ = nullptr;
  std::unique_ptr<NsGuard> guard_;
  std::string dir_;
  std::unique_ptr<CertPinStore> pins_;
  std::unique_ptr<FileNoticeSink> sink_;
  ScriptedCredentials provider_;
  std::unique_ptr<CLHHttpSession> session_;
  std::vector<std::unique_ptr<RecordingServer>> servers_;
  std::unique_ptr<Nginx> nginx_;
  std::optional<Ports> ports_;
  // In the order self-signed, expired, wrong name; the pinning test relies on that order.
  KeyPtr keys_[3];
};

// A refused URL gives no connection at all, so nothing can be sent by mistake. Among the refused
// are a user and password inside the URL and ports outside 1 to 65535, such as 0 and 99999.
TEST(HttpSessionUrls, OnlyPlainHttpAndHttpsUrlsOpen) {
  CLHHttpSession session;
  const char* refused[] = {"ftp://127.0.0.1",    "HTTP://admin:pw@127.0.0.1",
                           "HTTP://127.0.0.1:0", "HTTP://127.0.0.1:99999",
                           "HTTP://bad host",    "HTTP://",
                           "127.0.0.1",          "HTTP://[::1",
                           "Duplicate IP",       "HTTP://127.0.0.1:8x",
                           "HTTP://-x.example",  ""};
  for (const char* url : refused) EXPECT_EQ(session.OpenConnection(url), nullptr) << url;

  // Port 0 in the results means that the URL named none; the scheme is accepted in either case,
  // and a path behind the host does no harm.
  struct Ok {
    const char* url;
    bool secure;
    uint16_t port;
  } ok[] = {{"HTTP://127.0.0.1", false, 0},
            {"HTTPS://10.0.0.5", true, 0},
            {"https://127.0.0.1:8443", true, 8443},
            {"HTTP://[::1]:8080", false, 8080},
            {"HTTP://device.example/x", false, 0}};
  for (const auto& k : ok) {
    auto c = session.OpenConnection(k.url);
    ASSERT_NE(c, nullptr) << k.url;
    EXPECT_EQ(c->Secure(), k.secure) << k.url;
    EXPECT_EQ(c->Port(), k.port) << k.url;
  }
  // A secured device is reached over HTTPS whatever its URL says.
  auto c = session.OpenConnection("HTTP://10.0.0.5", DeviceAccess{IsSecuredDevice(0x04), false});
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Secure());
  // Either of the bits 0x04 and 0x08 is enough to count as secured; 0x03 has neither of them.
  EXPECT_TRUE(IsSecuredDevice(0x08));
  EXPECT_FALSE(IsSecuredDevice(0x03));
}

TEST(HttpSessionReplies, TextAndRawReadingAndRedirects) {
  HttpReply r;
  r.status = 200;
  r.body = "<html>\r\nName=Device 1\r\nIp=10.0.0.5\n</html>\nTail";
  // Text mode drops the line ends as well as the markers, so neighbouring lines run together
  // without a separator. Raw mode keeps the line ends and drops just the markers.
  EXPECT_EQ(CLHHttpSession::ReadReplyText(r), "Name=Device 1Ip=10.0.0.5Tail");
  // Markers are removed from the whole text.
  EXPECT_EQ(CLHHttpSession::ReadReplyRaw(r), "\r\nName=Device 1\r\nIp=10.0.0.5\n\nTail");
  for (long status : {301L, 302L, 303L}) {
    r.status = status;
    // A redirect gives no value at all rather than an empty text, although this reply has a body.
    // Callers can thus tell it from a device that answered with nothing.
    EXPECT_FALSE(CLHHttpSession::ReadReplyText(r).has_value());
    EXPECT_FALSE(CLHHttpSession::ReadReplyRaw(r).has_value());
  }
}

TEST(HttpSessionReplies, MarkersAreRemovedWhereverTheyStand) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"<html>", ""},
      {"<html></html><html></html>", ""},
      {"a<html>b</html>c", "abc"},
      {"<html>a", "a"},
      {"a</html>", "a"},
      {"<html><html>ab</html></html>", "ab"},
      {"</<html>html>", ""},       // "<html>" goes first, then the "</html>" it leaves
      {"<<html>html>", "<html>"},  // one pass: what a removal joins stays
      {"a<htm", "a<htm"},          // cut short: no marker
      {"<HTML>a</HTML>", "<HTML>a</HTML>"},
      {"<ht</html>ml>", "<html>"},  // "</html>" goes last: the "<html>" it joins stays
  };
  // None of these bodies has a line break, so text and raw mode must agree on each of them.
  for (const auto& [body, want] : cases) {
    HttpReply r;
    r.status = 200;
    r.body = body;
    EXPECT_EQ(CLHHttpSession::ReadReplyRaw(r), want) << body;
    EXPECT_EQ(CLHHttpSession::ReadReplyText(r), want) << body;
  }
}

// A reply in one-byte chunks is as small in memory as the same reply in one piece: the
// memory a reply takes is bounded by the reply cap, not by how it was cut.
TEST_F(HttpSessionTest, AReplyInTinyChunksTakesNoMoreMemoryThanItsSize) {
  constexpr size_t kBytes = 1u << 20;
  std::string body = "<html>\n";
  for (size_t i = 0; body.size() < kBytes - 8; ++i) body += std::to_string(i) + "\n";
  // Cut to 8 bytes below the target because the closing marker and its line end are exactly 8
  // bytes long; the body is then 1 MiB to the byte.
  body.resize(kBytes - 8);
  body += "</html>\n";
  std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each body byte costs 6 bytes on the wire: "1", a line end of two, the byte, and another line
  // end. The last chunk takes 5 more. Reserving this once keeps the string from being copied as it
  // grows.
  response.reserve(response.size() + body.size() * 6 + 5);
  for (char c : body) {
    response += "1\r\n";
    response += c;
    response += "\r\n";
  }
  response += "0\r\n\r\n";
  std::string expected = body;
  // Works out the wanted text with the session's own rule: first the one marker, then the other,
  // each in a single pass that goes on from where the last one was removed.
  for (const char* marker : {"<html>", "</html>"}) {
    for (size_t pos = expected.find(marker); pos != std::string::npos; pos = expected.find(marker, pos))
      expected.erase(pos, std::strlen(marker));
  }
  // The response is moved out, so the test does not keep a second copy of some 6 MiB while memory
  // is measured. The handler can therefore serve just one request.
  RecordingServer& server = Recorder([&response](const RecordedRequest&, int) { return std::move(response); });
  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  ASSERT_NE(c, nullptr);
  body.clear();
  // clear alone would keep the memory allocated. Handing it back before the peak is reset keeps
  // the test's own buffers out of the measurement as far as possible.
  body.shrink_to_fit();
  if (!ResetPeakMemory()) GTEST_SKIP() << "the kernel cannot reset the peak memory";
  // Taken right after the reset, so the difference shows the growth during the request and not
  // what the test needed to build the response.
  const long before = PeakMemoryKiB();
  const HttpResult r = session_->Request(c.get(), "/api/config/data", HttpVerb::Get, nullptr, 0, true);
  const long grown = PeakMemoryKiB() - before;
  EXPECT_EQ(r.outcome, HttpOutcome::kAnswered);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, a megabyte each, on a
  // failure.
  EXPECT_TRUE(r.text == expected) << r.text.size() << " bytes";
  // The reply, its growth and a copy or two (about 5 bytes of memory per byte; a piece of
  // its own per chunk took over 70).
  EXPECT_LT(grown, static_cast<long>(kBytes * 16 / 1024)) << grown << " KiB for " << kBytes / 1024 << " KiB";
}

// A reply as large as the cap, nearly all markers: every marker goes, what lies between them
// stays in order, in raw and in text mode.
TEST_F(HttpSessionTest, AReplyOfMarkersAsLargeAsTheCapLosesEveryMarker) {
  std::string body, raw, text;
  body.reserve(CLHHttpSession::kMaxReply);
  // 21 bytes of which raw mode keeps two and text mode none. With the digit that follows, each
  // round adds 22 bytes to the body, 3 to the raw text and 1 to the plain text.
  const std::string unit = "<html></html><html>\r\n";
  for (size_t i = 0; body.size() + unit.size() + 1 <= CLHHttpSession::kMaxReply; ++i) {
    // The digits run from 0 to 9 over and over, so a piece that is lost or out of place shows up
    // in the comparison.
    const char digit = static_cast<char>('0' + i % 10);
    body += unit;
    body += digit;
    raw += "\r\n";
    raw += digit;
    text += digit;
  }
  // The loop stops when fewer than 22 bytes are left; the padding fills the rest, so the reply is
  // exactly as large as the cap and must still be accepted.
  const std::string pad(CLHHttpSession::kMaxReply - body.size(), 'z');
  body += pad;
  raw += pad;
  text += pad;
  ASSERT_EQ(body.size(), CLHHttpSession::kMaxReply);
  const std::string response = HttpResponse(200, "OK", body);
  body.clear();
  body.shrink_to_fit();
  // Returns a copy, since the same response is served twice, once for each mode.
  RecordingServer& server = Recorder([&response](const RecordedRequest&, int) { return response; });
  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  ASSERT_NE(c, nullptr);
  for (const bool rawReply : {true, false}) {
    SCOPED_TRACE(rawReply ? "raw" : "text");
    const HttpResult r = session_->Request(c.get(), "/api/config/data", HttpVerb::Get, nullptr, 0, rawReply);
    EXPECT_EQ(r.outcome, HttpOutcome::kAnswered);
    const std::string& want = rawReply ? raw : text;
    EXPECT_TRUE(r.text == want) << r.text.size() << " bytes, " << want.size() << " wanted";
  }
}

// Heads are compared as a whole, so an additional header of whatever kind fails the test. A POST
// without a body states a length of 0, while a GET states none, even when it is given an empty
// body.
TEST_F(HttpSessionTest, RequestsCarryOnlyTheirOwnHeaders) {
  RecordingServer& server = Recorder([](const RecordedRequest&, int) { return HttpResponse(200, "OK", "ok"); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  // A body of 2000 bytes shows that a larger request gets no further headers either.
  const std::string config(2000, 'c');
  const std::string on = "on", off = "off", empty;
  struct Case {
    HttpVerb verb;
    const char* object;
    const std::string* body;
    std::string head;
  } cases[] = {
      {HttpVerb::Post, "/goforms/resetUnit", nullptr,
       "POST /goforms/resetUnit HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\nContent-Length: 0\r\n\r\n"},
      {HttpVerb::Post, "/goforms/READ?DATA=NETWORK_CONFIG", nullptr,
       "POST /goforms/READ?DATA=NETWORK_CONFIG HTTP/1.1\r\n" + host +
           "User-Agent: Lanterhold\r\nContent-Length: 0\r\n\r\n"},
      {HttpVerb::Get, "/goforms/READ", &empty,
       "GET /goforms/READ HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\n\r\n"},
      {HttpVerb::Put, "/api/action/identify", &on,
       "PUT /api/action/identify HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\nContent-Length: 2\r\n\r\n"},
      {HttpVerb::Put, "/api/action/identify", &off,
       "PUT /api/action/identify HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\nContent-Length: 3\r\n\r\n"},
      {HttpVerb::Post, "/goforms/WRITE", &config,
       "POST /goforms/WRITE HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\nContent-Length: 2000\r\n\r\n"},
      {HttpVerb::Get, "/api/config/data", nullptr,
       "GET /api/config/data HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\n\r\n"},
      // Bytes that would end the request line or start a header are escaped.
      {HttpVerb::Post, "/goforms/WRITE?Name=a b\r\nX-Evil: 1", nullptr,
       "POST /goforms/WRITE?Name=a%20b%0D%0AX-Evil:%201 HTTP/1.1\r\n" + host +
           "User-Agent: Lanterhold\r\nContent-Length: 0\r\n\r\n"},
  };
  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  ASSERT_NE(c, nullptr);
  for (const auto& k : cases) {
    EXPECT_EQ(session_->SendHttpRequest(c.get(), k.object, k.verb, k.body ? k.body->data() : nullptr,
                                        k.body ? k.body->size() : 0, false),
              "ok");
  }
  const auto requests = server.Requests();
  // Checked before the loop, which uses one index for both arrays.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].head, cases[i].head) << i;
    EXPECT_EQ(requests[i].body, cases[i].body ? *cases[i].body : std::string{}) << i;
  }
  // The device's connection is kept and reused.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpSessionTest, RepliesAreReadAsTextOrRawAndRedirectsAreRefused) {
  RecordingServer& server = Recorder([](const RecordedRequest& r, int) {
    if (r.head.rfind("GET /text ", 0) == 0) return HttpResponse(200, "OK", "<html>\r\nline one\r\nline two\n</html>\n");
    // The length is passed explicitly, because a plain C string would end at the zero byte.
    if (r.head.rfind("GET /zero ", 0) == 0) return HttpResponse(200, "OK", std::string("abc\0def", 7));
    if (r.head.rfind("GET /zero-late ", 0) == 0) {
      // The zero stands behind 30000 other bytes, so a check of just the beginning of a reply
      // would miss it.
      return HttpResponse(200, "OK", std::string(30000, 'a') + std::string(1, '\0') + std::string(30000, 'b'));
    }
    if (r.head.rfind("GET /moved", 0) == 0) {
      // In "GET /moved1" the digit stands at index 10; it selects the status 301, 302 or 303.
      return HttpResponse(r.head[10] == '1'   ? 301
                          : r.head[10] == '2' ? 302
                                              : 303,
                          "Moved", "<html>moved</html>", "Location: http://127.0.0.1:1/elsewhere\r\n");
    }
    return HttpResponse(404, "Not Found", "none");
  });
  const std::string base = Base(server.Port());
  EXPECT_EQ(Send(base, "/text"), "line oneline two");
  EXPECT_EQ(Send(base, "/text", HttpVerb::Get, nullptr, true), "\r\nline one\r\nline two\n\n");
  // A zero byte anywhere makes the reply no text: nothing of it is taken, in either mode.
  for (const char* object : {"/zero", "/zero-late"}) {
    for (bool raw : {false, true}) {
      SCOPED_TRACE(std::string(object) + (raw ? " raw" : " text"));
      HttpConnectionPtr c = session_->OpenConnection(base);
      const HttpResult r = session_->Request(c.get(), object, HttpVerb::Get, nullptr, 0, raw);
      EXPECT_EQ(r.outcome, HttpOutcome::kNotText);
      EXPECT_EQ(r.text, "");
      // SendHttpRequest has no outcome to return, so the same failure shows there as an empty
      // text.
      EXPECT_EQ(session_->SendHttpRequest(c.get(), object, HttpVerb::Get, nullptr, 0, raw), "");
    }
  }
  for (const char* moved : {"/moved1", "/moved2", "/moved3"}) {
    EXPECT_EQ(Send(base, moved), "") << moved;
    EXPECT_EQ(Send(base, moved, HttpVerb::Get, nullptr, true), "") << moved;
  }
  // The target of a redirect is never fetched.
  for (const auto& r : server.Requests()) EXPECT_EQ(r.head.find("elsewhere"), std::string::npos);
}

TEST_F(HttpSessionTest, TemporaryAndPermanentRedirectsAreRefusedLikeTheOthers) {
  RecordingServer& server = Recorder([](const RecordedRequest& r, int) {
    // "/moved" is 6 characters long, so atoi starts at the status in the path: "/moved307
    // HTTP/1.1" gives 307, as it stops at the space.
    const int status = std::atoi(r.head.c_str() + r.head.find("/moved") + 6);
    return HttpResponse(status, "Redirect", "<html>moved</html>", "Location: http://127.0.0.1:1/elsewhere\r\n");
  });
  std::ofstream(dir_ + "/image.bin") << std::string(1000, 'x');
  const std::string base = Base(server.Port());
  for (long status : {307L, 308L}) {
    SCOPED_TRACE(status);
    const std::string object = "/moved" + std::to_string(status);
    HttpConnectionPtr c = session_->OpenConnection(base);
    ASSERT_NE(c, nullptr);
    for (bool raw : {false, true}) {
      const HttpResult r = session_->Request(c.get(), object, HttpVerb::Get, nullptr, 0, raw);
      EXPECT_EQ(r.outcome, HttpOutcome::kRedirect);
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.text, "");
    }
    // An upload begins with a request without a body. The redirect answers that one, and the
    // upload ends there.
    const HttpResult up = session_->Upload(c.get(), object, dir_ + "/image.bin", HttpVerb::Put);
    EXPECT_EQ(up.outcome, HttpOutcome::kRedirect);
    EXPECT_EQ(up.status, status);
  }
  // The file never went up, and the target of a redirect was never asked for.
  const auto requests = server.Requests();
  // Two statuses with three requests each: the text read, the raw read and the upload's first
  // request.
  EXPECT_EQ(requests.size(), 6u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.head.find("elsewhere"), std::string::npos);
  }
}

TEST_F(HttpSessionTest, A401AsksOnceAndSendsTheSameRequestAgain) {
  const std::string expected = BasicAuthorization();
  RecordingServer& server = PasswordDevice();
  // Just one answer is queued, so a second prompt would be cancelled and would also show in asked.
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  const std::string body = "Name=Device 1";
  EXPECT_EQ(Send(Base(server.Port()), "/goforms/WRITE", HttpVerb::Post, &body), "Name=Device 1");
  ASSERT_EQ(provider_.asked.size(), 1u);
  EXPECT_EQ(provider_.asked[0].realm, "Ketterly Device");
  EXPECT_EQ(provider_.asked[0].host, "127.0.0.1");
  EXPECT_EQ(provider_.asked[0].port, server.Port());
  EXPECT_FALSE(provider_.asked[0].retry);
  auto requests = server.Requests();
  // The first request goes out without a password, and the second repeats it with the same body
  // and the Authorization header.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "Authorization"), "");
  EXPECT_EQ(Header(requests[1], "Authorization"), expected);
  EXPECT_EQ(requests[1].body, body);
  // The search for the space starts at index 5, behind the one after "POST", so it finds the end
  // of the path and the comparison covers verb and path.
  EXPECT_EQ(requests[1].head.substr(0, requests[1].head.find(' ', 5)), "POST /goforms/WRITE");

  // The device's credentials are remembered for the session: the next request carries them.
  EXPECT_EQ(Send(Base(server.Port()), "/goforms/READ"), "Name=Device 1");
  EXPECT_EQ(provider_.asked.size(), 1u);
  requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Header(requests[2], "Authorization"), expected);
  // Never in the URL.
  for (const auto& r : requests) EXPECT_EQ(r.head.find(kPassword), std::string::npos);
}

// Three ways in which a 401 is not overcome. A cancelled prompt ends with the first request and an
// empty text, while refused credentials give the text of the second reply.
TEST_F(HttpSessionTest, CancelledOrRefusedCredentials) {
  RecordingServer& server = Recorder([](const RecordedRequest&, int) {
    return HttpResponse(401, "Unauthorized", "<html>denied</html>", "WWW-Authenticate: Basic realm=\"dev\"\r\n");
  });
  provider_.answers.push_back(std::nullopt);  // the user cancels
  EXPECT_EQ(Send(Base(server.Port()), "/goforms/READ"), "");
  EXPECT_EQ(provider_.asked.size(), 1u);
  EXPECT_EQ(server.Requests().size(), 1u);

  // Wrong credentials: the second 401 is read like any other reply, and nobody asks again.
  provider_.answers.push_back(std::make_pair(std::string("admin"), std::string("wrong")));
  EXPECT_EQ(Send(Base(server.Port()), "/goforms/READ"), "denied");
  EXPECT_EQ(provider_.asked.size(), 2u);
  // One request from the cancelled attempt and two from this one: without a password, then with
  // the wrong one.
  EXPECT_EQ(server.Requests().size(), 3u);

  // Without a provider a 401 is a failure.
  session_->SetCredentialsProvider(nullptr);
  // Makes sure that no remembered password can answer the 401 in place of the missing provider.
  session_->ForgetCredentials();
  EXPECT_EQ(Send(Base(server.Port()), "/goforms/READ"), "");
}

TEST_F(HttpSessionTest, UploadSendsABodilessRequestThenTheFileIn64KChunks) {
  RecordingServer& server = Recorder([](const RecordedRequest& r, int n) {
    // Tells the two requests of an upload apart by the body: the first has none.
    if (r.body.empty()) return HttpResponse(200, "OK", "ready\r\n");
    return HttpResponse(200, "OK", std::string("stored ") + std::to_string(r.body.size()));
  });
  const std::string path = dir_ + "/firmware.bin";
  std::string image(200000, '\0');
  // i * 31 alone repeats every 256 bytes, which would make the 64K chunks identical. Adding i /
  // 1000 makes them differ, so a chunk sent twice or in the wrong order changes the image.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + i / 1000);
  std::ofstream(path, std::ios::binary) << image;
  std::vector<size_t> chunks;
  session_->SetUploadChunkObserver([&](size_t n) { chunks.push_back(n); });

  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  ASSERT_NE(c, nullptr);
  // The result is the text of both replies joined, the first without its line end.
  EXPECT_EQ(session_->UploadFile(c.get(), "/api/firmware/package", path, HttpVerb::Put), "readystored 200000");
  // Three full chunks of 65536 make 196608 bytes, which leaves 3392 of the 200000.
  EXPECT_EQ(chunks, (std::vector<size_t>{65536, 65536, 65536, 3392}));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  EXPECT_EQ(requests[0].head,
            "PUT /api/firmware/package HTTP/1.1\r\n" + host + "User-Agent: Lanterhold\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(requests[1].head, "PUT /api/firmware/package HTTP/1.1\r\n" + host +
                                  "User-Agent: Lanterhold\r\nContent-Length: 200000\r\n\r\n");
  EXPECT_TRUE(requests[1].body == image);

  // A configuration file goes up by POST the same way.
  std::ofstream(dir_ + "/config.dc") << "//DEVICE CONFIGURATION\n{\"a\":1}\n";
  EXPECT_EQ(session_->UploadFile(c.get(), "/api/config/data", dir_ + "/config.dc", HttpVerb::Post), "readystored 31");
  requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].body, "//DEVICE CONFIGURATION\n{\"a\":1}\n");
  EXPECT_EQ(requests[3].head.rfind("POST /api/config/data HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(Header(requests[3], "Content-Type"), "");

  // A file that cannot be read sends nothing at all.
  EXPECT_EQ(session_->UploadFile(c.get(), "/api/config/data", dir_ + "/missing.dc", HttpVerb::Post), "");
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_F(HttpSessionTest, UploadWhoseReplyIsNotTextFails) {
  // The zero byte follows readable text, so a result of "stored" would mean that the reply was cut
  // there instead of refused.
  const std::string zeroed = std::string("stored") + std::string(1, '\0') + std::string(20000, 'x');
  struct Case {
    const char* what;
    std::string first, second;
  } cases[] = {
      {"the upload's reply", "ready", zeroed},
      {"the first request's reply", zeroed, "stored"},
  };
  std::ofstream(dir_ + "/image.bin") << std::string(1000, 'x');
  // The zero byte comes once in each of the two replies; either is enough to fail the upload, and
  // the text of the good one is not returned.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecordingServer& server = Recorder(
        [&k](const RecordedRequest& r, int) { return HttpResponse(200, "OK", r.body.empty() ? k.first : k.second); });
    HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
    const HttpResult r = session_->Upload(c.get(), "/api/config/data", dir_ + "/image.bin", HttpVerb::Post);
    EXPECT_EQ(r.outcome, HttpOutcome::kNotText);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(session_->UploadFile(c.get(), "/api/config/data", dir_ + "/image.bin", HttpVerb::Post), "");
  }
}

TEST_F(HttpSessionTest, FailedUploadIsNotReportedAsTheFirstReply) {
  RecordingServer& server = Recorder([](const RecordedRequest& r, int) {
    if (r.body.empty()) return HttpResponse(200, "OK", "ready");
    // Promises 100 bytes, sends 5 and closes, so the reply to the file is incomplete. The "ready"
    // of the first request must not be handed back as if the upload had worked.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
  });
  std::ofstream(dir_ + "/image.bin") << std::string(1000, 'x');
  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  EXPECT_EQ(session_->UploadFile(c.get(), "/api/firmware/image/apps", dir_ + "/image.bin", HttpVerb::Put), "");
}

TEST_F(HttpSessionTest, UploadAfterCancelledCredentialsSendsNoFile) {
  RecordingServer& server = Recorder([](const RecordedRequest&, int) {
    return HttpResponse(401, "Unauthorized", "denied", "WWW-Authenticate: Basic realm=\"dev\"\r\n");
  });
  std::ofstream(dir_ + "/image.bin") << std::string(1000, 'x');
  provider_.answers.push_back(std::nullopt);
  HttpConnectionPtr c = session_->OpenConnection(Base(server.Port()));
  EXPECT_EQ(session_->UploadFile(c.get(), "/api/firmware/package", dir_ + "/image.bin", HttpVerb::Put), "");
  // The cancelled prompt belongs to the request without a body, so the file is never put on the
  // wire.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpSessionTest, StalledAndUnreachableDevicesTimeOut) {
  // Much shorter than the fixture's timeouts, so both waits end well inside the limits checked
  // below.
  session_->SetTimeouts({300ms, 500ms, 10000ms});
  // The server takes the request and answers with nothing, so the wait for the reply has to run
  // out.
  RecordingServer& silent = Recorder([](const RecordedRequest&, int) { return std::string(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(Base(silent.Port()), "/goforms/READ"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(silent.Requests().size(), 1u);

  // A listener whose queue is full drops further handshakes: the connect never completes.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that the connects return at once even when their handshake is not answered.
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // The first handshake fills the queue; the SYNs of the others are already dropped.
  std::vector<pollfd> pending;
  for (int f : fillers) pending.push_back({f, POLLOUT, 0});
  // Waits until at least one handshake is complete; before that the queue might still have room
  // for the session's own connect.
  ASSERT_GT(poll(pending.data(), pending.size(), 5000), 0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(Base(ntohs(a.sin_port)), "/goforms/READ"), "");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower limit shows that the connect really waited. A refused connection would fail at once
  // and give the same empty text.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  for (int f : fillers) close(f);
  close(listener);
}

// A caller tells a redirect, a refused login and a network failure apart by the outcome.
TEST_F(HttpSessionTest, OutcomesTellRedirectRefusedLoginAndNetworkFailureApart) {
  const Ports p = StartNginx();
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. After
  // the close a connect to it is refused.
  const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len);
  close(closed);  // nobody listens there now
  struct Case {
    std::string base, object;
    HttpOutcome want;
  };
  const Case cases[] = {
      {Base(p.http), "/goforms/READ", HttpOutcome::kAnswered},
      {Base(p.http), "/redirect", HttpOutcome::kRedirect},
      {Base(p.http), "/secret", HttpOutcome::kLoginRefused},
      {Base(ntohs(a.sin_port)), "/goforms/READ", HttpOutcome::kNetworkFailure},
  };
  // The provider has no answers: a login it is asked for is cancelled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + c.object);
    HttpConnectionPtr connection = session_->OpenConnection(c.base);
    ASSERT_TRUE(connection);
    const HttpResult r = session_->Request(connection.get(), c.object, HttpVerb::Get, nullptr, 0, false);
    EXPECT_EQ(r.outcome, c.want);
    // The four outcomes differ, but text comes back just with an answered request.
    EXPECT_EQ(r.text.empty(), c.want != HttpOutcome::kAnswered) << r.text;
    // A file that cannot be read gives the same outcome at all four addresses, even where nobody
    // listens, since nothing is sent.
    EXPECT_EQ(session_->Upload(connection.get(), c.object, dir_ + "/missing", HttpVerb::Put).outcome,
              HttpOutcome::kNotSent);
  }
  EXPECT_EQ(session_->Request(nullptr, "/", HttpVerb::Get, nullptr, 0, false).outcome, HttpOutcome::kNotSent);
}

TEST_F(HttpSessionTest, NginxPlainRequestsRedirectAndBasicAuthentication) {
  const Ports p = StartNginx();
  const std::string base = Base(p.http);
  EXPECT_EQ(Send(base, "/goforms/READ"), "Name=Device 1Ip=10.0.0.5");
  EXPECT_EQ(Send(base, "/goforms/READ", HttpVerb::Get, nullptr, true), "\nName=Device 1\r\nIp=10.0.0.5\n\n");
  EXPECT_EQ(Send(base, "/redirect"), "");

  provider_.answers.push_back(std::nullopt);
  EXPECT_EQ(Send(base, "/secret"), "");
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string("not the password")));
  const std::string refused = Send(base, "/secret");
  // The second 401 comes back as ordinary text, nginx's own page, with the markers removed as in
  // other replies.
  EXPECT_NE(refused.find("401 Authorization Required"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("<html>"), std::string::npos);
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  EXPECT_EQ(Send(base, "/secret"), "secret page");
  ASSERT_EQ(provider_.asked.size(), 3u);
  EXPECT_EQ(provider_.asked[0].realm, "Ketterly Device");
  // The prompt after a refused password is marked as a retry and offers the user name that was
  // tried last.
  EXPECT_TRUE(provider_.asked[2].retry);
  EXPECT_EQ(provider_.asked[2].userName, kUser);
}

// A certificate's issuer, dates and name do not matter here; the device is known by its public
// key, stored on first contact. Host and port together name a device, so three ports on one
// address give three pins.
TEST_F(HttpSessionTest, DevicesOwnCertificatesArePinnedOnFirstUse) {
  const Ports p = StartNginx();
  EXPECT_EQ(Send(Base(p.selfSigned, true), "/"), "secure " + std::to_string(p.selfSigned));
  EXPECT_EQ(Send(Base(p.expired, true), "/"), "secure " + std::to_string(p.expired));
  EXPECT_EQ(Send(Base(p.wrongName, true), "/"), "secure " + std::to_string(p.wrongName));
  ASSERT_EQ(sink_->pinned.size(), 3u);
  EXPECT_TRUE(sink_->refused.empty());
  for (int i = 0; i < 3; ++i) {
    const uint16_t port = i == 0 ? p.selfSigned : i == 1 ? p.expired : p.wrongName;
    EXPECT_EQ(pins_->Stored("127.0.0.1", port), KeyHash(keys_[i].get()));
    // The file holds one line with the name of the hash and the hash of the key.
    EXPECT_EQ(ReadFile(pins_->PathFor("127.0.0.1", port)), "sha256 " + KeyHash(keys_[i].get()) + "\n");
  }
  struct stat st {};
  ASSERT_EQ(stat(pins_->Folder().c_str(), &st), 0);
  // The folder must be open to its owner alone: the store refuses to use one that its group can
  // read.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Known keys are simply used again.
  EXPECT_EQ(Send(Base(p.selfSigned, true), "/"), "secure " + std::to_string(p.selfSigned));
  EXPECT_EQ(sink_->pinned.size(), 3u);
}

TEST_F(HttpSessionTest, ChangedKeyIsRefusedBeforeAnythingIsSent) {
  Ports p = StartNginx();
  const std::string base = Base(p.selfSigned, true);
  EXPECT_EQ(Send(base, "/"), "secure " + std::to_string(p.selfSigned));
  const std::string pinned = ReadFile(pins_->PathFor("127.0.0.1", p.selfSigned));

  // Another key on the same device: refused, nothing asked, the stored key kept.
  KeyPtr impostor = MakeKey();
  // Restarts nginx on the same ports, so to the session it is the same device showing a different
  // key.
  p = StartNginx(impostor.get());
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  // The connection is kept in a variable because the reason for the refusal is read from it below.
  HttpConnectionPtr c = session_->OpenConnection(base);
  EXPECT_EQ(session_->SendHttpRequest(c.get(), "/secret", HttpVerb::Get, nullptr, 0, false), "");
  // The refusal comes during the handshake, before a request and hence before a 401 that could
  // lead to a prompt.
  EXPECT_TRUE(provider_.asked.empty());
  ASSERT_EQ(sink_->refused.size(), 1u);
  EXPECT_EQ(c->RefusalMessage(), sink_->refused[0]);
  EXPECT_NE(sink_->refused[0].find("127.0.0.1"), std::string::npos);
  EXPECT_NE(sink_->refused[0].find("port " + std::to_string(p.selfSigned)), std::string::npos);
  EXPECT_NE(sink_->refused[0].find("refused"), std::string::npos);
  EXPECT_EQ(ReadFile(pins_->PathFor("127.0.0.1", p.selfSigned)), pinned);
  // nginx's own log confirms that the request did not arrive.
  EXPECT_EQ(ReadFile(dir_ + "/server/access.log").find("GET /secret"), std::string::npos);

  // A renewed certificate with the same key is the same device.
  p = StartNginx(keys_[0].get(), true);
  // The pin is on the key and not on the certificate, so a new validity raises no question and no
  // further notice.
  EXPECT_EQ(Send(base, "/"), "secure " + std::to_string(p.selfSigned));
  EXPECT_EQ(sink_->refused.size(), 1u);

  // Without a pin store nothing is trusted.
  session_->SetPinStore(nullptr);
  EXPECT_EQ(Send(base, "/"), "");
}

// The key is judged at the handshake; a device may not bring another one in a second handshake
// on the same connection.
TEST_F(HttpSessionTest, ARenegotiationIsRefused) {
  KeyPtr pinned = MakeKey(), other = MakeKey();
  CertPtr first = MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, pinned.get());
  CertPtr second = MakeCert({"Ketterly device", {"127.0.0.1"}, {}}, other.get());
  // Runs once with a new key and once with the same one: the second handshake itself is refused,
  // whatever key it would bring.
  for (EVP_PKEY* secondKey : {other.get(), pinned.get()}) {
    SCOPED_TRACE(secondKey == pinned.get() ? "to the same key" : "to another key");
    RenegotiatingTlsServer device(first.get(), pinned.get(), secondKey == pinned.get() ? first.get() : second.get(),
                                  secondKey, HttpResponse(200, "OK", "secret page"));
    HttpConnectionPtr c = session_->OpenConnection(Base(device.Port(), true));
    // The sink collects over both rounds, so each round counts from what was there before.
    const size_t told = sink_->refused.size();
    const HttpResult r = session_->Request(c.get(), "/secret", HttpVerb::Get, nullptr, 0, false);
    EXPECT_EQ(r.outcome, HttpOutcome::kNetworkFailure);
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(device.Renegotiated());
    // Named, not a device that merely went away: on the connection and to the user.
    const std::string& why = c->RefusalMessage();
    EXPECT_NE(why.find("renegotiate"), std::string::npos) << why;
    EXPECT_NE(why.find("127.0.0.1 (port " + std::to_string(device.Port()) + ", HTTPS)"), std::string::npos) << why;
    ASSERT_EQ(sink_->refused.size(), told + 1);
    EXPECT_EQ(sink_->refused.back(), why);
    // The first handshake was good, so its key stays pinned although the request failed.
    EXPECT_EQ(pins_->Stored("127.0.0.1", device.Port()), KeyHash(pinned.get()));
  }
}

TEST_F(HttpSessionTest, SecuredDeviceNeverGetsPlainHttp) {
  const Ports p = StartNginx();
  const DeviceAccess secured{IsSecuredDevice(0x04), false};
  // The base URL says HTTP, and the "secure" reply shows that the request still went over TLS.
  EXPECT_EQ(Send(Base(p.selfSigned), "/", HttpVerb::Get, nullptr, false, secured),
            "secure " + std::to_string(p.selfSigned));
  // A plain server sees a TLS hello, never a request.
  RecordingServer& plain = Recorder([](const RecordedRequest&, int) { return HttpResponse(200, "OK", "plain"); });
  EXPECT_EQ(Send(Base(plain.Port()), "/goforms/READ", HttpVerb::Get, nullptr, false, secured), "");
  EXPECT_TRUE(plain.Requests().empty());
  const std::string hello = plain.ForeignBytes();
  ASSERT_GE(hello.size(), 3u);
  // A TLS record starts with its type, 0x16 for a handshake, followed by the major version 3.
  EXPECT_EQ(hello[0], 0x16);
  EXPECT_EQ(hello[1], 0x03);
}

// A spoofed discovery reply with the secured bit clear makes the caller ask for plain HTTP: a
// device whose key is pinned stays on HTTPS, and the password goes nowhere in the clear.
TEST_F(HttpSessionTest, ADeviceWithAPinnedKeyStaysOnHttps) {
  const Ports p = StartNginx();
  EXPECT_EQ(Send(Base(p.selfSigned, true), "/"), "secure " + std::to_string(p.selfSigned));
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  // Both the URL and the device's access say plain HTTP; the pin from the request above outweighs
  // them.
  HttpConnectionPtr c = session_->OpenConnection(Base(p.selfSigned), DeviceAccess{false, false});
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Secure());
  EXPECT_EQ(session_->SendHttpRequest(c.get(), "/secret", HttpVerb::Get, nullptr, 0, false), "secret page");
  ASSERT_EQ(provider_.asked.size(), 1u);
  // The prompt is told that the connection is secure, which matches what c->Secure() reports.
  EXPECT_TRUE(provider_.asked[0].secure);
  ASSERT_EQ(sink_->plainRefused.size(), 1u);
  EXPECT_EQ(sink_->plainRefused[0].device, "127.0.0.1");
  EXPECT_EQ(sink_->plainRefused[0].port, p.selfSigned);
  // A device without a pinned key is reached as its URL says.
  HttpConnectionPtr plain = session_->OpenConnection(Base(p.http), DeviceAccess{false, false});
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->Secure());
  EXPECT_EQ(session_->SendHttpRequest(plain.get(), "/goforms/READ", HttpVerb::Get, nullptr, 0, false),
            "Name=Device 1Ip=10.0.0.5");
  // The notice is meant for a device that was kept off plain HTTP, so the unpinned device adds
  // none.
  EXPECT_EQ(sink_->plainRefused.size(), 1u);
}

// Keys that cannot be read (a key folder others may read, say) do not say "never secured": a
// device said to be plain, that may have been reached over HTTPS before, gets no password in the
// clear, neither a remembered one nor one asked for, and the user is told why. Over HTTPS the
// refusal names the folder too.
TEST_F(HttpSessionTest, UnreadableKeysSendNoPasswordInTheClear) {
  RecordingServer& device = PasswordDevice();
  // A plain device with a password: the session remembers it.
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  ASSERT_EQ(Send(Base(device.Port()), "/goforms/READ"), "Name=Device 1");
  // The first request met the 401 and the second carried the password, so from here on the session
  // has one that it could send.
  ASSERT_EQ(device.Requests().size(), 2u);
  ASSERT_EQ(Header(device.Requests()[1], "Authorization"), BasicAuthorization());
  // Later the device is reached over HTTPS and its key is pinned; then the key folder becomes
  // readable by its group, and a reply says the device is plain again.
  ASSERT_EQ(pins_->Check("127.0.0.1", device.Port(), std::string(64, 'c')), CertPinStore::Verdict::FirstUse);
  ASSERT_EQ(chmod(pins_->Folder().c_str(), 0750), 0);
  const std::string why = pins_->Folder() + " is open to other users";
  // An answer lies ready, so a prompt would succeed. The count of prompts below must stay at 1 all
  // the same.
  provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
  HttpConnectionPtr c = session_->OpenConnection(Base(device.Port()), DeviceAccess{false, false});
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->Secure());
  const HttpResult result = session_->Request(c.get(), "/goforms/READ", HttpVerb::Get, nullptr, 0, false);
  EXPECT_EQ(result.outcome, HttpOutcome::kLoginRefused);
  EXPECT_EQ(result.text, "");
  const auto requests = device.Requests();
  // Just one request is added: it goes out without the remembered password, and the 401 that comes
  // back is not followed by a second attempt.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Header(requests[2], "Authorization"), "");
  for (const auto& r : requests) EXPECT_EQ(r.head.find(kPassword), std::string::npos);
  EXPECT_EQ(provider_.asked.size(), 1u) << "the password was asked for again";
  ASSERT_EQ(sink_->withheld.size(), 1u);
  EXPECT_EQ(sink_->withheld[0].device, "127.0.0.1");
  EXPECT_EQ(sink_->withheld[0].port, device.Port());
  EXPECT_EQ(sink_->withheldMessages[0], PasswordWithheldMessage(sink_->withheld[0], why));
  EXPECT_NE(sink_->withheldMessages[0].find(why), std::string::npos);

  // The recording server serves one connection at a time: this one ends before nginx starts.
  c.reset();

  // Over HTTPS nothing is trusted from such a folder, and the refusal says which folder.
  const Ports p = StartNginx();
  EXPECT_EQ(Send(Base(p.selfSigned, true), "/"), "");
  ASSERT_EQ(sink_->refused.size(), 1u);
  EXPECT_EQ(sink_->refused[0], "The certificate key of device 127.0.0.1 could not be checked or stored:\n" + why + ".");

  // Once the folder is the user's alone again the pinned device is kept on HTTPS; a key file
  // that cannot be read counts as keys that cannot be read.
  ASSERT_EQ(chmod(pins_->Folder().c_str(), 0700), 0);
  HttpConnectionPtr again = session_->OpenConnection(Base(device.Port()), DeviceAccess{false, false});
  ASSERT_NE(again, nullptr);
  // The pin can be read again and applies at once. No request is sent here, so the plain server's
  // count does not change.
  EXPECT_TRUE(again->Secure());
  const std::string keyFile = pins_->PathFor("127.0.0.1", device.Port());
  // Overwrites the contents of the existing file, so this time the folder is in order and the key
  // file is what cannot be read.
  std::ofstream(keyFile, std::ios::trunc) << "damaged";
  HttpConnectionPtr damaged = session_->OpenConnection(Base(device.Port()), DeviceAccess{false, false});
  ASSERT_NE(damaged, nullptr);
  EXPECT_FALSE(damaged->Secure());
  EXPECT_EQ(session_->Request(damaged.get(), "/goforms/READ", HttpVerb::Get, nullptr, 0, false).outcome,
            HttpOutcome::kLoginRefused);
  // One more than the three from before: again a single request without a password.
  ASSERT_EQ(device.Requests().size(), 4u);
  EXPECT_EQ(Header(device.Requests()[3], "Authorization"), "");
  ASSERT_EQ(sink_->withheldMessages.size(), 2u);
  EXPECT_NE(sink_->withheldMessages[1].find(keyFile + " is damaged"), std::string::npos) << sink_->withheldMessages[1];
}

TEST_F(HttpSessionTest, OlderTlsOnlyWhereTheDeviceSettingAsksForIt) {
  const std::string web = dir_ + "/server/web";
  fs::create_directories(web);
  KeyPtr key = MakeKey();
  WriteCertPem(web + "/dev.crt", MakeCert({"old device", {"127.0.0.1"}, {}}, key.get()).get());
  WriteKeyPem(web + "/dev.key", key.get());
  std::ofstream(web + "/status.txt") << "old firmware";
  const uint16_t port = FreeTcpPort();
  // s_server -WWW serves the files of its folder, here over TLS 1.1 only.
  topo_->Keep(ns_->Spawn({"sh", "-c",
                          "cd '" + web + "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                              std::to_string(port) + " -cert dev.crt -key dev.key -tls1_1 -cipher DEFAULT:@SECLEVEL=0"},
                         dir_ + "/server/s_server.log"));
  ASSERT_TRUE(WaitForTcpPort(port));
  // Without the device setting the handshake fails, and a key from a failed handshake must not be
  // pinned.
  EXPECT_EQ(Send(Base(port, true), "/status.txt"), "");
  EXPECT_TRUE(sink_->pinned.empty());
  EXPECT_EQ(Send(Base(port, true), "/status.txt", HttpVerb::Get, nullptr, false, DeviceAccess{false, true}),
            "old firmware");
  EXPECT_EQ(sink_->pinned.size(), 1u);
}

// Keys below the strict settings' security level are refused and never pinned; the device's
// older-TLS setting lets them through, and says so.
TEST_F(HttpSessionTest, WeakKeysOnlyWhereTheDeviceSettingAsksForOlderTls) {
  const std::string web = dir_ + "/server/weak";
  fs::create_directories(web);
  std::ofstream(web + "/status.txt") << "weak device";
  struct Case {
    unsigned bits;
    bool legacy;
    // 1024 bits are refused by default just like 512, and the setting lets even the shorter key
    // through.
    bool reached;
  } cases[] = {{512, false, false}, {1024, false, false}, {512, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("RSA " + std::to_string(k.bits) + (k.legacy ? " with older TLS" : ""));
    KeyPtr key = MakeRsaKey(k.bits);
    const std::string name = web + "/dev" + std::to_string(k.bits);
    WriteCertPem(name + ".crt", MakeCert({"old device", {"127.0.0.1"}, {}}, key.get()).get());
    WriteKeyPem(name + ".key", key.get());
    // Each round takes a new port, so no pin from an earlier round applies to its key.
    const uint16_t port = FreeTcpPort();
    OpenSslServer device({"-WWW", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", name + ".crt", "-key",
                          name + ".key", "-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"},
                         dir_ + "/server/s_server.log", web);
    ASSERT_TRUE(WaitForTcpPort(port));
    sink_->refused.clear();
    sink_->weakAllowed.clear();
    EXPECT_EQ(Send(Base(port, true), "/status.txt", HttpVerb::Get, nullptr, false, DeviceAccess{false, k.legacy}),
              k.reached ? "weak device" : "");
    EXPECT_EQ(pins_->Stored("127.0.0.1", port), k.reached ? KeyHash(key.get()) : "");
    // Exactly one of the two lists must hold a message: a key that is let through is reported as
    // allowed, a refused one as refused. Both lists were emptied before the request.
    const std::vector<std::string>& told = k.reached ? sink_->weakAllowed : sink_->refused;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("RSA key of " + std::to_string(k.bits) + " bits"), std::string::npos) << told[0];
    EXPECT_EQ((k.reached ? sink_->refused : sink_->weakAllowed).size(), 0u);
  }
}

TEST_F(HttpSessionTest, PasswordReachesNoLogFileOrStderr) {
  const Ports p = StartNginx();
  const std::string stderrPath = dir_ + "/stderr.txt";
  // Keeps the real stderr so that it can be put back; without that the output of later tests would
  // end in the file.
  const int saved = dup(2);
  const int capture = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(capture, 0);
  dup2(capture, 2);
  close(capture);
  {
    // The session is led through the paths that handle the password: a refused one, an accepted
    // one, one over HTTPS, and a device whose key has changed.
    provider_.answers.push_back(std::make_pair(std::string(kUser), std::string("wrong")));
    provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
    // A second 401 is read like any reply: nginx's page.
    EXPECT_NE(Send(Base(p.http), "/secret").find("401 Authorization Required"), std::string::npos);
    EXPECT_EQ(Send(Base(p.http), "/secret"), "secret page");
    provider_.answers.push_back(std::make_pair(std::string(kUser), std::string(kPassword)));
    EXPECT_EQ(Send(Base(p.selfSigned, true), "/secret"), "secret page");
    KeyPtr impostor = MakeKey();
    StartNginx(impostor.get());
    EXPECT_EQ(Send(Base(p.selfSigned, true), "/secret"), "");
    // Stopped before the files are read, so that nginx writes no more to its logs during the
    // search.
    nginx_->Stop();
  }
  // Flushed while descriptor 2 still points to the file, so that buffered text ends up in the
  // capture and is searched.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);

  // Basic authentication sends this form, so a logged header would show it even though the plain
  // password is nowhere in it.
  const std::string encoded = Base64(std::string(kUser) + ":" + kPassword);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = ReadFile(entry.path());
    EXPECT_EQ(text.find(kPassword), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(encoded), std::string::npos) << entry.path();
  }
  // Guards against a search that passes because it found hardly any files to look at.
  EXPECT_GE(files, 5u);  // stderr, event log, pins, nginx logs
  EXPECT_FALSE(sink_->refused.empty());
}

}  // namespace
