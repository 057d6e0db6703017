// What the device-family layers share to show and log their work: the main window's panes,
// progress text and wait cursor, message boxes, the event log as the settings allow it, and
// the pauses between an operation's steps. Every target may be null; its output is dropped.
#pragma once

#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"
#include "core/table/family_ui.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lh::console {

class AppSettings;
class CProfileFile;
class CUIStruct;

// Blocks the calling thread for a layer's pause; tests replace it (null: the thread sleeps).
using LayerWait = std::function<void(std::chrono::milliseconds)>;

// What every family layer is given; each layer's own services add its protocol and the rest.
struct LayerServices {
  CUIStruct* table = nullptr;
  AppSettings* settings = nullptr;
  CProfileFile* eventLog = nullptr;  // null: nothing is logged
  FamilyUi* ui = nullptr;            // null: no panes, folder, progress text, cursor or notice
};

// Device events of one row change, gathered under the table's lock and written after it.
struct DeviceEvents {
  bool device = false;  // the row's device events are logged
  std::string name;
  std::vector<std::string> texts;

  void Device(std::string text);
  // The prefix's text, then "<name>" changed to "<value>".
  void Change(int prefixId, const std::string& value);
};

class LayerOutput {
 public:
  LayerOutput(const LayerServices& services, MessageBoxService* boxes, LayerWait wait);

  // Nothing for a duration of zero or less.
  void Wait(std::chrono::milliseconds duration) const;
  void Progress(const std::string& text) const;
  // The pause, then the next step's progress text.
  void Step(std::chrono::milliseconds pause, const std::string& text) const;
  // The message pane says what runs, the state pane "Busy".
  void Busy(const std::string& message) const;
  // The message pane empty, the state pane "Ready ".
  void Ready() const;
  // A network scan's start: the panes, its first step and the wait cursor.
  void BeginScan(std::chrono::milliseconds pause, const std::string& text) const;
  // Its end: the pause, "Please wait ...", the panes at rest and the cursor back.
  void EndScan(std::chrono::milliseconds pause) const;
  // A scan's "Scan Results" folder, made unless a node bears the name already; true when made.
  bool MakeScanFolder() const;
  // After the scan's additions: a folder it made and left empty goes again, else the window
  // shows it.
  void ShowScanFolder(bool made, bool added) const;
  void Box(const std::string& text, const std::string& title, BoxIcon icon) const;

  // Application events are logged when the settings ask for them.
  void LogApplicationEvent(const std::string& text) const;
  // Whether the row's device events are logged.
  bool DeviceEventsOn(const DeviceRecord& row) const;
  // The events gathered so far, in one write of the log.
  void Flush(DeviceEvents& events) const;

 private:
  CUIStruct* table_;
  FamilyUi* ui_;
  MessageBoxService* boxes_;
  const AppSettings* settings_;
  CProfileFile* eventLog_;
  LayerWait wait_;
};

}  // namespace lh::console
