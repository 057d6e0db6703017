// The device-server family's conversions and the readers of the devices' replies, as byte
// tables.
#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_replies.hpp"
#include "core/table/model_tables.hpp"
#include "discovery_fakes.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace lh::console::test {
namespace {

// Checks the conversions between device bytes and text with literal expectations, then the readers
// of whole replies. MAC, IP, model and version conversions come first because the reply tests use
// some of them to express their results. The item-list walker is tried alone on short byte lists
// before the MAC and IP replies, which carry such a list after their fixed fields. Truncated,
// overlong and unterminated input is covered at each of these levels.
TEST(MacText, FormatsUpperCaseAndReadsBack) {
  const std::uint8_t mac[6] = {0x02, 0x5a, 0xc7, 0x0a, 0xbc, 0x01};
  EXPECT_EQ(FormatMac(mac), "02:5A:C7:0A:BC:01");
  const auto back = MacTextToBytes("02:5a:C7:0A:bc:01");
  ASSERT_TRUE(back);
  EXPECT_EQ(0, std::memcmp(back->data(), mac, 6));
  // Twelve digits without separators are accepted too; only success is checked here, not the
  // bytes.
  EXPECT_TRUE(MacTextToBytes("025AC70ABC01"));
}

TEST(MacText, RefusesWhatIsNotSixOctets) {
  // Five octets, seven octets and a non-hex digit all fail. Dashes fail as well, although leaving
  // the separators out altogether is allowed.
  for (const char* text : {"", "02:5A:C7:0A:BC", "02:5A:C7:0A:BC:01:02", "02:5A:C7:0A:BC:0G", "02-5A-C7-0A-BC-01"}) {
    EXPECT_FALSE(MacTextToBytes(text)) << text;
  }
}

TEST(IpText, TakesOnlyFourNumbersUpTo255) {
  const auto ip = IpTextToBytes("10.1.2.254");
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, (Ip4{10, 1, 2, 254}));
  // The whole text must be the address: a blank at either end or a "/24" suffix is refused, not
  // trimmed. 300 fails because it does not fit in a byte.
  for (const char* text : {"", "10.1.2", "10.1.2.3.4", "10.1.2.300", " 10.1.2.3", "10.1.2.3 ", "a.b.c.d", "10.1.2.3/24",
                           "1234567890.1.2.3"}) {
    EXPECT_FALSE(IpTextToBytes(text)) << text;
  }
}

// The same MAC can give two codes depending on line: in the table below, 1 selects the second-line
// code, while 0 and 2 both give the first-line form.
struct ModelCase {
  const char* mac;
  std::uint8_t line;
  const char* code;
};

class ModelFromMac : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelFromMac, GivesTheLinesCode) {
  EXPECT_EQ(ModelCodeFromMac(GetParam().mac, GetParam().line), GetParam().code);
}

// The fourth octet tells these models apart: 07 gives DS-1 on either line, 21 depends on the line
// and 77 has no entry. Lower-case hex matches too, and a MAC of just three octets is Unknown, not
// a partial match.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelFromMac,
    ::testing::Values(ModelCase{"02:5A:C7:07:12:34", 1, "DS-1"}, ModelCase{"02:5A:C7:07:12:34", 0, "DS-1"},
                      ModelCase{"02:5a:c7:07:12:34", 1, "DS-1"},
                      // second-line codes and their first-line forms
                      ModelCase{"02:5A:C7:21:00:01", 1, "KX-EX1"}, ModelCase{"02:5A:C7:21:00:01", 0, "KET-EX1"},
                      ModelCase{"02:5A:C7:21:00:01", 2, "KET-EX1"}, ModelCase{"02:5A:C7:77:00:01", 1, "Unknown"},
                      ModelCase{"02:5A:C7:77:00:01", 0, "Unknown"}, ModelCase{"02:5A:C7", 1, "Unknown"},
                      ModelCase{"", 0, "Unknown"}));

// The row is looked up by its code, so the test still holds if the table's prefix changes. The
// prefix must be four octets long, since two are appended to make a full MAC.
TEST(ModelFromMac, SharedModelHasItsOwnFirstLineCode) {
  // Find the row of the shared model and ask with its prefix.
  for (const ModelRow& row : ModelTable()) {
    if (std::string(row.Code) != kSharedModelCode) continue;
    const std::string mac = std::string(row.MacPrefix) + ":00:01";
    EXPECT_EQ(ModelCodeFromMac(mac, 1), kSharedModelCode);
    EXPECT_EQ(ModelCodeFromMac(mac, 0), kSharedModelFirstLineCode);
    return;
  }
  // Without this, a table that lost the row would let the test pass with nothing checked.
  FAIL() << "no row for the shared model";
}

