// The IO-Link master layer over a fake JXLib: scan, the update rules, refresh by serial number
// and by address, polling, reboot and network restart, IP settings, firmware kinds, the .dc/.dd
// file form and the model lookups. The web operations run against the simulator (netns test).
#include "core/iolink/iolink_layer.hpp"
#include "core/table/model_tables.hpp"
#include "discovery_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>

namespace lh::console::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the IO-Link layer without a network by giving it a fake library that notes each call and
// answers with prepared records. A test puts rows into the table, sets the fake's answers, calls
// the layer and then compares the returned number with the rows, the log, the boxes and the
// progress texts. The default row and the default record agree with each other, so each test
// changes just the detail it is about. Waits are noted instead of slept. The later tests of
// firmware kinds, file text, replies and model names call free functions and need no fake.
struct JxCall {
  std::string what, destination, identifier;
  bool operator==(const JxCall&) const = default;
};

class FakeJx : public IoLinkProtocol {
 public:
  // Notes the call, runs the hook, checks the buffer and then answers. A negative result wins over
  // the prepared records and leaves the buffer alone; otherwise the records are copied and their
  // number is returned. A test must not prepare more than kJxDiscoveryCapacity of them, as nothing
  // here limits the copy.
  int Discovery(JxDeviceRecord* records, const char* destination, const char* identifier) override {
    Record("discovery", destination, identifier);
    // Runs before any answer is written, so a test can change the table at the point where the
    // layer is waiting for the library.
    if (during) during();
    // The caller's buffer arrives zero-filled.
    for (int i = 0; i < kJxDiscoveryCapacity; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(&records[i]);
      for (std::size_t k = 0; k < sizeof(JxDeviceRecord); ++k) {
        // Once set, the flag stays set, so one check at the end of a test covers all its
        // discoveries.
        if (b[k] != 0) dirtyBuffer = true;
      }
    }
    if (result < 0) return result;
    for (std::size_t i = 0; i < entries.size(); ++i) records[i] = entries[i];
    return static_cast<int>(entries.size());
  }
  int SetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier) override {
    Record("ip", destination, identifier);
    // Copied during the call, because the test looks at the settings after the layer has returned.
    lastSettings = *settings;
    return commandResult;
  }
  int Reboot(const char* destination, const char* identifier) override {
    Record("reboot", destination, identifier);
    return commandResult;
  }
  int NetRestart(const char* destination, const char* identifier) override {
    Record("restart", destination, identifier);
    return commandResult;
  }
  void Record(const char* what, const char* d, const char* id) {
    // A null argument is noted as "(null)", which keeps it apart from an empty string; the tests
    // tell a query by address from one by serial number in this way.
    calls.push_back({what, d ? d : "(null)", id ? id : "(null)"});
  }
  std::vector<JxDeviceRecord> entries;
  int result = 0;         // negative: the discovery's error
  int commandResult = 0;  // reboot, restart, IP settings
  std::vector<JxCall> calls;
  JxIpSettings lastSettings{};
  bool dirtyBuffer = false;
  std::function<void()> during;  // runs while a discovery is under way
};

// Writes at most size - 1 characters and leaves the last byte alone, so the field must already end
// in zero, as it does in a record made by Entry. strncpy fills up with zeros after a shorter text,
// so nothing of a longer old value remains.
void Put(char* field, std::size_t size, const std::string& text) { std::strncpy(field, text.c_str(), size - 1); }

// Builds the answer of a master that matches the row made by Master: the same model, version,
// mask, gateway, DHCP setting and, with the default last byte, MAC address. A second master needs
// its own macLow, or the two share one MAC address.
JxDeviceRecord Entry(const std::string& serial, std::array<std::uint8_t, 4> ip, std::uint8_t macLow = 1) {
  JxDeviceRecord e{};
  e.Status = 1;
  Put(e.Identifier, sizeof e.Identifier, serial);
  // The table's long names are longer than the record's 31 characters; masters report short ones.
  Put(e.ModelName, sizeof e.ModelName, "IOLM 8-PN");
  Put(e.SoftwareVersion, sizeof e.SoftwareVersion, "2.1.3");
  const std::uint8_t mac[6] = {0x00, 0xc0, 0x4e, 0x60, 0x00, macLow};
  std::memcpy(e.MacAddress, mac, 6);
  std::memcpy(e.CurrentIpAddress, ip.data(), 4);
  const std::uint8_t mask[4] = {255, 255, 255, 0}, gw[4] = {10, 1, 2, 1};
  std::memcpy(e.CurrentSubnetMask, mask, 4);
  std::memcpy(e.CurrentDefaultGateway, gw, 4);
  // Configured settings differ: the layer takes the ones in use.
  const std::uint8_t other[4] = {172, 16, 0, 9};
  std::memcpy(e.IpAddress, other, 4);
  e.Dhcp = 1;
  e.CapabilityFlags = 0x105;  // the capability byte is the low byte
  return e;
}

