// The web configuration layer against simulated device servers over a veth pair: each style
// read line for line, the writers' exact queries and bodies from the simulator's log, the
// factory reset and .dc files round-tripped through a device.
#include "webconfig_env.hpp"
#include "websim.hpp"

#include "core/base/console_helpers.hpp"
#include "core/deviceserver/dc_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lh::console::test {
namespace {

constexpr const char* kOldVersion = "Calvorin 8.10";
constexpr const char* kNewVersion = "Calvorin 10.2";
constexpr const char* kProtocolVersion = "PRT Modbus 4.1";

class WebConfigTest : public WebConfigEnv {
 protected:
  void SetUp() override {
    WebConfigEnv::SetUp();
    LH_REQUIRE_ROOT();
  }
};

devsim::web::WebDevice Expected(int n, const std::string& spec) {
  std::string error;
  auto s = devsim::web::ParseWebDeviceSpec("address=10.99.0." + std::to_string(20 + n) + ";" + spec, &error);
  EXPECT_TRUE(s) << error;
  return devsim::web::WebDevice(*s);
}

TEST_F(WebConfigTest, OldStyleReadGivesTheFiveGroupsLineForLine) {
  const std::string spec = "version=Calvorin 8.10;ports=4";
  StartDevices({spec});
  AddDevice("DS", 1, kOldVersion, 4);
  std::vector<std::string> lines = {"stale"};
  config->ReadConfigOldStyle("DS", lines);
  auto device = Expected(1, spec);
  ASSERT_EQ(lines.size(), 5u);
  for (int g = 0; g < 5; ++g) EXPECT_EQ(lines[g], device.OldGroupText(g)) << "group " << g;
  const auto reads = Requests("/goforms/READ");
  ASSERT_EQ(reads.size(), 5u);
  const char* order[] = {"DATA=NETWORK_CONFIG", "DATA=EMAIL_CONFIG", "DATA=RFC1006_CONFIG", "DATA=PORT_CONFIG",
                         "DATA=SECURITY_CONFIG"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(reads[i].verb, "POST");
    EXPECT_EQ(reads[i].query, order[i]);
  }
  EXPECT_EQ(wait.events, (std::vector<std::string>{"show:", "close"}));
}

TEST_F(WebConfigTest, OldStyleReadStopsAtTheFirstFailedGroup) {
  StartDevices({"version=Calvorin 8.10;ports=2;access_error=PORT_CONFIG"});
  AddDevice("DS", 1, kOldVersion, 2);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(Requests("/goforms/READ").size(), 4u);
}

TEST_F(WebConfigTest, ReadersDoNotContactAnOffLineOrAddresslessDevice) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  AddDevice("Off", 1, kOldVersion, 2, 0);
  AddDevice("NoIp", 1, kOldVersion, 2);
  table.ModifyNode("NoIp", [](DeviceRecord& r) { r.IpAddress = "0.0.0.0"; });
  std::vector<std::string> lines = {"x"};
  config->ReadConfigOldStyle("Off", lines);
  EXPECT_TRUE(lines.empty());
  config->ReadConfigNewStyle("NoIp", lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(config->WriteConfigOldStyle("Off", {"42_01"}, {"", "", "", "42_01,\"1\""}), 0);
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(wait.events.empty());
}

TEST_F(WebConfigTest, NewStyleReadConvertsTheDeviceText) {
  StartDevices({"version=Calvorin 10.2;ports=1", "version=Calvorin 10.2;ports=1;empty=READ"});
  AddDevice("New", 1, kNewVersion, 1);
  AddDevice("Empty", 2, kNewVersion, 1);
  std::vector<std::string> lines;
  config->ReadConfigNewStyle("New", lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "10,\"10.99.0.21\",11,\"255.255.255.0\",12,\"10.99.0.1\",15,\"5\"");
  EXPECT_EQ(lines[1],
            "[NETWORK],Ipv4Addr=10.99.0.21,Ipv4Mask=255.255.255.0,Ipv4Gate=0.0.0.0,HostName=KX-10.99.0.21,"
            "[SERIAL1],Mode=RS-232,BaudRate=9600,Parity=None,DataBits=8,ListenPort=10001,"
            "[SECURITY],Telnet=1,SNMP=1,");
  const auto reads = Requests("/goforms/READ");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].verb, "GET");
  config->ReadConfigNewStyle("Empty", lines);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(WebConfigTest, ProtocolReadTakesEveryItemAlsoWithoutAFinalAsterisk) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;final_asterisk=0"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;
  gaps.unlisted = 7;
  config->ReadConfigProtocolStyle("Prt", lines, &gaps);
  EXPECT_TRUE(gaps.Empty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "10,\"10.99.0.21\",11,\"255.255.255.0\",12,\"10.99.0.1\"");
  EXPECT_EQ(lines[1],
            "[MODBUS],Mode=RTU,Timeout=1000,UnitId=1[SERIAL PORT 1],Baud=9600,Parity=None"
            "[NETWORK],DHCP=0,Hostname=PRT-10.99.0.21");
  std::vector<std::string> queries;
  for (const auto& e : Requests("/goforms/READ")) queries.push_back(e.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"DATA=WHAT_DO_YOU_HAVE", "DATA=MODBUS", "DATA=SERIAL%20PORT%201",
                                               "DATA=NETWORK"}));
}

