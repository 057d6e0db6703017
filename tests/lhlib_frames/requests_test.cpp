// Requests and their replies, byte for byte in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "frame_bytes.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

// Destination at bytes 0-5, source at 6-11, then the five fixed bytes at 12-16. The tests append
// the two-byte length at 17 and the command at 19, so whatever a command carries starts at byte
// 20. The indices in the mutations below count from this layout.
const Bytes kHeaderToDevice = Concat({MacBytes(kDevice), MacBytes(kLocal), {0x11, 0xFE, 0xAA, 0x00, 0x01}});
// The same seventeen bytes with the two addresses swapped, as a reply carries them.
const Bytes kHeaderFromDevice = Concat({MacBytes(kLocal), MacBytes(kDevice), {0x11, 0xFE, 0xAA, 0x00, 0x01}});
const IpInfo kSettings = {{10, 1, 2, 30}, {255, 255, 255, 0}, {10, 1, 2, 1}};

// Fills up with zeros to the given length. resize would also cut a longer literal without a word,
// so the length must not be below that of the bytes passed in.
Bytes Padded(Bytes bytes, std::size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// Runs a builder on a buffer full of 0xEE and keeps only the length it returns. A byte the builder
// counts but does not write, padding included, stays 0xEE and fails the comparison with the
// literal. A refusal (0) gives an empty result.
Bytes Built(const std::function<std::size_t(std::span<std::uint8_t>)>& build) {
  Bytes out(kMaxFrameLength, 0xEE);
  out.resize(build(out));
  return out;
}

// A change to a good frame, the device the request went to, and whether the check takes it.
struct Mutation {
  const char* name;
  std::function<void(Bytes&)> mutate;
  // Null is passed on to the check as it is. Only the header check accepts a pointer; the
  // acknowledgement and settings-echo checks dereference it, so their cases must name a device.
  const Mac* device;
  bool accepted;
};

// Each case changes its own copy of the good frame, so mutations do not add up and the order of
// the cases does not matter.
void ExpectVerdicts(const Bytes& good, std::initializer_list<Mutation> cases,
                    const std::function<bool(std::span<const std::uint8_t>, const Mac*)>& check) {
  for (const Mutation& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = good;
    c.mutate(frame);
    EXPECT_EQ(check(Exact(frame), c.device), c.accepted);
  }
}

TEST(Requests, IdQueryBroadcastAndUnicast) {
  // The length field counts what follows the command byte: six bytes of address and the final 0x01
  // make 7. The whole frame is 17 + 2 + 1 + 7 = 27 bytes.
  const Bytes broadcast = Concat({MacBytes(kBroadcastMac),
                                  MacBytes(kLocal),
                                  {0x11, 0xFE, 0xAA, 0x00, 0x01, 0x07, 0x00, 0x02},
                                  MacBytes(kLocal),
                                  {0x01}});
  ASSERT_EQ(broadcast.size(), kIdQueryLength);
  EXPECT_EQ(Built([](auto out) { return BuildIdQuery(out, kBroadcastMac, kLocal); }), broadcast);

  // Only the first six bytes differ from the broadcast form; the local address appears twice, as
  // the source and again from byte 20, and stays the same in both places.
  Bytes unicast = broadcast;
  std::copy(kDevice.begin(), kDevice.end(), unicast.begin());
  EXPECT_EQ(Built([](auto out) { return BuildIdQuery(out, kDevice, kLocal); }), unicast);

  const auto h = ParseAdminHeader(unicast);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->destination, kDevice);
  EXPECT_EQ(h->source, kLocal);
  EXPECT_EQ(h->length, 7);
  EXPECT_EQ(h->command, ADMIN_ID_QUERY);
}

TEST(Requests, ResetCarriesConfirmValue) {
  // The two confirm bytes are all the length field counts (2). The zeros that fill the frame up to
  // kResetLength are not included in it.
  const Bytes expected = Padded(Concat({kHeaderToDevice, {0x02, 0x00, 0x05, 0x5A, 0xA5}}), kResetLength);
  EXPECT_EQ(Built([](auto out) { return BuildReset(out, kDevice, kLocal); }), expected);
  EXPECT_EQ(ResetConfirmValue[0], 0x5A);
  EXPECT_EQ(ResetConfirmValue[1], 0xA5);
}

