// The device-server layer end to end: LHLib's layer-2 logic through lhdrvd to simulated
// device servers (l2devsim) in network namespaces; once with the real libLHLib.so.
#include "core/deviceserver/lhlib_protocol.hpp"
#include "discovery_fixture.hpp"
#include "l2_net.hpp"
#include "library_protocol.hpp"
#include "loaded_layer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cctype>

namespace lh::console::test {
namespace {

using lh::test::L2Net;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const lhlib::Timings kFast{100, 200, 30, 300};

// Builds one section of the simulator's configuration. The result starts with its own header and
// ends in a newline, so several devices are combined by adding the strings.
std::string SimDevice(const std::string& mac, const std::string& extra) {
  return "[device]\nmac = " + mac + "\nbroadcast_delay_ms = 10\n" + extra + "\n";
}

const std::string kSimHeader = "[simulator]\nspread_ms = 40\n";

// A: DS-1, secured, serial and boot loader time-out. B: second hardware line. C: a grace-line
// model. F: a MAC prefix the console does not know.
const std::string kDevA = SimDevice("02:5A:C7:07:00:01",
                                    "name = Calvorin 10.2\ncapabilities = 0x0C\nboot_timeout = 7\n"
                                    "item7 = 002A00000009\nstored = 10.0.0.11/255.255.255.0/10.0.0.1");
const std::string kDevB = SimDevice("02:5A:C7:21:00:02",
                                    "hardware_line = 1\nprogram_id = 1\napps = 1:9.3\n"
                                    "stored = 0.0.0.0/0.0.0.0/0.0.0.0\ncurrent = 10.0.0.12/255.255.0.0/10.0.0.254");
const std::string kDevC = SimDevice("02:5A:C7:15:00:03", "stored = 10.0.0.13/255.255.255.0/10.0.0.1");
const std::string kDevF = SimDevice("02:77:77:07:00:04", "stored = 10.0.0.14/255.255.255.0/10.0.0.1");

// Puts LHLib's logic in the place of the fake protocol and keeps the rest of the fixture. A test
// first starts the simulated segment with Devices, then calls UseLibrary, and after that uses
// layer; later calls of Devices change the segment under the same layer.
class DiscoveryNetnsTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    DiscoveryTest::SetUp();
    net = std::make_unique<L2Net>(1);
    net->StartService();
    // Addresses for the TCP side: the host's, and those the simulated devices listen on.
    net->host->RunChecked({"ip", "addr", "add", "10.0.0.1/24", "dev", "lan0"});
    for (const char* a : {"10.0.0.2/24", "10.0.0.11/24", "10.0.0.21/24", "10.0.0.88/24"}) {
      net->segments[0]->RunChecked({"ip", "addr", "add", a, "dev", "sim0"});
    }
  }
  // (Re)starts the simulated segment with these devices.
  void Devices(const std::string& config) {
    // The old simulator has to stop first, or two of them would answer on sim0, possibly for the
    // same MAC.
    if (sim) sim->Stop();
    sim =
        &lh::test::StartSim(net->topo, *net->segments[0], "sim0", "devs" + std::to_string(++sims), kSimHeader + config);
  }
  // The layer over LHLib's logic with short waits.
  void UseLibrary() {
    library = net->MakeLibrary(kFast);
    ASSERT_TRUE(library->ListAdapters());
    protocol = std::make_unique<LibraryProtocol>(*library);
    Rewire(protocol.get());
  }
  // Builds a new layer over the same table, settings and event log: rows and log entries stay,
  // while what the old layer kept in itself is gone.
  void Rewire(DeviceServerProtocol* p) {
    DeviceServerServices s;
    s.table = &table;
    s.settings = &settings;
    s.eventLog = &eventLog;
    s.boxes = &boxes;
    s.protocol = p;
    s.secure = &secure;
    s.ui = &ui;
    DeviceServerTimings t;
    // Returns at once and, unlike the fixture's version, notes nothing, so waits stays empty after
    // UseLibrary.
    t.wait = [](std::chrono::milliseconds) {};
    layer = std::make_unique<CDeviceServerLayer>(s, t);
  }

  std::unique_ptr<L2Net> net;
  // Points at the process StartSim returned by reference and does not own it; null until the first
  // call of Devices.
  lh::test::Process* sim = nullptr;
  // Numbers the simulators, so a restarted one gets a name of its own: devs1, devs2 and so on.
  int sims = 0;
  std::unique_ptr<lhlib::Library> library;
  std::unique_ptr<LibraryProtocol> protocol;
};