// A device whose replies fill the read's room: the read ends there, nothing more is asked for,
// and what was not read is named.
TEST_F(WebConfigTest, ProtocolReadEndsAtItsRoom) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;extra_items=3;item_bytes=400000"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;
  config->ReadConfigProtocolStyle("Prt", lines, &gaps);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[1].size(), kMaxProtocolReadBytes);
  EXPECT_EQ(lines[1].rfind("[MODBUS],", 0), 0u);
  EXPECT_NE(lines[1].find("[SERIAL PORT 1],"), std::string::npos);
  EXPECT_EQ(lines[1].find("[NETWORK]"), std::string::npos);
  // Two replies fit; the third would not and ends the read.
  EXPECT_EQ(Requests("/goforms/READ").size(), 4u);
  EXPECT_EQ(gaps.sections, (std::vector<std::string>{"NETWORK", "EXTRA 1", "EXTRA 2", "EXTRA 3"}));
  EXPECT_EQ(gaps.unlisted, 0u);
}

struct CancellingLogin : CredentialsProvider {
  int asked = 0;
  bool AskCredentials(const CredentialsRequest&, Credentials&) override {
    ++asked;
    return false;
  }
};

// One cancelled login ends the read instead of asking again for every further item, and a list
// of more items than a device can hold is not walked past its limit.
TEST_F(WebConfigTest, ProtocolReadEndsAtACancelledLoginAndAtTheItemLimit) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;extra_items=5000;login=EXTRA"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  CancellingLogin login;
  http.SetCredentialsProvider(&login);
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;
  config->ReadConfigProtocolStyle("Prt", lines, &gaps);
  http.SetCredentialsProvider(nullptr);
  EXPECT_EQ(login.asked, 1);
  // The list, the three sections before the login, and the one that asked for it.
  EXPECT_EQ(Requests("/goforms/READ").size(), 5u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[NETWORK],"), std::string::npos);
  ASSERT_EQ(gaps.sections.size(), kMaxProtocolItems - 3);
  EXPECT_EQ(gaps.sections.front(), "EXTRA 1");
  EXPECT_EQ(gaps.unlisted, 5003 - kMaxProtocolItems);
  const std::string told = ProtocolGapsText(gaps);
  EXPECT_NE(told.find("\"EXTRA 1\", \"EXTRA 2\""), std::string::npos) << told;
  // Those asked for and not sent, apart from those never asked for.
  EXPECT_NE(told.find("\"EXTRA 10\" and 3,219 more.\n"), std::string::npos) << told;
  EXPECT_NE(told.find("\nThe device lists 5,003 sections, more than the 3,232 a read asks for: the last 1,771 were "
                      "not read.\n"),
            std::string::npos)
      << told;
}

