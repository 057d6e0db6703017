// A private X server for GUI tests, and screenshots of it.
#pragma once

#include "process.hpp"

#include <chrono>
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

// openbox on $DISPLAY, as a desktop has a window manager: GTK then waits for the frame sizes
// before it first shows a window and lays windows out as users see them, where its size
// warnings show. GUI tests get one when LH_WINDOW_MANAGER=openbox (lh_add_gtest's
// WINDOW_MANAGER).
class WindowManager {
 public:
  // Starts openbox and waits until it manages windows; throws when it does not.
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  Process wm_;
};

// The name a window manager following the freedesktop hints gives on $DISPLAY; empty when
// none runs.
std::string RunningWindowManager();

// Writes the whole screen of $DISPLAY as a PNG; false when the capture failed.
bool SaveScreenshot(const std::string& pngPath);

// For another process's windows: captures the screen until two captures in a row agree (its
// windows have finished painting) or the time runs out, then writes the last as a PNG; false
// when no capture could be written.
bool SaveSettledScreenshot(const std::string& pngPath, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// For another process's windows: SaveSettledScreenshot, true once at least `share` of the
// screen (black where no window is) is light, as window faces are: the windows are drawn.
bool SaveScreenshotOfDrawnWindows(const std::string& pngPath, double share = 1.0 / 3);

// Folder where tests keep screenshots and other artefacts for a reviewer.
std::string ArtifactDir();

}  // namespace lh::test
