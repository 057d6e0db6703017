// Maintenance of one device server: reboot (layer 2 for a device detected locally, TCP for a
// remote one, the secure channel for a device in secure mode, or its web interface), its IP
// settings, its boot loader time-out, and firmware upload from an image or a .vdpk package.
//
// The commands run on the caller's thread and keep no state between calls. LHLib, the secure
// channel, the HTTP session and the main window are reached through the ports below, so the
// layer runs headless under test.
#pragma once

#include "core/deviceserver/device_server_discovery.hpp"
#include "core/table/family_layers.hpp"
#include "core/table/family_ui.hpp"
#include "core/table/layer_output.hpp"
#include "lh_records.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {
class CLHHttpSession;
}

namespace lh::console {

// What maintenance asks of LHLib: the exports of the same names.
class DeviceServerMaintenanceProtocol {
 public:
  virtual ~DeviceServerMaintenanceProtocol() = default;
  virtual lhlib::LhStatus MacResetDevice(const std::uint8_t* mac) = 0;
  virtual lhlib::LhStatus IpResetDevice(const std::uint8_t* address) = 0;
  virtual lhlib::LhStatus MacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* settings) = 0;
  virtual lhlib::LhStatus IpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) = 0;
  virtual lhlib::LhStatus MacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                                      lhlib::ProgressCallback callback) = 0;
  virtual lhlib::LhStatus IpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                                     lhlib::ProgressCallback callback) = 0;
};

struct DeviceMaintenanceServices : LayerServices {
  DeviceServerMaintenanceProtocol* protocol = nullptr;
  SecureRebootTarget* secure = nullptr;  // null: devices in secure mode cannot be rebooted
  CLHHttpSession* http = nullptr;        // null: no web reboot
};

struct DeviceMaintenanceTimings {
  std::chrono::milliseconds pause{1000};  // each of the upload's fixed pauses
  LayerWait wait;
  // Where the private folder for an image taken out of a package is made ("" the system's
  // temporary folder).
  std::string tempParent;
};

// The texts of the firmware loaders' progress codes 1 to 5; "" for any other code.
std::string FirmwareProgressText(int code);
// LHLib's loaders call it; it sets the progress text of the upload that runs (nothing when
// none does).
void FirmwareProgressCallback(int code);
// True when the device's fourth MAC octet lies in 0x40..0x52: it takes ".nxbin" images.
bool NeedsNxbinImage(std::string_view macText);

inline constexpr const char* kPackageExtension = ".vdpk";

class CDeviceServerMaintenance : public DeviceServerFamily {
 public:
  explicit CDeviceServerMaintenance(DeviceMaintenanceServices services, DeviceMaintenanceTimings timings = {});

  // The web configuration layer that answers the table's load and save.
  void SetOtherOperations(DeviceServerFamily* others) { others_ = others; }

  int RebootDevice(const std::string& name) override;
  int WebRebootDevice(const std::string& name);
  int SetDeviceIpInfo(const std::string& name);
  int SetBootloaderTimeout(const std::string& name);
  int UploadFirmware(const std::string& path, const std::string& name);

  int LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                               std::vector<std::string>* selection, std::vector<std::string>* lines) override;
  int SaveDeviceConfigToFile(const std::string& name, const std::string& path) override;
  int RefreshDevice(const std::string&, int) override { return 0; }

 private:
  class ImageChoice;
  void LogDeviceEvent(const DeviceRecord& row, const std::string& ending) const;
  // Whether a remote device's address may be used; says why not to the debugger output.
  bool UsableRemoteAddress(const DeviceRecord& row) const;
  int SendFirmware(const DeviceRecord& row, const std::string& image);
  int FailUpload(const std::string& name);
  std::optional<DeviceRecord> Row(const std::string& name) const;

  DeviceMaintenanceServices s_;
  DeviceMaintenanceTimings t_;
  LayerOutput out_;
  DeviceServerFamily* others_ = nullptr;
};

}  // namespace lh::console
