// The main window's use of LHLib, over its exports.
#pragma once

#include "mainwindow/main_frame_core.hpp"

#include <string>
#include <vector>

namespace lh::console {

class LHLibProtocolLibrary : public ProtocolLibrary {
 public:
  unsigned AllInfoStructureVersion() override;
  bool StartProtocolDriver() override;
};

// The device libraries the console is linked with, in the order they are checked at start-up.
std::vector<std::string> ConsoleLibraryNames();

}  // namespace lh::console
