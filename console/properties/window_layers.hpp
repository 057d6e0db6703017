// The properties windows' device calls wired to the console's family layers: the console
// gives the main window's live layers, tests give layers of their own over the same code.
#pragma once

#include "properties/properties_deps.hpp"

#include <functional>

namespace lh::console {

class CDeviceServerLayer;
class CDeviceServerMaintenance;
class CSwitchLayer;
class CIoLinkLayer;

// The layers at the time of a call; a null layer makes its calls fail (0, empty text).
struct WindowLayers {
  CDeviceServerLayer* deviceServers = nullptr;
  CDeviceServerMaintenance* maintenance = nullptr;
  CSwitchLayer* switches = nullptr;
  CIoLinkLayer* ioLink = nullptr;
};

// Sets the device calls of deps (writes of Apply, reboot, refreshes, the IO-Link master's web
// reads and configuration POST) to go through the layers `layers` gives at each call, on the
// thread of the caller (the window's worker). deps.globals must be set.
void ConnectWindowLayers(PropertiesDeps& deps, std::function<WindowLayers()> layers);

}  // namespace lh::console
