// Identity replies, their item list and the records filled from them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "frame_bytes.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

// Copies the record's raw memory, so that tests can check fields by byte offset and would notice a
// change in the layout that access by member name hides.
template <typename Record>
Bytes RecordBytes(const Record& r) {
  Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The record is filled with 0xCD beforehand, so a 0 found in it later was written by FillAllInfo
// and was not there by luck. Tests that expect 0 for absent fields depend on this.
AllInfo Filled(const Bytes& frame) {
  AllInfo r;
  std::memset(&r, 0xCD, sizeof r);
  FillAllInfo(Exact(frame), r);
  return r;
}

std::string Name(const AllInfo& r) { return std::string(r.DeviceName); }

TEST(IdReply, BuiltFromFieldsEqualsTheLiteral) {
  // The zero is added to the name by hand because a std::string made from a literal leaves it out.
  // It counts in the item's length: 5 characters and the zero give the 0x06 in the literal.
  const Bytes items = EncodeItems(std::vector<Item>{
      {1, Text(std::string("KS-41") + '\0')}, {2, {0x0C}}, {3, {0x0A}}, {7, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}});
  Bytes frame(kMaxFrameLength);
  frame.resize(BuildIdReply(frame, kLocal, kDevice, IdReplyLiteralFields(), items));
  EXPECT_EQ(frame, IdReplyLiteral());
  EXPECT_TRUE(IsAcceptedReply(frame, ADMIN_ID_REPLY, &kDevice));
}

TEST(IdReply, FillsAllInfoAtItsOffsets) {
  const AllInfo r = Filled(IdReplyLiteral());
  const Bytes b = RecordBytes(r);
  // The record as the console reads it, by offset.
  Bytes expected(sizeof(AllInfo), 0);
  // These are the first 20 bytes of the record. They are not a straight copy of the frame: the
  // bytes at 27-28, the hardware line, the application count and the AppId are left out, and the
  // hardware line goes to 302 instead. Bytes 20 to 45 stay 0, as they hold IP settings, which an
  // identity reply does not bring.
  const Bytes fixed = Concat({MacBytes(kDevice),
                              {0x01},
                              {0x00, 0x00, 0x12, 0x34},
                              {0x07, 0x04},
                              {0x00, 0x02},
                              {0x03, 0x02, 0x05},
                              {0x04, 0x09}});
  std::copy(fixed.begin(), fixed.end(), expected.begin());
  std::memcpy(&expected[46], "KS-41", 5);
  expected[302] = 1;     // hardware line
  expected[303] = 0x0C;  // capability flags
  expected[304] = 0x0A;  // boot loader time-out
  // The time-out and the serial number each have a flag behind them, at 305 and 333, which tells a
  // value that arrived from a field left at 0.
  expected[305] = 1;
  const Bytes serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::copy(serial.begin(), serial.end(), expected.begin() + 327);
  expected[333] = 1;
  EXPECT_EQ(b, expected);
}

TEST(IdReply, DeviceAndIpInfoIsTheStartOfAllInfo) {
  DeviceAndIpInfo d;
  std::memset(&d, 0xCD, sizeof d);
  FillDeviceAndIpInfo(Exact(IdReplyLiteral()), d);
  const Bytes all = RecordBytes(Filled(IdReplyLiteral()));
  // The shorter record is 33 bytes: the 20 identity bytes, the stored flag and 12 bytes of
  // addresses. Callers can therefore read either record with the same offsets up to there.
  EXPECT_EQ(RecordBytes(d), Bytes(all.begin(), all.begin() + sizeof d));
}

TEST(IdReply, IpSettingsLandAtTheirOffsets) {
  const IpInfo stored = {{10, 0, 0, 5}, {255, 0, 0, 0}, {10, 0, 0, 1}};
  const IpInfo current = {{10, 0, 0, 6}, {255, 255, 0, 0}, {10, 0, 0, 2}};
  AllInfo r = Filled(IdReplyLiteral());
  // Current goes in first, so that byte 20 still being 0 shows that it does not mark the stored
  // settings as valid. Each kind has a flag followed by address, mask and gateway: 20 and 21-32
  // for stored, 33 and 34-45 for current.
  ApplyIpInfo(r, IpInfoKind::Current, current);
  Bytes b = RecordBytes(r);
  EXPECT_EQ(b[20], 0);
  EXPECT_EQ(b[33], 1);
  EXPECT_EQ(Bytes(b.begin() + 34, b.begin() + 46), Bytes({10, 0, 0, 6, 255, 255, 0, 0, 10, 0, 0, 2}));
  ApplyIpInfo(r, IpInfoKind::Stored, stored);
  b = RecordBytes(r);
  EXPECT_EQ(b[20], 1);
  EXPECT_EQ(Bytes(b.begin() + 21, b.begin() + 33), Bytes({10, 0, 0, 5, 255, 0, 0, 0, 10, 0, 0, 1}));

  DeviceAndIpInfo d{};
  // This record has room for the stored settings only, so the call takes no kind.
  ApplyIpInfo(d, stored);
  const Bytes db = RecordBytes(d);
  EXPECT_EQ(db[20], 1);
  EXPECT_EQ(Bytes(db.begin() + 21, db.end()), Bytes({10, 0, 0, 5, 255, 0, 0, 0, 10, 0, 0, 1}));
}

TEST(IdReply, ApplicationVersionsNeedAnApplicationEntry) {
  IdReplyFields fields = IdReplyLiteralFields();
  fields.Apps.clear();
  // Without an entry the bytes at 44 and 45 belong to the name item.
  Bytes frame(kMaxFrameLength);
  // The name item now starts at 42, which puts 'A' and 'B' at 44 and 45. Reading the versions
  // without looking at the application count would give 0x41 and 0x42.
  frame.resize(BuildIdReply(frame, kLocal, kDevice, fields, EncodeItems(std::vector<Item>{{1, Text("ABCD")}})));
  const AllInfo r = Filled(frame);
  EXPECT_EQ(r.Id.AppMajor, 0);
  EXPECT_EQ(r.Id.AppMinor, 0);
  EXPECT_EQ(Name(r), "ABCD");

  // Each entry takes 4 bytes, so the items start at 42 + 2 * 4 = 50. The versions come from the
  // first entry.
  fields.Apps = {{1, 4, 9}, {2, 6, 7}};
  // The frame was cut to the length of the first reply, so it is brought back to full size before
  // the builder writes into it again.
  frame.assign(kMaxFrameLength, 0);
  frame.resize(BuildIdReply(frame, kLocal, kDevice, fields, EncodeItems(std::vector<Item>{{1, Text("ABCD")}})));
  const AllInfo two = Filled(frame);
  EXPECT_EQ(two.Id.AppMajor, 4);
  EXPECT_EQ(two.Id.AppMinor, 9);
  EXPECT_EQ(Name(two), "ABCD");  // items begin after both entries
}

// Every prefix of a reply: each field is either its full value or 0, never a stray byte.
TEST(IdReply, ShortRepliesFillOnlyWhatArrived) {
  const Bytes full = IdReplyLiteral();
  const AllInfo whole = Filled(full);
  struct Field {
    const char* name;
    std::size_t recordOffset;
    std::size_t size;
    std::size_t neededLength;  // frame bytes needed before the field is filled
  };
  // neededLength is the frame offset just past the field's last byte: ModelId at 30-33 needs 34.
  // The name needs 54, because its item starts at 46 and its text counts only once the zero at 53
  // has arrived. The sizes of timeout and serial include the flag behind the value, so value and
  // flag have to appear together.
  const Field fields[] = {
      {"HubMac", 0, 6, 26},     {"Flags", 6, 1, 27},        {"ModelId", 7, 4, 34},   {"ArchId", 11, 1, 35},
      {"NumPorts", 12, 1, 36},  {"ProgramId", 13, 2, 38},   {"BoardRev", 15, 1, 39}, {"BootMajor", 16, 1, 40},
      {"BootMinor", 17, 1, 41}, {"AppMajor", 18, 1, 45},    {"AppMinor", 19, 1, 46}, {"HardwareLine", 302, 1, 30},
      {"name", 46, 6, 54},      {"capability", 303, 1, 57}, {"timeout", 304, 2, 60}, {"serial", 327, 7, 68},
  };
  const Bytes wholeBytes = RecordBytes(whole);
  // Runs from the empty frame to the complete reply, both included.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    const Bytes r = RecordBytes(Filled(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length))));
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(f.name) + " at length " + std::to_string(length));
      const Bytes got(r.begin() + f.recordOffset, r.begin() + f.recordOffset + f.size);
      const Bytes want = length >= f.neededLength
                             ? Bytes(wholeBytes.begin() + f.recordOffset, wholeBytes.begin() + f.recordOffset + f.size)
                             : Bytes(f.size, 0);
      EXPECT_EQ(got, want);
    }
  }
}

