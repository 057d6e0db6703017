// The main window's device commands and its command enabling.
#include "mainwindow/device_commands.hpp"

#include "core/base/console_helpers.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/table/device_table.hpp"
#include "mainwindow/command_dialogs.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/polling_window.hpp"
#include "mainwindow/progress_window.hpp"
#include "mainwindow/small_dialogs.hpp"
#include "mainwindow/status_bar.hpp"
#include "mainwindow/tree_view.hpp"
#include "mainwindow/view_refresh.hpp"
#include "registered_messages.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/event.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <cstdio>
#include <filesystem>

namespace lh::console {
namespace {

// The range is inclusive at both ends and is compared after cmd::FromWx has converted the wx id,
// so both limits are in the program's own numbering.
constexpr int kFirstCommand = 1012;
constexpr int kLastCommand = 32876;
// Both column numbers are zero-based indexes into ListRowView::cells, so a row handed to
// SetStatusCell needs at least six cells.
constexpr int kStatusColumn = 5;
constexpr int kIpColumn = 2;
constexpr const char* kCloseAfterUpload = "Closing once the firmware upload has ended ...";

// Walks the tree's selection from item to item until an invalid id ends it; an empty selection
// gives an empty vector. CurrentCommandContext relies on the size of the result as the selection
// count.
std::vector<std::string> SelectedTreeNames(const CLHTreeView& tree) {
  std::vector<std::string> names;
  for (wxTreeItemId item = GetFirstSelectedTreeItem(); item.IsOk(); item = GetNextSelectedTreeItem(item))
    names.push_back(tree.NodeNameOfItem(item));
  return names;
}

// The dialogs used when SetDialogs has supplied no others. Where a dialog can be cancelled, the
// cancel comes back as an empty optional, which the command handlers take as "do nothing".
class StockDeviceDialogs : public DeviceCommandDialogs {
 public:
  std::optional<TelnetChoice> TelnetSshSettings(wxWindow* parent) override {
    CTelnetSshSettings dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    // Protocol 1 is SSH and other values are Telnet; the flag ends up as the -ssh or -telnet
    // switch in TelnetSshArguments.
    return TelnetChoice{dlg.Protocol() == 1, dlg.Port()};
  }
  std::optional<std::string> PickFileToOpen(wxWindow* parent, const std::string& title,
                                            const std::string& filter) override {
    return ChooseFileToOpen(parent, title, filter);
  }
  std::optional<std::string> PickFileToSave(wxWindow* parent, const std::string& title, const std::string& filter,
                                            const std::string& extension) override {
    return ChooseFileToSave(parent, title, filter, extension);
  }
  std::optional<AssignIpChoice> AssignIp(wxWindow* parent, const CUIStruct& table, int deviceCount) override {
    CAssignIPDlg dlg(parent, table, deviceCount);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return AssignIpChoice{dlg.StartAddress(), dlg.SubnetMask(), dlg.DefaultGateway(), dlg.SameAddress()};
  }
  std::optional<int> DetectionType(wxWindow* parent) override {
    CDetectionTypeDlg dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    // The dialog's position is turned into the stored detection type: the first entry (0) becomes
    // type 1, the local MAC mode, and another entry becomes type 0, the remote TCP mode.
    // OnChangeDetectionType and OnAssignMultipleIP both test for 1.
    return dlg.Selection() == 0 ? 1 : 0;
  }
  bool AskYesNo(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) override {
    // Icons other than warning and error, information included, are shown as a question mark,
    // since the box asks for an answer.
    const long style = icon == BoxIcon::kWarning ? wxICON_WARNING
                       : icon == BoxIcon::kError ? wxICON_ERROR
                                                 : wxICON_QUESTION;
    return AskBox(parent, text, title, wxYES_NO | style) == wxID_YES;
  }
};

// The object is built on first use and then shared by all callers. It has no fields, so one user
// of it cannot disturb another.
StockDeviceDialogs& Stock() {
  static StockDeviceDialogs dialogs;
  return dialogs;
}

}  // namespace

DeviceCommandDialogs& StockDeviceCommandDialogs() { return Stock(); }

// Builds the facts that IsCommandEnabled judges by. The active window is compared by pointer with
// the list and the tree, so focus in another window gives the detail view with no selection filled
// in.
CommandContext CurrentCommandContext(CMainFrame& frame, wxWindow* active) {
  CommandContext c;
  const ConsoleViews& v = frame.Views();
  c.currentItem = frame.CurrentItem();
  std::string device;
  if (active != nullptr && active == v.list) {
    c.view = CommandView::kList;
    c.selectionKinds = v.list->SelectionKinds;
    const std::vector<std::string> names = v.list->SelectedNames();
    c.selectedCount = static_cast<int>(names.size());
    // A device is named only when exactly one is selected. With two selected, selectedCount is 2,
    // device stays empty and the capability flags keep their default, so they can't come from an
    // arbitrary one of the two.
    if (names.size() == 1) device = names.front();
  } else if (active != nullptr && active == v.tree) {
    c.view = CommandView::kTree;
    c.selectionKinds = v.tree->SelectionKinds;
    const std::vector<std::string> names = SelectedTreeNames(*v.tree);
    c.selectedCount = static_cast<int>(names.size());
    if (names.size() == 1) device = names.front();
  } else {
    // A detail pane, or no view at all: every selection command off.
    c.view = CommandView::kDetail;
  }
  if (!device.empty()) {
    // The selected name may have no node in the table; the flags then keep their default as well.
    if (auto node = frame.ViewRefresh().Globals().DeviceTable.GetNode(device))
      c.capabilityFlags = node->CapabilityFlags;
  }
  return c;
}

// Picks the file filter from the selection's kinds string, which holds numbers each followed by a
// comma. "8," is tested before "4,", so for "4,8," the *.ipk and *.uImage filter wins. With
// neither present, both the *.vdpk and the *.bin filter are offered.
std::string FirmwareFilter(const std::string& kinds) {
  if (kinds.find("8,") != std::string::npos) return "Firmware (*.ipk ; *.uImage)|*.ipk;*.uImage||";
  if (kinds.find("4,") != std::string::npos) return "Firmware (*.bin)|*.bin||";
  return "Firmware (*.vdpk)|*.vdpk|Firmware (*.bin)|*.bin||";
}

std::vector<std::string> TelnetSshArguments(const std::string& client, bool ssh, const std::string& host,
                                            const std::string& port) {
  return {client, ssh ? "-ssh" : "-telnet", host, "-P", port};
}

// Prefers a client lying in the program folder: for "/opt/app" it looks for "/opt/app/putty". If
// the folder is empty or holds no such regular file, pathClient is returned unchanged.
std::string TelnetSshClient(const std::string& programFolder, const std::string& pathClient) {
  if (!programFolder.empty()) {
    const std::filesystem::path own = std::filesystem::path(programFolder) / "putty";
    std::error_code ec;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing, so the fallback below is reached.
    if (std::filesystem::is_regular_file(own, ec)) return own.string();
  }
  return pathClient;
}

// The frame and the command dialogs are kept by reference and must outlive this object. The
// message box service may be null, in which case Box shows nothing.
CDeviceCommands::CDeviceCommands(CMainFrame& frame, CommandDialogs& dialogs, MessageBoxService* boxes,
                                 std::string programFolder, std::string telnetClient)
    : frame_(frame),
      dialogs_(dialogs),
      boxes_(boxes),
      programFolder_(std::move(programFolder)),
      telnetClient_(std::move(telnetClient)) {}

CDeviceCommands::~CDeviceCommands() = default;

// The pointer is kept without ownership and must stay valid while set. Passing null brings back
// the stock dialogs, because Dialogs() decides on each call.
void CDeviceCommands::SetDialogs(DeviceCommandDialogs* dialogs) { deviceDialogs_ = dialogs; }

// True means that the command belongs here, not that it succeeded: a handler the user cancelled
// still counts as handled. False leaves the command to the caller.
bool CDeviceCommands::OnCommand(int command) {
  switch (command) {
    case cmd::kReboot: OnRebootDevices(); return true;
    case cmd::kTelnetSsh: OnTelnetSsh(); return true;
    case cmd::kUploadFirmware: OnUploadFirmware(); return true;
    case cmd::kWebpage: OnWebpage(); return true;
    case cmd::kResetFactoryDefault: OnResetFactoryDefault(); return true;
    case cmd::kTrackerOn: OnTracker(true); return true;
    case cmd::kTrackerOff: OnTracker(false); return true;
    case cmd::kChangeDetectionType: OnChangeDetectionType(); return true;
    case cmd::kSaveDiagnostics: OnSaveDiagnostics(); return true;
    case cmd::kSaveConfiguration: OnSaveConfiguration(); return true;
    case cmd::kLoadConfiguration: OnLoadConfiguration(); return true;
    case cmd::kAssignMultipleIp: OnAssignMultipleIP(); return true;
    default: return false;
  }
}

void CDeviceCommands::OnUpdateCommands(wxUpdateUIEvent& event) {
  const int command = cmd::FromWx(event.GetId());
  if (command < kFirstCommand || command > kLastCommand) {
    // Ids outside the range are passed on, so that other handlers can decide about them; without
    // Skip the event would end here.
    event.Skip();
    return;
  }
  event.Enable(IsCommandEnabled(CurrentCommandContext(frame_, frame_.ActiveView()), command));
}

// Application events are written as type 0 and need both the general logging switch and the
// application switch. The settings are read on each call, so a change takes effect with the next
// event.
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
  // Works on a copy of the rows and hands the whole set back to the list. Only the displayed text
  // changes; the device table keeps its own status, so a list rebuilt from the table need not show
  // this text.
  std::vector<ListRowView> rows = list->Rows();
  for (ListRowView& row : rows) {
    if (row.name == name) row.cells[kStatusColumn] = text;
  }
  list->ShowRows(std::move(rows));
}

