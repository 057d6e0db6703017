// The maintenance layer end to end: LHLib's logic through lhdrvd to l2devsim (layer 2 and TCP
// port 4606, with its memory map), openssl s_server standing in for a device's secure channel
// and webdevsim for its web interface, all behind a veth pair in namespaces of the test.
#include "core/net/secure_channel.hpp"
#include "l2_net.hpp"
#include "library_maintenance.hpp"
#include "maintenance_fixture.hpp"
#include "test_servers.hpp"
#include "tls_certs.hpp"
#include "web_log.hpp"

#include "core/net/http_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace lh::console::test {
namespace {

using lh::test::SimFrame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Simulated devices: 00:C0:4E:21:00:0n (".bin", load base 0) at 10.0.1.n.
std::string Mac(int n) { return "00:C0:4E:21:00:0" + std::to_string(n); }
std::string Address(int n) { return "10.0.1." + std::to_string(n); }
std::string SimDevice(int n, const std::string& extra = "") {
  return "[device]\nmac = " + Mac(n) + "\nname = Maint " + std::to_string(n) + "\nstored = " + Address(n) +
         "/255.255.0.0/10.0.0.254\n" + extra;
}

// SetUp builds the network and the service, but the layer under test exists only after Start,
// which a test calls with the device numbers it wants. The checks then compare three sources: the
// table and texts of the base fixture, the simulator's log, and what the TLS server captured.
class MaintenanceNetnsTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    // Namespaces and veth pairs need root, so this stands before anything is built.
    LH_REQUIRE_ROOT();
    MaintenanceTest::SetUp();
    net = std::make_unique<lh::test::L2Net>(1);
    net->StartService();
    // The folder has to be there before Start hands it to the simulator as --image-dir. Base()
    // builds the names of the files the simulator writes into it.
    imageDir = net->dir + "/images";
    std::filesystem::create_directories(imageDir);
    // The /16 puts 10.0.1.n, 10.0.2.n and 10.0.3.n all on the link of lan0, so no test needs a
    // route.
    net->host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
  }
  void TearDown() override {
    // The guard refers to the host namespace of net and has to go while net still lives. Resetting
    // an empty pointer does nothing, so a test that never reached Start is torn down the same way.
    inHost.reset();
    MaintenanceTest::TearDown();
  }

  // l2devsim with these devices (n: 1..9), each reachable over TCP at its address.
  void Start(const std::vector<int>& devices, const std::string& extra = "") {
    // The simulator's own section comes first, then one section for each device number. An empty
    // list gives a simulator without devices, which the web test uses because it only needs the
    // network and the wiring.
    std::string config = "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\n";
    for (int n : devices) {
      config += SimDevice(n, extra);
      net->segments[0]->RunChecked({"ip", "addr", "add", Address(n) + "/16", "dev", "sim0"});
    }
    // The name "a" is the one Log() reads back, so every check on frames and connections depends
    // on it.
    net->Sim(0, "a", config, {"--image-dir", imageDir});
    lib = net->MakeLibrary(FastLayer2());
    ASSERT_TRUE(lib->ListAdapters());
    // A network namespace belongs to a thread: sockets this thread opens from here on are in the
    // host namespace and reach the devices through lan0. The guard is kept in a member so that
    // this lasts for the rest of the test.
    inHost = std::make_unique<lh::test::NsGuard>(*net->host);
    protocol = std::make_unique<LibraryMaintenance>(*lib);
    // The layer gets plain pointers to members of this fixture, which therefore have to outlive
    // its use.
    Wire(protocol.get(), &secureReboot, &http);
  }

  // A device in secure mode: openssl s_server on its address, on the channel's port.
  std::unique_ptr<lh::test::OpenSslServer> StartSecureDevice(const std::string& address) {
    const std::string d = net->dir + "/";
    // The key and certificate are made on the first call only, and later servers of the same test
    // present the same ones.
    if (!std::filesystem::exists(d + "device.key")) {
      auto key = lh::test::MakeKey();
      lh::test::WriteCertPem(d + "device.crt", lh::test::MakeCert({"Ketterly device", {}, {}}, key.get()).get());
      lh::test::WriteKeyPem(d + "device.key", key.get());
    }
    // Run is used here and not RunChecked because ip refuses an address that is already set. That
    // happens for Address(1), which Start has added, but not for 10.0.3.1.
    net->segments[0]->Run({"ip", "addr", "add", address + "/16", "dev", "sim0"});  // may be there already
    // The server process inherits the namespace it is started from, so the thread steps into the
    // segment for the start. The guard ends with the function, and the thread is back in the host
    // namespace for the test's own connections.
    lh::test::NsGuard inSegment(*net->segments[0]);
    auto server = std::make_unique<lh::test::OpenSslServer>(
        std::vector<std::string>{"-accept", address + ":" + std::to_string(kSecurePort), "-cert", d + "device.crt",
                                 "-key", d + "device.key"},
        d + "s_server-" + address + ".log");
    // The process starts on its own time, and a connection made before it listens would be
    // refused, so the port has to show up in the list of listening sockets first. This is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(lh::test::WaitFor(
        [&] {
          std::string out;
          net->segments[0]->Run({"ss", "-ltn"}, &out);
          return out.find(address + ":" + std::to_string(kSecurePort)) != std::string::npos;
        },
        std::chrono::seconds(10)));
    return server;
  }

  std::string Log() { return net->Log("a"); }
  // Device-protocol frames that reached the simulator for this MAC, and its TCP log lines.
  std::vector<SimFrame> FramesTo(const std::string& mac, int cmd = -1) {
    std::vector<SimFrame> out;
    for (auto& f : lh::test::SimFrames(Log(), "in", cmd))
      if (f.dst == mac) out.push_back(f);
    return out;
  }
  // Filters the whole log by direction, such as "tcp-accept" for connections and "tcp-in" for
  // commands received; a negative cmd takes every command. The log is read anew on each call, so
  // the result holds what was written up to then.
  std::vector<SimFrame> Tcp(const std::string& dir, int cmd = -1) {
    std::vector<SimFrame> out;
    for (auto& f : lh::test::ReadSimLog(Log()))
      if (f.dir == dir && (cmd < 0 || f.cmd == cmd)) out.push_back(f);
    return out;
  }
  // Zero means that the simulator was reached neither by layer 2 nor by TCP. Traffic to the TLS
  // server is not in this log and is checked through Captured instead.
  std::size_t AllFrames() { return lh::test::SimFrames(Log(), "in").size() + Tcp("tcp-accept").size(); }

  // For n = 1 this gives imageDir/00C04E210001, to which the simulator's files add ".image" and
  // ".map".
  std::string Base(int n) {
    std::string name = Mac(n);
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return imageDir + "/" + name;
  }
  // What the device runs after the last goto, once the simulator wrote it.
  Bytes Image(int n) {
    // The simulator may write the file after the upload has returned, hence the wait of up to
    // three seconds.
    const std::string path = Base(n) + ".image";
    EXPECT_TRUE(lh::test::WaitFor([&] { return std::filesystem::exists(path); }, std::chrono::seconds(3))) << path;
    return ReadBytes(path);
  }
  // The chunk lengths of the memory map the image was laid out from.
  std::size_t MappedBytes(int n) {
    // Each entry is an address and a length, and only the lengths are added up: an image of 2500
    // bytes has to give 2500 however it was divided. A file that cannot be opened gives 0.
    std::ifstream in(Base(n) + ".map");
    std::size_t total = 0;
    std::string address;
    for (std::size_t length; in >> address >> length;) total += length;
    return total;
  }

  // Differs from the simulator's port 4606, so the TLS server and the simulated device can share
  // one address, as they do in the upload tests.
  static constexpr std::uint16_t kSecurePort = 4607;

  // Members are destroyed in reverse order, and these four rely on it: the namespace guard goes
  // first, then the protocol, then the library it was built on, and the network last.
  std::unique_ptr<lh::test::L2Net> net;
  std::unique_ptr<lhlib::Library> lib;
  std::unique_ptr<LibraryMaintenance> protocol;
  std::unique_ptr<lh::test::NsGuard> inHost;
  std::string imageDir;
  CLHHttpSession http;
  // The store comes before the channel that is given a pointer to it, and the channel before the
  // object built on it. The folder in dir belongs to the base class and so exists already.
  CertPinStore pins{dir.File("pins")};
  CSecureChannel channel;
  CSecureChannelInfo secureReboot{channel};

  void ConfigureChannel() {
    channel.SetPinStore(&pins);
    SecureChannelSettings s;
    s.port = kSecurePort;
    // These limits bound how long a peer that does not answer can hold a test up.
    s.connectTimeout = std::chrono::milliseconds(2000);
    s.ioTimeout = std::chrono::milliseconds(3000);
    s.rebootConfirmTimeout = std::chrono::milliseconds(200);
    channel.Configure(s);
  }
};