// The session is left out of the services: the web calls made here are expected to be refused
// before one is needed.
class IoLinkTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    IoLinkServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.boxes = &boxes;
    s.protocol = &jx;
    s.ui = &ui;
    IoLinkTimings t;
    // Notes each pause and returns at once, so the tests run quickly and can still check how often
    // and how long the layer waits.
    t.wait = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
    io = std::make_unique<CIoLinkLayer>(s, t);
  }
  // The counterpart of Entry("JX1", {10, 1, 2, 3}). The MAC address is the same for every row made
  // here, so a test with two rows gives the second its own.
  DeviceRecord Master(const std::string& name, const std::string& serial, const std::string& ip,
                      int status = DeviceStatus::OnLine) {
    DeviceRecord r;
    r.Name = name;
    r.Kind = DeviceKind::IoLinkMaster;
    r.ParentName = "ROOT";
    r.Status = status;
    r.SerialNumber = serial;
    r.MacAddress = "00:C0:4E:60:00:01";
    r.ModelCode = "IOLM 8-PN";
    r.SoftwareVersion = "2.1.3";
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.DefaultGateway = "10.1.2.1";
    r.IpMode = IpMode::Dhcp;
    return r;
  }

  FakeJx jx;
  std::unique_ptr<CIoLinkLayer> io;
};

// ---- Scan.

TEST_F(IoLinkTest, ScanAddsNewMastersToScanResults) {
  // Off line on purpose: the scan has to recognise JX1 as this row and bring it back on line
  // instead of adding it again.
  Add(Master("Known", "JX1", "10.1.2.3", DeviceStatus::OffLine));
  jx.entries = {Entry("JX1", {10, 1, 2, 3}), Entry("JX2", {10, 1, 2, 4}, 2)};

  EXPECT_EQ(io->IOLinkScanNetwork(), 1);

  // One broadcast without an identifier, so that every master may answer.
  EXPECT_THAT(jx.calls, ElementsAre(JxCall{"discovery", "255.255.255.255", "(null)"}));
  EXPECT_FALSE(jx.dirtyBuffer);
  EXPECT_EQ(Row("Known").Status, DeviceStatus::OnLine);
  // A new row gets its name from the word Device and the serial number.
  const DeviceRecord n = Row("Device JX2");
  EXPECT_EQ(n.ParentName, "Scan Results");
  EXPECT_EQ(n.Kind, DeviceKind::IoLinkMaster);
  EXPECT_EQ(n.DetectionType, DetectionType::Local);
  EXPECT_EQ(n.MacAddress, "00:C0:4E:60:00:02");
  EXPECT_EQ(n.SoftwareVersion, "2.1.3");
  // The record carries 0x105; the low byte 0x05 is kept and the 0x100 is dropped.
  EXPECT_EQ(n.CapabilityFlags, 0x05);
  EXPECT_EQ(n.Status, DeviceStatus::OnLine);
  EXPECT_EQ(n.SerialNumber, "JX2");
  EXPECT_EQ(n.ModelCode, "IOLM 8-PN");
  EXPECT_EQ(n.IpAddress, "10.1.2.4");
  EXPECT_EQ(n.SubnetMask, "255.255.255.0");
  EXPECT_EQ(n.DefaultGateway, "10.1.2.1");
  EXPECT_EQ(n.IpMode, IpMode::Dhcp);
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
  // Each entry is a pane number and its text. The last two put the status bar back, so it does not
  // stay on Busy after the scan.
  EXPECT_THAT(ui.panes, ElementsAre("193:Scanning ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(ui.progress, ElementsAre("Scanning the network for all new IO-Link Master units",
                                       "Updating the status of existing IO-Link Master units",
                                       "Adding the new IO-Link Master units to Lanterhold", "Please wait ..."));
  // One second for each of the four progress texts.
  EXPECT_THAT(waits, ElementsAre(1000, 1000, 1000, 1000));
  // The count is back at zero, so every switch to the wait cursor was matched by one back.
  EXPECT_EQ(ui.waitCursor, 0);
  EXPECT_THAT(boxes.boxes, IsEmpty());
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Status of device \"Known\" changed to \"ON-LINE\"",
                                    "APP Creating a new folder: \"Scan Results\"",
                                    "APP \"Scan Network\" detected a new device: \"Device JX2\""));
}

