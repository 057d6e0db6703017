// The maintenance layer over recording fakes of LHLib and the secure channel: which path each
// command takes, the statuses, events, debugger texts, panes, progress texts and pauses, and
// how an image is chosen from a package.
#include "maintenance_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lh::console::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fourth octet decides the kind of image: 21 takes ".bin" and 45 takes ".nxbin".
constexpr const char* kMac = "00:C0:4E:21:00:05";    // ".bin" device
constexpr const char* kNxMac = "00:C0:4E:45:00:06";  // ".nxbin" device
constexpr int kLocal = DetectionType::Local;
constexpr int kRemote = DetectionType::Remote;

TEST(NeedsNxbinImage, FollowsTheFourthOctet) {
  // The borders are tested from both sides: 3F is out, 40 and 52 are in, 53 is out. A MAC without
  // colons is read as well, and text that is no MAC counts as a ".bin" device.
  const std::pair<const char*, bool> cases[] = {
      {"00:C0:4E:3F:00:01", false}, {"00:C0:4E:40:00:01", true}, {"00:C0:4E:52:00:01", true},
      {"00:C0:4E:53:00:01", false}, {"00C04E450001", true},      {"not a mac", false},
  };
  for (const auto& [mac, nx] : cases) EXPECT_EQ(NeedsNxbinImage(mac), nx) << mac;
}

// ---- Reboot.

struct RebootCase {
  // One row of the reboot table: the device as it stands in the server table, the answers the two
  // fakes give, and then everything the layer is expected to do with them. The text in what also
  // becomes the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  int detection;
  const char* ip;
  std::uint8_t flags;
  bool shared;  // another row bears the address
  // What the fake library answers to each call; 0 is success.
  lhlib::LhStatus library;
  // What the fake secure channel answers: 1 when the device took the reboot, 0 when it did not.
  int secureAnswer;
  // Calls expected at the fake library, in order. Empty means that neither the reset by MAC nor
  // the one by IP was used.
  std::vector<std::string> calls;
  // Addresses expected at the fake secure channel. In no case are both this and calls filled,
  // since a reboot takes one path and does not fall back to another.
  std::vector<std::string> secureHosts;
  int result;
  std::vector<std::string> debug;
};

// googletest finds this function by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.what; }

class RebootPaths : public MaintenanceTest, public ::testing::WithParamInterface<RebootCase> {};

TEST_P(RebootPaths, StatusEventAndDebugText) {
  const RebootCase& c = GetParam();
  AddServer("Dev", kMac, c.ip, c.detection, c.flags);
  // The second row has another MAC and is local, which is enough to make the address count as used
  // twice.
  if (c.shared) AddServer("Other", "00:C0:4E:21:00:09", c.ip, kLocal);
  fake.result = c.library;
  secure.answer = c.secureAnswer;
  // The name is passed with a leading blank while the row is called "Dev", so the layer has to
  // find the row in spite of it.
  EXPECT_EQ(layer->RebootDevice(" Dev"), c.result);
  EXPECT_EQ(fake.calls, c.calls);
  EXPECT_EQ(secure.hosts, c.secureHosts);
  EXPECT_EQ(Status("Dev"), c.result ? DeviceStatus::Rebooting : DeviceStatus::RebootFailed);
  EXPECT_THAT(Events(), ElementsAre(c.result ? "\"Dev\" is rebooting" : "\"Dev\" failed to reboot"));
  EXPECT_EQ(debug, c.debug);
  // A reboot leaves the panes alone, unlike an upload, which shows and clears its busy state.
  EXPECT_TRUE(ui.panes.empty());
}