// ---- Item walk

struct WalkCase {
  const char* name;
  Bytes items;
  std::string deviceName;
  std::uint8_t capability;
  std::uint8_t item4;
  std::uint8_t timeoutPresent;
  std::uint8_t serialPresent;
};

TEST(ItemWalk, EdgeCases) {
  const Bytes name20 = Concat({{0x01, 20}, Text("ABCDEFG"), {0x00}});  // text ends after 8 of 20 bytes
  // In the first case the 12 filler bytes make the announced 20 bytes really present, and the walk
  // must still go on after the text's zero; stepping by 20 would land in the filler and miss both
  // byte items. The unknown type 9 carries 02 01 0C as its value, which looks like a capability
  // item: the expected 0x0B shows that it was not read as one. Items cut off by the frame's end
  // leave their fields at 0, but a complete serial of only 2 bytes still sets its flag.
  const WalkCase cases[] = {
      {"name of 20 bytes with its text ending after 8",
       Concat({name20, {0x02, 0x01, 0x0C}, {0x04, 0x01, 0x44}, {0x00}, Bytes(12, 0x5A)}), "ABCDEFG", 0x0C, 0x44, 0, 0},
      {"same, the frame ending before the 20 announced bytes", Concat({name20, {0x02, 0x01, 0x0C}, {0x00}}), "ABCDEFG",
       0x0C, 0, 0, 0},
      {"name whose length counts the zero exactly", Concat({{0x01, 4}, Text("ABC"), {0x00, 0x02, 0x01, 0x03, 0x00}}),
       "ABC", 0x03, 0, 0, 0},
      {"name without zero: taken one byte longer", Concat({{0x01, 3}, Text("ABC"), {0xEE, 0x02, 0x01, 0x03, 0x00}}),
       "ABC", 0x03, 0, 0, 0},
      {"name without zero at the end of the frame", Concat({{0x02, 0x01, 0x03}, {0x01, 3}, Text("ABC")}), "ABC", 0x03,
       0, 0, 0},
      {"name running past the frame without zero", Concat({{0x02, 0x01, 0x03}, {0x01, 30}, Text("ABC")}), "", 0x03, 0,
       0, 0},
      {"no terminator", Bytes{0x02, 0x01, 0x0C, 0x03, 0x01, 0x0A, 0x04, 0x01, 0x44}, "", 0x0C, 0x44, 1, 0},
      {"frame ends after a type byte", Bytes{0x02, 0x01, 0x0C, 0x04}, "", 0x0C, 0, 0, 0},
      {"frame ends inside a value", Bytes{0x02, 0x01, 0x0C, 0x07, 0x06, 0x00, 0x11}, "", 0x0C, 0, 0, 0},
      {"value-less byte items are ignored", Bytes{0x02, 0x00, 0x03, 0x00, 0x04, 0x01, 0x44, 0x00}, "", 0, 0x44, 0, 0},
      {"unknown types are skipped by their length", Bytes{0x09, 0x03, 0x02, 0x01, 0x0C, 0x02, 0x01, 0x0B, 0x00}, "",
       0x0B, 0, 0, 0},
      {"nothing after the type 0", Bytes{0x00, 0x02, 0x01, 0x0C}, "", 0, 0, 0, 0},
      {"short serial", Bytes{0x07, 0x02, 0xAB, 0xCD, 0x00}, "", 0, 0, 0, 1},
      {"empty list", Bytes{}, "", 0, 0, 0, 0},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AllInfo r = Filled(IdReplyWithItems(c.items));
    EXPECT_EQ(Name(r), c.deviceName);
    EXPECT_EQ(r.CapabilityFlags, c.capability);
    EXPECT_EQ(r.Item4, c.item4);
    EXPECT_EQ(r.BootTimeoutPresent, c.timeoutPresent);
    EXPECT_EQ(r.Item7Present, c.serialPresent);
    EXPECT_EQ(r.DeviceName[255], 0);
  }
}