TEST_F(IoLinkTest, ScanThatFindsNothingShowsTheBox) {
  // Finding nothing still returns 1, so a caller cannot tell it from a successful scan by the
  // number.
  EXPECT_EQ(io->IOLinkScanNetwork(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "There is no IO-Link Master available on your local network.");
  EXPECT_EQ(boxes.boxes[0].title, "Scan Network ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kInformation);
  EXPECT_THAT(debug, ElementsAre("Failed to find any IO-Link Master on the network!\n"));
  EXPECT_THAT(Logged(), ElementsAre("APP \"Scan Network\" failed to find any IO-Link Master on the network."));
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.panes, ElementsAre("193:Scanning ...", "192:Busy", "193:", "192:Ready "));
}

TEST_F(IoLinkTest, ScanErrorIsSilent) {
  jx.result = -1;
  // A failed discovery is kept apart from an empty one: neither a box nor a log entry appears,
  // although the returned number is the same.
  EXPECT_EQ(io->IOLinkScanNetwork(), 1);
  EXPECT_THAT(boxes.boxes, IsEmpty());
  EXPECT_THAT(Logged(), IsEmpty());
  EXPECT_THAT(waits, ElementsAre(1000, 1000));
}

TEST_F(IoLinkTest, ScanOfKnownMastersDeletesTheFolderItMadeElseShowsIt) {
  Add(Master("Known", "JX1", "10.1.2.3"));
  jx.entries = {Entry("JX1", {10, 1, 2, 3})};
  io->IOLinkScanNetwork();
  // The only answer belongs to a known row, so nothing is left to put into a folder, and none may
  // remain.
  EXPECT_FALSE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, IsEmpty());

  // Now the folder exists before the scan. The layer must not remove a folder it did not make,
  // even when it adds nothing to it.
  ASSERT_EQ(table.AddFolderNode("ROOT", "Scan Results"), 1);
  io->IOLinkScanNetwork();
  EXPECT_TRUE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
}

TEST_F(IoLinkTest, ScanAddsAMasterAnsweringTwiceOnce) {
  // Neither answer has a row when the scan starts, so a comparison with the old rows alone would
  // add both.
  jx.entries = {Entry("JX7", {10, 1, 2, 7}), Entry("JX7", {10, 1, 2, 7})};
  io->IOLinkScanNetwork();
  int masters = 0;
  // Adds one for each used row that is a master; folders and free rows add nothing.
  for (const DeviceRecord& r : table.Snapshot()) masters += r.InUse == 1 && r.Kind == DeviceKind::IoLinkMaster;
  EXPECT_EQ(masters, 1);
}

// ---- Update rules.

struct UpdateCase {
  // One rule: how the default row and the default record are altered, the number expected back,
  // and the device events expected in the log. An empty function leaves its side as it is.
  const char* what;
  std::function<void(DeviceRecord&)> row;
  std::function<void(JxDeviceRecord&)> entry;
  int changed;
  std::vector<std::string> events;
};

class IoLinkUpdateTest : public IoLinkTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(IoLinkUpdateTest, FlagAndEvents) {
  const UpdateCase& c = GetParam();
  DeviceRecord r = Master("M", "JX1", "10.1.2.3");
  // Calling an empty std::function throws, hence the check here and for the record below.
  if (c.row) c.row(r);
  const int index = Add(r);
  JxDeviceRecord e = Entry("JX1", {10, 1, 2, 3});
  if (c.entry) c.entry(e);
  EXPECT_EQ(io->IOLinkUpdateDeviceFromDiscovery(e, index), c.changed) << c.what;
  std::vector<std::string> device;
  for (const std::string& t : Logged()) {
    // Drops the prefix of 7 characters, so the table of cases can list the bare event text.
    // Entries of other categories are ignored.
    if (t.rfind("DEVICE ", 0) == 0) device.push_back(t.substr(7));
  }
  EXPECT_EQ(device, c.events) << c.what;
}

// Shared by the cases where an answer brings a row back on line and logs it.
const char* kOnline = "Status of device \"M\" changed to \"ON-LINE\"";

