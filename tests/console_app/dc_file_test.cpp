/*
 * These tests turn .dc configuration files into configuration lines and back, and compare the
 * written files with fixtures byte for byte. A file comes in a per-key form, with quoted items
 * under numeric ids, or in a block form, with a network line followed by one unquoted block line.
 * Writing follows a fixed order: the device id section, then the per-key items, then the block
 * section if there is one. The helpers for single sections and entries are tested with tables of
 * cases. Reads that give nothing or are refused must also clear the caller's lines.
 */
#include "core/deviceserver/dc_file.hpp"

#include "core/deviceserver/parameter_table.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_record.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lh::console;
using lh::test::FixturePath;
using lh::test::FreshFolder;
using lh::test::ReadBytes;
using lh::test::WriteBytes;

namespace {

// The selection items of a set of configuration lines, in line order.
std::vector<std::string> ItemsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> items;
  // The line is taken by value because the loop eats it from the front.
  for (std::string line : lines) {
    while (!line.empty()) {
      const std::string first = FirstQuotedItem(line);
      if (first.empty()) break;
      items.push_back(first.substr(0, first.find(',')));
      // The extra one steps over the comma that follows each item, so the next round starts at an
      // id.
      line.erase(0, std::min(line.size(), first.size() + 1));
    }
  }
  return items;
}

// All five arguments have the same type, so the compiler will not notice two that are swapped; the
// byte comparison with the fixture would.
DeviceRecord Unit(const char* name, const char* mac, const char* serial, const char* model, const char* version) {
  DeviceRecord d;
  d.Name = name;
  d.MacAddress = mac;
  d.SerialNumber = serial;
  d.ModelCode = model;
  d.SoftwareVersion = version;
  return d;
}

// Returning the same object lets the path be set inside the call that reads the file. The caller
// keeps ownership.
CProfileFile& FileAt(CProfileFile& f, const std::string& path) {
  f.SetFileName(path);
  return f;
}

// Each string is one group of settings, and a suffix such as _03 is the port number. The value of
// 41_01 holds a comma and the id 42_01 on purpose, so a plain text search for 42_01 would hit the
// wrong place.
const std::vector<std::string> kPerKeyLines = {
    "10,\"192.168.10.20\",11,\"255.255.255.0\",12,\"192.168.10.1\",13,\"30\",14,\"10\",15,\"5\",",
    "20,\"192.168.10.2\",22,\"ops@example.com\",23,\"a=b\",25,\"1\",",
    "80,\"102\",81_01,\"0101\",84_02,\"0202\",",
    "41_01,\"42_01,RS232\",42_01,\"9600\",43_01,\"None\",4E_01,\"4001\",42_03,\"9600\",46_03,\"RTS/CTS\",",
    "A0,\"1\",A1,\"0\",",
};

TEST(DcFile, PerKeyFixtureReadsIntoFiveLines) {
  CProfileFile f;
  std::vector<std::string> lines;
  ASSERT_EQ(ReadConfigFile(FileAt(f, FixturePath("perkey.dc")), lines), ConfigReadStatus::kOk);
  EXPECT_EQ(lines, kPerKeyLines);
}

// Written from its lines, the per-key file comes out byte for byte as the fixture.
TEST(DcFile, PerKeyFormRoundTrips) {
  const std::string path = FreshFolder() + "/out.dc";
  CProfileFile f;
  FileAt(f, path);
  ASSERT_TRUE(
      WriteDeviceIdSection(f, Unit("Press line 4", "02:5A:C7:21:00:17", "0001-012345", "KX-EX1", "Calvorin 8.04")));
  // The id section has been written already. The order of these two calls matters, because the
  // result is compared with the fixture as a whole.
  ASSERT_TRUE(WriteConfigFile(f, ItemsOf(kPerKeyLines), kPerKeyLines));
  EXPECT_EQ(ReadBytes(path), ReadBytes(FixturePath("perkey.dc")));
  std::vector<std::string> again;
  ASSERT_EQ(ReadConfigFile(f, again), ConfigReadStatus::kOk);
  EXPECT_EQ(again, kPerKeyLines);
}

// One file in block form with what it must read as. The protocol flag chooses which kind of block
// section is appended when the file is written again.
struct BlockCase {
  const char* fixture;
  DeviceRecord unit;
  std::string networkLine;
  std::string blockLine;
  bool protocol;
};

