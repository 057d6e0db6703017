// The device-server layer's access to LHLib through the library's exported functions. The
// entry points are plain function pointers: the console takes the ones it is linked with
// (console/lhlib), a benchmark or test that loads libLHLib.so inside its own namespaces takes
// them from the loaded library.
#pragma once

#include "LHLib.h"
#include "core/deviceserver/device_server_config.hpp"
#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_maintenance.hpp"

namespace lh::console {

struct LhLibEntryPoints {
  decltype(&LHMacGetAllInfoForAllDevices) macGetAllInfoForAllDevices = nullptr;
  decltype(&LHMacGetDeviceInfo) macGetDeviceInfo = nullptr;
  decltype(&LHMacGetDeviceIpInfo) macGetDeviceIpInfo = nullptr;
  decltype(&LHIpGetDeviceInfo) ipGetDeviceInfo = nullptr;
  decltype(&LHMacSetDeviceIpInfo) macSetDeviceIpInfo = nullptr;  // optional
  // Maintenance; optional.
  decltype(&LHMacResetDevice) macResetDevice = nullptr;
  decltype(&LHIpResetDevice) ipResetDevice = nullptr;
  decltype(&LHIpSetDeviceBootTimeout) ipSetDeviceBootTimeout = nullptr;
  decltype(&LHMacLoadFirmwareFileToDevice) macLoadFirmwareFileToDevice = nullptr;
  decltype(&LHIpLoadFirmwareFileToDevice) ipLoadFirmwareFileToDevice = nullptr;
};

// The entry points of a library opened with dlopen; false when one is missing.
bool LoadLhLibEntryPoints(void* library, LhLibEntryPoints* out);

// Also the web configuration's layer-2 address change and the maintenance commands.
class LhLibProtocol : public DeviceServerProtocol, public Layer2IpWriter, public DeviceServerMaintenanceProtocol {
 public:
  explicit LhLibProtocol(LhLibEntryPoints entry) : e_(entry) {}

  lhlib::LhStatus MacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                             std::uint32_t* found, std::uint32_t flags) override;
  lhlib::LhStatus MacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                   std::uint32_t* received) override;
  lhlib::LhStatus MacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored, lhlib::IpInfo* current) override;
  lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                  std::uint32_t* received) override;
  // The MAC as six hex octets, the addresses as dotted quads; true when LHLib reports success.
  bool SetDeviceIpInfo(const std::string& mac, const std::string& ip, const std::string& mask,
                       const std::string& gateway) override;

  lhlib::LhStatus MacResetDevice(const std::uint8_t* mac) override;
  lhlib::LhStatus IpResetDevice(const std::uint8_t* address) override;
  lhlib::LhStatus MacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* settings) override;
  lhlib::LhStatus IpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) override;
  lhlib::LhStatus MacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                              lhlib::ProgressCallback callback) override;
  lhlib::LhStatus IpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                             lhlib::ProgressCallback callback) override;

 private:
  LhLibEntryPoints e_;
};

}  // namespace lh::console