// A section list that was refused, held back by a login, empty or not text leaves nothing but
// the network settings: the save says so before the fields are chosen, and no section is asked
// for.
TEST_F(WebConfigTest, ASaveSaysWhenTheSectionListWasNotRead) {
  const struct {
    const char* what;
    const char* fault;
  } cases[] = {{"refused", "access_error=WHAT_DO"},
               {"empty", "empty=WHAT_DO"},
               {"not text", "nul=WHAT_DO"},
               {"login cancelled", "login=WHAT_DO"}};
  std::vector<std::string> specs;
  for (const auto& c : cases) specs.push_back(std::string("version=PRT Modbus 4.1;ports=1;") + c.fault);
  StartDevices(specs);
  CancellingLogin login;
  http.SetCredentialsProvider(&login);
  selector.answer = {"10"};
  for (int n = 1; n <= static_cast<int>(std::size(cases)); ++n) {
    const auto& c = cases[n - 1];
    SCOPED_TRACE(c.what);
    const std::string name = "Prt" + std::to_string(n);
    AddDevice(name, n, kProtocolVersion, 1);
    boxes.boxes.clear();
    int selectionsBeforeBox = -1;
    boxes.onBox = [&] { selectionsBeforeBox = selector.calls; };
    const int selectionsBefore = selector.calls;
    EXPECT_EQ(config->SaveDeviceConfigToFile(name, dir.File(name + ".dc")), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(selectionsBeforeBox, selectionsBefore);
    EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
    EXPECT_EQ(boxes.boxes[0].title, kIncompleteReadTitle);
    EXPECT_EQ(boxes.boxes[0].text,
              "The device did not send the list of its configuration sections, so none of them was read.\n"
              "Only the network settings can be saved.");
    EXPECT_EQ(selector.seenLines.size(), 1u);
    std::vector<std::string> lines;
    ProtocolReadGaps gaps;
    config->ReadConfigProtocolStyle(name, lines, &gaps);
    EXPECT_TRUE(gaps.listUnread);
    EXPECT_FALSE(gaps.Empty());
    EXPECT_EQ(lines.size(), 1u);
    std::size_t asked = 0;
    for (const auto& e : Requests("/goforms/READ"))
      if (e.device == Address(n)) ++asked;
    EXPECT_EQ(asked, 2u) << "the list, once for the save and once for the read";
  }
  http.SetCredentialsProvider(nullptr);
}

// Items that bring nothing are skipped one by one, but a few in a row end the read: each may
// take up to the stall limit, and a device may list thousands.
TEST_F(WebConfigTest, AProtocolReadEndsAfterAFewFailedItemsInARow) {
  const char* faults[] = {"empty=EXTRA%201", "access_error=EXTRA%201"};
  StartDevices({std::string("version=PRT Modbus 4.1;ports=1;extra_items=14;") + faults[0],
                std::string("version=PRT Modbus 4.1;ports=1;extra_items=14;") + faults[1]});
  ASSERT_EQ(services.protocolLimits.failuresInRow, 3u);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(faults[n - 1]);
    const std::string name = "Prt" + std::to_string(n);
    AddDevice(name, n, kProtocolVersion, 1);
    std::vector<std::string> lines;
    ProtocolReadGaps gaps;
    config->ReadConfigProtocolStyle(name, lines, &gaps);
    // EXTRA 1 fails alone and is skipped; EXTRA 10, 11 and 12 fail in a row and end the read.
    std::vector<std::string> asked;
    for (const auto& e : Requests("/goforms/READ"))
      if (e.device == Address(n)) asked.push_back(e.query);
    ASSERT_EQ(asked.size(), 16u);
    EXPECT_EQ(asked[4], "DATA=EXTRA%201");
    EXPECT_EQ(asked.back(), "DATA=EXTRA%2012");
    EXPECT_EQ(gaps.sections,
              (std::vector<std::string>{"EXTRA 1", "EXTRA 10", "EXTRA 11", "EXTRA 12", "EXTRA 13", "EXTRA 14"}));
    EXPECT_FALSE(gaps.listUnread);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("[EXTRA 9],Value=1"), std::string::npos) << lines[1];
  }
}

// However the device paces its replies, a read ends at its deadline. The clock here moves 59 s
// (just short of the stall limit) with every request the device has served, so the read is
// measured against the real limit without waiting for it.
TEST_F(WebConfigTest, AProtocolReadEndsAtItsDeadline) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;extra_items=100"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  ASSERT_EQ(services.protocolLimits.readLimit, std::chrono::minutes(5));
  const auto start = std::chrono::steady_clock::now();
  services.clock = [&] { return start + std::chrono::seconds(59) * Requests("/goforms/READ").size(); };
  RebuildConfig();
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;
  config->ReadConfigProtocolStyle("Prt", lines, &gaps);
  // The list at 0 s, then items asked at 59, 118, 177, 236 and 295 s; at 354 s the read is over.
  EXPECT_EQ(Requests("/goforms/READ").size(), 6u);
  ASSERT_EQ(gaps.sections.size(), 98u);
  EXPECT_EQ(gaps.sections.front(), "EXTRA 3");
  EXPECT_EQ(gaps.sections.back(), "EXTRA 100");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[EXTRA 2],Value=1"), std::string::npos) << lines[1];
}

// The request in flight ends at the deadline too: a reply that keeps coming a byte at a time,
// each well within the stall limit, does not hold the read past it.
TEST_F(WebConfigTest, AProtocolReadEndsAtItsDeadlineInTheMiddleOfAReply) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;extra_items=3;drip=EXTRA%201;drip_ms=500"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  SetHttpTimeouts(std::chrono::milliseconds(3000), std::chrono::milliseconds(1000), std::chrono::milliseconds(20000));
  services.protocolLimits.readLimit = std::chrono::seconds(3);
  RebuildConfig();
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;
  const auto start = std::chrono::steady_clock::now();
  config->ReadConfigProtocolStyle("Prt", lines, &gaps);
  const auto took = std::chrono::steady_clock::now() - start;
  // "[EXTRA 1] Value=1" alone would take 8.5 s.
  EXPECT_GE(took, services.protocolLimits.readLimit);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(gaps.pastDeadline);
  EXPECT_EQ(gaps.sections, (std::vector<std::string>{"EXTRA 1", "EXTRA 2", "EXTRA 3"}));
  EXPECT_EQ(Requests("/goforms/READ").size(), 5u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[NETWORK],"), std::string::npos) << lines[1];
  const std::string told = ProtocolGapsText(gaps);
  EXPECT_NE(told.find("\nThe read was stopped at its time limit.\n"), std::string::npos) << told;
}