void CDeviceCommands::OnRebootDevices() {
  // The devices as selected when the command came, whatever the question does to the focus.
  bool fromList = false;
  const std::vector<std::string> names = TargetNames(&fromList);
  // This question goes through dialogs_, the general command dialogs, while the other handlers
  // that ask use Dialogs(). A replacement set with SetDialogs therefore doesn't affect it.
  if (!dialogs_.AskYesNo(&frame_, "Are you sure you want to REBOOT the selected device(s)?", "Confirm Reboot ..."))
    return;
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  frame_.SetStatusPaneText(kPaneMessages, "Rebooting ...", true);
  frame_.SetStatusPaneText(kPaneState, "Busy", true);
  // The command is logged before the attempt, so the log has an entry even when the reboot fails.
  // A nonzero result from RebootNode counts as success.
  auto reboot = [&](const std::string& name) {
    LogApp("User issued the \"Reboot\" command for device " + Quoted(name));
    return table.RebootNode(name) != 0;
  };
  for (const std::string& name : names) {
    const bool rebooted = reboot(name);
    // The status text is written only when the command came from the list. A failed device doesn't
    // stop the loop, and the ones after it are still rebooted.
    if (fromList) SetStatusCell(name, rebooted ? "Rebooting" : "Failed to reboot");
  }
  frame_.SetStatusPaneText(kPaneMessages, "", true);
  frame_.SetStatusPaneText(kPaneState, "Ready ", true);
}

