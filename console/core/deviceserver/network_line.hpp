// The device-server network-settings line (the first configuration line: ids 10 IP address,
// 11 subnet mask, 12 default gateway, 15 bootloader timeout) and the General page's fields,
// translated both ways without widgets, and the checks of what the user typed there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lh::console {

struct NetworkLineValues {
  std::optional<std::string> ipAddress;    // 10
  std::optional<std::string> subnetMask;   // 11
  std::optional<std::string> gateway;      // 12
  std::optional<std::string> bootTimeout;  // 15
};

// Item by item from the front (each up to the quote a comma follows), quotes removed; ids
// other than 10, 11, 12 and 15 are skipped.
NetworkLineValues ParseNetworkLine(std::string_view line);

// 10,"ip",11,"mask",12,"gateway", and, when the timeout is not empty, ,15,"timeout".
std::string BuildNetworkLine(std::string_view ip, std::string_view mask, std::string_view gateway,
                             std::string_view bootTimeout);

// True when the line carries a bootloader timeout item.
bool NetworkLineHasBootTimeout(std::string_view line);

struct GeneralFields {
  std::string name;
  std::string serialNumber;
  int ipMode = 2;  // 0 disabled, 1 DHCP, 2 static
  std::string ipAddress;
  std::string subnetMask;
  std::string gateway;
  std::string bootTimeout;  // empty: not shown
};

inline constexpr std::size_t kMaxDeviceNameLength = 127;

// Four decimal numbers 0 to 255 between dots, nothing else.
bool IsDottedQuad(std::string_view text);

// Why the fields cannot be applied (empty when they can). The address fields are checked
// only where the mode uses them.
std::string RefuseGeneralFields(const GeneralFields& fields);

}  // namespace lh::console
