// The polling timer and the busy flag: each timer tick starts one worker thread for a polling
// cycle over the device families in the table; the busy flag, taken by an atomic
// test-and-set, keeps a cycle, Refresh Device and Scan Network apart. Also the first tick's
// unattended scan and the Refresh All, Refresh Device and Scan Network commands.
//
// No widgets here: the main window supplies what the cycle needs through PollingHost, so the
// logic runs headless under test with fakes.
#pragma once

#include "core/base/core_services.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lh::console {

class AppSettings;
class CProfileFile;
class CUIStruct;

enum class ActiveView { kList, kTree, kOther };

// What the cycle and the commands need of the main window. All calls come on the main thread
// except CallAfter, StartWorker and Wait, which any thread may call.
class PollingHost {
 public:
  virtual ~PollingHost() = default;
  virtual void StartTimer(int milliseconds) = 0;
  virtual void StopTimer() = 0;
  virtual void SetStatusPaneText(int pane, const std::string& text, bool repaint) = 0;
  // Runs work on a new thread of normal priority; false when no thread could be started.
  virtual bool StartWorker(std::function<void()> work) = 0;
  // Runs task later on the main thread; tasks run in the order they were handed over.
  virtual void CallAfter(std::function<void()> task) = 0;
  // Tree item labels and icons from the top, keeping the tree's shape.
  virtual void RefreshTreeLabels() = 0;
  virtual void RebuildList() = 0;
  virtual void RebuildTree() = 0;
  virtual void RedrawNow() = 0;
  virtual ActiveView GetActiveView() = 0;
  virtual std::vector<std::string> SelectedListNames() = 0;
  virtual std::vector<std::string> SelectedTreeNames() = 0;
  // The Scan Network dialog, modal; its OK runs the chosen scans under a progress window.
  virtual void RunScanNetworkDialog() = 0;
  // Shows the progress window while work runs and closes it after; returns when it is gone.
  virtual void RunUnderProgressWindow(const std::function<void()>& work) = 0;
  // Blocks the calling thread (Scan Network's waits for a running cycle, the end of the
  // unattended scan).
  virtual void Wait(std::chrono::milliseconds duration) = 0;
  virtual void ShowBox(const std::string& text, const std::string& title, BoxIcon icon) = 0;
};

// The family steps, each non-zero when it changed the device table. An empty step does nothing.
struct PollingSteps {
  std::function<int()> pollDeviceServers;
  std::function<int()> ambrellePollAll;
  std::function<int()> scanSwitches;
  std::function<int()> ioLinkPollAll;
  std::function<int()> scanNetwork;
  std::function<int()> ambrelleScanNetwork;
  std::function<int()> scanNetworkForSwitches;
  std::function<int()> ioLinkScanNetwork;
};

struct PollingObjects {
  AppSettings* settings = nullptr;
  CUIStruct* table = nullptr;
  CProfileFile* eventLog = nullptr;  // null: nothing is logged
  std::atomic<int>* busy = nullptr;  // the process-wide busy flag
  std::string defaultSessionPath;    // LTHDDefSes.lhsx in the program folder
  // The main frame's part of a tick: true when a pending close used the tick.
  std::function<bool()> closePendingTick;
  // True once the session ends: a scan skips the families it has not reached.
  std::function<bool()> sessionEnding;
};

struct PollingTimings {
  std::chrono::milliseconds scanRetry{1000};  // Scan Network's wait for a running cycle, per try
  int scanRetries = 10;
  std::chrono::milliseconds startupScanEnd{1000};  // after the unattended scan, before its window closes
};

class CPollingController {
 public:
  CPollingController(PollingHost& host, PollingObjects objects, PollingSteps steps, PollingTimings timings = {});

  // The main window's timer tick.
  void OnMainTimer();
  // One polling cycle; runs on the worker thread that a tick or Refresh All started.
  void PollingWorker();
  void OnRefreshAll();
  void OnRefreshDevices();
  void OnScanNetwork();
  // After the Options dialog ended with OK: the timer again with the polling interval.
  void RestartTimer();

  bool Busy() const { return objects_.busy->load() != 0; }
  // True while Scan Network or Refresh Device runs on the main thread (their progress window
  // and waits run nested event loops, in which the timer and the commands still arrive).
  bool MainOperationRunning() const { return mainOperations_ > 0; }

 private:
  class MainOperation {
   public:
    explicit MainOperation(int& depth) : depth_(depth) { ++depth_; }
    ~MainOperation() { --depth_; }
    MainOperation(const MainOperation&) = delete;
    MainOperation& operator=(const MainOperation&) = delete;

   private:
    int& depth_;
  };

  bool TryTakeBusy();
  void ReleaseBusy();
  bool StartCycle();
  void LogApplicationEvent(const std::string& text) const;
  int PollingIntervalMs() const;

  PollingHost& host_;
  PollingObjects objects_;
  PollingSteps steps_;
  PollingTimings timings_;
  int mainOperations_ = 0;  // main thread only
};

}  // namespace lh::console
