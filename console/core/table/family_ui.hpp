// The main window as the device-family layers report to it: the status panes, the current
// folder, the progress window's text, the wait cursor and the short topmost notice. Calls
// may come from any thread; the window's side takes them over to the main thread.
#pragma once

#include <chrono>
#include <string>

namespace lh::console {

inline constexpr int kStatePane = 192;    // "Busy" / "Ready "
inline constexpr int kMessagePane = 193;  // what the running operation does

class FamilyUi {
 public:
  virtual ~FamilyUi() = default;
  virtual void SetStatusPaneText(int pane, const std::string& text) = 0;
  virtual void SetCurrentFolder(const std::string& name) = 0;
  // Dropped when no progress window is open.
  virtual void SetProgressText(const std::string& text) = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // The small topmost "Please Wait ..." window showing text for duration; returns when it
  // has gone.
  virtual void ShowNotice(const std::string& text, std::chrono::milliseconds duration) = 0;
};

}  // namespace lh::console