INSTANTIATE_TEST_SUITE_P(
    Rules, IoLinkUpdateTest,
    ::testing::Values(
        UpdateCase{"nothing differs", {}, {}, 0, {}},
        UpdateCase{"software",
                   {},
                   [](JxDeviceRecord& e) { Put(e.SoftwareVersion, 64, "2.2.0"); },
                   1,
                   {"Software on device \"M\" changed to \"2.2.0\""}},
        UpdateCase{"capability byte alone", {}, [](JxDeviceRecord& e) { e.CapabilityFlags = 0x0C; }, 0, {}},
        UpdateCase{"empty serial taken silently", [](DeviceRecord& r) { r.SerialNumber.clear(); }, {}, 0, {}},
        UpdateCase{"empty MAC taken", [](DeviceRecord& r) { r.MacAddress.clear(); }, {}, 1, {}},
        UpdateCase{"off line", [](DeviceRecord& r) { r.Status = DeviceStatus::OffLine; }, {}, 1, {kOnline}},
        UpdateCase{"rebooting", [](DeviceRecord& r) { r.Status = DeviceStatus::Rebooting; }, {}, 1, {kOnline}},
        UpdateCase{
            "unconfirmed: no event", [](DeviceRecord& r) { r.Status = DeviceStatus::OnLineUnconfirmed; }, {}, 1, {}},
        UpdateCase{"flashing stays", [](DeviceRecord& r) { r.Status = DeviceStatus::LedsFlashing; }, {}, 0, {}},
        UpdateCase{"address",
                   {},
                   [](JxDeviceRecord& e) { e.CurrentIpAddress[3] = 9; },
                   1,
                   {"IP address of device \"M\" changed to \"10.1.2.9\""}},
        UpdateCase{"mask alone",
                   {},
                   [](JxDeviceRecord& e) { e.CurrentSubnetMask[2] = 0; },
                   0,
                   {"Subnet mask of device \"M\" changed to \"255.255.0.0\""}},
        UpdateCase{"gateway alone",
                   {},
                   [](JxDeviceRecord& e) { e.CurrentDefaultGateway[3] = 254; },
                   0,
                   {"Default gateway of device \"M\" changed to \"10.1.2.254\""}},
        UpdateCase{"IP mode alone", {}, [](JxDeviceRecord& e) { e.Dhcp = 0; }, 0, {}},
        UpdateCase{"model",
                   {},
                   [](JxDeviceRecord& e) { Put(e.ModelName, 32, "IOLM 4-PN"); },
                   1,
                   {"Device Model of device \"M\" : \"IOLM 4-PN\""}},
        UpdateCase{"another code",
                   [](DeviceRecord& r) { r.ModelCode = "JX-4MB"; },
                   {},
                   1,
                   {"Device Model of device \"M\" : \"IOLM 8-PN\""}}));

TEST_F(IoLinkTest, UpdateTakesModeDetectionAndCapabilityAndFindsTheRowByMac) {
  DeviceRecord r = Master("M", "", "10.1.2.3");
  r.DetectionType = DetectionType::Remote;
  r.IpMode = IpMode::Static;
  Add(r);
  // The constant stands in place of a row index and makes the call look for the row by MAC
  // address, which works here although the row has no serial number. All four fields checked below
  // are taken, yet the result is 0, since none of them counts as a change.
  EXPECT_EQ(io->IOLinkUpdateDeviceFromDiscovery(Entry("JX1", {10, 1, 2, 3}), CIoLinkLayer::kFindRowByMac), 0);
  const DeviceRecord after = Row("M");
  EXPECT_EQ(after.DetectionType, DetectionType::Local);
  EXPECT_EQ(after.IpMode, IpMode::Dhcp);
  EXPECT_EQ(after.CapabilityFlags, 0x05);
  EXPECT_EQ(after.SerialNumber, "JX1");
  // No row with that MAC: nothing changes.
  EXPECT_EQ(io->IOLinkUpdateDeviceFromDiscovery(Entry("JX9", {10, 1, 2, 9}, 9), CIoLinkLayer::kFindRowByMac), 0);
}

// ---- Refresh and polling.

TEST_F(IoLinkTest, RefreshAsksBySerialNumberElseByAddress) {
  Add(Master("BySerial", "JX1", "10.1.2.3"));
  DeviceRecord noSerial = Master("ByAddress", "", "10.1.2.4");
  // Its own MAC address, matching the last byte 2 in the second answer, keeps the two rows apart.
  noSerial.MacAddress = "00:C0:4E:60:00:02";
  Add(noSerial);
  jx.entries = {Entry("JX1", {10, 1, 2, 3})};
  EXPECT_EQ(io->IOLinkRefreshDevice("BySerial"), 0);
  jx.entries = {Entry("JX2", {10, 1, 2, 4}, 2)};
  // Zero although the row receives the serial number JX2: filling an empty one is not reported as
  // a change.
  EXPECT_EQ(io->IOLinkRefreshDevice("ByAddress"), 0);
  // With a serial number the query is a broadcast that names it; without one it goes to the row's
  // address and names nothing.
  EXPECT_THAT(jx.calls,
              ElementsAre(JxCall{"discovery", "255.255.255.255", "JX1"}, JxCall{"discovery", "10.1.2.4", "(null)"}));
  EXPECT_FALSE(jx.dirtyBuffer);
}