// The network line and the block line hold different settings: in the second case mask and gateway
// stand in the network line alone. Neither can be rebuilt from the other, so both must survive the
// round trip.
std::vector<BlockCase> BlockCases() {
  return {
      {"calvorin.dc", Unit("Press line 4", "02:5A:C7:21:00:17", "0001-012345", "KX-EX1", "Calvorin 9.01"),
       "10,\"192.168.10.20\",11,\"255.255.255.0\",12,\"192.168.10.1\",",
       "[NETWORK],Ipv4Addr=192.168.10.20,Ipv4Mask=255.255.255.0,[PORT_1],SerialBaudRate=9600,"
       "SerialInterfaceMode=RS232,",
       false},
      {"protocol.dc", Unit("Gate 2", "02:5A:C7:15:00:02", "0002-000042", "RTS-4", "PRT Modbus 4.10"),
       "10,\"10.0.0.5\",11,\"255.0.0.0\",12,\"10.0.0.1\",", "[NETWORK],Ipv4Addr=10.0.0.5,[MODBUS],UnitId=7,", true},
  };
}

TEST(DcFile, BlockFormsRoundTrip) {
  for (const BlockCase& c : BlockCases()) {
    SCOPED_TRACE(c.fixture);
    CProfileFile in;
    std::vector<std::string> lines;
    ASSERT_EQ(ReadConfigFile(FileAt(in, FixturePath(c.fixture)), lines), ConfigReadStatus::kOk);
    // Both lines are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.networkLine);
    EXPECT_EQ(lines[1], c.blockLine);

    const std::string path = FreshFolder() + "/" + c.fixture;
    CProfileFile out;
    FileAt(out, path);
    ASSERT_TRUE(WriteDeviceIdSection(out, c.unit));
    // Only the three network ids are selected. The block line is passed along but reaches the file
    // through the append that follows.
    ASSERT_TRUE(WriteConfigFile(out, {"10", "11", "12"}, lines));
    ASSERT_EQ(AppendBlockSection(out, lines[1], c.protocol), 1);
    EXPECT_EQ(ReadBytes(path), ReadBytes(FixturePath(c.fixture)));
  }
}

// The Calvorin section stands first in the file, so a reader that took the first block it met
// would return 1.1.1.1.
TEST(DcFile, ProtocolSectionWinsOverCalvorinSection) {
  const std::string path = FreshFolder() + "/both.dc";
  WriteBytes(path,
             "[Calvorin Settings]\n***NETWORK***\nIpv4Addr=1.1.1.1\n[Protocol Settings]\n***NETWORK***\n"
             "Ipv4Addr=2.2.2.2\n");
  CProfileFile f;
  std::vector<std::string> lines;
  ASSERT_EQ(ReadConfigFile(FileAt(f, path), lines), ConfigReadStatus::kOk);
  ASSERT_EQ(lines.size(), 2u);
  // Without network settings the first line is still present but empty, which keeps the block line
  // at index 1.
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "[NETWORK],Ipv4Addr=2.2.2.2,");
}

TEST(DcFile, EmptyMissingAndForeignFilesGiveNoLines) {
  const std::string dir = FreshFolder();
  WriteBytes(dir + "/empty.dc", "");
  // This file has one unknown section and one known section without entries, and neither gives a
  // line.
  WriteBytes(dir + "/foreign.dc", "[Something]\nkey=value\n[Network Settings]\n\n");
  for (const std::string name : {"empty.dc", "foreign.dc", "missing.dc"}) {
    CProfileFile f;
    // The stale entry proves that the output is cleared even when nothing was read. A missing file
    // gives the same status as an empty one.
    std::vector<std::string> lines = {"stale"};
    EXPECT_EQ(ReadConfigFile(FileAt(f, dir + "/" + name), lines), ConfigReadStatus::kEmpty) << name;
    EXPECT_TRUE(lines.empty()) << name;
  }
}

// A section longer than its room is not loaded in part: the whole read is refused.
TEST(DcFile, SectionCutAtItsSizeIsReported) {
  const std::string dir = FreshFolder();
  std::string big = "[Network Settings]\nIP Address=10.0.0.1\n[Calvorin Settings]\n";
  // The text grows until it is 2000 bytes past the section limit, more than the short network
  // section in front of it takes up, so the block section itself exceeds the limit.
  for (int i = 0; big.size() < kConfigSectionBytes + 2000; ++i)
    big += "Key" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
  std::string bigPort = "[Network Settings]\nIP Address=10.0.0.1\n[Port 05 Settings]\n";
  for (int i = 0; bigPort.size() < kConfigSectionBytes + 2000; ++i) bigPort += "Mode=" + std::string(60, 'm') + "\n";
  for (const auto& [name, text] : {std::pair{"block.dc", big}, std::pair{"perkey.dc", bigPort}}) {
    WriteBytes(dir + "/" + name, text);
    CProfileFile f;
    std::vector<std::string> lines = {"stale"};
    EXPECT_EQ(ReadConfigFile(FileAt(f, dir + "/" + name), lines), ConfigReadStatus::kSectionTooLarge) << name;
    EXPECT_TRUE(lines.empty());
    // The single-section reader reports the cut through its truncated flag. Here name is a
    // character pointer, so the std::string on the right makes the comparison go by text and not
    // by address.
    EXPECT_TRUE(ReadSectionLine(f, name == std::string("block.dc") ? "Calvorin Settings" : "Port 05 Settings",
                                name == std::string("block.dc"))
                    .truncated);
  }
}

