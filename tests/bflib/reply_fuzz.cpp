// Arbitrary datagrams as a switch's reply, through every check of the library, and as a
// request to the simulator. The first byte picks the caller's buffer size for the SFP test.
#include "bf_protocol.hpp"
#include "switch_sim.hpp"

#include <cstdlib>
#include <cstring>

using namespace lh::bf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int bufferSize = data[0] % 40;
  const std::span<const std::uint8_t> reply(data + 1, size - 1);

  SwitchRecord found;
  if (ReadSearchReply(reply, found)) {
    // Text fields end inside their fields.
    if (std::memchr(found.VendorName, 0, sizeof found.VendorName) == nullptr) std::abort();
    if (std::memchr(found.ModelName, 0, sizeof found.ModelName) == nullptr) std::abort();
    if (std::memchr(found.FirmwareVersion, 0, sizeof found.FirmwareVersion) == nullptr) std::abort();
    if (std::memchr(found.FirmwareBuild, 0, sizeof found.FirmwareBuild) == nullptr) std::abort();
    if (!VendorCheck(reply)) std::abort();
  }

  SwitchRecord record{};
  std::memcpy(record.VendorName, BF_VENDOR_MAKER, 7);
  std::memcpy(record.ModelName, "BF-2208", 7);
  const std::uint8_t mac[6] = {0x00, 0xC0, 0x4E, 0x12, 0x34, 0x56};
  std::memcpy(record.MacAddress, mac, 6);
  SwitchRecord before = record;
  const int settings = CheckSettingsReply(reply, record);
  if (settings != 0 && std::memcmp(&record, &before, sizeof record) != 0) std::abort();

  // The buffer lies inside a larger block whose tail must stay untouched.
  std::uint8_t block[64];
  std::memset(block, 0xAA, sizeof block);
  int length = -1;
  const AckOutput out{block, bufferSize, &length};
  for (std::uint32_t expected : {kTlvBackupAck, kTlvRebootAck, kTlvSfpData}) {
    const int r = CheckAcknowledgement(reply, record, expected, &out);
    if (r != 0 && r != -4 && r != -6) std::abort();
    if (length < 0 || length > bufferSize) std::abort();
    for (std::size_t i = static_cast<std::size_t>(bufferSize); i < sizeof block; ++i) {
      if (block[i] != 0xAA) std::abort();
    }
    if (r == -6 && bufferSize > 0 && std::memchr(block, 0, static_cast<std::size_t>(bufferSize)) == nullptr) {
      std::abort();
    }
  }

  lh::devsim::ParseRequest(reply);
  return 0;
}
