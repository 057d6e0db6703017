// What the folder tree and the device list ask of the main window, and the command numbers
// their menus and keys send it.
#pragma once

#include "core_services.hpp"
#include "device_record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lh::console {

// Status panes the views write.
inline constexpr int kPaneDevices = 190;
inline constexpr int kPaneSelectedDevices = 191;

// Main-window commands reached from the views' menus, keys and double clicks.
namespace cmd {
inline constexpr int kAddFolder = 32775;
inline constexpr int kAddDevice = 32778;
inline constexpr int kRename = 32779;
inline constexpr int kDelete = 32780;
inline constexpr int kProperties = 32781;
inline constexpr int kConfigurationLoad = 32782;
inline constexpr int kConfigurationSave = 32783;
inline constexpr int kUploadFirmware = 32784;
inline constexpr int kReboot = 32785;
inline constexpr int kTreeHelp = 32797;
inline constexpr int kListHelp = 32798;
inline constexpr int kWebpage = 32802;
inline constexpr int kRefreshDevice = 32803;
inline constexpr int kMove = 32806;
inline constexpr int kEditNotes = 32863;
inline constexpr int kAssignIpToMultiple = 32864;
inline constexpr int kTelnetSsh = 32865;
inline constexpr int kSaveDiagnostics = 32873;
inline constexpr int kTrackerOn = 32874;
inline constexpr int kTrackerOff = 32875;
inline constexpr int kFactoryDefault = 32876;
inline constexpr int kChangeDetectionType = 1065;

// wxWidgets keeps menu identifiers below 0x7FFF: the commands from 0x8000 are shifted down.
constexpr int ToWx(int command) { return command >= 0x8000 && command < 0x9000 ? command - 0x4000 : command; }
constexpr int FromWx(int id) { return id >= 0x4000 && id < 0x5000 ? id + 0x4000 : id; }
}  // namespace cmd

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
  // Queues the command for the main window, as its menu would send it.
  virtual void PostCommand(int commandId) = 0;
  virtual void BeginListDrag() {}
  virtual void BeginTreeDrag() {}
  virtual MessageBoxService* Boxes() = 0;
  // Null while a pane does not exist.
  virtual DetailPaneSink* ListDetailsPane() { return nullptr; }
  virtual DetailPaneSink* TreeDetailsPane() { return nullptr; }
};

}  // namespace lh::console
