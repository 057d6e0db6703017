// CDeviceDlg: the properties window of one device. It works on a copy of the device's row,
// shows the pages of the device's family in a notebook and answers the registered messages of
// the pages, the main window and the other consoles. It lives on the main thread; what it
// asks of the device runs on its own worker (DeviceWork), so a silent device freezes nothing.
#pragma once

#include "core/deviceserver/device_server_config.hpp"
#include "core/table/device_record.hpp"
#include "properties/device_work.hpp"
#include "properties/properties_deps.hpp"
#include "properties/property_page.hpp"
#include "shared/bus_events.hpp"

#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxNotebook;
class wxBookCtrlEvent;
class wxStaticText;
class wxBoxSizer;

namespace lh::console {

class CGeneralPageBase;
class CPleaseWaitDlg;
class CWebControlPage;

class CDeviceDlg : public wxFrame {
 public:
  // Control and menu identifiers of the window.
  enum : int {
    kApply = 1010,
    kUndo = 1011,
    kLoad = 1012,
    kSave = 1013,
    kHelp = 1014,
    kClose = 1008,
    kForward = 1411,
    kBack = 1412,
    kMenuApply = 32792,
    kMenuUndo = 32791,
    kMenuClose = 32795,
    kMenuDocumentation = 260,
  };
  enum class Family { kDeviceServer, kSwitch, kIoLinkMaster, kOther };

  // Opens the window of the device named `name`; refresh asks for the device's row to be
  // refreshed first (the Properties command does so for devices not off-line).
  CDeviceDlg(const PropertiesDeps& deps, const std::string& name, bool refresh);
  ~CDeviceDlg() override;
  // The first show at the client size the window has (PrepareFirstShow).
  bool Show(bool show = true) override;

  const std::string& DeviceName() const { return name_; }
  const DeviceRecord& WorkingCopy() const { return working_; }
  int ConfigStyle() const { return configStyle_; }
  int RowIndex() const { return rowIndex_; }
  const std::string& ReachableAddress() const { return reachable_; }
  const std::vector<std::string>& SettingsLines() const { return settingsLines_; }
  const std::vector<std::string>& ProtocolStyleLines() const { return protocolLines_; }
  Family DeviceFamily() const { return family_; }
  // The opening's device work has ended and the pages are built.
  bool Ready() const { return ready_; }
  std::shared_ptr<DeviceWork> Work() const { return work_; }

  wxNotebook* Sheet() const { return sheet_; }
  std::vector<PropertyPage*> Pages() const { return pages_; }
  CWebControlPage* WebPage() const { return webPage_; }
  wxButton* Button(int id) const;
  // The help context of the active page.
  int HelpContext() const;
  // True when the close question would be asked.
  bool HasUnappliedChanges() const;
  // Brings the window to the front and flashes its title.
  void FlashTitle();
  // How often the window was flashed (it leaves no other trace without a window manager).
  int FlashCount() const { return flashes_; }

  // The window's commands (buttons 1010 and 1011, menu 32792 and 32791). Apply's device writes
  // run on the worker; a second Apply meanwhile is refused.
  void OnApplyChanges();
  void OnUndoChanges();
  // A device write of Apply is under way.
  bool Applying() const { return applying_; }
  int RebootPending() const { return rebootPending_; }
  // The reboot an Apply left pending, started on the worker, which finishes it even when the
  // window goes meanwhile. False when none was pending.
  bool RebootPendingDevice();
  // Load Settings from a File and Save Settings to a File (buttons 1012 and 1013): a file's
  // settings into the pages, for Apply to send; the pages' settings into a file.
  void OnLoadSettings();
  void OnSaveSettings();

