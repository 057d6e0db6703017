// The switch layer over a fake BFLib: scan, merge and update, the commands with their
// statuses and events, path limits, the firmware split, the locator thread and its stop.
#include "switch_fixture.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/model_tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace lh::console::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The fixture's two addresses as text, in the upper-case form that FormatMac writes and the table
// keeps.
const std::string kBms5Text = "02:5A:C7:80:00:01";
const std::string kForeignText = "02:11:22:33:00:02";

// Polls a condition that another thread makes true. The condition is tested before the clock, so
// one that already holds returns without sleeping; after the limit the result is false and the
// caller's expectation fails.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- Scan.

TEST_F(SwitchTest, ScanAddsNewSwitchesToScanResults) {
  // The two entries differ in what the scan has to tell apart: the first has a prefix from the
  // model table and DHCP on, the second an unknown prefix and a fixed address.
  bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T", "2.5.1", "A3", true),
              Entry(kForeignSw, {10, 0, 0, 6}, "BF-2208", "3.0.0", "B1")};

  // The result is 1, not the number of switches; the test below gets 1 for an empty network too.
  EXPECT_EQ(switches->ScanNetworkForSwitches(), 1);

  ASSERT_TRUE(table.IsFolder("Scan Results"));
  // The row's name comes from the MAC: 02:5A:C7:80:00:01 gives "Device 80:00:01".
  const DeviceRecord a = Row("Device 80:00:01");
  EXPECT_EQ(a.ParentName, "Scan Results");
  EXPECT_EQ(a.Kind, DeviceKind::ManagedSwitch);
  EXPECT_EQ(a.MacAddress, kBms5Text);
  EXPECT_EQ(a.ModelCode, "BMS-5T");
  // Version "2.5.1" and build "A3" are two fields of the entry and one text in the row.
  EXPECT_EQ(a.SoftwareVersion, "2.5.1 (A3)");
  EXPECT_EQ(a.Status, DeviceStatus::OnLine);
  EXPECT_EQ(a.DetectionType, DetectionType::Local);
  EXPECT_EQ(a.IpAddress, "10.0.0.5");
  EXPECT_EQ(a.SubnetMask, "255.255.255.0");
  EXPECT_EQ(a.DefaultGateway, "10.0.0.254");
  EXPECT_EQ(a.IpMode, IpMode::Dhcp);
  // Not in the model table: the switch's own model name.
  const DeviceRecord b = Row("Device 33:00:02");
  EXPECT_EQ(b.ModelCode, "BF-2208");
  EXPECT_EQ(b.IpMode, IpMode::Static);
  EXPECT_THAT(Logged(), ElementsAre("APP Creating a new folder: \"Scan Results\"",
                                    "APP \"Scan Network\" detected a new device: \"Device 80:00:01\"",
                                    "APP \"Scan Network\" detected a new device: \"Device 33:00:02\""));
  EXPECT_THAT(ui.progress, ElementsAre("Scanning the network for all new Brightfell units",
                                       "Updating the status of existing Brightfell units",
                                       "Adding the new Brightfell units to Lanterhold", "Please wait ..."));
  // Order matters: both panes are set before the work and both are put back after it, the activity
  // text to blank and the state to ready.
  EXPECT_THAT(ui.panes, ElementsAre("193:Scanning ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
  // Four pauses of a second, as the fixture's wait hook noted them.
  EXPECT_THAT(waits, ElementsAre(1000, 1000, 1000, 1000));
  EXPECT_EQ(ui.waitCursor, 0);

  // A second scan finds them known: nothing is added and the folder stays.
  EXPECT_EQ(switches->ScanNetworkForSwitches(), 1);
  // Still the three events of the first scan: one for the folder and one for each device.
  EXPECT_EQ(Logged().size(), 3u);
}

// The fake's empty list gives a search result of 0, which is a valid answer and is told to the
// user. The next test shows that a negative result is not.
TEST_F(SwitchTest, ScanWithoutSwitchesShowsTheBoxAndLogs) {
  EXPECT_EQ(switches->ScanNetworkForSwitches(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "There is no Brightfell product available on your local network.");
  EXPECT_EQ(boxes.boxes[0].title, "Scan Network ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kInformation);
  EXPECT_THAT(Logged(),
              ElementsAre("APP \"Scan Network\" failed to find any Brightfell product on the local network."));
  EXPECT_THAT(debug, ElementsAre("Failed to find any Brightfell switches on the network!\n"));
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  // The early end also puts the state pane back to ready.
  EXPECT_EQ(ui.panes.back(), "192:Ready ");
}

TEST_F(SwitchTest, SearchErrorIsSilentAndAScanAddingNothingRemovesItsFolder) {
  // A negative result is an error of the search, not an empty network, so neither the box nor the
  // event may claim that no product is there.
  bf.searchResult = -1;
  EXPECT_EQ(switches->ScanNetworkForSwitches(), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_THAT(Logged(), IsEmpty());

  // The row has the MAC of the entry found next, so the scan has nothing new to add.
  Add(Switch("Known", kBms5Text, "10.0.0.5"));
  bf.searchResult.reset();
  bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T")};
  EXPECT_EQ(switches->ScanNetworkForSwitches(), 1);
  // No empty folder is left in the table, and the window is not told of one.
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, IsEmpty());
}

// ---- Merge and update.

TEST_F(SwitchTest, MergeMatchesByMacAndByAddressWithoutMac) {
  Add(Switch("ByMac", kBms5Text, "10.0.0.50", DeviceStatus::OffLine));
  // Without a MAC the address identifies the row. It then takes the MAC and the model from the
  // entry, so the next merge can match it by MAC.
  Add(Switch("ByIp", "", "10.0.0.6", DeviceStatus::OnLineUnconfirmed, "Old"));
  Add(Switch("Gone", "02:5A:C7:80:00:09", "10.0.0.9"));
  // The third entry has this row's address and the row has no MAC, so only its kind keeps it from
  // being matched. It must also not go off line as a switch that did not answer.
  Add(Switch("Hub", "", "10.0.0.7", DeviceStatus::Rebooting, "U", DeviceKind::UnmanagedSwitch));
  const std::vector<SwitchRecord> entries = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T", "2.6.0", "A4"),
                                             Entry(kForeignSw, {10, 0, 0, 6}, "BF-2208"),
                                             Entry({2, 0, 0, 0, 0, 7}, {10, 0, 0, 7}, "BF-2208")};

  // The result 1 tells that a row changed. The third entry matches no row, and the log below has
  // no new-device event for it.
  EXPECT_EQ(switches->MergeSwitchScan(entries.data(), 3), 1);

  const DeviceRecord byMac = Row("ByMac");
  EXPECT_EQ(byMac.Status, DeviceStatus::OnLine);
  EXPECT_EQ(byMac.IpAddress, "10.0.0.5");
  EXPECT_EQ(byMac.SoftwareVersion, "2.6.0 (A4)");
  const DeviceRecord byIp = Row("ByIp");
  EXPECT_EQ(byIp.MacAddress, kForeignText);
  EXPECT_EQ(byIp.ModelCode, "BF-2208");
  EXPECT_EQ(byIp.Status, DeviceStatus::OnLine);
  // No entry has this row's MAC or address, so the merge takes it off line.
  EXPECT_EQ(Row("Gone").Status, DeviceStatus::OffLine);
  EXPECT_EQ(Row("Hub").Status, DeviceStatus::Rebooting);
  EXPECT_EQ(Row("Hub").MacAddress, "");
  // No event for the missing switch, none for the grace status.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Software on device \"ByMac\" changed to \"2.6.0 (A4)\"",
                                    "DEVICE Status of device \"ByMac\" changed to \"ON-LINE\"",
                                    "DEVICE IP address of device \"ByMac\" changed to \"10.0.0.5\"",
                                    "DEVICE Device Model of device \"ByIp\" : \"BF-2208\""));
}

