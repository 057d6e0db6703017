// Feeds any received bytes to every reply check, the boot sub-packet parser and the item walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lh_frames.hpp"

using namespace lhlib;

namespace {

void Require(bool ok) {
  // abort rather than assert, which a build with NDEBUG would remove along with the check.
  if (!ok) std::abort();
}

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  // An empty part passes whatever its pointer, which need not point into the frame.
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  const Mac fixed = {0x02, 0x5A, 0xC7, 0x25, 0x34, 0x56};
  Mac sender = fixed;
  // The frame's own source address serves as the expected sender, so that inputs can get past the
  // sender checks; a fixed one would fail for nearly all of them.
  if (size >= 12) std::memcpy(sender.data(), data + 6, 6);

  for (AdminCommand c : {ADMIN_BOOT_PACKET, ADMIN_ID_REPLY, ADMIN_IPINFO_SET, ADMIN_IPINFO_GET, ADMIN_IPINFO_GET_CUR}) {
    const bool fromAnyone = IsAcceptedReply(frame, c, nullptr);
    // An implication: a reply accepted from this sender must also be accepted when the sender does
    // not matter.
    Require(!IsAcceptedReply(frame, c, &sender) || fromAnyone);
  }
  const auto stored = ParseIpInfoReply(frame, IpInfoKind::Stored, sender);
  const auto current = ParseIpInfoReply(frame, IpInfoKind::Current, sender);
  Require(!(stored && current));
  if (const auto echo = ReadIpInfo(frame))
    Require(IsIpInfoSetAccepted(frame, sender, *echo) == IsAcceptedReply(frame, ADMIN_IPINFO_SET, &sender));
  IsBootWriteAck(frame, sender);

  if (const auto p = ParseBootPacket(frame)) {
    Require(Inside(p->data, frame));
    Require(p->data.size() <= kBootMaxChunk);
    // A valid write rebuilds to the same sub-packet.
    if (p->command == BOOT_CMD_WRITE_MEMORY && p->checksumValid) {
      static std::uint8_t out[kBootPacketLength];
      Require(BuildBootWrite(out, fixed, sender, p->address, p->data, true) == kBootPacketLength);
      // Only the sub-packet from byte 20 on is compared, since the rebuilt frame has its own
      // addresses; 10 counts the sub-packet's bytes besides the data.
      Require(std::memcmp(out + 20, data + 20, 10 + p->data.size()) == 0);
    }
  }

  AllInfo records[2];
  // The pattern makes stray writes visible: filling the first record must leave the second at 0xCD
  // throughout.
  std::memset(records, 0xCD, sizeof records);
  FillAllInfo(frame, records[0]);
  Require(records[0].DeviceName[255] == 0);
  Require(records[0].StoredValid == 0 && records[0].CurrentValid == 0);
  const auto* next = reinterpret_cast<const std::uint8_t*>(&records[1]);
  for (std::size_t i = 0; i < sizeof(AllInfo); ++i) Require(next[i] == 0xCD);

  DeviceAndIpInfo brief;
  FillDeviceAndIpInfo(frame, brief);
  Require(std::memcmp(&brief, &records[0], sizeof brief) == 0);

  // The walk over the whole bytes as an item list: every value inside, and it ends.
  ItemWalker walker(frame);
  ItemView item;
  std::size_t count = 0;
  while (walker.Next(item)) {
    Require(Inside(item.value, frame));
    Require(item.value.size() <= item.length);
    // Each item takes at least its type and length bytes, so a walk that stops advancing aborts
    // here instead of hanging.
    Require(++count <= size / 2);
  }
  return 0;
}