TEST(Requests, IpInfoGetFormsAndKinds) {
  struct Case {
    IpInfoKind kind;
    IpInfoGetForm form;
    // Written as a number rather than taken from the enum, so that a changed enum value fails here
    // instead of changing both sides of the comparison.
    std::uint8_t command;
    std::size_t length;
  };
  for (const Case& c : {Case{IpInfoKind::Stored, IpInfoGetForm::Discovery, 0x21, 20},
                        Case{IpInfoKind::Current, IpInfoGetForm::Discovery, 0x25, 20},
                        Case{IpInfoKind::Stored, IpInfoGetForm::SingleDevice, 0x21, 60},
                        Case{IpInfoKind::Current, IpInfoGetForm::SingleDevice, 0x25, 60}}) {
    SCOPED_TRACE(c.length);
    // The kind selects the command and the form selects only the frame length. The length field
    // says 12 in both forms, although the 20-byte one ends with the command byte (17 + 3) and
    // carries no settings at all; the 60-byte one adds 40 zeros.
    const Bytes expected = Padded(Concat({kHeaderToDevice, {0x0C, 0x00, c.command}}), c.length);
    EXPECT_EQ(Built([&](auto out) { return BuildIpInfoGet(out, kDevice, kLocal, c.kind, c.form); }), expected);
  }
}

TEST(Requests, IpInfoSetRoundTrip) {
  // Address at 20-23, mask at 24-27, gateway at 28-31, which makes 32 bytes in all. The same
  // offsets serve for the replies further down.
  const Bytes expected = Concat({kHeaderToDevice, {0x0C, 0x00, 0x20}, {10, 1, 2, 30, 255, 255, 255, 0, 10, 1, 2, 1}});
  ASSERT_EQ(expected.size(), kIpInfoSetLength);
  EXPECT_EQ(Built([](auto out) { return BuildIpInfoSet(out, kDevice, kLocal, kSettings); }), expected);
  const auto read = ReadIpInfo(Exact(expected));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::memcmp(&*read, &kSettings, sizeof kSettings), 0);
}

TEST(Requests, BuildersRefuseSmallBuffersAndLeaveThemAlone) {
  // Each builder is paired with the exact length it needs. The boot write has no data, yet needs
  // the full packet length, because boot packets are padded to a fixed size.
  const std::vector<std::pair<std::size_t, std::function<std::size_t(std::span<std::uint8_t>)>>> builders = {
      {kIdQueryLength, [](auto out) { return BuildIdQuery(out, kDevice, kLocal); }},
      {kResetLength, [](auto out) { return BuildReset(out, kDevice, kLocal); }},
      {kIpInfoGetSingleLength,
       [](auto out) { return BuildIpInfoGet(out, kDevice, kLocal, IpInfoKind::Stored, IpInfoGetForm::SingleDevice); }},
      {kIpInfoSetLength, [](auto out) { return BuildIpInfoSet(out, kDevice, kLocal, kSettings); }},
      {kBootPacketLength, [](auto out) { return BuildBootGoto(out, kDevice, kLocal, 0x10); }},
      {kBootPacketLength, [](auto out) { return BuildBootWrite(out, kDevice, kLocal, 0, {}, true); }},
      {kBootAckLength, [](auto out) { return BuildBootAck(out, kLocal, kDevice); }},
  };
  for (const auto& [length, build] : builders) {
    SCOPED_TRACE(length);
    // One byte too few must give 0 and leave the 0xEE filling untouched, so a builder has to check
    // the room before its first write. The exact length below then shows that it asks for no more
    // than it needs.
    Bytes small(length - 1, 0xEE);
    EXPECT_EQ(build(small), 0u);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xEE; }));
    Bytes exact(length, 0xEE);
    EXPECT_EQ(build(exact), length);
  }
}

// ---- Boot sub-protocol