// The general failure text. Where the address is unusable it comes second, after the text that
// gives the reason.
const std::string kCannot = std::string("Cannot reboot device ") + kMac + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RebootPaths,
    ::testing::Values(
        RebootCase{"local", kLocal, "10.0.0.5", 0, false, 0, 1, {"MacReset 00:C0:4E:21:00:05"}, {}, 1, {}},
        RebootCase{"local_refused",
                   kLocal,
                   "10.0.0.5",
                   0,
                   false,
                   LH_STATUS_UNSUCCESSFUL,
                   1,
                   {"MacReset 00:C0:4E:21:00:05"},
                   {},
                   0,
                   {kCannot}},
        RebootCase{
            "local_secure_by_mac", kLocal, "10.0.0.5", 0x04, false, 0, 1, {"MacReset 00:C0:4E:21:00:05"}, {}, 1, {}},
        RebootCase{"remote", kRemote, "10.0.0.5", 0, false, 0, 1, {"IpReset 10.0.0.5"}, {}, 1, {}},
        RebootCase{"remote_refused",
                   kRemote,
                   "10.0.0.5",
                   0,
                   false,
                   LH_STATUS_UNSUCCESSFUL,
                   1,
                   {"IpReset 10.0.0.5"},
                   {},
                   0,
                   {kCannot}},
        RebootCase{"remote_secure", kRemote, "10.0.0.5", 0x04, false, 0, 1, {}, {"10.0.0.5"}, 1, {}},
        RebootCase{"remote_secure_failed", kRemote, "10.0.0.5", 0x04, false, 0, 0, {}, {"10.0.0.5"}, 0, {kCannot}},
        RebootCase{
            "remote_web_reboot_device_by_tcp", kRemote, "10.0.0.5", 0x0C, false, 0, 1, {"IpReset 10.0.0.5"}, {}, 1, {}},
        RebootCase{"remote_no_address",
                   kRemote,
                   "0.0.0.0",
                   0,
                   false,
                   0,
                   1,
                   {},
                   {},
                   0,
                   {"No IP address is available for the device\n", kCannot}},
        RebootCase{"remote_broadcast_address",
                   kRemote,
                   "255.255.255.255",
                   0x04,
                   false,
                   0,
                   1,
                   {},
                   {},
                   0,
                   {"No IP address is available for the device\n", kCannot}},
        RebootCase{"remote_no_address_text",
                   kRemote,
                   "10.0.0",
                   0,
                   false,
                   0,
                   1,
                   {},
                   {},
                   0,
                   {"No IP address is available for the device\n", kCannot}},
        RebootCase{"remote_shared_address",
                   kRemote,
                   "10.0.0.5",
                   0x04,
                   true,
                   0,
                   1,
                   {},
                   {},
                   0,
                   {"Duplicate IP address detected !\t\n", kCannot}}),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.what); });

TEST_F(MaintenanceTest, DeviceEventsFollowTheLoggingSettings) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  struct Case {
    // An event is logged when logging is on, device events are on, and either all devices or this
    // one is watched. So {1, 1, 0, 1} logs through the device's own mark, while {1, 0, 1, 1} does
    // not, because device events are off.
    int enable, device, all, watch;
    bool logged;
  } cases[] = {{1, 1, 1, 0, true}, {1, 1, 0, 1, true}, {1, 1, 0, 0, false}, {1, 0, 1, 1, false}, {0, 1, 1, 1, false}};
  for (const Case& c : cases) {
    // The log is emptied for each case, so the count below is 0 or 1 and not a running total.
    eventLog.TruncateFile();
    settings.EnableLogging = c.enable;
    settings.LogDeviceEvents = c.device;
    settings.WatchAllDevicesForLogging = c.all;
    table.ModifyNode("Dev", [&](DeviceRecord& r) { r.WatchForLogging = c.watch; });
    EXPECT_EQ(layer->RebootDevice("Dev"), 1);
    // Logging is switched on again before the log is looked at, so that every case is read under
    // the same setting.
    settings.EnableLogging = 1;
    EXPECT_EQ(Events().size(), c.logged ? 1u : 0u) << c.enable << c.device << c.all << c.watch;
  }
}

TEST_F(MaintenanceTest, TheTableDispatchesAReboot) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  FamilyLayers families;
  // The table gets a plain pointer, and the layer stays owned by the fixture.
  families.deviceServers = layer.get();
  table.SetFamilyLayers(families);
  EXPECT_EQ(table.RebootNode("Dev"), 1);
  EXPECT_THAT(fake.calls, ElementsAre("MacReset 00:C0:4E:21:00:05"));
}

TEST_F(MaintenanceTest, WebRebootWithoutABaseUrlFails) {
  AddServer("Dev", kMac, "0.0.0.0", kRemote, 0x08);
  EXPECT_EQ(layer->WebRebootDevice("Dev"), 0);
  EXPECT_EQ(Status("Dev"), DeviceStatus::RebootFailed);
  EXPECT_THAT(Events(), ElementsAre("\"Dev\" failed to reboot"));
  EXPECT_EQ(debug, std::vector<std::string>{kCannot});
}

// ---- IP settings and boot loader time-out.