// ---- Reboot.

TEST_F(MaintenanceNetnsTest, RebootOverLayerTwoTcpAndTheSecureChannel) {
  ConfigureChannel();
  Start({1, 2});
  auto secureDevice = StartSecureDevice("10.0.3.1");
  // Addresses where nothing listens refuse at once.
  for (const char* a : {"10.0.1.78", "10.0.3.2"})
    net->segments[0]->RunChecked({"ip", "addr", "add", std::string(a) + "/16", "dev", "sim0"});
  // Each of the three paths gets a device that answers and one that does not. No simulated device
  // has the MAC ending in 77, so its layer 2 reset stays unanswered.
  AddServer("L2", Mac(1), Address(1), DetectionType::Local);
  AddServer("L2Gone", "00:C0:4E:21:00:77", "10.0.1.77", DetectionType::Local);
  AddServer("Tcp", Mac(2), Address(2), DetectionType::Remote);
  AddServer("TcpGone", "00:C0:4E:21:00:78", "10.0.1.78", DetectionType::Remote);
  AddServer("Secure", "00:C0:4E:21:00:79", "10.0.3.1", DetectionType::Remote, 0x04);
  AddServer("SecureGone", "00:C0:4E:21:00:7A", "10.0.3.2", DetectionType::Remote, 0x04);

  struct Case {
    const char* name;
    int result;
  } cases[] = {{"L2Gone", 0}, {"TcpGone", 0}, {"SecureGone", 0}, {"L2", 1}, {"Tcp", 1}, {"Secure", 1}};
  // Events and debugger texts are compared as ordered lists below, so their order has to follow
  // the order of the cases.
  for (const Case& c : cases) {
    EXPECT_EQ(layer->RebootDevice(c.name), c.result) << c.name;
    EXPECT_EQ(Status(c.name), c.result ? DeviceStatus::Rebooting : DeviceStatus::RebootFailed) << c.name;
  }
  EXPECT_THAT(Events(), ElementsAre("\"L2Gone\" failed to reboot", "\"TcpGone\" failed to reboot",
                                    "\"SecureGone\" failed to reboot", "\"L2\" is rebooting", "\"Tcp\" is rebooting",
                                    "\"Secure\" is rebooting"));
  // Only the three failures write to the debugger; a reboot that succeeds leaves no text.
  EXPECT_THAT(debug, ElementsAre("Cannot reboot device 00:C0:4E:21:00:77\n", "Cannot reboot device 00:C0:4E:21:00:78\n",
                                 "Cannot reboot device 00:C0:4E:21:00:7A\n"));
  EXPECT_EQ(FramesTo(Mac(1), lhlib::ADMIN_RESET).size(), 1u);
  EXPECT_TRUE(FramesTo(Mac(2), lhlib::ADMIN_RESET).empty()) << "a remote device is reset over TCP";
  ASSERT_EQ(Tcp("tcp-in", lhlib::TCP_RESET).size(), 1u);
  EXPECT_EQ(Tcp("tcp-in", lhlib::TCP_RESET)[0].device, Mac(2));
  // The server has to receive exactly the reboot record, byte for byte.
  EXPECT_EQ(secureDevice->Captured(8), std::string(kSecureRebootRecord.begin(), kSecureRebootRecord.end()));
}

