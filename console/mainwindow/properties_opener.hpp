// The main window's way to the properties windows, which live in a library of their own that
// is built on the main window's.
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
void SetPropertiesOpener(PropertiesOpener* opener);
PropertiesOpener* GetPropertiesOpener();

}  // namespace lh::console
