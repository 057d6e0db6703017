// The main window's commands on devices (reboot, Telnet/SSH) and the enabling of every
// command from the active view and its selection.
#pragma once

#include "core/base/core_services.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "mainwindow/command_enabling.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxUpdateUIEvent;
class wxWindow;

namespace lh::console {

class CMainFrame;
class CUIStruct;
class CommandDialogs;

// What the enabling rules read, from the frame's views as they are now with `active` as the
// active view.
CommandContext CurrentCommandContext(CMainFrame& frame, wxWindow* active);

// The Telnet/SSH client's argument vector: "-ssh" or "-telnet", the host as one argument
// whatever it holds, "-P" and the port.
std::vector<std::string> TelnetSshArguments(const std::string& client, bool ssh, const std::string& host,
                                            const std::string& port);
// The client: a "putty" in the program folder, else the one found on PATH.
std::string TelnetSshClient(const std::string& programFolder, const std::string& pathClient);

// The dialogs of the device commands; the stock one shows the real dialogs.
class DeviceCommandDialogs {
 public:
  struct TelnetChoice {
    bool ssh = false;
    std::string port;
  };
  virtual ~DeviceCommandDialogs() = default;
  virtual std::optional<TelnetChoice> TelnetSshSettings(wxWindow* parent) = 0;
  // An existing file to open; none when cancelled.
  virtual std::optional<std::string> PickFileToOpen(wxWindow* parent, const std::string& title,
                                                    const std::string& filter) = 0;
  // Where to save (overwrite confirmed); none when cancelled.
  virtual std::optional<std::string> PickFileToSave(wxWindow* parent, const std::string& title,
                                                    const std::string& filter, const std::string& extension) = 0;
  struct AssignIpChoice {
    std::string start;
    std::string mask;     // empty: left as it is
    std::string gateway;  // empty: left as it is
    bool same = false;    // every device the start address
  };
  virtual std::optional<AssignIpChoice> AssignIp(wxWindow* parent, const CUIStruct& table, int deviceCount) = 0;
  // Change Detection Type: 1 LOCAL, 0 REMOTE; none when cancelled.
  virtual std::optional<int> DetectionType(wxWindow* parent) = 0;
  // Yes / No with the icon given; true for Yes.
  virtual bool AskYesNo(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) = 0;
};

// The real dialogs.
DeviceCommandDialogs& StockDeviceCommandDialogs();

// How Assign IP reaches a device: a LOCAL one by layer 2 with its row's settings (true when
// sent), a REMOTE one through its web interface in the form its firmware takes.
struct IpWriters {
  std::function<bool(const std::string& name)> local;
  std::function<IpSettingsWrite(const std::string& name, const std::string& address, const std::string& mask,
                                const std::string& gateway)>
      remote;
};

// The firmware filter offered for a view's SelectionKinds.
std::string FirmwareFilter(const std::string& selectionKinds);

// Sends a firmware file to one device of a kind; non-zero on success. May throw.
using FirmwareUpload = std::function<int(int kind, const std::string& path, const std::string& name)>;

class CDeviceCommands {
 public:
  CDeviceCommands(CMainFrame& frame, CommandDialogs& dialogs, MessageBoxService* boxes, std::string programFolder,
                  std::string telnetClient);
  ~CDeviceCommands();

  // True when the command is one of these.
  bool OnCommand(int command);
  // The update handler of every command from 1012 to 32876.
  void OnUpdateCommands(wxUpdateUIEvent& event);

  void OnRebootDevices();
  void OnTelnetSsh();
  void OnUploadFirmware();
  void OnWebpage();
  void OnResetFactoryDefault();
  void OnTracker(bool on);
  void OnChangeDetectionType();
  void OnSaveDiagnostics();
  void OnSaveConfiguration();
  void OnLoadConfiguration();
  void OnAssignMultipleIP();
  bool UploadRunning() const { return uploading_; }

  // Null: the real dialogs.
  void SetDialogs(DeviceCommandDialogs* dialogs);
  // Null: the device families' own uploads.
  void SetFirmwareUpload(FirmwareUpload upload) { upload_ = std::move(upload); }
  // Null members: the device-server layers.
  void SetIpWriters(IpWriters writers) { ipWriters_ = std::move(writers); }
  // The pause after the upload before the progress window closes.
  void SetUploadCloseDelay(std::chrono::milliseconds delay) { uploadCloseDelay_ = delay; }

 private:
  void LogApp(const std::string& text);
  void SetStatusCell(const std::string& name, const std::string& text);
  void Box(const std::string& text, const std::string& title, BoxIcon icon);
  DeviceCommandDialogs& Dialogs();
  int UploadToDevice(int kind, const std::string& path, const std::string& name);
  // The selected list rows' names when the list is active, else the tree's current item.
  std::vector<std::string> TargetNames(bool* fromList) const;
  void Panes(const std::string& state, const std::string& message);
  void RebuildList();
  void LogDeviceEvent(const std::string& name, const std::string& ending);

  CMainFrame& frame_;
  CommandDialogs& dialogs_;
  MessageBoxService* boxes_;
  std::string programFolder_;
  std::string telnetClient_;
  DeviceCommandDialogs* deviceDialogs_ = nullptr;
  FirmwareUpload upload_;
  IpWriters ipWriters_;
  std::chrono::milliseconds uploadCloseDelay_{1000};
  bool uploading_ = false;
};

}  // namespace lh::console
