// The IO-Link master layer end to end: JXLib and the HTTP session against iolinksim with its
// web API, the host with two segments:
//   host eth0 10.1.2.99/24 <-> segA: A1 10.1.2.3, A2 10.1.2.4 (HTML on factory reset),
//                                    A3 10.1.2.5 (empty replies)
//   host eth1 10.1.5.7/24  <-> segB: B1 10.1.5.20 (secured: HTTPS only)
#include "core/iolink/iolink_layer.hpp"
#include "core/net/http_session.hpp"
#include "discovery_fixture.hpp"
#include "netns.hpp"
#include "udp_exchange.hpp"

#include "iolink_sim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace lh::console::test {
namespace {

using namespace lh::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the IO-Link layer through the real library entry points and HTTP session, inside network
// namespaces where simulated masters answer. The suite builds the namespaces, the certificate and
// the simulators once and shares them, while each test gets its own layer, session and pin store.
// A test scans first to fill the table, then calls the layer inside the host namespace and checks
// the returned number, the row and often the simulator's log from a mark taken just before. The
// masters outlive a single test, so a test that moves an address or replaces A1's configuration
// puts it back.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the digest as lower-case hex, two digits for each byte, so it can be compared with the
// text in the simulator's log. A byte of 0x0a becomes "0a"; the buffer holds the two digits and
// the terminating zero.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

// A2's fault is tied to one path, so its other web calls still work, and the test with the zero
// byte relies on that. A3's fault names no path, so it serves as the failing master for saving,
// locator, reset and upload.
const std::string kSegmentA =
    MasterSection("A1", "00:C0:4E:60:00:01", "10.1.2.3/255.255.255.0/10.1.2.1",
                  {"model = IOLM 8-PN", "version = 2.1.3"}) +
    MasterSection("A2", "00:C0:4E:60:00:02", "10.1.2.4/255.255.255.0/10.1.2.1",
                  {"web_fault = html", "web_fault_path = /api/config/clear"}) +
    MasterSection("A3", "00:C0:4E:60:00:03", "10.1.2.5/255.255.255.0/10.1.2.1", {"web_fault = empty"});

// The capability value is given here because the scan test expects the same 0x04 in B1's row, and
// the HTTPS test relies on this master being the secured one.
const std::string kSegmentB =
    MasterSection("B1", "00:C0:4E:60:00:11", "10.1.5.20/255.255.255.0/10.1.5.1", {"caps = 0x04"});

class IoLinkNetns : public DiscoveryTest {
 protected:
  static void SetUpTestSuite() {
    // Without root nothing is built and the static pointers stay null. SetUp therefore makes its
    // own root check before anything else, so that no test body reaches a null host.
    if (!IsRoot()) return;
    // This setting is not held by the fixture, so it would carry over into other suites; the suite
    // teardown sets it back to a default value.
    lh::udp::SetUdpTimings(IoLinkUdpTimings());
    net_ = new IoLinkSegments(5);
    host_ = net_->host;
    empty_ = &net_->topo.AddNs("empty");
    const std::string dir = net_->topo.TempDir();
    // A self-signed certificate with an unencrypted key, so that it can be loaded without a
    // passphrase. It has to exist before the simulators start, because they are given its path on
    // their command line.
    host_->RunChecked({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem", "-out",
                       dir + "/cert.pem", "-days", "2", "-subj", "/CN=iolm"});
    const std::vector<std::string> web = {"--http-port",     "80",    "--https-port",  "443", "--cert",
                                          dir + "/cert.pem", "--key", dir + "/key.pem"};
    logA_ = StartIoLinkSim(net_->topo, *net_->a, "segA", kSegmentA, web);
    logB_ = StartIoLinkSim(net_->topo, *net_->b, "segB", kSegmentB, web);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds for a run without root.
    delete net_;
    net_ = nullptr;
    lh::udp::SetUdpTimings({});
  }

  void SetUp() override {
    LH_REQUIRE_ROOT();
    DiscoveryTest::SetUp();
    // The pins go into the test's own directory, so a pin found at the end of a test was stored by
    // that test.
    pins = std::make_unique<CertPinStore>(dir.File("pins"));
    http.SetPinStore(pins.get());
    IoLinkServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.boxes = &boxes;
    s.protocol = &jx;
    s.http = &http;
    s.ui = &ui;
    IoLinkTimings t;
    // Takes away the pauses of a scan or upload, which the tests over the fake library see as
    // waits of 1000 ms.
    t.pause = 0ms;
    io = std::make_unique<CIoLinkLayer>(s, t);
  }

