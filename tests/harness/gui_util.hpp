#pragma once

#include <wx/app.h>
#include <wx/utils.h>
#include <chrono>
#include <functional>

namespace lh::test {

// Runs the event loop until pred() holds or the time runs out; returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wxYield();
    wxMilliSleep(10);
  }
  return true;
}

// Lets pending events (paint, size, idle) run for a while.
inline void Pump(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

}  // namespace lh::test