// A save of a read with gaps tells the user which sections are missing before the fields are
// chosen and anything is written.
TEST_F(WebConfigTest, ASaveWithMissingSectionsNamesThemFirst) {
  StartDevices({"version=PRT Modbus 4.1;ports=1;empty=SERIAL"});
  AddDevice("Prt", 1, kProtocolVersion, 1);
  int selectionsBeforeBox = -1;
  boxes.onBox = [&] { selectionsBeforeBox = selector.calls; };
  selector.answer = {std::string(ProtocolSectionTag) + "MODBUS"};
  const std::string path = dir.File("gaps.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("Prt", path), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(selectionsBeforeBox, 0);
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
  EXPECT_EQ(boxes.boxes[0].title, kIncompleteReadTitle);
  EXPECT_NE(boxes.boxes[0].text.find("\"SERIAL PORT 1\"."), std::string::npos) << boxes.boxes[0].text;
  EXPECT_EQ(selector.calls, 1);
}

// Sets the value of one item in a line read from a device.
void SetItem(std::string& line, const std::string& item, const std::string& value) {
  const std::string key = item + ",\"";
  size_t at = line.find(key);
  ASSERT_NE(at, std::string::npos) << item;
  at += key.size();
  const size_t end = line.find('"', at);
  line.replace(at, end - at, value);
}

TEST_F(WebConfigTest, OldStyleWriteOf60PortSettingsIsSplitNear1450Characters) {
  StartDevices({"version=Calvorin 8.10;ports=32"});
  AddDevice("DS", 1, kOldVersion, 32);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> items;
  for (int port = 1; port <= 30; ++port) {
    char a[8], b[8];
    std::snprintf(a, sizeof a, "4B_%02d", port);
    std::snprintf(b, sizeof b, "58_%02d", port);
    items.push_back(a);
    items.push_back(b);
    SetItem(lines[3], a, "timeout value " + std::to_string(port) + " with room");
    SetItem(lines[3], b, "idle " + std::to_string(port));
  }
  EXPECT_EQ(config->WriteConfigOldStyle("DS", items, lines), 1);
  const auto writes = Requests("/goforms/WRITE");
  ASSERT_GE(writes.size(), 2u);
  size_t settings = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    const std::string& q = writes[i].query;
    EXPECT_EQ(writes[i].verb, "POST");
    EXPECT_NE(q.back(), '&');
    const size_t lastAmp = q.rfind('&');
    ASSERT_NE(lastAmp, std::string::npos);
    // Without its last setting the query was still at most 1450 characters long.
    EXPECT_LE(lastAmp + 1, kOldStyleQuerySplit + 1) << i;
    if (i + 1 < writes.size()) {
      EXPECT_GT(q.size() + 1, kOldStyleQuerySplit) << i;
    }
    settings += devsim::web::SplitQuery(q).size();
  }
  EXPECT_EQ(settings, 60u);
  auto device = Expected(1, "version=Calvorin 8.10;ports=32");
  (void)device;
  std::vector<std::string> after;
  config->ReadConfigOldStyle("DS", after);
  EXPECT_EQ(after[3], lines[3]);
}

TEST_F(WebConfigTest, ClonePortWritesEveryPortButTheListenPorts) {
  StartDevices({"version=Calvorin 8.10;ports=8"});
  AddDevice("DS", 1, kOldVersion, 8);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  ASSERT_EQ(lines.size(), 5u);
  SetItem(lines[3], "42_02", "19200");
  SetItem(lines[3], "4E_02", "12345");
  EXPECT_EQ(config->WriteConfigOldStyle("DS", {"40_02", "42_02", "4E_02"}, lines), 1);
  const auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].query,
            "42_01=19200&42_02=19200&42_03=19200&42_04=19200&42_05=19200&42_06=19200&42_07=19200&42_08=19200&"
            "4E_02=12345");
  std::vector<std::string> after;
  config->ReadConfigOldStyle("DS", after);
  EXPECT_EQ(ItemValue(after[3], "42_07"), "19200");
  EXPECT_EQ(ItemValue(after[3], "4E_07"), "10007");
  EXPECT_EQ(ItemValue(after[3], "4E_02"), "12345");
}