DeviceCommandDialogs& CDeviceCommands::Dialogs() { return deviceDialogs_ ? *deviceDialogs_ : Stock(); }

// Opens one session per selected list row with the same protocol and port for all of them. The
// tree's selection is not used here.
void CDeviceCommands::OnTelnetSsh() {
  CLHListView* list = frame_.Views().list;
  if (!list) return;
  // The rows as selected when the command came.
  const std::vector<ListRowView> rows = list->Rows();
  // The indexes belong to the rows copied just above. Both are taken before the modal dialog, so
  // they still match each other if the list is refreshed while the dialog is open.
  const std::vector<int> selected = list->SelectedRows();
  const auto choice = Dialogs().TelnetSshSettings(&frame_);
  if (!choice) return;
  const std::string client = TelnetSshClient(programFolder_, telnetClient_);
  for (int row : selected) {
    // An index that doesn't fit the copied rows is passed over instead of being used to read
    // beyond the vector.
    if (row < 0 || row >= static_cast<int>(rows.size())) continue;
    const ListRowView& r = rows[static_cast<std::size_t>(row)];
    if (!StartProgram(TelnetSshArguments(client, choice->ssh, r.cells[kIpColumn], choice->port))) {
      Box("Unable to open a Telnet/SSH Session!\t\n", "Error ...", BoxIcon::kError);
    } else {
      LogApp("Opened a Telnet/SSH Session for device " + Quoted(r.name));
    }
  }
}

// Device events are written as type 1 and pass two gates: both logging switches must be on, and
// either all devices are watched or this one is. The ending is appended directly to the quoted
// name, so it must bring its own leading space.
void CDeviceCommands::LogDeviceEvent(const std::string& name, const std::string& ending) {
  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  const AppSettings& st = g.Settings;
  if (!st.EnableLogging || !st.LogDeviceEvents) return;
  const auto node = g.DeviceTable.GetNode(name);
  // The node is checked before its flag is read, since the device may be gone from the table. With
  // WatchAllDevicesForLogging set, the event is logged even then.
  if (st.WatchAllDevicesForLogging || (node && node->WatchForLogging)) g.EventLog.LogEvent(1, Quoted(name) + ending);
}

