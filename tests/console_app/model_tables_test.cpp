/*
 * Checks the model tables of four device lines and the lookups over them: by MAC prefix, long
 * name, short code or serial number. The tables end with a marker row, which counts in their size
 * but not in the lists of names. The tests also tie tables together: the library's layer 2 models
 * must have console rows, names must lead back to codes, and picture ids must describe the model
 * they belong to. Failed lookups differ between the lines, from the text Unknown to the unchanged
 * input or a null row.
 */
#include "core/table/model_tables.hpp"

#include "lh_model_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

using namespace lh::console;

namespace {

// Builds a full address around the fourth octet, the part that tells models apart here. Two
// upper-case digits are needed because prefixes are compared exactly: 7 gives 02:5A:C7:07:10:20.
// The last two octets have no influence on the lookup.
std::string MacText(std::uint8_t fourth) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "02:5A:C7:%02X:10:20", fourth);
  return buf;
}

// Works for the different row types because it needs no more than their Code. A marker before the
// end would hide the rows after it from a loop that stops at the marker, as the picture test below
// does.
template <typename Rows>
void ExpectEndRowLast(Rows rows) {
  ASSERT_FALSE(rows.empty());
  EXPECT_STREQ(rows.back().Code, "***");
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_STRNE(rows[i].Code, "***") << i;
}

TEST(ModelTables, EveryTableEndsWithItsMarkerRow) {
  ExpectEndRowLast(ModelTable());
  ExpectEndRowLast(AmbrelleModelTable());
  ExpectEndRowLast(SwitchModelTable());
  ExpectEndRowLast(IoLinkModelTable());
  EXPECT_EQ(SwitchModelTable().size(), 40u);
  EXPECT_EQ(IoLinkModelTable().size(), 7u);
  EXPECT_EQ(AmbrelleModelTable().size(), 2u);
}

// Every model the library can report by layer 2 is known to the console, with the library's
// port count.
TEST(ModelTables, EveryLayer2ModelHasAConsoleRow) {
  // Goes from the library to the console, so a model added to the library without a console row
  // fails here. Console rows that the library lacks are not looked at.
  for (const lhlib::Layer2ModelRow& l2 : lhlib::Layer2ModelTable()) {
    const std::string mac = MacText(l2.code);
    const std::string code = ModelCodeFromMacPrefix(mac);
    ASSERT_NE(code, "Unknown") << l2.name;
    const ModelRow* row = FindModelRow(code);
    // The row is read through the pointer below, so a missing one has to end the test here.
    ASSERT_NE(row, nullptr) << code;
    EXPECT_EQ(static_cast<std::uint32_t>(row->PortCount), l2.ports) << l2.name;
    EXPECT_NE(row->FrontPicture, 0) << code;
    EXPECT_NE(row->RearPicture, 0) << code;
  }
}