TEST_F(DiscoveryNetnsTest, ScanFillsScanResults) {
  Devices(kDevA + kDevB + kDevC + kDevF);
  UseLibrary();
  EXPECT_EQ(layer->ScanNetwork(), 1);

  ASSERT_TRUE(table.IsFolder("Scan Results"));
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
  // A found device is named after the last three octets of its MAC: 02:5A:C7:07:00:01 becomes
  // "Device 07:00:01".
  const DeviceRecord a = Row("Device 07:00:01");
  EXPECT_EQ(a.ParentName, "Scan Results");
  EXPECT_EQ(a.ModelCode, "DS-1");
  EXPECT_EQ(a.Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(a.SoftwareVersion, "Calvorin 10.2");
  // Comes from item7 = 002A00000009: the first four hex digits, 002A, are 42 and give "0042"; the
  // rest is 9 and gives "000009".
  EXPECT_EQ(a.SerialNumber, "0042-000009");
  EXPECT_EQ(a.IpAddress, "10.0.0.11");
  const DeviceRecord b = Row("Device 21:00:02");
  EXPECT_EQ(b.ModelCode, "KX-EX1");
  EXPECT_EQ(b.Kind, DeviceKind::DeviceServerSecondLine);
  // The simulator is given 9.3; the minor number is shown with two digits, as 9.03.
  EXPECT_EQ(b.SoftwareVersion, "Sarovane 9.03");
  EXPECT_EQ(b.IpAddress, "10.0.0.12");
  EXPECT_EQ(b.SubnetMask, "255.255.0.0");
  EXPECT_EQ(Row("Device 15:00:03").ModelCode, "RTS-4");
  // A negative index means that no row has this MAC.
  EXPECT_LT(table.FindNodeIndexByMac("02:77:77:07:00:04"), 0) << "a model the console does not know";
  // Four devices answer, and the one with the unknown prefix gets no row, which leaves 3.
  EXPECT_EQ(Row("Scan Results").OnlineChildCount, 3);
  const auto logged = Logged();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& e) { return e.find("detected a new device") != std::string::npos; }),
            3);

  // A second scan finds them all known: nothing is added and the folder stays current.
  ui.folders.clear();
  EXPECT_EQ(layer->ScanNetwork(), 1);
  EXPECT_THAT(ui.folders, ElementsAre("Scan Results"));
  // Still 3 and not 6: the second scan matched the devices to their rows.
  EXPECT_EQ(Row("Scan Results").OnlineChildCount, 3);
}

