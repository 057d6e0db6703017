// The main window's device commands and its command enabling.
#include "device_commands.hpp"

#include "command_dialogs.hpp"
#include "command_ids.hpp"
#include "device_table.hpp"
#include "gui_helpers.hpp"
#include "list_view.hpp"
#include "main_frame.hpp"
#include "small_dialogs.hpp"
#include "status_bar.hpp"
#include "tree_view.hpp"
#include "view_refresh.hpp"

#include <wx/event.h>

#include <filesystem>

namespace lh::console {
namespace {

constexpr int kFirstCommand = 1012;
constexpr int kLastCommand = 32876;
constexpr int kStatusColumn = 5;
constexpr int kIpColumn = 2;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::vector<std::string> SelectedTreeNames(const CLHTreeView& tree) {
  std::vector<std::string> names;
  for (wxTreeItemId item = GetFirstSelectedTreeItem(); item.IsOk(); item = GetNextSelectedTreeItem(item))
    names.push_back(tree.NodeNameOfItem(item));
  return names;
}

class StockDeviceDialogs : public DeviceCommandDialogs {
 public:
  std::optional<TelnetChoice> TelnetSshSettings(wxWindow* parent) override {
    CTelnetSshSettings dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return TelnetChoice{dlg.Protocol() == 1, dlg.Port()};
  }
};

StockDeviceDialogs& Stock() {
  static StockDeviceDialogs dialogs;
  return dialogs;
}

}  // namespace

CommandContext CurrentCommandContext(CMainFrame& frame) {
  CommandContext c;
  const ConsoleViews& v = frame.Views();
  wxWindow* active = frame.ActiveView();
  c.currentItem = frame.CurrentItem();
  std::string device;
  if (active != nullptr && active == v.list) {
    c.view = CommandView::kList;
    c.selectionKinds = v.list->SelectionKinds;
    const std::vector<std::string> names = v.list->SelectedNames();
    c.selectedCount = static_cast<int>(names.size());
    if (names.size() == 1) device = names.front();
  } else if (active != nullptr && active == v.tree) {
    c.view = CommandView::kTree;
    c.selectionKinds = v.tree->SelectionKinds;
    const std::vector<std::string> names = SelectedTreeNames(*v.tree);
    c.selectedCount = static_cast<int>(names.size());
    if (names.size() == 1) device = names.front();
  } else {
    // No view holds the focus (a box or a menu has it): the detail panes' rules, which keep
    // every selection command off.
    c.view = CommandView::kDetail;
  }
  if (!device.empty()) {
    if (auto node = frame.ViewRefresh().Globals().DeviceTable.GetNode(device))
      c.capabilityFlags = node->CapabilityFlags;
  }
  return c;
}

std::vector<std::string> TelnetSshArguments(const std::string& client, bool ssh, const std::string& host,
                                            const std::string& port) {
  return {client, ssh ? "-ssh" : "-telnet", host, "-P", port};
}

std::string TelnetSshClient(const std::string& programFolder, const std::string& pathClient) {
  if (!programFolder.empty()) {
    const std::filesystem::path own = std::filesystem::path(programFolder) / "putty";
    std::error_code ec;
    if (std::filesystem::is_regular_file(own, ec)) return own.string();
  }
  return pathClient;
}

CDeviceCommands::CDeviceCommands(CMainFrame& frame, CommandDialogs& dialogs, MessageBoxService* boxes,
                                 std::string programFolder, std::string telnetClient)
    : frame_(frame),
      dialogs_(dialogs),
      boxes_(boxes),
      programFolder_(std::move(programFolder)),
      telnetClient_(std::move(telnetClient)) {}

CDeviceCommands::~CDeviceCommands() = default;

void CDeviceCommands::SetDialogs(DeviceCommandDialogs* dialogs) { deviceDialogs_ = dialogs; }

bool CDeviceCommands::OnCommand(int command) {
  switch (command) {
    case cmd::kReboot: OnRebootDevices(); return true;
    case cmd::kTelnetSsh: OnTelnetSsh(); return true;
    default: return false;
  }
}

void CDeviceCommands::OnUpdateCommands(wxUpdateUIEvent& event) {
  const int command = cmd::FromWx(event.GetId());
  if (command < kFirstCommand || command > kLastCommand) {
    event.Skip();
    return;
  }
  event.Enable(IsCommandEnabled(CurrentCommandContext(frame_), command));
}

void CDeviceCommands::LogApp(const std::string& text) {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  if (g.Settings.EnableLogging && g.Settings.LogApplicationEvents) g.EventLog.LogEvent(0, text);
}

void CDeviceCommands::Box(const std::string& text, const std::string& title, BoxIcon icon) {
  if (boxes_) boxes_->ShowMessageBox(text, title, icon);
}

void CDeviceCommands::SetStatusCell(const std::string& name, const std::string& text) {
  CLHListView* list = frame_.Views().list;
  if (!list) return;
  std::vector<ListRowView> rows = list->Rows();
  for (ListRowView& row : rows) {
    if (row.name == name) row.cells[kStatusColumn] = text;
  }
  list->ShowRows(std::move(rows));
}

void CDeviceCommands::OnRebootDevices() {
  if (!dialogs_.AskYesNo(&frame_, "Are you sure you want to REBOOT the selected device(s)?", "Confirm Reboot ..."))
    return;
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  frame_.SetStatusPaneText(kPaneMessages, "Rebooting ...", true);
  frame_.SetStatusPaneText(kPaneState, "Busy", true);
  auto reboot = [&](const std::string& name) {
    LogApp("User issued the \"Reboot\" command for device " + Quoted(name));
    return table.RebootNode(name) != 0;
  };
  if (active == v.list) {
    for (const std::string& name : v.list->SelectedNames())
      SetStatusCell(name, reboot(name) ? "Rebooting" : "Failed to reboot");
  } else if (active == v.tree && v.tree->Caret().IsOk()) {
    reboot(v.tree->NodeNameOfItem(v.tree->Caret()));
  }
  frame_.SetStatusPaneText(kPaneMessages, "", true);
  frame_.SetStatusPaneText(kPaneState, "Ready ", true);
}

void CDeviceCommands::OnTelnetSsh() {
  DeviceCommandDialogs& dialogs = deviceDialogs_ ? *deviceDialogs_ : Stock();
  const auto choice = dialogs.TelnetSshSettings(&frame_);
  if (!choice) return;
  CLHListView* list = frame_.Views().list;
  if (!list) return;
  const std::string client = TelnetSshClient(programFolder_, telnetClient_);
  const std::vector<ListRowView>& rows = list->Rows();
  for (int row : list->SelectedRows()) {
    if (row < 0 || row >= static_cast<int>(rows.size())) continue;
    const ListRowView& r = rows[static_cast<std::size_t>(row)];
    if (!StartProgram(TelnetSshArguments(client, choice->ssh, r.cells[kIpColumn], choice->port))) {
      Box("Unable to open a Telnet/SSH Session!\t\n", "Error ...", BoxIcon::kError);
    } else {
      LogApp("Opened a Telnet/SSH Session for device " + Quoted(r.name));
    }
  }
}

}  // namespace lh::console
