// The main window's side of polling and of the device-family reports. CMainFrame owns one
// PollingParts through a shared pointer that every polling worker also holds, so a worker
// that ends while the window closes never reaches freed objects; whatever touches a window
// runs on the main thread, and only while the main frame still exists.
#pragma once

#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_maintenance.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/switch/switch_layer.hpp"
#include "core/table/family_ui.hpp"
#include "core/table/polling.hpp"
#include "mainwindow/scan_network_dlg.hpp"
#include "shared/field_selection_dlg.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace lh::console {

class CMainFrame;
struct ConsoleGlobals;

class CPleaseWaitDlg;

class CMainFramePolling : public PollingHost, public FamilyUi, public PleaseWaitWindow {
 public:
  CMainFramePolling(CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes);

  // Called when the frame goes: later hand-overs are dropped.
  void Detach() { frame_ = nullptr; }
  // Where StartWorker's threads take their share of the parts from.
  void SetOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // PollingHost
  void StartTimer(int milliseconds) override;
  void StopTimer() override;
  void SetStatusPaneText(int pane, const std::string& text, bool repaint) override;
  bool StartWorker(std::function<void()> work) override;
  void CallAfter(std::function<void()> task) override;
  void RefreshTreeLabels() override;
  void RebuildList() override;
  void RebuildTree() override;
  void RedrawNow() override;
  ActiveView GetActiveView() override;
  std::vector<std::string> SelectedListNames() override;
  std::vector<std::string> SelectedTreeNames() override;
  void RunScanNetworkDialog() override;
  void RunUnderProgressWindow(const std::function<void()>& work) override;
  void Wait(std::chrono::milliseconds duration) override;
  void ShowBox(const std::string& text, const std::string& title, BoxIcon icon) override;

  // FamilyUi
  void SetStatusPaneText(int pane, const std::string& text) override;
  void SetCurrentFolder(const std::string& name) override;
  void SetProgressText(const std::string& text) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void ShowNotice(const std::string& text, std::chrono::milliseconds duration) override;

  // PleaseWaitWindow: the "Please Wait ..." window of a master's web read, not topmost; one
  // window while any read runs.
  void Show() override;
  void Close() override;

  // The family scans the Scan Network dialog offers.
  void SetScanSteps(ScanNetworkSteps steps) { scanSteps_ = std::move(steps); }

 private:
  // Runs task on the main thread: at once there, else later; dropped once the frame is gone.
  void OnMainThread(std::function<void()> task);

  CMainFrame* frame_;
  ConsoleGlobals& globals_;
  MessageBoxService* boxes_;
  std::weak_ptr<void> owner_;
  ScanNetworkSteps scanSteps_;
  CPleaseWaitDlg* pleaseWait_ = nullptr;  // main thread only
  int pleaseWaitUsers_ = 0;
};

// Message boxes asked for on a worker thread are shown on the main thread; the worker waits
// for the answer, as the Windows console's scanning thread waited for its box.
class MainThreadBoxes : public MessageBoxService {
 public:
  explicit MainThreadBoxes(MessageBoxService* boxes) : boxes_(boxes) {}
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override;

 private:
  MessageBoxService* boxes_;
};

// The device-server layer, the window's side and the polling controller, kept together.
struct PollingParts {
  PollingParts(CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes, DeviceServerProtocol* protocol,
               SecureInfoSource* secure, std::atomic<int>& busy, std::string defaultSessionPath,
               std::function<bool()> closePendingTick, DeviceServerTimings deviceServerTimings,
               PollingTimings pollingTimings, IoLinkProtocol* ioLinkProtocol = nullptr,
               SwitchProtocol* switchProtocol = nullptr, SwitchTimings switchTimings = {},
               IoLinkTimings ioLinkTimings = {});
  CMainFramePolling window;
  MainThreadBoxes boxes;
  CDeviceServerLayer deviceServers;
  CIoLinkLayer ioLink;
  std::unique_ptr<CSwitchLayer> switches;  // null without BFLib
  // The web configuration behind the device servers' load and save.
  WxFieldSelector fieldSelector;
  WxConfigWait configWait;
  CDeviceServerConfig webConfig;
  // Reboot, IP settings, boot loader time-out and firmware upload of device servers.
  CDeviceServerMaintenance maintenance;
  CPollingController controller;
};

std::shared_ptr<PollingParts> MakePollingParts(
    CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes, DeviceServerProtocol* protocol,
    SecureInfoSource* secure, std::atomic<int>& busy, std::string defaultSessionPath,
    std::function<bool()> closePendingTick, DeviceServerTimings deviceServerTimings = {},
    PollingTimings pollingTimings = {}, IoLinkProtocol* ioLinkProtocol = nullptr,
    SwitchProtocol* switchProtocol = nullptr, SwitchTimings switchTimings = {}, IoLinkTimings ioLinkTimings = {});

}  // namespace lh::console
