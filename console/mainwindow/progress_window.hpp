// The progress window of scans and firmware uploads: a small centred window with a line of
// text and a moving bar. It lives on the main thread; the work runs on a worker thread and
// hands texts over through SetProgressText, which the window takes every 50 ms.
#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lh::console {

class CProgressCtrlDlg;

struct ProgressTimings {
  std::chrono::milliseconds tick{50};          // 0: no timer (tests call Tick)
  std::chrono::milliseconds closeDelay{1000};  // after the work, before the window closes
};

// One progress window's hand-over point. The most recent one is reached process-wide through
// CProgressThread::Current, from any thread.
class CProgressThread : public std::enable_shared_from_this<CProgressThread> {
 public:
  static constexpr const char* kInitialText = "Please wait ...";

  // Makes the object and records it as the process-wide progress thread.
  static std::shared_ptr<CProgressThread> Create(ProgressTimings timings = {});
  static std::shared_ptr<CProgressThread> Current();

  // Main thread: shows the progress window modally while `work` runs on a worker thread;
  // returns when the work has ended and the window has closed (closeDelay after the work).
  void Run(const std::function<void()>& work);

  // Any thread: the window shows this text at its next tick. Dropped when no window is open.
  // Never waits for the window.
  void SetProgressText(const std::string& text);

  // The progress window while it is open (main thread), else null.
  CProgressCtrlDlg* Window() const { return window_; }
  const ProgressTimings& Timings() const { return timings_; }

 private:
  friend class CProgressCtrlDlg;
  explicit CProgressThread(ProgressTimings timings) : timings_(timings) {}
  // The window's side, under the lock.
  void Opened(CProgressCtrlDlg* window);
  void Closed();
  bool TakePending(std::string* text);

  ProgressTimings timings_;
  std::mutex mutex_;
  bool open_ = false;
  bool dirty_ = false;
  std::string pending_;
  CProgressCtrlDlg* window_ = nullptr;  // main thread only
};

// SetProgressText of the current progress thread, if any.
void SetProgressText(const std::string& text);

// Dialog 302: no caption, centred, a centred text and a smooth bar. Enter and Escape do not
// close it; only the close request of its thread does.
class CProgressCtrlDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 302;
  static constexpr int kTextId = 1414;
  static constexpr int kBarId = 1413;
  static constexpr int kRange = 5000;
  static constexpr int kStep = 10;

  CProgressCtrlDlg(std::shared_ptr<CProgressThread> thread, wxWindow* parent = nullptr);
  ~CProgressCtrlDlg() override;

  // One timer tick: takes a new text over, then steps the bar.
  void Tick();
  // The close request of the thread.
  void RequestClose();

  wxString ShownText() const { return text_->GetLabel(); }
  int BarPosition() const { return bar_->GetValue(); }

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);

  std::shared_ptr<CProgressThread> thread_;
  wxStaticText* text_;
  wxGauge* bar_;
  wxTimer timer_;
  bool closeRequested_ = false;
};

}  // namespace lh::console
