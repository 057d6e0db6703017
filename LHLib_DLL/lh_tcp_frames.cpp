/*
 * Turns message fields into little-endian bytes and back, and lays out the information reply at
 * its fixed offsets. Builders check the room before they write and return the length written, or 0
 * with the buffer untouched. Readers check that the bytes they need are there, but leave the
 * meaning of the values to the caller.
 */
#include "lh_tcp_frames.hpp"

#include <algorithm>
#include <cstring>

#include "lh_byte_order.hpp"

namespace lhlib {

using lh::GetLe16;
using lh::GetLe32;
using lh::PutLe16;
using lh::PutLe32;

void PutTcpHeader(std::uint8_t* out, std::uint8_t command, std::uint8_t sequence, std::uint16_t length,
                  std::uint32_t argument) {
  out[0] = command;
  out[1] = sequence;
  PutLe16(out + 2, length);
  PutLe32(out + 4, argument);
}

std::size_t BuildTcpMessage(std::span<std::uint8_t> out, std::uint8_t command, std::uint8_t sequence,
                            std::uint32_t argument, std::span<const std::uint8_t> payload) {
  const std::size_t length = kTcpHeaderLength + payload.size();
  // The largest payload is 65527 bytes (8 + 65527 = 65535), so the cast below loses nothing.
  if (length > 0xFFFF || out.size() < length) return 0;
  PutTcpHeader(out.data(), command, sequence, static_cast<std::uint16_t>(length), argument);
  // memmove lets the payload already lie inside out, but not in its first 8 bytes, which the
  // header has just overwritten.
  if (!payload.empty()) std::memmove(out.data() + kTcpHeaderLength, payload.data(), payload.size());
  return length;
}

std::optional<TcpHeader> ParseTcpHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kTcpHeaderLength) return std::nullopt;
  const std::uint8_t* m = bytes.data();
  TcpHeader h;
  h.command = m[0];
  h.sequence = m[1];
  // Not compared with bytes.size(): a caller must do so before it relies on the payload.
  h.length = GetLe16(m + 2);
  h.argument = GetLe32(m + 4);
  return h;
}

std::uint16_t ResetBeforeLoadValue(std::span<const std::uint8_t> reply) {
  constexpr std::size_t at = IpDeviceInfoReply::kOffResetBeforeLoad;
  if (reply.size() < at + 2) return 0;
  return GetLe16(reply.data() + at);
}

std::size_t BuildIpDeviceInfoReply(std::span<std::uint8_t> out, const IpDeviceInfoFields& fields,
                                   std::span<const std::uint8_t> itemList) {
  namespace R = IpDeviceInfoReply;
  if (out.size() < R::kLength) return 0;
  std::uint8_t* r = out.data();
  std::memset(r, 0, R::kLength);
  std::memcpy(r + R::kOffAddress, fields.address, 4);
  std::memcpy(r + R::kOffGateway, fields.gateway, 4);
  std::memcpy(r + R::kOffMask, fields.mask, 4);
  // At most 63 bytes are copied, so byte 87, just before the MAC, stays zero as terminator.
  const std::size_t text = std::min(fields.version.size(), R::kVersionRoom - 1);
  std::memcpy(r + R::kOffVersion, fields.version.data(), text);
  std::copy(fields.mac.begin(), fields.mac.end(), r + R::kOffMac);
  PutLe16(r + R::kOffResetBeforeLoad, fields.resetBeforeLoad);
  r[R::kOffHardwareLine] = fields.hardwareLine;
  // Room for 532 - 112 = 420 bytes; a longer list is cut there, even inside an item.
  const std::size_t items = std::min(itemList.size(), R::kLength - R::kOffItems);
  if (items) std::memcpy(r + R::kOffItems, itemList.data(), items);
  return R::kLength;
}

}  // namespace lhlib
