/*
 * Forwards two calls to LHLib and splits the LH_CONSOLE_LIBRARIES text at its colons.
 */
#include "lhlib/lhlib_library.hpp"

#include "LHLib.h"

#include <sstream>

namespace lh::console {

unsigned LHLibProtocolLibrary::AllInfoStructureVersion() {
  // Compared unsigned, as the start-up check does.
  return static_cast<unsigned>(LHMacGetCurrentAllInfoStructureVersion());
}

bool LHLibProtocolLibrary::StartProtocolDriver() { return LHStartProtocolDriver() != 0; }

std::vector<std::string> ConsoleLibraryNames() {
  std::vector<std::string> names;
  std::stringstream list(LH_CONSOLE_LIBRARIES);
  std::string name;
  while (std::getline(list, name, ':')) {
    // A leading colon or two in a row yield an empty name, which is left out.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace lh::console
