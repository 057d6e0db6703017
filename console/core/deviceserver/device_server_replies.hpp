// The device servers' replies as the console reads them: the item list, the layer-2
// identity reply of LHMacGetDeviceInfo and the 532-byte information reply of the TCP and
// secure queries. Everything is read within the bytes that arrived; what lies beyond reads
// as zero.
#pragma once

#include "lh_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lh::console {

inline constexpr std::size_t kMacDeviceInfoReplySize = 446;
inline constexpr std::size_t kIpDeviceInfoReplySize = 532;
// A device's software-version text is kept to this many characters.
inline constexpr std::size_t kSoftwareVersionChars = 63;

// What an item list told.
struct DeviceItems {
  bool hasText = false;
  std::string text;  // the first type-1 text, bounded by the reply
  std::uint8_t capabilityFlags = 0;
  bool bootTimeoutPresent = false;
  std::uint8_t bootTimeout = 0xFF;
  bool serialPresent = false;
  std::array<std::uint8_t, 6> serial{};
};

// Walks {type, length, value} entries until a type 0 or the end of `bytes`. A type-1 text
// spans its own length plus its terminating zero whatever its length byte says; types
// other than 1, 2, 3 and 7 are skipped by their length and reported to `unknownType`.
DeviceItems WalkItemList(std::span<const std::uint8_t> bytes,
                         const std::function<void(std::uint8_t type)>& unknownType = {});

// The layer-2 identity reply (LHMacGetDeviceInfo) as an AllInfo record: MAC, flags, program
// identifier, boot loader and application versions, the item list read at offset 26 (one
// application entry assumed). `received` counts the bytes delivered.
struct MacDeviceInfo {
  lhlib::AllInfo record{};
  std::uint8_t hardwareLine = 0;
};
MacDeviceInfo ParseMacDeviceInfoReply(std::span<const std::uint8_t> reply,
                                      const std::function<void(std::uint8_t)>& unknownType = {});

// The information reply of LHIpGetDeviceInfo or of the secure channel's query.
struct IpDeviceInfo {
  std::array<std::uint8_t, 4> address{};
  std::array<std::uint8_t, 4> gateway{};
  std::array<std::uint8_t, 4> mask{};
  std::string softwareVersion;  // offset 24, at most kSoftwareVersionChars
  std::array<std::uint8_t, 6> mac{};
  std::uint8_t hardwareLine = 0;
  DeviceItems items;  // from offset 112
};
IpDeviceInfo ParseIpDeviceInfoReply(std::span<const std::uint8_t> reply,
                                    const std::function<void(std::uint8_t)>& unknownType = {});

// A text as the device sent it, made fit for the table, the log and the session files: up to
// `maxChars` bytes, ending at the first zero or the end of the bytes; control characters
// become '?', and a multi-byte character cut at the end is dropped.
std::string DeviceText(std::span<const std::uint8_t> bytes, std::size_t maxChars);

}  // namespace lh::console