TEST(Boot, ChecksumOfTheSmallestWrite) {
  // The checksum is the complement of the byte sum: 0x0E + 0x08 = 0x16, and its complement is
  // 0xE9. An empty input sums to 0 and so gives 0xFF.
  const Bytes subPacket = Padded({0x0E, 0x00, 0x08, 0x00}, 16);
  EXPECT_EQ(AdminChecksum(subPacket), 0xE9);
  EXPECT_EQ(AdminChecksum({}), 0xFF);
  EXPECT_EQ(AdminChecksum(Bytes{0xFF, 0x01}), 0xFF);  // the sum is taken modulo 256
}

TEST(Boot, WriteMemoryLiteralBothDirections) {
  struct Case {
    const char* name;
    std::uint32_t address;
    Bytes data;
    // Affects the outer length at byte 17. With three bytes of data the old format writes 29
    // (0x1D), where the extended rule of n + 10 would give 13; the fields from the marker at byte
    // 20 on follow the same layout either way.
    bool extended;
    Bytes expectedStart;
  };
  // Sub-length, boot command and address are little-endian: 0x80004E8 is sent as E8 04 00 08. The
  // sub-length is n + 6, for two command bytes and four address bytes, so three data bytes give 9.
  // The sum from the sub-length on is 0x10B, of which 0x0B is kept, and the complement is 0xF4.
  const Case cases[] = {
      {"eight zeros", 0, Bytes(8, 0), true,
       Concat({kHeaderToDevice, {0x12, 0x00, 0x01, 0x7E, 0x0E, 0x00, 0x08, 0x00, 0, 0, 0, 0}, Bytes(8, 0), {0xE9}})},
      {"three bytes, old format",
       0x80004E8,
       {1, 2, 3},
       false,
       Concat({kHeaderToDevice,
               {0x1D, 0x00, 0x01, 0x7E, 0x09, 0x00, 0x08, 0x00, 0xE8, 0x04, 0x00, 0x08, 0x01, 0x02, 0x03, 0xF4}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = Padded(c.expectedStart, kBootPacketLength);
    const Bytes built =
        Built([&](auto out) { return BuildBootWrite(out, kDevice, kLocal, c.address, c.data, c.extended); });
    EXPECT_EQ(built, expected);

    const Bytes frame = Exact(expected);
    const auto p = ParseBootPacket(frame);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->command, BOOT_CMD_WRITE_MEMORY);
    EXPECT_EQ(p->address, c.address);
    // The size of the data must come from the sub-length (9 - 6 = 3), not from the frame, which is
    // padded far beyond it.
    EXPECT_EQ(Bytes(p->data.begin(), p->data.end()), c.data);
    EXPECT_TRUE(p->checksumValid);
  }
}

TEST(Boot, FullChunkEndsInTheLastByte) {
  Bytes data(kBootMaxChunk);
  // Neighbouring bytes differ, so data that is shifted or cut shows up in the comparison at the
  // end.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes built = Built([&](auto out) { return BuildBootWrite(out, kDevice, kLocal, 0x100000, data, true); });
  ASSERT_EQ(built.size(), kBootPacketLength);
  EXPECT_EQ(built[17] | (built[18] << 8), 1010);  // n + 10
  EXPECT_EQ(built[21] | (built[22] << 8), 1006);  // n + 6
  // The sum covers the two sub-length bytes and the 1006 they announce, 1008 in all from byte 21.
  // The marker at byte 20 is left out. With 1000 data bytes at 29-1028, the checksum lands in the
  // last byte of the packet.
  EXPECT_EQ(built[1029], AdminChecksum(std::span(built).subspan(21, 1008)));
  const Bytes frame = Exact(built);
  const auto p = ParseBootPacket(frame);
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::equal(p->data.begin(), p->data.end(), data.begin(), data.end()));

  Bytes tooMuch(kBootMaxChunk + 1);
  Bytes out(kMaxFrameLength);
  EXPECT_EQ(BuildBootWrite(out, kDevice, kLocal, 0, tooMuch, true), 0u);
}

TEST(Boot, GotoLiteralBothDirections) {
  // A goto has a four-byte argument of 12 at bytes 25-28, which pushes the address to 29, whereas
  // a write has its address at 25. The sub-length is 2 + 4 + 4 = 10. The sum 0x0A + 0x05 + 0x0C +
  // 0x08 + 0x01 = 0x24 gives the checksum 0xDB.
  const Bytes expected = Padded(Concat({kHeaderToDevice,
                                        {0x0E, 0x00, 0x01, 0x7E, 0x0A, 0x00, 0x05, 0x00, 0x0C, 0x00, 0x00, 0x00},
                                        {0x00, 0x08, 0x00, 0x01, 0xDB}}),
                                kBootPacketLength);
  EXPECT_EQ(Built([](auto out) { return BuildBootGoto(out, kDevice, kLocal, ModelBootEntry(kDevice)); }), expected);
  const Bytes frame = Exact(expected);
  const auto p = ParseBootPacket(frame);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->command, BOOT_CMD_GOTO);
  EXPECT_EQ(p->address, 0x1000800u);
  EXPECT_TRUE(p->data.empty());
  EXPECT_TRUE(p->checksumValid);
}