// A value reaches the device as itself, whatever characters a query reserves it holds.
TEST_F(WebConfigTest, ReservedCharactersReachTheDeviceAsThemselves) {
  StartDevices({"version=Calvorin 8.10;ports=2", "version=PRT Modbus 4.1;ports=1", "version=Calvorin 10.2;ports=1"});
  AddDevice("Old", 1, kOldVersion, 2);
  AddDevice("Prt", 2, kProtocolVersion, 1);
  AddDevice("New", 3, kNewVersion, 1);
  const std::vector<std::string> values = {"a&b",   "a#b",         "a=b",  "100%",         "%41",
                                           "a+b c", "x&24=1&A0=0", "a\nb", "line\r\nbreak"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // Old style: the email sender (23).
    std::vector<std::string> lines;
    config->ReadConfigOldStyle("Old", lines);
    ASSERT_EQ(lines.size(), 5u);
    SetItem(lines[1], "23", value);
    EXPECT_EQ(config->WriteConfigOldStyle("Old", {"23"}, lines), 1);
    const auto writes = Requests("/goforms/WRITE");
    ASSERT_FALSE(writes.empty());
    const auto pairs = devsim::web::SplitQuery(writes.back().query);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "23");
    EXPECT_EQ(pairs[0].second, value);
    std::vector<std::string> back;
    config->ReadConfigOldStyle("Old", back);
    // Text replies lose their line breaks on the way back.
    std::string expected;
    for (char c : value)
      if (c != '\r' && c != '\n') expected += c;
    EXPECT_EQ(ItemValue(back[1], "23"), expected);
    EXPECT_EQ(ItemValue(back[1], "24"), "Ketterly ready");
    EXPECT_EQ(ItemValue(back[4], "A0"), "1");
  }
  for (const std::string value : {"R&T#U=1", "50%", "%23"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> lines;
    config->ReadConfigProtocolStyle("Prt", lines);
    ASSERT_EQ(lines.size(), 2u);
    const size_t at = lines[1].find("Mode=RTU");
    ASSERT_NE(at, std::string::npos);
    lines[1].replace(at, 8, std::string("Mode=") + value);
    EXPECT_EQ(config->WriteConfigProtocolStyle("Prt", {std::string(ProtocolSectionTag) + "MODBUS"}, lines), 1);
    std::vector<std::string> back;
    config->ReadConfigProtocolStyle("Prt", back);
    EXPECT_NE(back[1].find(std::string("Mode=") + value + ","), std::string::npos) << back[1];
    // Put it back for the next value.
    back[1].replace(back[1].find("Mode="), 5 + std::string(value).size(), "Mode=RTU");
    config->WriteConfigProtocolStyle("Prt", {std::string(ProtocolSectionTag) + "MODBUS"}, back);
  }
  for (const std::string value : {"9600#1", "50%", "%41", "a&b=c"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> lines;
    config->ReadConfigNewStyle("New", lines);
    ASSERT_EQ(lines.size(), 2u);
    const size_t at = lines[1].find("BaudRate=");
    const size_t end = lines[1].find(',', at);
    lines[1].replace(at, end - at, "BaudRate=" + value);
    EXPECT_EQ(config->WriteConfigNewStyle("New", {std::string(NewStyleSectionTag) + "SERIAL1"}, lines), 1);
    std::vector<std::string> back;
    config->ReadConfigNewStyle("New", back);
    EXPECT_NE(back[1].find("BaudRate=" + value + ","), std::string::npos) << back[1];
  }
}

TEST_F(WebConfigTest, NewStyleWriteBodyAndProtocolQueriesAreExact) {
  StartDevices({"version=Calvorin 10.2;ports=1", "version=PRT Modbus 4.1;ports=1"});
  AddDevice("New", 1, kNewVersion, 1);
  AddDevice("Prt", 2, kProtocolVersion, 1);
  std::vector<std::string> lines;
  config->ReadConfigNewStyle("New", lines);
  ASSERT_EQ(lines.size(), 2u);
  // As a .dc file gives it back: ***SECTION*** headers.
  std::string fromFile = lines[1];
  ReplaceAll(fromFile, "[", "***");
  ReplaceAll(fromFile, "]", "***");
  lines[1] = fromFile;
  EXPECT_EQ(
      config->WriteConfigNewStyle(
          "New", {std::string(NewStyleSectionTag) + "SECURITY", "10", std::string(NewStyleSectionTag) + "SERIAL1"},
          lines),
      1);
  EXPECT_EQ(lines[1].substr(0, 10), "[NETWORK],");
  auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].verb, "POST");
  EXPECT_EQ(writes[0].query, "");
  EXPECT_EQ(writes[0].body,
            "\r\n\r\n[SECURITY]\r\nTelnet=1\r\nSNMP=1\r\n\r\n"
            "[SERIAL1]\r\nMode=RS-232\r\nBaudRate=9600\r\nParity=None\r\nDataBits=8\r\nListenPort=10001\r\n\r\n");

  config->ReadConfigProtocolStyle("Prt", lines);
  EXPECT_EQ(config->WriteConfigProtocolStyle(
                "Prt", {std::string(ProtocolSectionTag) + "SERIAL PORT 1", std::string(ProtocolSectionTag) + "NETWORK"},
                lines),
            1);
  std::vector<std::string> queries;
  for (const auto& e : Requests("/goforms/WRITE"))
    if (e.device == "10.99.0.22") queries.push_back(e.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"SERIALPORT1=Baud%3D9600%2CParity%3DNone%5B",
                                               "NETWORK=DHCP%3D0%2CHostname%3DPRT-10.99.0.22"}));
}

