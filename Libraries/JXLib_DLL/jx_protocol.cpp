/*
 * Builds the request datagrams and takes the replies apart. Both are a fixed header followed by
 * items of one type byte, one length byte and the value. A request is built once, gets its local
 * address bytes before each send, and later serves as the pattern a reply is checked against. The
 * readers walk the items of a reply and copy known types into the caller's record. Nothing here
 * keeps state between calls, and the item readers do not check the header, so CheckReply belongs
 * before them.
 */
#include "jx_protocol.hpp"

#include "lh_byte_order.hpp"

#include <algorithm>
#include <cstring>

namespace lh::jx {
namespace {

// Appends items to a fixed-size datagram; an item that does not fit is refused whole.
class ItemWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer and already have its final size; Add
  // never grows it.
  explicit ItemWriter(std::vector<std::uint8_t>& out) : out_(out), pos_(kHeaderSize) {}
  bool Add(std::uint8_t type, const void* value, std::size_t length) {
    // Tested before anything is written, so a refused item leaves both the datagram and the
    // position as they were.
    if (length > 255 || pos_ + 2 + length > out_.size()) return false;
    out_[pos_++] = type;
    out_[pos_++] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(out_.data() + pos_, value, length);
    pos_ += length;
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t pos_;
};

// A text item's value into a text field: what fits before the field's last byte, which
// stays zero.
template <std::size_t N>
void CopyText(char (&field)[N], std::span<const std::uint8_t> value) {
  // Clearing first means a repeated item replaces the earlier text completely, with no tail of a
  // longer one left behind. With N = 32, a 40-byte value is cut to 31.
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

// An address or byte value into a field of N bytes whose last `keepZero` bytes stay zero.
template <std::size_t N>
void CopyBytes(std::uint8_t (&field)[N], std::span<const std::uint8_t> value, std::size_t keepZero) {
  // Shorter values are padded with zeros and longer ones cut: with N = 5 and keepZero = 1, a
  // 6-byte value leaves 4 bytes and a zero.
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), std::min(value.size(), N - keepZero));
}

void CopyFirstByte(std::int32_t& field, std::span<const std::uint8_t> value) {
  // An empty item leaves the field as it was, which is 0 after the readers' memset unless an
  // earlier item set it.
  if (!value.empty()) field = value[0];
}

// A status item without a value does not count as status 0.
bool IsStatusZero(const Item& item) { return item.type == kItemStatus && !item.value.empty() && item.value[0] == 0; }

}  // namespace

// The items are views into the datagram, not copies, so its buffer must stay unchanged while they
// are in use. A datagram no longer than the header gives an empty list.
std::vector<Item> ParseItems(std::span<const std::uint8_t> datagram) {
  std::vector<Item> items;
  std::size_t pos = kHeaderSize;
  while (pos < datagram.size()) {
    const std::uint8_t type = datagram[pos];
    // The end item may stand alone without a length byte, so it is tested before the length is
    // read.
    if (type == kItemEnd || pos + 1 >= datagram.size()) break;
    const std::size_t length = datagram[pos + 1];
    // An item that claims more bytes than are left ends the walk; the items before it are kept.
    // One that ends exactly with the datagram is accepted.
    if (pos + 2 + length > datagram.size()) break;
    items.push_back(Item{type, datagram.subspan(pos + 2, length)});
    // Moves on by at least 2 even for an empty value, so the loop always ends. A 4-byte value
    // takes 6 bytes in all.
    pos += 2 + length;
  }
  return items;
}

std::uint8_t ReplyCommandOf(std::uint8_t request) {
  switch (request) {
    case kDiscovery:
    case kReboot:
    case kNetRestart:
    // Each reply command is its request's plus one. The 0 for any other command makes CheckReply
    // refuse the reply.
    case kSetIpSettings: return static_cast<std::uint8_t>(request + 1);
    default: return 0;
  }
}

std::array<std::uint8_t, kHeaderSize> MakeHeader(std::uint32_t processId, std::uint16_t counter, std::uint8_t command) {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::copy(kMagic.begin(), kMagic.end(), h.begin());
  lh::PutLe32(h.data() + kOffsetProcessId, processId);
  lh::PutLe16(h.data() + kOffsetCounter, counter);
  h[kOffsetCommand] = command;
  return h;
}