TEST(Boot, MalformedSubPacketsAreRejected) {
  Bytes write(kMaxFrameLength);
  // The write with eight data bytes has its marker at 20, sub-length at 21, boot command at 23,
  // address at 25, data at 29-36 and checksum at 37. The mutations rely on these positions.
  write.resize(BuildBootWrite(write, kDevice, kLocal, 0, Bytes(8, 0), true));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    bool parsed;
    // Looked at only when the packet parses. A wrong checksum does not stop parsing; it is
    // reported in this flag, and the caller has to look at it.
    bool checksumValid;
  };
  const Case cases[] = {
      {"as built", [](Bytes&) {}, true, true},
      {"bad checksum", [](Bytes& f) { f[37] ^= 1; }, true, false},
      {"wrong marker", [](Bytes& f) { f[20] = 0x7C; }, false, false},
      {"sub-length beyond the frame",
       [](Bytes& f) {
         f[21] = 0xFF;
         f[22] = 0xFF;
       },
       false, false},
      {"sub-length of a 1001-byte chunk",
       [](Bytes& f) {
         // 0x03EF is 1007, or 1001 + 6, one data byte above the chunk limit. The frame first grows
         // to the maximum, to give the claimed data as much room as a frame can have.
         f.resize(kMaxFrameLength);
         f[21] = 0xEF;
         f[22] = 0x03;
       },
       false, false},
      {"sub-length below the fixed fields",
       [](Bytes& f) {
         // The command and address alone take 6, so 5 would leave a negative data size.
         f[21] = 5;
         f[22] = 0;
       },
       false, false},
      {"unknown boot command", [](Bytes& f) { f[23] = 9; }, false, false},
      {"goto with another argument",
       [](Bytes& f) {
         // Turns the write into a goto whose argument is 13 instead of 12. The checksum no longer
         // fits either, but the bad-checksum case shows that this alone would not prevent parsing.
         f[21] = 10;
         f[23] = 5;
         f[25] = 13;
       },
       false, false},
      {"not a boot packet", [](Bytes& f) { f[19] = ADMIN_ID_REPLY; }, false, false},
      {"cut before the checksum", [](Bytes& f) { f.resize(37); }, false, false},
      {"cut to the header", [](Bytes& f) { f.resize(28); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = write;
    c.mutate(frame);
    const Bytes exact = Exact(frame);
    const auto p = ParseBootPacket(exact);
    // Must be an ASSERT: it leaves the test on a mismatch, so the rest of the loop runs only on
    // the expected outcome.
    ASSERT_EQ(p.has_value(), c.parsed);
    if (p) {
      EXPECT_EQ(p->checksumValid, c.checksumValid);
    }
  }
}

TEST(Boot, AcknowledgementLiteralAndChecks) {
  // An acknowledgement has marker 0x7C where requests have 0x7E. Its checksum covers bytes 21-24:
  // 0x02 + 0x88 = 0x8A, complement 0x75, at byte 25.
  const Bytes expected = Concat({kHeaderFromDevice, {0x06, 0x00, 0x01, 0x7C, 0x02, 0x00, 0x88, 0x00, 0x75}});
  EXPECT_EQ(Built([](auto out) { return BuildBootAck(out, kLocal, kDevice); }), expected);

  ExpectVerdicts(expected,
                 {
                     {"as sent", [](Bytes&) {}, &kDevice, true},
                     {"padded to 60 bytes", [](Bytes& f) { f.resize(60, 0); }, &kDevice, true},
                     {"from another device", [](Bytes&) {}, &kOther, false},
                     {"marker 0x7E", [](Bytes& f) { f[20] = 0x7E; }, &kDevice, false},
                     {"sub-length 3",
                      [](Bytes& f) {
                        f[21] = 3;
                        // 0x03 + 0x88 = 0x8B, complement 0x74. The checksum is adjusted to the
                        // changed byte, so that the refusal is due to the sub-length and not to
                        // the sum.
                        f[25] = 0x74;
                      },
                      &kDevice, false},
                     {"boot command 0x89",
                      [](Bytes& f) {
                        f[23] = 0x89;
                        // Adjusted for the same reason: 0x02 + 0x89 is also 0x8B.
                        f[25] = 0x74;
                      },
                      &kDevice, false},
                     {"wrong checksum", [](Bytes& f) { f[25] = 0x76; }, &kDevice, false},
                     {"command byte 3", [](Bytes& f) { f[19] = 3; }, &kDevice, false},
                     {"cut before the checksum", [](Bytes& f) { f.resize(25); }, &kDevice, false},
                 },
                 [](auto frame, const Mac* device) { return IsBootWriteAck(frame, *device); });
}

// ---- Reply acceptance

TEST(Replies, HeaderChecks) {
  // Twenty bytes are the least accepted, because the command sits at byte 19. The length field
  // plays no part, so an accepted reply may claim 65535 bytes; code that reads on must go by the
  // size of the frame received.
  ExpectVerdicts(IdReplyLiteral(),
                 {
                     {"from the device asked", [](Bytes&) {}, &kDevice, true},
                     {"broadcast query: any sender", [](Bytes&) {}, nullptr, true},
                     {"broadcast address as device: any sender", [](Bytes&) {}, &kBroadcastMac, true},
                     {"from another device", [](Bytes&) {}, &kOther, false},
                     {"destination is not examined", [](Bytes& f) { f[0] = 0x33; }, &kDevice, true},
                     {"ethertype 0x0800",
                      [](Bytes& f) {
                        f[12] = 0x08;
                        f[13] = 0x00;
                      },
                      &kDevice, false},
                     {"ethertype bytes swapped",
                      [](Bytes& f) {
                        f[12] = 0xFE;
                        f[13] = 0x11;
                      },
                      &kDevice, false},
                     {"product byte 0xAB", [](Bytes& f) { f[14] = 0xAB; }, &kDevice, false},
                     {"byte 15 is not examined", [](Bytes& f) { f[15] = 0x55; }, &kDevice, true},
                     {"packet class 2", [](Bytes& f) { f[16] = 2; }, &kDevice, false},
                     {"another command", [](Bytes& f) { f[19] = ADMIN_ID_QUERY; }, &kDevice, false},
                     {"lying length field",
                      [](Bytes& f) {
                        f[17] = 0xFF;
                        f[18] = 0xFF;
                      },
                      &kDevice, true},
                     {"cut to 20 bytes", [](Bytes& f) { f.resize(20); }, &kDevice, true},
                     {"cut to 19 bytes", [](Bytes& f) { f.resize(19); }, &kDevice, false},
                     {"empty", [](Bytes& f) { f.clear(); }, nullptr, false},
                 },
                 [](auto frame, const Mac* device) { return IsAcceptedReply(frame, ADMIN_ID_REPLY, device); });
}

TEST(Replies, ReplyCommands) {
  // The identity query is the one command here answered under a different number; the others come
  // back under their own.
  EXPECT_EQ(ReplyCommandFor(ADMIN_ID_QUERY), ADMIN_ID_REPLY);
  EXPECT_EQ(ReplyCommandFor(ADMIN_IPINFO_GET), ADMIN_IPINFO_GET);
  EXPECT_EQ(ReplyCommandFor(ADMIN_IPINFO_GET_CUR), ADMIN_IPINFO_GET_CUR);
  EXPECT_EQ(ReplyCommandFor(ADMIN_IPINFO_SET), ADMIN_IPINFO_SET);
  EXPECT_EQ(ReplyCommandFor(ADMIN_BOOT_PACKET), ADMIN_BOOT_PACKET);
}

TEST(Replies, IpInfoReplyLiteralAndKinds) {
  const Bytes stored = Concat({kHeaderFromDevice, {0x0C, 0x00, 0x21}, {10, 1, 2, 30, 255, 255, 255, 0, 10, 1, 2, 1}});
  EXPECT_EQ(Built([](auto out) { return BuildIpInfoReply(out, kLocal, kDevice, ADMIN_IPINFO_GET, kSettings); }),
            stored);
  Bytes out(64);
  // The 64 bytes are more than the 32 needed, so this 0 comes from the command, which is not one
  // that carries settings.
  EXPECT_EQ(BuildIpInfoReply(out, kLocal, kDevice, ADMIN_ID_REPLY, kSettings), 0u);

  struct Case {
    const char* name;
    std::uint8_t command;
    std::function<void(Bytes&)> mutate;
    // The reply's command must match the kind asked for, 0x21 for stored and 0x25 for current.
    // Otherwise one set of settings could be taken for the other, as the twelve bytes look alike.
    IpInfoKind asked;
    const Mac* device;
    bool accepted;
  };
  const Case cases[] = {
      {"stored for stored", 0x21, [](Bytes&) {}, IpInfoKind::Stored, &kDevice, true},
      {"current for current", 0x25, [](Bytes&) {}, IpInfoKind::Current, &kDevice, true},
      {"current reply to a stored query", 0x25, [](Bytes&) {}, IpInfoKind::Stored, &kDevice, false},
      {"stored reply to a current query", 0x21, [](Bytes&) {}, IpInfoKind::Current, &kDevice, false},
      {"from another device", 0x21, [](Bytes&) {}, IpInfoKind::Stored, &kOther, false},
      {"padded to 60", 0x21, [](Bytes& f) { f.resize(60); }, IpInfoKind::Stored, &kDevice, true},
      {"gateway cut short", 0x21, [](Bytes& f) { f.resize(31); }, IpInfoKind::Stored, &kDevice, false},
      {"header only", 0x21, [](Bytes& f) { f.resize(20); }, IpInfoKind::Stored, &kDevice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame(kMaxFrameLength);
    frame.resize(BuildIpInfoReply(frame, kLocal, kDevice, static_cast<AdminCommand>(c.command), kSettings));
    c.mutate(frame);
    const auto got = ParseIpInfoReply(Exact(frame), c.asked, *c.device);
    ASSERT_EQ(got.has_value(), c.accepted);
    if (got) {
      EXPECT_EQ(std::memcmp(&*got, &kSettings, sizeof kSettings), 0);
    }
  }
}

TEST(Replies, IpInfoSetNeedsTheWholeEcho) {
  Bytes echo(kMaxFrameLength);
  // The mutations each change the last byte of one field, at 23, 27 or 31, so a comparison that
  // stops short in any of the three is noticed.
  echo.resize(BuildIpInfoReply(echo, kLocal, kDevice, ADMIN_IPINFO_SET, kSettings));
  ExpectVerdicts(echo,
                 {
                     {"all three echoed", [](Bytes&) {}, &kDevice, true},
                     {"another address", [](Bytes& f) { f[23] = 31; }, &kDevice, false},
                     {"another mask", [](Bytes& f) { f[27] = 128; }, &kDevice, false},
                     {"another gateway", [](Bytes& f) { f[31] = 254; }, &kDevice, false},
                     {"from another device", [](Bytes&) {}, &kOther, false},
                     {"stored-settings command", [](Bytes& f) { f[19] = 0x21; }, &kDevice, false},
                     {"gateway cut short", [](Bytes& f) { f.resize(30); }, &kDevice, false},
                 },
                 [](auto frame, const Mac* device) { return IsIpInfoSetAccepted(frame, *device, kSettings); });
}

}  // namespace
