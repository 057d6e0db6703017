// Documentation downloads against a real vsftpd (anonymous) in a namespace of its own, the
// client in another, joined by a veth pair.
#include "core/files/doc_catalog.hpp"
#include "core_test_util.hpp"
#include "netns.hpp"
#include "vsftpd_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using lh::test::NetNs;
using lh::test::NsGuard;
using lh::test::Topology;

constexpr const char* kServer = "10.31.0.1";

// SetUp builds the network and the server object but starts nothing. A test puts files in place
// with Serve, calls StartServer, then downloads through InClient; a test that leaves StartServer
// out gets a host that is up with no FTP service on it.
class DocFtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    topo = std::make_unique<Topology>();
    client = &topo->AddNs("cli");
    server = &topo->AddNs("ftp");
    topo->AddVeth(*client, {"eth0", "", "10.31.0.2/24"}, *server, {"eth0", "", std::string(kServer) + "/24"});
    ftpd = std::make_unique<VsftpdServer>(topo->TempDir());
    root = ftpd->Root();
    // Network namespaces separate only the network, not the file system, so the test body can read
    // and write this folder directly while the client downloads into it from the other namespace.
    docs = topo->TempDir() + "/Docs";
    std::filesystem::create_directories(docs);
  }
  void TearDown() override {
    // The server goes first because it runs in a namespace and a temporary folder that the
    // topology owns. The client and server pointers do not own anything and are dangling once the
    // topology is gone.
    ftpd.reset();
    topo.reset();
  }
  void Serve(const std::string& name, const std::string& content) { ftpd->Serve(name, content); }
  // With portEnable false the server refuses active mode. Callers wrap this in
  // ASSERT_NO_FATAL_FAILURE because a fatal assertion inside a helper returns only from that
  // helper, and the test would run on without a server.
  void StartServer(bool portEnable = true) { ftpd->Start(*server, kServer, portEnable); }
  FtpEndpoint Endpoint() const {
    FtpEndpoint e;
    e.host = kServer;
    e.connectTimeout = 2s;
    e.acceptTimeout = 2s;
    e.transferTimeout = 30s;
    return e;
  }
  // Runs f on a thread inside the client's namespace, as the dialog's worker would.
  template <typename F>
  auto InClient(F f) {
    // A thread's namespace belongs to that thread alone, so the switch is made on a new one and
    // the test's own thread stays where it is. The async policy matters: a deferred task would run
    // inside get() on the calling thread. Since get() waits for the result, f may hold references
    // to the test's locals.
    return std::async(std::launch::async,
                      [&, f] {
                        NsGuard guard(*client);
                        return f();
                      })
        .get();
  }
  std::string Log() const { return ftpd->Log(); }

  std::unique_ptr<Topology> topo;
  NetNs* client = nullptr;
  NetNs* server = nullptr;
  std::unique_ptr<VsftpdServer> ftpd;
  std::string root, docs;
};

// Makes content that a text-mode transfer would alter, with line-break bytes scattered through it
// and more at the end. The fixed seed gives the same bytes on each run, so a failure can be
// repeated.
std::string RandomBytes(std::size_t n) {
  std::mt19937 gen(31);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out + "\r\n\n\r\0tail";
}

TEST_F(DocFtpTest, DocumentArrivesByteIdenticalInActiveMode) {
  const std::string pdf = RandomBytes(700 * 1024);
  // The blanks and the percent sign in the name must reach the server as they are: a client that
  // took the path for an encoded URL would ask for another file.
  Serve("/docs/User Guide 100%.pdf", pdf);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string local = docs + "/guide.pdf";
  WriteFile(local, "old edition");
  std::string detail;
  // The catalogue may name the server in full; the path on it counts.
  const FtpResult r = InClient([&] {
    return FtpDownload(Endpoint(), "ftp://docs.example.net/docs/User Guide 100%.pdf", local, nullptr, &detail);
  });
  ASSERT_EQ(r, FtpResult::kOk) << detail;
  // Compared inside EXPECT_TRUE so that a mismatch does not print 700 KB of binary data.
  EXPECT_TRUE(ReadFile(local) == pdf);
  EXPECT_NE(Log().find("EPRT"), std::string::npos) << Log();
  EXPECT_NE(Log().find("TYPE I"), std::string::npos);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(docs), {}), 1);
}

TEST_F(DocFtpTest, PassiveWhenTheServerRefusesActive) {
  Serve("/docs/a.pdf", "passive content");
  ASSERT_NO_FATAL_FAILURE(StartServer(false));
  const std::string local = docs + "/a.pdf";
  std::string detail;
  ASSERT_EQ(InClient([&] { return FtpDownload(Endpoint(), "/docs/a.pdf", local, nullptr, &detail); }), FtpResult::kOk)
      << detail;
  EXPECT_EQ(ReadFile(local), "passive content");
  // EPSV in the server's log proves that the client changed to passive mode by itself; the
  // endpoint given to it is the same as in the active test.
  EXPECT_NE(Log().find("EPSV"), std::string::npos) << Log();
}