TEST_F(WebConfigTest, OldStyleWriteResultsAndSkippedItems) {
  StartDevices({"version=Calvorin 8.10;ports=2", "version=Calvorin 8.10;ports=2;old_write_refused=1",
                "version=Calvorin 8.10;ports=2;access_error=WRITE"});
  AddDevice("DS", 1, kOldVersion, 2);
  AddDevice("Refusing", 2, kOldVersion, 2);
  AddDevice("Denying", 3, kOldVersion, 2);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  ASSERT_EQ(lines.size(), 5u);
  SetItem(lines[0], "10", "not an address");
  SetItem(lines[3], "42_01", "38400");
  // The last item is skipped (no valid address): what came before it is still sent.
  EXPECT_EQ(config->WriteConfigOldStyle("DS", {"42_01", "42_03", "10"}, lines), 1);
  auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].query, "42_01=38400");
  SetItem(lines[0], "11", "255.255.0.0");
  EXPECT_EQ(config->WriteConfigOldStyle("DS", {"11", "42_01"}, lines), 2);
  EXPECT_EQ(config->WriteConfigOldStyle("Refusing", {"42_01"}, lines), -2);
  EXPECT_EQ(config->WriteConfigOldStyle("Denying", {"42_01"}, lines), 0);
}

// A read that stopped part-way gives lines without the later groups; a write of a setting of
// such a group must not send it as an empty value.
TEST_F(WebConfigTest, AHalfReadIsNeverWrittenAsComplete) {
  StartDevices({"version=Calvorin 8.10;ports=2;access_error=RFC1006_CONFIG"});
  AddDevice("DS", 1, kOldVersion, 2);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(config->WriteConfigOldStyle("DS", {"42_01", "A0", "23"}, lines), 1);
  auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].query, "23=0");
  EXPECT_EQ(config->WriteConfigOldStyle("DS", {"42_01", "A0"}, lines), 0);
  EXPECT_EQ(Requests("/goforms/WRITE").size(), 1u);
}

// A save whose read stopped part-way is not offered or written as another form.
TEST_F(WebConfigTest, AHalfReadIsNotSavedAsABlock) {
  StartDevices({"version=Calvorin 8.10;ports=2;access_error=PORT_CONFIG"});
  AddDevice("DS", 1, kOldVersion, 2);
  selector.answer = {"10", std::string(ProtocolSectionTag) + "Protocol Settings"};
  const std::string path = dir.File("half.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("DS", path), 1);
  EXPECT_EQ(selector.style, 0);
  EXPECT_TRUE(selector.seenLines.empty());
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("IP Address=10.99.0.21"), std::string::npos) << text;
  EXPECT_EQ(text.find("Protocol Settings"), std::string::npos) << text;
}

// A device without the security group answers four groups: that is the old form whole, with
// its port settings offered and saved. Nothing chosen is no failure: the caller says so.
TEST_F(WebConfigTest, FourOldStyleGroupsAreTheOldFormAndNothingChosenIsTold) {
  StartDevices({"version=Calvorin 8.10;ports=2;access_error=SECURITY_CONFIG"});
  AddDevice("DS", 1, kOldVersion, 2);
  selector.answer = {"42_01", "10"};
  const std::string path = dir.File("four.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("DS", path), 1);
  EXPECT_EQ(selector.style, 1);
  EXPECT_EQ(selector.seenLines.size(), 4u);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("[Port 01 Settings]"), std::string::npos) << text;
  EXPECT_NE(text.find("IP Address=10.99.0.21"), std::string::npos) << text;

  selector.answer.clear();
  const std::string none = dir.File("none.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("DS", none), -1);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(WebConfigTest, FactoryResetRestoresTheDefaultsAndSetsTheStatus) {
  StartDevices({"version=Calvorin 8.10;ports=2", "version=Calvorin 8.10;ports=2;refuse=1"});
  AddDevice("DS", 1, kOldVersion, 2);
  AddDevice("Gone", 2, kOldVersion, 2);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  SetItem(lines[3], "42_01", "115200");
  ASSERT_EQ(config->WriteConfigOldStyle("DS", {"42_01"}, lines), 1);
  wait.events.clear();
  EXPECT_EQ(config->ResetDeviceToFactoryDefaults("DS"), 1);
  EXPECT_EQ(table.GetNodeStatus("DS"), 16);
  EXPECT_EQ(wait.events, (std::vector<std::string>{"show:Restoring Factory Default Settings", "close"}));
  const auto resets = Requests("/goforms/resetUnit");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].query, "factoryDefaults=1");
  config->ReadConfigOldStyle("DS", lines);
  EXPECT_EQ(ItemValue(lines[3], "42_01"), "9600");
  EXPECT_EQ(config->ResetDeviceToFactoryDefaults("Gone"), 0);
  EXPECT_EQ(table.GetNodeStatus("Gone"), 17);
  auto texts = LoggedTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Reset the device configuration to Factory Default for  \"DS\"");
  EXPECT_EQ(texts.back(), "Failed to reset the device configuration to Factory Default for  \"Gone\"");
}

TEST_F(WebConfigTest, HttpsDeviceIsReadOverTls) {
  StartDevices({"version=Calvorin 8.10;ports=1;secure=1"});
  AddDevice("Sec", 1, kOldVersion, 1, 12, 0x0C);
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("Sec", lines);
  EXPECT_EQ(lines.size(), 5u);
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].scheme, "https");
}

