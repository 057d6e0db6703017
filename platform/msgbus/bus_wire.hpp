// One bus message as it travels between consoles: a datagram of text lines
//   "LHBUS/1\n" <wParam, decimal> "\n" <lParam, signed decimal> "\n" <message text>
// The text is 1 to 255 bytes without control characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lh::msgbus {

struct BusMessage {
  std::string text;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

inline constexpr std::string_view kWireMagic = "LHBUS/1\n";
inline constexpr std::size_t kMaxMessageText = 255;
inline constexpr std::size_t kMaxDatagram = 512;

// Empty when the message cannot travel (empty, too long or with control characters).
std::string EncodeMessage(const BusMessage& message);
// Nothing when the datagram is not exactly one well-formed message.
std::optional<BusMessage> ParseMessage(std::string_view datagram);

}  // namespace lh::msgbus