 private:
  struct Opening;
  void StartOpening(bool refresh);
  void FinishOpening(const Opening& result);
  void AddPage(PropertyPage* page);
  void BuildSheet(const Opening& result);
  void FitPages();
  void KeepButtonsWhole();
  void OnRegisteredMessage(RegisteredMessageEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnPageChanging(wxBookCtrlEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  void OnHelp();
  void OnDocumentation();
  void ShowButtons(std::initializer_list<int> ids, bool show);
  void LogApplicationEvent(const std::string& text) const;
  void ApplyDeviceServerChanges();
  void ApplyGeneralPath();
  // Reads a switch's or master's General page into the live row (a new name through the
  // table); false when there is nothing to send (no page or row, page unchanged: no reboot
  // pending) or a check refused it.
  bool TakeGeneralPage(CGeneralPageBase* page, DeviceRecord& before, DeviceRecord& row, bool& addressChanged,
                       bool& modeChanged);
  void ApplySwitchChanges();
  void ApplyIoLinkChanges();
  void ApplyIoLinkConfig();
  void ApplyOtherHardwareChanges();
  void RenameDevice(const std::string& oldName, const std::string& newName);
  void ApplySettingsPath();
  struct SettingsWrite;
  void FinishSettingsWrite(const SettingsWrite& result);
  bool CheckGeneralFields(const std::string& name, const std::string& ip, wxWindow* nameField, wxWindow* ipField);
  // Runs a device write of Apply on the worker: Apply, Undo, Load and Save are off and the wait
  // window is up until done has run on the main thread. A write that throws ends with the
  // error box instead of done. False when the worker did not take it.
  bool RunWrite(std::function<void()> work, std::function<void()> done);
  void BeginWrite();
  void EndWrite();
  void CloseWaitWindow();
  void ShowApplyError(const std::string& extra = {}) const;
  void BroadcastUpdate() const;
  void BindSettingsFileCommands();
  std::optional<std::string> PickSettingsFile(bool save);
  void LoadIoLinkSettings(const std::string& path);
  void LoadDeviceServerSettings(const std::string& path);
  int SaveIoLinkSettings(const std::string& path);
  int SaveDeviceServerSettings(const std::string& path);

  PropertiesDeps deps_;
  std::string name_;
  int rowIndex_ = -1;
  DeviceRecord working_;
  std::vector<std::string> protocolLines_;
  // The sections the last protocol-style read of the pages did not bring.
  ProtocolReadGaps protocolGaps_;
  std::vector<std::string> settingsLines_;
  std::string reachable_;
  std::string ioLinkConfigText_;
  int configStyle_ = 0;
  int rebootPending_ = 0;
  int confirmReboot_ = 0;
  Family family_ = Family::kOther;
  bool ready_ = false;
  bool applying_ = false;
  bool closeAfterWrite_ = false;
  bool markedOpen_ = false;
  int flashes_ = 0;
  int openMenus_ = 0;  // the Tools or Documentation menu is open

  wxNotebook* sheet_ = nullptr;
  wxStaticText* waitText_ = nullptr;
  wxBoxSizer* body_ = nullptr;
  wxBoxSizer* buttonRow_ = nullptr;
  static constexpr int kMinWidth = 520, kMinHeight = 360, kRowBorder = 4;
  std::vector<PropertyPage*> pages_;
  PropertyPage* generalPage_ = nullptr;  // the family's General page, when there is one
  CPleaseWaitDlg* applyWait_ = nullptr;  // the wait window of a running write
  CWebControlPage* webPage_ = nullptr;
  std::unique_ptr<WindowBusListener> busListener_;
  std::shared_ptr<DeviceWork> work_;
  wxTimer flashTimer_;  // ends the attention mark
};

struct ConsoleGlobals;
struct DeviceConfigServices;
// The web configuration's services over the console's objects, for the window's worker.
DeviceConfigServices WindowConfigServices(ConsoleGlobals& globals);
// POSTs an IO-Link master's configuration text to its "/api/config/data": the reply, nullopt
// when the master has no address or no connection opens.
std::optional<std::string> PostIoLinkConfigText(ConsoleGlobals& globals, const std::string& name,
                                                const std::string& text);

// Sets or clears the window manager's attention mark of a window (window_attention_gtk.cpp).
void SetAttentionMark(wxTopLevelWindow* window, bool on);

// The open properties window of a device, or null.
CDeviceDlg* FindPropertiesWindow(const std::string& name);
// Every open properties window, oldest first.
std::vector<CDeviceDlg*> PropertiesWindows();

}  // namespace lh::console
