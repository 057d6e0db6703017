// rtnetlink link messages: walking a datagram of netlink messages and reading one link's
// attributes, with every length checked before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace lhdrv {

struct LinkInfo {
  int32_t index = 0;
  uint16_t type = 0;   // ARPHRD_*
  uint32_t flags = 0;  // IFF_*
  std::string name;
  std::string alias;
  std::optional<std::array<uint8_t, 6>> mac;
  std::optional<std::array<uint8_t, 6>> permanentMac;
  uint32_t mtu = 0;
};

// Calls fn(type, flags, seq, body) for each whole message; false when the datagram is malformed
// (what came before the fault has been handed over).
bool ForEachNetlinkMessage(std::span<const uint8_t> datagram,
                           const std::function<void(uint16_t, uint16_t, uint32_t, std::span<const uint8_t>)>& fn);

// The body of an RTM_NEWLINK or RTM_DELLINK message.
std::optional<LinkInfo> ParseLinkMessage(std::span<const uint8_t> body);

}  // namespace lhdrv