TEST_F(SwitchTest, MaskGatewayAndModeAloneAreNoChange) {
  // The row differs from the entry below in mask, gateway, address mode and detection type, and in
  // nothing else.
  DeviceRecord r = Switch("S", kBms5Text, "10.0.0.5");
  r.SubnetMask = "255.0.0.0";
  r.DefaultGateway = "10.0.0.1";
  r.DetectionType = DetectionType::Remote;
  Add(r);
  const SwitchRecord e = Entry(kBms5, {10, 0, 0, 5}, "BMS-5T", "2.5.1", "A3", true);
  // The row takes all four values, yet the result is 0. A caller therefore cannot read 0 as "the
  // row is untouched".
  EXPECT_EQ(switches->UpdateSwitchFromScan(e, CSwitchLayer::kFindByMac), 0);
  const DeviceRecord after = Row("S");
  EXPECT_EQ(after.SubnetMask, "255.255.255.0");
  EXPECT_EQ(after.DefaultGateway, "10.0.0.254");
  EXPECT_EQ(after.IpMode, IpMode::Dhcp);
  EXPECT_EQ(after.DetectionType, DetectionType::Local);
  // Mask and gateway are logged; the new address mode and detection type are written without an
  // event.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Subnet mask of device \"S\" changed to \"255.255.255.0\"",
                                    "DEVICE Default gateway of device \"S\" changed to \"10.0.0.254\""));
  // An entry no row bears changes nothing.
  EXPECT_EQ(switches->UpdateSwitchFromScan(Entry(kForeignSw, {1, 2, 3, 4}, "X"), CSwitchLayer::kFindByMac), 0);
}

