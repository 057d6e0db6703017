// Codec of the device servers' TCP protocol on port 4606: the 8-byte message header, the
// messages the library sends, and the information reply as a device builds it. Pure code:
// callers own every buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lh_model_table.hpp"

namespace lhlib {

inline constexpr std::uint16_t kDeviceTcpPort = 4606;
inline constexpr std::size_t kTcpHeaderLength = 8;
// Image bytes one LOAD message carries at most, and the largest message.
inline constexpr std::size_t kTcpMaxLoadData = 1400;
inline constexpr std::size_t kTcpMaxMessage = kTcpHeaderLength + kTcpMaxLoadData;
// Header plus the one byte of the boot loader time-out requests.
inline constexpr std::size_t kTcpBootTimeoutMessage = 9;
// Sequence of every request that is not part of a firmware load.
inline constexpr std::uint8_t kTcpSingleSequence = 1;

enum TcpCommand : std::uint8_t {
  LOAD = 1,
  GOTO = 3,
  TCP_INFO = 5,
  TCP_RESET = 13,
  TCP_SET_BOOT_TIMEOUT = 14,
  TCP_GET_BOOT_TIMEOUT = 15,
};

struct TcpHeader {
  std::uint8_t command = 0;
  std::uint8_t sequence = 0;
  std::uint16_t length = 0;    // of the whole message, header included
  std::uint32_t argument = 0;  // the file offset of a LOAD, else 0
};

// The 8-byte header at out.
void PutTcpHeader(std::uint8_t* out, std::uint8_t command, std::uint8_t sequence, std::uint16_t length,
                  std::uint32_t argument);
// Header and payload into out; the message length, or 0 when out is too small or the
// message would not fit its 16-bit length.
std::size_t BuildTcpMessage(std::span<std::uint8_t> out, std::uint8_t command, std::uint8_t sequence,
                            std::uint32_t argument, std::span<const std::uint8_t> payload);
// The header at the start of bytes (at least 8 of them).
std::optional<TcpHeader> ParseTcpHeader(std::span<const std::uint8_t> bytes);

// The information reply (`IpDeviceInfoReply`), offsets into it. The library delivers it
// unparsed; the console reads these fields.
namespace IpDeviceInfoReply {
inline constexpr std::size_t kLength = 532;
inline constexpr std::size_t kOffAddress = 0;
inline constexpr std::size_t kOffGateway = 4;
inline constexpr std::size_t kOffMask = 12;
inline constexpr std::size_t kOffVersion = 24;
inline constexpr std::size_t kVersionRoom = 64;  // up to the MAC, terminator included
inline constexpr std::size_t kOffMac = 88;
inline constexpr std::size_t kOffResetBeforeLoad = 100;  // 16-bit; not 0: reset before a firmware load
inline constexpr std::size_t kOffHardwareLine = 111;
inline constexpr std::size_t kOffItems = 112;
}  // namespace IpDeviceInfoReply

// The 16-bit value at reply offset 100 of the first `received` bytes (0 when they end before).
std::uint16_t ResetBeforeLoadValue(std::span<const std::uint8_t> reply);

// ---- Device side (simulators and tests).
struct IpDeviceInfoFields {
  std::uint8_t address[4] = {};
  std::uint8_t gateway[4] = {};
  std::uint8_t mask[4] = {};
  std::string version;  // cut to fit with its terminator
  Mac mac{};
  std::uint16_t resetBeforeLoad = 0;
  std::uint8_t hardwareLine = 0;
};

// The whole 532-byte reply into out (zero filled); itemList (EncodeItems of lh_frames.hpp) is
// cut to the room after offset 112. 0 when out is too small.
std::size_t BuildIpDeviceInfoReply(std::span<std::uint8_t> out, const IpDeviceInfoFields& fields,
                                   std::span<const std::uint8_t> itemList);

}  // namespace lhlib