TEST_F(MaintenanceTest, IpSettingsGoByLayerTwoAlsoForARemoteDevice) {
  AddServer("Dev", kMac, "10.0.0.5", kRemote, 0, DeviceStatus::OnLineTcp);
  EXPECT_EQ(layer->SetDeviceIpInfo("Dev"), 1);
  // The device is remote, but the call carries its MAC. The mask and the gateway are the ones
  // AddServer put into the row.
  EXPECT_THAT(fake.calls, ElementsAre("MacSetIp 00:C0:4E:21:00:05 10.0.0.5/255.255.255.0/10.0.0.1"));
  fake.result = LH_STATUS_UNSUCCESSFUL;
  EXPECT_EQ(layer->SetDeviceIpInfo("Dev"), 0);
  // Neither the accepted nor the refused settings change the status; only the event tells them
  // apart.
  EXPECT_EQ(Status("Dev"), DeviceStatus::OnLineTcp);
  EXPECT_THAT(Events(),
              ElementsAre("\"Dev\" accepted the new IP information", "\"Dev\" didn't accept the new IP information"));
  EXPECT_EQ(debug, std::vector<std::string>{std::string("Cannot update IpInfo of device ") + kMac + "\n"});
}

TEST_F(MaintenanceTest, IpSettingsThatAreNoAddressesAreNotSent) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  // The mask lacks its fourth part. The library is not called, but the user still gets the event
  // for settings that were not accepted.
  table.ModifyNode("Dev", [](DeviceRecord& r) { r.SubnetMask = "255.255.255"; });
  EXPECT_EQ(layer->SetDeviceIpInfo("Dev"), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_THAT(Events(), ElementsAre("\"Dev\" didn't accept the new IP information"));
}

TEST_F(MaintenanceTest, BootloaderTimeoutGoesOverTcpWithoutStatusOrEvent) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  AddServer("NoIp", "00:C0:4E:21:00:07", "0.0.0.0", kLocal);
  EXPECT_EQ(layer->SetBootloaderTimeout("Dev"), 1);
  fake.result = LH_STATUS_UNSUCCESSFUL;
  EXPECT_EQ(layer->SetBootloaderTimeout("Dev"), 0);
  EXPECT_EQ(layer->SetBootloaderTimeout("NoIp"), 0);
  // Two calls for three commands: the device without an address fails before the library is
  // reached. The device is local, and still the call goes by IP.
  EXPECT_THAT(fake.calls, ElementsAre("IpBoot 10.0.0.5 7", "IpBoot 10.0.0.5 7"));
  EXPECT_EQ(Status("Dev"), DeviceStatus::OnLine);
  EXPECT_THAT(Events(), IsEmpty());
  // Both failures write the same general text. The device without an address gets no extra line
  // about the address, unlike in a reboot.
  EXPECT_EQ(debug, (std::vector<std::string>{std::string("Cannot SET Bootloader timeout of device ") + kMac + "\n",
                                             "Cannot SET Bootloader timeout of device 00:C0:4E:21:00:07\n"}));
}

// ---- Firmware upload.

TEST(FirmwareProgress, FiveTextsAndNothingElse) {
  EXPECT_EQ(FirmwareProgressText(1), "Waiting for the device to respond ...");
  EXPECT_EQ(FirmwareProgressText(2), "Sending firmware binary to device ...");
  EXPECT_EQ(FirmwareProgressText(3), "Starting to burn the firmware binary to flash ...");
  EXPECT_EQ(FirmwareProgressText(4), "Rebooting the device ...");
  EXPECT_EQ(FirmwareProgressText(5), "Establishing a connection to the device ...");
  // An unknown code gives an empty text, by which the upload can tell that there is nothing to
  // show.
  for (int code : {0, 6, -1}) EXPECT_EQ(FirmwareProgressText(code), "") << code;
}