  // Scans from the host.
  void Scan() {
    // The scan has to run in the host's namespace, since only there are both segments attached.
    // Its result is dropped: the tests check the rows it leaves.
    RunIn(*host_, [this] { return io->IOLinkScanNetwork(); });
  }
  const IoLinkLog& LogA() const { return logA_; }
  const IoLinkLog& LogB() const { return logB_; }
  template <typename Fn>
  auto Host(Fn fn) {
    return RunIn(*host_, fn);
  }

  static inline IoLinkSegments* net_ = nullptr;
  static inline NetNs* host_ = nullptr;
  static inline NetNs* empty_ = nullptr;  // no master anywhere
  static inline IoLinkLog logA_, logB_;

  // The real library functions, in the place where the other test file puts a fake.
  JxLibProtocol jx{JxLibEntryPoints{&JXDiscovery, &JXSetIPSettings, &JXReboot, &JXNetRestart}};
  CLHHttpSession http;
  std::unique_ptr<CertPinStore> pins;
  // Declared last and so destroyed first, while the session and the protocol its services point to
  // still exist.
  std::unique_ptr<CIoLinkLayer> io;
};

TEST_F(IoLinkNetns, ScanFillsScanResultsAndPollKeepsThem) {
  Scan();
  ASSERT_TRUE(table.IsFolder("Scan Results"));
  const DeviceRecord a1 = Row("Device A1");
  EXPECT_EQ(a1.IpAddress, "10.1.2.3");
  EXPECT_EQ(a1.MacAddress, "00:C0:4E:60:00:01");
  EXPECT_EQ(a1.ModelCode, "IOLM 8-PN");
  EXPECT_EQ(a1.Status, DeviceStatus::OnLine);
  EXPECT_EQ(Row("Device B1").IpAddress, "10.1.5.20");
  EXPECT_EQ(Row("Device B1").CapabilityFlags, 0x04);
  EXPECT_EQ(Row("Device A3").ParentName, "Scan Results");
  // Zero means that no row changed: the scan has just written what the masters report now.
  EXPECT_EQ(Host([this] { return io->IOLinkPollAll(); }), 0);
  // A master that stops answering goes off line with the next poll.
  DeviceRecord ghost = Row("Device A1");
  ghost.Name = "Ghost";
  // The new serial number is what leaves this copy of A1 without an answer, since a poll matches
  // rows by serial number. The changed MAC address keeps it from sharing A1's.
  ghost.SerialNumber = "GONE";
  ghost.MacAddress = "00:C0:4E:60:00:99";
  Add(ghost);
  EXPECT_EQ(Host([this] { return io->IOLinkPollAll(); }), 1);
  EXPECT_EQ(Row("Ghost").Status, DeviceStatus::OffLine);
}

TEST_F(IoLinkNetns, ScanWithoutMastersShowsTheBox) {
  // The result is 1 even though nothing was found, so the box and the log entry are what tell this
  // case apart.
  EXPECT_EQ(RunIn(*empty_, [this] { return io->IOLinkScanNetwork(); }), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "There is no IO-Link Master available on your local network.");
  EXPECT_EQ(boxes.boxes[0].title, "Scan Network ...");
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  EXPECT_THAT(Logged(), ElementsAre("APP \"Scan Network\" failed to find any IO-Link Master on the network."));
}

TEST_F(IoLinkNetns, RefreshBySerialAndByAddressRebootRestartAndIpSettings) {
  Scan();
  // Puts the row off line first, so that the refresh has a change to report and returns 1; an
  // unchanged row would give 0.
  table.SetNodeStatus("Device A1", DeviceStatus::OffLine);
  EXPECT_EQ(Host([this] { return io->IOLinkRefreshDevice("Device A1"); }), 1);
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::OnLine);
  // Without a serial number the master is asked at its address.
  table.ModifyNode("Device A2", [](DeviceRecord& r) {
    r.SerialNumber.clear();
    r.Status = DeviceStatus::OffLine;
  });
  // Taken before the refresh, so that the search below sees only the traffic this one call caused.
  const auto mark = LogA().Mark();
  EXPECT_EQ(Host([this] { return io->IOLinkRefreshDevice("Device A2"); }), 1);
  EXPECT_EQ(Row("Device A2").Status, DeviceStatus::OnLine);
  EXPECT_EQ(Row("Device A2").SerialNumber, "A2");
  std::ifstream log(LogA().Path());
  // The mark is used as a byte offset into the log file, which skips what earlier calls and tests
  // wrote.
  log.seekg(static_cast<std::streamoff>(mark));
  std::string line, seen;
  while (std::getline(log, line)) {
    // Keeps the last incoming message. If none arrived, the text stays empty and the check on the
    // destination fails.
    if (line.find("\"dir\":\"in\"") != std::string::npos) seen = line;
  }
  // The destination is A2's own address rather than the broadcast address, which shows that the
  // query went to this one master.
  EXPECT_THAT(seen, HasSubstr("\"dst\":\"10.1.2.4\""));