TEST_F(IoLinkTest, RefreshWithNoneOrSeveralAnswersGoesOffLineOnce) {
  Add(Master("M", "JX1", "10.1.2.3"));
  // Two answers to a query for one master are as useless as none, so both lists must lead to the
  // same result.
  for (const auto& answers : {std::vector<JxDeviceRecord>{Entry("JX1", {10, 1, 2, 3}), Entry("JX1", {10, 1, 2, 3})},
                              std::vector<JxDeviceRecord>{}}) {
    // Puts the row on line again for each round, so that both rounds have a change to report. This
    // call writes no event itself, as the log below holds only the two from the refreshes.
    table.SetNodeStatus("M", DeviceStatus::OnLine);
    jx.entries = answers;
    EXPECT_EQ(io->IOLinkRefreshDevice("M"), 1);
    EXPECT_EQ(Row("M").Status, DeviceStatus::OffLine);
  }
  // Already off line: no change, no event.
  EXPECT_EQ(io->IOLinkRefreshDevice("M"), 0);
  jx.result = -1;
  EXPECT_EQ(io->IOLinkRefreshDevice("M"), 0);
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Status of device \"M\" changed to \"OFF-LINE\"",
                                    "DEVICE Status of device \"M\" changed to \"OFF-LINE\""));
  // All four refreshes write the debug line: two answers, no answer, already off line, and the
  // library's error. Only the first two also log an event.
  EXPECT_EQ(debug.size(), 4u);
  EXPECT_EQ(debug[0], "Device didn't respond to the query!\n");
}

TEST_F(IoLinkTest, ARowThatChangedDuringTheDiscoveryIsLeftAlone) {
  Add(Master("M", "JX1", "10.1.2.3"));
  JxDeviceRecord e = Entry("JX1", {10, 1, 2, 9});
  jx.entries = {e};
  // Another thread renames the row while the library waits for answers.
  jx.during = [this] { table.ModifyNode("M", [](DeviceRecord& r) { r.Name = "Other"; }); };
  // The row found before the query no longer has the name that was asked for, so the answer is
  // dropped and the call reports no change.
  EXPECT_EQ(io->IOLinkRefreshDevice("M"), 0);
  EXPECT_EQ(Row("Other").IpAddress, "10.1.2.3");
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(IoLinkTest, PollMatchesBySerialAndMarksTheSilentOffLineWithoutEvents) {
  Add(Master("A", "JX1", "10.1.2.3"));
  DeviceRecord b = Master("B", "JX2", "10.1.2.4");
  b.MacAddress = "00:C0:4E:60:00:02";
  Add(b);
  JxDeviceRecord e = Entry("JX1", {10, 1, 2, 3});
  e.CurrentSubnetMask[2] = 0;  // a mask change alone reports no change
  jx.entries = {e};
  // B is off line before the poll and still makes it return 1. A refresh in the same situation
  // returns 0.
  table.SetNodeStatus("B", DeviceStatus::OffLine);
  EXPECT_EQ(io->IOLinkPollAll(), 1);  // B had no answer
  EXPECT_EQ(Row("A").SubnetMask, "255.255.0.0");
  EXPECT_EQ(Row("B").Status, DeviceStatus::OffLine);
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Subnet mask of device \"A\" changed to \"255.255.0.0\""));

  // Without answers every master goes off line silently.
  jx.entries.clear();
  // A goes off line here and is reported in the result, but the log keeps its single entry from
  // the first poll.
  EXPECT_EQ(io->IOLinkPollAll(), 1);
  EXPECT_EQ(Row("A").Status, DeviceStatus::OffLine);
  EXPECT_EQ(Logged().size(), 1u);
  // Polling leaves the status bar alone, unlike a scan.
  EXPECT_THAT(ui.panes, IsEmpty());
}

TEST_F(IoLinkTest, PollWithOnlyTheMaskChangedReportsNoChange) {
  Add(Master("A", "JX1", "10.1.2.3"));
  JxDeviceRecord e = Entry("JX1", {10, 1, 2, 3});
  e.CurrentSubnetMask[2] = 0;
  jx.entries = {e};
  // No master is silent this time, so the 0 shows that the new mask is taken over without being
  // counted.
  EXPECT_EQ(io->IOLinkPollAll(), 0);
  EXPECT_EQ(Row("A").SubnetMask, "255.255.0.0");
}

// ---- Reboot, network restart, IP settings.

TEST_F(IoLinkTest, RebootAndRestartSetTheStatusAndLog) {
  Add(Master("M", "JX1", "10.1.2.3"));
  EXPECT_EQ(io->IOLinkReboot("M"), 1);
  EXPECT_EQ(Row("M").Status, DeviceStatus::Rebooting);
  // Any of the two error numbers tried here, -4 and -1, leads to the same outcome.
  jx.commandResult = -4;
  EXPECT_EQ(io->IOLinkRestartNetwork("M"), 0);
  // A network restart shares the statuses and the log texts of a reboot; only the debug line names
  // which of them failed.
  EXPECT_EQ(Row("M").Status, DeviceStatus::RebootFailed);
  jx.commandResult = -1;
  EXPECT_EQ(io->IOLinkReboot("M"), 0);
  EXPECT_THAT(jx.calls, ElementsAre(JxCall{"reboot", "10.1.2.3", "JX1"}, JxCall{"restart", "10.1.2.3", "JX1"},
                                    JxCall{"reboot", "10.1.2.3", "JX1"}));
  EXPECT_THAT(debug, ElementsAre("Cannot reboot network for device 00:C0:4E:60:00:01\n",
                                 "Cannot reboot device 00:C0:4E:60:00:01\n"));
  EXPECT_THAT(Logged(), ElementsAre("DEVICE \"M\" is rebooting", "DEVICE \"M\" failed to reboot",
                                    "DEVICE \"M\" failed to reboot"));
  // Through the table's dispatch.
  jx.commandResult = 0;
  EXPECT_EQ(io->IOLinkReboot("M"), 1);
}

