// The device-server layer over a libLHLib.so that the test loaded (inside its host
// namespace), with a table and settings of its own and no waits.
#pragma once

#include "core/deviceserver/lhlib_protocol.hpp"
#include "core/files/app_settings.hpp"
#include "core/table/device_table.hpp"
#include "discovery_fakes.hpp"

#include <stdexcept>

namespace lh::console::test {

struct LoadedLayer {
  explicit LoadedLayer(void* library) {
    if (!LoadLhLibEntryPoints(library, &entry)) throw std::runtime_error("libLHLib.so lacks its exports");
    protocol = std::make_unique<LhLibProtocol>(entry);
    TableEnvironment env;
    env.settings = &settings;
    table.SetEnvironment(env);
    DeviceServerServices s;
    s.table = &table;
    s.settings = &settings;
    s.protocol = protocol.get();
    s.ui = &ui;
    DeviceServerTimings t;
    t.wait = [](std::chrono::milliseconds) {};
    layer = std::make_unique<CDeviceServerLayer>(s, t);
  }

  LhLibEntryPoints entry;
  std::unique_ptr<LhLibProtocol> protocol;
  AppSettings settings;
  CUIStruct table;
  RecordingUi ui;
  std::unique_ptr<CDeviceServerLayer> layer;
};

}  // namespace lh::console::test