// Sends the file through the layer that fits the device kind. Zero means failure, and it is also
// the answer when there are no polling parts, no switch layer or no case for the kind.
int CDeviceCommands::UploadToDevice(int kind, const std::string& path, const std::string& name) {
  // When upload_ is set it replaces the real transfer completely, for all kinds, and the polling
  // parts aren't even looked up.
  if (upload_) return upload_(kind, path, name);
  PollingParts* parts = frame_.Polling();
  if (!parts) return 0;
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine: return parts->maintenance.UploadFirmware(path, name);
    case DeviceKind::ManagedSwitch: return parts->switches ? parts->switches->UpgradeSwitchFirmware(path, name) : 0;
    case DeviceKind::IoLinkMaster: return parts->ioLink.IOLinkUploadFirmware(path, name);
    default: return 0;
  }
}

// Runs in four stages: take the selection, ask for file and consent, upload with polling stopped
// and the consoles locked, then record and report the outcome per device. Cancelling either dialog
// leaves everything as it was.
void CDeviceCommands::OnUploadFirmware() {
  // Messages can still arrive while the progress window is up, so a second upload command is
  // ignored until the first has finished.
  if (uploading_) return;
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  const bool fromList = active == v.list;
  if (!fromList && active != v.tree) return;
  const std::string kinds = fromList ? v.list->SelectionKinds : v.tree->SelectionKinds;
  // The devices as selected when the command came, whatever the dialogs do to the focus.
  std::vector<std::string> names;
  if (fromList) {
    names = v.list->SelectedNames();
  } else if (v.tree->Caret().IsOk()) {
    // From the tree only the caret item is taken, even if several items are selected; from the
    // list all selected devices are.
    names.push_back(v.tree->NodeNameOfItem(v.tree->Caret()));
  }
  const std::string title = "Upload Firmware ...";
  const auto path = Dialogs().PickFileToOpen(&frame_, "Please locate the new firmware ...", FirmwareFilter(kinds));
  if (!path) return;
  if (!Dialogs().AskYesNo(&frame_,
                          "IMPORTANT NOTES :\n\n- This is a very sensitive process and shouldn't be interrupted at "
                          "all.\n- Any access to this application will be blocked during the process.\n- It is "
                          "highly recommended that you save the configuration of your\n  device(s) before uploading "
                          "new firmware.\n  (Refer to LTHD help file for instructions)\n\nDo you want to upload "
                          "firmware to the selected Device(s) now?",
                          title, BoxIcon::kWarning))
    return;

  ConsoleGlobals& g = frame_.ViewRefresh().Globals();
  std::vector<int> kindsOf;
  // The kinds are looked up before the work starts and kept in the same order as names.
  // kindsOf[i], names[i] and results[i] must go on describing the same device.
  for (const std::string& name : names) kindsOf.push_back(g.DeviceTable.GetNodeKind(name));

  // Whatever happens below, the consoles are unlocked and polling runs again. The busy flag
  // holds a close (or a session end) off until the devices are done with.
  struct Restore {
    CDeviceCommands& self;
    ~Restore() {
      CMainFrame& f = self.frame_;
      // Lowers the flag that was raised just before the guard was built, so the count balances
      // however the block is left.
      --BusyFlag();
      self.uploading_ = false;
      f.SetStatusPaneText(kPaneState, "Ready ", true);
      f.SetStatusPaneText(kPaneMessages, "", true);
      const int interval = f.globals_.Settings.PollingInterval;
      // An interval of 0 means no polling, so the timer stays stopped in that case.
      if (interval != 0) f.StartTimer(interval);
      f.broadcaster_.PostToAllWindows(std::string(msgbus::msg::kUnlockUserAccess), 0, 0);
      // A close asked for meanwhile goes on now.
      if (f.core_.ClosePending()) f.CallAfter([&f] { f.OnCloseMainFrame(); });
    }
  };
  // Lives outside the block below because the final message needs it after the guard has run.
  std::string failures;
  {
    frame_.broadcaster_.PostToAllWindows(std::string(msgbus::msg::kLockUserAccess), 0, 0);
    frame_.StopTimer();
    ++BusyFlag();
    uploading_ = true;
    // Built after the flag is raised and before the timer, the progress object and the results.
    // Locals are destroyed in reverse order, so the close watch is gone before the guard clears
    // the panes and can't write its text over them.
    Restore restore{*this};
    frame_.SetStatusPaneText(kPaneState, "Busy", true);
    frame_.SetStatusPaneText(kPaneMessages, "Uploading Firmware ...", true);

    // Starts with every device counted as failed; only a nonzero answer from UploadToDevice
    // changes that.
    std::vector<int> results(names.size(), 0);
    ProgressTimings timings;
    timings.closeDelay = uploadCloseDelay_;
    auto progress = CProgressThread::Create(timings);
    // A close asked for meanwhile waits for the devices; the window says so.
    wxTimer closeWatch;
    // The handler keeps its own copy of the progress handle but uses the frame through this, so
    // the timer must not outlive either the command object or the block.
    closeWatch.Bind(wxEVT_TIMER, [this, progress](wxTimerEvent&) {
      if (!frame_.core_.ClosePending()) return;
      frame_.SetStatusPaneText(kPaneMessages, kCloseAfterUpload, true);
      progress->SetProgressText(kCloseAfterUpload);
    });
    // Looks for a pending close every 100 milliseconds, about ten times a second. It only changes
    // the displayed text; the upload is not interrupted.
    closeWatch.Start(100);
    // The work uses local variables by reference and results is read straight after, so Run must
    // not return before the work has ended.
    progress->Run([&] {
      for (std::size_t i = 0; i < names.size(); ++i) {
        LogApp("User is sending new firmware, " + Quoted(*path) + ", to device " + Quoted(names[i]));
        try {
          results[i] = UploadToDevice(kindsOf[i], *path, names[i]);
        } catch (...) {
          // A device that threw did not get its firmware; the others still do.
          results[i] = 0;
        }
      }
    });

    // Table status, log and list cells are updated here, after Run, and not inside the work
    // itself. Each failed name is added on its own line for the final message.
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The row keeps the outcome until the device reports again (the switch and master
      // layers leave "Uploading firmware" behind).
      g.DeviceTable.SetNodeStatus(
          names[i], results[i] != 0 ? DeviceStatus::FirmwareUploaded : DeviceStatus::FirmwareUploadFailed);
      if (results[i] != 0) {
        LogDeviceEvent(names[i], " received the new firmware ");
        if (fromList) SetStatusCell(names[i], "Firmware uploaded");
      } else {
        LogDeviceEvent(names[i], " didn't receive the new firmware");
        if (fromList) SetStatusCell(names[i], "Failed to upload firmware");
        failures += names[i] + "\n";
      }
    }
  }
  // By now the guard has run: the consoles are unlocked and polling has been restarted, so a
  // message left open doesn't keep them blocked.
  if (failures.empty()) {
    Box("If status of any device reads \"Firmware Uploaded\",\nit is highly recommended not to use that device until "
        "it reads \"ON-LINE\".\t",
        title, BoxIcon::kInformation);
  } else {
    Box("Following device(s) failed the upload firmware process: \t\n" + failures, title, BoxIcon::kError);
  }
}