TEST_F(MaintenanceNetnsTest, ARemoteDeviceWithoutItsOwnAddressIsNeverContacted) {
  ConfigureChannel();
  Start({1, 2});
  AddServer("NoIp", Mac(1), "0.0.0.0", DetectionType::Remote);
  AddServer("Shared", Mac(2), Address(2), DetectionType::Remote);
  AddServer("SharedSecure", "00:C0:4E:21:00:79", Address(2), DetectionType::Remote, 0x04);
  const std::string image = dir.File("fw.bin");
  WriteBytes(image, Pattern(3000, 1));
  for (const char* name : {"NoIp", "Shared", "SharedSecure"}) {
    EXPECT_EQ(layer->RebootDevice(name), 0) << name;
    EXPECT_EQ(Status(name), DeviceStatus::RebootFailed);
    EXPECT_EQ(layer->UploadFirmware(image, name), 0) << name;
    EXPECT_EQ(Status(name), DeviceStatus::FirmwareUploadFailed);
  }
  // The simulator saw nothing: no frame, no connection.
  EXPECT_EQ(AllFrames(), 0u);
  // Six commands failed but only three events are logged: a failed upload sets the status and
  // writes no event.
  EXPECT_THAT(Events(), ElementsAre("\"NoIp\" failed to reboot", "\"Shared\" failed to reboot",
                                    "\"SharedSecure\" failed to reboot"));
}

