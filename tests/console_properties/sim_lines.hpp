// Configuration lines of each style as the console's readers turn the simulated device
// server's replies into them (no sockets: the simulator's web interface is called directly).
#pragma once

#include "core/deviceserver/device_server_config.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "websim.hpp"

#include "core/base/console_helpers.hpp"

#include <string>
#include <vector>

namespace lh::test {

// Index 0 is the network line in each style. The old style returns one line per group, five in
// all; the others put all their sections into a single block line at index 1.
inline std::vector<std::string> SimulatedLines(devsim::web::Style style, int ports) {
  devsim::web::WebDeviceSpec spec;
  spec.address = "10.0.0.21";
  spec.ports = ports;
  spec.style = style;
  devsim::web::WebDevice device(spec);
  std::vector<std::string> lines;
  using devsim::web::Style;
  if (style == Style::kOld) {
    for (const char* group : {"NETWORK_CONFIG", "EMAIL_CONFIG", "RFC1006_CONFIG", "PORT_CONFIG", "SECURITY_CONFIG"})
      lines.push_back(device.Handle({"POST", "/goforms/READ", std::string("DATA=") + group, ""}).body);
    return lines;
  }
  if (style == Style::kNew) {
    // Built from the spec, not asked of the device.
    lines.push_back(console::NetworkConfigLine(spec.address, spec.mask, spec.gateway) + ",15,\"5\"");
    lines.push_back(console::ConvertNewStyleReply(device.Handle({"GET", "/goforms/READ", "", ""}).body));
    return lines;
  }
  std::string list = device.Handle({"POST", "/goforms/READ", "DATA=WHAT_DO_YOU_HAVE", ""}).body;
  lines.push_back(console::NetworkConfigLine(spec.address, spec.mask, spec.gateway));
  while (!list.empty()) {
    // Takes the first name off list, which is what lets the loop end, even when an empty reply
    // skips the rest of the pass.
    const std::string item = console::SplitAtAsterisk(list);
    const std::string reply =
        device.Handle({"POST", "/goforms/READ", "DATA=" + console::EncodeQueryComponent(item), ""}).body;
    if (reply.empty()) continue;
    if (lines.size() == 1)
      lines.push_back(console::ConvertProtocolReply(reply));
    else
      lines[1] += console::ConvertProtocolReply(reply);
  }
  return lines;
}

}  // namespace lh::test