TEST_F(SwitchTest, PollingStepWithoutAnswerTakesEverySwitchOffLineOnce) {
  Add(Switch("A", kBms5Text, "10.0.0.5"));
  Add(Switch("Hub", "", "10.0.0.7", DeviceStatus::OnLine, "U", DeviceKind::UnmanagedSwitch));
  // The fake finds nothing, which counts as an answer: row A goes off line and the result 1
  // reports the change.
  EXPECT_EQ(switches->ScanSwitches(), 1);
  EXPECT_EQ(Row("A").Status, DeviceStatus::OffLine);
  EXPECT_EQ(Row("Hub").Status, DeviceStatus::OnLine);
  // Row A is already off line, so the second step has nothing to change.
  EXPECT_EQ(switches->ScanSwitches(), 0);
  // From here the search itself fails. Refreshing a single device still returns 1 and writes no
  // event.
  bf.searchResult = -1;
  EXPECT_EQ(switches->SwitchRefreshDevice("A"), 1);
  EXPECT_THAT(Logged(), IsEmpty());
  // Polling runs in the background and leaves the status bar alone, where a scan sets both panes.
  EXPECT_TRUE(ui.panes.empty());
}

// ---- Command record.

TEST_F(SwitchTest, CommandRecordCarriesTheModelTheSwitchReported) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  // Before any search: the row's code.
  EXPECT_EQ(switches->RebootSwitch("S"), 1);
  SwitchRecord r = bf.Last().record;
  // Eight bytes are compared to include the zero after the name. The length is given to both
  // strings because a plain literal would end at that zero.
  EXPECT_EQ(std::string(r.VendorName, 8), std::string("Vardane\0", 8));
  EXPECT_STREQ(r.ModelName, "BMS-5T");
  // The MAC and address texts of the row are turned back into bytes for the command.
  EXPECT_EQ(FormatMac(r.MacAddress), kBms5Text);
  EXPECT_EQ(FormatIPv4(r.IpAddress), "10.0.0.5");
  // The switch reports a long model name; the table shows its short code.
  const SwitchRecord e = Entry(kBms5, {10, 0, 0, 5}, "BMS-5T-MANAGED-5P");
  // The merge is what teaches the layer the reported name; it keeps it apart from the row, whose
  // model stays the short code.
  switches->MergeSwitchScan(&e, 1);
  EXPECT_EQ(Row("S").ModelCode, "BMS-5T");
  EXPECT_EQ(switches->RebootSwitch("S"), 1);
  EXPECT_STREQ(bf.Last().record.ModelName, "BMS-5T-MANAGED-5P");
}

TEST_F(SwitchTest, FirstCommandAfterALoadedSessionLearnsTheReportedModel) {
  // The row stands in the table without a scan or merge before it, so the layer has not yet heard
  // the switch's own model name.
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T-MANAGED-5P")};
  // The command first searches for the switch and takes the model from the answer. A row's short
  // code would otherwise be sent in place of the reported name.
  EXPECT_EQ(switches->SaveSwitchConfiguration("/tmp/s.cfg", "S"), 1);
  EXPECT_STREQ(bf.Last().record.ModelName, "BMS-5T-MANAGED-5P");
  // The second command uses the name already learnt and does not search again.
  EXPECT_EQ(switches->RebootSwitch("S"), 1);
  EXPECT_STREQ(bf.Last().record.ModelName, "BMS-5T-MANAGED-5P");
  // Learnt once; the table keeps its short code.
  EXPECT_EQ(bf.searches, 1);
  EXPECT_EQ(Row("S").ModelCode, "BMS-5T");
}