TEST_F(DocFtpTest, AFailedDownloadKeepsTheOldCopy) {
  Serve("/docs/big.pdf", RandomBytes(700 * 1024));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string local = docs + "/a.pdf";
  WriteFile(local, "old edition");
  // The server answers but has no such file, which counts as a failed transfer and not as an
  // unreachable server.
  EXPECT_EQ(InClient([&] { return FtpDownload(Endpoint(), "/docs/none.pdf", local); }), FtpResult::kTransferFailed);
  EXPECT_EQ(ReadFile(local), "old edition");
  // A transfer broken off after its first bytes.
  FtpEndpoint cut = Endpoint();
  // The served file is a little over 716,800 bytes, so a cap of 65,536 stops the transfer well
  // before its end.
  cut.maxBytes = 64 * 1024;
  EXPECT_EQ(InClient([&] { return FtpDownload(cut, "/docs/big.pdf", local); }), FtpResult::kTransferFailed);
  EXPECT_EQ(ReadFile(local), "old edition");
  // A count of one shows that neither failure left a partial file beside the old copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(docs), {}), 1);
}

TEST_F(DocFtpTest, ServerDownLeavesEveryFileAsItWas) {
  // Nothing listens on the server's address.
  const std::string catalog = docs + "/LTHDDoc.ini";
  const std::string backup = docs + "/LTHDDoc.bak";
  WriteFile(catalog, "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  WriteFile(backup, "older");
  WriteFile(docs + "/a.pdf", "old edition");
  // Without StartServer the connection itself fails, hence kUnreachable where a missing file gives
  // kTransferFailed.
  EXPECT_EQ(InClient([&] { return DownloadDocCatalog(Endpoint(), docs); }), FtpResult::kUnreachable);
  EXPECT_EQ(InClient([&] { return FtpDownload(Endpoint(), "/docs/a.pdf", docs + "/a.pdf"); }), FtpResult::kUnreachable);
  EXPECT_EQ(ReadFile(catalog), "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  EXPECT_EQ(ReadFile(backup), "older");
  EXPECT_EQ(ReadFile(docs + "/a.pdf"), "old edition");
  // The three are the catalogue, its backup and a.pdf; a fourth would be a leftover of one of the
  // attempts.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(docs), {}), 3);
}

TEST_F(DocFtpTest, CatalogueUpdateKeepsTheOldOneAsBackup) {
  // The CRLF line ends differ from the LF of the local copy, so the comparison below also shows
  // that the catalogue is stored without converting them.
  const std::string fresh = "[LTHD Docs]\r\nCategory_Count=1\r\nCategory_1=New\r\n";
  Serve("/html/ini/LTHDDoc.ini", fresh);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string catalog = docs + "/LTHDDoc.ini";
  WriteFile(catalog, "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  WriteFile(docs + "/LTHDDoc.bak", "older");
  ASSERT_EQ(InClient([&] { return DownloadDocCatalog(Endpoint(), docs); }), FtpResult::kOk);
  EXPECT_EQ(ReadFile(catalog), fresh);
  // The backup goes back one step only: the catalogue just replaced takes the place of "older",
  // which is lost.
  EXPECT_EQ(ReadFile(docs + "/LTHDDoc.bak"), "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  // No catalogue yet: the first one arrives, no backup is made.
  std::filesystem::remove(catalog);
  std::filesystem::remove(docs + "/LTHDDoc.bak");
  ASSERT_EQ(InClient([&] { return DownloadDocCatalog(Endpoint(), docs); }), FtpResult::kOk);
  EXPECT_EQ(ReadFile(catalog), fresh);
  EXPECT_FALSE(std::filesystem::exists(docs + "/LTHDDoc.bak"));
}

TEST_F(DocFtpTest, ACatalogueThatDoesNotParseNeverReplacesTheOldOne) {
  Serve("/html/ini/LTHDDoc.ini", "<html>maintenance</html>\n");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string catalog = docs + "/LTHDDoc.ini";
  WriteFile(catalog, "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  WriteFile(docs + "/LTHDDoc.bak", "older");
  // The transfer succeeds here and the content is what fails, so the result is kRefused. The check
  // has to come before the backup is touched, or "older" would already be gone.
  EXPECT_EQ(InClient([&] { return DownloadDocCatalog(Endpoint(), docs); }), FtpResult::kRefused);
  EXPECT_EQ(ReadFile(catalog), "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
  EXPECT_EQ(ReadFile(docs + "/LTHDDoc.bak"), "older");
  // A missing catalogue on the server leaves everything too.
  std::filesystem::remove(root + "/html/ini/LTHDDoc.ini");
  EXPECT_EQ(InClient([&] { return DownloadDocCatalog(Endpoint(), docs); }), FtpResult::kTransferFailed);
  EXPECT_EQ(ReadFile(catalog), "[LTHD Docs]\nCategory_Count=1\nCategory_1=Old\n");
}

// FTP commands end at a line break, so a path holding one would reach the server as two commands,
// the second being "DELE x". The log shows that no part of it was sent.
TEST_F(DocFtpTest, ALineBreakInTheServerPathIsRefusedUnsent) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(InClient([&] { return FtpDownload(Endpoint(), "/docs/a.pdf\r\nDELE x", docs + "/a.pdf"); }),
            FtpResult::kTransferFailed);
  EXPECT_EQ(Log().find("DELE"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(docs + "/a.pdf"));
}

}  // namespace
}  // namespace lh::console::test