TEST_F(DiscoveryNetnsTest, RefreshOneDeviceByItsMac) {
  Devices(kDevA + kDevC);
  UseLibrary();
  DeviceRecord r =
      Server("Lab", {0x02, 0x5A, 0xC7, 0x07, 0x00, 0x01}, "10.0.0.99", DeviceStatus::OffLine, DetectionType::Local);
  Add(r);
  EXPECT_EQ(layer->RefreshDevice("Lab", 1), 1);
  const DeviceRecord d = Row("Lab");
  EXPECT_EQ(d.Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(d.SoftwareVersion, "Calvorin 10.2");
  EXPECT_EQ(d.BootTimeout, 7);
  EXPECT_EQ(d.SerialNumber, "0042-000009");
  EXPECT_EQ(d.IpAddress, "10.0.0.11");
  EXPECT_EQ(d.IpMode, IpMode::Static);
  // ElementsAre checks the order as well as the texts, and allows nothing more: the new serial
  // number and boot time-out are taken over without a log entry.
  EXPECT_THAT(Logged(), ElementsAre("DEVICE Software on device \"Lab\" changed to \"Calvorin 10.2\"",
                                    "DEVICE Status of device \"Lab\" changed to \"ON-LINE (Secured)\"",
                                    "DEVICE IP address of device \"Lab\" changed to \"10.0.0.11\""));
}

// The status table over the network: the segment's devices change between polling steps.
struct NetStep {
  // This is more than a label: PollingSteps picks the device by the word "grace" in it, and the
  // test's name is made from it. Rewording a case can change what it tests.
  const char* what;
  // Has as many entries as statuses, since each step polls once. An empty string stands for a
  // segment without devices.
  std::vector<std::string> segments;  // the simulated devices of each step
  std::vector<int> statuses;          // the row's status after each step
  std::vector<std::string> events;    // device events after the first step
};

class NetStatusTable : public DiscoveryNetnsTest, public ::testing::WithParamInterface<NetStep> {};

TEST_P(NetStatusTable, PollingSteps) {
  const NetStep& c = GetParam();
  const bool grace = std::string(c.what).find("grace") != std::string::npos;
  // The MAC and the address of the row must match kDevC for the grace cases and kDevA for the
  // others, or the first poll would not find the device.
  const Mac mac = grace ? Mac{0x02, 0x5A, 0xC7, 0x15, 0x00, 0x03} : Mac{0x02, 0x5A, 0xC7, 0x07, 0x00, 0x01};
  Add(Server("D", mac, grace ? "10.0.0.13" : "10.0.0.11", DeviceStatus::OffLine, DetectionType::Local));
  std::vector<int> statuses;
  for (std::size_t step = 0; step < c.segments.size(); ++step) {
    // The simulator is restarted when the configuration changes. For {kDevA, kDevB, kDevB} it is
    // started twice and polled three times, so the last two polls see the same running segment.
    if (step == 0 || c.segments[step] != c.segments[step - 1]) Devices(c.segments[step]);
    if (step == 0) UseLibrary();
    // Drops what the first step logged when the row came on line, so that events lists the later
    // changes alone.
    if (step == 1) eventLog.TruncateFile();
    layer->PollDeviceServers();
    statuses.push_back(Row("D").Status);
  }
  EXPECT_EQ(statuses, c.statuses) << c.what;
  std::vector<std::string> events;
  for (const std::string& e : Logged()) {
    // Leaves out the application's own entries and cuts the 7 characters of "DEVICE ".
    if (e.rfind("DEVICE ", 0) == 0) events.push_back(e.substr(7));
  }
  EXPECT_EQ(events, c.events) << c.what;
}

// The same MAC as kDevA with another software name and address, so the poll has to update the
// known row.
const std::string kDevAMoved = SimDevice("02:5A:C7:07:00:01",
                                         "name = Calvorin 9.03\ncapabilities = 0x0C\n"
                                         "stored = 10.0.0.77/255.255.255.0/10.0.0.1");

// The first two cases show the difference between the lines. DS-1 goes off line at the first poll
// without an answer. RTS-4 first becomes OnLineUnconfirmed, which logs nothing, and goes off line
// at the second miss. If it answers again after one miss, it is back on line and the log stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetStatusTable,
    ::testing::Values(NetStep{"goes silent",
                              {kDevA, kDevB, kDevB},
                              {DeviceStatus::OnLineSecured, DeviceStatus::OffLine, DeviceStatus::OffLine},
                              {"Status of device \"D\" changed to \"OFF-LINE\""}},
                      NetStep{"grace line goes silent",
                              {kDevC, kDevB, kDevB},
                              {DeviceStatus::OnLine, DeviceStatus::OnLineUnconfirmed, DeviceStatus::OffLine},
                              {"Status of device \"D\" changed to \"OFF-LINE\""}},
                      NetStep{"grace line back after one miss",
                              {kDevC, "", kDevC},
                              {DeviceStatus::OnLine, DeviceStatus::OnLineUnconfirmed, DeviceStatus::OnLine},
                              {}},
                      NetStep{"answers from another address",
                              {kDevA, kDevAMoved, kDevAMoved},
                              {DeviceStatus::OnLineSecured, DeviceStatus::OnLineSecured, DeviceStatus::OnLineSecured},
                              {"Software on device \"D\" changed to \"Calvorin 9.03\"",
                               "IP address of device \"D\" changed to \"10.0.0.77\""}},
                      NetStep{"unknown model beside it",
                              {kDevA, kDevA + kDevF},
                              {DeviceStatus::OnLineSecured, DeviceStatus::OnLineSecured},
                              {}}),
    [](const ::testing::TestParamInfo<NetStep>& info) {
      std::string n = info.param.what;
      for (char& ch : n) {
        // GoogleTest accepts letters, digits and underscores in these names, so "goes silent"
        // becomes "goes_silent". The cast is needed because isalnum is undefined for a negative
        // char. Two cases must not end up with the same name.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// The status table over TCP: a remotely detected row, polled while its device answers on
// port 4606 or not.
const std::string kTcpDev =
    SimDevice("02:5A:C7:07:00:21", "version = Calvorin 9.03\nstored = 10.0.0.21/255.255.255.0/10.0.0.1");
// Differs from kTcpDev in its capabilities alone, so the other status expected for it comes from
// that value.
const std::string kTcpDevSecured = SimDevice("02:5A:C7:07:00:21",
                                             "version = Calvorin 9.03\ncapabilities = 0x08\n"
                                             "stored = 10.0.0.21/255.255.255.0/10.0.0.1");
// The connection is accepted but no reply follows, so the poll has to end by giving up on the
// answer and not by a refused connection.
const std::string kTcpDevSilent = SimDevice("02:5A:C7:07:00:21",
                                            "version = Calvorin 9.03\nfault = accept * silent\n"
                                            "stored = 10.0.0.21/255.255.255.0/10.0.0.1");

// One case for a row that is found by its IP address. The row's fields are given apart from the
// device's, so they can disagree. macAfter defaults to the device's own MAC; the mismatch case
// sets it to the row's MAC, because there the row must stay as it was.
struct TcpStep {
  const char* what;
  std::string rowIp, rowMac, rowModel;
  std::vector<std::string> segments;  // the simulated devices of each step
  std::vector<int> statuses;
  std::vector<std::string> events;  // every device event
  std::string macAfter = "02:5A:C7:07:00:21";
};

class TcpStatusTable : public DiscoveryNetnsTest, public ::testing::WithParamInterface<TcpStep> {};

TEST_P(TcpStatusTable, PollingSteps) {
  const TcpStep& c = GetParam();
  // The zero MAC is a placeholder; the case's MAC text and model replace it in the next lines, and
  // both may be ones that Server could not derive, such as an empty MAC with "Unknown".
  DeviceRecord row = Server("D", {}, c.rowIp, DeviceStatus::OffLine, DetectionType::Remote);
  row.MacAddress = c.rowMac;
  row.ModelCode = c.rowModel;
  Add(row);
  if (c.rowIp == "10.0.0.88") {
    // Another address leads to the device: a forwarder on the segment.
    net->topo.Keep(net->segments[0]->Spawn(
        {"socat", "TCP-LISTEN:4606,bind=10.0.0.88,fork,reuseaddr", "TCP:10.0.0.21:4606"}, net->dir + "/socat.log"));
    // A poll sent before socat listens would be refused and leave the row off line, so the test
    // waits for the port.
    ASSERT_TRUE(lh::test::WaitFor(
        [&] {
          // The pipeline's exit status is that of grep, so 0 means that ss listed the listener.
          return net->segments[0]->Run({"sh", "-c", "ss -ltn | grep -q 10.0.0.88:4606"}) == 0;
        },
        std::chrono::seconds(5)));
  }
  std::vector<int> statuses;
  // The TCP queries leave from the host namespace.
  lh::test::NsGuard in(*net->host);
  // Unlike in the layer-2 table, the log is not truncated between steps, so events also has to
  // name the changes of the first poll.
  for (std::size_t step = 0; step < c.segments.size(); ++step) {
    if (step == 0 || c.segments[step] != c.segments[step - 1]) Devices(c.segments[step]);
    if (step == 0) UseLibrary();
    layer->PollDeviceServers();
    statuses.push_back(Row("D").Status);
  }
  EXPECT_EQ(statuses, c.statuses) << c.what;
  // Shows whether the row took over the reported MAC: it does for the empty one and does not for
  // the mismatch.
  EXPECT_EQ(Row("D").MacAddress, c.macAfter) << c.what;
  std::vector<std::string> events;
  for (const std::string& e : Logged()) {
    // As above, this keeps the device entries and removes their 7-character prefix.
    if (e.rfind("DEVICE ", 0) == 0) events.push_back(e.substr(7));
  }
  EXPECT_EQ(events, c.events) << c.what;
}

// A DS-1 row polled over TCP gets no grace: one poll without an answer takes it off line. A row
// whose MAC differs from the reported one becomes MacMismatch and keeps its own MAC. A row without
// a MAC and with the model "Unknown" takes both from the device. Through the forwarder, the
// secured status is expected although kTcpDev sets no capabilities.
INSTANTIATE_TEST_SUITE_P(Cases, TcpStatusTable,
                         ::testing::Values(TcpStep{"answers",
                                                   "10.0.0.21",
                                                   "02:5A:C7:07:00:21",
                                                   "DS-1",
                                                   {kTcpDev, kTcpDev},
                                                   {DeviceStatus::OnLineTcp, DeviceStatus::OnLineTcp},
                                                   {"Status of device \"D\" changed to \"ON-LINE (TCP)\""}},
                                           TcpStep{"answers secured",
                                                   "10.0.0.21",
                                                   "02:5A:C7:07:00:21",
                                                   "DS-1",
                                                   {kTcpDevSecured},
                                                   {DeviceStatus::OnLineTcpSecured},
                                                   {"Status of device \"D\" changed to \"ON-LINE (TCP / Secured)\""}},
                                           TcpStep{"goes silent",
                                                   "10.0.0.21",
                                                   "02:5A:C7:07:00:21",
                                                   "DS-1",
                                                   {kTcpDev, ""},
                                                   {DeviceStatus::OnLineTcp, DeviceStatus::OffLine},
                                                   {"Status of device \"D\" changed to \"ON-LINE (TCP)\"",
                                                    "Status of device \"D\" changed to \"OFF-LINE\""}},
                                           TcpStep{"accepts and never answers",
                                                   "10.0.0.21",
                                                   "02:5A:C7:07:00:21",
                                                   "DS-1",
                                                   {kTcpDev, kTcpDevSilent},
                                                   {DeviceStatus::OnLineTcp, DeviceStatus::OffLine},
                                                   {"Status of device \"D\" changed to \"ON-LINE (TCP)\"",
                                                    "Status of device \"D\" changed to \"OFF-LINE\""}},
                                           TcpStep{"answers from another address",
                                                   "10.0.0.88",
                                                   "02:5A:C7:07:00:21",
                                                   "DS-1",
                                                   {kTcpDev},
                                                   {DeviceStatus::OnLineTcpSecured},
                                                   {"Status of device \"D\" changed to \"ON-LINE (TCP / Secured)\""}},
                                           TcpStep{"answers with another MAC",
                                                   "10.0.0.21",
                                                   "02:5A:C7:09:00:99",
                                                   "DS-4",
                                                   {kTcpDev},
                                                   {DeviceStatus::MacMismatch},
                                                   {"MAC and IP address of device \"D\" don't match"},
                                                   "02:5A:C7:09:00:99"},
                                           TcpStep{"unknown model takes the MAC",
                                                   "10.0.0.21",
                                                   "",
                                                   "Unknown",
                                                   {kTcpDev, kTcpDev},
                                                   {DeviceStatus::OnLineTcp, DeviceStatus::OnLineTcp},
                                                   {"MAC address of device \"D\" : \"02:5A:C7:07:00:21\"",
                                                    "Status of device \"D\" changed to \"ON-LINE (TCP)\"",
                                                    "Device Model of device \"D\" : \"DS-1\""}}),
                         [](const ::testing::TestParamInfo<TcpStep>& info) {
                           std::string n = info.param.what;
                           for (char& ch : n) {
                             // The same replacement as for the layer-2 cases: "answers with
                             // another MAC" becomes "answers_with_another_MAC".
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// The real library: loading it starts the service through lhdrvctl; its exports serve the scan.
TEST(DiscoveryRealLibrary, ScanThroughLibLHLib) {
  LH_REQUIRE_ROOT();
  L2Net net(1);
  // The devices are up before the library is loaded, so they can answer the first scan.
  lh::test::StartSim(net.topo, *net.segments[0], "sim0", "real", kSimHeader + kDevA + kDevB);
  void* so = nullptr;
  {
    // Processes started by the load inherit the namespace of the calling thread, so the service
    // has to be started inside this guard to reach the segment. The scan below runs after the
    // guard has ended.
    lh::test::NsGuard in(*net.host);
    so = dlopen((lh::test::BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ASSERT_NE(so, nullptr) << dlerror();
  LoadedLayer loaded(so);
  CDeviceServerLayer& layer = *loaded.layer;
  CUIStruct& table = loaded.table;
  EXPECT_EQ(layer.ScanNetwork(), 1);
  EXPECT_TRUE(table.IsFolder("Scan Results"));
  // A device that was not found gives a default record, so the check fails with a plain message
  // and an empty optional is not dereferenced.
  EXPECT_EQ(table.GetNode("Device 07:00:01").value_or(DeviceRecord{}).Status, DeviceStatus::OnLineSecured);
  EXPECT_EQ(table.GetNode("Device 21:00:02").value_or(DeviceRecord{}).ModelCode, "KX-EX1");
  // A device that does not answer over TCP goes off line.
  DeviceRecord remote;
  remote.Name = "R";
  remote.Kind = DeviceKind::DeviceServer;
  remote.ParentName = "ROOT";
  remote.IpAddress = "127.0.0.1";
  // Starts as on line, so that the OffLine expected below has to be set by the refresh.
  remote.Status = DeviceStatus::OnLineTcp;
  remote.DetectionType = DetectionType::Remote;
  table.AddDeviceNode(remote);
  layer.RefreshDevice("R", 0);
  // GetNodeStatus reads the table again, as remote is the test's local record.
  EXPECT_EQ(table.GetNodeStatus("R"), DeviceStatus::OffLine);
  EXPECT_EQ(dlclose(so), 0);
}

}  // namespace
}  // namespace lh::console::test