TEST_F(SwitchTest, AddressTextsThatDoNotParseLeaveTheFieldsZero) {
  // "ZZ" is no hex number and 300 is above 255, so neither text parses.
  Add(Switch("Bad", "02:5A:ZZ:80:00:01", "10.0.0.300"));
  // The command is still sent. Its fields are zero as a whole: the readable start "02:5A" is not
  // kept.
  switches->RebootSwitch("Bad");
  const SwitchRecord r = bf.Last().record;
  EXPECT_EQ(FormatMac(r.MacAddress), "00:00:00:00:00:00");
  EXPECT_EQ(FormatIPv4(r.IpAddress), "0.0.0.0");
}

// ---- Commands.

TEST_F(SwitchTest, RebootStatusesAndEvents) {
  struct Case {
    int library;
    int result;
    int status;
    std::string event;
  };
  for (const Case& c : {Case{0, 1, DeviceStatus::Rebooting, "DEVICE \"S\" is rebooting"},
                        Case{-1, 0, DeviceStatus::RebootFailed, "DEVICE \"S\" failed to reboot"}}) {
    SCOPED_TRACE(c.library);
    // Each case starts from a fresh on-line row, so the status checked below is the work of this
    // case. On the first pass there is no such row yet.
    table.DeleteDeviceNode("S");
    Add(Switch("S", kBms5Text, "10.0.0.5"));
    bf.reboot = c.library;
    EXPECT_EQ(switches->RebootSwitch("S"), c.result);
    EXPECT_EQ(Row("S").Status, c.status);
    // The log grows over the cases, so only its last event belongs to this one.
    EXPECT_EQ(Logged().back(), c.event);
  }
  // One line for two cases: the reboot that worked writes no debug text.
  EXPECT_THAT(debug, ElementsAre("Cannot reboot device " + kBms5Text + "\n"));
}

TEST_F(SwitchTest, FactoryResetStatusMatchesTheEventWritten) {
  struct Case {
    int loadDefault, reboot, result, status;
    std::vector<std::string> calls;
    std::string event;
  };
  // A reset is two commands, and the first failure decides. With both at 0 the row ends as
  // FactoryReset, not Rebooting. With -4 for the defaults no reboot is sent. With 0 and then -1
  // the defaults were loaded, but the row and the event tell of the failed reboot.
  const std::vector<Case> cases = {
      {0,
       0,
       1,
       DeviceStatus::FactoryReset,
       {"default", "reboot"},
       "APP Reset the device configuration to Factory Default for  \"S\""},
      {-4,
       0,
       0,
       DeviceStatus::FactoryResetFailed,
       {"default"},
       "APP Failed to reset the device configuration to Factory Default for  \"S\""},
      {0, -1, 0, DeviceStatus::RebootFailed, {"default", "reboot"}, "DEVICE \"S\" failed to reboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    table.DeleteDeviceNode("S");
    Add(Switch("S", kBms5Text, "10.0.0.5"));
    // Cleared so that Names() lists the commands of this case alone.
    bf.calls.clear();
    bf.loadDefault = c.loadDefault;
    bf.reboot = c.reboot;
    EXPECT_EQ(switches->ResetSwitchToFactoryDefaults("S"), c.result);
    EXPECT_EQ(Row("S").Status, c.status);
    EXPECT_EQ(bf.Names(), c.calls);
    EXPECT_EQ(Logged().back(), c.event);
  }
}

TEST_F(SwitchTest, BackupRestoreAndTheirFailures) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  EXPECT_EQ(switches->SaveSwitchConfiguration("/tmp/s.cfg", "S"), 1);
  EXPECT_EQ(bf.Last().text, "/tmp/s.cfg");
  // From here the transfer fails, and the library's -1 comes back as 0.
  bf.backup = -1;
  EXPECT_EQ(switches->SaveSwitchConfiguration("/tmp/s.cfg", "S"), 0);

  // A restore that worked is followed by a reboot, which is where the Rebooting status comes from.
  EXPECT_EQ(switches->LoadSwitchConfiguration("/tmp/s.cfg", "S"), 1);
  EXPECT_EQ(Row("S").Status, DeviceStatus::Rebooting);
  // A restore whose transfer failed: failure, no reboot, status and log untouched.
  bf.calls.clear();
  // The restore above left the row as Rebooting. On line again, the row would show if the failed
  // restore touched it.
  table.SetNodeStatus("S", DeviceStatus::OnLine);
  const std::size_t logged = Logged().size();
  bf.restore = -1;
  EXPECT_EQ(switches->LoadSwitchConfiguration("/tmp/s.cfg", "S"), 0);
  EXPECT_THAT(bf.Names(), ElementsAre("restore"));
  EXPECT_EQ(Row("S").Status, DeviceStatus::OnLine);
  EXPECT_EQ(Logged().size(), logged);
}

