// The console's properties windows: opened by the main window's Properties command, one per
// device, and closed with the console, which waits a bounded time for their device work.
#pragma once

#include "properties/device_work.hpp"
#include "properties/properties_deps.hpp"
#include "shared/properties_opener.hpp"

#include <memory>
#include <vector>

namespace lh::console {

class CDeviceDlg;

class CPropertiesWindows : public PropertiesOpener {
 public:
  explicit CPropertiesWindows(PropertiesDeps deps) : deps_(std::move(deps)) {}
  ~CPropertiesWindows() override;

  // Opens the device's window without reading its row again; an open window is brought
  // forward and flashed instead.
  void OpenProperties(const std::string& name) override;
  void CloseAllProperties(std::chrono::milliseconds bound) override;
  // The window made for the device by the last OpenProperties, or null.
  CDeviceDlg* Open(const std::string& name, bool refresh);
  // The workers of closed windows still running.
  std::size_t RunningWork();
  // What windows opened from now on are given.
  PropertiesDeps& Deps() { return deps_; }

 private:
  PropertiesDeps deps_;
  std::vector<std::shared_ptr<DeviceWork>> work_;
};

}  // namespace lh::console
