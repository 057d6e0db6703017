/*
 * Checks the conversion of a configuration kept as named sections with one key per line into the
 * block form, at three depths: the key tables, the conversion of a parsed text, and the conversion
 * from file to file. General() and Port() supply the tables that both kinds of conversion take as
 * arguments. A status tells a refused text apart from a file that cannot be opened or created. The
 * last test covers the target name proposed for a source, which works on the path text alone.
 */
#include "core/files/legacy_converter.hpp"

#include "core/deviceserver/dc_file.hpp"
#include "core/files/profile_file.hpp"
#include "ini/ini_document.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

using namespace lh::console;
using lh::test::FixturePath;
using lh::test::FreshFolder;
using lh::test::ReadBytes;
using lh::test::WriteBytes;

namespace {

// The table is built at the first call and kept until the program ends, so the returned reference
// stays valid and the tests share one copy.
const SettingKeyTable& General() {
  static const SettingKeyTable t(SettingKeyTable::Which::kGeneral);
  return t;
}
const SettingKeyTable& Port() {
  static const SettingKeyTable t(SettingKeyTable::Which::kPort);
  return t;
}

// Converts in memory, so a case can hold a whole source as text and check status and output
// without touching the disk.
ConversionResult Convert(const std::string& source) {
  return ConvertLegacyConfig(lh::ini::Document::Parse(source), General(), Port());
}

TEST(LegacyConverter, KeyTables) {
  // Count() leaves out the closing row: index 30 still holds a real key while the row at the back
  // holds the marker. In the port table the same goes for index 60.
  ASSERT_EQ(General().Count(), 31u);
  ASSERT_EQ(Port().Count(), 61u);
  EXPECT_EQ(General().Rows().back().Key, "***");
  EXPECT_EQ(Port().Rows().back().Group, "***");
  EXPECT_EQ(General().Rows()[0].Key, "Ipv4Addr");
  EXPECT_EQ(General().Rows()[30].Key, "MailEnableMsgTelnetClose");
  EXPECT_EQ(Port().Rows()[0].Key, "TcpListenPort");
  EXPECT_EQ(Port().Rows()[19].Item, "UDP IP Address 1");
  EXPECT_EQ(Port().Rows()[26].Key, "UdpDest3Port");
  EXPECT_EQ(Port().Rows()[43].Key, "SerialBaudRate");
  EXPECT_EQ(Port().Rows()[58].Key, "SerialPostRtsHoldTime");
  EXPECT_EQ(Port().Rows()[59].Item, "Local TSAP %02d");
  EXPECT_EQ(Port().Rows()[60].Key, "RFC1006ConnectToTSAP");
  // Rows 0 to 58 carry the port number in the section name. Row 59, outside the loop, carries it
  // in the item instead, so port 32 is read from the key Local TSAP 32.
  for (std::size_t i = 0; i < 59; ++i) EXPECT_EQ(Port().Rows()[i].Group, "Port %02d Settings") << i;
  EXPECT_EQ(FillPortFormat("Port %02d Settings", 5), "Port 05 Settings");
  EXPECT_EQ(FillPortFormat("PORT_%d", 12), "PORT_12");
}

// The fixture converts byte for byte into the expected block-form file.
TEST(LegacyConverter, FixtureConvertsByteExact) {
  const std::string dir = FreshFolder();
  const std::string target = dir + "/legacy_unit-CONVERTED.dc";
  ASSERT_EQ(ConvertLegacyConfigFile(FixturePath("legacy_unit.kyc"), target, General(), Port()), ConvertStatus::kOk);
  EXPECT_EQ(ReadBytes(target), ReadBytes(FixturePath("legacy_unit-CONVERTED.dc")));
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

  // The result loads as a block-form configuration.
  CProfileFile f;
  // The reader joins the blocks into one comma-separated line and turns a heading such as
  // ***PORT_2*** into [PORT_2]. The 48 characters compared end inside the mask value. A key with
  // an empty value, here SerialFlowControl, is kept.
  f.SetFileName(target);
  std::vector<std::string> lines;
  ASSERT_EQ(ReadConfigFile(f, lines), ConfigReadStatus::kOk);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 48), "[NETWORK],Ipv4Addr=192.168.10.20,Ipv4Mask=255.25");
  EXPECT_NE(lines[1].find(",[PORT_2],TcpEnable=1,SerialBaudRate=115200,SerialFlowControl=,"), std::string::npos);
}

