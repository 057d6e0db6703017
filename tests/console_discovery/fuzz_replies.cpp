// The readers of device-server replies over any bytes: the first byte picks the reader, the
// rest is the reply as received.
#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_replies.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> reply(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto info = lh::console::ParseMacDeviceInfoReply(reply, [](std::uint8_t) {});
      (void)lh::console::FormatSoftwareVersion(info.record);
      break;
    }
    case 1: {
      const auto info = lh::console::ParseIpDeviceInfoReply(reply, [](std::uint8_t) {});
      (void)lh::console::FormatMac(info.mac.data());
      break;
    }
    default: (void)lh::console::WalkItemList(reply, [](std::uint8_t) {}); break;
  }
  return 0;
}