TEST_F(IoLinkTest, IpSettingsAreBuiltFromTheRowAndSentToTheCurrentAddress) {
  DeviceRecord m = Master("M", "JX1", "192.168.7.20");
  m.SubnetMask = "255.255.0.0";
  // An empty gateway is accepted and sent as four zero bytes, whereas a malformed one is refused,
  // as the next test shows.
  m.DefaultGateway = "";
  m.IpMode = IpMode::Static;
  Add(m);
  DeviceRecord current = m;
  // The row already holds the new address, so the address the master still answers at has to come
  // from this copy.
  current.IpAddress = "10.1.2.3";
  // Without the current settings there is no destination. The call returns 0 and sends nothing,
  // which the count of one call below confirms.
  EXPECT_EQ(io->IOLinkSetIPSettings("M", nullptr), 0);
  EXPECT_EQ(io->IOLinkSetIPSettings("M", &current), 1);
  ASSERT_EQ(jx.calls.size(), 1u);
  EXPECT_EQ(jx.calls[0], (JxCall{"ip", "10.1.2.3", "JX1"}));
  const std::uint8_t expected[16] = {192, 168, 7, 20, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&jx.lastSettings, expected, 16), 0);
  // Static mode in the row is sent as a DHCP value of 0.
  EXPECT_EQ(jx.lastSettings.Dhcp, 0);
  EXPECT_EQ(jx.lastSettings.SecondFlag, -1);
  EXPECT_EQ(jx.lastSettings.TextSetting[0], 0);
  jx.commandResult = -4;
  EXPECT_EQ(io->IOLinkSetIPSettings("M", &current), 0);
  // A failed command returns 0 but leaves the status as it was and logs nothing, unlike a failed
  // reboot.
  EXPECT_EQ(Row("M").Status, DeviceStatus::OnLine);
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(IoLinkTest, IpSettingsThatAreNotIPv4AreRefusedBeforeAnythingIsSent) {
  // Numbers above 255, too few and too many parts, letters, and a leading space. Each is tried in
  // each of the four addresses, which makes 24 runs.
  for (const char* bad : {"300.1.2.3", "10.1.2", "10.1.2.3.4", "a.b.c.d", " 10.1.2.3", "1.2.3.256"}) {
    for (int field = 0; field < 4; ++field) {
      DeviceRecord m = Master("M", "JX1", "10.1.2.3");
      DeviceRecord current = m;
      if (field == 0) m.IpAddress = bad;
      if (field == 1) m.SubnetMask = bad;
      if (field == 2) m.DefaultGateway = bad;
      if (field == 3) current.IpAddress = bad;
      // The row has the same name in every run, so the table is emptied before the next one goes
      // in.
      table.ResetNodes();
      Add(m);
      EXPECT_EQ(io->IOLinkSetIPSettings("M", &current), 0) << bad << " in field " << field;
    }
  }
  // Checked once after all runs: a single call to the library in any of them would show here.
  EXPECT_THAT(jx.calls, IsEmpty());
}

// ---- Firmware kinds.

struct KindCase {
  // One file to build and the kind expected for it, with 0 for none. The name is only for the
  // failure message.
  const char* what;
  std::string head;  // placed at the offset, the rest of the file is filler
  std::size_t offset;
  std::size_t size;
  int kind;
};

