// The field selection lists and the collected selection, without a display.
#include "core/views/field_selection.hpp"
#include "core/deviceserver/device_server_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lh::console {
namespace {

// Every entry with its parent's name: "parent/name".
std::vector<std::string> Paths(const std::vector<FieldEntry>& list) {
  // One path comes out for each entry, in list order, so that paths[i] belongs to list[i]; Walk
  // relies on this.
  const std::vector<int> parents = FieldParents(list);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string path = list[i].name;
    // Climbs through every ancestor, not just the parent, until a negative index: IP Address
    // becomes Network Settings/IP Address, then All/Network Settings/IP Address.
    for (int p = parents[i]; p >= 0; p = parents[p]) path = list[p].name + "/" + path;
    out.push_back(path);
  }
  return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The walk with the named leaves checked (path match), as the dialog gives it.
std::vector<VisitedField> Walk(const std::vector<FieldEntry>& list, const std::vector<std::string>& checkedPaths,
                               bool checkAll = false) {
  const std::vector<int> parents = FieldParents(list);
  const std::vector<std::string> paths = Paths(list);
  std::vector<VisitedField> walk;
  for (std::size_t i = 0; i < list.size(); ++i) {
    VisitedField v;
    v.text = list[i].name;
    v.hasChildren = std::find(parents.begin(), parents.end(), static_cast<int>(i)) != parents.end();
    v.checked = checkAll || Has(checkedPaths, paths[i]);
    walk.push_back(v);
  }
  return walk;
}

const std::vector<std::string> kOldLines = {
    "10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\",13,\"0\",14,\"10\"", "20,\"0\",23,\"me\",24,\"hi\"",
    "80,\"102\",81_01,\"T\",82_01,\"0.0.0.0\",81_03,\"U\"",
    "41_01,\"RS-232\",42_01,\"9600\",4E_01,\"10001\",41_02,\"RS-232\",42_02,\"9600\",4E_02,\"10002\",5A_02,\"1\"",
    "A0,\"1\",A1,\"1\""};

// The lines decide what a load offers, and the port count of 4 is just an upper limit. RFC1006 has
// Port 03 from 81_03 but no Port 02, and Port 01 has no UDP group because 5A_01 is absent. Clone
// Port has no code in the lines and comes with a port that has settings.
TEST(FieldSelection, LoadListOffersWhatTheLinesHold) {
  const auto paths = Paths(BuildLoadList(1, kOldLines, 4));
  EXPECT_TRUE(Has(paths, "All/Network Settings/IP Address"));
  EXPECT_TRUE(Has(paths, "All/Network Settings/Rx Polling Interval"));
  EXPECT_FALSE(Has(paths, "All/Network Settings/Bootloader Timeout"));
  EXPECT_TRUE(Has(paths, "All/Email Settings/Server Configuration/Email Sender"));
  EXPECT_FALSE(Has(paths, "All/Email Settings/Server Configuration/Email Recipient"));
  EXPECT_TRUE(Has(paths, "All/RFC1006 Settings/TCP Port Number"));
  EXPECT_TRUE(Has(paths, "All/RFC1006 Settings/Port 03/Local TSAP"));
  EXPECT_FALSE(Has(paths, "All/RFC1006 Settings/Port 02"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 01/Clone Port"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 02/Serial Configuration/Baud Rate"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 02/UDP Connection Configuration/Serial To Ethernet"));
  EXPECT_FALSE(Has(paths, "All/Port Settings/Port 01/UDP Connection Configuration"));
  EXPECT_FALSE(Has(paths, "All/Port Settings/Port 03"));
  EXPECT_TRUE(Has(paths, "All/Security Settings/Enable SNMP"));
}

TEST(FieldSelection, LoadListWithoutPortSuffixesHasNoPortSettings) {
  std::vector<std::string> lines = kOldLines;
  // Codes without a _nn suffix belong to no port, so the whole group goes.
  lines[3] = "41,\"RS-232\",42,\"9600\"";
  const auto paths = Paths(BuildLoadList(1, lines, 4));
  EXPECT_FALSE(Has(paths, "All/Port Settings"));
  EXPECT_TRUE(BuildLoadList(1, {}, 4).empty());
  EXPECT_TRUE(BuildLoadList(1, {"", "", "", "", ""}, 4).empty());
}

TEST(FieldSelection, LoadListOfABlockNamesItsSections) {
  const std::vector<std::string> lines = {"10,\"1.2.3.4\"", "[NETWORK],IP=1,[SERIAL1],Baud=2,"};
  const auto paths = Paths(BuildLoadList(3, lines, 1));
  EXPECT_EQ(paths, (std::vector<std::string>{"All", "All/Network Settings", "All/Network Settings/IP Address",
                                             "All/Calvorin Settings", "All/Calvorin Settings/NETWORK",
                                             "All/Calvorin Settings/SERIAL1"}));
  auto walk = Walk(BuildLoadList(3, lines, 1), {"All/Calvorin Settings/SERIAL1"});
  EXPECT_EQ(CollectSelection(walk, 3), (std::vector<std::string>{std::string(NewStyleSectionTag) + "SERIAL1"}));
  walk = Walk(BuildLoadList(2, lines, 1), {"All/Protocol Settings/NETWORK"});
  EXPECT_EQ(CollectSelection(walk, 2), (std::vector<std::string>{std::string(ProtocolSectionTag) + "NETWORK"}));
}

TEST(FieldSelection, SaveListOfTheOldStyle) {
  const auto list = BuildSaveList(1, kOldLines, 2);
  const auto paths = Paths(list);
  EXPECT_TRUE(Has(paths, "All/Network Settings/Rx Polling Interval"));
  EXPECT_FALSE(Has(paths, "All/Network Settings/Bootloader Timeout"));
  EXPECT_TRUE(Has(paths, "All/Email Settings/Message Configuration/Telnet Connection Closed Message"));
  EXPECT_TRUE(Has(paths, "All/RFC1006 Settings/Port 02/ConnectTo TSAP"));
  EXPECT_FALSE(Has(paths, "All/RFC1006 Settings/Port 03"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 02/Serial Configuration/Post RTS Hold Time"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 02/TCP Connection Configuration/From Port"));
  EXPECT_TRUE(Has(paths, "All/Port Settings/Port 02/UDP Connection Configuration/UDP Listen Port"));
  EXPECT_FALSE(Has(paths, "All/Port Settings/Port 02/UDP Connection Configuration/Local IP"));
  EXPECT_FALSE(Has(paths, "All/Port Settings/Port 01/Clone Port"));
  EXPECT_TRUE(Has(paths, "All/Security Settings/Enable SNMP"));
  EXPECT_FALSE(Has(paths, "All/Security Settings/Enable Secure Data Mode"));
  std::vector<std::string> lines = kOldLines;
  // Enable Secure Data Mode appears once A2, A3 and A4 are in the line; A0 and A1 alone are not
  // enough.
  lines[4] = "A0,\"1\",A1,\"1\",A2,\"0\",A3,\"0\",A4,\"0\"";
  EXPECT_TRUE(Has(Paths(BuildSaveList(1, lines, 2)), "All/Security Settings/Enable Secure Data Mode"));
  lines.resize(4);
  EXPECT_FALSE(Has(Paths(BuildSaveList(1, lines, 2)), "All/Security Settings"));
  // The baud rate under Port 02 of the port settings.
  auto walk =
      Walk(list, {"All/Port Settings/Port 02/Serial Configuration/Baud Rate", "All/RFC1006 Settings/Port 01/Local TSAP",
                  "All/RFC1006 Settings/TCP Port Number", "All/Network Settings/Subnet Mask"});
  // Codes come in the order of the list, not of the ticks. Walk passes on no codes or parents, so
  // the suffix has to come from entries seen earlier: Baud Rate gives 42, and the Port 02 before
  // it makes that 42_02.
  EXPECT_EQ(CollectSelection(walk, 1), (std::vector<std::string>{"11", "80", "81_01", "42_02"}));
}

// Port 01's mode and listen port are ticked but dropped, as Port 02 is the clone port (40_02).
// Network and RFC1006 fields are outside this rule, so 10 and 81_01 stay.
TEST(FieldSelection, ClonePortKeepsOnlyTheClonePortsSettings) {
  const auto list = BuildLoadList(1, kOldLines, 4);
  auto walk = Walk(list, {"All/Port Settings/Port 02/Clone Port", "All/Port Settings/Port 01/Serial Configuration/Mode",
                          "All/Port Settings/Port 02/Serial Configuration/Baud Rate",
                          "All/Port Settings/Port 01/TCP Connection Configuration/Port (Listen)",
                          "All/RFC1006 Settings/Port 01/Local TSAP", "All/Network Settings/IP Address"});
  EXPECT_EQ(CollectSelection(walk, 1), (std::vector<std::string>{"10", "81_01", "40_02", "42_02"}));
}

TEST(FieldSelection, ProtocolSaveListAllCheckedGivesNetworkAndTheSection) {
  const std::vector<std::string> lines = {"10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\"", "[MODBUS],Mode=RTU"};
  const auto list = BuildSaveList(2, lines, 1);
  // All and Network Settings are checked too but give nothing, because they have children. In a
  // save list Protocol Settings is itself a leaf, so its own name follows the tag instead of
  // MODBUS.
  EXPECT_EQ(CollectSelection(Walk(list, {}, true), 2),
            (std::vector<std::string>{"10", "11", "12", std::string(ProtocolSectionTag) + "Protocol Settings"}));
  // New style: the bootloader time-out is offered when line 0 holds it.
  const auto newList = Paths(BuildSaveList(3, {"10,\"1\",11,\"2\",12,\"3\",15,\"5\"", "[A],"}, 1));
  EXPECT_TRUE(Has(newList, "All/Network Settings/Bootloader Timeout"));
  EXPECT_TRUE(Has(newList, "All/Calvorin Settings"));
}

TEST(FieldSelection, ReplyConversions) {
  // Line ends become commas and a blank line adds none. The comma inside 1,2 turns into a
  // semicolon, so it cannot be taken for a separator.
  EXPECT_EQ(ConvertNewStyleReply("[A]\r\nx=1,2\r\n\r\n[B]\r\n"), "[A],x=1;2,[B],");
  EXPECT_EQ(ConvertNewStyleReply(",a"), ",a");
  EXPECT_EQ(ConvertProtocolReply("[M] a=1,  b=2, "), "[M],a=1,b=2,");
  // Brackets in a row, a blank before a bracket, a blank that follows no comma, nothing at all.
  EXPECT_EQ(ConvertProtocolReply("]] ]x y"), "],],],x y");
  // The first blank follows no comma and stays; the later two follow one and go, which leaves
  // three commas side by side.
  EXPECT_EQ(ConvertProtocolReply(" [a] , ,b"), " [a],,,b");
  EXPECT_EQ(ConvertProtocolReply(""), "");
  // A blank turns into %20, not a plus sign, and the percent sign is itself escaped, so %e in the
  // text cannot be read as an escape.
  EXPECT_EQ(EncodeQueryComponent("a&b#c=d%e f+\n~"), "a%26b%23c%3Dd%25e%20f%2B%0A~");
  // The text runs up to and including the next opening bracket, or to the end for the last
  // section.
  EXPECT_EQ(BlockSectionText("[A],x=1,[B],y=2,", "A"), "x=1,[");
  EXPECT_EQ(BlockSectionText("[A],x=1,[B],y=2,", "B"), "y=2,");
  EXPECT_FALSE(BlockSectionText("[A],x=1,", "C"));
}

// A new-style device's address settings: the [NETWORK] section with its three keys set and the
// other settings kept, or nothing when the device does not hold them.
TEST(NewStyleAddress, NetworkSectionTakesTheAddressKeys) {
  struct Case {
    const char* line1;
    std::optional<std::string> section;
  };
  // Values are replaced where they stand, so the order of the keys is kept. A key with nothing
  // after the equals sign, as in the second case, still counts as present.
  const Case cases[] = {
      {"[NETWORK],Ipv4Addr=10.0.0.5,Ipv4Mask=255.0.0.0,HostName=a;b,Ipv4Gate=10.0.0.1,[SERIAL1],Baud=9600,",
       "[NETWORK],Ipv4Addr=10.1.0.9,Ipv4Mask=255.255.0.0,HostName=a;b,Ipv4Gate=10.1.0.1,"},
      // The last section of the line.
      {"[SERIAL1],Baud=9600,[NETWORK],Ipv4Gate=1.1.1.1,Ipv4Mask=1,Ipv4Addr=",
       "[NETWORK],Ipv4Gate=10.1.0.1,Ipv4Mask=255.255.0.0,Ipv4Addr=10.1.0.9,"},
      // No gateway key, no section, a key only in another section: nothing to write.
      {"[NETWORK],Ipv4Addr=10.0.0.5,Ipv4Mask=255.0.0.0,[SERIAL1],Ipv4Gate=1,", std::nullopt},
      {"[SERIAL1],Ipv4Addr=1,Ipv4Mask=2,Ipv4Gate=3,", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line1);
    EXPECT_EQ(NewStyleNetworkWithAddress(c.line1, "10.1.0.9", "255.255.0.0", "10.1.0.1"), c.section);
  }
  const std::string read = "[NETWORK],Ipv4Addr=10.1.0.9,Ipv4Mask=255.255.0.0,Ipv4Gate=10.1.0.1,[SECURITY],Telnet=1,";
  EXPECT_TRUE(NewStyleNetworkHolds(read, {"10.1.0.9", "255.255.0.0", "10.1.0.1"}));
  EXPECT_FALSE(NewStyleNetworkHolds(read, {"10.1.0.99", "255.255.0.0", "10.1.0.1"}));
  EXPECT_FALSE(NewStyleNetworkHolds(read, {"10.1.0.9", "255.255.0.0", "10.1.0.10"}));
  EXPECT_FALSE(NewStyleNetworkHolds("[SECURITY],Ipv4Addr=10.1.0.9,", {"10.1.0.9", "", ""}));
}

// What a save of a protocol read with gaps tells: the sections the device was asked for and did
// not send, apart from those past the read's room that it was never asked for, and a read its
// deadline stopped.
TEST(ProtocolGaps, TheTextSaysWhatWasNotSentAndWhatWasNeverAskedFor) {
  // Closes each text except the one for a device that sent no section list, where only the network
  // settings are left to save.
  constexpr const char* kMissing =
      "They are missing from the configuration read; only the sections it sent can be saved.";
  // Two more than the ten names the text spells out, so its list ends in "and 2 more".
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("S" + std::to_string(i));
  struct Case {
    const char* what;
    // In the order the cases fill it: names not sent, number never asked for, no section list
    // received, stopped at the time limit.
    ProtocolReadGaps gaps;
    std::string text;
  };
  // The listed total is the 3,232 a read asks for plus the number left out: 68 gives 3,300, and 1
  // gives 3,233 with the wording in the singular.
  const Case cases[] = {
      {"asked and not sent",
       {{"A", "B"}, 0, false, false},
       std::string("The device did not send these sections of its configuration: \"A\", \"B\".\n") + kMissing},
      {"never asked for",
       {{}, 68, false, false},
       std::string(
           "The device lists 3,300 sections, more than the 3,232 a read asks for: the last 68 were not read.\n") +
           kMissing},
      {"both, one never asked for",
       {twelve, 1, false, false},
       std::string(
           "The device did not send these sections of its configuration: \"S1\", \"S2\", \"S3\", \"S4\", "
           "\"S5\", \"S6\", \"S7\", \"S8\", \"S9\", \"S10\" and 2 more.\n"
           "The device lists 3,233 sections, more than the 3,232 a read asks for: the last one was not read.\n") +
           kMissing},
      {"stopped by the deadline",
       {{"A"}, 0, false, true},
       std::string("The device did not send these sections of its configuration: \"A\".\n"
                   "The read was stopped at its time limit.\n") +
           kMissing},
      {"no list by the deadline",
       {{}, 0, true, true},
       "The device did not send the list of its configuration sections, so none of them was read.\n"
       "The read was stopped at its time limit.\nOnly the network settings can be saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProtocolGapsText(c.gaps), c.text);
  }
}

}  // namespace
}  // namespace lh::console
