/*
 * Fills the device calls of a PropertiesDeps with callables that ask for the layers when they run
 * and forward to the one that serves the call. Two helpers do the binding: one for calls that need
 * only the device's name, one for calls that also pass its current record. The configuration POST
 * is the exception and goes through the console globals instead.
 */
#include "properties/window_layers.hpp"

#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_maintenance.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/switch/switch_layer.hpp"
#include "properties/device_dlg.hpp"

namespace lh::console {

void ConnectWindowLayers(PropertiesDeps& deps, std::function<WindowLayers()> layers) {
  // Each call asks for the layers anew: the console's go with its main window.
  const auto byName = [layers](auto call) {
    // layers and call are copied because the callable outlives this function; a reference to
    // either would dangle.
    return [layers, call](const std::string& name) { return call(layers(), name); };
  };
  const auto byRow = [layers](auto call) {
    return
        [layers, call](const std::string& name, const DeviceRecord& current) { return call(layers(), name, current); };
  };
  deps.setDeviceIpInfo = byName([](const WindowLayers& l, const std::string& n) {
    return l.maintenance ? l.maintenance->SetDeviceIpInfo(n) : 0;
  });
  deps.setBootloaderTimeout = byName([](const WindowLayers& l, const std::string& n) {
    return l.maintenance ? l.maintenance->SetBootloaderTimeout(n) : 0;
  });
  deps.webRebootDevice = byName([](const WindowLayers& l, const std::string& n) {
    return l.maintenance ? l.maintenance->WebRebootDevice(n) : 0;
  });
  deps.refreshDevice = byName([](const WindowLayers& l, const std::string& n) {
    return l.deviceServers ? l.deviceServers->RefreshDevice(n, 0) : 0;
  });
  deps.setSwitchDhcpMode = byRow([](const WindowLayers& l, const std::string& n, const DeviceRecord& r) {
    // The layer gets the address of the caller's record, which is good only while the call runs.
    return l.switches ? l.switches->SetSwitchDhcpMode(n, &r) : 0;
  });
  deps.setSwitchIpSettings = byRow([](const WindowLayers& l, const std::string& n, const DeviceRecord& r) {
    return l.switches ? l.switches->SetSwitchIpSettings(n, &r) : 0;
  });
  deps.ioLinkSetIpSettings = byRow([](const WindowLayers& l, const std::string& n, const DeviceRecord& r) {
    return l.ioLink ? l.ioLink->IOLinkSetIPSettings(n, &r) : 0;
  });
  deps.ioLinkRefreshDevice = byName(
      [](const WindowLayers& l, const std::string& n) { return l.ioLink ? l.ioLink->IOLinkRefreshDevice(n) : 0; });
  deps.ioLinkGetData = [layers](const std::string& name, const std::string& apiPath) {
    // Fetched once, so the pointer tested is the pointer used.
    CIoLinkLayer* ioLink = layers().ioLink;
    return ioLink ? ioLink->IOLinkGetData(name, apiPath) : std::string();
  };
  // The pointer is copied here, so a deps.globals set after this function has run does not reach
  // the POST.
  ConsoleGlobals* globals = deps.globals;
  deps.ioLinkPostConfig = [globals](const std::string& name, const std::string& text) {
    return PostIoLinkConfigText(*globals, name, text);
  };
}

}  // namespace lh::console