// Gives the devices a command acts on and tells where they came from: all selected rows of the
// list, or just the caret item of the tree. Another active view gives no names. Callers use
// fromList to decide whether to write status cells.
std::vector<std::string> CDeviceCommands::TargetNames(bool* fromList) const {
  const ConsoleViews& v = frame_.Views();
  wxWindow* active = frame_.ActiveView();
  *fromList = active == v.list;
  if (*fromList) return v.list->SelectedNames();
  if (active == v.tree && v.tree->Caret().IsOk()) return {v.tree->NodeNameOfItem(v.tree->Caret())};
  return {};
}

void CDeviceCommands::Panes(const std::string& state, const std::string& message) {
  frame_.SetStatusPaneText(kPaneState, state, true);
  frame_.SetStatusPaneText(kPaneMessages, message, true);
}

void CDeviceCommands::RebuildList() { frame_.ViewRefresh().RebuildDeviceList(); }

void CDeviceCommands::OnWebpage() {
  bool fromList = false;
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  std::string browser;
  for (const std::string& name : TargetNames(&fromList)) {
    const std::string url = table.GetNodeBaseUrl(name, true);
    // A device without a web address is passed over silently, and the next one is tried.
    if (url.empty()) continue;
    // The browser is looked up at the first device that has an address and reused for the rest. If
    // none was found, the string is still empty and the lookup is repeated for the next device.
    if (browser.empty()) frame_.GetDefaultBrowser(browser);
    // The address goes as one argument. A browser that started has the page; without a known
    // browser the desktop's opener takes it, and whether it opened is known when it ends.
    const std::string opened = "Opened the Webpage for device " + Quoted(name);
    const std::string failed = "Unable to open the Webpage for device " + Quoted(name);
    ConsoleGlobals* globals = &frame_.ViewRefresh().Globals();
    MessageBoxService* boxes = boxes_;
    // The callback can run after this method has returned, so it copies both texts and doesn't use
    // this. The globals and the box service are held as plain pointers and must still exist then.
    // An empty reason means success.
    OpenWebAddress(browser, url, [globals, boxes, opened, failed](const std::string& why) {
      const bool logging = globals->Settings.EnableLogging && globals->Settings.LogApplicationEvents;
      if (logging) globals->EventLog.LogEvent(0, why.empty() ? opened : failed);
      if (!why.empty() && boxes) boxes->ShowMessageBox(failed + ":\t\n\n" + why, "Error ...", BoxIcon::kError);
    });
  }
}

