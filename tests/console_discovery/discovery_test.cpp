// The device-server layer over fake LHLib exports: scan, polling step, updates from scan
// records, refresh of one device by layer 2 and over TCP, detection type.
#include "discovery_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace lh::console::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Scan.

TEST_F(DiscoveryTest, ScanAddsNewDevicesToScanResults) {
  // The fourth to sixth MAC bytes give the name of a new row: 02:5A:C7:07:12:34 becomes "Device
  // 07:12:34". The flags 0x0C must reach the row unchanged and make its status secured.
  lhlib::AllInfo a = Record(kMacA, "", 0x0C);
  a.Item7Present = 1;
  // The serial number has two big-endian parts, bytes 0-1 and 2-5, printed in decimal with leading
  // zeros: 0x2A in byte 1 is 42 and 7 in byte 5 is 7, hence "0042-000007" below.
  a.Item7[1] = 0x2A, a.Item7[5] = 7;
  // The record carries a boot timeout of 4, yet the new row is expected to hold 0xFF. An update of
  // an existing row does take the value, as UpdateTakesChangesAndLogsThem shows.
  a.BootTimeoutPresent = 1;
  a.BootTimeout = 4;
  lhlib::AllInfo b = Record(kMacB);
  // This field decides between the two model codes of this MAC: 1 gives "KX-EX1" and the
  // second-line kind, while the layer 2 test below gets "KET-EX1" from a 0.
  b.HardwareLine = 1;
  // b's current address is 0.0.0.0: the stored settings stand in.
  SetIp(b.Current, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
  b.StoredValid = 1;
  SetIp(b.Stored, {192, 168, 5, 9}, {255, 255, 0, 0}, {192, 168, 0, 1});
  lib.scan = {a, b, Record(kMacForeign)};

  // The result is no count of devices: two of the three records are new and it is still 1. It is 1
  // as well when the driver is absent or nothing is found.
  EXPECT_EQ(layer->ScanNetwork(), 1);

  // The fake keeps the arguments of the call, so these three lines pin what the layer passes to
  // the library. The capacity is counted in records and bounds how many may be read back.
  EXPECT_EQ(lib.lastVersion, 5);
  EXPECT_EQ(lib.lastFlags, 0x11u);
  EXPECT_EQ(lib.lastCapacity, 200u);
  ASSERT_TRUE(table.IsFolder("Scan Results"));
  const DeviceRecord da = Row("Device 07:12:34");
  EXPECT_EQ(da.ParentName, "Scan Results");
  EXPECT_EQ(da.MacAddress, "02:5A:C7:07:12:34");
  EXPECT_EQ(da.ModelCode, "DS-1");
  EXPECT_EQ(da.Kind, DeviceKind::DeviceServer);
  EXPECT_EQ(da.Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(da.DetectionType, DetectionType::Local);
  EXPECT_EQ(da.SoftwareVersion, "Calvorin 9.03");
  EXPECT_EQ(da.SerialNumber, "0042-000007");
  EXPECT_EQ(da.IpAddress, "10.0.0.52");
  EXPECT_EQ(da.SubnetMask, "255.255.255.0");
  EXPECT_EQ(da.DefaultGateway, "10.0.0.1");
  EXPECT_EQ(da.IpMode, IpMode::Dhcp);  // no stored settings in a scan record: 0.0.0.0
  EXPECT_EQ(da.CapabilityFlags, 0x0C);
  EXPECT_EQ(da.BootTimeout, 0xFF);  // the next refresh reads it
  const DeviceRecord db = Row("Device 21:00:02");
  EXPECT_EQ(db.ModelCode, "KX-EX1");
  EXPECT_EQ(db.Kind, DeviceKind::DeviceServerSecondLine);
  EXPECT_EQ(db.Status, DeviceStatus::OnLine);
  EXPECT_EQ(db.IpAddress, "192.168.5.9");
  EXPECT_EQ(db.SubnetMask, "255.255.0.0");
  EXPECT_EQ(db.IpMode, IpMode::Static);
  // The foreign prefix is neither added nor reported.
  EXPECT_LT(table.FindNodeIndexByMac(FormatMac(kMacForeign.data())), 0);

  // ElementsAre wants exactly these entries in this order, so a line about the foreign device
  // would fail the test too.
  EXPECT_THAT(Logged(), ElementsAre("APP Creating a new folder: \"Scan Results\"",
                                    "APP \"Scan Network\" detected a new device: \"Device 07:12:34\"",
                                    "APP \"Scan Network\" detected a new device: \"Device 21:00:02\""));
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
  // Pane 193 is set and then cleared, and pane 192 goes from busy back to ready. The blank after
  // "Ready" is part of the expected text.
  EXPECT_THAT(ui.panes, ElementsAre("193:Scanning ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(ui.progress, ElementsAre("Scanning the network for all new Ketterly units",
                                       "Updating the status of existing Ketterly units",
                                       "Adding the new Ketterly units to Lanterhold", "Please wait ..."));
  // One wait per progress text. A scan that stops early has fewer, as the test without a driver
  // shows with two.
  EXPECT_THAT(waits, ElementsAre(1000, 1000, 1000, 1000));
  // The wait cursor must be released by the time the scan returns.
  EXPECT_EQ(ui.waitCursor, 0);
  EXPECT_THAT(boxes.boxes, IsEmpty());
  // The folder counts its children.
  EXPECT_EQ(Row("Scan Results").OnlineChildCount, 2);
}

TEST_F(DiscoveryTest, ScanOfKnownDevicesOnlyDeletesTheFolderItMade) {
  // The row already has the address that a default record reports, so the status is the only thing
  // that can change and just one device line is logged.
  Add(Server("Known", kMacA, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Local));
  lib.scan = {Record(kMacA)};
  EXPECT_EQ(layer->ScanNetwork(), 1);
  // The folder is made before it is known whether a device will go into it, and is removed again
  // if it stays empty. The log below shows that known rows are updated before the folder is made.
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, IsEmpty());
  EXPECT_EQ(Row("Known").Status, DeviceStatus::OnLine);  // the known one was updated
  EXPECT_THAT(Logged(),
              ElementsAre("DEVICE Status of device \"Known\" changed to \"ON-LINE\"",
                          "APP Creating a new folder: \"Scan Results\"", "APP Deleting folder \"Scan Results\""));
}

TEST_F(DiscoveryTest, ScanOfKnownDevicesOpensAnExistingScanResultsFolder) {
  // A folder that was there before the scan is kept even though nothing new goes into it, and it
  // is still opened in the tree. Only a folder made by the same scan is deleted.
  ASSERT_EQ(table.AddFolderNode("ROOT", "Scan Results"), 1);
  Add(Server("Known", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  lib.scan = {Record(kMacA)};
  layer->ScanNetwork();
  EXPECT_TRUE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
}

TEST_F(DiscoveryTest, ScannedNamesStayUnique) {
  // Nodes that bear the names a scan would give: a folder, a device of another MAC, and the
  // first fallback name.
  table.AddFolderNode("ROOT", "Device 07:00:09");
  // The name with the suffix (2) is taken in advance, so the search for a free name has to go on
  // to (3).
  Add(Server("Device 07:00:09 (2)", kMacRts, "10.0.0.3", 1, DetectionType::Local));
  Add(Server("Device 08:00:09", kMacB, "10.0.0.2", 1, DetectionType::Local));
  // The three records differ in the fourth MAC byte, which selects the model: 07 gives DS-1, 08
  // gives DS-2 and 09 gives DS-4. It is also part of the name.
  lib.scan = {Record({0x02, 0x5A, 0xC7, 0x07, 0x00, 0x09}), Record({0x02, 0x5A, 0xC7, 0x08, 0x00, 0x09}),
              Record({0x02, 0x5A, 0xC7, 0x09, 0x00, 0x09})};
  layer->ScanNetwork();
  // Folders and devices share one set of names: the plain name belongs to a folder and (2) to a
  // device, so this one becomes (3). The next finds only its plain name taken, and the last finds
  // its name free.
  EXPECT_EQ(Row("Device 07:00:09 (3)").ModelCode, "DS-1");
  EXPECT_EQ(Row("Device 08:00:09 (2)").ModelCode, "DS-2");
  EXPECT_EQ(Row("Device 09:00:09").ModelCode, "DS-4");
  std::set<std::string> names;
  for (const DeviceRecord& r : table.Snapshot()) {
    // The snapshot can hold slots that are not in use, and their names must not enter the
    // comparison.
    if (r.InUse == 1) {
      EXPECT_TRUE(names.insert(r.Name).second) << r.Name;
    }
  }
  // Seven rows: the folder and two devices added above, the "Scan Results" folder and the three
  // scanned devices.
  EXPECT_EQ(names.size(), 7u);
}

TEST_F(DiscoveryTest, ScanWithoutDriverWarnsAndTouchesNothing) {
  Add(Server("Known", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  lib.allInfoStatus = LH_STATUS_DEVICE_DOES_NOT_EXIST;
  // The return value does not tell a missing driver from a successful scan; the message box and
  // the log do.
  EXPECT_EQ(layer->ScanNetwork(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Warning ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  // rfind with position 0 tests whether the text starts with this sentence, so the rest of the
  // message may change without breaking the test.
  EXPECT_EQ(boxes.boxes[0].text.rfind("Experiencing difficulty communicating with Protocol Driver!\n\n", 0), 0u);
  // A query that failed says nothing about the devices, so the row keeps its status. In a polling
  // step, a query that worked but returned no record puts such a row off line.
  EXPECT_EQ(Row("Known").Status, DeviceStatus::OnLine);
  EXPECT_THAT(Logged(), ElementsAre("APP Protocol Driver is not responding!"));
  // Two waits instead of the four of a full scan: the work ends once the driver fails to respond.
  EXPECT_THAT(waits, ElementsAre(1000, 1000));
  EXPECT_FALSE(table.IsFolder("Scan Results"));
}

TEST_F(DiscoveryTest, ScanThatFindsNothingSaysSo) {
  Add(Server("Known", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  EXPECT_EQ(layer->ScanNetwork(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "There is no Ketterly available on your local network!");
  EXPECT_EQ(boxes.boxes[0].title, "Scan Network ...");
  EXPECT_THAT(Logged(), ElementsAre("APP \"Scan Network\" failed to find any Ketterlys on the local network"));
  EXPECT_THAT(debug, ElementsAre("Failed to find any devices on the local subnet!\n"));
  EXPECT_EQ(Row("Known").Status, DeviceStatus::OnLine);  // a scan that found nothing leaves rows alone
}

TEST_F(DiscoveryTest, ScanReadsNoMoreRecordsThanItsBufferHolds) {
  lib.scan = {Record(kMacA)};
  // One record is really delivered. A loop that trusted the reported count would run to 5000 over
  // a buffer of 200 records, so the count has to be limited to the capacity.
  lib.reportedFound = 5000;  // a library that claims more than it can have stored
  EXPECT_EQ(layer->ScanNetwork(), 1);
  EXPECT_TRUE(table.IsFolder("Scan Results"));
  EXPECT_EQ(Row("Device 07:12:34").Status, DeviceStatus::OnLine);
}

TEST_F(DiscoveryTest, LoggingFollowsTheSettings) {
  // With this setting at 0, a row logs only if its own WatchForLogging is 1. Both devices come on
  // line below, but only the watched one may leave a line.
  settings.WatchAllDevicesForLogging = 0;
  const int i = Add(Server("Watched", kMacA, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Local));
  Add(Server("Unwatched", kMacB, "10.0.0.2", DeviceStatus::OffLine, DetectionType::Local));
  table.ModifyRow(i, [](DeviceRecord& r) { r.WatchForLogging = 1; });
  settings.LogApplicationEvents = 0;
  lib.scan = {Record(kMacA), Record(kMacB)};
  layer->PollDeviceServers();
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Status of device \"Watched\" changed to \"ON-LINE\""));
}

// ---- Updates from scan records.

TEST_F(DiscoveryTest, UpdateTakesChangesAndLogsThem) {
  // The row starts with an older version, another address and the other model code, so that one
  // record changes nearly every field and the order of the log lines can be checked.
  DeviceRecord row = Server("U", kMacB, "10.0.0.2", DeviceStatus::OnLine, DetectionType::Local, "KET-EX1");
  row.SoftwareVersion = "Calvorin 9.01";
  Add(row);
  lhlib::AllInfo r = Record(kMacB, "", 0x04);
  r.HardwareLine = 1;
  SetIp(r.Current, {10, 0, 0, 7}, {255, 255, 0, 0}, {10, 0, 0, 254});
  r.StoredValid = 1;
  SetIp(r.Stored, {10, 0, 0, 7}, {255, 255, 0, 0}, {10, 0, 0, 254});
  r.BootTimeoutPresent = 1;
  r.BootTimeout = 6;
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(r), 1);
  const DeviceRecord d = Row("U");
  EXPECT_EQ(d.SoftwareVersion, "Calvorin 9.03");
  EXPECT_EQ(d.Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(d.IpAddress, "10.0.0.7");
  EXPECT_EQ(d.IpMode, IpMode::Static);
  EXPECT_EQ(d.ModelCode, "KX-EX1");
  EXPECT_EQ(d.Kind, DeviceKind::DeviceServerSecondLine);
  EXPECT_EQ(d.BootTimeout, 6);
  // The list is exact, so it also shows what changes without a line: the IP mode, the kind and the
  // boot timeout.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Software on device \"U\" changed to \"Calvorin 9.03\"",
                                    "DEVICE Status of device \"U\" changed to \"ON-LINE (Secured)\"",
                                    "DEVICE IP address of device \"U\" changed to \"10.0.0.7\"",
                                    "DEVICE Subnet mask of device \"U\" changed to \"255.255.0.0\"",
                                    "DEVICE Default gateway of device \"U\" changed to \"10.0.0.254\"",
                                    "DEVICE Device Model of device \"U\" : \"KX-EX1\""));
}

TEST_F(DiscoveryTest, MaskOnlyChangeIsLoggedButNotCounted) {
  Add(Server("M", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  lhlib::AllInfo r = Record(kMacA);
  SetIp(r.Current, {10, 0, 0, 52}, {255, 255, 254, 0}, {10, 0, 0, 1});
  // The new mask is written to the row and logged, yet the result is 0, so a caller that goes by
  // the return value does not learn of a change to the mask alone.
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(r), 0);
  EXPECT_EQ(Row("M").SubnetMask, "255.255.254.0");
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Subnet mask of device \"M\" changed to \"255.255.254.0\""));
}

TEST_F(DiscoveryTest, UpdateLeavesIpFieldsWhenNoSettingsAreValid) {
  DeviceRecord row = Server("N", kMacA, "10.9.9.9", DeviceStatus::OnLine, DetectionType::Local);
  row.IpMode = IpMode::Static;
  Add(row);
  lhlib::AllInfo r = Record(kMacA);
  r.CurrentValid = 0;
  SetIp(r.Current, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(r), 0);
  EXPECT_EQ(Row("N").IpAddress, "10.9.9.9");
  EXPECT_EQ(Row("N").IpMode, IpMode::Static);
}

TEST_F(DiscoveryTest, UpdateKeepsTheIpModeWhenTheStoredSettingsWereNotRead) {
  DeviceRecord row = Server("S", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local);
  row.IpMode = IpMode::Static;
  Add(row);
  // A new row made from such a record becomes DHCP, as the first scan test shows. An existing row
  // keeps what it knows, or each scan would undo the mode read by an earlier refresh.
  layer->UpdateDeviceFromAllInfo(Record(kMacA));  // current settings only, as a scan reads them
  EXPECT_EQ(Row("S").IpMode, IpMode::Static);
}

TEST_F(DiscoveryTest, UpdateLeavesRemoteRowsAndOtherKindsAlone) {
  // A remote row is updated over TCP only. If layer 2 records were applied too, its TCP status
  // would be replaced by a local one.
  Add(Server("R", kMacA, "10.0.0.52", DeviceStatus::OnLineTcp, DetectionType::Remote));
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(Record(kMacA, "changed")), 0);
  EXPECT_EQ(Row("R").SoftwareVersion, "Calvorin 9.03");
  DeviceRecord other = Server("O", kMacB, "10.0.0.2", DeviceStatus::OffLine, DetectionType::Local);
  // The MAC matches, but the row is of a kind that this layer does not handle, so neither its
  // status nor its kind may change.
  other.Kind = DeviceKind::OtherHardware;
  Add(other);
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(Record(kMacB)), 0);
  EXPECT_EQ(Row("O").Kind, DeviceKind::OtherHardware);
  EXPECT_EQ(layer->UpdateDeviceFromAllInfo(Record(kMacRts)), 0);  // not in the table
}

// ---- Polling step.

TEST_F(DiscoveryTest, PollingUpdatesButNeverAdds) {
  Add(Server("A", kMacA, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Local));
  // The second device answers but has no row. Adding devices is left to ScanNetwork, which also
  // drives the panes, progress texts and waits that must stay empty here.
  lib.scan = {Record(kMacA), Record(kMacB)};
  EXPECT_EQ(layer->PollDeviceServers(), 1);
  EXPECT_EQ(Row("A").Status, DeviceStatus::OnLine);
  EXPECT_LT(table.FindNodeIndexByMac(FormatMac(kMacB.data())), 0);
  EXPECT_THAT(ui.panes, IsEmpty());
  EXPECT_THAT(ui.progress, IsEmpty());
  EXPECT_THAT(waits, IsEmpty());
  // Nothing changed the second time.
  EXPECT_EQ(layer->PollDeviceServers(), 0);
}

TEST_F(DiscoveryTest, PollingWithoutDriverShowsTheNoticeAndTouchesNothing) {
  Add(Server("A", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  lib.allInfoStatus = LH_STATUS_DEVICE_DOES_NOT_EXIST;
  // Unlike the scan, a polling step returns 0 here and shows a notice, not a message box, which
  // would wait for the user in every cycle.
  EXPECT_EQ(layer->PollDeviceServers(), 0);
  EXPECT_THAT(ui.notices, ElementsAre("Protocol Driver is not responding!/2000"));
  EXPECT_THAT(Logged(), ElementsAre("APP Protocol Driver is not responding!"));
  EXPECT_EQ(Row("A").Status, DeviceStatus::OnLine);
  EXPECT_THAT(boxes.boxes, IsEmpty());
}

// ---- The status table: how a device's status moves between cycles.

struct StatusStep {
  // This text does two jobs: it becomes the name of the test case, and the words "grace",
  // "unknown" and "secure" in it change the starting row. Rewording a case can therefore change
  // what it tests.
  const char* what;
  int detection;
  int before;
  // Prepares the fakes before the step: scan records for local rows, TCP replies or secure channel
  // replies for remote ones.
  std::function<void(FakeProtocol&, FakeSecure&)> network;
  int after;
  // The expected return value of PollDeviceServers.
  int changed;
  std::vector<std::string> events;  // device events after the step
};

// Joins the usual fixture with the parameter interface of GoogleTest, so that each table entry
// runs with its own table, fakes and log.
class StatusTable : public DiscoveryTest, public ::testing::WithParamInterface<StatusStep> {};

const Ip4 kIp{10, 0, 0, 52};

TEST_P(StatusTable, OnePollingStep) {
  const StatusStep& c = GetParam();
  DeviceRecord row = Server("D", kMacA, "10.0.0.52", c.before, c.detection);
  // Only the row with this other MAC gets one missed scan of grace; a kMacA row goes off line at
  // once. This replaces the whole row, so it has to come before the changes below.
  if (std::string(c.what).find("grace") != std::string::npos)
    row = Server("D", kMacRts, "10.0.0.52", c.before, c.detection);
  if (std::string(c.what).find("unknown") != std::string::npos) {
    // A row of unknown model has no MAC to compare with, so the step must take the MAC from the
    // reply and not report a mismatch.
    row.MacAddress = "";
    row.ModelCode = "Unknown";
  }
  // Flag 0x04 makes a remote row go through the secure channel. The search also matches "secured",
  // so a remote case meant for plain TCP must avoid the word, as "remote answers with flag 0x08"
  // does.
  if (std::string(c.what).find("secure") != std::string::npos) row.CapabilityFlags = 0x04;
  Add(row);
  c.network(lib, secure);
  // The result counts status changes that are not logged as well: the first missed scan of a grace
  // row returns 1 and has no event.
  EXPECT_EQ(layer->PollDeviceServers(), c.changed) << c.what;
  EXPECT_EQ(Row("D").Status, c.after) << c.what;
  std::vector<std::string> events;
  for (const std::string& e : Logged()) {
    // Keeps the device lines only and cuts off the prefix of seven characters, so application
    // lines cannot disturb the comparison.
    if (e.rfind("DEVICE ", 0) == 0) events.push_back(e.substr(7));
  }
  EXPECT_EQ(events, c.events) << c.what;
}

// Leaves the fakes without any reply, so a local row is absent from the scan and a remote row gets
// no answer.
const auto kNothing = [](FakeProtocol&, FakeSecure&) {};

// Each entry is a single step from a given status. A longer course is split over several entries:
// the grace row goes from OnLine to OnLineUnconfirmed in one, and from there to OffLine or back to
// OnLine in the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTable,
    ::testing::Values(
        StatusStep{"local answers",
                   DetectionType::Local,
                   DeviceStatus::OffLine,
                   [](FakeProtocol& l, FakeSecure&) { l.scan = {Record(kMacA)}; },
                   DeviceStatus::OnLine,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE\""}},
        StatusStep{"local answers secured",
                   DetectionType::Local,
                   DeviceStatus::OnLine,
                   [](FakeProtocol& l, FakeSecure&) { l.scan = {Record(kMacA, "", 0x08)}; },
                   DeviceStatus::OnLineSecured,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE (Secured)\""}},
        StatusStep{"local goes silent",
                   DetectionType::Local,
                   DeviceStatus::OnLine,
                   kNothing,
                   DeviceStatus::OffLine,
                   1,
                   {"Status of device \"D\" changed to \"OFF-LINE\""}},
        StatusStep{"local silent and off line already",
                   DetectionType::Local,
                   DeviceStatus::OffLine,
                   kNothing,
                   DeviceStatus::OffLine,
                   0,
                   {}},
        StatusStep{"local silent while others answer",
                   DetectionType::Local,
                   DeviceStatus::OnLineSecured,
                   [](FakeProtocol& l, FakeSecure&) { l.scan = {Record(kMacB)}; },
                   DeviceStatus::OffLine,
                   1,
                   {"Status of device \"D\" changed to \"OFF-LINE\""}},
        StatusStep{"grace line misses one scan",
                   DetectionType::Local,
                   DeviceStatus::OnLine,
                   kNothing,
                   DeviceStatus::OnLineUnconfirmed,
                   1,
                   {}},
        StatusStep{"grace line misses the second scan",
                   DetectionType::Local,
                   DeviceStatus::OnLineUnconfirmed,
                   kNothing,
                   DeviceStatus::OffLine,
                   1,
                   {"Status of device \"D\" changed to \"OFF-LINE\""}},
        StatusStep{"grace line back after one miss",
                   DetectionType::Local,
                   DeviceStatus::OnLineUnconfirmed,
                   [](FakeProtocol& l, FakeSecure&) {
                     // The address settings are spelled out to match the row, so that only the
                     // status moves. The return from OnLineUnconfirmed is silent, just as the way
                     // into it was.
                     lhlib::AllInfo r = Record(kMacRts);
                     SetIp(r.Current, {10, 0, 0, 52}, {255, 255, 255, 0}, {10, 0, 0, 1});
                     l.scan = {r};
                   },
                   DeviceStatus::OnLine,
                   1,
                   {}},
        StatusStep{"remote answers",
                   DetectionType::Remote,
                   DeviceStatus::OffLine,
                   [](FakeProtocol& l, FakeSecure&) { l.tcp[kIp] = IpReply(kIp, kMacA, "Calvorin 9.03"); },
                   DeviceStatus::OnLineTcp,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE (TCP)\""}},
        StatusStep{"remote answers with flag 0x08",
                   DetectionType::Remote,
                   DeviceStatus::OnLineTcp,
                   [](FakeProtocol& l, FakeSecure&) {
                     // The items are type, length, value: type 0x02, length 1, value 0x08, and
                     // then 0x00 as the end mark.
                     l.tcp[kIp] = IpReply(kIp, kMacA, "Calvorin 9.03", {0x02, 0x01, 0x08, 0x00});
                   },
                   DeviceStatus::OnLineTcpSecured,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE (TCP / Secured)\""}},
        StatusStep{"remote goes silent",
                   DetectionType::Remote,
                   DeviceStatus::OnLineTcp,
                   kNothing,
                   DeviceStatus::OffLine,
                   1,
                   {"Status of device \"D\" changed to \"OFF-LINE\""}},
        StatusStep{"remote answers from another address",
                   DetectionType::Remote,
                   DeviceStatus::OnLineTcp,
                   [](FakeProtocol& l, FakeSecure&) {
                     l.tcp[kIp] = IpReply({10, 0, 0, 99}, kMacA, "Other 1.0");
                   },
                   DeviceStatus::OnLineTcpSecured,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE (TCP / Secured)\""}},
        StatusStep{"remote answers with another MAC",
                   DetectionType::Remote,
                   DeviceStatus::OnLineTcp,
                   [](FakeProtocol& l, FakeSecure&) { l.tcp[kIp] = IpReply(kIp, kMacB, "Calvorin 9.03"); },
                   DeviceStatus::MacMismatch,
                   1,
                   {"MAC and IP address of device \"D\" don't match"}},
        StatusStep{
            "remote unknown model adopts the MAC",
            DetectionType::Remote,
            DeviceStatus::OffLine,
            [](FakeProtocol& l, FakeSecure&) { l.tcp[kIp] = IpReply(kIp, kMacB, "Calvorin 9.03"); },
            DeviceStatus::OnLineTcp,
            1,
            {"MAC address of device \"D\" : \"02:5A:C7:21:00:02\"",
             "Status of device \"D\" changed to \"ON-LINE (TCP)\"", "Device Model of device \"D\" : \"KX-EX1\""}},
        StatusStep{"remote secure answers through the channel",
                   DetectionType::Remote,
                   DeviceStatus::OffLine,
                   [](FakeProtocol&, FakeSecure& s) {
                     // The secure fake finds its replies by the address as text. The plain TCP
                     // fake stays empty here, so the answer can only have come through the
                     // channel. The last case is the reverse: a plain TCP answer does not keep
                     // such a row on line.
                     s.replies["10.0.0.52"] = IpReply(kIp, kMacA, "Calvorin 9.03", {0x02, 0x01, 0x0C, 0x00});
                   },
                   DeviceStatus::OnLineTcpSecured,
                   1,
                   {"Status of device \"D\" changed to \"ON-LINE (TCP / Secured)\""}},
        StatusStep{"remote secure not answering on the channel",
                   DetectionType::Remote,
                   DeviceStatus::OnLineTcpSecured,
                   [](FakeProtocol& l, FakeSecure&) { l.tcp[kIp] = IpReply(kIp, kMacA, "Calvorin 9.03"); },
                   DeviceStatus::OffLine,
                   1,
                   {"Status of device \"D\" changed to \"OFF-LINE\""}}),
    [](const ::testing::TestParamInfo<StatusStep>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, so two texts must not differ in punctuation or blanks alone.
      std::string n = info.param.what;
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(DiscoveryTest, RemoteReplyIsTakenWhole) {
  DeviceRecord row = Server("R", kMacB, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Remote, "KET-EX1");
  Add(row);
  // Traced item by item: 07 06 with six bytes gives the serial number 0001-000005, 03 01 02 gives
  // the boot timeout 2, 63 00 is an unknown type without data, and 00 ends the list. There is no
  // item 0x02, so the flags are 0.
  lib.tcp[kIp] = IpReply(kIp, kMacB, "Calvorin 10.00",
                         {0x07, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x03, 0x01, 0x02, 0x63, 0x00, 0x00}, 1);
  // This method takes the index of the row, where RefreshDevice takes its name.
  EXPECT_EQ(layer->RefreshRemoteDevice(table.FindNodeIndex("R")), 1);
  const DeviceRecord d = Row("R");
  EXPECT_EQ(d.SoftwareVersion, "Calvorin 10.00");
  EXPECT_EQ(d.ModelCode, "KX-EX1");
  EXPECT_EQ(d.Kind, DeviceKind::DeviceServerSecondLine);
  EXPECT_EQ(d.SerialNumber, "0001-000005");
  EXPECT_EQ(d.BootTimeout, 2);
  EXPECT_EQ(d.CapabilityFlags, 0);
  EXPECT_EQ(d.Status, DeviceStatus::OnLineTcp);
  EXPECT_THAT(debug, ElementsAre("ERROR: Unknown Extended Data Type 0x63\n"));
  // The same reply again changes nothing.
  EXPECT_EQ(layer->RefreshRemoteDevice(table.FindNodeIndex("R")), 0);
}

TEST_F(DiscoveryTest, RemoteRowWithoutUsableAddressIsNotAsked) {
  for (const char* ip : {"0.0.0.0", "255.255.255.255"}) {
    Add(Server(std::string("Z") + ip, kMacA, ip, DeviceStatus::OnLineTcp, DetectionType::Remote));
  }
  // Addresses that do not parse are never sent anywhere.
  Add(Server("Bad", kMacB, "10.0.0.300", DeviceStatus::OnLineTcp, DetectionType::Remote));
  // No scan records are passed, since remote rows do not depend on them. The result is 1 because
  // the rows go from OnLineTcp to OffLine without being asked.
  EXPECT_EQ(layer->RefreshAllDevices(nullptr, 0), 1);
  EXPECT_THAT(lib.tcpQueries, IsEmpty());
  // Counting the rows keeps the loop from passing on an empty table: two rows from the loop above
  // and "Bad" make three.
  std::size_t rows = 0;
  for (const DeviceRecord& r : table.Snapshot()) {
    if (r.InUse == 1) {
      EXPECT_EQ(r.Status, DeviceStatus::OffLine) << r.Name;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 3u);
}

// ---- Refresh of one device by layer 2.

std::vector<std::uint8_t> IdReply(const Mac& mac, std::uint8_t hardwareLine, std::vector<std::uint8_t> items) {
  // Builds a layer 2 answer: a header of 26 bytes, then the same type, length, value items as in
  // the TCP replies. Bytes that are not set below stay 0.
  std::vector<std::uint8_t> b(26, 0);
  std::copy(mac.begin(), mac.end(), b.begin());
  b[6] = 0x01;
  b[9] = hardwareLine;
  b[17] = 1;  // Sarovane
  b[21] = 1;
  // The two halves of the version: 9 and 12 appear as "9.12" after the program name.
  b[24] = 9, b[25] = 12;
  b.insert(b.end(), items.begin(), items.end());
  return b;
}

TEST_F(DiscoveryTest, RefreshDeviceByLayer2) {
  DeviceRecord row = Server("L", kMacB, "10.0.0.2", DeviceStatus::OnLineUnconfirmed, DetectionType::Local, "KX-EX1");
  Add(row);
  FakeProtocol::Layer2Device dev;
  // The items set flags 0x04 (secured), boot timeout 9 and serial number 0003-000001. The hardware
  // line of 0 turns the model code from "KX-EX1" into "KET-EX1".
  dev.idReply = IdReply(kMacB, 0, {0x02, 0x01, 0x04, 0x03, 0x01, 0x09, 0x07, 0x06, 0, 3, 0, 0, 0, 1, 0x00});
  // The settings are optional. If both are left out, the fake device gives no IP answer, as in
  // RefreshDeviceWithoutIpAnswerDerivesTheModeFromTheRow.
  dev.current.emplace();
  SetIp(*dev.current, {10, 0, 0, 3}, {255, 255, 255, 0}, {10, 0, 0, 1});
  dev.stored.emplace();
  SetIp(*dev.stored, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
  lib.layer2[kMacB] = dev;

  EXPECT_EQ(table.RefreshNode("L", 0), 0) << "no family layer registered yet";
  FamilyLayers layers;
  // This is a plain pointer; the fixture goes on owning the layer. Until it is registered,
  // RefreshNode has nobody to pass the device to and returns 0.
  layers.deviceServers = layer.get();
  table.SetFamilyLayers(layers);
  EXPECT_EQ(table.RefreshNode("L", 1), 1);
  // The stored settings must have been asked for as well, because the DHCP mode checked below
  // comes from them.
  EXPECT_TRUE(lib.lastIpInfoWantedStored);
  const DeviceRecord d = Row("L");
  EXPECT_EQ(d.SoftwareVersion, "Sarovane 9.12");
  EXPECT_EQ(d.Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(d.ModelCode, "KET-EX1");
  EXPECT_EQ(d.Kind, DeviceKind::DeviceServer) << "a single refresh leaves the kind";
  EXPECT_EQ(d.SerialNumber, "0003-000001");
  EXPECT_EQ(d.BootTimeout, 9);
  EXPECT_EQ(d.IpAddress, "10.0.0.3");
  EXPECT_EQ(d.IpMode, IpMode::Dhcp);
  // Here the model line comes before the address line, while an update from a scan record logs the
  // address first.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Software on device \"L\" changed to \"Sarovane 9.12\"",
                                    "DEVICE Status of device \"L\" changed to \"ON-LINE (Secured)\"",
                                    "DEVICE Device Model of device \"L\" : \"KET-EX1\"",
                                    "DEVICE IP address of device \"L\" changed to \"10.0.0.3\""));
}

TEST_F(DiscoveryTest, RefreshDeviceThatDoesNotAnswerGoesOffLine) {
  Add(Server("L", kMacA, "10.0.0.52", DeviceStatus::OnLine, DetectionType::Local));
  // The first call changes the status and returns 1. The same call on a row that is already off
  // line returns 0, and so does a name that is not in the table.
  EXPECT_EQ(layer->RefreshDevice("L", 0), 1);
  EXPECT_EQ(Row("L").Status, DeviceStatus::OffLine);
  // A device that falls silent keeps its last known data; only the status changes.
  EXPECT_EQ(Row("L").SoftwareVersion, "Calvorin 9.03");
  EXPECT_THAT(debug, ElementsAre("Device didn't respond to MAC query!\n"));
  EXPECT_EQ(layer->RefreshDevice("L", 0), 0);
  EXPECT_EQ(layer->RefreshDevice("nobody", 0), 0);
}

TEST_F(DiscoveryTest, RefreshDeviceWithoutIpAnswerDerivesTheModeFromTheRow) {
  // The row contradicts itself on purpose: static, but with address 0.0.0.0. As the device sends
  // no settings, the mode is worked out from the row's own address and becomes DHCP.
  DeviceRecord row = Server("L", kMacA, "0.0.0.0", DeviceStatus::OnLine, DetectionType::Local);
  row.IpMode = IpMode::Static;
  Add(row);
  FakeProtocol::Layer2Device dev;
  // The item list holds only its end mark, so no boot timeout is reported and the row gets 0xFF.
  dev.idReply = IdReply(kMacA, 1, {0x00});
  lib.layer2[kMacA] = dev;
  layer->RefreshDevice("L", 1);
  EXPECT_EQ(Row("L").IpMode, IpMode::Dhcp);
  EXPECT_EQ(Row("L").BootTimeout, 0xFF);
}

TEST_F(DiscoveryTest, RefreshDeviceReadsAShortReplyWithinItsLength) {
  Add(Server("L", kMacA, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Local));
  FakeProtocol::Layer2Device dev;
  dev.idReply = IdReply(kMacA, 1, {});
  // Bytes 0 to 11 remain, which include the MAC and the hardware line at offset 9. That is enough
  // to bring the row on line, but offsets 17, 24 and 25 must not be read from the buffer any more.
  dev.idReply.resize(12);  // cut before the program identifier and versions
  lib.layer2[kMacA] = dev;
  EXPECT_EQ(layer->RefreshDevice("L", 0), 1);
  EXPECT_EQ(Row("L").Status, DeviceStatus::OnLine);
  EXPECT_EQ(Row("L").SoftwareVersion, "");  // program 0 with the application running
}

TEST_F(DiscoveryTest, RemoteRefreshDeviceGoesOverTcp) {
  Add(Server("R", kMacA, "10.0.0.52", DeviceStatus::OffLine, DetectionType::Remote));
  lib.tcp[kIp] = IpReply(kIp, kMacA, "Calvorin 9.03");
  EXPECT_EQ(layer->RefreshDevice("R", 1), 1);
  // A remote row must not cause a layer 2 query, even when a single device is refreshed.
  EXPECT_EQ(lib.macQueries, 0);
  EXPECT_EQ(Row("R").Status, DeviceStatus::OnLineTcp);
}

// ---- Detection type.

TEST_F(DiscoveryTest, DetectionTypeSwitchMapsTheStatus) {
  struct Case {
    // The type is both the argument and the expected result: 1 is local and 0 is remote. Statuses
    // that have a counterpart on the other side are mapped, so OnLineTcp becomes OnLine;
    // MacMismatch and OffLine stay as they are.
    int from, type, to;
  } cases[] = {{DeviceStatus::OnLineTcp, 1, DeviceStatus::OnLine},
               {DeviceStatus::OnLineTcpSecured, 1, DeviceStatus::OnLineSecured},
               {DeviceStatus::OnLine, 0, DeviceStatus::OnLineTcp},
               {DeviceStatus::OnLineSecured, 0, DeviceStatus::OnLineTcpSecured},
               {DeviceStatus::MacMismatch, 1, DeviceStatus::MacMismatch},
               {DeviceStatus::OffLine, 0, DeviceStatus::OffLine}};
  for (const Case& c : cases) {
    // Without the reset, the rows of earlier rounds would share the name and the address, and a
    // shared address makes the switch to remote fail.
    table.ResetNodes();
    // The row starts with the opposite type, so every round is a real switch.
    Add(Server("D", kMacA, "10.0.0.52", c.from, c.type ? DetectionType::Remote : DetectionType::Local));
    EXPECT_EQ(layer->SetDetectionType("D", c.type), 1);
    EXPECT_EQ(Row("D").DetectionType, c.type);
    EXPECT_EQ(Row("D").Status, c.to) << c.from << "->" << c.type;
  }
}

TEST_F(DiscoveryTest, DetectionTypeSwitchIsRefusedWithoutAUsableOwnAddress) {
  table.AddFolderNode("ROOT", "F");
  Add(Server("Empty", kMacA, "", DeviceStatus::OnLine, DetectionType::Local));
  Add(Server("Zero", kMacA, "0.0.0.0", DeviceStatus::OnLine, DetectionType::Local));
  Add(Server("Bcast", kMacA, "255.255.255.255", DeviceStatus::OnLine, DetectionType::Local));
  // A remote row is reached by its address alone, so two rows with the same address could not be
  // told apart.
  Add(Server("Dup1", kMacA, "10.0.0.8", DeviceStatus::OnLine, DetectionType::Local));
  Add(Server("Dup2", kMacB, "10.0.0.8", DeviceStatus::OnLine, DetectionType::Local));
  // Everything here asks for remote and must be refused with 0: a folder, rows without a usable
  // address, a row that shares its address, and a name that does not exist.
  for (const char* name : {"F", "Empty", "Zero", "Bcast", "Dup1", "nobody"}) {
    EXPECT_EQ(layer->SetDetectionType(name, 0), 0) << name;
  }
  EXPECT_EQ(Row("Dup1").DetectionType, DetectionType::Local);
}

TEST_F(DiscoveryTest, ModelPortCount) {
  // The fourth MAC byte, 0x0A, stands for a model with 8 ports. A foreign prefix and an unknown
  // name both fall back to 32.
  Add(Server("Eight", {0x02, 0x5A, 0xC7, 0x0A, 0, 1}, "10.0.0.1", 1, DetectionType::Local));
  Add(Server("Odd", kMacForeign, "10.0.0.2", 1, DetectionType::Local));
  EXPECT_EQ(layer->GetModelPortCount("Eight"), 8);
  EXPECT_EQ(layer->GetModelPortCount("Odd"), 32);
  EXPECT_EQ(layer->GetModelPortCount("nobody"), 32);
}

TEST_F(DiscoveryTest, OtherDeviceServerCommandsGoToTheOtherLayers) {
  // With no other operations set, these commands do nothing and return 0.
  EXPECT_EQ(layer->RebootDevice("x"), 0);
  EXPECT_EQ(layer->SaveDeviceConfigToFile("x", "/nonexistent"), 0);
  // Each method returns a number of its own, so the results below show which one the call was
  // passed on to.
  struct Others : DeviceServerFamily {
    int LoadConfigFileIntoDevice(const std::string&, const std::string&, int, std::vector<std::string>*,
                                 std::vector<std::string>*) override {
      return 7;
    }
    int SaveDeviceConfigToFile(const std::string&, const std::string&) override { return 8; }
    int RebootDevice(const std::string&) override { return 9; }
    int RefreshDevice(const std::string&, int) override { return 10; }
  } others;
  // The layer calls this object through the pointer, so it has to exist for as long as commands
  // are sent.
  layer->SetOtherOperations(&others);
  EXPECT_EQ(layer->RebootDevice("x"), 9);
  EXPECT_EQ(layer->SaveDeviceConfigToFile("x", "p"), 8);
  // The order of arguments differs between the two file commands: loading takes the path first and
  // then the device, saving takes the device first.
  EXPECT_EQ(layer->LoadConfigFileIntoDevice("p", "x", 1, nullptr, nullptr), 7);
}

}  // namespace
}  // namespace lh::console::test
