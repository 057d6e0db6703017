/*
 * Connects the polling code, whose work can run on worker threads, with the main window, which may
 * be touched on the main thread alone. Status texts, notices and cursor changes are run at once on
 * the main thread or queued to it from a worker, and a queued task is dropped if the frame has
 * gone by the time it runs. PollingParts builds the layers for device servers, IO-Link masters and
 * switches together with the controller and wires them to one shared table, settings and event
 * log. MakePollingParts then gives the window a weak link to that whole, which workers and queued
 * tasks turn into a strong one for as long as they need it.
 */
#include "mainwindow/polling_window.hpp"

#include "core/table/model_tables.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/progress_window.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/utils.h>

#include <future>
#include <system_error>
#include <thread>

namespace lh::console {

// Can be called from either kind of thread. A worker queues the box and blocks until the user has
// closed it, so the main loop must be free to run meanwhile.
void MainThreadBoxes::ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) {
  if (!boxes_) return;
  if (wxIsMainThread() || !wxTheApp) {
    boxes_->ShowMessageBox(text, title, icon);
    return;
  }
  // The queued callable has to be copyable and a promise can only be moved, hence the shared
  // pointer.
  auto shown = std::make_shared<std::promise<void>>();
  std::future<void> done = shown->get_future();
  wxTheApp->CallAfter([this, text, title, icon, shown] {
    boxes_->ShowMessageBox(text, title, icon);
    shown->set_value();
  });
  // The wait also keeps this object in use until the queued call, which refers to it, is done.
  done.wait();
}

CMainFramePolling::CMainFramePolling(CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes)
    : frame_(&frame), globals_(globals), boxes_(boxes) {}

// On the main thread the task has finished when this returns; from a worker it has merely been
// queued. Tasks therefore capture their arguments by value.
void CMainFramePolling::OnMainThread(std::function<void()> task) {
  if (wxIsMainThread()) {
    if (frame_) task();
    return;
  }
  CallAfter(std::move(task));
}

void CMainFramePolling::CallAfter(std::function<void()> task) {
  if (!wxTheApp) return;
  // The parts stay alive until the task has run or been dropped.
  std::shared_ptr<void> owner = owner_.lock();
  // The frame is tested when the task runs, not when it is queued, since the window can be
  // destroyed in between.
  wxTheApp->CallAfter([this, owner, task = std::move(task)] {
    if (frame_ && CMainFrame::Instance() == frame_) task();
  });
}