void CDeviceCommands::OnResetFactoryDefault() {
  // Takes the list's selection whichever view is active, and takes it before the question is
  // asked, so the answer applies to the devices selected at the time of the command.
  const std::vector<std::string> names = frame_.Views().list->SelectedNames();
  if (!Dialogs().AskYesNo(&frame_, "Are you sure you want to reset the selected device(s) to factory default?",
                          "Set configuration to factory default?", BoxIcon::kQuestion))
    return;
  Panes("Busy", "Restoring Factory Default Settings");
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  PollingParts* parts = frame_.Polling();
  for (const std::string& name : names) {
    if (!parts) break;
    // Each kind has its own reset call, and a device that is none of the three kinds is left
    // alone. The switch layer can be absent even when the other parts exist, so it is checked
    // separately.
    if (table.IsDeviceServer(name)) {
      parts->webConfig.ResetDeviceToFactoryDefaults(name);
    } else if (table.IsSwitch(name)) {
      if (parts->switches) parts->switches->ResetSwitchToFactoryDefaults(name);
    } else if (table.IsIOLinkMaster(name)) {
      parts->ioLink.IOLinkFactoryReset(name);
    }
  }
  RebuildList();
  Panes("Ready ", "");
}

// Handles switches and IO-Link masters; other devices in the selection are passed over. Turning
// the tracker off sends nothing to a switch.
void CDeviceCommands::OnTracker(bool on) {
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  PollingParts* parts = frame_.Polling();
  for (const std::string& name : frame_.Views().list->SelectedNames()) {
    if (!parts) break;
    if (table.IsSwitch(name)) {
      // A switch's locator stops by itself.
      if (on && parts->switches) parts->switches->SwitchTrackerOn(name);
    } else if (table.IsIOLinkMaster(name)) {
      if (on)
        parts->ioLink.IOLinkTrackerOn(name);
      else
        parts->ioLink.IOLinkTrackerOff(name);
    }
  }
  RebuildList();
}

void CDeviceCommands::OnChangeDetectionType() {
  const std::vector<std::string> names = frame_.Views().list->SelectedNames();
  // The selection has already been copied when this modal dialog opens. Cancelling it changes and
  // logs nothing.
  const auto type = Dialogs().DetectionType(&frame_);
  if (!type) return;
  PollingParts* parts = frame_.Polling();
  for (const std::string& name : names) {
    if (parts) parts->deviceServers.SetDetectionType(name, *type);
    LogApp((*type == 1 ? "User selected the Local Detection (MAC) mode for device "
                       : "User selected the Remote Detection (TCP) mode for device ") +
           Quoted(name));
  }
  RebuildList();
}

void CDeviceCommands::OnSaveDiagnostics() {
  const std::vector<std::string> names = frame_.Views().list->SelectedNames();
  const auto path = Dialogs().PickFileToSave(&frame_, "Save Diagnostics As ...",
                                             "Device Diagnostics Files (*.dd)|*.dd|All Files (*.*)|*.*||", "dd");
  if (!path || names.empty()) return;
  // Diagnostics are saved for one device: of several selected names, the first is used.
  LogApp("User issued the \"Save Diagnostics Data\" command for device " + Quoted(names.front()));
  if (frame_.ViewRefresh().Globals().DeviceTable.SaveNodeDiagnostics(*path, names.front()) != 0)
    Box("Device diagnostics data was saved into the file.", "Save Diagnostics ...", BoxIcon::kInformation);
  else
    Box("Unable to save the device diagnostics data!", "Save Diagnostics ...", BoxIcon::kError);
}

