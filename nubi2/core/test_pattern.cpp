/*
 * Builds the whole pattern in memory; one round is 351 letters plus 26 line ends, 403 bytes, and
 * ten rounds follow each other.
 */
#include "test_pattern.hpp"

namespace nubi2 {

std::string BuildTestPattern(bool fill, char fillChar) {
  std::string p;
  if (fill) {
    for (int line = 0; line < 130; ++line) p.append(26, fillChar).append("\r\n");
    return p;
  }
  for (int round = 0; round < 10; ++round)
    for (int len = 1; len <= 26; ++len) {
      for (int i = 0; i < len; ++i) p.push_back(static_cast<char>('A' + i));
      p += "\r\n";
    }
  return p;
}

}  // namespace nubi2