// A non-empty name is the expected text as it stands; otherwise flags and program decide which of
// the two version pairs, if any, is shown.
struct VersionCase {
  const char* name;
  std::uint8_t flags;
  std::uint16_t program;
  std::uint8_t bootMajor, bootMinor, appMajor, appMinor;
  const char* text;
};

class SoftwareVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SoftwareVersion, IsTheTextOrTheFirmwareAndVersion) {
  const VersionCase& c = GetParam();
  lhlib::AllInfo r{};
  // The record starts zeroed and the last byte is never copied into, so the name stays terminated
  // even if it fills the field.
  std::strncpy(r.DeviceName, c.name, sizeof r.DeviceName - 1);
  r.Id.Flags = c.flags;
  // The identifier is stored high byte first. 0x0102 becomes 01, 02 and must give an empty text; a
  // reader that looked at the low byte alone would take it for program 2.
  r.Id.ProgramId[0] = static_cast<std::uint8_t>(c.program >> 8);
  r.Id.ProgramId[1] = static_cast<std::uint8_t>(c.program);
  r.Id.BootMajor = c.bootMajor;
  r.Id.BootMinor = c.bootMinor;
  r.Id.AppMajor = c.appMajor;
  r.Id.AppMinor = c.appMinor;
  EXPECT_EQ(FormatSoftwareVersion(r), c.text);
}

// The minor number is padded to two digits but not cut: 9 and 3 give 9.03, 4 and 12 give 4.12, 255
// stays 255. With flags 0 the boot loader version appears only for program 0; program 2 with flags
// 0 gives an empty text, as does the unlisted program 3.
INSTANTIATE_TEST_SUITE_P(Table, SoftwareVersion,
                         ::testing::Values(VersionCase{"Calvorin 10.1 (lab)", 1, 2, 0, 0, 9, 3, "Calvorin 10.1 (lab)"},
                                           VersionCase{"", 1, 1, 0, 0, 9, 3, "Sarovane 9.03"},
                                           VersionCase{"", 1, 2, 0, 0, 4, 12, "Calvorin 4.12"},
                                           VersionCase{"", 1, 3, 0, 0, 4, 12, ""},
                                           VersionCase{"", 1, 0x0102, 0, 0, 4, 12, ""},
                                           VersionCase{"", 0, 0, 1, 2, 4, 12, "BootLoader 1.02"},
                                           VersionCase{"", 0, 2, 1, 2, 4, 12, ""},
                                           VersionCase{"", 1, 2, 0, 0, 255, 255, "Calvorin 255.255"}));

TEST(SoftwareVersionText, IsCutTo63CharactersAndKeptPrintable) {
  lhlib::AllInfo r{};
  std::memset(r.DeviceName, 'x', 100);
  EXPECT_EQ(FormatSoftwareVersion(r), std::string(63, 'x'));
  // This overwrites only the first 15 bytes, so old x characters remain behind the new zero and
  // must not show up. The newline and the 0x7f each become one question mark, keeping the length.
  std::strcpy(r.DeviceName, "Calvorin\n9.03\x7f");
  EXPECT_EQ(FormatSoftwareVersion(r), "Calvorin?9.03?");
  // A 256-byte name without its zero is still read within the field.
  std::memset(r.DeviceName, 'y', sizeof r.DeviceName);
  EXPECT_EQ(FormatSoftwareVersion(r).size(), 63u);
}

TEST(DeviceTextBytes, DropsACutMultiByteCharacter) {
  // The lead byte sits at index 62 and its partner at 63, so a limit of 63 bytes would keep half a
  // character. The half is dropped, leaving 62 bytes.
  std::vector<std::uint8_t> bytes(62, 'a');
  bytes.push_back(0xC3);  // "é" split by the cut at 63
  bytes.push_back(0xA9);
  EXPECT_EQ(DeviceText(bytes, 63), std::string(62, 'a'));
  // Now the pair occupies indexes 61 and 62 and ends exactly at the limit, so it is kept whole.
  bytes.resize(61);
  bytes.push_back(0xC3);
  bytes.push_back(0xA9);
  EXPECT_EQ(DeviceText(bytes, 63), std::string(61, 'a') + "\xC3\xA9");
}

// Two addresses act as markers for a mode; an ordinary address means that it was set by hand.
TEST(IpModeFromAddressText, FollowsTheStoredAddress) {
  EXPECT_EQ(IpModeFromAddress("255.255.255.255"), IpMode::Disabled);
  EXPECT_EQ(IpModeFromAddress("0.0.0.0"), IpMode::Dhcp);
  EXPECT_EQ(IpModeFromAddress("10.0.0.5"), IpMode::Static);
}

// ---- Item lists.