TEST(ItemWalk, NameItemStepsOverItsTextOnly) {
  const Bytes list = Concat({{0x01, 20}, Text("ABCDEFG"), {0x00}, {0x02, 0x01, 0x0C}, {0x00}});
  ItemWalker walker(list);
  ItemView item;
  ASSERT_TRUE(walker.Next(item));
  EXPECT_EQ(item.type, 1);
  EXPECT_EQ(item.length, 20);
  EXPECT_EQ(item.value.data(), list.data() + 2);
  // The list is 14 bytes long, so the value is 12 bytes although the item announces 20.
  EXPECT_EQ(item.value.size(), list.size() - 2);  // bounded by the bytes there are
  ASSERT_TRUE(walker.Next(item));
  EXPECT_EQ(item.type, 2);
  EXPECT_EQ(item.value.data(), list.data() + 12);  // the item begins 10 bytes after the name item
  EXPECT_FALSE(walker.Next(item));
  // Asking again after the end must keep giving false.
  EXPECT_FALSE(walker.Next(item));
}

TEST(ItemWalk, LongNameKeepsItsTerminator) {
  const AllInfo r = Filled(IdReplyWithItems(Concat({{0x01, 255}, Bytes(255, 'n'), {0xEE}, {0x02, 0x01, 0x0C, 0x00}})));
  // The name field has 256 bytes, so 255 characters still leave room for the final zero.
  EXPECT_EQ(Name(r), std::string(255, 'n'));
  // No zero among the 255 bytes: the item is taken as 256 bytes long, so 0xEE is stepped over.
  EXPECT_EQ(r.CapabilityFlags, 0x0C);
}

