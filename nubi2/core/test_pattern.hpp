// The test pattern a port window sends: ten times the lines "A" .. "A..Z" (4030 bytes), or
// with a fill character 130 lines of 26 copies of it (3640 bytes); CR LF after each line.
#pragma once

#include <string>

namespace nubi2 {

std::string BuildTestPattern(bool fill = false, char fillChar = 'H');

}  // namespace nubi2
