// What the folder tree and the device list ask of the main window.
#pragma once

#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"
#include "shared/command_ids.hpp"

#include <cstdint>
#include <optional>
#include <string>

class wxWindow;

namespace lh::console {

// One of the two detail panes beside the views.
class DetailPaneSink {
 public:
  virtual ~DetailPaneSink() = default;
  virtual void ShowPicture(const std::string& model, const std::string& serial, std::int32_t kind) = 0;
  // The notes text as the notes file holds it.
  virtual void ShowNotes(const std::string& storedText) = 0;
  // The tree pane's summary; none empties it.
  virtual void ShowSummary(const std::optional<DeviceRecord>& row) { (void)row; }
};

class FrameServices {
 public:
  virtual ~FrameServices() = default;
  virtual void SetStatusPaneText(int pane, const std::string& text, bool repaint) = 0;
  virtual void SetCurrentFolder(const std::string& name) = 0;
  // The folder or device whose children the list shows ("ROOT" for the top).
  virtual std::string CurrentItem() const = 0;
  // The list's order: sort column 0 to 5 and the direction.
  virtual int SortColumn() const = 0;
  virtual bool SortAscending() const = 0;
  virtual void SetSortState(int column, bool ascending) = 0;
  // Queues the command for the main window, as its menu would send it.
  virtual void PostCommand(int commandId) = 0;
  // The user worked in this view (selected in it): it is the active view now.
  virtual void ViewActivated(wxWindow* view) { (void)view; }
  virtual void BeginListDrag() {}
  virtual void BeginTreeDrag() {}
  virtual MessageBoxService* Boxes() = 0;
  // Null while a pane does not exist.
  virtual DetailPaneSink* ListDetailsPane() { return nullptr; }
  virtual DetailPaneSink* TreeDetailsPane() { return nullptr; }
};

}  // namespace lh::console