std::vector<KindCase> KindCases() {
  std::vector<KindCase> cases;
  // Each kind in this list is recognised by a text and by a row of digits, so both lead to the
  // same number.
  const std::pair<const char*, int> magics[] = {{"Vardane JFSS", 1}, {"5316620", 1},        {"Vardane U-Boot", 2},
                                                {"2749053", 2},      {"Vardane uImage", 3}, {"5316627", 3}};
  for (const auto& [magic, kind] : magics) {
    // The offsets depend on the length. For the first entry with 12 characters the last accepted
    // start is 63 - 12 = 51, which ends before byte 63; a start at 52 reaches byte 63 and is no
    // longer found.
    const std::size_t len = std::strlen(magic);
    cases.push_back({magic, magic, 0, 4096, kind});
    cases.push_back({magic, magic, 63 - len, 4096, kind});  // the last start position tried
    cases.push_back({magic, magic, 64 - len, 4096, 0});     // would end exactly at byte 64
  }
  cases.push_back({"ar archive", "!<arch>\n", 0, 4096, 4});
  // The eighth byte is not compared, so seven characters decide.
  cases.push_back({"ar, any eighth byte", "!<arch>X", 0, 4096, 4});
  // Unlike the other marks, this one counts only at the very start of the file.
  cases.push_back({"ar not at 0", "!<arch>\n", 1, 4096, 0});
  // The mark of kind 3 comes first in the file, but kind 1 is tested earlier and wins.
  cases.push_back({"order decides", "Vardane uImage Vardane JFSS", 0, 4096, 1});
  // A file of 64 bytes is too short even with a valid mark; one more byte is enough, as the next
  // case shows.
  cases.push_back({"64 bytes", "Vardane JFSS", 0, 64, 0});
  cases.push_back({"65 bytes", "Vardane JFSS", 0, 65, 1});
  cases.push_back({"nothing", "ELF", 0, 4096, 0});
  return cases;
}

TEST(IoLinkFirmwareKind, TableOverFiles) {
  TempDir dir;
  int n = 0;
  for (const KindCase& c : KindCases()) {
    const std::string path = dir.File("fw" + std::to_string(n++));
    // The filler is the letter Z, which occurs in none of the marks, so only the head can be
    // recognised.
    std::string bytes(c.size, '\x5a');
    bytes.replace(c.offset, c.head.size(), c.head);
    // Keeps the size exact if a head should run past the end of the file; with the present cases
    // it changes nothing.
    bytes.resize(c.size);
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(GetFirmwareFileKind(path), c.kind) << c.what << " at " << c.offset << ", " << c.size << " bytes";
  }
  // An empty path, a missing file and a folder all give 0, the same answer as a file of no known
  // kind.
  EXPECT_EQ(GetFirmwareFileKind(""), 0);
  EXPECT_EQ(GetFirmwareFileKind(dir.File("missing")), 0);
  EXPECT_EQ(GetFirmwareFileKind(dir.Path().string()), 0);  // a folder
  EXPECT_STREQ(FirmwareUploadPath(1), "/api/firmware/image/apps");
  EXPECT_STREQ(FirmwareUploadPath(2), "/api/firmware/image/U-Boot-Code");
  EXPECT_STREQ(FirmwareUploadPath(3), "/api/firmware/image/uImage-Primary");
  EXPECT_STREQ(FirmwareUploadPath(4), "/api/firmware/package");
  // Kind 0 has no path, so a caller must check for null before using the result as text.
  EXPECT_EQ(FirmwareUploadPath(0), nullptr);
}

// ---- Files, replies, models.

TEST(IoLinkFiles, HeaderAndTextWithCrLf) {
  DeviceRecord r;
  r.Name = "Line 3";
  r.MacAddress = "00:C0:4E:60:00:01";
  r.SerialNumber = "JX1";
  r.ModelCode = "JX-8PN";
  r.SoftwareVersion = "2.1.3";
  // The text has no line feed at its end, and none is added. The last argument chooses the first
  // line of the header.
  EXPECT_EQ(IoLinkDataFileText(r, "{\n  \"a\": 1\n}", false),
            "//DEVICE CONFIGURATION DATA\r\n//Device Name = Line 3\r\n//MAC Address = 00:C0:4E:60:00:01\r\n"
            "//Serial Number = JX1\r\n//Device Model = JX-8PN\r\n//Software Version = 2.1.3\r\n\r\n"
            "{\r\n  \"a\": 1\r\n}");
  EXPECT_EQ(IoLinkDataFileText(r, "x\n", true).substr(0, 27), "//DEVICE DIAGNOSTICS DATA\r\n");
  // The single line feed becomes CR LF, with nothing after it.
  EXPECT_EQ(IoLinkDataFileText(r, "x\n", true).substr(IoLinkDataFileText(r, "x\n", true).size() - 3), "x\r\n");
}

TEST(IoLinkReplies, FailureTest) {
  // A reply fails when it is empty or contains the document type mark anywhere, not only at its
  // start.
  EXPECT_TRUE(IoLinkReplyFailed(""));
  EXPECT_TRUE(IoLinkReplyFailed("<!DOCTYPE html><p>404</p>"));
  EXPECT_TRUE(IoLinkReplyFailed("ok <!DOCTYPE"));
  EXPECT_FALSE(IoLinkReplyFailed("<!doctype html>"));  // the test is exact
  EXPECT_FALSE(IoLinkReplyFailed("OK"));
}