TEST(ModelTables, DeviceServerLookups) {
  struct Case {
    const char* mac;
    const char* code;
  };
  // The prefix is the first 11 characters, four octets with their colons. The text 02:5A:C7:0 has
  // 10 and is therefore Unknown.
  const Case cases[] = {
      {"02:5A:C7:07:00:01", "DS-1"},
      {"02:5A:C7:0C:00:01", "DS-1"},    // another prefix of the same model
      {"02:5A:C7:58:00:01", "KX-XT1"},  // the library's 'X' row
      {"02:5A:C7:25:AA:BB", "KX-IN4"},
      {"02:5A:C7:7F:00:01", "Unknown"},  // no row has that octet
      {"02:5A:C8:07:00:01", "Unknown"},  // another maker
      {"02:5a:c7:07:00:01", "Unknown"},  // compared exactly
      {"02:5A:C7:0", "Unknown"},         // shorter than a prefix
      {"", "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelCodeFromMacPrefix(c.mac), c.code) << c.mac;

  EXPECT_EQ(ModelCodeFromLongName("Ketterly RTS-8"), "RTS-8");
  EXPECT_EQ(ModelCodeFromLongName("ketterly rts-8"), "Unknown");
  EXPECT_EQ(GetModelPortCount("RTS-32"), 32);
  EXPECT_EQ(GetModelPortCount("DS-2"), 2);
  // An unknown code gives 32, the same count as RTS-32, so the count alone does not show whether
  // the model was found.
  EXPECT_EQ(GetModelPortCount("NOPE"), 32);
  EXPECT_TRUE(UseSideBySidePictures("DS-1"));
  EXPECT_FALSE(UseSideBySidePictures("RTS-16"));
  EXPECT_FALSE(UseSideBySidePictures("NOPE"));  // device servers default to the other layout
  // The first-line codes of the second line are known by code (port count, pictures).
  EXPECT_EQ(GetModelPortCount("KET-EX8"), 8);
  EXPECT_EQ(FindModelRow(kSharedModelFirstLineCode)->FrontPicture, FindModelRow(kSharedModelCode)->FrontPicture);
}

TEST(ModelTables, ModelCodeConstantsFitTheRows) {
  const std::string second = std::string(kSecondLinePrefix) + "-";
  const std::string first = std::string(kFirstLinePrefix) + "-";
  int secondLine = 0;
  for (const ModelRow& row : ModelTable()) {
    const std::string code = row.Code;
    // The search may start at position 0 and nowhere else, which makes it a test for the beginning
    // of the code.
    if (code.rfind(second, 0) != 0) continue;
    ++secondLine;
    // The counterpart has the same ending behind the other prefix. The shared model does not
    // follow this pattern and has a constant of its own.
    std::string firstLine = code == kSharedModelCode ? kSharedModelFirstLineCode : first + code.substr(second.size());
    const ModelRow* counterpart = FindModelRow(firstLine);
    ASSERT_NE(counterpart, nullptr) << firstLine;
    EXPECT_EQ(counterpart->PortCount, row.PortCount);
    // A MAC always finds the second-line row first.
    EXPECT_EQ(ModelCodeFromMacPrefix(std::string(row.MacPrefix) + ":00:00"), code);
  }
  // Without this count the test would pass even if no row began with the prefix and the loop had
  // checked nothing.
  EXPECT_GT(secondLine, 0);
  EXPECT_NE(ModelCodeFromMacPrefix(MacText(0x15)).rfind(kGraceLinePrefix, 0), std::string::npos);
}

TEST(ModelTables, SwitchLookups) {
  EXPECT_EQ(SwitchModelCodeFromMac("02:5A:C7:80:01:02"), "BMS-5T");
  EXPECT_EQ(SwitchModelCodeFromMac("02:5A:C7:8F"), "BMS-28G4X");
  EXPECT_EQ(SwitchModelCodeFromMac("02:5A:C7:8"), "Unknown");  // 10 characters: not looked up
  // A device server's MAC is not found here, although its first three octets are the same: the
  // fourth one decides.
  EXPECT_EQ(SwitchModelCodeFromMac("02:5A:C7:07:00:00"), "Unknown");
  EXPECT_EQ(SwitchModelCodeFromName("Brightfell BUS-8T Unmanaged Switch"), "BUS-8T");
  EXPECT_EQ(SwitchModelCodeFromName("Brightfell"), "Unknown");
  EXPECT_TRUE(SwitchUseSideBySidePictures("BMS-5T"));
  EXPECT_FALSE(SwitchUseSideBySidePictures("BMS-24T"));
  // An unknown switch gets the side-by-side layout, the opposite of an unknown device server.
  EXPECT_TRUE(SwitchUseSideBySidePictures("NOPE"));
  int unmanaged = 0;
  for (const SwitchModelRow& row : SwitchModelTable()) {
    // These rows have question marks in place of prefix digits. They are counted so that a change
    // to the table is noticed.
    if (std::string(row.MacPrefix).find("??") != std::string::npos) ++unmanaged;
  }
  EXPECT_EQ(unmanaged, 23);
}

TEST(ModelTables, IoLinkLookups) {
  EXPECT_EQ(IOLinkShortModelCode("Jaxter IO-Link Master 8 PROFINET"), "JX-8PN");
  EXPECT_EQ(IOLinkShortModelCode("Some Master"), "Some Master");  // the input unchanged
  EXPECT_TRUE(IOLinkUseSideBySidePictures("NOPE"));
  // The code is tried with an empty serial number first. In the calls below the code is unknown
  // and the first four characters of the serial number decide: 7202-004711 matches, while 720 is
  // too short and 9999 belongs to no row.
  const IoLinkModelRow* byCode = FindIoLinkModelRow("JX-4MB", "");
  ASSERT_NE(byCode, nullptr);
  EXPECT_EQ(std::string(byCode->PartNumberPrefix), "7301");
  // A model not in the table is found by the part number that begins its serial number.
  const IoLinkModelRow* bySerial = FindIoLinkModelRow("XYZ", "7202-004711");
  ASSERT_NE(bySerial, nullptr);
  EXPECT_STREQ(bySerial->Code, "JX-8PN");
  EXPECT_EQ(FindIoLinkModelRow("XYZ", "720"), nullptr);
  EXPECT_EQ(FindIoLinkModelRow("XYZ", "9999-1"), nullptr);
}

TEST(ModelTables, AmbrelleLineChangesNothing) {
  EXPECT_EQ(AmbrellePollAll(), 0);
  EXPECT_EQ(AmbrelleScanNetwork(), 1);
  EXPECT_EQ(AmbrelleRefreshDevice("Device 1"), 0);
  const std::vector<std::string> names = AmbrelleModelLongNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(AmbrelleModelCodeFromLongName(names[0]), "AMB-100");
  EXPECT_EQ(AmbrelleModelCodeFromLongName("Ketterly DS-1"), "Unknown");
}

// Each name of a model list finds its model again (the Add New Device dialog relies on it).
TEST(ModelTables, ModelListsRoundTripToCodes) {
  // A name listed twice could lead back to one model only, so the second entry would stand for the
  // wrong row or for nothing new.
  std::set<std::string> seen;
  for (const std::string& n : ModelLongNames()) {
    EXPECT_TRUE(seen.insert(n).second) << "listed twice: " << n;
    EXPECT_NE(ModelCodeFromLongName(n), "Unknown") << n;
  }
  for (const std::string& n : SwitchModelLongNames()) EXPECT_NE(SwitchModelCodeFromName(n), "Unknown") << n;
  // This lookup hands back its input when it finds nothing, so a result that differs from the name
  // is the sign of success.
  for (const std::string& n : IoLinkModelLongNames()) EXPECT_NE(IOLinkShortModelCode(n), n) << n;
  EXPECT_EQ(SwitchModelLongNames().size(), 39u);
  EXPECT_EQ(IoLinkModelLongNames().size(), 6u);
}

TEST(ModelTables, EveryPictureIdDescribesItsModel) {
  for (const ModelRow& row : ModelTable()) {
    if (std::string(row.Code) == "***") break;
    PictureSubject s;
    // The subject is read after the call, so a picture id that is not known ends the test before
    // unset fields are compared.
    ASSERT_TRUE(DescribePicture(row.RearPicture, &s)) << row.Code;
    EXPECT_EQ(s.family, PictureFamily::kDeviceServer);
    EXPECT_EQ(s.view, PictureView::kRear);
    EXPECT_EQ(s.portCount, row.PortCount);
  }
  for (const SwitchModelRow& row : SwitchModelTable()) {
    if (std::string(row.Code) == "***") break;
    PictureSubject s;
    ASSERT_TRUE(DescribePicture(row.FrontPicture, &s));
    EXPECT_EQ(s.code, row.Code);
    EXPECT_EQ(s.family, PictureFamily::kSwitch);
  }
  PictureSubject s;
  EXPECT_TRUE(DescribePicture(picture::kDeviceServerGeneral, &s));
  EXPECT_TRUE(DescribePicture(picture::kIoLinkDefault, &s));
  EXPECT_EQ(s.family, PictureFamily::kIoLink);
  // An id outside the tables is refused, and so is 0, which is why the layer 2 test above demands
  // picture ids other than 0.
  EXPECT_FALSE(DescribePicture(1, &s));
  EXPECT_FALSE(DescribePicture(0, &s));
}

}  // namespace
