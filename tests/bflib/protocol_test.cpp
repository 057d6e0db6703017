// The switch protocol byte for byte: requests as built and as a switch reads them, the record
// layout, and the reply checks over tables of literal datagrams.
#include "bf_protocol.hpp"
#include "bytes.hpp"
#include "switch_sim.hpp"
#include "udp_exchange.hpp"

#include <gtest/gtest.h>

#include <cstddef>

using namespace lh::bf;
using namespace bftest;

namespace {

// The request builders take a Mac, while items and records are put together from Bytes, so the
// same six bytes stand here twice. The two must stay equal, and the literal datagrams below spell
// them out a third time: a change to one needs a change to them all.
const Mac kMac = {0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56};
const Bytes kMacBytes = {0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56};

// -----------------------------------------------------------------------------------------
// Requests

struct RequestCase {
  // Goes into SCOPED_TRACE, so a failure names its case; all cases run through the same few lines.
  const char* name;
  // What the library's builder returns. It is held against wire, which is written out by hand so
  // that a change in a builder cannot change the expectation with it.
  Bytes built;
  Bytes wire;
  const char* command;  // what a switch makes of it
};

// Each item is a four-byte type, a four-byte length, both high byte first, and then the value. So
// 0,0,0,14, 0,0,0,1, 1 is type 14 with the one-byte value 1. The group request has twelve zero
// bytes where the plain one has its gateway item, which keeps both at 59 bytes although the
// simulator reads them as different commands.
std::vector<RequestCase> RequestCases() {
  const Mac m = kMac;
  return {
      {"search", SearchRequest(), {0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1}, "search"},
      {"dhcp on",
       DhcpSettingsRequest(m, 1),
       {0, 0, 0, 11, 0, 0, 0, 1, 1,                                   //
        0, 0, 0, 3,  0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,  //
        0, 0, 0, 14, 0, 0, 0, 1, 1},
       "dhcp"},
      {"dhcp off",
       DhcpSettingsRequest(m, 0),
       {0, 0, 0, 11, 0, 0, 0, 1, 1,                                   //
        0, 0, 0, 3,  0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,  //
        0, 0, 0, 14, 0, 0, 0, 1, 0},
       "dhcp"},
      {"ip settings",
       IpSettingsRequest(m, {192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1}),
       {0, 0, 0, 11, 0, 0, 0, 1, 1,                                   //
        0, 0, 0, 3,  0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,  //
        0, 0, 0, 4,  0, 0, 0, 4, 192,  168,  0,    10,                //
        0, 0, 0, 5,  0, 0, 0, 4, 255,  255,  255,  0,                 //
        0, 0, 0, 6,  0, 0, 0, 4, 192,  168,  0,    1},
       "ip"},
      {"group ip settings",
       GroupIpSettingsRequest(m, {192, 168, 0, 101}, {255, 255, 255, 0}),
       {0, 0, 0, 11, 0, 0, 0, 1, 1,                                   //
        0, 0, 0, 3,  0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,  //
        0, 0, 0, 4,  0, 0, 0, 4, 192,  168,  0,    101,               //
        0, 0, 0, 5,  0, 0, 0, 4, 255,  255,  255,  0,                 //
        0, 0, 0, 0,  0, 0, 0, 0, 0,    0,    0,    0},
       "group-ip"},
      {"reboot",
       RebootRequest(m),
       {0, 0, 0, 44, 0, 0, 0, 1, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56},
       "reboot"},
      {"reboot after upgrade",
       RebootAfterUpgradeRequest(m),
       {0, 0, 0, 44, 0, 0, 0, 1, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,  //
        0, 0, 0, 31, 0, 0, 0, 1, 1},
       "reboot-upgrade"},
      {"factory defaults",
       FactoryDefaultRequest(m),
       {0, 0, 0, 45, 0, 0, 0, 1, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56},
       "factory-default"},
      {"sfp test",
       SfpTestRequest(m),
       {0, 0, 0, 94, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56},
       "sfp"},
      {"backup", SingleRequest(kTlvBackup), {0, 0, 0, 21, 0, 0, 0, 1, 1}, "backup"},
      {"restore", SingleRequest(kTlvRestore), {0, 0, 0, 24, 0, 0, 0, 1, 1}, "restore"},
      {"load default", SingleRequest(kTlvLoadDefault), {0, 0, 0, 27, 0, 0, 0, 1, 1}, "default"},
      {"announcement", SingleRequest(kTlvUploadAnnounce), {0, 0, 0, 43, 0, 0, 0, 1, 1}, "announce"},
      {"firmware upgrade", SingleRequest(kTlvFirmwareUpgrade), {0, 0, 0, 31, 0, 0, 0, 1, 1}, "fw-upgrade"},
      {"bootloader upgrade", SingleRequest(kTlvBootloaderUpgrade), {0, 0, 0, 35, 0, 0, 0, 1, 1}, "bl-upgrade"},
      {"locator on", SingleRequest(kTlvLedOn), {0, 0, 0, 91, 0, 0, 0, 1, 1}, "led-on"},
      {"locator off", SingleRequest(kTlvLedOff), {0, 0, 0, 92, 0, 0, 0, 1, 1}, "led-off"},
  };
}

TEST(SwitchRequests, BuiltByteForByteAndReadBackBySwitch) {
  for (const auto& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // Compared as hex text, so that a mismatch prints as readable bytes.
    EXPECT_EQ(Hex(c.built), Hex(c.wire));
    // Parses the handwritten bytes, not the built ones: the simulator's reading is then checked
    // even if a builder goes wrong.
    const auto parsed = lh::devsim::ParseRequest(c.wire);
    // Has to be an ASSERT, as the next line dereferences the optional. It also ends the test, so
    // the cases after a request that cannot be parsed do not run.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->command, c.command);
  }
  // The sizes switches expect.
  EXPECT_EQ(SearchRequest().size(), 12u);
  // Eight header bytes per item plus its value: 9 for the one-byte item 11, 14 for the MAC and 9
  // for the one-byte flag make 32.
  EXPECT_EQ(DhcpSettingsRequest(kMac, 1).size(), 32u);
  // 9 + 14 + three address items of 12 bytes make 59. The addresses are left empty here because
  // the size must not depend on their values.
  EXPECT_EQ(IpSettingsRequest(kMac, {}, {}, {}).size(), 59u);
  EXPECT_EQ(GroupIpSettingsRequest(kMac, {}, {}).size(), 59u);
  EXPECT_EQ(RebootRequest(kMac).size(), 23u);
  EXPECT_EQ(RebootAfterUpgradeRequest(kMac).size(), 32u);
  EXPECT_EQ(FactoryDefaultRequest(kMac).size(), 23u);
  // The first item has a four-byte value, so it takes 12 bytes instead of 9; with 14 for the MAC
  // that makes 26.
  EXPECT_EQ(SfpTestRequest(kMac).size(), 26u);
  EXPECT_EQ(SingleRequest(kTlvBackup).size(), 9u);
}

// -----------------------------------------------------------------------------------------
// Record layout

TEST(SwitchRecordLayout, FieldsAtTheirOffsets) {
  // Checked at compile time. The tests below write and read records as raw bytes at fixed offsets,
  // so a padding byte or a moved field would shift everything they compare.
  static_assert(sizeof(SwitchRecord) == 144);
  EXPECT_EQ(offsetof(SwitchRecord, VendorName), 0u);
  EXPECT_EQ(offsetof(SwitchRecord, ModelName), 32u);
  EXPECT_EQ(offsetof(SwitchRecord, MacAddress), 64u);
  // The MAC takes bytes 64 to 69, so this single byte separates it from the address at 71. Zero2
  // to Zero4 follow the address, mask and gateway in the same way.
  EXPECT_EQ(offsetof(SwitchRecord, Zero1), 70u);
  EXPECT_EQ(offsetof(SwitchRecord, IpAddress), 71u);
  EXPECT_EQ(offsetof(SwitchRecord, Zero2), 75u);
  EXPECT_EQ(offsetof(SwitchRecord, SubnetMask), 76u);
  EXPECT_EQ(offsetof(SwitchRecord, Zero3), 80u);
  EXPECT_EQ(offsetof(SwitchRecord, DefaultGateway), 81u);
  EXPECT_EQ(offsetof(SwitchRecord, Zero4), 85u);
  EXPECT_EQ(offsetof(SwitchRecord, FirmwareVersion), 86u);
  EXPECT_EQ(offsetof(SwitchRecord, FirmwareBuild), 102u);
  EXPECT_EQ(offsetof(SwitchRecord, Value9), 118u);
  EXPECT_EQ(offsetof(SwitchRecord, DhcpFlag), 123u);
  // The last 17 bytes, 127 to 143, up to the record size of 144.
  EXPECT_EQ(offsetof(SwitchRecord, Reserved), 127u);
  // Both names have seven letters. The search cases below rely on this when they offer names of
  // six and eight letters as wrong ones.
  EXPECT_EQ(std::string(BF_VENDOR_MAKER).size(), 7u);
  EXPECT_EQ(std::string(BF_VENDOR_HARDWARE).size(), 7u);
  // The maker of the suite and its switches first, the hardware maker second.
  EXPECT_STREQ(kAcceptedVendorNames[0], "Vardane");
  EXPECT_STREQ(kAcceptedVendorNames[1], "Fellnet");
}

// -----------------------------------------------------------------------------------------
// Search replies

const Bytes kVendor = Item(1, "Vardane");
const Bytes kModel = Item(2, "BF-2208");
// Built from kMacBytes, which must stay above it: constants at namespace scope in one source file
// are initialised in the order they are written.
const Bytes kMacItem = Item(3, kMacBytes);
const Bytes kIp = Item(4, Bytes{192, 168, 0, 10});
const Bytes kMask = Item(5, Bytes{255, 255, 255, 0});
const Bytes kGateway = Item(6, Bytes{192, 168, 0, 1});
const Bytes kValue9 = Item(9, Bytes{1, 2, 3, 4, 5});
const Bytes kDhcp = Item(14, Bytes{1});
// Version and build travel in one item, with the build in parentheses; the record keeps them in
// two fields, at 86 and 102.
const Bytes kFirmware = Item(34, "2.5.1(A3)");

// The record that the nine items above must produce, placed by raw offset and not through the
// struct's members. It starts as zeros, so all bytes not written here, such as text padding,
// separators and the last three bytes of the DHCP flag, are expected to be zero.
RecordBytes FullRecord() {
  RecordBytes r{};
  Put(r, 0, "Vardane");
  Put(r, 32, "BF-2208");
  Put(r, 64, kMacBytes);
  Put(r, 71, Bytes{192, 168, 0, 10});
  Put(r, 76, Bytes{255, 255, 255, 0});
  Put(r, 81, Bytes{192, 168, 0, 1});
  Put(r, 86, "2.5.1");
  Put(r, 102, "A3");
  Put(r, 118, Bytes{1, 2, 3, 4, 5});
  Put(r, 123, Bytes{1});
  return r;
}

TEST(SearchReply, FullReplyFillsTheRecordByteForByte) {
  // Literal datagram of a switch's answer.
  const Bytes reply = {0, 0, 0, 1,  0, 0, 0, 7, 'V',  'a',  'r',  'd',  'a',  'n',  'e',  //
                       0, 0, 0, 2,  0, 0, 0, 7, 'B',  'F',  '-',  '2',  '2',  '0',  '8',  //
                       0, 0, 0, 3,  0, 0, 0, 6, 0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56,       //
                       0, 0, 0, 4,  0, 0, 0, 4, 192,  168,  0,    10,                     //
                       0, 0, 0, 5,  0, 0, 0, 4, 255,  255,  255,  0,                      //
                       0, 0, 0, 6,  0, 0, 0, 4, 192,  168,  0,    1,                      //
                       0, 0, 0, 9,  0, 0, 0, 5, 1,    2,    3,    4,    5,                //
                       0, 0, 0, 14, 0, 0, 0, 1, 1,                                        //
                       0, 0, 0, 34, 0, 0, 0, 9, '2',  '.',  '5',  '.',  '1',  '(',  'A', '3', ')'};
  // Ties the item constants to the literal datagram. The later tests build their replies from
  // these constants, so they rest on this comparison.
  EXPECT_EQ(Hex(reply), Hex(kVendor + kModel + kMacItem + kIp + kMask + kGateway + kValue9 + kDhcp + kFirmware));
  SwitchRecord got;
  // Fills the record with a byte the reply does not contain, so that a byte the reader fails to
  // set shows up in the comparison below.
  std::memset(&got, 0xEE, sizeof got);
  ASSERT_TRUE(ReadSearchReply(reply, got));
  EXPECT_EQ(Hex(BytesOf(got)), Hex(FullRecord()));
}

struct AcceptCase {
  const char* name;
  Bytes reply;
  bool accepted;
};

// A reply needs an accepted vendor and at least seven known items, the vendor included. Vendor,
// model, MAC, three addresses and firmware make seven and pass; without the firmware there are
// six, and an unknown item 99 does not raise the count. The huge lengths aim at overflow:
// 0xFFFFFFFF plus the eight header bytes wraps to 7 in 32 bits, and 0x7FFFFFF8 plus eight turns
// negative if signed.
TEST(SearchReply, WhichRepliesAreTaken) {
  const Bytes rest = kModel + kMacItem + kIp + kMask + kGateway + kValue9 + kDhcp + kFirmware;
  const std::vector<AcceptCase> cases = {
      {"full", kVendor + rest, true},
      {"hardware maker's name", Item(1, "Fellnet") + rest, true},
      {"vendor later in the reply", rest + kVendor, true},
      {"no vendor", rest, false},
      {"vendor of 6 letters", Item(1, "Vardan") + rest, false},
      {"vendor of 8 letters", Item(1, "Vardanex") + rest, false},
      {"another vendor", Item(1, "Othervn") + rest, false},
      {"first vendor wrong, second right", Item(1, "Othervn") + kVendor + rest, false},
      {"seven known items", kVendor + kModel + kMacItem + kIp + kMask + kGateway + kFirmware, true},
      {"six known items", kVendor + kModel + kMacItem + kIp + kMask + kGateway, false},
      {"unknown items do not count", kVendor + kModel + kMacItem + kIp + kMask + kGateway + Item(99, "x"), false},
      {"empty datagram", {}, false},
      {"half a header", Bytes{0, 0, 0, 1, 0, 0, 0}, false},
      {"value longer than the datagram", kVendor + rest + Bytes{0, 0, 0, 2, 0, 0, 0, 9, 'a', 'b'}, false},
      {"length 0xFFFFFFFF", kVendor + rest + Bytes{0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},
      {"vendor length past the end", Bytes{0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xF8} + rest, false},
      {"three bytes left over", kVendor + rest + Bytes{0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchRecord r;
    EXPECT_EQ(ReadSearchReply(c.reply, r), c.accepted);
    // A refused reply must leave a record of zeros, not a half-filled one, even where the damage
    // comes after nine good items, as with three bytes left over.
    if (!c.accepted) {
      EXPECT_EQ(Hex(BytesOf(r)), Hex(RecordBytes{}));
    }
  }
}

struct FieldCase {
  const char* name;
  Bytes items;         // replaces one item of the full reply
  std::size_t offset;  // where it lands
  Bytes expected;      // the whole field
};

// Texts keep room for a final zero, so the 16-byte version field takes 15 characters. Binary
// values are cut at the field's width and short ones are filled with zeros. "1(2(3))" splits at
// its first parenthesis and loses one closing one, giving "1" and "2(3)". Some expectations reach
// past the field to catch an overrun: after a cut value 9 comes the 1 of the DHCP flag at 123.
TEST(SearchReply, ValuesAreCutToTheirFields) {
  const std::vector<FieldCase> cases = {
      {"version and build", Item(34, "2.5.1(A3)"), 86, Text("2.5.1") + Bytes(11, 0) + Text("A3") + Bytes(14, 0)},
      {"no build part", Item(34, "3.0.0"), 86, Text("3.0.0") + Bytes(27, 0)},
      {"build without closing parenthesis", Item(34, "3.0.0(B7"), 86,
       Text("3.0.0") + Bytes(11, 0) + Text("B7") + Bytes(14, 0)},
      {"split at the first parenthesis", Item(34, "1(2(3))"), 86,
       Text("1") + Bytes(15, 0) + Text("2(3)") + Bytes(12, 0)},
      {"empty version text", Item(34, ""), 86, Bytes(32, 0)},
      {"long version stays terminated", Item(34, "12345678901234567890(abcdefghijklmnopqrs)"), 86,
       Text("123456789012345") + Bytes{0} + Text("abcdefghijklmno") + Bytes{0}},
      {"long model stays terminated", Item(2, std::string(40, 'M')), 32, Bytes(31, 'M') + Bytes{0}},
      {"model with a zero inside", Item(2, std::string("BF\0X", 4)), 32, Text(std::string("BF\0X", 4)) + Bytes(28, 0)},
      {"eight-byte MAC keeps its six", Item(3, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), 64, Bytes{1, 2, 3, 4, 5, 6, 0}},
      {"five-byte IP", Item(4, Bytes{10, 0, 0, 1, 9}), 71, Bytes{10, 0, 0, 1, 0}},
      {"short IP is zero-filled", Item(4, Bytes{10, 0}), 71, Bytes{10, 0, 0, 0}},
      {"four-byte DHCP flag", Item(14, Bytes{0, 0, 0, 1}), 123, Bytes{0, 0, 0, 1}},
      {"one-byte DHCP flag", Item(14, Bytes{1}), 123, Bytes{1, 0, 0, 0}},
      {"long DHCP flag", Item(14, Bytes{1, 2, 3, 4, 5, 6}), 123, Bytes{1, 2, 3, 4, 0}},
      {"long value 9", Item(9, Bytes{1, 2, 3, 4, 5, 6, 7}), 118, Bytes{1, 2, 3, 4, 5, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the type from the low two bytes of the item's header, which is enough for the small
    // types used here: 0,0,0,34 gives 34.
    std::uint32_t type = (static_cast<std::uint32_t>(c.items[2]) << 8) | c.items[3];
    Bytes reply;
    for (const Bytes& item : {kVendor, kModel, kMacItem, kIp, kMask, kGateway, kValue9, kDhcp, kFirmware}) {
      const std::uint32_t t = (static_cast<std::uint32_t>(item[2]) << 8) | item[3];
      // Swaps the item in its place instead of adding it, so the reply still has nine known items
      // and is accepted whatever the changed value is.
      reply = reply + (t == type ? c.items : item);
    }
    SwitchRecord r;
    ASSERT_TRUE(ReadSearchReply(reply, r));
    const RecordBytes b = BytesOf(r);
    EXPECT_EQ(Hex(b.data() + c.offset, c.expected.size()), Hex(c.expected));
    // The separators between the address fields stay zero.
    for (std::size_t z : {70u, 75u, 80u, 85u}) EXPECT_EQ(b[z], 0) << z;
    // No item of a reply lands in the reserved bytes, so they must be zero as well.
    for (std::size_t i = 127; i < 144; ++i) EXPECT_EQ(b[i], 0) << i;
  }
}

// -----------------------------------------------------------------------------------------
// Settings replies

SwitchRecord CommandRecord() {
  RecordBytes b{};
  Put(b, 0, "Vardane");
  Put(b, 32, "BF-2208");
  Put(b, 64, kMacBytes);
  Put(b, 71, Bytes{192, 168, 0, 10});
  Put(b, 76, Bytes{255, 255, 255, 0});
  Put(b, 81, Bytes{192, 168, 0, 1});
  // The flag's 1 stands in its last byte, so that a one-byte value from a reply shows whether the
  // other three bytes are cleared or left as they were.
  Put(b, 123, Bytes{0, 0, 0, 1});
  return RecordFrom(b);
}

struct SettingsCase {
  const char* name;
  Bytes reply;
  // 0 alone does not mean that new settings arrived: a reply with neither verdict also gives 0 and
  // leaves the record as it was. This is why copied is checked separately.
  int result;
  bool copied;  // the new address block landed in the record
};

// The address block is copied only when vendor, model, MAC and the acceptance, item 12, all count;
// their order does not matter. The identity must match the caller's record, vendor included, so
// the other accepted vendor name gives -4 here, unlike in the acknowledgement check. The model is
// compared over the reply's length: "BF-22" matches "BF-2208", "BF-2209" does not.
TEST(SettingsReply, VerdictAndCopy) {
  const Bytes id = kVendor + kModel + kMacItem;
  const Bytes values =
      Item(4, Bytes{10, 1, 2, 3}) + Item(5, Bytes{255, 255, 0, 0}) + Item(6, Bytes{10, 1, 0, 1}) + Item(14, Bytes{0});
  const Bytes ok = Item(12, Bytes{1});
  const Bytes no = Item(13, Bytes{1});
  const std::vector<SettingsCase> cases = {
      {"accepted", id + ok + values, 0, true},
      {"accepted before the identity", ok + values + id, 0, true},
      {"neither accepted nor refused", id + values, 0, false},
      {"refused", id + no + values, -4, false},
      {"accepted and refused: five counted", id + ok + no + values, 0, false},
      {"only vendor and verdict", kVendor + ok + values, 0, false},
      {"other MAC", kVendor + kModel + Item(3, Bytes{0, 0xC0, 0x4E, 0x12, 0x34, 0x57}) + ok + values, -4, false},
      {"other model", kVendor + Item(2, "BF-2209") + kMacItem + ok + values, -4, false},
      {"model compared over the reply's length", kVendor + Item(2, "BF-22") + kMacItem + ok + values, 0, true},
      {"model longer than the field", kVendor + Item(2, std::string(33, 'B')) + kMacItem + ok + values, -4, false},
      {"MAC longer than six", kVendor + kModel + Item(3, kMacBytes + Bytes{0}) + ok + values, -4, false},
      {"hardware maker's name against the maker's record", Item(1, "Fellnet") + kModel + kMacItem + ok + values, -4,
       false},
      {"another vendor", Item(1, "Othervn") + kModel + kMacItem + ok + values, -4, false},
      {"no vendor", kModel + kMacItem + ok + values, -4, false},
      {"cut in the last item", id + ok + values + Bytes{0, 0, 0, 4, 0, 0, 0, 4, 1}, -4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, since an accepted reply changes it.
    SwitchRecord r = CommandRecord();
    const RecordBytes before = BytesOf(r);
    EXPECT_EQ(CheckSettingsReply(c.reply, r), c.result);
    // Starts from the old record, so the comparison also proves that vendor, model, MAC and
    // separators survive a copy, and that without a copy no byte changes.
    RecordBytes expected = before;
    if (c.copied) {
      Put(expected, 71, Bytes{10, 1, 2, 3});
      Put(expected, 76, Bytes{255, 255, 0, 0});
      Put(expected, 81, Bytes{10, 1, 0, 1});
      Put(expected, 123, Bytes{0, 0, 0, 0});  // a one-byte flag clears the bytes after it
    }
    EXPECT_EQ(Hex(BytesOf(r)), Hex(expected));
  }
}

// -----------------------------------------------------------------------------------------
// Acknowledgements

struct AckCase {
  const char* name;
  Bytes reply;
  int result;
};

// Exactly four items must count: vendor, model, MAC and one verdict. The identity alone makes
// three and a second acknowledgement makes five; both give -4. An error text, item 96, in place of
// the acknowledgement gives -6. Items of other types are passed over, but a damaged tail spoils
// the whole reply.
TEST(Acknowledgement, CountsVendorModelMacAndOneVerdict) {
  const Bytes id = kVendor + kModel + kMacItem;
  const Bytes ack = Item(22, Bytes{1});
  const Bytes error = Item(96, "Flash busy");
  const std::vector<AckCase> cases = {
      {"acknowledged", id + ack, 0},
      {"acknowledged, other items ignored", id + Item(99, "x") + ack + Item(4, Bytes{1, 2, 3, 4}), 0},
      {"error text", id + error, -6},
      {"acknowledgement and error text", id + ack + error, -4},
      {"wrong acknowledgement type", id + Item(25, Bytes{1}), -4},
      {"identity only", id, -4},
      {"no model", kVendor + kMacItem + ack, -4},
      {"two acknowledgements", id + ack + ack, -4},
      {"hardware maker's name", Item(1, "Fellnet") + kModel + kMacItem + ack, 0},
      {"another vendor", Item(1, "Othervn") + kModel + kMacItem + ack, -4},
      {"first vendor item too long", Item(1, "Vardane!") + kModel + kMacItem + ack, -4},
      {"other MAC", kVendor + kModel + Item(3, Bytes{0, 0xC0, 0x4E, 0x12, 0x34, 0x57}) + ack, -4},
      {"other model", kVendor + Item(2, "BF-2209") + kMacItem + ack, -4},
      {"trailing garbage", id + ack + Bytes{0xFF}, -4},
      {"length past the end", id + Bytes{0, 0, 0, 22, 0, 0, 1, 0, 1}, -4},
  };
  // One record serves all cases, because this check only compares against it.
  const SwitchRecord r = CommandRecord();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 22 is the type the caller waits for and must agree with the ack item above; the case with
    // item 25 shows that another type is not taken.
    EXPECT_EQ(CheckAcknowledgement(c.reply, r, 22), c.result);
  }
}

struct SfpCase {
  const char* name;
  Bytes reply;
  int size;  // of the caller's buffer (the array behind it is larger, to catch overruns)
  int result;
  Bytes stored;
};

// Data may fill the buffer to its last byte, while error text gives up one byte for its final
// zero: 40 letters into 8 bytes store 7 and report length 7. A reply refused with -4 leaves length
// 0 and a cleared buffer, even if it carried data.
TEST(Acknowledgement, SfpDataAndErrorTextStayInsideTheBuffer) {
  const Bytes id = kVendor + kModel + kMacItem;
  const Bytes data = {0x03, 0x04, 0x07, 0x10, 0x00, 0x00, 0x00, 0x40, 0x12, 0x34};
  const Bytes otherMac = kVendor + kModel + Item(3, Bytes{0, 0xC0, 0x4E, 0x12, 0x34, 0x57});
  const std::vector<SfpCase> cases = {
      {"data", id + Item(95, data), 16, 0, data},
      {"data cut to the buffer", id + Item(95, data), 4, 0, Bytes{0x03, 0x04, 0x07, 0x10}},
      {"error text", id + Item(96, "No module"), 16, -6, Text("No module")},
      {"error text cut and terminated", id + Item(96, std::string(40, 'E')), 8, -6, Bytes(7, 'E')},
      {"other MAC clears the buffer", otherMac + Item(95, data), 16, -4, {}},
      {"refused count clears the buffer", id + Item(95, data) + Item(95, data), 16, -4, {}},
      {"zero-sized buffer", id + Item(95, data), 0, 0, {}},
  };
  SwitchRecord r = CommandRecord();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 64> buffer;
    // A fill other than zero tells bytes that were cleared from bytes that were never touched.
    buffer.fill(0xAA);
    // A value no reply can produce, so the check on it below proves that the length is set in each
    // case, refusals and the zero-sized buffer included.
    int length = -7;
    const AckOutput out{buffer.data(), c.size, &length};
    EXPECT_EQ(CheckAcknowledgement(c.reply, r, kTlvSfpData, &out), c.result);
    EXPECT_EQ(length, static_cast<int>(c.stored.size()));
    EXPECT_EQ(Hex(buffer.data(), c.stored.size()), Hex(c.stored));
    // Inside the buffer: zero after what was stored; beyond it: untouched.
    for (int i = static_cast<int>(c.stored.size()); i < c.size; ++i) EXPECT_EQ(buffer[i], 0) << i;
    // Begins at the size the caller stated, not at the end of the array. With size 0 all 64 bytes
    // must still hold the fill.
    for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
  }
}

// -----------------------------------------------------------------------------------------
// TLV reader

TEST(TlvReader, EveryLengthCheckedBeforeReading) {
  // The second item has no value, which is valid: it must come back as an item and not be taken
  // for the end.
  const Bytes two = Item(1, "ab") + Item(2, Bytes{});
  TlvReader r(two);
  Tlv t;
  ASSERT_TRUE(r.Next(t));
  EXPECT_EQ(t.type, 1u);
  EXPECT_EQ(t.value.size(), 2u);
  ASSERT_TRUE(r.Next(t));
  EXPECT_EQ(t.type, 2u);
  EXPECT_TRUE(t.value.empty());
  // Next returns false both at the end and on damage; only Malformed tells the two apart.
  EXPECT_FALSE(r.Next(t));
  EXPECT_FALSE(r.Malformed());

  // A length of 3 with two bytes left, a length that wraps to 1 in 32 bits once the eight header
  // bytes are added, and a header cut after six bytes.
  for (const Bytes& bad :
       {Bytes{0, 0, 0, 1, 0, 0, 0, 3, 'a', 'b'}, Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF9}, Bytes{0, 0, 0, 1, 0, 0}}) {
    TlvReader b(bad);
    EXPECT_FALSE(b.Next(t));
    EXPECT_TRUE(b.Malformed());
    EXPECT_FALSE(IsWellFormed(bad));
  }
  // Nothing to read is not damage at this level. Refusing an empty datagram is left to the
  // callers, as the search reply and simulator request tests show.
  EXPECT_TRUE(IsWellFormed(Bytes{}));
}

// Three bytes are too few for another header, so they pass only as zero padding. Two complete
// commands in one datagram, types 21 and 24, are refused, although each is accepted alone.
TEST(SimulatorRequests, ZeroTailAllowedOtherTailsNot) {
  EXPECT_TRUE(lh::devsim::ParseRequest(SearchRequest() + Bytes{0, 0, 0}).has_value());
  EXPECT_FALSE(lh::devsim::ParseRequest(SearchRequest() + Bytes{0, 0, 1}).has_value());
  EXPECT_FALSE(lh::devsim::ParseRequest(Bytes{0, 0, 0, 21, 0, 0, 0, 1, 1, 0, 0, 0, 24, 0, 0, 0, 1, 1}).has_value());
  EXPECT_FALSE(lh::devsim::ParseRequest(Bytes{}).has_value());
}

}  // namespace