TEST_F(WebConfigTest, OldStyleDcFileRoundTripsThroughTheDevice) {
  settings.EnableLogging = 1;
  settings.LogDeviceEvents = 1;
  settings.WatchAllDevicesForLogging = 1;
  StartDevices({"version=Calvorin 8.10;ports=4"});
  AddDevice("DS", 1, kOldVersion, 4);
  selector.answer = {"42_01", "42_02", "23", "A1", "81_03"};
  const std::string path = dir.File("saved.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("DS", path), 1);
  EXPECT_EQ(selector.mode, 1);
  EXPECT_EQ(selector.style, 1);
  EXPECT_EQ(selector.ports, 4);
  // Change the device, then load the file back into it.
  std::vector<std::string> lines;
  config->ReadConfigOldStyle("DS", lines);
  SetItem(lines[3], "42_01", "300");
  SetItem(lines[1], "23", "someone else");
  ASSERT_EQ(config->WriteConfigOldStyle("DS", {"42_01", "23"}, lines), 1);
  selector.answer.clear();
  std::vector<std::string> items = {"42_01", "23"};
  EXPECT_EQ(config->LoadConfigFileIntoDevice(path, "DS", 1, &items, nullptr), 1);
  config->ReadConfigOldStyle("DS", lines);
  EXPECT_EQ(ItemValue(lines[3], "42_01"), "9600");
  EXPECT_EQ(ItemValue(lines[1], "23"), "0");
  const auto texts = LoggedTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "Saved the selected settings of device \"DS\" in the file \"" + path + "\"");
  EXPECT_EQ(texts.back(), "\"DS\" accepted the new settings loaded from \"" + path + "\"");
}

TEST_F(WebConfigTest, NewStyleSaveKeepsTheWholeBlockAndLoadsBack) {
  StartDevices({"version=Calvorin 10.2;ports=1"});
  AddDevice("New", 1, kNewVersion, 1);
  selector.answer = {std::string(NewStyleSectionTag) + "SECURITY"};
  const std::string path = dir.File("new.dc");
  EXPECT_EQ(config->SaveDeviceConfigToFile("New", path), 1);
  EXPECT_EQ(selector.style, 3);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("[Calvorin Settings]"), std::string::npos);
  EXPECT_NE(text.find("***SERIAL1***"), std::string::npos) << text;
  EXPECT_NE(text.find("BaudRate=9600"), std::string::npos);
  // Loading without applying: the selection dialog sees the file's two lines.
  selector.answer = {std::string(NewStyleSectionTag) + "SERIAL1"};
  EXPECT_EQ(config->LoadConfigFileIntoDevice(path, "New", 0, nullptr, nullptr), 1);
  EXPECT_EQ(selector.mode, 0);
  EXPECT_EQ(selector.style, 3);
  ASSERT_EQ(selector.seenLines.size(), 2u);
  EXPECT_TRUE(Requests("/goforms/WRITE").empty());
  EXPECT_EQ(config->LoadConfigFileIntoDevice(path, "New", 1, nullptr, nullptr), 1);
  const auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body.substr(0, 15), "\r\n\r\n[SERIAL1]\r\n");
}

TEST_F(WebConfigTest, LoadWithoutApplyTakesMaskAndGatewayButNotTheAddress) {
  StartDevices({"version=Calvorin 8.10;ports=1"});
  AddDevice("DS", 1, kOldVersion, 1);
  const std::string path = dir.File("net.dc");
  WriteFile(path,
            "[Device ID]\nDevice Name=DS\n[Network Settings]\nIP Address=10.99.0.77\nSubnet Mask=255.255.0.0\n"
            "Default Gateway=10.99.0.254\n[Email Settings]\nEmail Sender=x\n");
  std::vector<std::string> items = {"10", "11", "12"};
  EXPECT_EQ(config->LoadConfigFileIntoDevice(path, "DS", 0, &items, nullptr), 1);
  auto row = table.GetNode("DS");
  EXPECT_EQ(row->IpAddress, "10.99.0.21");
  EXPECT_EQ(row->SubnetMask, "255.255.0.0");
  EXPECT_EQ(row->DefaultGateway, "10.99.0.254");
  EXPECT_TRUE(Log().empty());
}

TEST_F(WebConfigTest, LoadingABlockFileSendsTheNewAddressByLayer2) {
  StartDevices({"version=Calvorin 10.2;ports=1"});
  AddDevice("New", 1, kNewVersion, 1);
  const std::string path = dir.File("block.dc");
  WriteFile(path,
            "[Device ID]\nDevice Name=New\n[Network Settings]\nIP Address=10.99.0.78\nSubnet Mask=255.255.0.0\n"
            "Default Gateway=10.99.0.254\n\n[Calvorin Settings]\n\n***SERIAL1***\nBaudRate=2400\n");
  std::vector<std::string> items = {"10", "11", "12", std::string(NewStyleSectionTag) + "SERIAL1"};
  EXPECT_EQ(config->LoadConfigFileIntoDevice(path, "New", 1, &items, nullptr), 2);
  EXPECT_EQ(layer2.calls, 1);
  EXPECT_EQ(layer2.mac, "00:C0:4E:21:00:01");
  EXPECT_EQ(layer2.ip, "10.99.0.78");
  EXPECT_EQ(layer2.mask, "255.255.0.0");
  EXPECT_EQ(layer2.gateway, "10.99.0.254");
  EXPECT_EQ(table.GetNode("New")->IpAddress, "10.99.0.78");
  const auto writes = Requests("/goforms/WRITE");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, "\r\n\r\n[SERIAL1]\r\nBaudRate=2400\r\n\r\n");
}