TEST(DcFile, SectionEntriesToItems) {
  struct Case {
    const char* section;
    std::vector<std::string> entries;
    bool block;
    const char* line;
  };
  // The port number comes from the section name, so Port 03 with Baud Rate gives 42_03, but for a
  // TSAP it comes from the key. Only the first equals sign splits, leaving a=b whole. Per-key
  // entries without one are dropped, unknown keys keep their own name, and block entries pass
  // through unquoted.
  const Case cases[] = {
      {"Port 03 Settings", {"Baud Rate=9600"}, false, "42_03,\"9600\","},
      {"RFC1006 Settings", {"Local TSAP 12=ab", "TCP Port Number=102"}, false, "81_12,\"ab\",80,\"102\","},
      {"Email Settings", {"Email Sender=a=b"}, false, "23,\"a=b\","},
      {"Port 01 Settings", {"RTS=RTS high"}, false, "76_01,\"RTS high\","},
      {"Port 01 Settings", {"no equals sign", "Mode=x"}, false, "41_01,\"x\","},
      {"Security Settings", {"Unknown Key=1"}, false, "Unknown Key,\"1\","},
      {"Calvorin Settings", {"***NETWORK***", "Ipv4Addr=1.2.3.4"}, true, "***NETWORK***,Ipv4Addr=1.2.3.4,"},
  };
  for (const Case& c : cases) EXPECT_EQ(SectionEntriesToLine(c.section, c.entries, c.block), c.line) << c.line;
}

TEST(DcFile, PerKeyEntriesOfSelectionItems) {
  struct Case {
    const char* item;
    bool placed;
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"A1", true, "Security Settings", "Enable SNMP", "0"},
      {"41_07", true, "Port 07 Settings", "Mode", "RS485 42_07,"},
      {"81_05", true, "RFC1006 Settings", "Local TSAP 05", "tsap"},
      {"80", true, "RFC1006 Settings", "TCP Port Number", ""},  // not in the line: empty value
      {"23", true, "Email Settings", "Email Sender", "x 41_07,y"},
      {"42_07", true, "Port 07 Settings", "Baud Rate", "9600"},  // its id inside another value is not taken
      {"41", false, "", "", ""},                                 // a port setting without its port
      {"ZZ", false, "", "", ""},
      {"", false, "", "", ""},
  };
  // The decoy 41_07 inside the value of 23 comes before the real item, and 42_07 appears inside
  // the value of 41_07. A search that ignored item borders would return the wrong values.
  const std::vector<std::string> lines = {"", "23,\"x 41_07,y\",", "81_05,\"tsap\",",
                                          "41_07,\"RS485 42_07,\",42_07,\"9600\",", "A1,\"0\","};
  for (const Case& c : cases) {
    PerKeyEntry e;
    ASSERT_EQ(PerKeyEntryFor(c.item, lines, &e), c.placed) << c.item;
    // An item that cannot be placed leaves nothing to compare, so the entry is not looked at.
    if (!c.placed) continue;
    EXPECT_EQ(e.section, c.section) << c.item;
    EXPECT_EQ(e.key, c.key) << c.item;
    EXPECT_EQ(e.value, c.value) << c.item;
  }
}

TEST(DcFile, BlockBodies) {
  const std::string line = "[NETWORK],Ipv4Addr=1.2.3.4,[PORT_1],SerialBaudRate=9600,";
  // The two bodies differ only in the blank line that the Calvorin form puts between groups; the
  // first group has none in front of it.
  EXPECT_EQ(CalvorinSectionBody(line), "***NETWORK***\nIpv4Addr=1.2.3.4\n\n***PORT_1***\nSerialBaudRate=9600\n");
  EXPECT_EQ(ProtocolSectionBody(line), "***NETWORK***\nIpv4Addr=1.2.3.4\n***PORT_1***\nSerialBaudRate=9600\n");
  // This is the way back: a starred group marker becomes a bracketed one, and the other entries
  // stay as they are.
  EXPECT_EQ(BlockLineFromSection("***NETWORK***,Ipv4Addr=1.2.3.4,"), "[NETWORK],Ipv4Addr=1.2.3.4,");
  // Port numbers are padded to two digits, matching the section names in the files.
  EXPECT_EQ(PortSettingsSection(7), "Port 07 Settings");
  EXPECT_EQ(PortSettingsSection(32), "Port 32 Settings");
}

}  // namespace
