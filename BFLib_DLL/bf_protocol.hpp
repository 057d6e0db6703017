// The switch protocol: messages are sequences of type-length-value items, each a 32-bit
// big-endian type, a 32-bit big-endian length and that many value bytes. Pure code: the
// library, its tests and the switch simulator share it.
#pragma once

#include "BFLib.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lh::bf {

enum TlvType : std::uint32_t {
  kTlvVendorName = 1,
  kTlvModelName = 2,
  kTlvMacAddress = 3,
  kTlvIpAddress = 4,
  kTlvSubnetMask = 5,
  kTlvDefaultGateway = 6,
  kTlvSearch = 7,
  kTlvValue9 = 9,
  kTlvSettings = 11,
  kTlvSettingsAccepted = 12,
  kTlvSettingsRefused = 13,
  kTlvDhcpFlag = 14,
  kTlvBackup = 21,
  kTlvBackupAck = 22,
  kTlvRestore = 24,
  kTlvRestoreAck = 25,
  kTlvLoadDefault = 27,
  kTlvFirmwareUpgrade = 31,
  kTlvFirmwareAck = 32,
  kTlvFirmwareVersion = 34,
  kTlvBootloaderUpgrade = 35,
  kTlvBootloaderAck = 36,
  kTlvRebootAck = 42,
  kTlvUploadAnnounce = 43,
  kTlvReboot = 44,
  kTlvFactoryDefault = 45,
  kTlvLedOn = 91,
  kTlvLedOff = 92,
  kTlvSfpTest = 94,
  kTlvSfpData = 95,
  kTlvErrorText = 96,
};

constexpr std::size_t kTlvHeaderSize = 8;
constexpr std::size_t kVendorNameLength = BF_VENDOR_NAME_LENGTH;
// AcceptedVendorNames: the maker's name first, the switch hardware maker's second.
constexpr std::array<const char*, 2> kAcceptedVendorNames = {BF_VENDOR_MAKER, BF_VENDOR_HARDWARE};

struct Tlv {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> value;
};

// Walks the TLVs of one datagram. Every header and every value is checked against what is
// left of the datagram before it is read; the walk ends at the first item that does not fit.
class TlvReader {
 public:
  explicit TlvReader(std::span<const std::uint8_t> datagram) : data_(datagram) {}
  // false at the end of the datagram or at an item that does not fit (then Malformed()).
  bool Next(Tlv& out);
  bool Malformed() const { return malformed_; }
  // Bytes not yet read.
  std::span<const std::uint8_t> Rest() const { return data_.subspan(offset_); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
  bool malformed_ = false;
};

// true when the datagram is nothing but complete TLVs.
bool IsWellFormed(std::span<const std::uint8_t> datagram);

class TlvWriter {
 public:
  TlvWriter& Add(std::uint32_t type, std::span<const std::uint8_t> value);
  TlvWriter& AddByte(std::uint32_t type, std::uint8_t value);
  TlvWriter& AddWord(std::uint32_t type, std::uint32_t value);  // four bytes, big-endian
  TlvWriter& AddText(std::uint32_t type, const char* text);     // without terminator
  TlvWriter& Pad(std::size_t zeros);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

using Mac = std::array<std::uint8_t, 6>;
using Ipv4 = std::array<std::uint8_t, 4>;

// Requests, byte for byte as switches expect them.
std::vector<std::uint8_t> SearchRequest();                                         // 12 bytes
std::vector<std::uint8_t> DhcpSettingsRequest(const Mac& mac, std::uint8_t flag);  // 32
std::vector<std::uint8_t> IpSettingsRequest(const Mac& mac, const Ipv4& ip, const Ipv4& mask,
                                            const Ipv4& gateway);  // 59
// As the IP settings request, with the 12 bytes where the gateway would stand all zero.
std::vector<std::uint8_t> GroupIpSettingsRequest(const Mac& mac, const Ipv4& ip, const Ipv4& mask);  // 59
std::vector<std::uint8_t> RebootRequest(const Mac& mac);                                             // 23
std::vector<std::uint8_t> RebootAfterUpgradeRequest(const Mac& mac);                                 // 32
std::vector<std::uint8_t> FactoryDefaultRequest(const Mac& mac);                                     // 23
std::vector<std::uint8_t> SfpTestRequest(const Mac& mac);                                            // 26
// One TLV of one byte 01: backup, restore, load default, announcement, upgrades, locator.
std::vector<std::uint8_t> SingleRequest(std::uint32_t type);  // 9

Mac RecordMac(const SwitchRecord& record);
Ipv4 RecordIp(const SwitchRecord& record);

// Seven bytes that spell one of the accepted vendor names.
bool IsAcceptedVendorName(const void* seven);

// The first TLV 1 of the reply exists, is seven bytes long and is an accepted vendor name.
bool VendorCheck(std::span<const std::uint8_t> reply);

// A search reply (vendor check included) read into `out`, which is cleared first. Accepted
// when at least seven of the known items are present; `out` is meaningful only then.
bool ReadSearchReply(std::span<const std::uint8_t> reply, SwitchRecord& out);

// A settings reply (vendor check included) checked against `record`: 0 valid (the new
// address, mask, gateway and DHCP flag copied into `record` when the switch accepted), or
// BadReply (-4) with `record` untouched.
int CheckSettingsReply(std::span<const std::uint8_t> reply, SwitchRecord& record);

// Where an acknowledgement's data or error text goes (all optional).
struct AckOutput {
  std::uint8_t* buffer = nullptr;
  int size = 0;
  int* length = nullptr;
};

// An acknowledgement of `expected` (vendor check included): 0, DeviceError (-6) when the
// switch sent an error text, or BadReply (-4). With `out`, the SFP data (expected 95) or the
// error text is stored; a refused reply leaves the buffer zero and the length 0.
int CheckAcknowledgement(std::span<const std::uint8_t> reply, const SwitchRecord& record, std::uint32_t expected,
                         const AckOutput* out = nullptr);

// TLV 34 split at its first "(" into a version and a build text, each zero-terminated
// within its 16-byte field.
void SplitFirmwareVersion(std::span<const std::uint8_t> value, char (&version)[16], char (&build)[16]);

}  // namespace lh::bf
