// Codec of the device-server administration protocol on raw Ethernet (ethertype 0x11FE):
// the requests the library sends, the replies it accepts, the boot sub-protocol and the
// item list of identity replies. Pure code: callers own every buffer, nothing here does I/O.
//
// Every parser takes the received bytes as a span and never reads past its end; a field
// that lies outside the received bytes is treated as absent, whatever a length field says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lh_model_table.hpp"
#include "lh_records.hpp"

namespace lhlib {

// Frame layout, offsets from the start of the Ethernet header.
inline constexpr std::size_t kOffDestination = 0;
inline constexpr std::size_t kOffSource = 6;
inline constexpr std::size_t kOffEtherType = 12;
inline constexpr std::size_t kOffProduct = 14;
inline constexpr std::size_t kOffClass = 16;
inline constexpr std::size_t kOffLength = 17;  // little-endian count of data bytes after the command
inline constexpr std::size_t kOffCommand = 19;
inline constexpr std::size_t kOffData = 20;
inline constexpr std::size_t kAdminHeaderLength = 20;

inline constexpr std::array<std::uint8_t, 2> kEtherType = {0x11, 0xFE};
inline constexpr std::uint8_t kProductByte = 0xAA;
inline constexpr std::uint8_t kPacketClassAdmin = 1;
inline constexpr std::size_t kMaxFrameLength = 1514;

enum AdminCommand : std::uint8_t {
  ADMIN_BOOT_PACKET = 0x01,
  ADMIN_ID_QUERY = 0x02,
  ADMIN_ID_REPLY = 0x03,
  ADMIN_RESET = 0x05,
  ADMIN_IPINFO_SET = 0x20,
  ADMIN_IPINFO_GET = 0x21,      // stored settings
  ADMIN_IPINFO_GET_CUR = 0x25,  // settings in use
};

// Bytes on the wire per request (zero padded past the filled ones).
inline constexpr std::size_t kIdQueryLength = 27;
inline constexpr std::size_t kResetLength = 27;
inline constexpr std::size_t kIpInfoGetDiscoveryLength = 20;
inline constexpr std::size_t kIpInfoGetSingleLength = 60;
inline constexpr std::size_t kIpInfoSetLength = 32;
inline constexpr std::size_t kBootPacketLength = 1030;
// Replies as the device builds them.
inline constexpr std::size_t kIpInfoReplyLength = 32;
inline constexpr std::size_t kBootAckLength = 26;

// The data of every reset frame; the device resets only on this value.
inline constexpr std::array<std::uint8_t, 2> ResetConfirmValue = {0x5A, 0xA5};

inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
bool IsBroadcastMac(const Mac& mac);

// Boot sub-protocol carried in ADMIN_BOOT_PACKET.
inline constexpr std::uint8_t kBootMarker = 0x7E;
inline constexpr std::uint8_t kBootAckMarker = 0x7C;
inline constexpr std::uint16_t BOOT_CMD_GOTO = 5;
inline constexpr std::uint16_t BOOT_CMD_WRITE_MEMORY = 8;
inline constexpr std::uint16_t BOOT_CMD_WRITE_ACK = 0x88;
inline constexpr std::size_t kBootMaxChunk = 1000;
inline constexpr std::uint32_t kBootGotoArgument = 12;

// Item types of the identity reply's item list.
inline constexpr std::uint8_t kItemEnd = 0;
inline constexpr std::uint8_t kItemDeviceName = 1;
inline constexpr std::uint8_t kItemCapabilityFlags = 2;
inline constexpr std::uint8_t kItemBootTimeout = 3;
inline constexpr std::uint8_t kItemByte4 = 4;
inline constexpr std::uint8_t kItemBytes5 = 5;
inline constexpr std::uint8_t kItemBytes6 = 6;
inline constexpr std::uint8_t kItemBytes7 = 7;

// Identity reply, frame offsets.
inline constexpr std::size_t kIdOffHubMac = 20;
inline constexpr std::size_t kIdOffFlags = 26;
inline constexpr std::size_t kIdOffHardwareLine = 29;
inline constexpr std::size_t kIdOffModelId = 30;
inline constexpr std::size_t kIdOffArchId = 34;
inline constexpr std::size_t kIdOffNumPorts = 35;
inline constexpr std::size_t kIdOffProgramId = 36;
inline constexpr std::size_t kIdOffBoardRev = 38;
inline constexpr std::size_t kIdOffBootMajor = 39;
inline constexpr std::size_t kIdOffBootMinor = 40;
inline constexpr std::size_t kIdOffNumApp = 41;
inline constexpr std::size_t kIdOffApps = 42;
inline constexpr std::uint8_t kIdFlagApplicationRuns = 0x01;
inline constexpr std::uint8_t kIdFlagBusy = 0x02;

enum class IpInfoKind { Stored, Current };
// Discovery sends the IP settings query as a 20-byte frame, a single-device exchange as 60.
enum class IpInfoGetForm { Discovery, SingleDevice };

// One's complement of the 8-bit sum.
std::uint8_t AdminChecksum(std::span<const std::uint8_t> bytes);

// ---- Requests. Each zeroes and fills out and returns the number of bytes to send, or 0
// (out untouched) when out is too small or an argument is out of range.
std::size_t BuildIdQuery(std::span<std::uint8_t> out, const Mac& dst, const Mac& src);
std::size_t BuildReset(std::span<std::uint8_t> out, const Mac& dst, const Mac& src);
std::size_t BuildIpInfoGet(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, IpInfoKind kind,
                           IpInfoGetForm form);
std::size_t BuildIpInfoSet(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, const IpInfo& settings);
// data: at most kBootMaxChunk bytes. extendedFormat: ModelHasExtendedFormat of the device.
std::size_t BuildBootWrite(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, std::uint32_t loadAddress,
                           std::span<const std::uint8_t> data, bool extendedFormat);
std::size_t BuildBootGoto(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, std::uint32_t entry);

// ---- Replies, as a device builds them (simulators and tests).
struct AppEntry {
  std::uint16_t AppId = 0;
  std::uint8_t AppMajor = 0;
  std::uint8_t AppMinor = 0;
};

struct IdReplyFields {
  Mac HubMac{};
  std::uint8_t Flags = 0;
  std::uint8_t HardwareLine = 0;
  std::uint32_t ModelId = 0;
  std::uint8_t ArchId = 0;
  std::uint8_t NumPorts = 0;
  std::uint16_t ProgramId = 0;
  std::uint8_t BoardRev = 0;
  std::uint8_t BootMajor = 0;
  std::uint8_t BootMinor = 0;
  std::vector<AppEntry> Apps;  // at most 255
};

struct Item {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> value;  // at most 255 bytes
};

// {type, length, value} per item, then the terminating type 0. Values longer than 255
// bytes are cut to 255.
std::vector<std::uint8_t> EncodeItems(std::span<const Item> items);

// itemList is copied as given (EncodeItems, or raw bytes to stand in for a faulty device).
std::size_t BuildIdReply(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, const IdReplyFields& fields,
                         std::span<const std::uint8_t> itemList);
// command: ADMIN_IPINFO_GET, ADMIN_IPINFO_GET_CUR, or ADMIN_IPINFO_SET for the echo.
std::size_t BuildIpInfoReply(std::span<std::uint8_t> out, const Mac& dst, const Mac& src, AdminCommand command,
                             const IpInfo& settings);
std::size_t BuildBootAck(std::span<std::uint8_t> out, const Mac& dst, const Mac& src);

// ---- Checking received frames.
struct AdminHeader {
  Mac destination{};
  Mac source{};
  std::uint16_t length = 0;  // as the sender wrote it; never trusted for reading
  std::uint8_t command = 0;
};

// The header of an administration frame: at least 20 bytes, ethertype 0x11FE, product 0xAA,
// class 1. Requests and replies alike.
std::optional<AdminHeader> ParseAdminHeader(std::span<const std::uint8_t> frame);

// The command a reply to request carries.
AdminCommand ReplyCommandFor(AdminCommand request);

// A reply is taken when it is an administration frame with the expected command and, when
// the request went to one device (device not null and not broadcast), comes from that device.
bool IsAcceptedReply(std::span<const std::uint8_t> frame, AdminCommand expected, const Mac* device);

// The settings in an accepted reply to the stored (0x21) or current (0x25) settings query.
std::optional<IpInfo> ParseIpInfoReply(std::span<const std::uint8_t> frame, IpInfoKind kind, const Mac& device);
// The device took the settings only when it echoes all three values.
bool IsIpInfoSetAccepted(std::span<const std::uint8_t> frame, const Mac& device, const IpInfo& sent);
bool IsBootWriteAck(std::span<const std::uint8_t> frame, const Mac& device);

// ---- Device side: what a request carries.
// Address, mask and gateway at offset 20 (the set request, or any reply carrying them).
std::optional<IpInfo> ReadIpInfo(std::span<const std::uint8_t> frame);

struct BootPacket {
  std::uint16_t command = 0;           // BOOT_CMD_WRITE_MEMORY or BOOT_CMD_GOTO
  std::uint32_t address = 0;           // load address of a write, entry address of a goto
  std::span<const std::uint8_t> data;  // the bytes to write (empty for a goto)
  bool checksumValid = false;
};

// A write-memory or goto sub-packet whose sub-length fits in the received bytes.
std::optional<BootPacket> ParseBootPacket(std::span<const std::uint8_t> frame);

// ---- Identity reply.
struct ItemView {
  std::uint8_t type = 0;
  std::uint8_t length = 0;  // as sent
  std::span<const std::uint8_t> value;
};

// Walks an item list. Ends at type 0, at the end of the bytes, or at an item that would run
// past them. A device name item whose text ends before its length byte says is taken to be
// the text plus its terminating zero long, and the walk continues right after that zero.
class ItemWalker {
 public:
  explicit ItemWalker(std::span<const std::uint8_t> list) : list_(list) {}
  bool Next(ItemView& item);

 private:
  std::span<const std::uint8_t> list_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// The item list of an identity reply frame (empty when the frame ends before it).
std::span<const std::uint8_t> IdReplyItems(std::span<const std::uint8_t> frame);

// Fills a record from an accepted ADMIN_ID_REPLY frame. The record is zeroed first; fields
// outside the received bytes stay 0; both settings-valid bytes are 0.
void FillAllInfo(std::span<const std::uint8_t> frame, AllInfo& record);
void FillDeviceAndIpInfo(std::span<const std::uint8_t> frame, DeviceAndIpInfo& record);

// Stores the settings of a reply and marks them valid.
void ApplyIpInfo(AllInfo& record, IpInfoKind kind, const IpInfo& settings);
void ApplyIpInfo(DeviceAndIpInfo& record, const IpInfo& settings);

}  // namespace lhlib
