// The device-family layers as the device table's dispatch sees them. Each family registers
// its layer with the table; a family that has none registered gets the default result.
#pragma once

#include <string>
#include <vector>

namespace lh::console {

// Ketterly device servers (kinds 1 and 2).
class DeviceServerFamily {
 public:
  virtual ~DeviceServerFamily() = default;
  virtual int LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                                       std::vector<std::string>* selection, std::vector<std::string>* lines) = 0;
  virtual int SaveDeviceConfigToFile(const std::string& name, const std::string& path) = 0;
  virtual int RebootDevice(const std::string& name) = 0;
  virtual int RefreshDevice(const std::string& name, int storedIp) = 0;
};

// Managed Brightfell switches (kind 4).
class SwitchFamily {
 public:
  virtual ~SwitchFamily() = default;
  virtual int LoadSwitchConfiguration(const std::string& path, const std::string& name) = 0;
  virtual int SaveSwitchConfiguration(const std::string& path, const std::string& name) = 0;
  virtual int RebootSwitch(const std::string& name) = 0;
  virtual int SwitchRefreshDevice(const std::string& name) = 0;
};

// Devices of the Ambrelle line (kind 7).
class AmbrelleFamily {
 public:
  virtual ~AmbrelleFamily() = default;
  virtual int AmbrelleRefreshDevice(const std::string& name) = 0;
};

// Jaxter IO-Link masters (kind 8).
class IoLinkFamily {
 public:
  virtual ~IoLinkFamily() = default;
  virtual int IOLinkLoadConfiguration(const std::string& path, const std::string& name) = 0;
  virtual int IOLinkSaveConfiguration(const std::string& path, const std::string& name) = 0;
  virtual int IOLinkSaveDiagnostics(const std::string& path, const std::string& name) = 0;
  virtual int IOLinkReboot(const std::string& name) = 0;
  virtual int IOLinkRefreshDevice(const std::string& name) = 0;
};

struct FamilyLayers {
  DeviceServerFamily* deviceServers = nullptr;
  SwitchFamily* switches = nullptr;
  AmbrelleFamily* ambrelle = nullptr;
  IoLinkFamily* ioLink = nullptr;
};

}  // namespace lh::console