TEST(ItemWalk, LaterNameReplacesAnEarlierOne) {
  const AllInfo r =
      Filled(IdReplyWithItems(Concat({{0x01, 9}, Text("LONGNAME"), {0x00}, {0x01, 3}, Text("AB"), {0x00}, {0x00}})));
  EXPECT_EQ(Name(r), "AB");
  // Name stops at the first zero, so the bytes behind it are compared as well: nothing of LONGNAME
  // may remain after the shorter text.
  EXPECT_EQ(std::memcmp(r.DeviceName, "AB\0\0\0\0\0\0\0", 9), 0);
}

TEST(ItemWalk, WideValuesFillTheirFieldOnly) {
  // Type 6 with 40 bytes, then type 4 and type 5 with more bytes than their fields.
  const Bytes items =
      Concat({{0x06, 40}, Bytes(40, 0x66), {0x04, 0x02, 0x44, 0x45}, {0x05, 0x06}, Bytes{1, 2, 3, 4, 5, 6}, {0x00}});
  const Bytes frame = Exact(IdReplyWithItems(items));
  // The second record is a guard: type 6 announces 40 bytes for a field of 16, and an unbounded
  // copy would run over the serial field and out of the first record.
  std::array<AllInfo, 2> records;
  std::memset(records.data(), 0xCD, sizeof records);
  FillAllInfo(frame, records[0]);
  const Bytes b = RecordBytes(records[0]);
  EXPECT_EQ(Bytes(b.begin() + 311, b.begin() + 327), Bytes(16, 0x66));
  EXPECT_EQ(Bytes(b.begin() + 327, b.end()), Bytes(7, 0));  // type-7 field and its flag untouched
  EXPECT_EQ(b[306], 0x44);
  // Type 5 brings 6 bytes for a field of 4; the last two are dropped and must not reach the type-6
  // field at 311.
  EXPECT_EQ(Bytes(b.begin() + 307, b.begin() + 311), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(RecordBytes(records[1]), Bytes(sizeof(AllInfo), 0xCD));  // the next record
}

}  // namespace