TEST_F(MaintenanceTest, ImageUploadByLayerTwo) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  const Bytes image = Pattern(5000, 1);
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, image);
  // The fake reports these codes during the load. The codes 4, 5, 2 and 3 appear as their texts in
  // the order they came, and 9 is dropped because it has no text. With the opening line that makes
  // five progress entries.
  fake.progress = {4, 5, 2, 9, 3};
  EXPECT_EQ(layer->UploadFirmware(path, "Dev"), 1);
  EXPECT_THAT(fake.calls, ElementsAre("MacLoad 00:C0:4E:21:00:05"));
  EXPECT_EQ(fake.loadedPath, path);
  EXPECT_EQ(fake.loaded, image);
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploaded);
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(ui.progress,
              ElementsAre("Uploading firmware to \"Dev\"", "Rebooting the device ...",
                          "Establishing a connection to the device ...", "Sending firmware binary to device ...",
                          "Starting to burn the firmware binary to flash ..."));
  // Two pauses belong to every upload that is sent. A reboot through the secure channel or an
  // extraction adds a third, as the later tests show.
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000}));
  EXPECT_THAT(debug, IsEmpty());
  // Outside an upload the loaders' callback reaches no window.
  FirmwareProgressCallback(2);
  // Still the five entries from the upload: the callback did not add one after it had ended.
  EXPECT_EQ(ui.progress.size(), 5u);
}

TEST_F(MaintenanceTest, FailedUploadsTellTheDebugger) {
  AddServer("Local", kMac, "10.0.0.5", kLocal);
  AddServer("Remote", "00:C0:4E:21:00:08", "10.0.0.8", kRemote);
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, Pattern(100, 2));
  fake.result = LH_STATUS_UNSUCCESSFUL;
  EXPECT_EQ(layer->UploadFirmware(path, "Local"), 0);
  EXPECT_EQ(layer->UploadFirmware(path, "Remote"), 0);
  EXPECT_THAT(fake.calls, ElementsAre("MacLoad 00:C0:4E:21:00:05", "IpLoad 10.0.0.8"));
  EXPECT_EQ(Status("Local"), DeviceStatus::FirmwareUploadFailed);
  EXPECT_EQ(Status("Remote"), DeviceStatus::FirmwareUploadFailed);
  // The local and the remote path word their failure differently, and both name the MAC and the
  // address.
  EXPECT_EQ(debug, (std::vector<std::string>{"Cannot upload firmware to device 00:C0:4E:21:00:05 (10.0.0.5)\n",
                                             "Failed to upload firmware to device 00:C0:4E:21:00:08 (10.0.0.8)\n"}));
  EXPECT_EQ(ui.panes.back(), "192:Ready ");
}

TEST_F(MaintenanceTest, RemoteUploadWithoutAUsableAddressSendsNothing) {
  AddServer("NoIp", kMac, "0.0.0.0", kRemote, 0x04);
  AddServer("A", "00:C0:4E:21:00:0A", "10.0.0.9", kRemote, 0x04);
  AddServer("B", "00:C0:4E:21:00:0B", "10.0.0.9", kLocal);
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, Pattern(100, 3));
  EXPECT_EQ(layer->UploadFirmware(path, "NoIp"), 0);
  EXPECT_EQ(layer->UploadFirmware(path, "A"), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_THAT(secure.hosts, IsEmpty());
  EXPECT_EQ(Status("NoIp"), DeviceStatus::FirmwareUploadFailed);
  EXPECT_EQ(Status("A"), DeviceStatus::FirmwareUploadFailed);
  // The reason stands alone here: no line about a failed upload follows it, whereas a failed
  // reboot writes two lines.
  EXPECT_EQ(debug, (std::vector<std::string>{"No IP address is available for the device\n",
                                             "Duplicate IP address detected !\t\n"}));
  // Each of the two failed uploads runs through the full sequence, so the busy state does not stay
  // on after an early exit.
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready ",
                                    "193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
}

// The reboot through the secure channel before an upload is tried once, and its failure does
// not stop the upload.
struct SecureUploadCase {
  const char* what;
  int detection;
  const char* ip;
  bool shared;
  int answer;
  // Addresses expected at the fake secure channel; an empty list means that the reboot is skipped.
  std::vector<std::string> hosts;
  // Expected pauses in milliseconds: three when the reboot was tried, whether or not it worked,
  // and two when it was skipped.
  std::vector<int> waits;
};

void PrintTo(const SecureUploadCase& c, std::ostream* os) { *os << c.what; }

class SecureUpload : public MaintenanceTest, public ::testing::WithParamInterface<SecureUploadCase> {};

