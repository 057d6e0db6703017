/*
 * Splits a network-settings line into its four values, joins them again and checks what was typed
 * on the General page. Reading cuts items off the front with FirstQuotedItem, and writing goes
 * through ConfigItem, so both directions depend on the item syntax of parameter_table. The checks
 * return a text for the user, empty when there is no objection. Nothing is kept between calls.
 */
#include "core/deviceserver/network_line.hpp"

#include "core/deviceserver/parameter_table.hpp"

#include <algorithm>

namespace lh::console {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative, count as below 0x20
// and make UTF-8 names fail.
bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

bool IsDottedQuad(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // An empty part turns down "1..2.3" as well as a trailing dot. The length and digit tests come
    // before std::stoi, which would throw on other text or on a number too large for int.
    if (part.empty() || part.size() > 3) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

NetworkLineValues ParseNetworkLine(std::string_view line) {
  NetworkLineValues v;
  while (!line.empty()) {
    // The empty item of a doubled comma (before 15) is skipped.
    if (line.front() == ',') {
      line.remove_prefix(1);
      continue;
    }
    std::string item = FirstQuotedItem(line);
    // An empty item means the rest does not parse. Nothing would be removed from the line, so
    // going on would loop forever.
    if (item.empty()) break;
    // The extra one is the comma after the item; the last item may have none, hence the minimum.
    line.remove_prefix(std::min(line.size(), item.size() + 1));
    item.erase(std::remove(item.begin(), item.end(), '"'), item.end());
    if (item.size() < 3) continue;
    const std::string id = item.substr(0, 2);
    std::string value = item.substr(3);
    if (id == "10")
      v.ipAddress = std::move(value);
    else if (id == "11")
      v.subnetMask = std::move(value);
    else if (id == "12")
      v.gateway = std::move(value);
    else if (id == "15")
      v.bootTimeout = std::move(value);
  }
  return v;
}

std::string BuildNetworkLine(std::string_view ip, std::string_view mask, std::string_view gateway,
                             std::string_view bootTimeout) {
  // ConfigItem ends in a comma and the timeout brings its own, which makes the doubled comma that
  // ParseNetworkLine skips. Without a timeout the line ends in one comma.
  std::string line = ConfigItem("10", ip) + ConfigItem("11", mask) + ConfigItem("12", gateway);
  if (!bootTimeout.empty()) line.append(",15,\"").append(bootTimeout).append("\"");
  return line;
}

bool NetworkLineHasBootTimeout(std::string_view line) { return line.find(",15,\"") != std::string_view::npos; }

// The first objection wins. Mode 0 skips the addresses, mode 1 checks mask and gateway, and mode 2
// checks the IP address too.
std::string RefuseGeneralFields(const GeneralFields& f) {
  if (f.name.empty()) return "The device name may not be empty.";
  if (f.name.size() > kMaxDeviceNameLength)
    return "The device name may be at most " + std::to_string(kMaxDeviceNameLength) + " characters long.";
  if (HasControl(f.name) || HasControl(f.serialNumber)) return "Names may not hold control characters.";
  if (f.ipMode == 2 && !IsDottedQuad(f.ipAddress)) return "The IP address is not valid (n.n.n.n).";
  if (f.ipMode >= 1 && !IsDottedQuad(f.subnetMask)) return "The subnet mask is not valid (n.n.n.n).";
  if (f.ipMode >= 1 && !IsDottedQuad(f.gateway)) return "The default gateway is not valid (n.n.n.n).";
  if (!f.bootTimeout.empty()) {
    const bool digits = f.bootTimeout.size() <= 3 && std::all_of(f.bootTimeout.begin(), f.bootTimeout.end(),
                                                                 [](char c) { return c >= '0' && c <= '9'; });
    // 255 is the record's "not read" value, so the device never takes it.
    if (!digits || std::stoi(f.bootTimeout) > 254) return "The bootloader timeout must be a number from 0 to 254.";
  }
  return {};
}

}  // namespace lh::console
