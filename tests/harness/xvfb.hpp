// A private X server for GUI tests, and screenshots of it.
#pragma once

#include "process.hpp"

#include <string>

namespace lh::test {

class Xvfb {
 public:
  // Starts Xvfb on a free display (Unix socket only) and points DISPLAY at it.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return display_; }

 private:
  Process server_;
  std::string display_;
};

// Writes the whole screen of $DISPLAY as a PNG; false when the capture failed.
bool SaveScreenshot(const std::string& pngPath);

// Folder where tests keep screenshots and other artefacts for a reviewer.
std::string ArtifactDir();

}  // namespace lh::test
