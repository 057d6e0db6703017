/*
 * Builds the request datagrams and checks and unpacks the switch's replies, both being runs of
 * items with a four-byte type, a four-byte length and a value, integers in big-endian order.
 * Requests are chained together with TlvWriter. A reply must pass IsWellFormed and VendorCheck
 * before its values reach a record or a caller's buffer, and each pass over it uses a fresh
 * TlvReader. Item values are views into the datagram, so its bytes must stay alive and unchanged
 * while they are used.
 */
#include "bf_protocol.hpp"

#include "lh_byte_order.hpp"
#include "udp_exchange.hpp"

#include <algorithm>
#include <cstring>

namespace lh::bf {
namespace {

using lh::GetBe32;

// Field := value, cut to the field's size, zero-filled after.
template <std::size_t N>
void StoreBytes(std::uint8_t (&field)[N], std::span<const std::uint8_t> value) {
  std::memset(field, 0, N);
  // A seven-byte value for Value9 keeps its first five bytes; a three-byte one leaves two zeros.
  // The test for n avoids calling memcpy with the null pointer an empty span may hold.
  const std::size_t n = std::min(value.size(), N);
  if (n > 0) std::memcpy(field, value.data(), n);
}

// Text field := value, cut so that a zero byte always ends it inside the field.
template <std::size_t N>
void StoreText(char (&field)[N], std::span<const std::uint8_t> value) {
  std::memset(field, 0, N);
  // One byte is held back for the terminator: a 20-byte text in a 16-byte field keeps 15
  // characters.
  const std::size_t n = std::min(value.size(), N - 1);
  if (n > 0) std::memcpy(field, value.data(), n);
}

// The value equals the field over the value's length; a value longer than the field never does.
bool EqualsOverValue(std::span<const std::uint8_t> value, const void* field, std::size_t fieldSize) {
  // This is a prefix comparison: the value "AB" matches a field holding "ABC", and an empty value
  // matches anything. The size test keeps memcmp inside the field.
  if (value.size() > fieldSize) return false;
  return value.empty() || std::memcmp(value.data(), field, value.size()) == 0;
}

// Buffer and length are optional independently of each other. The failing paths call this so that
// the caller never finds data left from an earlier reply.
void ClearOutput(const AckOutput* out) {
  if (out == nullptr) return;
  if (out->buffer != nullptr && out->size > 0) std::memset(out->buffer, 0, static_cast<std::size_t>(out->size));
  if (out->length != nullptr) *out->length = 0;
}

}  // namespace

bool IsAcceptedVendorName(const void* seven) {
  for (const char* name : kAcceptedVendorNames) {
    // Compares raw bytes without looking for a terminator, so the caller must supply at least
    // seven readable bytes.
    if (std::memcmp(seven, name, kVendorNameLength) == 0) return true;
  }
  return false;
}

// Gives the next item, or false both at the end and on damage; Malformed tells the two apart. Once
// damage is found the reader stays stopped.
bool TlvReader::Next(Tlv& out) {
  if (malformed_ || offset_ >= data_.size()) return false;
  const std::size_t left = data_.size() - offset_;
  if (left < kTlvHeaderSize) {
    malformed_ = true;
    return false;
  }
  const std::uint8_t* p = data_.data() + offset_;
  const std::uint32_t length = GetBe32(p + 4);
  // Comparing with what is left, instead of adding length to the offset, keeps a huge length from
  // wrapping round. The subtraction is sound because a full header was just checked. With 20 bytes
  // left, a length of 12 fits and 13 is malformed.
  if (length > left - kTlvHeaderSize) {
    malformed_ = true;
    return false;
  }
  out.type = GetBe32(p);
  out.value = data_.subspan(offset_ + kTlvHeaderSize, length);
  offset_ += kTlvHeaderSize + length;
  return true;
}

// Walks every item just to see whether the lengths add up. An empty datagram passes here and is
// turned down by VendorCheck, which needs a vendor item.
bool IsWellFormed(std::span<const std::uint8_t> datagram) {
  TlvReader r(datagram);
  Tlv t;
  while (r.Next(t)) {
  }
  return !r.Malformed();
}

TlvWriter& TlvWriter::Add(std::uint32_t type, std::span<const std::uint8_t> value) {
  const auto length = static_cast<std::uint32_t>(value.size());
  // Writes type and then length, highest byte first; a length of 6 becomes the bytes 0, 0, 0, 6.
  for (std::uint32_t v : {type, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

TlvWriter& TlvWriter::AddByte(std::uint32_t type, std::uint8_t value) {
  // The span points at the parameter, which is fine because Add copies the bytes before returning.
  return Add(type, std::span<const std::uint8_t>(&value, 1));
}

TlvWriter& TlvWriter::AddWord(std::uint32_t type, std::uint32_t value) {
  std::uint8_t b[4];
  lh::PutBe32(b, value);
  return Add(type, b);
}

TlvWriter& TlvWriter::AddText(std::uint32_t type, const char* text) {
  return Add(type, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
}

TlvWriter& TlvWriter::Pad(std::size_t zeros) {
  bytes_.insert(bytes_.end(), zeros, 0);
  return *this;
}

std::vector<std::uint8_t> SearchRequest() { return TlvWriter().AddWord(kTlvSearch, 1).Bytes(); }

std::vector<std::uint8_t> DhcpSettingsRequest(const Mac& mac, std::uint8_t flag) {
  return TlvWriter().AddByte(kTlvSettings, 1).Add(kTlvMacAddress, mac).AddByte(kTlvDhcpFlag, flag).Bytes();
}

std::vector<std::uint8_t> IpSettingsRequest(const Mac& mac, const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway) {
  return TlvWriter()
      .AddByte(kTlvSettings, 1)
      .Add(kTlvMacAddress, mac)
      .Add(kTlvIpAddress, ip)
      .Add(kTlvSubnetMask, mask)
      .Add(kTlvDefaultGateway, gateway)
      .Bytes();
}

std::vector<std::uint8_t> GroupIpSettingsRequest(const Mac& mac, const Ipv4& ip, const Ipv4& mask) {
  // The padding takes exactly the room of a gateway item, header plus four address bytes, so the
  // datagram is as long as one from IpSettingsRequest.
  return TlvWriter()
      .AddByte(kTlvSettings, 1)
      .Add(kTlvMacAddress, mac)
      .Add(kTlvIpAddress, ip)
      .Add(kTlvSubnetMask, mask)
      .Pad(kTlvHeaderSize + 4)
      .Bytes();
}

std::vector<std::uint8_t> RebootRequest(const Mac& mac) {
  return TlvWriter().AddByte(kTlvReboot, 1).Add(kTlvMacAddress, mac).Bytes();
}

std::vector<std::uint8_t> RebootAfterUpgradeRequest(const Mac& mac) {
  return TlvWriter().AddByte(kTlvReboot, 1).Add(kTlvMacAddress, mac).AddByte(kTlvFirmwareUpgrade, 1).Bytes();
}

std::vector<std::uint8_t> FactoryDefaultRequest(const Mac& mac) {
  return TlvWriter().AddByte(kTlvFactoryDefault, 1).Add(kTlvMacAddress, mac).Bytes();
}

std::vector<std::uint8_t> SfpTestRequest(const Mac& mac) {
  return TlvWriter().AddWord(kTlvSfpTest, 3).Add(kTlvMacAddress, mac).Bytes();
}

std::vector<std::uint8_t> SingleRequest(std::uint32_t type) { return TlvWriter().AddByte(type, 1).Bytes(); }

Mac RecordMac(const SwitchRecord& record) {
  Mac m;
  std::memcpy(m.data(), record.MacAddress, m.size());
  return m;
}

Ipv4 RecordIp(const SwitchRecord& record) {
  Ipv4 a;
  std::memcpy(a.data(), record.IpAddress, a.size());
  return a;
}

bool VendorCheck(std::span<const std::uint8_t> reply) {
  TlvReader r(reply);
  Tlv t;
  while (r.Next(t)) {
    // The first vendor item decides and later ones are not examined. The size is tested before the
    // name is compared, which guarantees the seven bytes that the comparison reads.
    if (t.type != kTlvVendorName) continue;
    return t.value.size() == kVendorNameLength && IsAcceptedVendorName(t.value.data());
  }
  return false;
}

void SplitFirmwareVersion(std::span<const std::uint8_t> value, char (&version)[16], char (&build)[16]) {
  // For "1.02(b7)" the version becomes "1.02" and the build "b7". A missing closing bracket is
  // tolerated, and "1.02(" gives an empty build.
  const auto open = std::find(value.begin(), value.end(), std::uint8_t{'('});
  const std::size_t cut = static_cast<std::size_t>(open - value.begin());
  StoreText(version, value.first(cut));
  if (open == value.end()) {
    // No build part: the whole text is the version.
    std::memset(build, 0, sizeof build);
    return;
  }
  std::span<const std::uint8_t> rest = value.subspan(cut + 1);
  if (!rest.empty() && rest.back() == ')') rest = rest.first(rest.size() - 1);
  StoreText(build, rest);
}

bool ReadSearchReply(std::span<const std::uint8_t> reply, SwitchRecord& out) {
  // Cleared here and again on the last failure, so a false result leaves an all-zero record, not a
  // partly filled one.
  std::memset(&out, 0, sizeof out);
  if (!IsWellFormed(reply) || !VendorCheck(reply)) return false;
  TlvReader r(reply);
  Tlv t;
  int known = 0;
  while (r.Next(t)) {
    switch (t.type) {
      case kTlvVendorName: StoreText(out.VendorName, t.value); break;
      case kTlvModelName: StoreText(out.ModelName, t.value); break;
      case kTlvMacAddress: StoreBytes(out.MacAddress, t.value); break;
      case kTlvIpAddress: StoreBytes(out.IpAddress, t.value); break;
      case kTlvSubnetMask: StoreBytes(out.SubnetMask, t.value); break;
      case kTlvDefaultGateway: StoreBytes(out.DefaultGateway, t.value); break;
      case kTlvValue9: StoreBytes(out.Value9, t.value); break;
      case kTlvDhcpFlag: StoreBytes(out.DhcpFlag, t.value); break;
      case kTlvFirmwareVersion: SplitFirmwareVersion(t.value, out.FirmwareVersion, out.FirmwareBuild); break;
      default: continue;
    }
    ++known;
  }
  // Nine types are recognised and at least seven items are required, so up to two may be absent.
  // Repeated items count each time, with the last value kept; unknown types skip the count through
  // continue.
  if (known >= 7) return true;
  std::memset(&out, 0, sizeof out);
  return false;
}

int CheckSettingsReply(std::span<const std::uint8_t> reply, SwitchRecord& record) {
  using lh::udp::BadReply;
  // The first pass only compares and counts, so a mismatch found late in the reply leaves the
  // record as it was. If both verdicts appear, the later one sets the flag.
  if (!IsWellFormed(reply) || !VendorCheck(reply)) return BadReply;
  TlvReader r(reply);
  Tlv t;
  int counted = 0;
  bool accepted = false;
  while (r.Next(t)) {
    switch (t.type) {
      case kTlvVendorName:
        if (!EqualsOverValue(t.value, record.VendorName, sizeof record.VendorName)) return BadReply;
        break;
      case kTlvModelName:
        if (!EqualsOverValue(t.value, record.ModelName, sizeof record.ModelName)) return BadReply;
        break;
      case kTlvMacAddress:
        if (!EqualsOverValue(t.value, record.MacAddress, sizeof record.MacAddress)) return BadReply;
        break;
      case kTlvSettingsAccepted: accepted = true; break;
      case kTlvSettingsRefused: accepted = false; break;
      default: continue;
    }
    ++counted;
  }
  // Without exactly vendor, model, MAC and one verdict the reply says nothing to apply.
  if (counted != 4) return 0;
  if (!accepted) return BadReply;
  // Reached only for an accepted reply that matched the record. Addresses the reply leaves out
  // keep their present values.
  TlvReader copy(reply);
  while (copy.Next(t)) {
    switch (t.type) {
      case kTlvIpAddress: StoreBytes(record.IpAddress, t.value); break;
      case kTlvSubnetMask: StoreBytes(record.SubnetMask, t.value); break;
      case kTlvDefaultGateway: StoreBytes(record.DefaultGateway, t.value); break;
      case kTlvDhcpFlag: StoreBytes(record.DhcpFlag, t.value); break;
      default: break;
    }
  }
  return 0;
}

int CheckAcknowledgement(std::span<const std::uint8_t> reply, const SwitchRecord& record, std::uint32_t expected,
                         const AckOutput* out) {
  using lh::udp::BadReply;
  using lh::udp::DeviceError;
  if (!IsWellFormed(reply) || !VendorCheck(reply)) {
    ClearOutput(out);
    return BadReply;
  }
  TlvReader r(reply);
  Tlv t;
  int counted = 0;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> errorText;
  bool sawExpected = false;
  bool sawError = false;
  while (r.Next(t)) {
    if (t.type == kTlvVendorName) {
      // VendorCheck judged only the first vendor item, so this also covers repeats. Here a name
      // longer than seven bytes passes if its first seven match.
      if (t.value.size() < kVendorNameLength || !IsAcceptedVendorName(t.value.data())) {
        ClearOutput(out);
        return BadReply;
      }
    } else if (t.type == kTlvModelName) {
      if (!EqualsOverValue(t.value, record.ModelName, sizeof record.ModelName)) {
        ClearOutput(out);
        return BadReply;
      }
    } else if (t.type == kTlvMacAddress) {
      if (!EqualsOverValue(t.value, record.MacAddress, sizeof record.MacAddress)) {
        ClearOutput(out);
        return BadReply;
      }
    } else if (t.type == expected) {
      sawExpected = true;
      data = t.value;
    } else if (t.type == kTlvErrorText) {
      sawError = true;
      errorText = t.value;
    } else {
      continue;
    }
    ++counted;
  }
  // The count stands for vendor, model, MAC and one answer. A reply with those three plus both the
  // expected item and an error text counts five and is rejected.
  if (counted != 4 || (!sawExpected && !sawError)) {
    ClearOutput(out);
    return BadReply;
  }
  // Clearing before the copy leaves zeros after a short value, and supplies the terminator for the
  // error text below.
  ClearOutput(out);
  if (sawError) {
    // A text for the caller: cut so that it stays zero-terminated inside the buffer.
    if (out != nullptr && out->buffer != nullptr && out->size > 0) {
      // With a buffer of 8, a ten-character text stores 7 characters and reports a length of 7;
      // the eighth byte stays zero.
      const std::size_t n = std::min(errorText.size(), static_cast<std::size_t>(out->size) - 1);
      if (n > 0) std::memcpy(out->buffer, errorText.data(), n);
      if (out->length != nullptr) *out->length = static_cast<int>(n);
    }
    return DeviceError;
  }
  // Only the SFP answer carries data for the caller. It may fill the buffer completely, without a
  // terminator, so the reader must go by the length: ten bytes into a buffer of 8 store 8.
  if (expected == kTlvSfpData && out != nullptr && out->buffer != nullptr && out->size > 0) {
    const std::size_t n = std::min(data.size(), static_cast<std::size_t>(out->size));
    if (n > 0) std::memcpy(out->buffer, data.data(), n);
    if (out->length != nullptr) *out->length = static_cast<int>(n);
  }
  return 0;
}

}  // namespace lh::bf
