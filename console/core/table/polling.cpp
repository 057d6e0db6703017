/*
 * Drives polling from the main window's timer and runs the refresh and scan commands beside it. A
 * tick or Refresh All starts a worker that takes the busy flag, runs the enabled family steps,
 * releases the flag and queues the redraw for the main thread. Two guards work together: the busy
 * flag keeps threads apart, while the main-operation count stops ticks and commands that arrive
 * through nested event loops on the main thread.
 */
#include "core/table/polling.hpp"

#include "core/base/string_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "core/table/family_ui.hpp"

namespace lh::console {
namespace {

// Calling an empty std::function would throw, so a missing step counts as one that changed
// nothing.
int RunStep(const std::function<int()>& step) { return step ? step() : 0; }

}  // namespace

CPollingController::CPollingController(PollingHost& host, PollingObjects objects, PollingSteps steps,
                                       PollingTimings timings)
    : host_(host), objects_(std::move(objects)), steps_(std::move(steps)), timings_(timings) {}

// The exchange returns the old value: 0 means the caller now holds the flag, 1 that another holder
// keeps it. Each success needs one ReleaseBusy, which does not check who holds the flag.
bool CPollingController::TryTakeBusy() { return objects_.busy->exchange(1) == 0; }

void CPollingController::ReleaseBusy() { objects_.busy->store(0); }

int CPollingController::PollingIntervalMs() const { return objects_.settings->PollingInterval.load(); }

void CPollingController::LogApplicationEvent(const std::string& text) const {
  const AppSettings& s = *objects_.settings;
  if (s.LogApplicationEvents && s.EnableLogging && objects_.eventLog) objects_.eventLog->LogEvent(0, text);
}

bool CPollingController::StartCycle() {
  // The worker keeps a pointer to this controller, which must therefore outlive the thread and the
  // task it queues.
  return host_.StartWorker([this] { PollingWorker(); });
}

void CPollingController::RestartTimer() {
  host_.StopTimer();
  // An interval of 0 turns timed polling off, so the timer then stays stopped.
  if (PollingIntervalMs() != 0) host_.StartTimer(PollingIntervalMs());
}

void CPollingController::OnMainTimer() {
  // A tick inside a running scan or refresh (its progress window, its waits) starts nothing;
  // a pending close is taken up by the first tick after it.
  if (MainOperationRunning()) return;
  if (objects_.closePendingTick && objects_.closePendingTick()) return;
  AppSettings& s = *objects_.settings;
  if (s.StartupScanPending) {
    if (PollingIntervalMs() != 0) {
      host_.StartTimer(PollingIntervalMs());
    } else {
      host_.StopTimer();
    }
    OnScanNetwork();
    // Cleared only after the scan, because OnScanNetwork reads it to choose the unattended scan
    // over the dialog.
    s.StartupScanPending = 0;
    return;
  }
  if (Busy()) return;
  host_.SetStatusPaneText(kStatePane, LoadResString(str::kPolling), false);
  if (s.LogApplicationEvents && !s.DoNotLogPolling && s.EnableLogging) {
    LogApplicationEvent(LoadResString(str::kPolling));
  }
  StartCycle();
}

void CPollingController::PollingWorker() {
  // Busy() was only looked at before the thread started. If another operation took the flag since
  // then, this cycle is dropped.
  if (!TryTakeBusy()) return;
  const AppSettings& s = *objects_.settings;
  if (s.SaveSessionOnPolling && !objects_.defaultSessionPath.empty()) {
    objects_.table->SaveSession(objects_.defaultSessionPath);
  }
  // Read once, so a change of the options during the cycle takes effect in the next one.
  const std::uint8_t families = s.PollingOptions.load();
  int changed = 0;
  if (families & AppSettings::kDeviceServers) changed |= RunStep(steps_.pollDeviceServers) != 0;
  if (families & AppSettings::kAmbrelleDevices) changed |= RunStep(steps_.ambrellePollAll) != 0;
  if (families & AppSettings::kSwitches) changed |= RunStep(steps_.scanSwitches) != 0;
  if (families & AppSettings::kIoLinkMasters) changed |= RunStep(steps_.ioLinkPollAll) != 0;
  ReleaseBusy();

  if (changed) objects_.table->RecountChildDevices();
  // Windows belong to the main thread: the views and panes are redrawn there.
  host_.CallAfter([this, changed] {
    // The flag is captured by value, since the worker's locals may be gone when this task runs.
    if (changed) {
      host_.RefreshTreeLabels();
      host_.RebuildList();
    }
    host_.SetStatusPaneText(kMessagePane, "", false);
    host_.SetStatusPaneText(kStatePane, LoadResString(str::kReady), true);
  });
}

void CPollingController::OnRefreshAll() {
  if (Busy()) return;
  // Stopping and restarting the timer puts the next tick a full interval after this command.
  host_.StopTimer();
  host_.SetStatusPaneText(kMessagePane, LoadResString(str::kRefreshingAll), true);
  host_.SetStatusPaneText(kStatePane, LoadResString(str::kBusy), true);
  LogApplicationEvent(LoadResString(str::kUserRefreshAll));
  StartCycle();
  if (PollingIntervalMs() != 0) host_.StartTimer(PollingIntervalMs());
}

void CPollingController::OnRefreshDevices() {
  // The order matters: the flag is taken only once no main operation runs, so this early return
  // never leaves it held.
  if (MainOperationRunning() || !TryTakeBusy()) return;
  MainOperation running(mainOperations_);
  host_.SetStatusPaneText(kMessagePane, LoadResString(str::kRefreshing), true);
  host_.SetStatusPaneText(kStatePane, LoadResString(str::kBusy), true);
  std::vector<std::string> names;
  switch (host_.GetActiveView()) {
    case ActiveView::kList: names = host_.SelectedListNames(); break;
    case ActiveView::kTree: names = host_.SelectedTreeNames(); break;
    case ActiveView::kOther: break;
  }
  int changed = 0;
  for (const std::string& name : names) {
    LogApplicationEvent(LoadResString(str::kRefreshingDevice) + "\"" + name + "\"");
    changed |= objects_.table->RefreshNode(name, 0) != 0;
  }
  if (changed) {
    objects_.table->RecountChildDevices();
    host_.RebuildList();
    host_.RebuildTree();
  }
  ReleaseBusy();
  host_.SetStatusPaneText(kMessagePane, "", false);
  host_.SetStatusPaneText(kStatePane, LoadResString(str::kReady), true);
}

void CPollingController::OnScanNetwork() {
  // One scan at a time: a second one asked for from inside the first does nothing.
  if (MainOperationRunning()) return;
  MainOperation running(mainOperations_);
  LogApplicationEvent(LoadResString(str::kUserScan));
  // A running cycle is given up to the retries to end; the scan never runs beside it.
  bool taken = TryTakeBusy();
  bool waited = false;
  // With the default timings the counter shows 10 down to 1, one second apart, so the scan gives
  // up after about ten seconds.
  for (int left = timings_.scanRetries; !taken && left >= 1; --left) {
    waited = true;
    host_.SetStatusPaneText(kMessagePane, LoadResString(str::kPollingUnderWay) + "..[" + std::to_string(left) + "]",
                            true);
    host_.Wait(timings_.scanRetry);
    taken = TryTakeBusy();
  }
  if (waited) host_.SetStatusPaneText(kMessagePane, "", true);
  if (!taken) {
    host_.ShowBox(LoadResString(str::kPollingUnderWay), LoadResString(str::kScanTitle), BoxIcon::kInformation);
    // The flag was never taken here, so it must not be released; it still belongs to the running
    // cycle.
    return;
  }
  host_.RedrawNow();

  if (!objects_.settings->StartupScanPending) {
    host_.RunScanNetworkDialog();
  } else {
    host_.RunUnderProgressWindow([this] {
      // Each family's scan takes seconds; a session end must not wait for all of them.
      const auto ending = [this] { return objects_.sessionEnding && objects_.sessionEnding(); };
      for (const auto* step : {&steps_.scanNetwork, &steps_.ambrelleScanNetwork, &steps_.scanNetworkForSwitches,
                               &steps_.ioLinkScanNetwork}) {
        // Checked before each step, so a step already running is finished and the rest are
        // skipped.
        if (ending()) return;
        RunStep(*step);
      }
      if (!ending()) host_.Wait(timings_.startupScanEnd);
    });
  }
  host_.RebuildTree();
  host_.RebuildList();
  ReleaseBusy();
}

}  // namespace lh::console
