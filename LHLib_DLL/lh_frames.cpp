/*
 * Builds and reads the administration frames exchanged with devices, working only on the caller's
 * buffers. Builders go through StartFrame, which zeroes the frame and writes the common header;
 * they return the frame length, or 0 when the buffer is too small or the content does not fit.
 * Incoming frames pass ParseAdminHeader, and IsAcceptedReply adds the command and sender checks on
 * which the reply parsers rest. The record fillers do not check the header themselves, so the
 * frame must have been accepted before. They zero the record first and copy only what was
 * received, so a short frame leaves zeros.
 */
#include "lh_frames.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "lh_byte_order.hpp"

namespace lhlib {
namespace {

using lh::GetLe16;
using lh::GetLe32;
using lh::PutBe16;
using lh::PutBe32;
using lh::PutLe16;
using lh::PutLe32;

// Reads six bytes unchecked; the caller must have verified the frame's length.
Mac GetMac(const std::uint8_t* p) {
  Mac mac;
  std::copy_n(p, mac.size(), mac.begin());
  return mac;
}

// Zeroes the first `length` bytes of out and writes the administration header, or returns
// null when out is too small.
std::uint8_t* StartFrame(std::span<std::uint8_t> out, std::size_t length, const Mac& dst, const Mac& src,
                         AdminCommand command, std::uint16_t dataLength) {
  // The length test comes first, so a refused frame leaves the buffer untouched. Zeroing matters
  // because callers reuse one buffer: a short last boot chunk would otherwise carry bytes of the
  // chunk before it.
  if (out.size() < length || length < kAdminHeaderLength) return nullptr;
  std::uint8_t* f = out.data();
  std::memset(f, 0, length);
  std::copy(dst.begin(), dst.end(), f + kOffDestination);
  std::copy(src.begin(), src.end(), f + kOffSource);
  f[kOffEtherType] = kEtherType[0];
  f[kOffEtherType + 1] = kEtherType[1];
  f[kOffProduct] = kProductByte;
  f[kOffClass] = kPacketClassAdmin;
  PutLe16(f + kOffLength, dataLength);
  f[kOffCommand] = command;
  return f;
}

// Copies size bytes at offset of the frame into dest when all of them were received.
void CopyIfReceived(std::span<const std::uint8_t> frame, std::size_t offset, void* dest, std::size_t size) {
  // A field that is only partly received is left out whole. The size is compared with what remains
  // after the offset, so a large offset cannot overflow a sum.
  if (offset <= frame.size() && size <= frame.size() - offset) std::memcpy(dest, frame.data() + offset, size);
}

// Fields missing from a short frame stay 0 and cannot be told from fields the device sent as 0.
void FillIdentity(std::span<const std::uint8_t> frame, DeviceIdentity& id) {
  std::memset(&id, 0, sizeof id);
  CopyIfReceived(frame, kIdOffHubMac, id.HubMac, sizeof id.HubMac);
  CopyIfReceived(frame, kIdOffFlags, &id.Flags, 1);
  CopyIfReceived(frame, kIdOffModelId, id.ModelId, sizeof id.ModelId);
  CopyIfReceived(frame, kIdOffArchId, &id.ArchId, 1);
  CopyIfReceived(frame, kIdOffNumPorts, &id.NumPorts, 1);
  CopyIfReceived(frame, kIdOffProgramId, id.ProgramId, sizeof id.ProgramId);
  CopyIfReceived(frame, kIdOffBoardRev, &id.BoardRev, 1);
  CopyIfReceived(frame, kIdOffBootMajor, &id.BootMajor, 1);
  CopyIfReceived(frame, kIdOffBootMinor, &id.BootMinor, 1);
  // Versions of application entry 0, only when the device lists one: without it these bytes
  // belong to the item list.
  if (frame.size() > kIdOffNumApp && frame[kIdOffNumApp] >= 1) {
    CopyIfReceived(frame, kIdOffApps + 2, &id.AppMajor, 1);
    CopyIfReceived(frame, kIdOffApps + 3, &id.AppMinor, 1);
  }
}

// A shorter value leaves the rest of the field as it was, so callers clear the field beforehand; a
// longer one is cut.
void CopyBounded(std::span<const std::uint8_t> value, std::uint8_t* field, std::size_t width) {
  std::memcpy(field, value.data(), std::min(value.size(), width));
}

}  // namespace

bool IsBroadcastMac(const Mac& mac) { return mac == kBroadcastMac; }

// The complement of the byte sum, cut to 8 bits. Bytes 2, 0, 3 add up to 5 and give 0xFA; adding
// the checksum to the covered bytes yields 0xFF in the low byte.
std::uint8_t AdminChecksum(std::span<const std::uint8_t> bytes) {
  const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
  return static_cast<std::uint8_t>(~sum);
}

std::size_t BuildIdQuery(std::span<std::uint8_t> out, const Mac& dst, const Mac& src) {
  std::uint8_t* f = StartFrame(out, kIdQueryLength, dst, src, ADMIN_ID_QUERY, 7);
  if (!f) return 0;
  // The seven data bytes are the sender's own MAC, repeated from the header, and one byte of 1.
  std::copy(src.begin(), src.end(), f + kOffData);
  f[kOffData + 6] = 0x01;
  return kIdQueryLength;
}

std::size_t BuildReset(std::span<std::uint8_t> out, const Mac& dst, const Mac& src) {
  std::uint8_t* f = StartFrame(out, kResetLength, dst, src, ADMIN_RESET, 2);
  if (!f) return 0;
  std::copy(ResetConfirmValue.begin(), ResetConfirmValue.end(), f + kOffData);
  return kResetLength;
}

std::size_t BuildIpInfoGet(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, IpInfoKind kind,
                           IpInfoGetForm form) {
  // The two forms differ only in frame length; the kind picks the command.
  const std::size_t length = form == IpInfoGetForm::Discovery ? kIpInfoGetDiscoveryLength : kIpInfoGetSingleLength;
  const AdminCommand command = kind == IpInfoKind::Current ? ADMIN_IPINFO_GET_CUR : ADMIN_IPINFO_GET;
  // The length field announces the 12 bytes of the reply; the request itself carries none.
  return StartFrame(out, length, dst, src, command, 12) ? length : 0;
}

// The record is copied as it lies in memory, so its fields must already be in wire order.
std::size_t BuildIpInfoSet(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, const IpInfo& settings) {
  std::uint8_t* f = StartFrame(out, kIpInfoSetLength, dst, src, ADMIN_IPINFO_SET, 12);
  if (!f) return 0;
  std::memcpy(f + kOffData, &settings, sizeof settings);
  return kIpInfoSetLength;
}

std::size_t BuildBootWrite(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, std::uint32_t loadAddress,
                           std::span<const std::uint8_t> data, bool extendedFormat) {
  const std::size_t n = data.size();
  if (n > kBootMaxChunk) return 0;
  // In the extended format the field counts the marker, the sub-length field, the n + 6 bytes it
  // covers and the checksum: 1 + 2 + n + 6 + 1 = n + 10. The other format announces 16 more. A
  // full chunk of 1000 bytes gives 1010 or 1026.
  const auto lengthField = static_cast<std::uint16_t>(extendedFormat ? n + 10 : n + 26);
  std::uint8_t* f = StartFrame(out, kBootPacketLength, dst, src, ADMIN_BOOT_PACKET, lengthField);
  if (!f) return 0;
  f[20] = kBootMarker;
  // The sub-length counts the command (2), the address (4) and the data. For 1000 bytes it is
  // 1006.
  PutLe16(f + 21, static_cast<std::uint16_t>(n + 6));
  PutLe16(f + 23, BOOT_CMD_WRITE_MEMORY);
  PutLe32(f + 25, loadAddress);
  if (n) std::memcpy(f + 29, data.data(), n);
  // The checksum sits right behind the data and covers everything from the sub-length field on,
  // but not the marker. With n = 1000 it covers bytes 21 to 1028 and is stored at 1029.
  f[29 + n] = AdminChecksum({f + 21, n + 8});
  // The frame has the same length for every chunk; bytes behind the checksum stay zero.
  return kBootPacketLength;
}

// Same layout as a write, with a fixed argument where the address goes and the entry address
// behind it. The sub-length is 2 + 4 + 4 = 10 and the length field 1 + 2 + 10 + 1 = 14.
std::size_t BuildBootGoto(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, std::uint32_t entry) {
  std::uint8_t* f = StartFrame(out, kBootPacketLength, dst, src, ADMIN_BOOT_PACKET, 14);
  if (!f) return 0;
  f[20] = kBootMarker;
  PutLe16(f + 21, 10);
  PutLe16(f + 23, BOOT_CMD_GOTO);
  PutLe32(f + 25, kBootGotoArgument);
  PutLe32(f + 29, entry);
  // Covers the sub-length field and the ten bytes it counts, 21 to 32.
  f[33] = AdminChecksum({f + 21, 12});
  return kBootPacketLength;
}

std::vector<std::uint8_t> EncodeItems(std::span<const Item> items) {
  std::vector<std::uint8_t> list;
  for (const Item& item : items) {
    // The length is a single byte, so a longer value is cut at 255 rather than letting the length
    // wrap.
    const std::size_t n = std::min<std::size_t>(item.value.size(), 255);
    list.push_back(item.type);
    list.push_back(static_cast<std::uint8_t>(n));
    list.insert(list.end(), item.value.begin(), item.value.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Written even for an empty list, so a reader finds an end mark in every encoded list.
  list.push_back(kItemEnd);
  return list;
}

std::size_t BuildIdReply(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, const IdReplyFields& fields,
                         std::span<const std::uint8_t> itemList) {
  // The number of applications is sent in one byte.
  if (fields.Apps.size() > 255) return 0;
  // Each application entry takes four bytes, so with two entries the items start 8 bytes behind
  // kIdOffApps. IdReplyItems finds them by the same sum.
  const std::size_t itemsAt = kIdOffApps + 4 * fields.Apps.size();
  const std::size_t length = itemsAt + itemList.size();
  if (length > kMaxFrameLength) return 0;
  std::uint8_t* f =
      StartFrame(out, length, dst, src, ADMIN_ID_REPLY, static_cast<std::uint16_t>(length - kAdminHeaderLength));
  if (!f) return 0;
  std::copy(fields.HubMac.begin(), fields.HubMac.end(), f + kIdOffHubMac);
  f[kIdOffFlags] = fields.Flags;
  f[kIdOffHardwareLine] = fields.HardwareLine;
  // The multi-byte numbers of the identity are sent high byte first, unlike the little-endian
  // length in the header.
  PutBe32(f + kIdOffModelId, fields.ModelId);
  f[kIdOffArchId] = fields.ArchId;
  f[kIdOffNumPorts] = fields.NumPorts;
  PutBe16(f + kIdOffProgramId, fields.ProgramId);
  f[kIdOffBoardRev] = fields.BoardRev;
  f[kIdOffBootMajor] = fields.BootMajor;
  f[kIdOffBootMinor] = fields.BootMinor;
  f[kIdOffNumApp] = static_cast<std::uint8_t>(fields.Apps.size());
  std::uint8_t* app = f + kIdOffApps;
  for (const AppEntry& e : fields.Apps) {
    PutBe16(app, e.AppId);
    app[2] = e.AppMajor;
    app[3] = e.AppMinor;
    app += 4;
  }
  if (!itemList.empty()) std::memcpy(f + itemsAt, itemList.data(), itemList.size());
  return length;
}

std::size_t BuildIpInfoReply(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, AdminCommand command,
                             const IpInfo& settings) {
  // Only the three IP settings commands have a reply of this shape; any other yields 0.
  if (command != ADMIN_IPINFO_GET && command != ADMIN_IPINFO_GET_CUR && command != ADMIN_IPINFO_SET) return 0;
  std::uint8_t* f = StartFrame(out, kIpInfoReplyLength, dst, src, command, 12);
  if (!f) return 0;
  std::memcpy(f + kOffData, &settings, sizeof settings);
  return kIpInfoReplyLength;
}

std::size_t BuildBootAck(std::span<std::uint8_t> out, const Mac& dst, const Mac& src) {
  // The length field counts the marker (1), the sub-length field (2), the command (2) and the
  // checksum (1). The packet says nothing about which write it answers.
  std::uint8_t* f = StartFrame(out, kBootAckLength, dst, src, ADMIN_BOOT_PACKET, 6);
  if (!f) return 0;
  f[20] = kBootAckMarker;
  PutLe16(f + 21, 2);
  PutLe16(f + 23, BOOT_CMD_WRITE_ACK);
  f[25] = AdminChecksum({f + 21, 4});
  return kBootAckLength;
}

// Checks the size before any field is read, then the EtherType, product byte and class. The length
// field is passed on unchecked, so readers must go by the size of the frame itself.
std::optional<AdminHeader> ParseAdminHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kAdminHeaderLength) return std::nullopt;
  const std::uint8_t* f = frame.data();
  if (f[kOffEtherType] != kEtherType[0] || f[kOffEtherType + 1] != kEtherType[1]) return std::nullopt;
  if (f[kOffProduct] != kProductByte || f[kOffClass] != kPacketClassAdmin) return std::nullopt;
  AdminHeader h;
  h.destination = GetMac(f + kOffDestination);
  h.source = GetMac(f + kOffSource);
  h.length = GetLe16(f + kOffLength);
  h.command = f[kOffCommand];
  return h;
}

// Only the identity query has a reply code of its own; the other requests are answered under their
// own code.
AdminCommand ReplyCommandFor(AdminCommand request) { return request == ADMIN_ID_QUERY ? ADMIN_ID_REPLY : request; }

bool IsAcceptedReply(std::span<const std::uint8_t> frame, AdminCommand expected, const Mac* device) {
  const std::optional<AdminHeader> h = ParseAdminHeader(frame);
  if (!h || h->command != expected) return false;
  // A null or broadcast device accepts any sender, as a discovery needs. The destination is not
  // compared.
  if (device && !IsBroadcastMac(*device) && h->source != *device) return false;
  return true;
}

std::optional<IpInfo> ReadIpInfo(std::span<const std::uint8_t> frame) {
  // Checks the size only; callers verify command and sender first.
  if (frame.size() < kOffData + sizeof(IpInfo)) return std::nullopt;
  IpInfo settings;
  std::memcpy(&settings, frame.data() + kOffData, sizeof settings);
  return settings;
}

std::optional<IpInfo> ParseIpInfoReply(std::span<const std::uint8_t> frame, IpInfoKind kind, const Mac& device) {
  const AdminCommand expected = kind == IpInfoKind::Current ? ADMIN_IPINFO_GET_CUR : ADMIN_IPINFO_GET;
  if (!IsAcceptedReply(frame, expected, &device)) return std::nullopt;
  return ReadIpInfo(frame);
}

bool IsIpInfoSetAccepted(std::span<const std::uint8_t> frame, const Mac& device, const IpInfo& sent) {
  if (!IsAcceptedReply(frame, ADMIN_IPINFO_SET, &device)) return false;
  const std::optional<IpInfo> echo = ReadIpInfo(frame);
  // The device answers with the settings it took. They must equal the sent ones byte for byte, so
  // an answer carrying other values counts as a refusal.
  return echo && std::memcmp(&*echo, &sent, sizeof sent) == 0;
}

// The size is checked before bytes 20 to 25 are read. Marker, sub-length, command and checksum
// must all match, because a write packet uses the same administration command.
bool IsBootWriteAck(std::span<const std::uint8_t> frame, const Mac& device) {
  if (!IsAcceptedReply(frame, ADMIN_BOOT_PACKET, &device) || frame.size() < kBootAckLength) return false;
  const std::uint8_t* f = frame.data();
  return f[20] == kBootAckMarker && GetLe16(f + 21) == 2 && GetLe16(f + 23) == BOOT_CMD_WRITE_ACK &&
         f[25] == AdminChecksum({f + 21, 4});
}

std::optional<BootPacket> ParseBootPacket(std::span<const std::uint8_t> frame) {
  const std::optional<AdminHeader> h = ParseAdminHeader(frame);
  // 29 bytes reach through the address field, the shortest write with no data before its checksum.
  if (!h || h->command != ADMIN_BOOT_PACKET || frame.size() < 29) return std::nullopt;
  const std::uint8_t* f = frame.data();
  if (f[20] != kBootMarker) return std::nullopt;
  const std::size_t subLength = GetLe16(f + 21);
  // Sub-length field, the sub-length bytes it counts, then the checksum.
  const std::size_t checksumAt = 21 + 2 + subLength;
  // With a sub-length of 1006 the checksum is at 21 + 2 + 1006 = 1029 and must lie inside the
  // frame. That also proves the data before it was received. A sub-length under 6 cannot hold
  // command and address, and would wrap in the subtraction below.
  if (subLength < 6 || checksumAt >= frame.size()) return std::nullopt;
  BootPacket p;
  p.command = GetLe16(f + 23);
  // A wrong checksum does not reject the packet; it is reported in the result and the caller has
  // to look at it.
  p.checksumValid = f[checksumAt] == AdminChecksum({f + 21, subLength + 2});
  if (p.command == BOOT_CMD_WRITE_MEMORY) {
    if (subLength - 6 > kBootMaxChunk) return std::nullopt;
    p.address = GetLe32(f + 25);
    // A view into the frame, valid only as long as the frame's buffer is.
    p.data = frame.subspan(29, subLength - 6);
  } else if (p.command == BOOT_CMD_GOTO) {
    // A sub-length of exactly 10 puts the checksum at 33, so the entry address in bytes 29 to 32
    // has been received.
    if (subLength != 10 || GetLe32(f + 25) != kBootGotoArgument) return std::nullopt;
    p.address = GetLe32(f + 29);
  } else {
    return std::nullopt;
  }
  return p;
}

// Once the list has ended or an item proves cut off, done_ makes every later call return false.
// The item is written only on success.
bool ItemWalker::Next(ItemView& item) {
  if (done_) return false;
  const std::size_t size = list_.size();
  if (pos_ >= size || list_[pos_] == kItemEnd || size - pos_ < 2) {
    done_ = true;
    return false;
  }
  const std::uint8_t type = list_[pos_];
  const std::uint8_t length = list_[pos_ + 1];
  const std::size_t valueAt = pos_ + 2;
  // The announced length may reach past the received bytes; the view handed out is limited to
  // those present.
  const std::size_t received = std::min<std::size_t>(length, size - valueAt);
  std::size_t step = 2 + static_cast<std::size_t>(length);
  if (type == kItemDeviceName) {
    // Devices may announce more name bytes than they fill: the text and its zero decide.
    const std::uint8_t* text = list_.data() + valueAt;
    const std::uint8_t* zero = std::find(text, text + received, std::uint8_t{0});
    const std::size_t textLength = static_cast<std::size_t>(zero - text);
    if (zero == text + received && received < length) {
      done_ = true;  // neither the text's end nor the item's end was received
      return false;
    }
    // With 10 bytes announced but a zero after three letters, the next item is looked for 2 + 3 +
    // 1 = 6 bytes on. If the announced bytes hold no zero, the step also passes the byte behind
    // them: length 3, three letters and a zero again make 6.
    if (textLength + 1 != length) step = 2 + textLength + 1;
  } else if (received < length) {
    done_ = true;
    return false;
  }
  item.type = type;
  item.length = length;
  // For a name the view still spans the announced bytes, even those behind its zero, and can be
  // shorter than item.length. Readers must stop at the first zero.
  item.value = list_.subspan(valueAt, received);
  pos_ += step;
  return true;
}

std::span<const std::uint8_t> IdReplyItems(std::span<const std::uint8_t> frame) {
  if (frame.size() <= kIdOffNumApp) return {};
  // The count byte decides where the items begin: three entries move the start 12 bytes on. If the
  // entries use up the frame or run past it, the result is empty.
  const std::size_t at = kIdOffApps + 4 * static_cast<std::size_t>(frame[kIdOffNumApp]);
  return at < frame.size() ? frame.subspan(at) : std::span<const std::uint8_t>{};
}

// The identity comes from fixed offsets, the rest from walking the item list. A cut-off item ends
// the walk, and what was read before it stays in the record.
void FillAllInfo(std::span<const std::uint8_t> frame, AllInfo& record) {
  std::memset(&record, 0, sizeof record);
  FillIdentity(frame, record.Id);
  CopyIfReceived(frame, kIdOffHardwareLine, &record.HardwareLine, 1);
  ItemWalker walker(IdReplyItems(frame));
  ItemView item;
  while (walker.Next(item)) {
    switch (item.type) {
      // Clearing the field first keeps a second, shorter name from ending in the tail of the
      // first.
      case kItemDeviceName: {
        // At most 255 bytes, so the 256-byte field always keeps a terminating zero.
        std::memset(record.DeviceName, 0, sizeof record.DeviceName);
        CopyBounded(item.value, reinterpret_cast<std::uint8_t*>(record.DeviceName), sizeof record.DeviceName - 1);
        break;
      }
      case kItemCapabilityFlags:
        if (!item.value.empty()) record.CapabilityFlags = item.value[0];
        break;
      case kItemBootTimeout:
        if (!item.value.empty()) {
          record.BootTimeout = item.value[0];
          // The flag tells a timeout sent as 0 from one that was not sent.
          record.BootTimeoutPresent = 1;
        }
        break;
      case kItemByte4:
        if (!item.value.empty()) record.Item4 = item.value[0];
        break;
      case kItemBytes5: CopyBounded(item.value, record.Item5, sizeof record.Item5); break;
      case kItemBytes6: CopyBounded(item.value, record.Item6, sizeof record.Item6); break;
      case kItemBytes7:
        CopyBounded(item.value, record.Item7, sizeof record.Item7);
        record.Item7Present = 1;
        break;
      default: break;  // unknown types are skipped by their length
    }
  }
}

// The zeroed record has StoredValid at 0 until ApplyIpInfo adds the settings from a separate
// reply.
void FillDeviceAndIpInfo(std::span<const std::uint8_t> frame, DeviceAndIpInfo& record) {
  std::memset(&record, 0, sizeof record);
  FillIdentity(frame, record.Id);
}

// Each kind has its own flag, so a device that answered only one of the two requests shows which
// settings are real.
void ApplyIpInfo(AllInfo& record, IpInfoKind kind, const IpInfo& settings) {
  if (kind == IpInfoKind::Current) {
    record.Current = settings;
    record.CurrentValid = 1;
  } else {
    record.Stored = settings;
    record.StoredValid = 1;
  }
}

void ApplyIpInfo(DeviceAndIpInfo& record, const IpInfo& settings) {
  record.Stored = settings;
  record.StoredValid = 1;
}

}  // namespace lhlib