TEST_F(MaintenanceNetnsTest, WebRebootThroughTheDeviceWebInterface) {
  Start({});
  for (const char* a : {"10.0.2.1", "10.0.2.2", "10.0.2.3"})
    net->segments[0]->RunChecked({"ip", "addr", "add", std::string(a) + "/16", "dev", "sim0"});
  const std::string webLog = net->dir + "/web.jsonl";
  // The three devices differ in one setting each: the first takes the request, the second answers
  // it with an access error, and the third refuses the connection.
  ASSERT_TRUE(StartWebDevSim(net->topo, *net->segments[0],
                             {"address=10.0.2.1;version=Calvorin 10.2;secure=1",
                              "address=10.0.2.2;version=Calvorin 10.2;secure=1;access_error=*",
                              "address=10.0.2.3;version=Calvorin 10.2;secure=1;refuse=1"},
                             webLog));
  HttpTimeouts t;
  t.connect = std::chrono::milliseconds(2000);
  t.stall = std::chrono::milliseconds(3000);
  t.total = std::chrono::milliseconds(5000);
  http.SetTimeouts(t);
  // Bit 0x08 makes the device a secured one: HTTPS only, its key pinned on first use.
  http.SetPinStore(&pins);
  AddServer("Web", Mac(1), "10.0.2.1", DetectionType::Remote, 0x08);
  AddServer("Refusing", Mac(2), "10.0.2.2", DetectionType::Remote, 0x08);
  AddServer("Closed", Mac(3), "10.0.2.3", DetectionType::Remote, 0x08);

  EXPECT_EQ(layer->WebRebootDevice("Web"), 1);
  EXPECT_EQ(Status("Web"), DeviceStatus::Rebooting);
  EXPECT_EQ(layer->WebRebootDevice("Refusing"), 0);
  EXPECT_EQ(layer->WebRebootDevice("Closed"), 0);
  // A web request that the device turns down leaves the status as it was and writes no event and
  // no debugger text. A device without a usable address is treated differently: its status becomes
  // RebootFailed.
  for (const char* name : {"Refusing", "Closed"}) EXPECT_EQ(Status(name), DeviceStatus::OnLine) << name;
  EXPECT_THAT(Events(), ElementsAre("\"Web\" is rebooting"));
  EXPECT_THAT(debug, IsEmpty());
  std::vector<std::string> requests;
  for (const WebLogEntry& e : ReadWebLog(webLog)) requests.push_back(e.device + " " + e.verb + " " + e.path + e.query);
  // One request for each device that accepted a connection shows that a failed reboot is not
  // repeated. The third device has no entry.
  EXPECT_THAT(requests, ElementsAre("10.0.2.1 POST /goforms/resetUnit", "10.0.2.2 POST /goforms/resetUnit"));
}