TEST_P(SecureUpload, RebootsOnceThenSends) {
  const SecureUploadCase& c = GetParam();
  AddServer("Dev", kMac, c.ip, c.detection, 0x04);
  if (c.shared) AddServer("Other", "00:C0:4E:21:00:09", c.ip, kLocal);
  secure.answer = c.answer;
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, Pattern(100, 4));
  EXPECT_EQ(layer->UploadFirmware(path, "Dev"), 1);
  EXPECT_EQ(secure.hosts, c.hosts);
  // The image is sent exactly once, also where the reboot failed or was left out.
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(waits, c.waits);
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploaded);
  const bool rebooted = !c.hosts.empty();
  EXPECT_EQ(std::count(ui.progress.begin(), ui.progress.end(), "Rebooting \"Dev\""), rebooted ? 1 : 0);
}

// A local device without a usable address of its own is not rebooted, but its upload goes on,
// because the image travels by MAC. The remote counterparts are not listed here, since without an
// address they fail before anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureUpload,
    ::testing::Values(
        SecureUploadCase{"local", kLocal, "10.0.0.5", false, 1, {"10.0.0.5"}, {1000, 1000, 1000}},
        SecureUploadCase{"local_reboot_fails", kLocal, "10.0.0.5", false, 0, {"10.0.0.5"}, {1000, 1000, 1000}},
        SecureUploadCase{"local_no_address", kLocal, "0.0.0.0", false, 1, {}, {1000, 1000}},
        SecureUploadCase{"local_shared_address", kLocal, "10.0.0.5", true, 1, {}, {1000, 1000}},
        SecureUploadCase{"remote", kRemote, "10.0.0.5", false, 1, {"10.0.0.5"}, {1000, 1000, 1000}},
        SecureUploadCase{"remote_reboot_fails", kRemote, "10.0.0.5", false, 0, {"10.0.0.5"}, {1000, 1000, 1000}}),
    [](const ::testing::TestParamInfo<SecureUploadCase>& info) { return std::string(info.param.what); });

// Which image a package gives a device.
struct PackageCase {
  const char* what;
  const char* mac;
  std::vector<std::string> items;  // item i holds Pattern(700 + i, i)
  int sent;                        // the item sent; -1: the upload fails before sending
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.what; }

class PackageChoice : public MaintenanceTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageChoice, TakesTheFirstFittingItem) {
  const PackageCase& c = GetParam();
  AddServer("Dev", c.mac, "10.0.0.5", kLocal);
  std::vector<PackageItem> items;
  for (std::size_t i = 0; i < c.items.size(); ++i)
    items.push_back({c.items[i], Pattern(700 + i, static_cast<unsigned>(i))});
  const std::string package = MakePackage(dir.Path().string(), "fw.vdpk", items);
  const int result = layer->UploadFirmware(package, "Dev");
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  // Checked before the two outcomes part, so the temporary folder has to be gone after a failure
  // as well as after a success.
  EXPECT_THAT(TempLeftovers(), IsEmpty()) << "the extracted image goes with its folder";
  if (c.sent < 0) {
    EXPECT_EQ(result, 0);
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fake.loaded, items[static_cast<std::size_t>(c.sent)].bytes);
  // Inside a private folder of the temporary folder, never where the item's name points.
  const std::filesystem::path sent(fake.loadedPath);
  // Two steps up from the file lie the private folder and then the temporary folder. A climbing or
  // absolute item name that was followed would give another parent.
  EXPECT_EQ(sent.parent_path().parent_path(), std::filesystem::path(tempParent)) << fake.loadedPath;
  // Only the owner may enter the folder that holds the extracted image.
  EXPECT_EQ(fake.folderMode, 0700);
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000, 1000})) << "the pause after the extraction";
}

// The first item whose name contains the wanted text is taken, wherever it stands: "x.bin.old"
// fits, but "a.nxbin" does not, as ".bin" with its dot does not occur in it. The choice is final:
// "inner.vdpk.bin" fits and is then refused because its path names a package, and "b.bin" after it
// is not tried. Folders do not count as a fit.
INSTANTIATE_TEST_SUITE_P(Cases, PackageChoice,
                         ::testing::Values(PackageCase{"bin_device", kMac, {"a.nxbin", "b.bin", "c.bin"}, 1},
                                           PackageCase{"nxbin_device", kNxMac, {"a.bin", "b.nxbin", "c.nxbin"}, 1},
                                           PackageCase{"bin_anywhere_in_the_name", kMac, {"x.bin.old", "y.bin"}, 0},
                                           PackageCase{"only_the_other_kind", kNxMac, {"a.bin", "b.txt"}, -1},
                                           PackageCase{"only_nxbin_for_a_bin_device", kMac, {"a.nxbin"}, -1},
                                           PackageCase{"empty_choice", kMac, {"readme.txt"}, -1},
                                           PackageCase{"a_package_inside", kMac, {"inner.vdpk.bin", "b.bin"}, -1},
                                           PackageCase{"climbing_name", kMac, {"../../../escape.bin"}, 0},
                                           PackageCase{"absolute_name", kMac, {"/tmp/lh-escape.bin"}, 0},
                                           PackageCase{"control_characters", kMac, {"a\001b.bin"}, 0},
                                           PackageCase{"a_folder_is_passed_over", kMac, {"fw.bin/", "b.bin"}, 1},
                                           PackageCase{"only_a_folder", kMac, {"fw.bin/", "b.txt"}, -1}),
                         [](const ::testing::TestParamInfo<PackageCase>& info) {
                           return std::string(info.param.what);
                         });