TEST(ItemList, ReadsEachTypeOnce) {
  // Each item is a type byte, a length byte and its data, and a type of zero ends the list. The
  // text's length of 5 includes its closing zero.
  const std::vector<std::uint8_t> items = {0x01, 0x05, 'V',  '1',  '.',  '0',  0x00,  // text
                                           0x02, 0x01, 0x0C,                          // capabilities
                                           0x03, 0x01, 0x07,                          // boot loader time-out
                                           0x07, 0x06, 0x00, 0x2A, 0x00, 0x01, 0x02,
                                           0x03, 0x01, 0x03, 'Z',  'Z',  0x00,  // a second text does not count
                                           0x02, 0x01, 0x01,  // a second capability byte does not count
                                           0x00};
  std::vector<std::uint8_t> unknown;
  const DeviceItems d = WalkItemList(items, [&](std::uint8_t t) { unknown.push_back(t); });
  EXPECT_TRUE(d.hasText);
  EXPECT_EQ(d.text, "V1.0");
  EXPECT_EQ(d.capabilityFlags, 0x0C);
  EXPECT_TRUE(d.bootTimeoutPresent);
  EXPECT_EQ(d.bootTimeout, 7);
  EXPECT_TRUE(d.serialPresent);
  EXPECT_EQ(d.serial, (std::array<std::uint8_t, 6>{0x00, 0x2A, 0x00, 0x01, 0x02, 0x03}));
  // The callback is for types that the walker does not know; ignored repeats of known types are
  // not reported.
  EXPECT_TRUE(unknown.empty());
}

TEST(ItemList, TextSpansItsOwnLengthWhateverItsLengthByteSays) {
  // The text says 20 bytes but ends after 3; the next item follows its zero.
  const std::vector<std::uint8_t> items = {0x01, 20, 'A', 'B', 'C', 0x00, 0x03, 0x01, 0x09, 0x00};
  const DeviceItems d = WalkItemList(items);
  EXPECT_EQ(d.text, "ABC");
  EXPECT_EQ(d.bootTimeout, 9);
}

TEST(ItemList, ZeroCapabilityDoesNotBlockALaterOne) {
  // The first capability byte that is not zero wins, so a zero counts as not yet given.
  const DeviceItems d = WalkItemList(std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x02, 0x01, 0x04, 0x00});
  EXPECT_EQ(d.capabilityFlags, 0x04);
}

TEST(ItemList, UnknownTypesAreSkippedByLengthAndReported) {
  // The items split as 04 01 AA, then 06 03 1 2 3, then 63 00, then 02 01 08. The one with length
  // zero still advances by its two header bytes; otherwise the capability would be missed.
  const std::vector<std::uint8_t> items = {0x04, 0x01, 0xAA, 0x06, 0x03, 1, 2, 3, 0x63, 0x00, 0x02, 0x01, 0x08, 0x00};
  std::vector<std::uint8_t> unknown;
  const DeviceItems d = WalkItemList(items, [&](std::uint8_t t) { unknown.push_back(t); });
  EXPECT_EQ(unknown, (std::vector<std::uint8_t>{0x04, 0x06, 0x63}));
  EXPECT_EQ(d.capabilityFlags, 0x08);
}

