// The serial drivers' port request (device control code 0x001B2010, one buffer in and out) and
// the WMI record form of the newer card driver, as byte and text codecs. The Linux stand-in of
// the driver service speaks them over a SOCK_SEQPACKET socket per device name: a message is
// [u32 control code][u32 output size][buffer], the answer [u32 status][u32 bytes returned][buffer].
#pragma once

#include "port_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh::vexo2 {

inline constexpr std::uint32_t kPortRequestCode = 0x001B2010;
// Not a device control code: the WMI query of the stand-in's WMI provider.
inline constexpr std::uint32_t kWmiQueryCode = 0;
inline constexpr std::uint32_t kCmdPortNames = 10;
inline constexpr std::uint32_t kCmdPortStats = 11;
inline constexpr std::size_t kNameEntrySize = 12;
inline constexpr std::size_t kStatsEntrySize = 20;
inline constexpr std::size_t kRequestHeaderSize = 16;
inline constexpr std::size_t kMaxPorts = 512;

// System error codes the stand-in answers with.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

inline constexpr const char* kWmiNamespace = "ROOT\\WMI";
inline constexpr const char* kWmiQuery = "SELECT * FROM MSSerial_Velmar_Quillan_Status";
inline constexpr const char* kWmiLanguage = "WQL";

// n x 12 + 64 bytes, command 10, entry size 12.
std::vector<std::uint8_t> BuildNamesRequest(std::size_t n);
// n x 20 + 56 bytes, command 11, entry size 20.
std::vector<std::uint8_t> BuildStatsRequest(std::size_t n);
// How many statistics entries a request of `bytes` bytes has room for.
std::size_t StatsEntriesFor(std::size_t bytes);
// Names up to the first empty one; an entry without a terminator in its 12 bytes ends the list.
std::vector<std::string> ParseNamesReply(const std::vector<std::uint8_t>& buffer);
// The first n entries; false when the buffer is too short for them.
bool ParseStatsReply(const std::vector<std::uint8_t>& buffer, std::size_t n, std::vector<RawPortStats>* stats);

// Transport framing.
std::vector<std::uint8_t> EncodeControlMessage(std::uint32_t code, const std::vector<std::uint8_t>& buffer);
std::vector<std::uint8_t> EncodeControlReply(std::uint32_t status, const std::vector<std::uint8_t>& buffer);
// A buffer too small for the driver's ports: error 122 with the bytes it needs where the
// bytes returned stand.
std::vector<std::uint8_t> EncodeBufferTooSmall(std::size_t needed);
struct ControlFrame {
  std::uint32_t first = 0;   // control code, or the status of a reply
  std::uint32_t second = 0;  // output size, or bytes returned
  std::vector<std::uint8_t> buffer;
};
bool DecodeControlFrame(const std::uint8_t* data, std::size_t size, ControlFrame* frame);

// One WMI instance: its properties by name, values as decimal text.
struct WmiInstance {
  std::vector<std::pair<std::string, std::string>> properties;
  const std::string* Find(std::string_view name) const;
};
// Instances are separated by an empty line, properties are "Name=Value" lines.
std::string EncodeWmiInstances(const std::vector<WmiInstance>& instances);
std::vector<WmiInstance> ParseWmiInstances(std::string_view text);
// The port name of an instance: "PortName" without "\DosDevices\".
std::string WmiPortName(const WmiInstance& instance);
// The low 16 or 32 bits of the properties, as the WMI collector fills a `RawPortStats`.
RawPortStats WmiRawStats(const WmiInstance& instance);

}  // namespace lh::vexo2