// An empty vector means refused: settings missing for a settings request, or an identifier that is
// too long. A null or empty identifier is allowed and simply adds no item.
std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::uint32_t processId, std::uint16_t counter,
                                       const char* identifier, const JxIpSettings* settings) {
  const bool ipSettings = command == kSetIpSettings;
  if (ipSettings && settings == nullptr) return {};
  const std::size_t idLength = identifier ? std::strlen(identifier) : 0;
  if (idLength > kMaxIdentifierLength) return {};

  // The datagram keeps its full size however few items go in; the unused rest stays zero.
  std::vector<std::uint8_t> out(ipSettings ? kIpSettingsRequestSize : kRequestSize, 0);
  const auto header = MakeHeader(processId, counter, command);
  std::copy(header.begin(), header.end(), out.begin());
  ItemWriter items(out);
  // The sizes are fixed, so every item below fits (16 + 2 in 32 bytes; 76 + 14 in 128).
  if (idLength > 0) items.Add(kItemIdentifier, identifier, idLength);
  if (ipSettings) {
    const auto addAddress = [&](std::uint8_t type, const std::uint8_t(&field)[5]) {
      // Sends four of the field's five bytes; the fifth is only the record's closing zero. A first
      // byte of 0 means "not given".
      if (field[0] != 0) items.Add(type, field, 4);
    };
    const auto addFlag = [&](std::uint8_t type, std::int32_t flag) {
      // Any other value, such as -1, leaves the setting out of the request, whereas 0 is sent as
      // an explicit off.
      if (flag == 0 || flag == 1) {
        const std::uint8_t b = static_cast<std::uint8_t>(flag);
        items.Add(type, &b, 1);
      }
    };
    addAddress(kItemIpAddress, settings->IpAddress);
    addAddress(kItemSubnetMask, settings->SubnetMask);
    addAddress(kItemDefaultGateway, settings->DefaultGateway);
    addFlag(kItemDhcp, settings->Dhcp);
    addFlag(kItemSecondFlag, settings->SecondFlag);
    // The field may lack its terminator; nothing past it is read.
    const std::size_t textLength = strnlen(settings->TextSetting, sizeof settings->TextSetting);
    if (textLength > 0) items.Add(kItemTextSetting, settings->TextSetting, textLength);
  }
  return out;
}

void SetLocalAddress(std::span<std::uint8_t> request, const std::array<std::uint8_t, 4>& local) {
  if (request.size() < kHeaderSize) return;
  // Only the last two bytes of the address go into the header. They are overwritten in place, so
  // one request can be used for every local address in turn.
  request[kOffsetLocalAddress] = local[2];
  request[kOffsetLocalAddress + 1] = local[3];
}

bool CheckReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
  if (request.size() < kHeaderSize || reply.size() < kHeaderSize) return false;
  // The reply must repeat the start of the request, which ties it to this very request and not to
  // an earlier one.
  if (!std::equal(request.begin(), request.begin() + kEchoSize, reply.begin())) return false;
  const std::uint8_t expected = ReplyCommandOf(request[kOffsetCommand]);
  // The command differs from the request's own, so a request that comes back unchanged is not
  // taken for an answer. The byte after the command must be 0.
  return expected != 0 && reply[kOffsetCommand] == expected && reply[kOffsetCommand + 1] == 0;
}

void ReadDeviceRecord(std::span<const std::uint8_t> reply, JxDeviceRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.Status = 1;
  for (const Item& item : ParseItems(reply)) {
    // Status 0 ends the reading at once: fields from items before it stay filled, later ones stay
    // zero.
    if (IsStatusZero(item)) {
      record.Status = 0;
      return;
    }
    switch (item.type) {
      case kItemIdentifier: CopyText(record.Identifier, item.value); break;
      case kItemText: CopyText(record.Text, item.value); break;
      case kItemModelName: CopyText(record.ModelName, item.value); break;
      case kItemSoftwareVersion: CopyText(record.SoftwareVersion, item.value); break;
      case kItemMacAddress: CopyBytes(record.MacAddress, item.value, 1); break;
      case kItemIpAddress: CopyBytes(record.IpAddress, item.value, 1); break;
      case kItemSubnetMask: CopyBytes(record.SubnetMask, item.value, 1); break;
      case kItemDefaultGateway: CopyBytes(record.DefaultGateway, item.value, 1); break;
      case kItemDhcp: CopyFirstByte(record.Dhcp, item.value); break;
      case kItemSecondFlag: CopyFirstByte(record.SecondFlag, item.value); break;
      case kItemCurrentIpAddress: CopyBytes(record.CurrentIpAddress, item.value, 1); break;
      case kItemCurrentSubnetMask: CopyBytes(record.CurrentSubnetMask, item.value, 1); break;
      case kItemCurrentDefaultGateway: CopyBytes(record.CurrentDefaultGateway, item.value, 1); break;
      case kItemCapabilityFlags: CopyFirstByte(record.CapabilityFlags, item.value); break;
      case kItemTextSetting: CopyText(record.TextSetting, item.value); break;
      case kItem36: CopyBytes(record.Item36, item.value, 0); break;
      default: break;  // other types are skipped by their length
    }
  }
}

bool ReadIpSettingsReply(std::span<const std::uint8_t> reply, JxIpSettings& settings) {
  // Clears the caller's record even if the reply then reports status 0, so the wanted settings
  // must be copied beforehand. Settings the reply does not mention read as 0 or empty.
  std::memset(&settings, 0, sizeof settings);
  for (const Item& item : ParseItems(reply)) {
    if (IsStatusZero(item)) return false;
    switch (item.type) {
      case kItemIpAddress: CopyBytes(settings.IpAddress, item.value, 1); break;
      case kItemSubnetMask: CopyBytes(settings.SubnetMask, item.value, 1); break;
      case kItemDefaultGateway: CopyBytes(settings.DefaultGateway, item.value, 1); break;
      case kItemDhcp: CopyFirstByte(settings.Dhcp, item.value); break;
      case kItemSecondFlag: CopyFirstByte(settings.SecondFlag, item.value); break;
      case kItemTextSetting: CopyText(settings.TextSetting, item.value); break;
      default: break;
    }
  }
  return true;
}

// Looks at all items that ParseItems accepts, wherever the status stands. A reply without a status
// item gives false and so counts as success.
bool ReportsStatusZero(std::span<const std::uint8_t> reply) {
  const auto items = ParseItems(reply);
  return std::any_of(items.begin(), items.end(), IsStatusZero);
}

}  // namespace lh::jx