// ---- IP settings.

TEST_F(MaintenanceNetnsTest, IpSettingsOfARemoteDeviceGoByLayerTwo) {
  Start({1});
  AddServer("Remote", Mac(1), Address(1), DetectionType::Remote, 0, DeviceStatus::OnLineTcp);
  table.ModifyNode("Remote", [](DeviceRecord& r) {
    r.IpAddress = "10.0.1.41";
    r.SubnetMask = "255.255.0.0";
    r.DefaultGateway = "10.0.0.254";
  });
  EXPECT_EQ(layer->SetDeviceIpInfo("Remote"), 1);
  const auto sets = FramesTo(Mac(1), lhlib::ADMIN_IPINFO_SET);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(Tcp("tcp-accept").empty());
  // The device now holds the settings: its stored ones read back by layer 2.
  lhlib::IpInfo stored{}, current{};
  // The question goes straight to the library, past the layer under test, so the answer comes from
  // the device and not from the table.
  ASSERT_EQ(lib->GetDeviceIpInfo(MacTextToBytes(Mac(1))->data(), &stored, &current), LH_STATUS_SUCCESS);
  EXPECT_EQ(Ip(stored.Address) + "/" + Ip(stored.Mask) + "/" + Ip(stored.Gateway), "10.0.1.41/255.255.0.0/10.0.0.254");
  EXPECT_EQ(Status("Remote"), DeviceStatus::OnLineTcp);
  EXPECT_THAT(Events(), ElementsAre("\"Remote\" accepted the new IP information"));
}

// ---- Firmware upload.

TEST_F(MaintenanceNetnsTest, ImagesAndPackagesArriveByteIdenticalByLayerTwoAndTcp) {
  Start({1, 2, 3, 4});
  AddServer("L2Image", Mac(1), Address(1), DetectionType::Local);
  AddServer("L2Package", Mac(2), Address(2), DetectionType::Local);
  AddServer("TcpImage", Mac(3), Address(3), DetectionType::Remote);
  AddServer("TcpPackage", Mac(4), Address(4), DetectionType::Remote);
  // Three lengths and three patterns, so that a wrong item or a mix-up between devices cannot
  // compare equal.
  const Bytes image = Pattern(2500, 1), packed = Pattern(3100, 2), other = Pattern(1900, 3);
  const std::string imagePath = dir.File("fw.bin");
  WriteBytes(imagePath, image);
  // These devices take ".bin" images, so the search has to pass a text file and an ".nxbin" item
  // before it reaches the third one, which lies in a subfolder.
  const std::string package = MakePackage(dir.Path().string(), "fw.vdpk",
                                          {{"notes.txt", other}, {"nx/fw.nxbin", other}, {"fw/app.bin", packed}});

  EXPECT_EQ(layer->UploadFirmware(imagePath, "L2Image"), 1);
  EXPECT_EQ(layer->UploadFirmware(package, "L2Package"), 1);
  EXPECT_EQ(layer->UploadFirmware(imagePath, "TcpImage"), 1);
  EXPECT_EQ(layer->UploadFirmware(package, "TcpPackage"), 1);
  for (const char* name : {"L2Image", "L2Package", "TcpImage", "TcpPackage"})
    EXPECT_EQ(Status(name), DeviceStatus::FirmwareUploaded) << name;
  EXPECT_EQ(Image(1), image);
  EXPECT_EQ(Image(2), packed);
  EXPECT_EQ(Image(3), image);
  EXPECT_EQ(Image(4), packed);
  // The chunk lengths have to add up to the image size: 2500 bytes by layer 2 here, 3100 over TCP
  // below.
  EXPECT_EQ(MappedBytes(1), image.size());
  EXPECT_EQ(MappedBytes(4), packed.size());
  EXPECT_FALSE(FramesTo(Mac(2), lhlib::ADMIN_BOOT_PACKET).empty()) << "the local device by layer 2";
  EXPECT_TRUE(FramesTo(Mac(4), lhlib::ADMIN_BOOT_PACKET).empty()) << "the remote device over TCP";
  EXPECT_FALSE(Tcp("tcp-in", lhlib::LOAD).empty());
  EXPECT_THAT(TempLeftovers(), IsEmpty());
  EXPECT_THAT(debug, IsEmpty());
  // What the loaders reported reached the progress window as its texts.
  EXPECT_NE(std::find(ui.progress.begin(), ui.progress.end(), "Sending firmware binary to device ..."),
            ui.progress.end());
}

