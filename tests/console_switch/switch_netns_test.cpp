// The switch layer through the real BFLib against simulated switches and tftpd-hpa:
//   host eth0 10.8.1.1/24  <->  sw eth0 10.8.1.2-.4/24: bf-switch-sim with three switches,
//                                tftpd-hpa on 10.8.1.2 (S1's TFTP server)
//   alone eth0 10.8.2.1/24 <->  void eth0 10.8.2.2/24: no switch at all
#include "switch_env.hpp"
#include "switch_fixture.hpp"

#include <gmock/gmock.h>

using namespace bftest;
using namespace lh::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace lh::console::test {
namespace {

const std::string kS1 = "02:5A:C7:80:00:01";  // BMS-5T by its prefix, reports a longer model; TFTP server
const std::string kS2 = "02:00:00:00:00:02";  // model not in the table, DHCP on, no TFTP server
const std::string kS3 = "02:00:00:00:00:03";  // refuses to load its defaults
const std::string kS1Model = "BMS-5T-MANAGED";

// The network is built once for the suite and shared by its tests, while table, log and layer are
// new for each. A change made to a simulated switch outlives its test, so a test that moves one
// has to put it back.
class SwitchNetns : public SwitchSuite<SwitchNetns, SwitchTest> {
 protected:
  static void SetUpTestSuite() {
    // Namespaces need root. Without it nothing is built, and SetUp stops at Ready() before it
    // touches the network.
    if (!IsRoot()) return;
    net_ = std::make_unique<SwitchLan>();
    // A second pair of namespaces with a working link but no simulator behind it, for the search
    // that nobody answers.
    alone_ = &net_->topo.AddNs("alone");
    NetNs& empty = net_->topo.AddNs("void");
    net_->topo.AddVeth(*alone_, {"eth0", "", "10.8.2.1/24"}, empty, {"eth0", "", "10.8.2.2/24"});
    net_->Link("10.8.1", 4);
    WaitReachable(*alone_, "10.8.2.2");
    // The server comes before the simulators because S1 is given its root directory, where
    // uploaded files arrive.
    root1_ = net_->Tftpd("10.8.1.2", "tftp1");
    // Shared by the three switches. The firmware text "2.5.1(A3)" appears in the table as "2.5.1
    // (A3)".
    const std::string common = ",mask=255.255.255.0,gw=10.8.1.254,fw=2.5.1(A3)";
    net_->Simulate({"mac=" + kS1 + ",ip=10.8.1.2,model=" + kS1Model + common + ",tftp-root=" + root1_,
                    "mac=" + kS2 + ",ip=10.8.1.3,model=BF-2208,dhcp=01" + common,
                    "mac=" + kS3 + ",ip=10.8.1.4,model=BF-2208" + common + ",fault=refuse,fault-on=default"});
  }
  void SetUp() override {
    SwitchSuite::SetUp();
    if (!Ready()) return;
    // Replaces the layer over the fake with one over the real library. It points at real_, a
    // member of this class that is destroyed before the base's `switches`, so TearDown has to drop
    // the layer first.
    Make(20ms, &real_);
    // Log entries before this mark belong to earlier tests on the same simulators. Tests move it
    // on after their own scan so that the scan's search is not counted.
    mark_ = net_->log.Mark();
  }
  std::vector<std::string> Seen(const std::string& mac) const { return Commands(SeenEntries(mac)); }
  // The three switches as a scan adds them.
  void ScanAll() {
    // The search has to leave from the host's namespace to reach the switches. The new rows are
    // named after the MACs: S1 is "Device 80:00:01", S2 "Device 00:00:02" and S3 "Device
    // 00:00:03".
    Host([&] { return switches->ScanNetworkForSwitches(); });
    ASSERT_TRUE(table.GetNode("Device 80:00:01").has_value());
  }

  static inline NetNs* alone_ = nullptr;
  static inline std::string root1_;
  BfLibProtocol real_{LinkedBfLibEntryPoints()};
  // Scaled down, but a reply may take a second under a loaded parallel run: exact command
  // counts must not see a retry.
  TimingsScope timings_{[] {
    // Only the receive timeout is raised; the other waits stay at their fast values.
    lh::udp::UdpTimings t = FastTimings();
    t.receiveTimeout = 1000ms;
    return t;
  }()};
};

TEST_F(SwitchNetns, ScanFillsScanResultsMergesAndTakesMissingSwitchesOffLine) {
  // This row has S2's address and no MAC, so the merge has to recognise S2 by the address.
  Add(Switch("ByIp", "", "10.8.1.3", DeviceStatus::OffLine, "Old"));
  Add(Switch("Gone", "02:5A:C7:80:00:09", "10.8.1.9"));
  // The row has S3's address but is an unmanaged switch. It must not be taken for S3, which gets a
  // row of its own below.
  Add(Switch("Hub", "", "10.8.1.4", DeviceStatus::Rebooting, "U", DeviceKind::UnmanagedSwitch));

  EXPECT_EQ(Host([&] { return switches->ScanNetworkForSwitches(); }), 1);

  const DeviceRecord s1 = Row("Device 80:00:01");
  EXPECT_EQ(s1.ParentName, "Scan Results");
  EXPECT_EQ(s1.MacAddress, kS1);
  EXPECT_EQ(s1.ModelCode, "BMS-5T");
  EXPECT_EQ(s1.IpAddress, "10.8.1.2");
  EXPECT_EQ(s1.SoftwareVersion, "2.5.1 (A3)");
  EXPECT_EQ(Row("Device 00:00:03").ModelCode, "BF-2208");
  // The row without MAC was S2 by its address: it is not added again.
  const DeviceRecord byIp = Row("ByIp");
  EXPECT_EQ(byIp.MacAddress, kS2);
  EXPECT_EQ(byIp.Status, DeviceStatus::OnLine);
  EXPECT_EQ(byIp.IpMode, IpMode::Dhcp);
  EXPECT_FALSE(table.GetNode("Device 00:00:02").has_value());
  EXPECT_EQ(Row("Gone").Status, DeviceStatus::OffLine);
  EXPECT_EQ(Row("Hub").Status, DeviceStatus::Rebooting);
  // Going off line because a scan missed the switch changes the row silently.
  for (const std::string& e : Logged()) EXPECT_EQ(e.find("\"Gone\""), std::string::npos) << e;
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
}

TEST_F(SwitchNetns, NoSwitchOnTheNetworkShowsTheBox) {
  // Run from the namespace without switches, the search times out with no reply. That counts as an
  // empty network, not as an error, and so the box is shown.
  EXPECT_EQ(RunIn(*alone_, [&] { return switches->ScanNetworkForSwitches(); }), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "There is no Brightfell product available on your local network.");
  EXPECT_EQ(boxes.boxes[0].title, "Scan Network ...");
  EXPECT_THAT(Logged(),
              ElementsAre("APP \"Scan Network\" failed to find any Brightfell product on the local network."));
  EXPECT_FALSE(table.IsFolder("Scan Results"));
}

TEST_F(SwitchNetns, RebootAndFactoryResetReachTheSwitchWithItsReportedModel) {
  ScanAll();
  // Moved past the scan so that the exact list below holds commands only.
  mark_ = net_->log.Mark();
  EXPECT_EQ(Host([&] { return switches->RebootSwitch("Device 80:00:01"); }), 1);
  EXPECT_EQ(Row("Device 80:00:01").Status, DeviceStatus::Rebooting);
  EXPECT_EQ(Host([&] { return switches->ResetSwitchToFactoryDefaults("Device 80:00:01"); }), 1);
  EXPECT_EQ(Row("Device 80:00:01").Status, DeviceStatus::FactoryReset);
  // The first reboot is RebootSwitch; the defaults and the second reboot belong to the factory
  // reset.
  EXPECT_EQ(Seen(kS1), (std::vector<std::string>{"reboot", "default", "reboot"}));
  // S3 refuses its defaults: no reboot follows, the row and the event tell the failure.
  EXPECT_EQ(Host([&] { return switches->ResetSwitchToFactoryDefaults("Device 00:00:03"); }), 0);
  EXPECT_EQ(Row("Device 00:00:03").Status, DeviceStatus::FactoryResetFailed);
  // The refusal ends the reset after its first command.
  EXPECT_EQ(Seen(kS3), (std::vector<std::string>{"default"}));
  EXPECT_EQ(Logged().back(),
            "APP Failed to reset the device configuration to Factory Default for  \"Device 00:00:03\"");
}

TEST_F(SwitchNetns, BackupEqualsTheServersFileAndRestoreLandsThenReboots) {
  ScanAll();
  // 4000 bytes are no multiple of TFTP's default block of 512: seven full blocks and a last one of
  // 416, so a lost or padded end would show.
  const std::string content = RandomBytes(4000, 3);
  WriteFile(root1_ + "/usr/etc/config/Quagga.conf", content);
  const std::string saved = dir.File("s1.cfg");
  EXPECT_EQ(Host([&] { return switches->SaveSwitchConfiguration(saved, "Device 80:00:01"); }), 1);
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of random bytes.
  EXPECT_TRUE(ReadFile(saved) == content);

  mark_ = net_->log.Mark();
  // A file left by an earlier upload is removed, so the one the switch reports below comes from
  // this restore. Removing a file that is not there is no error.
  std::filesystem::remove(root1_ + "/home/Quagga.conf");
  EXPECT_EQ(Host([&] { return switches->LoadSwitchConfiguration(saved, "Device 80:00:01"); }), 1);
  const auto seen = SeenEntries(kS1);
  // An assertion and not an expectation, because the next line reads the second entry. The switch
  // is told of the transfer first, then to restore, and reboots last.
  ASSERT_EQ(Commands(seen), (std::vector<std::string>{"announce", "restore", "reboot"}));
  // The switch's own size and hash of the file prove that the content arrived whole before the
  // restore command.
  EXPECT_EQ(seen[1].notes, "file=/home/Quagga.conf size=4000 fnv=" + Fnv(content));
  EXPECT_EQ(Row("Device 80:00:01").Status, DeviceStatus::Rebooting);
}

TEST_F(SwitchNetns, FailedTransfersAreFailuresWithoutReboot) {
  ScanAll();
  const std::string local = dir.File("image.bin");
  // 3000 bytes are far below one mebibyte, so the upgrade below takes the boot loader way.
  WriteFile(local, RandomBytes(3000, 5));
  mark_ = net_->log.Mark();
  // S2 has no TFTP server.
  EXPECT_EQ(Host([&] { return switches->LoadSwitchConfiguration(local, "Device 00:00:02"); }), 0);
  EXPECT_EQ(Host([&] { return switches->UpgradeSwitchFirmware(local, "Device 00:00:02"); }), 0);
  // One announcement for each attempt and nothing after it: when the upload fails, neither the
  // restore, the upgrade nor a reboot may be sent.
  EXPECT_EQ(Seen(kS2), (std::vector<std::string>{"announce", "announce"}));
  EXPECT_EQ(Row("Device 00:00:02").Status, DeviceStatus::UploadingFirmware);
}

TEST_F(SwitchNetns, FirmwareSplitsAtOneMebibyte) {
  ScanAll();
  struct Case {
    std::size_t size;
    std::vector<std::string> commands;
  };
  // The two sizes stand one byte apart on either side of the limit. The final reboot command
  // differs as well, so the whole list is compared.
  for (const Case& c : {Case{1048575, {"announce", "bl-upgrade", "reboot"}},
                        Case{1048576, {"announce", "fw-upgrade", "reboot-upgrade"}}}) {
    SCOPED_TRACE(c.size);
    const std::string local = dir.File(c.size == 1048575 ? "bootloader.bin" : "firmware.bin");
    WriteFile(local, RandomBytes(c.size, 9));
    // Marked anew in each pass, so the second list does not begin with the first pass's commands.
    mark_ = net_->log.Mark();
    EXPECT_EQ(Host([&] { return switches->UpgradeSwitchFirmware(local, "Device 80:00:01"); }), 1);
    const auto seen = SeenEntries(kS1);
    ASSERT_EQ(Commands(seen), c.commands);
    // The size in the switch's entry shows that the last byte was not lost on the way.
    EXPECT_NE(seen[1].notes.find("size=" + std::to_string(c.size)), std::string::npos) << seen[1].notes;
  }
}

TEST_F(SwitchNetns, IpAndDhcpSettingsReachTheSwitch) {
  ScanAll();
  mark_ = net_->log.Mark();
  // Copied before the row is edited: from here the row holds the wanted settings and `current` the
  // address the switch still has.
  const DeviceRecord current = Row("Device 00:00:03");
  table.ModifyNode("Device 00:00:03", [](DeviceRecord& r) {
    r.IpAddress = "10.8.1.44";
    r.SubnetMask = "255.255.0.0";
  });
  EXPECT_EQ(Host([&] { return switches->SetSwitchIpSettings("Device 00:00:03", &current); }), 1);
  table.ModifyNode("Device 00:00:03", [](DeviceRecord& r) { r.IpMode = IpMode::Dhcp; });
  EXPECT_EQ(Host([&] { return switches->SetSwitchDhcpMode("Device 00:00:03", &current); }), 1);
  const auto seen = SeenEntries(kS3);
  ASSERT_EQ(Commands(seen), (std::vector<std::string>{"ip", "dhcp"}));
  // The switch reports the address and mask it has now, so this checks the effect and not just
  // that a command arrived.
  EXPECT_NE(seen[0].notes.find("now=10.8.1.44/255.255.0.0"), std::string::npos) << seen[0].notes;
  // The next poll finds the switch at its new address with DHCP on.
  table.ModifyNode("Device 00:00:03", [](DeviceRecord& r) { r.IpMode = IpMode::Static; });
  Host([&] { return switches->ScanSwitches(); });
  EXPECT_EQ(Row("Device 00:00:03").IpAddress, "10.8.1.44");
  EXPECT_EQ(Row("Device 00:00:03").IpMode, IpMode::Dhcp);
  // Back as the other tests expect it.
  DeviceRecord moved = Row("Device 00:00:03");
  table.ModifyNode("Device 00:00:03", [&](DeviceRecord& r) {
    r.IpAddress = current.IpAddress;
    r.SubnetMask = current.SubnetMask;
    r.IpMode = IpMode::Static;
  });
  EXPECT_EQ(Host([&] { return switches->SetSwitchIpSettings("Device 00:00:03", &moved); }), 1);
  EXPECT_EQ(Host([&] { return switches->SetSwitchDhcpMode("Device 00:00:03", &moved); }), 1);
}

TEST_F(SwitchNetns, LocatorSignalsReachTheSwitchAndItReturnsOnLine) {
  ScanAll();
  mark_ = net_->log.Mark();
  // Started from inside the host's namespace because a Linux thread inherits the network namespace
  // of its creator, and the locator's thread has to reach the switch later on.
  Host([&] {
    switches->SwitchTrackerOn("Device 80:00:01");
    return 0;
  });
  EXPECT_EQ(Row("Device 80:00:01").Status, DeviceStatus::LedsFlashing);
  // An upper limit only. With 20 ms between signals the run is normally far shorter; the minute
  // leaves room for a loaded machine.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (switches->RunningLocators() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(switches->RunningLocators(), 0);
  const std::vector<std::string> seen = Seen(kS1);
  // One signal from the start and twelve from the thread, counted at the switch. A retry would
  // raise the number, hence the long receive timeout.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "led-on"), 13);
  // The run closes with a search, and its answer is what sets the row back on line.
  EXPECT_EQ(seen.back(), "search");
  EXPECT_EQ(Row("Device 80:00:01").Status, DeviceStatus::OnLine);
}

}  // namespace
}  // namespace lh::console::test
