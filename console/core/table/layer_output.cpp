/*
 * Turns the steps of a device operation into calls on the window, the message boxes and the event
 * log, so the layers need no null checks of their own for these. A scan runs BeginScan,
 * MakeScanFolder, the caller's additions, ShowScanFolder with the first call's result, and
 * EndScan. A row change fills a DeviceEvents while the table is locked, and Flush writes it once
 * the lock is released.
 */
#include "core/table/layer_output.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_record.hpp"
#include "core/table/device_table.hpp"

#include <thread>

namespace lh::console {

void DeviceEvents::Device(std::string text) {
  if (device) texts.push_back(std::move(text));
}

void DeviceEvents::Change(int prefixId, const std::string& value) {
  // The name must be set beforehand. The text is built even when the row is not logged; Device
  // then drops it.
  Device(LoadResString(prefixId) + Quoted(name) + LoadResString(str::kChangedTo) + Quoted(value));
}

LayerOutput::LayerOutput(const LayerServices& services, MessageBoxService* boxes, LayerWait wait)
    : table_(services.table),
      ui_(services.ui),
      boxes_(boxes),
      settings_(services.settings),
      eventLog_(services.eventLog),
      wait_(std::move(wait)) {}

void LayerOutput::Wait(std::chrono::milliseconds duration) const {
  if (duration.count() <= 0) return;
  if (wait_) {
    wait_(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void LayerOutput::Progress(const std::string& text) const {
  if (ui_) ui_->SetProgressText(text);
}

void LayerOutput::Step(std::chrono::milliseconds pause, const std::string& text) const {
  Wait(pause);
  Progress(text);
}

void LayerOutput::Busy(const std::string& message) const {
  if (!ui_) return;
  ui_->SetStatusPaneText(kMessagePane, message);
  ui_->SetStatusPaneText(kStatePane, LoadResString(str::kBusy));
}

void LayerOutput::Ready() const {
  if (!ui_) return;
  ui_->SetStatusPaneText(kMessagePane, "");
  ui_->SetStatusPaneText(kStatePane, LoadResString(str::kReady));
}

// The panes change before the pause, so the window already reads busy while it lasts. Each call
// needs a matching EndScan to give the cursor back.
void LayerOutput::BeginScan(std::chrono::milliseconds pause, const std::string& text) const {
  Busy(LoadResString(str::kScanning));
  Step(pause, text);
  if (ui_) ui_->BeginWaitCursor();
}

void LayerOutput::EndScan(std::chrono::milliseconds pause) const {
  Step(pause, "Please wait ...");
  Ready();
  if (ui_) ui_->EndWaitCursor();
}

bool LayerOutput::MakeScanFolder() const {
  const std::string name = LoadResString(str::kScanResults);
  // False also covers a folder kept from an earlier scan, which is used again and must not be
  // deleted as this scan's own.
  return !table_->IsFolder(name) && table_->IsNameUnique(name) && table_->AddFolderNode(kRootName, name) == 1;
}

void LayerOutput::ShowScanFolder(bool made, bool added) const {
  const std::string name = LoadResString(str::kScanResults);
  // With made and added both false, the older folder stays and is shown.
  if (made && !added) {
    table_->DeleteFolderNode(name);
  } else if (ui_) {
    ui_->SetCurrentFolder(name);
  }
}

void LayerOutput::Box(const std::string& text, const std::string& title, BoxIcon icon) const {
  if (boxes_) boxes_->ShowMessageBox(text, title, icon);
}

void LayerOutput::LogApplicationEvent(const std::string& text) const {
  const AppSettings* st = settings_;
  if (st && st->LogApplicationEvents && st->EnableLogging && eventLog_) eventLog_->LogEvent(0, text);
}

bool LayerOutput::DeviceEventsOn(const DeviceRecord& row) const {
  const AppSettings* st = settings_;
  // EnableLogging overrides the rest: with it on and WatchAllDevicesForLogging off, only rows with
  // WatchForLogging set are logged.
  return st && eventLog_ && st->LogDeviceEvents && st->EnableLogging &&
         (st->WatchAllDevicesForLogging || row.WatchForLogging);
}

void LayerOutput::Flush(DeviceEvents& events) const {
  // Only a row whose events are logged gathers any, so the log is there.
  if (!events.texts.empty()) eventLog_->LogEvents(1, events.texts);
  // Emptied so that events can gather further texts without the next Flush repeating these; its
  // name and device flag stay.
  events.texts.clear();
}

}  // namespace lh::console