// A device in secure mode is rebooted into its loader before the image goes; what is not a file
// that can be read never gets that far.
TEST_F(MaintenanceTest, NoDeviceIsRebootedForWhatIsNoReadableFile) {
  struct Case {
    const char* what;
    // Puts the thing to be refused at the given path, or leaves the path empty in the last case.
    std::function<void(const std::string&)> make;
  };
  // A plain open of a pipe for reading waits until somebody writes to it. Nobody does here, so the
  // pipe case would hang if the check opened it that way.
  const Case cases[] = {
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"nothing", [](const std::string&) {}},
  };
  int n = 0;
  for (const int detection : {kLocal, kRemote}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (detection == kLocal ? ", local" : ", remote"));
      const std::string name = "Dev" + std::to_string(++n);
      AddServer(name, kMac, "10.0.0." + std::to_string(10 + n), detection, 0x04);
      const std::string path = dir.File(name + ".bin");
      c.make(path);
      ui.progress.clear();
      EXPECT_EQ(layer->UploadFirmware(path, name), 0);
      // The fakes are not reset between rounds, so after the last one these two lines stand for
      // all six.
      EXPECT_THAT(secure.hosts, IsEmpty());
      EXPECT_THAT(fake.calls, IsEmpty());
      EXPECT_EQ(StatusText(Status(name)), "Failed to upload firmware");
      EXPECT_THAT(ui.progress, ElementsAre("Uploading firmware to \"" + name + "\""));
      EXPECT_EQ(ui.panes.back(), "192:Ready ");
    }
  }
}

// The file checked is the file sent: one put in its place while the device reboots is not.
TEST_F(MaintenanceTest, TheImageSentIsTheFileThatWasChecked) {
  AddServer("Dev", kMac, "10.0.0.5", kRemote, 0x04);
  const Bytes image = Pattern(1200, 9);
  const std::string path = dir.File("fw.bin");
  WriteBytes(path, image);
  // The fake runs this during the reboot, which lies between the check of the file and the
  // sending. The checked file moves to ".old" and a folder takes its name.
  secure.onReboot = [&] {
    ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  };
  EXPECT_EQ(layer->UploadFirmware(path, "Dev"), 1);
  EXPECT_EQ(secure.hosts, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(fake.loaded, image);
  // The path the loader saw has followed the rename, so the layer passes on the opened file and
  // does not look the name up a second time.
  EXPECT_EQ(fake.loadedPath, path + ".old");
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploaded);
}

TEST_F(MaintenanceTest, ClimbingItemNamesLeaveNoFileOutside) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  // Extracted below tmp/<private folder>: the name climbs back into the test's own folder.
  const std::string package = MakePackage(dir.Path().string(), "fw.vdpk", {{"../../lh-maint-escape.bin", {1, 2, 3}}});
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("lh-maint-escape.bin")));
  // Only the last part of the item's name is used for the extracted file; "../../" is dropped.
  EXPECT_EQ(std::filesystem::path(fake.loadedPath).filename(), "lh-maint-escape.bin");
}

TEST_F(MaintenanceTest, ADamagedItemIsNeverSent) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal, 0x04);
  // The 0 at the end picks the first item as the damaged one. "b.bin" is intact and would fit, but
  // the search does not move on to it.
  const std::string package =
      MakePackage(dir.Path().string(), "fw.vdpk", {{"a.bin", Pattern(4000, 5)}, {"b.bin", Pattern(900, 6)}}, 0);
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_THAT(secure.hosts, IsEmpty()) << "not even the reboot before sending";
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(TempLeftovers(), IsEmpty());
}