TEST(ItemList, StopsAtTheEndOfTheBytes) {
  // No terminator; a serial that claims 40 bytes; a text without its zero; a lone type byte.
  EXPECT_EQ(WalkItemList(std::vector<std::uint8_t>{0x02, 0x01, 0x04}).capabilityFlags, 0x04);
  const DeviceItems serial = WalkItemList(std::vector<std::uint8_t>{0x07, 40, 1, 2, 3});
  EXPECT_TRUE(serial.serialPresent);
  // Three bytes arrived, so three are copied and the rest of the serial stays zero.
  EXPECT_EQ(serial.serial, (std::array<std::uint8_t, 6>{1, 2, 3, 0, 0, 0}));
  // Six bytes are kept but the walk moves on by the stated eight. Moving by six would take the
  // leftover 7 for the type of another serial and swallow the time-out.
  const DeviceItems longSerial = WalkItemList(std::vector<std::uint8_t>{0x07, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x03, 1, 5});
  EXPECT_EQ(longSerial.serial, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(longSerial.bootTimeout, 5);
  EXPECT_EQ(WalkItemList(std::vector<std::uint8_t>{0x01, 4, 'a', 'b'}).text, "ab");
  // A time-out needs its value byte: neither a lone type nor a type with its length marks it as
  // present.
  EXPECT_FALSE(WalkItemList(std::vector<std::uint8_t>{0x03}).bootTimeoutPresent);
  EXPECT_FALSE(WalkItemList(std::vector<std::uint8_t>{0x03, 0x01}).bootTimeoutPresent);
  EXPECT_FALSE(WalkItemList({}).hasText);
}

// ---- Whole replies.

TEST(MacDeviceInfoReply, FieldsAtTheirOffsets) {
  std::vector<std::uint8_t> b(kMacDeviceInfoReplySize, 0);
  const Mac mac{0x02, 0x5A, 0xC7, 0x21, 0x00, 0x09};
  std::copy(mac.begin(), mac.end(), b.begin());
  b[6] = 0x01;              // application running
  b[9] = 1;                 // second hardware line
  b[16] = 0x00, b[17] = 2;  // Calvorin
  b[19] = 1, b[20] = 4;     // boot loader 1.04
  b[21] = 1;                // one application
  b[22] = 0x00, b[23] = 1;  // its identifier
  b[24] = 9, b[25] = 7;     // 9.07
  const std::vector<std::uint8_t> items = {0x02, 0x01, 0x0C, 0x03, 0x01, 0x05, 0x07, 0x06, 0, 1, 0, 0, 0, 2, 0x00};
  // The list begins at 26, right after the four bytes of the single application at 22 to 25.
  std::copy(items.begin(), items.end(), b.begin() + 26);
  const MacDeviceInfo info = ParseMacDeviceInfoReply(b);
  EXPECT_EQ(FormatMac(info.record.Id.HubMac), "02:5A:C7:21:00:09");
  EXPECT_EQ(info.hardwareLine, 1);
  EXPECT_EQ(FormatSoftwareVersion(info.record), "Calvorin 9.07");
  EXPECT_EQ(info.record.CapabilityFlags, 0x0C);
  EXPECT_EQ(info.record.BootTimeout, 5);
  EXPECT_EQ(info.record.BootTimeoutPresent, 1);
  EXPECT_EQ(info.record.Item7Present, 1);
  // The last of the six bytes is checked to show that the serial was copied to its end.
  EXPECT_EQ(info.record.Item7[5], 2);

  // Only what arrived is read: a reply cut before the versions reads them as zero.
  const MacDeviceInfo cut = ParseMacDeviceInfoReply(std::span<const std::uint8_t>(b.data(), 18));
  EXPECT_EQ(cut.record.Id.AppMajor, 0);
  EXPECT_EQ(cut.record.Id.BootMinor, 0);
  EXPECT_EQ(cut.record.CapabilityFlags, 0);
  // A missing time-out reads as 0xFF, unlike the other fields, because zero could be a real value;
  // BootTimeoutPresent tells the two apart.
  EXPECT_EQ(cut.record.BootTimeout, 0xFF);
  EXPECT_EQ(cut.record.BootTimeoutPresent, 0);
}

TEST(IpDeviceInfoReply, FieldsAtTheirOffsets) {
  const Mac mac{0x02, 0x5A, 0xC7, 0x07, 0x00, 0x05};
  auto b = IpReply({10, 0, 0, 5}, mac, "Calvorin 9.03", {0x02, 0x01, 0x04, 0x03, 0x01, 0x0A, 0x00}, 0);
  const IpDeviceInfo info = ParseIpDeviceInfoReply(b);
  EXPECT_EQ(info.address, (Ip4{10, 0, 0, 5}));
  // The gateway and the mask are not passed in above; IpReply supplies them, so a change there
  // must be matched here.
  EXPECT_EQ(info.gateway, (Ip4{10, 0, 0, 1}));
  EXPECT_EQ(info.mask, (Ip4{255, 255, 255, 0}));
  EXPECT_EQ(info.softwareVersion, "Calvorin 9.03");
  EXPECT_EQ(info.mac, mac);
  EXPECT_EQ(info.hardwareLine, 0);
  EXPECT_EQ(info.items.capabilityFlags, 0x04);
  EXPECT_EQ(info.items.bootTimeout, 0x0A);
}

TEST(IpDeviceInfoReply, TextFieldEndsAtTheMacAndTheItemsAtTheBuffer) {
  // With no zero to stop at, the 63 characters expected below can come only from the field's own
  // limit. Each item step then covers 67 bytes: two of header and 0x41, or 65, of data.
  std::vector<std::uint8_t> b(kIpDeviceInfoReplySize, 0x41);  // no zero anywhere
  std::vector<std::uint8_t> unknown;
  const IpDeviceInfo info = ParseIpDeviceInfoReply(b, [&](std::uint8_t t) { unknown.push_back(t); });
  EXPECT_EQ(info.softwareVersion, std::string(63, 'A'));
  // Items of type 0x41 and length 0x41 are skipped until the buffer ends.
  EXPECT_FALSE(unknown.empty());
  EXPECT_FALSE(info.items.hasText);
}

}  // namespace
}  // namespace lh::console::test
