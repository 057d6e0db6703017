// The Jaxter protocol: a 14-byte header and {type, length, value} items, requests built into
// fixed-size datagrams, replies checked against their request and read into the records.
// Pure code: no sockets, no state.
#pragma once

#include "JXLib.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lh::jx {

constexpr std::array<std::uint8_t, 4> kMagic{0xA9, 0x8D, 0xFD, 0x53};
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kEchoSize = 12;  // a reply repeats these bytes of its request
constexpr std::size_t kRequestSize = 32;
constexpr std::size_t kIpSettingsRequestSize = 128;
constexpr std::size_t kMaxIdentifierLength = 16;  // fills a 32-byte request exactly
constexpr std::size_t kMaxDeviceRecords = JX_MAX_DEVICE_RECORDS;

// Header offsets.
constexpr std::size_t kOffsetLocalAddress = 4;  // third and fourth octet of the sending address
constexpr std::size_t kOffsetProcessId = 6;     // little-endian
constexpr std::size_t kOffsetCounter = 10;      // little-endian
constexpr std::size_t kOffsetCommand = 12;

enum Command : std::uint8_t {
  kDiscovery = 1,
  kDiscoveryReply = 2,
  kReboot = 4,
  kRebootReply = 5,
  kNetRestart = 6,
  kNetRestartReply = 7,
  kSetIpSettings = 8,
  kSetIpSettingsReply = 9,
};

enum ItemType : std::uint8_t {
  kItemEnd = 0,
  kItemIdentifier = 16,
  kItemStatus = 17,
  kItemText = 18,
  kItemModelName = 19,
  kItemSoftwareVersion = 20,
  kItemMacAddress = 22,
  kItemIpAddress = 23,
  kItemSubnetMask = 24,
  kItemDefaultGateway = 25,
  kItemDhcp = 26,
  kItemSecondFlag = 27,
  kItemCurrentIpAddress = 28,
  kItemCurrentSubnetMask = 29,
  kItemCurrentDefaultGateway = 30,
  kItemCapabilityFlags = 34,
  kItemTextSetting = 35,
  kItem36 = 36,
};

struct Item {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> value;
};

// The items of a datagram from offset 14 until a type byte 0 or the datagram's end. An item
// whose length byte or value would run past the end ends the list: nothing past the
// datagram is ever read.
std::vector<Item> ParseItems(std::span<const std::uint8_t> datagram);

// The command's reply command, or 0 for a byte that is no request.
std::uint8_t ReplyCommandOf(std::uint8_t request);

// Header bytes of a request; the local-address bytes stay 0 until SetLocalAddress.
std::array<std::uint8_t, kHeaderSize> MakeHeader(std::uint32_t processId, std::uint16_t counter, std::uint8_t command);

// A whole request datagram: header, item 16 when an identifier is given (null or empty is
// none), and for kSetIpSettings the items the settings allow; 32 bytes, 128 for IP settings.
// Empty when the identifier is longer than 16 characters or the request has no settings.
std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::uint32_t processId, std::uint16_t counter,
                                       const char* identifier, const JxIpSettings* settings = nullptr);

// Writes the third and fourth octet of the local address (network order bytes) into bytes 4-5.
void SetLocalAddress(std::span<std::uint8_t> request, const std::array<std::uint8_t, 4>& local);

// Bytes 0-11 as in the request, byte 12 the reply command, byte 13 zero.
bool CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);

// A valid discovery reply into a zero-filled record; status 1, or 0 when an item 17 of value 0
// came (the items after it are not read).
void ReadDeviceRecord(std::span<const std::uint8_t> reply, JxDeviceRecord& record);

// A valid IP settings reply into a zero-filled settings record. false when it reported status 0.
bool ReadIpSettingsReply(std::span<const std::uint8_t> reply, JxIpSettings& settings);

// true when the reply carries an item 17 of value 0.
bool ReportsStatusZero(std::span<const std::uint8_t> reply);

}  // namespace lh::jx