TEST_F(MaintenanceNetnsTest, APackageWithOnlyTheOtherImageKindSendsNothing) {
  Start({1});
  AddServer("Dev", Mac(1), Address(1), DetectionType::Local);
  const std::string package = MakePackage(dir.Path().string(), "nx.vdpk", {{"fw.nxbin", Pattern(2000, 4)}});
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 0);
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
  // The busy display is taken back after a failure too: the text in pane 193 is cleared and pane
  // 192 returns to ready.
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_EQ(AllFrames(), 0u);
}

TEST_F(MaintenanceNetnsTest, ACapitalPackageExtensionIsSentAsAnImage) {
  Start({1});
  AddServer("Dev", Mac(1), Address(1), DetectionType::Local);
  const std::string package = MakePackage(dir.Path().string(), "FW.VDPK", {{"fw.bin", Pattern(2000, 5)}});
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 1);
  // The device runs the zip file itself and not the fw.bin inside it, because the extension is
  // compared with its case.
  EXPECT_EQ(Image(1), ReadBytes(package));
}

// The reboot through the secure channel before an upload is tried once; the upload goes on
// whether or not the device took it.
TEST_F(MaintenanceNetnsTest, SecureModeRebootBeforeAnUploadIsTriedOnce) {
  ConfigureChannel();
  Start({1, 2});
  auto secureDevice = StartSecureDevice(Address(1));
  // The device is local and its image goes by layer 2, yet the reboot before it uses the secure
  // channel, which needs the row's IP address.
  AddServer("Taken", Mac(1), Address(1), DetectionType::Local, 0x04);
  AddServer("NotTaken", Mac(2), Address(2), DetectionType::Remote, 0x04);  // nothing on the channel's port
  const Bytes image = Pattern(2200, 6);
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, image);
  EXPECT_EQ(layer->UploadFirmware(path, "Taken"), 1);
  // Asks for nine bytes although the record has eight: a second reboot would add more, and the 500
  // ms run out when nothing else comes.
  EXPECT_EQ(secureDevice->Captured(9, std::chrono::milliseconds(500)),
            std::string(kSecureRebootRecord.begin(), kSecureRebootRecord.end()));
  EXPECT_EQ(layer->UploadFirmware(path, "NotTaken"), 1);
  EXPECT_EQ(Image(1), image);
  EXPECT_EQ(Image(2), image);
  EXPECT_EQ(std::count(ui.progress.begin(), ui.progress.end(), "Rebooting \"Taken\""), 1);
  EXPECT_EQ(std::count(ui.progress.begin(), ui.progress.end(), "Rebooting \"NotTaken\""), 1);
}

