// The main window's Properties command. The windows themselves come from the opener that the
// program sets (the properties library is built on this one).
#include "core/base/string_table.hpp"
#include "core/table/device_table.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/tree_view.hpp"
#include "registered_messages.hpp"
#include "shared/gui_helpers.hpp"
#include "shared/properties_opener.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace lh::console {
namespace {
constexpr int kStatusColumn = 5;
}  // namespace

void CMainFrame::RunWhileWaiting(const std::string& text, const std::function<void()>& work) {
  CPleaseWaitDlg* wait = ShowPleaseWait(this, true);
  wait->SetText(wxString::FromUTF8(text));
  // A close asked for meanwhile waits for the work; the timer's work waits too.
  ++BusyFlag();
  ++waiting_;
  std::atomic<bool> done{false};
  const auto run = [&] {
    try {
      work();
    } catch (...) {
      // A device that threw was not refreshed; the command goes on.
    }
    done = true;
  };
  std::thread worker;
  try {
    worker = std::thread(run);
  } catch (const std::system_error&) {
    run();
  }
  YieldWhile(wait, [&done] { return !done; });
  if (worker.joinable()) worker.join();
  LeaveWait();
  --BusyFlag();
  wait->Destroy();
  if (core_.ClosePending()) CallAfter([this] { OnCloseMainFrame(); });
}

void CMainFrame::YieldWhile(wxWindow* shown, const std::function<bool()>& more) {
  // Painting, timers and the workers' calls to this thread go on; the user's input to the
  // console's windows waits (they are disabled as under a modal window).
  wxWindowDisabler disabler(shown);
  while (more()) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
      loop->YieldFor(wxEVT_CATEGORY_ALL);
    else if (wxTheApp)
      wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CMainFrame::OnProperties() {
  // Posted again while a refresh of this command waits: the first one goes on.
  if (waiting_ > 0) return;
  wxWindow* active = ActiveView();
  const bool fromList = active == views_.list;
  std::vector<std::string> names;
  std::vector<std::string> statusTexts;
  if (fromList) {
    names = views_.list->SelectedNames();
    const std::vector<ListRowView> rows = views_.list->Rows();
    for (const std::string& name : names) {
      std::string status;
      for (const ListRowView& row : rows)
        if (row.name == name) status = row.cells[kStatusColumn];
      statusTexts.push_back(status);
    }
  } else if (active == views_.tree) {
    for (wxTreeItemId item = GetFirstSelectedTreeItem(); item.IsOk(); item = GetNextSelectedTreeItem(item))
      names.push_back(views_.tree->NodeNameOfItem(item));
  }
  const auto log = [this](const std::string& text) {
    if (globals_.Settings.EnableLogging && globals_.Settings.LogApplicationEvents) globals_.EventLog.LogEvent(0, text);
  };
  bool changed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    CUIStruct& table = globals_.DeviceTable;
    if (table.IsPropertiesWindowOpen(name)) {
      globals_.FlashTargetName = name;
      broadcaster_.PostToAllWindows(std::string(msgbus::msg::kFlashWindowTitle), 0, 0);
      continue;
    }
    const bool onLine = fromList ? statusTexts[i] != "OFF-LINE" : table.GetNodeStatus(name) != 0;
    if (onLine) {
      const std::string quoted = "\"" + name + "\"";
      log(LoadResString(451) + quoted);
      bool refreshed = false;
      RunWhileWaiting(LoadResString(450), [&table, &name, &refreshed] { refreshed = table.RefreshNode(name, 1) != 0; });
      changed = changed || refreshed;
    }
    if (PropertiesOpener* opener = GetPropertiesOpener()) opener->OpenProperties(name);
    log(LoadResString(fromList ? 452 : 454) + "\"" + name + "\"");
  }
  if (changed) {
    globals_.DeviceTable.RecountChildDevices();
    refresh_.RebuildDeviceList();
    refresh_.RefreshTree();
  }
}

}  // namespace lh::console
