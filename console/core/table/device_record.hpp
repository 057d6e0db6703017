// One node of the console's device tree: a device of any family, hardware recorded by hand,
// or a folder; and the enumerations that travel with it.
#pragma once

#include <cstdint>
#include <string>

namespace lh::console {

// Scoped names that convert to the int32 the record holds.
struct DeviceStatus {
  enum Value : std::int32_t {
    OffLine = 0,
    OnLine = 1,
    Rebooting = 2,
    RebootFailed = 3,
    UploadingFirmware = 4,
    FirmwareUploaded = 5,
    FirmwareUploadFailed = 6,
    MacMismatch = 7,
    OnLineTcp = 8,
    Initializing = 9,
    New = 10,
    OnLineUnconfirmed = 11,
    OnLineSecured = 12,
    OnLineTcpSecured = 13,
    LedsFlashing = 14,
    TrackerFailed = 15,
    FactoryReset = 16,
    FactoryResetFailed = 17,
  };
};

struct DeviceKind {
  enum Value : std::int32_t {
    Unknown = 0,
    DeviceServer = 1,
    DeviceServerSecondLine = 2,
    Folder = 3,
    ManagedSwitch = 4,
    UnmanagedSwitch = 5,
    OtherSwitch = 6,
    AmbrelleDevice = 7,
    IoLinkMaster = 8,
    OtherHardware = 9,
  };
};

struct IpMode {
  enum Value : std::int32_t {
    Disabled = 0,
    Dhcp = 1,
    Static = 2,
  };
};

struct DetectionType {
  enum Value : std::int32_t {
    Remote = 0,
    Local = 1,
  };
};

// Bits of the capability byte that the device-server layers interpret.
namespace capability {
inline constexpr std::uint8_t kSecureChannel = 0x04;
inline constexpr std::uint8_t kWebReboot = 0x08;
inline constexpr std::uint8_t kSecured = kSecureChannel | kWebReboot;
}  // namespace capability

inline constexpr std::uint8_t kBootTimeoutNotRead = 0xFF;

struct DeviceRecord {
  std::string Name;
  std::string ModelCode;
  std::int32_t IpMode = 0;
  std::string IpAddress;
  std::string SubnetMask;
  std::string DefaultGateway;
  std::string MacAddress;
  std::string SoftwareVersion;
  std::string SerialNumber;
  std::int32_t Status = 0;
  std::int32_t OnlineChildCount = 0;
  std::int32_t OfflineChildCount = 0;
  std::string ParentName;
  std::int32_t InUse = 0;
  std::int32_t Kind = 0;
  std::int32_t NetworkTopology = 0;
  std::int32_t DetectionType = 1;  // Local
  std::int32_t PropertiesWindowOpen = 0;
  std::int32_t TreeExpanded = 0;
  std::int32_t WatchForLogging = 0;
  std::uint8_t CapabilityFlags = 0;
  std::uint8_t BootTimeout = kBootTimeoutNotRead;

  // The state the device table gives every free row.
  void Reset();
};

// The display text of a status value; empty for a value outside 0..17.
std::string StatusText(std::int32_t status);

// Short forms the views and pages show for a detection type.
const char* DetectionTypeText(std::int32_t type);

}  // namespace lh::console
