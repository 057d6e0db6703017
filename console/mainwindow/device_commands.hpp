// The main window's commands on devices (reboot, Telnet/SSH) and the enabling of every
// command from the active view and its selection.
#pragma once

#include "command_enabling.hpp"
#include "core_services.hpp"

#include <optional>
#include <string>
#include <vector>

class wxUpdateUIEvent;
class wxWindow;

namespace lh::console {

class CMainFrame;
class CommandDialogs;

// What the enabling rules read, taken from the frame's views as they are now.
CommandContext CurrentCommandContext(CMainFrame& frame);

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
};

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

  // Null: the real dialogs.
  void SetDialogs(DeviceCommandDialogs* dialogs);

 private:
  void LogApp(const std::string& text);
  void SetStatusCell(const std::string& name, const std::string& text);
  void Box(const std::string& text, const std::string& title, BoxIcon icon);

  CMainFrame& frame_;
  CommandDialogs& dialogs_;
  MessageBoxService* boxes_;
  std::string programFolder_;
  std::string telnetClient_;
  DeviceCommandDialogs* deviceDialogs_ = nullptr;
};

}  // namespace lh::console