// A package Info-ZIP's zip makes of a staged folder, its entries in this order: a name that
// closes with "/" is a folder (zip keeps an entry of its own for it), any other a file.
std::string StagedPackage(const std::string& dir, const std::string& file, const std::vector<PackageItem>& entries) {
  const std::string stage = dir + "/stage-" + file;
  std::filesystem::create_directories(stage);
  // The shell takes the stage folder as $0 and changes into it, so the entries get names relative
  // to it. The archive name and the entries follow as "$@", which keeps names with blanks whole.
  // With -r a folder gets an entry of its own.
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec zip -q -X -r \"$@\"", stage, file + ".zip"};
  for (const PackageItem& e : entries) {
    if (e.name.ends_with("/"))
      std::filesystem::create_directories(stage + "/" + e.name);
    else
      WriteBytes(stage + "/" + e.name, e.bytes);
    argv.push_back(e.name);
  }
  lh::test::RunChecked(argv);
  const std::string package = dir + "/" + file;
  // zip writes to a name ending in ".zip" inside the stage folder, and the rename gives the
  // package its real name. The archive does not contain itself, since only the named entries are
  // packed.
  std::filesystem::rename(stage + "/" + file + ".zip", package);
  return package;
}

// A folder is no image, though its name ends in ".bin": a device in secure mode is not
// rebooted into its loader for it, and nothing reaches the device.
TEST_F(MaintenanceNetnsTest, AFolderIsNeverSentAndNoDeviceIsRebootedForIt) {
  ConfigureChannel();
  Start({1});
  auto secureDevice = StartSecureDevice(Address(1));
  AddServer("Dev", Mac(1), Address(1), DetectionType::Remote, 0x04);
  const std::string top = dir.Path().string();
  const std::string package = StagedPackage(top, "folder.vdpk", {{"fw.bin/", {}}});
  // Checks the precondition: without a folder entry in the package the upload would fail for
  // another reason and the test would prove nothing.
  ASSERT_EQ(lh::test::RunChecked({"zipinfo", "-1", package}), "fw.bin/\n") << "zip made no folder entry";
  const std::string folder = dir.File("plain.bin");
  std::filesystem::create_directories(folder);
  for (const std::string& path : {package, folder}) {
    SCOPED_TRACE(path);
    // Each round is judged by its own progress texts. The only one expected is the opening text,
    // so a line about a reboot would fail the comparison.
    ui.progress.clear();
    EXPECT_EQ(layer->UploadFirmware(path, "Dev"), 0);
    EXPECT_EQ(StatusText(Status("Dev")), "Failed to upload firmware");
    EXPECT_THAT(ui.progress, ElementsAre("Uploading firmware to \"Dev\""));
    EXPECT_EQ(ui.panes.back(), "192:Ready ");
  }
  // A single byte would be enough to show a reboot. The check comes after both rounds and covers
  // them together.
  EXPECT_EQ(secureDevice->Captured(1, std::chrono::milliseconds(300)), "") << "the device was rebooted";
  EXPECT_EQ(AllFrames(), 0u);
  EXPECT_THAT(TempLeftovers(), IsEmpty());
}

// The search for the image passes a folder over and takes the file after it.
TEST_F(MaintenanceNetnsTest, APackageFolderIsPassedOverForTheImageAfterIt) {
  ConfigureChannel();
  Start({1});
  auto secureDevice = StartSecureDevice(Address(1));
  AddServer("Dev", Mac(1), Address(1), DetectionType::Remote, 0x04);
  const Bytes image = Pattern(2300, 7);
  // The order matters: the folder, whose name fits a ".bin" device, has to come before the real
  // image.
  const std::string package = StagedPackage(dir.Path().string(), "both.vdpk", {{"fw.bin/", {}}, {"app.bin", image}});
  ASSERT_EQ(lh::test::RunChecked({"zipinfo", "-1", package}), "fw.bin/\napp.bin\n");
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 1);
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploaded);
  EXPECT_EQ(secureDevice->Captured(kSecureRebootRecord.size()),
            std::string(kSecureRebootRecord.begin(), kSecureRebootRecord.end()));
  EXPECT_EQ(Image(1), image);
  EXPECT_THAT(TempLeftovers(), IsEmpty());
}

}  // namespace
}  // namespace lh::console::test