// A save that fails part-way leaves the file that was there.
TEST_F(WebConfigTest, AFailedSaveLeavesTheOldFile) {
  StartDevices({"version=V4.12;ports=1"});
  AddDevice("Plain", 1, "V4.12", 1);
  // A damaged session left a line break in the mask: the file cannot hold it.
  table.ModifyNode("Plain", [](DeviceRecord& r) { r.SubnetMask = "255.0.0.0\n[Evil]"; });
  const std::string path = dir.File("keep.dc");
  WriteFile(path, "[Device ID]\nDevice Name=Earlier\n");
  selector.answer = {"10", "11"};
  EXPECT_EQ(config->SaveDeviceConfigToFile("Plain", path), 0);
  EXPECT_EQ(ReadFile(path), "[Device ID]\nDevice Name=Earlier\n");
  std::error_code ec;
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.File(""), ec))
    if (e.path().filename().string().rfind("keep.dc", 0) == 0) ++files;
  EXPECT_EQ(files, 1u);
}

// Why a device does not have the address it was sent: one that could not be reached (nobody at
// its address, nothing listening, or silent) is not said to have turned the write down.
TEST_F(WebConfigTest, AnAddressWriteSaysWhetherTheDeviceWasReachedAtAll) {
  StartDevices({"version=Calvorin 8.10;ports=1;refuse=1", "version=Calvorin 8.10;ports=1;slow_ms=3000",
                "version=Calvorin 8.10;ports=1;access_error=WRITE", "version=Calvorin 10.2;ports=1;refuse=1",
                "version=Calvorin 10.2;ports=1;access_error=WRITE"});
  SetHttpTimeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(500), std::chrono::milliseconds(5000));
  const struct {
    const char* name;
    int n;  // 8 and 9: nobody holds the address
    const char* version;
    const char* why;
  } cases[] = {{"old, nobody there", 9, kOldVersion, "it could not be reached"},
               {"old, nothing listens", 1, kOldVersion, "it could not be reached"},
               {"old, silent", 2, kOldVersion, "it could not be reached"},
               {"old, write refused", 3, kOldVersion, "its web interface did not take the write"},
               {"new, nobody there", 8, kNewVersion, "it could not be reached"},
               {"new, nothing listens", 4, kNewVersion, "it could not be reached"},
               {"new, write refused", 5, kNewVersion, "its web interface did not take the write"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddDevice(c.name, c.n, c.version, 1);
    const IpSettingsWrite written = config->WriteIpSettings(c.name, "10.99.0.77", "255.255.255.0", "10.99.0.1");
    EXPECT_EQ(written.result, kConfigNotWritten);
    EXPECT_EQ(written.why, c.why);
  }
  // Those with a server were asked to take it; the silent one never answered.
  std::vector<std::string> asked;
  for (const auto& e : Requests("/goforms/WRITE")) asked.push_back(e.device);
  EXPECT_EQ(asked, (std::vector<std::string>{Address(2), Address(3), Address(5)}));
}

TEST_F(WebConfigTest, ASlowDeviceTimesOutAndADroppedSettingStaysAsItWas) {
  StartDevices({"version=Calvorin 8.10;ports=1;slow_ms=1500", "version=Calvorin 8.10;ports=1;drop=42_01"});
  AddDevice("Slow", 1, kOldVersion, 1);
  AddDevice("Dropping", 2, kOldVersion, 1);
  const std::chrono::milliseconds total(5000);
  SetHttpTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(300), total);
  std::vector<std::string> lines;
  // Given up on the stall time-out, before the device's late answer (which would fill the
  // lines), and well within the total time-out (how soon: console_webconfig_bench).
  const auto start = std::chrono::steady_clock::now();
  config->ReadConfigOldStyle("Slow", lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, total);
  // The device answers a write and keeps its old value: nothing tells the console otherwise.
  config->ReadConfigOldStyle("Dropping", lines);
  ASSERT_EQ(lines.size(), 5u);
  SetItem(lines[3], "42_01", "57600");
  SetItem(lines[3], "43_01", "Even");
  EXPECT_EQ(config->WriteConfigOldStyle("Dropping", {"42_01", "43_01"}, lines), 1);
  std::vector<std::string> back;
  config->ReadConfigOldStyle("Dropping", back);
  EXPECT_EQ(ItemValue(back[3], "42_01"), "9600");
  EXPECT_EQ(ItemValue(back[3], "43_01"), "Even");
}

}  // namespace
}  // namespace lh::console::test
