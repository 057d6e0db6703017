// The main window's Properties command. The windows themselves come from the opener that the
// program sets (the properties library is built on this one).
#include "device_table.hpp"
#include "gui_helpers.hpp"
#include "list_view.hpp"
#include "main_frame.hpp"
#include "properties_opener.hpp"
#include "registered_messages.hpp"
#include "tree_view.hpp"

namespace lh::console {
namespace {
PropertiesOpener* gOpener = nullptr;
}  // namespace

void SetPropertiesOpener(PropertiesOpener* opener) { gOpener = opener; }
PropertiesOpener* GetPropertiesOpener() { return gOpener; }

void CMainFrame::OnProperties() {
  wxWindow* active = ActiveView();
  const bool fromList = active == views_.list;
  std::vector<std::string> names;
  if (fromList) {
    names = views_.list->SelectedNames();
  } else if (active == views_.tree) {
    for (wxTreeItemId item = GetFirstSelectedTreeItem(); item.IsOk(); item = GetNextSelectedTreeItem(item))
      names.push_back(views_.tree->NodeNameOfItem(item));
  }
  for (const std::string& name : names) {
    if (globals_.DeviceTable.IsPropertiesWindowOpen(name)) {
      globals_.FlashTargetName = name;
      broadcaster_.PostToAllWindows(std::string(msgbus::msg::kFlashWindowTitle), 0, 0);
      continue;
    }
    if (gOpener) gOpener->OpenProperties(name, !fromList);
  }
}

}  // namespace lh::console