  EXPECT_EQ(Host([this] { return io->IOLinkReboot("Device A1"); }), 1);
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::Rebooting);
  EXPECT_EQ(Host([this] { return io->IOLinkRestartNetwork("Device B1"); }), 1);
  EXPECT_EQ(Row("Device B1").Status, DeviceStatus::Rebooting);

  // New settings written into the row, sent to the address the master still has.
  const DeviceRecord current = Row("Device A3");
  table.ModifyNode("Device A3", [](DeviceRecord& r) {
    r.IpAddress = "10.1.2.55";
    r.IpMode = IpMode::Static;
  });
  EXPECT_EQ(Host([&] { return io->IOLinkSetIPSettings("Device A3", &current); }), 1);
  table.ModifyNode("Device A3", [](DeviceRecord& r) { r.IpAddress = "300.1.2.55"; });
  const auto before = LogA().Mark();
  // 300 does not fit into an octet, so the call returns 0 before sending; the unchanged mark on
  // the next line confirms it.
  EXPECT_EQ(Host([&] { return io->IOLinkSetIPSettings("Device A3", &current); }), 0);
  EXPECT_EQ(LogA().Mark(), before);  // nothing reached the simulator
  // The master took the settings: a network restart moves them into use.
  table.ModifyNode("Device A3", [](DeviceRecord& r) { r.IpAddress = "10.1.2.5"; });
  EXPECT_EQ(Host([this] { return io->IOLinkRestartNetwork("Device A3"); }), 1);
  EXPECT_EQ(Host([this] { return io->IOLinkRefreshDevice("Device A3"); }), 1);
  EXPECT_EQ(Row("Device A3").IpAddress, "10.1.2.55");
  // Back to its address for the other tests.
  DeviceRecord moved = Row("Device A3");
  moved.IpAddress = "255.255.255.255";  // nobody holds 10.1.2.55 on the segment
  // The row carries the settings to send, here the original address, while the moved copy supplies
  // the broadcast destination.
  table.ModifyNode("Device A3", [](DeviceRecord& r) { r.IpAddress = "10.1.2.5"; });
  EXPECT_EQ(Host([&] { return io->IOLinkSetIPSettings("Device A3", &moved); }), 1);
  // The restart takes its destination from the row, so the row now needs the broadcast address as
  // well; the serial number picks the master.
  table.ModifyNode("Device A3", [](DeviceRecord& r) { r.IpAddress = "255.255.255.255"; });
  EXPECT_EQ(Host([this] { return io->IOLinkRestartNetwork("Device A3"); }), 1);
}