TEST_F(MaintenanceTest, AnItemThatCannotBeReadEndsTheSearch) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  const std::string package =
      MakePackage(dir.Path().string(), "fw.vdpk", {{"notes.txt", Pattern(300, 1)}, {"b.bin", Pattern(900, 2)}});
  // The first item's local header loses its signature; the central directory still lists it.
  Bytes zip = ReadBytes(package);
  // Makes sure that the file starts with a local header, so the change below hits the first item.
  ASSERT_EQ(Bytes(zip.begin(), zip.begin() + 4), (Bytes{0x50, 0x4B, 0x03, 0x04}));
  const Bytes notALocalHeader{0x50, 0x4B, 0x07, 0x08};
  // Four bytes replace four, so the offsets in the central directory still hold and only this one
  // item becomes unreadable.
  std::copy(notALocalHeader.begin(), notALocalHeader.end(), zip.begin());
  WriteBytes(package, zip);
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 0);
  EXPECT_THAT(fake.calls, IsEmpty()) << "the image after the unreadable item is not looked for";
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  // An upload from a package that succeeds has three pauses; this one stops after the first.
  EXPECT_EQ(waits.size(), 1u) << "no pause after an extraction that did not happen";
  EXPECT_THAT(TempLeftovers(), IsEmpty());
}

TEST_F(MaintenanceTest, AnItemLargerThanAnyImageIsNeverExtracted) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  // One byte above what the loaders send, all zeros: sparse on disk, a few kilobytes deflated.
  const std::string stage = dir.File("stage-big");
  std::filesystem::create_directories(stage);
  // resize_file needs an existing file, so an empty one is made first and then grown without
  // writing its content.
  std::ofstream(stage + "/big.bin").close();
  std::filesystem::resize_file(stage + "/big.bin", lhlib::kMaxFirmwareImageBytes + 1);
  const std::string package = dir.File("big.vdpk");
  // -j leaves the folders out of the item's name, so the package holds just "big.bin", a name that
  // fits the device.
  lh::test::RunChecked({"zip", "-q", "-j", "-X", package + ".zip", stage + "/big.bin"});
  std::filesystem::rename(package + ".zip", package);
  // The package itself has to be small, so that the refusal can only come from the size of the
  // item once unpacked.
  ASSERT_LT(std::filesystem::file_size(package), 100000u);
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
  EXPECT_EQ(waits.size(), 1u) << "no pause after an extraction that did not happen";
  EXPECT_THAT(TempLeftovers(), IsEmpty());
}

TEST_F(MaintenanceTest, OnlyALowerCasePackageExtensionMakesAPackage) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  const Bytes inner = Pattern(800, 7);
  // The zip holds a fitting item, so if the capital extension counted as a package, the 800 bytes
  // of "a.bin" would arrive instead of the zip.
  const std::string package = MakePackage(dir.Path().string(), "fw.VDPK", {{"a.bin", inner}});
  EXPECT_EQ(layer->UploadFirmware(package, "Dev"), 1);
  EXPECT_EQ(fake.loadedPath, package);
  EXPECT_EQ(fake.loaded, ReadBytes(package)) << "sent as it stands";
  EXPECT_EQ(waits.size(), 2u) << "no extraction";

  // An image whose path still names a package is refused.
  const std::string odd = dir.File("fw.vdpk.bin");
  WriteBytes(odd, inner);
  EXPECT_EQ(layer->UploadFirmware(odd, "Dev"), 0);
  // The count is still the one call of the first upload: the refused image did not reach the
  // loader.
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(MaintenanceTest, AMissingOrBrokenPackageFails) {
  AddServer("Dev", kMac, "10.0.0.5", kLocal);
  const std::string notZip = dir.File("broken.vdpk");
  // 300 bytes of a pattern with a package's extension: the name promises a zip and the content is
  // none. Neither this nor a path that does not exist falls back to being sent as a plain image.
  WriteBytes(notZip, Pattern(300, 8));
  EXPECT_EQ(layer->UploadFirmware(dir.File("missing.vdpk"), "Dev"), 0);
  EXPECT_EQ(layer->UploadFirmware(notZip, "Dev"), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_EQ(Status("Dev"), DeviceStatus::FirmwareUploadFailed);
}

}  // namespace
}  // namespace lh::console::test
