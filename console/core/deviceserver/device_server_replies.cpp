/*
 * Turns the raw information replies of device servers, one layout for layer 2 and one for TCP,
 * into records the rest of the console can use. Both parsers copy fixed-offset fields first, then
 * hand the tail of the reply to the same item walker, whose result they store in their own record.
 * Reads go through bounds-checked helpers, so a short reply yields zeros and empty text instead of
 * an error. No state is kept between calls; item types the walker does not know go to the caller's
 * callback, if there is one.
 */
#include "core/deviceserver/device_server_replies.hpp"

#include <algorithm>
#include <cstring>

namespace lh::console {
namespace {

constexpr std::uint8_t kItemEnd = 0;
constexpr std::uint8_t kItemText = 1;
constexpr std::uint8_t kItemCapability = 2;
constexpr std::uint8_t kItemBootTimeout = 3;
constexpr std::uint8_t kItemSerial = 7;

// MacDeviceInfoReply offsets.
constexpr std::size_t kMacOffFlags = 6;
constexpr std::size_t kMacOffHardwareLine = 9;
constexpr std::size_t kMacOffProgramId = 16;
constexpr std::size_t kMacOffBootMajor = 19;
constexpr std::size_t kMacOffBootMinor = 20;
constexpr std::size_t kMacOffAppMajor = 24;
constexpr std::size_t kMacOffAppMinor = 25;
constexpr std::size_t kMacOffItems = 26;

// IpDeviceInfoReply offsets.
constexpr std::size_t kIpOffAddress = 0;
constexpr std::size_t kIpOffGateway = 4;
constexpr std::size_t kIpOffMask = 12;
constexpr std::size_t kIpOffVersion = 24;
constexpr std::size_t kIpOffMac = 88;
constexpr std::size_t kIpOffHardwareLine = 111;
constexpr std::size_t kIpOffItems = 112;

// A byte past the end reads as 0, so callers cannot tell a missing field from one sent as zero.
std::uint8_t At(std::span<const std::uint8_t> b, std::size_t i) { return i < b.size() ? b[i] : 0; }

template <std::size_t N>
void CopyAt(std::span<const std::uint8_t> b, std::size_t off, std::uint8_t (&out)[N]) {
  for (std::size_t i = 0; i < N; ++i) out[i] = At(b, off + i);
}

template <std::size_t N>
void CopyAt(std::span<const std::uint8_t> b, std::size_t off, std::array<std::uint8_t, N>& out) {
  for (std::size_t i = 0; i < N; ++i) out[i] = At(b, off + i);
}

// The test comes first because subspan with an offset beyond the size is undefined behaviour.
std::span<const std::uint8_t> From(std::span<const std::uint8_t> b, std::size_t off) {
  return off < b.size() ? b.subspan(off) : std::span<const std::uint8_t>();
}

}  // namespace

// Text ends at the first NUL, at maxChars bytes or at the end of the input. With maxChars 4 and
// the bytes 61 62 63 C3 A9, the limit falls inside the last character, so C3 is dropped too and
// "abc" remains.
std::string DeviceText(std::span<const std::uint8_t> bytes, std::size_t maxChars) {
  std::size_t n = 0;
  while (n < bytes.size() && n < maxChars && bytes[n] != 0) ++n;
  // A cut multi-byte UTF-8 character would leave a broken sequence at the end.
  if (n == maxChars && n < bytes.size() && bytes[n] != 0 && (bytes[n] & 0xC0) == 0x80) {
    while (n > 0 && (bytes[n - 1] & 0xC0) == 0x80) --n;
    if (n > 0 && bytes[n - 1] >= 0xC0) --n;
  }
  std::string text(reinterpret_cast<const char*>(bytes.data()), n);
  for (char& c : text) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative and be replaced as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

// Repeated items differ: the first text and the first non-zero capability byte win, while the last
// boot time-out and the last serial number do. The position grows by at least two bytes per entry,
// so a zero length cannot stall the walk.
DeviceItems WalkItemList(std::span<const std::uint8_t> bytes, const std::function<void(std::uint8_t)>& unknownType) {
  DeviceItems items;
  std::size_t pos = 0;
  // Each entry needs its type and length bytes inside the reply.
  while (pos + 1 < bytes.size()) {
    const std::uint8_t type = bytes[pos];
    if (type == kItemEnd) break;
    const std::size_t length = bytes[pos + 1];
    const std::size_t value = pos + 2;
    const std::span<const std::uint8_t> rest = From(bytes, value);
    switch (type) {
      case kItemText: {
        // The length byte is not used for text; the terminating NUL decides where the next entry
        // starts. For 01 05 41 42 00 02, textLength is 2 and the walk resumes at index 5. Without
        // a NUL it ends.
        const std::size_t textLength =
            static_cast<std::size_t>(std::find(rest.begin(), rest.end(), std::uint8_t{0}) - rest.begin());
        if (!items.hasText) {
          items.hasText = true;
          items.text = DeviceText(rest, kSoftwareVersionChars);
        }
        pos = value + textLength + 1;
        continue;
      }
      case kItemCapability:
        if (length >= 1 && !rest.empty() && items.capabilityFlags == 0) items.capabilityFlags = rest[0];
        break;
      case kItemBootTimeout:
        if (length >= 1 && !rest.empty()) {
          items.bootTimeout = rest[0];
          items.bootTimeoutPresent = true;
        }
        break;
      case kItemSerial: {
        // Clearing first keeps bytes of an earlier, longer serial number from showing behind a
        // shorter one.
        items.serial.fill(0);
        const std::size_t n = std::min({length, items.serial.size(), rest.size()});
        std::copy_n(rest.begin(), n, items.serial.begin());
        items.serialPresent = true;
        break;
      }
      default:
        if (unknownType) unknownType(type);
        break;
    }
    // A length that overruns the reply puts pos past the end, which ends the loop.
    pos = value + length;
  }
  return items;
}

MacDeviceInfo ParseMacDeviceInfoReply(std::span<const std::uint8_t> reply,
                                      const std::function<void(std::uint8_t)>& unknownType) {
  MacDeviceInfo info;
  lhlib::AllInfo& r = info.record;
  CopyAt(reply, 0, r.Id.HubMac);
  r.Id.Flags = At(reply, kMacOffFlags);
  r.Id.ProgramId[0] = At(reply, kMacOffProgramId);
  r.Id.ProgramId[1] = At(reply, kMacOffProgramId + 1);
  r.Id.BootMajor = At(reply, kMacOffBootMajor);
  r.Id.BootMinor = At(reply, kMacOffBootMinor);
  r.Id.AppMajor = At(reply, kMacOffAppMajor);
  r.Id.AppMinor = At(reply, kMacOffAppMinor);
  info.hardwareLine = At(reply, kMacOffHardwareLine);
  r.HardwareLine = info.hardwareLine;
  // Stays 0xFF when no time-out item came; BootTimeoutPresent tells that apart from a device that
  // sent 0xFF.
  r.BootTimeout = 0xFF;

  const DeviceItems items = WalkItemList(From(reply, kMacOffItems), unknownType);
  if (items.hasText) {
    // One byte of DeviceName is left for the terminator, so longer text is cut.
    const std::size_t n = std::min(items.text.size(), sizeof r.DeviceName - 1);
    std::memcpy(r.DeviceName, items.text.data(), n);
  }
  r.CapabilityFlags = items.capabilityFlags;
  if (items.bootTimeoutPresent) {
    r.BootTimeout = items.bootTimeout;
    r.BootTimeoutPresent = 1;
  }
  if (items.serialPresent) {
    std::copy(items.serial.begin(), items.serial.end(), r.Item7);
    r.Item7Present = 1;
  }
  return info;
}

IpDeviceInfo ParseIpDeviceInfoReply(std::span<const std::uint8_t> reply,
                                    const std::function<void(std::uint8_t)>& unknownType) {
  IpDeviceInfo info;
  CopyAt(reply, kIpOffAddress, info.address);
  CopyAt(reply, kIpOffGateway, info.gateway);
  CopyAt(reply, kIpOffMask, info.mask);
  // The text field runs up to the MAC address.
  const std::span<const std::uint8_t> version = From(reply, kIpOffVersion);
  // The field is 88 - 24 = 64 bytes; the cap keeps text without a NUL from running into the MAC.
  info.softwareVersion =
      DeviceText(version.first(std::min(version.size(), kIpOffMac - kIpOffVersion)), kSoftwareVersionChars);
  CopyAt(reply, kIpOffMac, info.mac);
  info.hardwareLine = At(reply, kIpOffHardwareLine);
  info.items = WalkItemList(From(reply, kIpOffItems), unknownType);
  return info;
}

}  // namespace lh::console