void CDeviceCommands::OnSaveConfiguration() {
  // The device as selected when the command came, whatever the file dialog does to the focus.
  bool fromList = false;
  const std::vector<std::string> names = TargetNames(&fromList);
  const std::string title = "Save Configuration As ...";
  const auto path =
      Dialogs().PickFileToSave(&frame_, title, "Device Configuration Files (*.dc)|*.dc|All Files (*.*)|*.*||", "dc");
  if (!path || names.empty()) return;
  Panes("Busy", title);
  LogApp("User issued the \"Save Configuration\" command for device " + Quoted(names.front()));
  const int result = frame_.ViewRefresh().Globals().DeviceTable.SaveNodeConfiguration(*path, names.front());
  // -1 must be tested first, because it is also nonzero and would otherwise be reported as a
  // created file. Zero is the failure case.
  if (result == -1)
    Box("You didn't select any fields!", "Save Configuration ...", BoxIcon::kWarning);
  else if (result != 0)
    Box("A Device Configuration file was created for the selected device.", "Save Configuration ...",
        BoxIcon::kInformation);
  else
    Box("Unable to save the Device Configuration file!", "Save Configuration ...", BoxIcon::kError);
  Panes("Ready ", "");
}

void CDeviceCommands::OnLoadConfiguration() {
  // The devices as selected when the command came, whatever the dialogs do to the focus.
  bool fromList = false;
  const std::vector<std::string> names = TargetNames(&fromList);
  if (!Dialogs().AskYesNo(&frame_,
                          "Please note: \n- This process may take up to 25 seconds per device.\n- It will also "
                          "reboot the selected device(s), if necessary.\t\n\nDo you want to continue?",
                          "Warning ...", BoxIcon::kWarning))
    return;
  const std::string title = "Load Configuration ...";
  const auto path =
      Dialogs().PickFileToOpen(&frame_, title, "Device Configuration Files (*.dc)|*.dc|All Files (*.*)|*.*||");
  if (!path) return;
  Panes("Busy", title);
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  int result = 0;
  for (const std::string& name : names) {
    LogApp("User issued the \"Load Configuration\" command for device " + Quoted(name));
    result = table.LoadNodeConfiguration(*path, name);
    // -1 means that no fields were selected; it ends the loop, so the remaining devices are not
    // touched. Other results let the loop go on.
    if (result == -1) break;
    // For result 2 the device is rebooted at once. A failed reboot shows in the list cell but
    // doesn't change result, so the closing message still counts the load as done.
    if (result == 2) {
      const bool rebooted = table.RebootNode(name) != 0;
      if (fromList) SetStatusCell(name, rebooted ? "Rebooting" : "Failed to reboot");
    }
  }
  if (result == -1) {
    Box("You didn't select any fields!", title, BoxIcon::kWarning);
  } else if (result == -2) {
    Box("The selected configuration file is based on an old format which is no longer supported by Calvorin !!!  "
        "Please use \"Convert Ketterly Configuration Files\" under \"File\" menu to change the configuration "
        "file's format and then try again. ",
        title, BoxIcon::kError);
  } else if (result > 0) {
    Box("The new configuration was loaded to selected device(s).", title, BoxIcon::kInformation);
    RebuildList();
  } else {
    Box("The selected configuration file is either corrupted or invalid!", title, BoxIcon::kError);
  }
  Panes("Ready ", "");
}

