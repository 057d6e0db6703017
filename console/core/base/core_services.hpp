// What the console core asks of the parts that come with the windows: message boxes and the
// registered-message broadcast. The core hands such effects to these interfaces after it has
// released its own locks; a null service drops the effect (headless use, tests).
#pragma once

#include <cstdint>
#include <string>

namespace lh::console {

enum class BoxIcon { kError, kWarning, kInformation, kQuestion };

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) = 0;
};

// Posts a registered window message, named by its text, to all top-level windows.
class WindowBroadcaster {
 public:
  virtual ~WindowBroadcaster() = default;
  virtual void PostToAllWindows(const std::string& message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace lh::console