TEST_F(SwitchTest, PathsLongerThanTheLibraryTakesAreRefusedBeforeAnythingIsSent) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  // The slash and 258 letters make 259 characters, the longest path accepted; with its closing
  // zero it fills 260 bytes. One more letter is refused.
  const std::string fits = "/" + std::string(258, 'a');
  const std::string tooLong = fits + "b";
  ASSERT_EQ(fits.size(), 259u);
  EXPECT_EQ(switches->SaveSwitchConfiguration(tooLong, "S"), 0);
  EXPECT_EQ(switches->LoadSwitchConfiguration(tooLong, "S"), 0);
  EXPECT_EQ(switches->UpgradeSwitchFirmware(tooLong, "S"), 0);
  // The check comes before the first library call, so a refused upgrade or restore cannot leave a
  // switch half way.
  EXPECT_THAT(bf.Names(), IsEmpty());
  EXPECT_EQ(Row("S").Status, DeviceStatus::OnLine);
  // The refusal also comes before the status bar is set, so nothing has to be put back.
  EXPECT_TRUE(ui.panes.empty());
  EXPECT_EQ(switches->SaveSwitchConfiguration(fits, "S"), 1);
  // The longest path arrives whole, not cut.
  EXPECT_EQ(bf.Last().text, fits);
}

TEST_F(SwitchTest, IpAndDhcpSettingsUseTheGivenAddressAndTheRowsValues) {
  // The row holds the wanted settings, while `current` below says where the switch can be reached
  // now. The two addresses differ so that a mix-up would show.
  DeviceRecord row = Switch("S", kBms5Text, "10.0.0.77");
  row.SubnetMask = "255.255.0.0";
  row.DefaultGateway = "10.0.0.1";
  row.IpMode = IpMode::Dhcp;
  Add(row);
  DeviceRecord current = row;
  current.IpAddress = "10.0.0.5";
  // Without the current record there is no address to send to: the result is 0 and the library is
  // not called.
  EXPECT_EQ(switches->SetSwitchIpSettings("S", nullptr), 0);
  EXPECT_EQ(switches->SetSwitchDhcpMode("S", nullptr), 0);
  EXPECT_THAT(bf.Names(), IsEmpty());

  EXPECT_EQ(switches->SetSwitchIpSettings("S", &current), 1);
  FakeSwitchLib::Call c = bf.Last();
  EXPECT_EQ(c.text, "10.0.0.77 255.255.0.0 10.0.0.1");
  EXPECT_EQ(FormatIPv4(c.record.IpAddress), "10.0.0.5");
  EXPECT_EQ(switches->SetSwitchDhcpMode("S", &current), 1);
  // The flag is 1 because the row's mode is Dhcp.
  EXPECT_EQ(bf.Last().text, "1");
  bf.settings = -4;
  EXPECT_EQ(switches->SetSwitchIpSettings("S", &current), 0);
  EXPECT_EQ(switches->SetSwitchDhcpMode("S", &current), 0);
  // A refused setting gives 0 and leaves the status as it was.
  EXPECT_EQ(Row("S").Status, DeviceStatus::OnLine);
}