// Gives the selected devices either one shared address or successive free ones from a walk that
// begins at the start address. Local devices (type 1) are written over layer 2 from their table
// row, remote ones through the web configuration. Failures are collected and reported together at
// the end.
void CDeviceCommands::OnAssignMultipleIP() {
  CLHListView* list = frame_.Views().list;
  CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
  const std::vector<std::string> names = list->SelectedNames();
  const auto choice = Dialogs().AssignIp(&frame_, table, static_cast<int>(names.size()));
  if (!choice) return;
  unsigned octet[4] = {};
  char extra = 0;
  if (std::sscanf(choice->start.c_str(), "%u.%u.%u.%u%c", &octet[0], &octet[1], &octet[2], &octet[3], &extra) != 4 ||
      octet[0] > 255 || octet[1] > 255 || octet[2] > 255 || octet[3] > 255)
    return;
  Panes("Busy", "Assigning new IP address ...");
  PollingParts* parts = frame_.Polling();
  auto sendLocal = [&](const std::string& name) {
    // A writer set in ipWriters_ takes the place of the device access, here and in sendRemote.
    // Without one, missing polling parts count as a failed write.
    if (ipWriters_.local) return ipWriters_.local(name);
    return parts != nullptr && parts->maintenance.SetDeviceIpInfo(name) != 0;
  };
  auto sendRemote = [&](const std::string& name, const std::string& address, const std::string& mask,
                        const std::string& gateway) {
    if (ipWriters_.remote) return ipWriters_.remote(name, address, mask, gateway);
    if (parts == nullptr) return IpSettingsWrite{kConfigNotWritten, "no device access"};
    return parts->webConfig.WriteIpSettings(name, address, mask, gateway);
  };
  AssignIpWalk walk({static_cast<std::uint8_t>(octet[0]), static_cast<std::uint8_t>(octet[1]),
                     static_cast<std::uint8_t>(octet[2]), static_cast<std::uint8_t>(octet[3])},
                    choice->mask);
  std::string warnings;
  // The devices that do not have the new address, each with why.
  std::string failures;
  // Kept apart from the failure text so that the cells can be marked after RebuildList, which
  // would otherwise replace what was written to them.
  std::vector<std::string> failedNames;
  const auto failed = [&](const std::string& name, const std::string& why) {
    failedNames.push_back(name);
    LogApp(Quoted(name) + " didn't take the new IP information: " + why);
    failures += name + ": " + why + "\n";
  };
  bool exhausted = false;
  for (const std::string& name : names) {
    std::string address = choice->start;
    if (!choice->same) {
      // The walk is given a test that asks the table whether an address is unique for this device.
      // Addresses already stored for earlier devices in this run therefore take part in the test.
      const auto next = walk.Next([&](const std::string& ip) { return table.IsIpUnique(name, ip); });
      if (!next) {
        // With no address left the loop ends: devices already handled keep their new settings, and
        // this one and those after it are not written.
        exhausted = true;
        break;
      }
      address = *next;
    }
    LogApp("User sent the new IP information to device " + Quoted(name));
    // The rollback after a failed local write takes the old address, mask and gateway from node,
    // so node has to keep its values while ModifyNode changes the row.
    const auto node = table.GetNode(name);
    if (!node) continue;
    // Stores the new address in the device's row. An empty mask or gateway in the dialog means
    // "keep the present one", so the row's value is left as it is.
    const auto takeAddress = [&] {
      table.ModifyNode(name, [&](DeviceRecord& r) {
        r.IpAddress = address;
        if (!choice->mask.empty()) r.SubnetMask = choice->mask;
        if (!choice->gateway.empty()) r.DefaultGateway = choice->gateway;
      });
    };
    if (node->DetectionType == 1) {
      // The layer-2 write sends the row's settings.
      takeAddress();
      if (sendLocal(name)) {
        SetStatusCell(name, table.RebootNode(name) != 0 ? "Rebooting" : "Failed to reboot");
      } else {
        // The row was changed before the write because the write reads it. As the device didn't
        // accept the settings, the old values go back, and the table again matches what the device
        // uses.
        table.ModifyNode(name, [&](DeviceRecord& r) {
          r.IpAddress = node->IpAddress;
          r.SubnetMask = node->SubnetMask;
          r.DefaultGateway = node->DefaultGateway;
        });
        failed(name, "it did not answer the layer-2 write");
      }
    } else if (choice->same) {
      // One address for several remote devices would cut them off.
      warnings += name + "\n";
    } else {
      // The remote write gets all three values as arguments and the row stays unchanged for now.
      // Where the dialog left mask or gateway empty, the device's present value is sent.
      const IpSettingsWrite written = sendRemote(name, address, choice->mask.empty() ? node->SubnetMask : choice->mask,
                                                 choice->gateway.empty() ? node->DefaultGateway : choice->gateway);
      if (written.result <= 0) {
        failed(name, written.why);
      } else if (table.RebootNode(name) != 0) {
        // The row takes the new address only after the reboot was accepted, since the device
        // starts to use the address by rebooting. Until then the table keeps the address it still
        // answers on.
        takeAddress();
        SetStatusCell(name, "Rebooting");
      } else {
        SetStatusCell(name, "Failed to reboot");
        LogApp(Quoted(name) + " took the new IP information but did not reboot");
        // Added to the message but not to failedNames, so the cell isn't overwritten at the end
        // with "Failed to assign IP": the device did take the settings.
        failures += name + ": it took the new address but did not reboot to use it\n";
      }
    }
  }
  if (!warnings.empty()) {
    Box("In order to keep the connection(s) alive, the following device(s) can only accept unique IP "
        "addresses.\t\t\n\n" +
            warnings,
        "Warning ...", BoxIcon::kWarning);
  }
  if (exhausted) Box(walk.ExhaustedText(), "Warning ...", BoxIcon::kWarning);
  Panes("Ready ", "");
  frame_.SetCurrentFolder(frame_.CurrentItem());
  RebuildList();
  if (!failures.empty())
    Box("The following device(s) do not have the new IP address:\t\n\n" + failures, "Error ...", BoxIcon::kError);
  // The device's own status stays in the table; the cell tells what this command did to it
  // until the device's status next changes.
  for (const std::string& name : failedNames) SetStatusCell(name, "Failed to assign IP");
}

}  // namespace lh::console
