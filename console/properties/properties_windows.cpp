#include "properties/properties_windows.hpp"

#include "core/base/core_services.hpp"
#include "properties/device_dlg.hpp"
#include "shared/console_globals.hpp"

#include <wx/app.h>

#include <algorithm>

namespace lh::console {

CPropertiesWindows::~CPropertiesWindows() {
  if (GetPropertiesOpener() == this) SetPropertiesOpener(nullptr);
}

CDeviceDlg* CPropertiesWindows::Open(const std::string& name, bool refresh) {
  if (CDeviceDlg* open = FindPropertiesWindow(name)) {
    open->FlashTitle();
    return open;
  }
  auto* window = new CDeviceDlg(deps_, name, refresh);
  work_.erase(std::remove_if(work_.begin(), work_.end(), [](const auto& w) { return !w->Busy(); }), work_.end());
  work_.push_back(window->Work());
  window->Show();
  return window;
}

void CPropertiesWindows::OpenProperties(const std::string& name) {
  ConsoleGlobals& g = *deps_.globals;
  // Folders have no window (the command is off for them; the toolbar may still send it).
  if (g.DeviceTable.FindNodeIndex(name) < 0 || g.DeviceTable.GetNodeKind(name) == DeviceKind::Folder) return;
  Open(name, false);
}

void CPropertiesWindows::CloseAllProperties(std::chrono::milliseconds bound) {
  // The console is closing: no question, what was applied is on the devices already. A reboot
  // an Apply left pending is still done, and waited for like any other device work.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<std::pair<std::string, std::shared_ptr<DeviceWork>>> reboots;
  std::vector<std::string> failed;
  for (CDeviceDlg* window : PropertiesWindows()) {
    if (window->Applying()) {
      // The write's end decides whether a reboot is pending.
      window->Work()->WaitIdle(deadline);
      if (wxTheApp) wxTheApp->ProcessPendingEvents();
    }
    if (window->RebootPending()) {
      const std::string name = window->WorkingCopy().Name;
      if (window->RebootPendingDevice())
        reboots.emplace_back(name, window->Work());
      else
        failed.push_back(name);
    }
    work_.push_back(window->Work());
    window->Destroy();
  }
  for (const auto& w : work_) w->WaitIdle(deadline);
  for (const auto& [name, work] : reboots)
    if (!work->WaitIdle(deadline)) failed.push_back(name);
  for (const std::string& name : failed)
    if (deps_.boxes)
      deps_.boxes->ShowMessageBox("The device \"" + name +
                                      "\" could not be rebooted before the console closed.\nReboot it to make "
                                      "its new settings take effect.",
                                  "Apply Changes ...", BoxIcon::kError);
}

std::size_t CPropertiesWindows::RunningWork() {
  return static_cast<std::size_t>(std::count_if(work_.begin(), work_.end(), [](const auto& w) { return w->Busy(); }));
}

}  // namespace lh::console
