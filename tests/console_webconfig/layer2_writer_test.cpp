// The load's layer-2 address change as it reaches LHLib: the record's texts as bytes.
#include "core/deviceserver/lhlib_protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace lh::console {
namespace {

std::array<std::uint8_t, 6> gMac;
LhIpInfo gInfo;
int gCalls = 0;

LhStatus FakeSet(const std::uint8_t* mac, const LhIpInfo* info) {
  ++gCalls;
  std::memcpy(gMac.data(), mac, 6);
  gInfo = *info;
  return LH_STATUS_SUCCESS;
}

TEST(Layer2IpWriter, TextsBecomeTheRecordLHLibTakes) {
  LhLibEntryPoints e;
  e.macSetDeviceIpInfo = &FakeSet;
  LhLibProtocol protocol(e);
  gCalls = 0;
  EXPECT_TRUE(protocol.SetDeviceIpInfo("00:c0:4E:21:0A:FF", "10.1.2.3", "255.255.0.0", "10.1.0.254"));
  EXPECT_EQ(gMac, (std::array<std::uint8_t, 6>{0x00, 0xC0, 0x4E, 0x21, 0x0A, 0xFF}));
  const std::uint8_t expected[12] = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 254};
  EXPECT_EQ(std::memcmp(&gInfo, expected, 12), 0);
  // Nothing is sent for a text that is not an address or a MAC.
  for (const auto& [mac, ip] : {std::pair{"00:C0:4E:21:0A", "10.1.2.3"}, std::pair{"00:C0:4E:21:0A:FF", "999.1.2.3"},
                                std::pair{"00:C0:4E:21:0A:FF", "10.1.2"}}) {
    EXPECT_FALSE(protocol.SetDeviceIpInfo(mac, ip, "255.255.0.0", "10.1.0.254")) << mac << " " << ip;
  }
  EXPECT_EQ(gCalls, 1);
  LhLibProtocol without(LhLibEntryPoints{});
  EXPECT_FALSE(without.SetDeviceIpInfo("00:C0:4E:21:0A:FF", "10.1.2.3", "255.255.0.0", "10.1.0.254"));
}

}  // namespace
}  // namespace lh::console