TEST_F(IoLinkNetns, SaveLoadLocatorAndFactoryResetOverTheWebApi) {
  Scan();
  // Kept for two later checks: the saved file must contain this text, and the factory reset must
  // bring it back.
  const std::string config = Host([this] { return io->IOLinkGetData("Device A1", kApiConfigData); });
  ASSERT_THAT(config, HasSubstr("// Jaxter IO-Link master configuration\n"));

  // Saved byte for byte: the header, an empty line, the text; every line feed as CR LF.
  const std::string dc = dir.File("a1.dc");
  EXPECT_EQ(Host([&] { return io->IOLinkSaveConfiguration(dc, "Device A1"); }), 1);
  std::string expected =
      "//DEVICE CONFIGURATION DATA\n//Device Name = Device A1\n//MAC Address = 00:C0:4E:60:00:01\n"
      "//Serial Number = A1\n//Device Model = IOLM 8-PN\n//Software Version = 2.1.3\n\n" +
      config;
  std::string crlf;
  // Each line feed becomes two characters and every other character is copied, so the expected
  // text can be written above with plain line feeds.
  for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadFile(dc), crlf);
  const std::string dd = dir.File("a1.dd");
  EXPECT_EQ(Host([&] { return io->IOLinkSaveDiagnostics(dd, "Device A1"); }), 1);
  // The first line has 25 characters, and CR LF makes it 27.
  EXPECT_EQ(ReadFile(dd).substr(0, 27), "//DEVICE DIAGNOSTICS DATA\r\n");
  EXPECT_THAT(ReadFile(dd), HasSubstr("\"locator\": \"off\",\r\n"));

  // A failed read leaves the chosen file untouched.
  WriteFile(dir.File("keep.dc"), "old");
  EXPECT_EQ(Host([&] { return io->IOLinkSaveConfiguration(dir.File("keep.dc"), "Device A3"); }), 0);
  EXPECT_EQ(ReadFile(dir.File("keep.dc")), "old");

  // Load sends the whole file, header included; the master gives it back as it was.
  EXPECT_EQ(Host([&] { return io->IOLinkLoadConfiguration(dc, "Device A1"); }), 1);
  // The reply now contains the header and the CR LF line ends, so A1 no longer has its original
  // configuration until the factory reset below.
  EXPECT_EQ(Host([this] { return io->IOLinkGetData("Device A1", kApiConfigData); }), crlf);

  // Locator.
  Host([this] {
    io->IOLinkTrackerOn("Device A1");
    return 0;
  });
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::LedsFlashing);
  // Asks the master itself, since the row's status alone would not show that the request arrived.
  EXPECT_THAT(Host([this] { return io->IOLinkGetData("Device A1", kApiStatusData); }),
              HasSubstr("\"locator\": \"on\""));
  EXPECT_EQ(Host([this] { return io->IOLinkPollAll(); }), 0);  // flashing survives polling
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::LedsFlashing);
  Host([this] {
    io->IOLinkTrackerOff("Device A1");
    io->IOLinkTrackerOn("Device A3");
    return 0;
  });
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::OnLine);
  // The empty reply of A3 counts as a refusal, and the row says so.
  EXPECT_EQ(Row("Device A3").Status, DeviceStatus::TrackerFailed);

  // Factory reset: accepted, an HTML page, an empty reply.
  EXPECT_EQ(Host([this] { return io->IOLinkFactoryReset("Device A1"); }), 1);
  EXPECT_EQ(Row("Device A1").Status, DeviceStatus::FactoryReset);
  // The reset undoes the load above, which also leaves A1 as the other tests expect it.
  EXPECT_THAT(Host([this] { return io->IOLinkGetData("Device A1", kApiConfigData); }), config);
  EXPECT_EQ(Host([this] { return io->IOLinkFactoryReset("Device A2"); }), 0);
  EXPECT_EQ(Row("Device A2").Status, DeviceStatus::FactoryResetFailed);
  EXPECT_EQ(Host([this] { return io->IOLinkFactoryReset("Device A3"); }), 0);
  std::vector<std::string> app;
  for (const std::string& t : Logged()) {
    // The saves, the load and the locator calls may log as well, so only the entries about the
    // reset are compared.
    if (t.find("Factory Default") != std::string::npos) app.push_back(t);
  }
  EXPECT_THAT(app, ElementsAre("APP Reset the device configuration to Factory Default for  \"Device A1\"",
                               "APP Failed to reset the device configuration to Factory Default for  \"Device A2\"",
                               "APP Failed to reset the device configuration to Factory Default for  \"Device A3\""));
}

// A configuration that comes back with a zero byte in it is not text: the read fails and the
// chosen file keeps what it had, rather than a file with a piece cut out of its middle.
TEST_F(IoLinkNetns, AConfigurationReplyThatIsNotTextIsNotSaved) {
  Scan();
  const std::string sent = dir.File("binary.dc");
  // The zero byte sits at offset 20011 of 40015, far from both ends, so a reader that stops at it
  // would still return a long, plausible text.
  WriteFile(sent, "{\"ports\": [" + std::string(20000, '1') + std::string(1, '\0') + std::string(20000, '2') + "]}\n");
  // An assertion, because the checks below prove nothing unless the master has really taken these
  // bytes.
  ASSERT_EQ(Host([&] { return io->IOLinkLoadConfiguration(sent, "Device A2"); }), 1);
  WriteFile(dir.File("keep.dc"), "old");
  EXPECT_EQ(Host([&] { return io->IOLinkSaveConfiguration(dir.File("keep.dc"), "Device A2"); }), 0);
  EXPECT_EQ(ReadFile(dir.File("keep.dc")), "old");
  // An empty string is how this call reports a failed read.
  EXPECT_EQ(Host([this] { return io->IOLinkGetData("Device A2", kApiConfigData); }), "");
}