TEST(LegacyConverter, SourcesAcceptedAndRefused) {
  struct Case {
    const char* name;
    const char* source;
    ConvertStatus status;
    const char* text;
  };
  // Blocks without a value are left out, and so is a key whose value is Not-Found. The device id
  // section is different: once it is present, its five keys are written, empty where the source
  // has none. A source is refused when it already has a section of a newer form, or when no
  // section in it can be converted; port numbers end at 32.
  const Case cases[] = {
      {"only port 2", "[Port 02 Settings]\nBaud Rate=9600\n", ConvertStatus::kOk,
       "\n[Calvorin Settings]\n\n\n***PORT_2***\nSerialBaudRate=9600\n"},
      {"port 32 RFC1006", "[RFC1006 Settings]\nLocal TSAP 32=ff\n", ConvertStatus::kOk,
       "\n[Calvorin Settings]\n\n\n***PORT_32***\nRFC1006LocalTSAP=ff\n"},
      {"Not-Found is missing", "[Network Settings]\nIP Address=Not-Found\nSubnet Mask=255.0.0.0\n", ConvertStatus::kOk,
       "\n[Calvorin Settings]\n\n\n***NETWORK***\nIpv4Mask=255.0.0.0\n"},
      {"value keeps brackets", "[Email Settings]\nEmail Sender=[MAIL] desk\n", ConvertStatus::kOk,
       "\n[Calvorin Settings]\n\n\n***MAIL***\nMailSendName=[MAIL] desk\n"},
      {"device id keys", "[Device ID]\nDevice Name=x\n[Network Settings]\nIP Address=1.2.3.4\n", ConvertStatus::kOk,
       "[Device ID]\nDevice Name=x\nMAC Address=\nSerial Number=\nDevice Model=\nSoftware Version=\n\n"
       "[Calvorin Settings]\n\n\n***NETWORK***\nIpv4Addr=1.2.3.4\n"},
      {"already converted", "[Network Settings]\nIP Address=1.2.3.4\n[Calvorin Settings]\n***NETWORK***\nIpv4Addr=1\n",
       ConvertStatus::kInvalidSource, ""},
      {"protocol form", "[Port 01 Settings]\nMode=1\n[Protocol Settings]\nx=1\n", ConvertStatus::kInvalidSource, ""},
      {"no per-key section", "[Device ID]\nDevice Name=x\n[Other]\na=b\n", ConvertStatus::kInvalidSource, ""},
      {"port 33 is not a port", "[Port 33 Settings]\nBaud Rate=9600\n", ConvertStatus::kInvalidSource, ""},
      {"empty", "", ConvertStatus::kInvalidSource, ""},
  };
  for (const Case& c : cases) {
    const ConversionResult r = Convert(c.source);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == ConvertStatus::kOk) {
      EXPECT_EQ(r.text, c.text) << c.name;
    }
  }
}

TEST(LegacyConverter, FileErrors) {
  const std::string dir = FreshFolder();
  WriteBytes(dir + "/ok.kyc", "[Port 02 Settings]\nBaud Rate=9600\n");
  WriteBytes(dir + "/bad.kyc", "[Other]\na=b\n");
  WriteBytes(dir + "/old.dc", "keep");
  struct Case {
    std::string source;
    std::string target;
    ConvertStatus status;
    int stringId;
  };
  // The rows run in order over one folder, and the check after the loop reads what the last row
  // wrote over the old content. A folder given as the source counts as a file that cannot be
  // opened, and a missing target folder is not created.
  const Case cases[] = {
      {"", dir + "/t.dc", ConvertStatus::kIncompleteData, 694},
      {dir + "/ok.kyc", "", ConvertStatus::kIncompleteData, 694},
      {dir + "/missing.kyc", dir + "/t.dc", ConvertStatus::kSourceOpenFailed, 697},
      {dir, dir + "/t.dc", ConvertStatus::kSourceOpenFailed, 697},
      {dir + "/ok.kyc", dir + "/no/such/folder/t.dc", ConvertStatus::kTargetCreateFailed, 698},
      {dir + "/bad.kyc", dir + "/old.dc", ConvertStatus::kInvalidSource, 477},
      {dir + "/ok.kyc", dir + "/old.dc", ConvertStatus::kOk, 699},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertLegacyConfigFile(c.source, c.target, General(), Port()), c.status) << c.source << " " << c.target;
    EXPECT_EQ(ConvertStatusStringId(c.status), c.stringId);
  }
  // The refused source left the old target alone; the good one replaced it.
  EXPECT_EQ(ReadBytes(dir + "/old.dc"), "\n[Calvorin Settings]\n\n\n***PORT_2***\nSerialBaudRate=9600\n");
}

TEST(LegacyConverter, ProposedTargetNames) {
  struct Case {
    const char* source;
    const char* target;
  };
  // A .kyc or .dc ending is dropped in either case and the rest of the name stays, so unit.dc.dc
  // gives unit.dc-CONVERTED.dc. With another ending the dots of the file name become underscores,
  // so press.v2.txt gives press_v2_txt. Both slash and backslash end the folder part.
  const Case cases[] = {
      {"/home/op/cfg/unit.kyc", "/home/op/cfg/unit-CONVERTED.dc"},
      {"/home/op/cfg/unit.dc", "/home/op/cfg/unit-CONVERTED.dc"},
      {"/home/op/cfg/unit.txt", "/home/op/cfg/unit_txt-CONVERTED.dc"},
      {"C:\\cfg\\unit.kyc", "C:\\cfg\\unit-CONVERTED.dc"},
      {"C:\\cfg\\unit.txt", "C:\\cfg\\unit_txt-CONVERTED.dc"},
      // Only the file name changes, never a folder of the path.
      {"/data/v1.2.dc/unit.kyc", "/data/v1.2.dc/unit-CONVERTED.dc"},
      {"/data/v1.2/unit.dc.dc", "/data/v1.2/unit.dc-CONVERTED.dc"},
      {"/data/site.kyc.d/press.v2.txt", "/data/site.kyc.d/press_v2_txt-CONVERTED.dc"},
      {"/data/UNIT.DC", "/data/UNIT-CONVERTED.dc"},
      {"unit", "unit-CONVERTED.dc"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProposeConvertedName(c.source), c.target) << c.source;
}

}  // namespace
