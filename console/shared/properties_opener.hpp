// The main window's way to the properties windows. Neither window includes the other; the
// properties windows register themselves here.
#pragma once

#include <chrono>
#include <string>

namespace lh::console {

class PropertiesOpener {
 public:
  virtual ~PropertiesOpener() = default;
  // Opens the properties window of the device (the main window has refreshed its row); an open
  // one is brought forward instead.
  virtual void OpenProperties(const std::string& name) = 0;
  // Closes every properties window and waits up to `bound` for their device work.
  virtual void CloseAllProperties(std::chrono::milliseconds bound) = 0;
};

// The console's opener (null: the Properties command does nothing).
inline PropertiesOpener* gPropertiesOpener = nullptr;
inline void SetPropertiesOpener(PropertiesOpener* opener) { gPropertiesOpener = opener; }
inline PropertiesOpener* GetPropertiesOpener() { return gPropertiesOpener; }

}  // namespace lh::console