// The thread is detached and nobody joins it; the captured owner keeps the parts alive until the
// work returns. False means that the system could not start a thread and the work was not run.
bool CMainFramePolling::StartWorker(std::function<void()> work) {
  std::shared_ptr<void> owner = owner_.lock();
  try {
    std::thread([owner, work = std::move(work)] { work(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Works on the frame's timer directly, without a hand-over, so it is to be called on the main
// thread. The same holds for StopTimer and for the tree and list calls below.
void CMainFramePolling::StartTimer(int milliseconds) {
  if (frame_) frame_->timer_.Start(milliseconds);
}

void CMainFramePolling::StopTimer() {
  if (frame_) frame_->timer_.Stop();
}

void CMainFramePolling::SetStatusPaneText(int pane, const std::string& text, bool repaint) {
  OnMainThread([this, pane, text, repaint] { frame_->SetStatusPaneText(pane, text, repaint); });
}

void CMainFramePolling::SetStatusPaneText(int pane, const std::string& text) { SetStatusPaneText(pane, text, true); }

void CMainFramePolling::RefreshTreeLabels() {
  if (frame_) frame_->ViewRefresh().UpdateTreeCounts();
}

void CMainFramePolling::RebuildList() {
  if (frame_) frame_->RebuildList();
}

void CMainFramePolling::RebuildTree() {
  if (frame_) frame_->RebuildTree();
}

void CMainFramePolling::RedrawNow() {
  if (frame_) frame_->RedrawNow();
}

ActiveView CMainFramePolling::GetActiveView() {
  if (!frame_) return ActiveView::kOther;
  const wxWindow* active = frame_->ActiveView();
  // The null test matters because the list may not exist: without it, no active view would compare
  // equal to a missing list.
  if (active != nullptr && active == frame_->Views().list) return ActiveView::kList;
  if (active != nullptr && active == frame_->Views().tree) return ActiveView::kTree;
  return ActiveView::kOther;
}

std::vector<std::string> CMainFramePolling::SelectedListNames() {
  // The rows' node names, never their cut labels.
  if (!frame_ || !frame_->Views().list) return {};
  return frame_->Views().list->SelectedNames();
}

std::vector<std::string> CMainFramePolling::SelectedTreeNames() {
  std::vector<std::string> names;
  if (frame_) frame_->ViewRefresh().GetSelectedTreeItemNames(names);
  return names;
}

void CMainFramePolling::RunScanNetworkDialog() {
  if (!frame_) return;
  // The dialog gets the scan steps set by PollingParts and runs its work under the progress
  // window.
  CScanNetworkDlg dlg(
      frame_, globals_.Settings, scanSteps_,
      [this](const std::function<void()>& work) { RunUnderProgressWindow(work); }, DialogAsk{boxes_, {}});
  dlg.RunModal();
}

void CMainFramePolling::RunUnderProgressWindow(const std::function<void()>& work) {
  CProgressThread::Create()->Run(work);
}

// Sleeping on the main thread would stop painting and input, so there the frame does the waiting.
// A worker can simply sleep.
void CMainFramePolling::Wait(std::chrono::milliseconds duration) {
  if (wxIsMainThread() && frame_) {
    frame_->Wait(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void CMainFramePolling::ShowBox(const std::string& text, const std::string& title, BoxIcon icon) {
  if (boxes_) boxes_->ShowMessageBox(text, title, icon);
}

void CMainFramePolling::SetCurrentFolder(const std::string& name) {
  OnMainThread([this, name] { frame_->SetCurrentFolder(name); });
}

// The full qualification is needed: inside this class the bare name would find this method and
// call itself without end.
void CMainFramePolling::SetProgressText(const std::string& text) { ::lh::console::SetProgressText(text); }

void CMainFramePolling::BeginWaitCursor() {
  OnMainThread([] { wxBeginBusyCursor(); });
}

void CMainFramePolling::EndWaitCursor() {
  OnMainThread([] {
    // Ending a busy cursor that was never begun is an error in the framework, so a surplus call is
    // ignored.
    if (wxIsBusy()) wxEndBusyCursor();
  });
}

// Shows a text for a fixed time and returns when that time is over. On the main thread the window
// is gone by then; from a worker its removal has just been queued.
void CMainFramePolling::ShowNotice(const std::string& text, std::chrono::milliseconds duration) {
  if (wxIsMainThread()) {
    if (!frame_) return;
    CPleaseWaitDlg* dlg = ShowPleaseWait(frame_, true);
    dlg->SetText(wxString::FromUTF8(text));
    frame_->Wait(duration, dlg);
    dlg->Destroy();
    return;
  }
  // The window lives on the main thread; this thread waits out its time.
  auto dlg = std::make_shared<CPleaseWaitDlg*>(nullptr);
  // Both tasks share the slot that holds the window pointer. They run on the main thread in the
  // order queued, so it needs no lock, and the second finds null if no window was made.
  OnMainThread([this, dlg, text] {
    *dlg = ShowPleaseWait(frame_, true);
    (*dlg)->SetText(wxString::FromUTF8(text));
  });
  std::this_thread::sleep_for(duration);
  OnMainThread([dlg] {
    if (*dlg) (*dlg)->Destroy();
  });
}

// Several operations can share one window. Two overlapping users take the count through 1, 2, 1,
// 0: the first Show creates the window and the last Close destroys it. The count is changed on the
// main thread, so it is a plain number.
void CMainFramePolling::Show() {
  OnMainThread([this] {
    if (pleaseWaitUsers_++ == 0) pleaseWait_ = ShowPleaseWait(frame_, false);
  });
}

void CMainFramePolling::Close() {
  OnMainThread([this] {
    // A Close without a matching Show leaves the count at zero.
    if (pleaseWaitUsers_ > 0 && --pleaseWaitUsers_ == 0 && pleaseWait_) {
      pleaseWait_->Destroy();
      pleaseWait_ = nullptr;
    }
  });
}

// The parameter boxes hides the member of the same name. The window receives the plain service,
// while the layers receive this->boxes, the wrapper that brings a message box from a worker to the
// main thread.
PollingParts::PollingParts(CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes,
                           DeviceServerProtocol* protocol, SecureInfoSource* secure, std::atomic<int>& busy,
                           std::string defaultSessionPath, std::function<bool()> closePendingTick,
                           DeviceServerTimings deviceServerTimings, PollingTimings pollingTimings,
                           IoLinkProtocol* ioLinkProtocol, SwitchProtocol* switchProtocol, SwitchTimings switchTimings,
                           IoLinkTimings ioLinkTimings)
    : window(frame, globals, boxes),
      boxes(boxes),
      deviceServers(
          [&] {
            DeviceServerServices s;
            s.table = &globals.DeviceTable;
            s.settings = &globals.Settings;
            s.eventLog = &globals.EventLog;
            s.boxes = &this->boxes;
            s.protocol = protocol;
            s.secure = secure;
            // The layer reports its progress through the window, which moves it to the main
            // thread.
            s.ui = &window;
            return s;
          }(),
          std::move(deviceServerTimings)),
      ioLink(
          [&] {
            IoLinkServices s;
            s.table = &globals.DeviceTable;
            s.settings = &globals.Settings;
            s.eventLog = &globals.EventLog;
            s.boxes = &this->boxes;
            s.protocol = ioLinkProtocol;
            s.http = &globals.HttpSession;
            s.ui = &window;
            // The window serves the IO-Link layer in two roles, for status output and for the
            // counted please-wait window.
            s.pleaseWait = &window;
            return s;
          }(),
          std::move(ioLinkTimings)),
      switches(switchProtocol ? std::make_unique<CSwitchLayer>(
                                    [&] {
                                      // The switch layer exists only when a switch protocol was
                                      // supplied; later code tests the pointer before using it.
                                      SwitchServices s;
                                      s.table = &globals.DeviceTable;
                                      s.settings = &globals.Settings;
                                      s.eventLog = &globals.EventLog;
                                      s.boxes = &this->boxes;
                                      s.protocol = switchProtocol;
                                      s.ui = &window;
                                      return s;
                                    }(),
                                    std::move(switchTimings))
                              : nullptr),
      webConfig([&] {
        DeviceConfigServices s;
        s.table = &globals.DeviceTable;
        s.settings = &globals.Settings;
        s.eventLog = &globals.EventLog;
        s.http = &globals.HttpSession;
        s.wait = &configWait;
        s.selector = &fieldSelector;
        s.boxes = &this->boxes;
        // Writing addresses this way is an optional ability of the protocol object. The cast gives
        // null when it is absent, or when there is no protocol at all.
        s.layer2 = dynamic_cast<Layer2IpWriter*>(protocol);
        s.portCount = [this](const std::string& name) { return deviceServers.GetModelPortCount(name); };
        return s;
      }()),
      maintenance([&] {
        DeviceMaintenanceServices s;
        s.table = &globals.DeviceTable;
        s.settings = &globals.Settings;
        s.eventLog = &globals.EventLog;
        // Maintenance and secure reboot are optional in the same manner, so either pointer may be
        // null.
        s.protocol = dynamic_cast<DeviceServerMaintenanceProtocol*>(protocol);
        s.secure = dynamic_cast<SecureRebootTarget*>(secure);
        s.http = &globals.HttpSession;
        s.ui = &window;
        return s;
      }()),
      controller(
          window,
          [&] {
            PollingObjects o;
            o.settings = &globals.Settings;
            o.table = &globals.DeviceTable;
            o.eventLog = &globals.EventLog;
            // The busy flag belongs to the caller and is shared by address, so it has to outlive
            // the controller.
            o.busy = &busy;
            o.defaultSessionPath = std::move(defaultSessionPath);
            o.closePendingTick = std::move(closePendingTick);
            o.sessionEnding = [&frame] { return frame.SessionEnding(); };
            return o;
          }(),
          [&] {
            PollingSteps steps;
            steps.pollDeviceServers = [this] { return deviceServers.PollDeviceServers(); };
            steps.ambrellePollAll = [] { return AmbrellePollAll(); };
            steps.scanNetwork = [this] { return deviceServers.ScanNetwork(); };
            steps.ambrelleScanNetwork = [] { return AmbrelleScanNetwork(); };
            // A step without its protocol is left empty rather than set to a function that does
            // nothing. The steps capture this, so the parts must stay at one address.
            if (ioLinkProtocol) {
              steps.ioLinkPollAll = [this] { return ioLink.IOLinkPollAll(); };
              steps.ioLinkScanNetwork = [this] { return ioLink.IOLinkScanNetwork(); };
            }
            // Reads the finished member, so switches has to be initialised before controller.
            if (switches) {
              steps.scanSwitches = [this] { return switches->ScanSwitches(); };
              steps.scanNetworkForSwitches = [this] { return switches->ScanNetworkForSwitches(); };
            }
            return steps;
          }(),
          pollingTimings) {
  // These links are made in the body, once the objects exist: device servers refer to maintenance,
  // and maintenance refers to the web configuration.
  maintenance.SetOtherOperations(&webConfig);
  deviceServers.SetOtherOperations(&maintenance);
  // The scan dialog is given the same scan methods as the controller, with the same conditions for
  // IO-Link and switches.
  ScanNetworkSteps scans;
  scans.deviceServers = [this] { return deviceServers.ScanNetwork(); };
  scans.ambrelle = [] { return AmbrelleScanNetwork(); };
  if (ioLinkProtocol) scans.ioLinkMasters = [this] { return ioLink.IOLinkScanNetwork(); };
  if (switches) scans.switches = [this] { return switches->ScanNetworkForSwitches(); };
  window.SetScanSteps(std::move(scans));
}

std::shared_ptr<PollingParts> MakePollingParts(CMainFrame& frame, ConsoleGlobals& globals, MessageBoxService* boxes,
                                               DeviceServerProtocol* protocol, SecureInfoSource* secure,
                                               std::atomic<int>& busy, std::string defaultSessionPath,
                                               std::function<bool()> closePendingTick,
                                               DeviceServerTimings deviceServerTimings, PollingTimings pollingTimings,
                                               IoLinkProtocol* ioLinkProtocol, SwitchProtocol* switchProtocol,
                                               SwitchTimings switchTimings, IoLinkTimings ioLinkTimings) {
  auto parts = std::make_shared<PollingParts>(frame, globals, boxes, protocol, secure, busy,
                                              std::move(defaultSessionPath), std::move(closePendingTick),
                                              std::move(deviceServerTimings), pollingTimings, ioLinkProtocol,
                                              switchProtocol, std::move(switchTimings), std::move(ioLinkTimings));
  // Cannot be done in the constructor, because the shared pointer does not exist until
  // construction is over. It has to precede the first worker or queued task, which would otherwise
  // hold nothing alive.
  parts->window.SetOwner(parts);
  return parts;
}

}  // namespace lh::console