TEST_F(SwitchTest, FirmwareFilesBelowOneMebibyteGoToTheBootLoader) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  // Makes a file of an exact size and returns its path. The size alone picks the export, so the
  // content does not matter.
  const auto make = [&](const std::string& name, std::size_t size) {
    const std::string p = dir.File(name);
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  };
  // The underscore is there because `export` is a C++ keyword.
  struct Case {
    std::string path;
    std::string export_;
  };
  // One mebibyte is 1048576 bytes: one byte less goes to the boot loader, exactly that size is
  // firmware. A missing file has no size to compare and takes the firmware way; the fake does not
  // open it, so the call still succeeds.
  for (const Case& c : {Case{make("small.bin", 1048575), "bl"}, Case{make("large.bin", 1048576), "fw"},
                        Case{dir.File("missing.bin"), "fw"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(switches->UpgradeSwitchFirmware(c.path, "S"), 1);
    EXPECT_EQ(bf.Last().what, c.export_);
    EXPECT_EQ(Row("S").Status, DeviceStatus::UploadingFirmware);
  }
  EXPECT_THAT(ui.progress, ::testing::Contains("Sending firmware binary to \"S\""));
  EXPECT_EQ(ui.progress.back(), "Rebooting \"S\"");
  EXPECT_EQ(ui.panes.front(), "193:Uploading Firmware ...");
  // A transfer that failed is a failure.
  bf.upgrade = -1;
  // The same missing file gave 1 above, so the 0 comes from the library's result alone.
  EXPECT_EQ(switches->UpgradeSwitchFirmware(dir.File("missing.bin"), "S"), 0);
}

// ---- The locator.

TEST_F(SwitchTest, LocatorSignalsTwelveTimesThenReturnsTheSwitchOnLine) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  // The search that ends the run has to find the switch, or the row would not return on line.
  bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T")};
  switches->SwitchTrackerOn("S");
  EXPECT_TRUE(WaitFor([&] { return switches->RunningLocators() == 0; }));
  // The first signal starts it; the thread sends twelve more.
  EXPECT_EQ(bf.signals.load(), 13);
  // Waited for rather than read at once, so the test does not depend on the row being updated
  // before the count of running locators drops.
  EXPECT_TRUE(WaitFor([&] { return Row("S").Status == DeviceStatus::OnLine; }));
  // One search learnt the switch's model for the command record, one ended the run.
  EXPECT_EQ(bf.searches, 2);
  // The change to flashing lights writes no event; only the return on line does.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Status of device \"S\" changed to \"ON-LINE\""));
}

TEST_F(SwitchTest, LocatorThatCannotStartIsTrackerFailed) {
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  // Only the first signal fails. It is sent before a thread exists, so the failure is known when
  // SwitchTrackerOn returns.
  bf.signalFirst = -1;
  switches->SwitchTrackerOn("S");
  EXPECT_EQ(Row("S").Status, DeviceStatus::TrackerFailed);
  EXPECT_EQ(switches->RunningLocators(), 0);
  // No thread was started: twelve more signals would follow if it had been.
  EXPECT_EQ(bf.signals.load(), 1);
}

TEST_F(SwitchTest, ClosingStopsARunningLocatorAtOnce) {
  // With an hour between signals the thread sends one and then waits, so the count stands still at
  // 2 while the layer is closed.
  Make(std::chrono::hours(1));
  Add(Switch("S", kBms5Text, "10.0.0.5"));
  switches->SwitchTrackerOn("S");
  EXPECT_EQ(Row("S").Status, DeviceStatus::LedsFlashing);
  // One signal comes from the call, the second from the thread. Seeing the second proves that the
  // thread is running before it is stopped.
  ASSERT_TRUE(WaitFor([&] { return bf.signals.load() == 2; }));
  EXPECT_EQ(switches->RunningLocators(), 1);
  // Taken as a base because the start may already have searched for the switch's model.
  const int searches = bf.searches;
  const auto start = std::chrono::steady_clock::now();
  // Destroying the layer has to wake the thread from its hour-long pause and wait for its end; the
  // thread uses the layer and the fake library.
  switches.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Stopped: no more signals and no closing search.
  EXPECT_EQ(bf.signals.load(), 2);
  EXPECT_EQ(bf.searches, searches);
}

}  // namespace
}  // namespace lh::console::test