TEST_F(IoLinkNetns, FirmwareIsStreamedToTheKindsPath) {
  Scan();
  struct Case {
    std::string head;
    const char* path;
  };
  for (const Case& c : {Case{"Vardane JFSS", "/api/firmware/image/apps"}, Case{"!<arch>\n", "/api/firmware/package"}}) {
    std::string image = c.head + std::string(200000 - c.head.size(), '\0');
    // Starts at byte 64 so that the head, which decides the kind, stays as written. The values
    // follow the position, for example 64 * 7 = 448, which leaves 192 in a byte, so the hash
    // covers more than a run of zeros.
    for (std::size_t i = 64; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    const std::string file = dir.File("fw.bin");
    WriteFile(file, image);
    // Taken anew for each image, so that the two lines counted below belong to this upload alone.
    const auto mark = LogA().Mark();
    EXPECT_EQ(Host([&] { return io->IOLinkUploadFirmware(file, "Device A1"); }), 1);
    EXPECT_EQ(Row("Device A1").Status, DeviceStatus::UploadingFirmware);
    const auto lines = LogA().Since(mark, "web");
    ASSERT_EQ(lines.size(), 2u);  // the bodiless first request, then the file
    EXPECT_THAT(lines[1], HasSubstr(std::string("\"path\":\"") + c.path + "\""));
    EXPECT_THAT(lines[1], HasSubstr("\"len\":200000"));
    // Length and hash together show that the file arrived complete and unaltered, zero bytes
    // included.
    EXPECT_THAT(lines[1], HasSubstr("\"sha256\":\"" + Sha256Hex(image) + "\""));
  }
  // A file of no kind sends nothing.
  WriteFile(dir.File("plain.bin"), std::string(1000, 'x'));
  const auto mark = LogA().Mark();
  EXPECT_EQ(Host([&] { return io->IOLinkUploadFirmware(dir.File("plain.bin"), "Device A1"); }), 0);
  EXPECT_TRUE(LogA().Since(mark, "web").empty());
  // An HTML or empty reply fails the upload.
  WriteFile(dir.File("fw.bin"), "Vardane JFSS" + std::string(1000, '\1'));
  EXPECT_EQ(Host([&] { return io->IOLinkUploadFirmware(dir.File("fw.bin"), "Device A3"); }), 0);
}

TEST_F(IoLinkNetns, UploadOfAFileThatChangesSizeWhileSentFails) {
  Scan();
  const std::string file = dir.File("fw.bin");
  for (const bool grow : {true, false}) {
    // The file is written afresh in each round with 300012 bytes. Growing makes it 305012 bytes
    // and shrinking leaves 100000.
    WriteFile(file, "Vardane JFSS" + std::string(300000, '\2'));
    bool changed = false;
    http.SetUploadChunkObserver([&](size_t) {
      // The change is made once, at the first chunk reported; otherwise the file would grow again
      // with each chunk.
      if (changed) return;
      changed = true;
      if (grow) {
        std::ofstream(file, std::ios::binary | std::ios::app) << std::string(5000, '\3');
      } else {
        std::filesystem::resize_file(file, 100000);
      }
    });
    EXPECT_EQ(Host([&] { return io->IOLinkUploadFirmware(file, "Device A1"); }), 0) << (grow ? "grown" : "shrunk");
    // Without this check an upload that failed before its first chunk would pass as well.
    EXPECT_TRUE(changed);
  }
  // The observer refers to variables of the loop that no longer exist, so it must not stay in the
  // session.
  http.SetUploadChunkObserver({});
}

TEST_F(IoLinkNetns, SecuredMasterIsReachedOverHttps) {
  Scan();
  const auto mark = LogB().Mark();
  EXPECT_THAT(Host([this] { return io->IOLinkGetData("Device B1", kApiStatusData); }),
              HasSubstr("// Jaxter IO-Link master status\n"));
  const auto lines = LogB().Since(mark, "web");
  // Exactly one request, so no plain HTTP attempt reached the web server before the HTTPS one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("\"scheme\":\"https\""));
  // The first contact stored a pin for this address and port.
  EXPECT_FALSE(pins->Stored("10.1.5.20", 443).empty());
}

}  // namespace
}  // namespace lh::console::test
