// rtnetlink datagrams as the kernel might send them: walked and parsed with every length checked.
#include "netlink_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lhdrv::ForEachNetlinkMessage(std::span<const uint8_t>(data, size),
                               [](uint16_t, uint16_t, uint32_t, std::span<const uint8_t> body) {
                                 auto info = lhdrv::ParseLinkMessage(body);
                                 if (info && info->name.size() > 4096) __builtin_trap();
                               });
  return 0;
}
