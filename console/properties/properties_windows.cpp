#include "properties_windows.hpp"

#include "console_globals.hpp"
#include "device_dlg.hpp"
#include "string_table.hpp"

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

void CPropertiesWindows::OpenProperties(const std::string& name, bool treeItem) {
  ConsoleGlobals& g = *deps_.globals;
  // Folders have no window (the command is off for them; the toolbar may still send it).
  if (g.DeviceTable.FindNodeIndex(name) < 0 || g.DeviceTable.GetNodeKind(name) == DeviceKind::Folder) return;
  const bool logging = g.Settings.EnableLogging && g.Settings.LogApplicationEvents;
  const bool refresh = g.DeviceTable.GetNodeStatus(name) != 0;
  if (refresh && !FindPropertiesWindow(name) && logging)
    g.EventLog.LogEvent(0, LoadResString(451) + "\"" + name + "\"");
  Open(name, refresh);
  if (logging) g.EventLog.LogEvent(0, LoadResString(treeItem ? 454 : 452) + "\"" + name + "\"");
}

void CPropertiesWindows::CloseAllProperties(std::chrono::milliseconds bound) {
  // The console is closing: no question, what was applied is on the devices already.
  for (CDeviceDlg* window : PropertiesWindows()) window->Destroy();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const auto& w : work_) w->WaitIdle(deadline);
}

std::size_t CPropertiesWindows::RunningWork() {
  return static_cast<std::size_t>(std::count_if(work_.begin(), work_.end(), [](const auto& w) { return w->Busy(); }));
}

}  // namespace lh::console
