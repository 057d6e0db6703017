// Arbitrary datagrams as replies to each kind of request: the echo check, the record and
// settings readers and the status test must stay inside the datagram and leave every text
// field terminated.
#include "jx_protocol.hpp"

#include <cstdlib>
#include <cstring>

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

template <std::size_t N>
void RequireTerminated(const char (&field)[N]) {
  Require(field[N - 1] == '\0');
}

template <std::size_t N>
void RequireLastZero(const std::uint8_t (&field)[N]) {
  Require(field[N - 1] == 0);
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the request the datagram answers; the rest is the datagram, as
  // long as the 548-byte receive buffer lets it be.
  static const std::uint8_t kCommands[] = {lh::jx::kDiscovery, lh::jx::kReboot, lh::jx::kNetRestart,
                                           lh::jx::kSetIpSettings};
  const std::uint8_t command = kCommands[data[0] & 3];
  const char* identifier = (data[0] & 4) ? "JX0042" : nullptr;
  JxIpSettings wanted{};
  wanted.Dhcp = 1;
  auto request = lh::jx::BuildRequest(command, 0x12345678, 0x0102, identifier, &wanted);
  lh::jx::SetLocalAddress(request, {10, 1, 2, 99});
  // A copy of exactly the datagram's size, so any read past it is caught.
  std::vector<std::uint8_t> reply(data + 1, data + 1 + std::min<std::size_t>(size - 1, 548));

  const bool valid = lh::jx::CheckReply(request, reply);
  if (valid) Require(reply.size() >= lh::jx::kHeaderSize && std::memcmp(reply.data(), request.data(), 12) == 0);

  for (const auto& item : lh::jx::ParseItems(reply)) {
    Require(item.type != 0);
    Require(item.value.data() >= reply.data() + lh::jx::kHeaderSize + 2);
    Require(item.value.data() + item.value.size() <= reply.data() + reply.size());
  }

  JxDeviceRecord record;
  std::memset(&record, 0xEE, sizeof record);
  lh::jx::ReadDeviceRecord(reply, record);
  Require(record.Status == 0 || record.Status == 1);
  RequireTerminated(record.Identifier);
  RequireTerminated(record.Text);
  RequireTerminated(record.ModelName);
  RequireTerminated(record.SoftwareVersion);
  RequireTerminated(record.TextSetting);
  RequireLastZero(record.MacAddress);
  RequireLastZero(record.IpAddress);
  RequireLastZero(record.SubnetMask);
  RequireLastZero(record.DefaultGateway);
  RequireLastZero(record.CurrentIpAddress);
  RequireLastZero(record.CurrentSubnetMask);
  RequireLastZero(record.CurrentDefaultGateway);
  Require(AllZero(record.Reserved1, sizeof record.Reserved1) && AllZero(record.Reserved2, sizeof record.Reserved2));
  for (std::int32_t flag : {record.Dhcp, record.SecondFlag, record.CapabilityFlags}) Require(flag >= 0 && flag <= 255);

  JxIpSettings settings;
  std::memset(&settings, 0xEE, sizeof settings);
  const bool accepted = lh::jx::ReadIpSettingsReply(reply, settings);
  RequireTerminated(settings.TextSetting);
  RequireLastZero(settings.IpAddress);
  Require(settings.Reserved == 0);
  const bool statusZero = lh::jx::ReportsStatusZero(reply);
  Require(accepted == !statusZero);
  Require(record.Status == (statusZero ? 0 : 1));
  return 0;
}