TEST(IoLinkModels, ShortCodesAndPictures) {
  // The long name is replaced by its short code. The comparison is exact, so the same name in
  // lower case below is returned unchanged, as is any other unknown name.
  EXPECT_EQ(IOLinkShortModelCode("Jaxter IO-Link Master 4 Modbus TCP"), "JX-4MB");
  EXPECT_EQ(IOLinkShortModelCode("jaxter io-link master 4 modbus tcp"), "jaxter io-link master 4 modbus tcp");
  EXPECT_EQ(IOLinkShortModelCode("***"), "***");
  // A master's record holds 31 characters of its long name; each still finds its row.
  for (const IoLinkModelRow& row : IoLinkModelTable()) {
    // This row marks the end of the real models.
    if (std::string_view(row.Code) == "***") break;
    JxDeviceRecord e{};
    // Cuts the long name the way a master's record does: at most one character less than the
    // field, with the terminating zero already there from the initialisation.
    std::strncpy(e.ModelName, row.LongName, sizeof e.ModelName - 1);
    EXPECT_EQ(IOLinkShortModelCode(std::string(e.ModelName)), row.Code) << row.LongName;
  }
  // A shorter name that merely begins a row's name is no match.
  EXPECT_EQ(IOLinkShortModelCode("Jaxter IO-Link Master 4"), "Jaxter IO-Link Master 4");
  EXPECT_TRUE(IOLinkUseSideBySidePictures(std::string("JX-8EIP")));
  // An unknown model is treated like one with side by side pictures.
  EXPECT_TRUE(IOLinkUseSideBySidePictures(std::string("unknown")));
}

// ---- The web operations refuse a master they cannot reach without sending anything.

TEST_F(IoLinkTest, WebOperationsWithoutAReachableMasterSendNothing) {
  Add(Master("Off", "JX1", "10.1.2.3", DeviceStatus::OffLine));
  DeviceRecord zero = Master("Zero", "JX2", "0.0.0.0");
  zero.MacAddress = "00:C0:4E:60:00:02";
  Add(zero);
  // Three reasons for refusal: the row is off line, its address is all zeros, or there is no such
  // row.
  for (const char* name : {"Off", "Zero", "Missing"}) {
    const int before = table.GetNodeStatus(name);
    EXPECT_EQ(io->IOLinkFactoryReset(name), 0);
    io->IOLinkTrackerOn(name);
    io->IOLinkTrackerOff(name);
    EXPECT_EQ(io->IOLinkGetData(name, kApiConfigData), "");
    // The file only has to exist, so that the refusal comes from the master and not from the file.
    EXPECT_EQ(io->IOLinkLoadConfiguration("/etc/hostname", name), 0);
    // None of the calls above may leave a failure status behind, although a refused reset or
    // locator call from a reachable master would.
    EXPECT_EQ(table.GetNodeStatus(name), before) << name;
  }
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(IoLinkTest, UploadToAnOffLineMasterFailsAndKeepsUploadingStatus) {
  Add(Master("Off", "JX1", "10.1.2.3", DeviceStatus::OffLine));
  TempDir dir;
  const std::string path = dir.File("fw.bin");
  // A valid image of 112 bytes, so the upload fails because of the master's status and not because
  // of the file.
  std::ofstream(path, std::ios::binary) << std::string("Vardane JFSS") + std::string(100, '\0');
  EXPECT_EQ(io->IOLinkUploadFirmware(path, "Off"), 0);
  // The status is set before the master is found to be out of reach, and the failure does not take
  // it back.
  EXPECT_EQ(Row("Off").Status, DeviceStatus::UploadingFirmware);
  EXPECT_THAT(ui.panes, ElementsAre("193:Uploading Firmware ...", "192:Busy", "193:", "192:Ready "));
  EXPECT_THAT(ui.progress, ElementsAre("Uploading firmware to \"Off\"", "Please wait ..."));
  // One second for each of the two progress texts, on the failing path too.
  EXPECT_THAT(waits, ElementsAre(1000, 1000));
}

// ---- The device table's dispatch reaches the layer.

TEST_F(IoLinkTest, TableDispatchReachesTheLayer) {
  FamilyLayers layers;
  layers.ioLink = io.get();
  table.SetFamilyLayers(layers);
  Add(Master("M", "JX1", "10.1.2.3"));
  EXPECT_EQ(table.RebootNode("M"), 1);
  EXPECT_EQ(Row("M").Status, DeviceStatus::Rebooting);
  jx.entries = {Entry("JX1", {10, 1, 2, 3})};
  // The reboot left the status at Rebooting, so the answer brings the row on line and counts as a
  // change.
  EXPECT_EQ(table.RefreshNode("M"), 1);
  EXPECT_EQ(Row("M").Status, DeviceStatus::OnLine);
  // The table belongs to the base fixture and outlives the layer, so it must let go of the pointer
  // before the layer is destroyed.
  table.SetFamilyLayers({});
}

}  // namespace
}  // namespace lh::console::test
