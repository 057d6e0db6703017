// Apply Changes, Undo Changes and the reboot an Apply leaves pending, for every family. The
// checks and the row's fields are done on the main thread; what goes to the device runs on the
// window's worker, with Apply and Undo disabled and the wait window up until it has ended.
#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/net/http_session.hpp"
#include "core/table/model_tables.hpp"
#include "properties/device_dlg.hpp"
#include "properties/general_pages.hpp"
#include "properties/jx_software_page.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/ky_software_page.hpp"
#include "registered_messages.hpp"
#include "shared/command_ids.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <exception>
#include <set>
#include <thread>

namespace lh::console {
namespace {

namespace msg = lh::msgbus::msg;

// The extra texts appended to this by the paths below begin with a line break, so the detail
// stands on a line of its own under the general message.
constexpr const char* kApplyError = "Experienced some difficulty in loading new settings into the device!\t";
constexpr const char* kApplyTitle = "Apply Changes ...";
// Bit of the row's CapabilityFlags that lets RebootPendingDevice reboot over the web; it counts
// only together with configuration style 1 or 3.
constexpr std::uint8_t kWebRebootCapability = 0x08;

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

// The value of item id in a line of id,"value" items; nullopt when the line has none.
std::optional<std::string> QuotedValue(const std::string& line, const std::string& id) {
  // The key takes in the comma and the opening quote, so an id is matched only where a quoted
  // value follows it.
  const std::string key = id + ",\"";
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    // A match must start the line or follow a comma, or a longer id ending in the same digits
    // would answer. In 110,"a",10,"b" the search for 10 first hits inside 110, is turned away by
    // the 1 before it, and then finds "b".
    if (at != 0 && line[at - 1] != ',') continue;
    const std::size_t from = at + key.size();
    const std::size_t to = line.find('"', from);
    // A value without its closing quote counts as absent, so callers keep the value they have
    // instead of taking half of one.
    if (to == std::string::npos) return std::nullopt;
    return line.substr(from, to - from);
  }
  return std::nullopt;
}

// Port numbers in per-port ids are two digits wide: 3 gives "03" and 12 gives "12", so port 3 of
// id 81 is "81_03".
std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The ids an old-style Apply writes: the network group (all of it when the address changed),
// the mail group, RFC1006 and its per-port ids, every per-port setting, then security.
std::vector<std::string> OldStyleApplyIds(bool addressChanged, int ports) {
  const auto table = ParameterTable();
  // The ranges below follow the order of the table's rows, not the numeric order of the ids, and
  // leave out their end row. The loops run until they meet that end row, so both ids must be in
  // the table with the start before the end.
  const auto rowOf = [&table](const char* id) {
    return std::find_if(table.begin(), table.end(), [id](const ParameterRow& r) { return std::string(r.Id) == id; });
  };
  std::vector<std::string> ids;
  if (addressChanged) {
    for (auto r = rowOf("10"); r != rowOf("20"); ++r) ids.emplace_back(r->Id);
  } else {
    // With unchanged addresses the ids 10, 11 and 12 (address, mask, gateway) are left out, so
    // this Apply does not write the addresses again.
    ids = {"13", "14", "15"};
  }
  for (auto r = rowOf("20"); r != rowOf("80"); ++r) ids.emplace_back(r->Id);
  ids.emplace_back("80");
  // All four ids of one port come before the next port's: two ports give 81_01, 82_01, 83_01,
  // 84_01, 81_02 and so on. A model with no ports adds nothing here or in the next loop.
  for (int n = 1; n <= ports; ++n)
    for (const char* id : {"81", "82", "83", "84"}) ids.push_back(std::string(id) + "_" + TwoDigits(n));
  for (int n = 1; n <= ports; ++n)
    for (auto r = rowOf("41"); r != rowOf("6E"); ++r) ids.push_back(std::string(r->Id) + "_" + TwoDigits(n));
  for (const char* id : {"A0", "A1", "A2", "A3", "A4"}) ids.emplace_back(id);
  return ids;
}

// The names of the bracketed groups of a block line, in order.
std::vector<std::string> GroupNames(const std::string& block) {
  std::vector<std::string> names;
  for (std::size_t at = block.find('['); at != std::string::npos; at = block.find('[', at + 1)) {
    const std::size_t end = block.find(']', at);
    // An opening bracket that is never closed ends the scan; the names found before it are still
    // returned. For [A],x=1,[B] the result is A and B.
    if (end == std::string::npos) break;
    names.push_back(block.substr(at + 1, end - at - 1));
  }
  return names;
}

// The settings of configuration lines as "id=value" (old style) or "GROUP/key=value" items,
// so that what was sent can be compared with what the device holds afterwards.
std::set<std::string> SettingItems(int style, const std::vector<std::string>& lines) {
  // A set makes the comparison independent of the order in which the lines list their settings,
  // and a repeated item counts once.
  std::set<std::string> items;
  if (style == 1) {
    for (const std::string& line : lines) {
      std::size_t at = 0;
      while (at < line.size()) {
        const std::size_t comma = line.find(",\"", at);
        if (comma == std::string::npos) break;
        const std::size_t close = line.find('"', comma + 2);
        if (close == std::string::npos) break;
        items.insert(line.substr(at, comma - at) + "=" + line.substr(comma + 2, close - comma - 2));
        at = close + 2;  // past the quote and its comma
      }
    }
    return items;
  }
  // In the block styles the groups are in the second line; the first is the network line and is
  // not compared. Fewer than two lines give an empty set.
  if (lines.size() < 2) return items;
  std::string group;
  std::size_t at = 0;
  const std::string& block = lines[1];
  // The bound includes the end of the block: a trailing comma then yields one empty part, which is
  // skipped, and the step past the end stops the loop.
  while (at <= block.size()) {
    std::size_t comma = block.find(',', at);
    if (comma == std::string::npos) comma = block.size();
    // A bracketed part only switches the group for the parts after it.
    // [P1],speed=9600,[P2],speed=19200 gives P1/speed=9600 and P2/speed=19200; without the prefix
    // the same key in two groups could not be told apart.
    const std::string part = block.substr(at, comma - at);
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']')
      group = part.substr(1, part.size() - 2);
    else if (!part.empty())
      items.insert(group + "/" + part);
    at = comma + 1;
  }
  return items;
}

// The setting's name in an item, for the report.
std::string ItemName(const std::string& item) {
  // P1/speed=9600 becomes P1/speed; an item without an equals sign is named by its whole text.
  const std::size_t eq = item.find('=');
  return eq == std::string::npos ? item : item.substr(0, eq);
}

}  // namespace

// The result holds pointers into globals, and its portCount function refers to the table, so
// globals must outlive the services and whatever is built from them.
DeviceConfigServices WindowConfigServices(ConsoleGlobals& globals) {
  CUIStruct& table = globals.DeviceTable;
  DeviceConfigServices s;
  s.table = &table;
  s.settings = &globals.Settings;
  s.eventLog = &globals.EventLog;
  s.http = &globals.HttpSession;
  s.portCount = [&table](const std::string& n) {
    auto row = table.GetNode(n);
    // A name without a row is looked up as an empty model code instead of being treated as an
    // error here.
    return GetModelPortCount(row ? row->ModelCode : std::string());
  };
  return s;
}

std::optional<std::string> PostIoLinkConfigText(ConsoleGlobals& globals, const std::string& name,
                                                const std::string& text) {
  const std::string url = globals.DeviceTable.GetNodeBaseUrl(name, false);
  if (url.empty()) return std::nullopt;
  const auto row = globals.DeviceTable.GetNode(name);
  DeviceAccess access;
  // The access is marked secured from the row's capability flags before the connection opens;
  // without a row it keeps its default.
  if (row) access.secured = IsSecuredDevice(row->CapabilityFlags);
  const HttpConnectionPtr connection = globals.HttpSession.OpenConnection(url, access);
  if (!connection) return std::nullopt;
  return globals.HttpSession.SendHttpRequest(connection.get(), "/api/config/data", HttpVerb::Post, text.data(),
                                             text.size(), true);
}

// What the worker of a settings write brings back.
struct CDeviceDlg::SettingsWrite {
  // Copied from configStyle_ before the write starts: 1 is the old style, 3 the new style,
  // anything else the protocol style. The worker and FinishSettingsWrite both go by this copy, so
  // they agree on how to read the lines.
  int style = 0;
  // A result above zero counts as written; zero and below take the failure branch.
  int result = 0;  // the writer's result
  bool addressChanged = false;
  // Two flags, because a network step that was not needed must not be reported as one that failed.
  bool ipInfoTried = false, ipInfoDone = false;
  std::vector<std::string> sent;      // the values handed to the writer
  // Compared with sent after a failure, so that only settings the user really changed are listed
  // in the report.
  std::vector<std::string> baseline;  // the page's values before the edits
  std::vector<std::string> readBack;  // the configuration read after the write
  ProtocolReadGaps readBackGaps;      // of a protocol-style read-back
  std::optional<DeviceRecord> row;    // the row after the write
};

void CDeviceDlg::ShowApplyError(const std::string& extra) const {
  // Without a message box service the error is dropped silently; the callers carry on in the same
  // way.
  if (deps_.boxes) deps_.boxes->ShowMessageBox(kApplyError + extra, kApplyTitle, BoxIcon::kError);
}

void CDeviceDlg::BroadcastUpdate() const {
  (deps_.bus ? *deps_.bus : ConsoleBus()).Broadcast(msgbus::BusMessage{std::string(msg::kUpdateUserInterface), 0, 0});
}

bool CDeviceDlg::RunWrite(std::function<void()> work, std::function<void()> done) {
  // BeginWrite comes before the worker gets the job and is matched by one EndWrite on each way
  // out: in the completion, when Run throws, or when Run does not take the job. Without that match
  // the buttons would stay off and the wait window up.
  BeginWrite();
  // The flag is shared because the two lambdas outlive this call. The worker sets it and the
  // completion reads it on the main thread after the work has ended.
  auto threw = std::make_shared<bool>(false);
  bool started = false;
  try {
    started = work_->Run(
        [work = std::move(work), threw] {
          try {
            work();
          } catch (const std::exception&) {
            *threw = true;
          }
        },
        [this, done = std::move(done), threw] {
          // The window is released first, so the wait window is gone before an error box or done
          // can open something over it.
          EndWrite();
          // What reached the device is not known: the pages keep the user's values.
          if (*threw)
            ShowApplyError();
          else
            done();
        });
  } catch (...) {
    EndWrite();
    throw;
  }
  // The completion does not run for a job that was not taken, so the window is released here.
  if (!started) EndWrite();
  return started;
}

void CDeviceDlg::BeginWrite() {
  // This flag turns away another Apply and an Undo even when the command does not come from a
  // disabled button or menu item.
  applying_ = true;
  for (int id : {kApply, kUndo, kLoad, kSave})
    if (wxButton* b = Button(id)) b->Disable();
  if (wxMenuBar* bar = GetMenuBar()) {
    bar->Enable(cmd::ToWx(kMenuApply), false);
    bar->Enable(cmd::ToWx(kMenuUndo), false);
  }
  // A wait window that is already up is kept, so there is one pointer for CloseWaitWindow to
  // clear.
  if (!applyWait_) applyWait_ = ShowPleaseWait(this, false);
}

void CDeviceDlg::CloseWaitWindow() {
  if (!applyWait_) return;
  applyWait_->Destroy();
  // The pointer is cleared because Destroy ends the window's life; a second call then does nothing
  // and the next BeginWrite opens a new one.
  applyWait_ = nullptr;
}

void CDeviceDlg::EndWrite() {
  CloseWaitWindow();
  applying_ = false;
  if (closeAfterWrite_) {
    closeAfterWrite_ = false;
    // The close is queued instead of done here, because RunWrite still calls done or shows the
    // error box after EndWrite and both need a living window. The flag is cleared first, so one
    // request queues one close.
    CallAfter([this] { Close(true); });
  }
  for (int id : {kApply, kUndo})
    if (wxButton* b = Button(id)) b->Enable();
  // Load and Save follow the window's state through their update handler.
  if (wxMenuBar* bar = GetMenuBar()) {
    bar->Enable(cmd::ToWx(kMenuApply), true);
    bar->Enable(cmd::ToWx(kMenuUndo), true);
  }
}

void CDeviceDlg::OnApplyChanges() {
  // Busy also covers jobs that do not set applying_, such as a reboot running on the same worker;
  // Apply does nothing while one runs.
  if (!ready_ || applying_ || work_->Busy()) return;
  // The log line takes the name from the live row when there is one, as the window's own copy can
  // be older.
  const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_);
  LogApplicationEvent("Applying changes to device \"" + (live ? live->Name : name_) + "\"");
  // The working copy's kind picks the path. Each path does its own checks and reports its own
  // errors; a kind not listed here is left alone.
  switch (working_.Kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine: ApplyDeviceServerChanges(); break;
    case DeviceKind::ManagedSwitch:
    case DeviceKind::UnmanagedSwitch: ApplySwitchChanges(); break;
    case DeviceKind::IoLinkMaster: ApplyIoLinkChanges(); break;
    case DeviceKind::Unknown:
    case DeviceKind::OtherSwitch:
    case DeviceKind::OtherHardware: ApplyOtherHardwareChanges(); break;
    default: break;
  }
}

void CDeviceDlg::ApplyDeviceServerChanges() {
  auto* software = pages_.size() > 1 ? dynamic_cast<CKYSoftwarePage*>(pages_[1]) : nullptr;
  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  // The page in front decides: one Apply writes either the settings or the General page. Edits on
  // the General page are not taken while a ready settings page is showing; they wait for an Apply
  // made from another page.
  const bool softwareVisible = software && sheet_->GetCurrentPage() == software;
  if (software && software->HasLines() && software->IsInitialised() && softwareVisible)
    ApplySettingsPath();
  else if (general && general->IsChanged())
    ApplyGeneralPath();
}

bool CDeviceDlg::CheckGeneralFields(const std::string& name, const std::string& ip, wxWindow* nameField,
                                    wxWindow* ipField) {
  CUIStruct& table = deps_.globals->DeviceTable;
  // Each refusal shows the box, puts the focus on the field at fault and returns false, so the
  // caller can stop before it has changed the row or sent anything.
  const auto refuse = [this](const std::string& text, const std::string& title, wxWindow* field, bool select) {
    if (deps_.boxes) deps_.boxes->ShowMessageBox(text, title, BoxIcon::kError);
    if (!field) return false;
    field->SetFocus();
    if (auto* edit = dynamic_cast<wxTextCtrl*>(field); edit && select) edit->SelectAll();
    return false;
  };
  if (name.empty()) return refuse("Invalid device name!", "Invalid Data ...", nameField, true);
  // A name that is still the window's own would be found in the table, so it skips the uniqueness
  // check.
  if (name != name_ && !table.IsNameUnique(name))
    return refuse("The name you have entered already exists!\nPlease enter another name.", "Duplicate Name ...",
                  nameField, true);
  // The check is given the current name, since a rename has not been carried out at this point.
  if (!table.IsIpUnique(name_, ip))
    return refuse("\"The IP address you have entered already exists!\nPlease enter another one.\"",
                  "Duplicate IP address ...", ipField, false);
  return true;
}

void CDeviceDlg::ApplyGeneralPath() {
  auto* page = dynamic_cast<CKYGeneralPage*>(generalPage_);
  CUIStruct& table = deps_.globals->DeviceTable;
  const auto found = table.GetRow(rowIndex_);
  if (!page || !found) return;
  const GeneralFields f = page->Fields();
  if (!CheckGeneralFields(f.name, f.ipAddress, page->NameEdit(), page->IpEdit())) return;
  // Malformed addresses or a time-out out of range never reach the row or the device.
  GeneralFields checked = f;
  // A time-out the device reported and the user left is the device's own, even 255 (not set).
  if (checked.bootTimeout == std::to_string(found->BootTimeout)) checked.bootTimeout.clear();
  // The time-out was emptied only in the checked copy. f still holds the user's text, which is
  // compared with the row further down.
  if (const std::string why = RefuseGeneralFields(checked); !why.empty()) {
    if (deps_.boxes) deps_.boxes->ShowMessageBox(why, "Invalid Data ...", BoxIcon::kError);
    return;
  }
  // The row from before the edit goes along to the worker, which puts its network fields back if
  // the device refuses the new ones.
  const DeviceRecord before = *found;
  DeviceRecord row = before;
  bool changed = false, addressChanged = false;
  const auto address = [&](std::string& field, const std::string& value) {
    if (field == value) return;
    field = value;
    changed = addressChanged = true;
  };
  address(row.IpAddress, f.ipAddress);
  address(row.SubnetMask, f.subnetMask);
  address(row.DefaultGateway, f.gateway);
  if (page->IpMode() != row.IpMode) {
    row.IpMode = page->IpMode();
    changed = true;
  }
  const int detection = page->DetectionType();
  if (detection != row.DetectionType) {
    row.DetectionType = detection;
    changed = true;
  }
  // The secured half of the status is kept while the detection type picks the other half:
  // OnLineTcpSecured becomes OnLineSecured when detection is set to Local.
  const bool secured = row.Status == DeviceStatus::OnLineSecured || row.Status == DeviceStatus::OnLineTcpSecured;
  if (detection == DetectionType::Local)
    row.Status = secured ? DeviceStatus::OnLineSecured : DeviceStatus::OnLine;
  else
    row.Status = secured ? DeviceStatus::OnLineTcpSecured : DeviceStatus::OnLineTcp;
  if (f.serialNumber != row.SerialNumber) {
    row.SerialNumber = f.serialNumber;
    changed = true;
  }
  const bool newStyle = IsNewStyleFirmware(row.SoftwareVersion);
  if (newStyle && !f.bootTimeout.empty()) {
    const int timeout = std::atoi(f.bootTimeout.c_str());
    if (timeout != row.BootTimeout) {
      // The cast to one byte loses nothing: an edited time-out has passed the range check above,
      // and one left as it was equals the row's value and does not get here.
      row.BootTimeout = static_cast<std::uint8_t>(timeout);
      changed = true;
    }
  }
  if (f.name != before.Name) {
    SetTitle(Wx(f.name + LoadResString(570)));
    // The rename goes through the table under the old name, and name_ follows at once because the
    // checks and the worker's device calls go by name.
    table.RenameNode(before.Name, f.name);
    name_ = f.name;
    row.Name = f.name;
    changed = true;
  }
  // Only the fields this page edits are copied, so what others wrote to the row since it was read
  // survives. The name is left out because RenameNode has already set it.
  table.ModifyRow(rowIndex_, [&row](DeviceRecord& r) {
    r.IpAddress = row.IpAddress;
    r.SubnetMask = row.SubnetMask;
    r.DefaultGateway = row.DefaultGateway;
    r.IpMode = row.IpMode;
    r.DetectionType = row.DetectionType;
    r.Status = row.Status;
    r.SerialNumber = row.SerialNumber;
    r.BootTimeout = row.BootTimeout;
  });

  // Addresses go to the device only for local detection; for other detection types the edit
  // changes the console's row alone.
  const bool sendIpInfo = changed && addressChanged && row.DetectionType == DetectionType::Local;
  // The worker gets copies and not the window, since it must not touch members the main thread
  // uses and may still be running when the window has gone.
  const std::string name = name_;
  const int index = rowIndex_;
  auto setIpInfo = deps_.setDeviceIpInfo;
  auto setTimeout = deps_.setBootloaderTimeout;
  auto refresh = deps_.refreshDevice;
  // -1 means nothing was sent, 0 that the device refused, and any other value that it took the
  // settings.
  auto ipDone = std::make_shared<int>(-1);
  RunWrite(
      [&table, name, index, before, sendIpInfo, newStyle, setIpInfo, setTimeout, refresh, ipDone] {
        if (sendIpInfo) {
          *ipDone = setIpInfo ? setIpInfo(name) : 0;
          if (*ipDone == 0) {
            // The device kept its address: so does the row, and the device is read again.
            table.ModifyRow(index, [&before](DeviceRecord& r) {
              r.IpAddress = before.IpAddress;
              r.SubnetMask = before.SubnetMask;
              r.DefaultGateway = before.DefaultGateway;
              r.IpMode = before.IpMode;
            });
            if (refresh) refresh(name);
          }
        }
        // The time-out is sent for new-style firmware whether or not the addresses were sent or
        // accepted.
        if (newStyle && setTimeout) setTimeout(name);
      },
      [this, changed, sendIpInfo, ipDone] {
        auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
        const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_);
        if (changed) {
          if (sendIpInfo && *ipDone == 0) {
            ShowApplyError("\nThe device kept its network settings.");
          } else {
            // A reboot is left pending only when the device accepted new network settings.
            if (sendIpInfo) rebootPending_ = 1;
          }
          if (live) working_ = *live;
          BroadcastUpdate();
        }
        if (general) {
          // After a refusal the page is filled again from the working copy, which was renewed
          // above from the restored row, so the rejected addresses do not stay on screen.
          if (sendIpInfo && *ipDone == 0) general->ShowRecord(working_);
          if (general->IsDataReady()) general->ClearChanged();
        }
      });
}

void CDeviceDlg::RenameDevice(const std::string& oldName, const std::string& newName) {
  // The table moves the notes and the children's parent names with the row.
  deps_.globals->DeviceTable.RenameNode(oldName, newName);
  SetTitle(Wx(newName + LoadResString(570)));
  name_ = newName;
}

bool CDeviceDlg::TakeGeneralPage(CGeneralPageBase* edited, DeviceRecord& before, DeviceRecord& row,
                                 bool& addressChanged, bool& modeChanged) {
  CUIStruct& table = deps_.globals->DeviceTable;
  const auto found = table.GetRow(rowIndex_);
  // The flags passed by the caller are only ever raised here, so they must start out false. before
  // and row are filled only once the checks have passed.
  if (!edited || !found) return false;
  CGeneralPageBase& page = *edited;
  if (!page.Modified()) {
    rebootPending_ = 0;
    return false;
  }
  // Reading starts from the working copy, so a field the page does not fill in keeps the value it
  // had there.
  DeviceRecord read = working_;
  page.ReadIntoRecord(read);
  // Both checks come before the first change to the table, so a refusal leaves the row and the
  // name as they were.
  if (!CheckGeneralFields(read.Name, read.IpAddress, page.NameEdit(), page.IpAddressEdit())) return false;
  if (const std::string why = page.CheckAddresses(); !why.empty()) {
    if (deps_.boxes) deps_.boxes->ShowMessageBox(why, "Invalid Data ...", BoxIcon::kError);
    return false;
  }
  before = row = *found;
  if (page.IpSettingsChanged()) {
    // Each field is compared by itself and one difference is enough. The mode is reported apart
    // from the addresses because a switch takes the two in separate calls.
    for (auto member : {&DeviceRecord::IpAddress, &DeviceRecord::SubnetMask, &DeviceRecord::DefaultGateway}) {
      if (row.*member == read.*member) continue;
      row.*member = read.*member;
      addressChanged = true;
    }
    if (row.IpMode != read.IpMode) {
      row.IpMode = read.IpMode;
      modeChanged = true;
    }
  }
  if (read.Name != before.Name) {
    RenameDevice(before.Name, read.Name);
    row.Name = read.Name;
  }
  row.SerialNumber = read.SerialNumber;
  row.MacAddress = read.MacAddress;
  row.NetworkTopology = read.NetworkTopology;
  // -1 stands for no status from the page; the row then keeps the one it has.
  if (read.Status != -1) row.Status = read.Status;
  // The whole row is replaced except its name, which stays as the table holds it after the rename.
  // before still carries the old name and addresses for the device calls and for putting things
  // back.
  table.ModifyRow(rowIndex_, [&row](DeviceRecord& r) {
    const std::string name = r.Name;
    r = row;
    r.Name = name;
  });
  return true;
}

void CDeviceDlg::ApplySwitchChanges() {
  DeviceRecord before, row;
  bool addressChanged = false, modeChanged = false;
  if (!TakeGeneralPage(dynamic_cast<CBFGeneralPage*>(generalPage_), before, row, addressChanged, modeChanged)) return;
  CUIStruct& table = deps_.globals->DeviceTable;

  const std::string name = name_;
  const int index = rowIndex_;
  auto dhcp = deps_.setSwitchDhcpMode;
  auto ip = deps_.setSwitchIpSettings;
  // This text is both flag and message: empty means that everything sent was accepted.
  auto failed = std::make_shared<std::string>();
  RunWrite(
      [&table, name, index, before, row, addressChanged, modeChanged, dhcp, ip, failed] {
        // The mode goes first and the address only if the mode was accepted. Going from DHCP to a
        // fixed address calls dhcp and then ip. If dhcp returns 0, ip is not called; if only ip
        // returns 0, the row keeps the new mode and gets its old address back.
        bool done = true, sendAddress = addressChanged;
        if (modeChanged) {
          done = dhcp && dhcp(name, before) != 0;
          if (!done) *failed = "\nThe switch kept its IP mode and address.";
          // DHCP on is all that is sent: the switch takes its address from the server.
          if (!done || row.IpMode == IpMode::Dhcp) sendAddress = false;
        }
        if (done && sendAddress && !(ip && ip(name, before) != 0))
          *failed = modeChanged ? "\nThe switch took its new IP mode but kept its address."
                                : "\nThe switch kept its address.";
        if (failed->empty()) return;
        // The row holds what the switch holds.
        const bool modeTaken = modeChanged && failed->find("new IP mode") != std::string::npos;
        // Whether the mode was taken is read from the words "new IP mode" in the failure text, so
        // that phrase must stay in the partly failed message and out of the other two.
        table.ModifyRow(index, [&](DeviceRecord& r) {
          r.IpAddress = before.IpAddress;
          r.SubnetMask = before.SubnetMask;
          r.DefaultGateway = before.DefaultGateway;
          if (!modeTaken) r.IpMode = before.IpMode;
        });
      },
      [this, failed] {
        if (!failed->empty()) ShowApplyError(*failed);
        // The working copy is renewed before the page is filled, or a failed write would show the
        // rejected values again.
        if (const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_)) working_ = *live;
        BroadcastUpdate();
        if (auto* general = dynamic_cast<CBFGeneralPage*>(generalPage_)) {
          if (!failed->empty()) general->FillFromRecord(&working_);
          if (general->IsInitialised()) {
            general->SetModified(false);
            general->SetIpSettingsChanged(false);
          }
        }
        rebootPending_ = 0;
      });
}

void CDeviceDlg::ApplyIoLinkChanges() {
  auto* software = pages_.size() > 1 ? dynamic_cast<CJXSoftwarePage*>(pages_[1]) : nullptr;
  // A ready settings page in front takes the whole Apply; the General page is then not read.
  if (software && software->HasData() && software->IsInitialised() && sheet_->GetCurrentPage() == software) {
    ApplyIoLinkConfig();
    return;
  }
  DeviceRecord before, row;
  bool addressChanged = false, modeChanged = false;
  if (!TakeGeneralPage(dynamic_cast<CJXGeneralPage*>(generalPage_), before, row, addressChanged, modeChanged)) return;
  CUIStruct& table = deps_.globals->DeviceTable;
  // One call carries both mode and addresses to a master, so a change of the mode alone must also
  // start it.
  addressChanged = addressChanged || modeChanged;

  const std::string name = name_;
  const int index = rowIndex_;
  auto setIp = deps_.ioLinkSetIpSettings;
  auto getData = deps_.ioLinkGetData;
  struct Outcome {
    bool failed = false;
    std::string text;
  };
  auto out = std::make_shared<Outcome>();
  RunWrite(
      [&table, name, index, before, addressChanged, setIp, getData, out] {
        // When only console data such as the name or serial number changed, nothing is sent, but
        // the job still runs so that the completion updates the window in the same way.
        if (!addressChanged) return;
        if (setIp && setIp(name, before) != 0) {
          // The configuration is fetched again after the master took new network settings. The
          // completion gives this text to both the page and Undo; an empty reply leaves the
          // earlier text in place.
          if (getData) out->text = getData(name, "/api/config/data");
          return;
        }
        out->failed = true;
        // The master kept its address: so does the row.
        table.ModifyRow(index, [&](DeviceRecord& r) {
          r.IpAddress = before.IpAddress;
          r.SubnetMask = before.SubnetMask;
          r.DefaultGateway = before.DefaultGateway;
          r.IpMode = before.IpMode;
        });
      },
      [this, out] {
        auto* general = dynamic_cast<CJXGeneralPage*>(generalPage_);
        auto* software = pages_.size() > 1 ? dynamic_cast<CJXSoftwarePage*>(pages_[1]) : nullptr;
        if (out->failed) ShowApplyError("\nThe master kept its network settings.");
        if (!out->text.empty()) {
          ioLinkConfigText_ = out->text;
          if (software) software->LoadConfigText(out->text, true);
        }
        if (const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_)) working_ = *live;
        BroadcastUpdate();
        if (general) {
          if (out->failed) general->FillFromRecord(&working_);
          general->SetModified(false);
          general->SetIpSettingsChanged(false);
        }
        if (software && software->HasData()) software->SetModified(false);
        rebootPending_ = 0;
      });
}

void CDeviceDlg::ApplyIoLinkConfig() {
  // ApplyIoLinkChanges has already made sure that the second page is this one, so the cast is not
  // checked. The text is built here because it comes from the page, which belongs to the main
  // thread.
  auto* software = dynamic_cast<CJXSoftwarePage*>(pages_[1]);
  const std::string text = software->BuildConfigText();
  const std::string name = name_;
  auto post = deps_.ioLinkPostConfig;
  auto refresh = deps_.ioLinkRefreshDevice;
  const auto settle = deps_.settleAfterWrite;
  // nullopt: no address or no connection; "": refused.
  auto reply = std::make_shared<std::optional<std::string>>();
  RunWrite(
      [name, text, post, refresh, settle, reply] {
        if (post) *reply = post(name, text);
        // An empty reply or one holding an HTML document counts as a refusal, even though the
        // request itself went through.
        const bool ok = *reply && !(*reply)->empty() && (*reply)->find("<!DOCTYPE") == std::string::npos;
        if (!ok) return;
        // The master gets time to take the configuration in before it is read again; an earlier
        // refresh could still bring the old state.
        std::this_thread::sleep_for(settle);
        if (refresh) refresh(name);
      },
      [this, text, reply] {
        rebootPending_ = 0;
        // Without a connection the page and its edits stay as they are, and no box is shown from
        // here.
        if (!*reply) return;
        auto* software = dynamic_cast<CJXSoftwarePage*>(pages_[1]);
        const bool ok = !(*reply)->empty() && (*reply)->find("<!DOCTYPE") == std::string::npos;
        if (!ok) {
          ShowApplyError();
          return;
        }
        CUIStruct& table = deps_.globals->DeviceTable;
        // The row is looked up by name again instead of relying on the index from before the
        // refresh.
        rowIndex_ = table.FindNodeIndex(name_);
        if (const auto live = table.GetRow(rowIndex_)) working_ = *live;
        reachable_ = working_.IpAddress;
        if (auto* general = dynamic_cast<CJXGeneralPage*>(generalPage_)) {
          general->FillFromRecord(&working_);
          general->SetModified(false);
          general->SetIpSettingsChanged(false);
        }
        // The text just accepted becomes the state Undo returns to.
        ioLinkConfigText_ = text;
        software->LoadConfigText(text, true);
        BroadcastUpdate();
        PostRegisteredMessage(this, msg::kHideApplyUndo);
      });
}

// Nothing is sent to hardware of this kind: the edit ends in the console's row, so it is done on
// the main thread without a worker or wait window.
void CDeviceDlg::ApplyOtherHardwareChanges() {
  auto* page = dynamic_cast<CGeneralPageBase*>(generalPage_);
  CUIStruct& table = deps_.globals->DeviceTable;
  const auto found = table.GetRow(rowIndex_);
  if (!page || !found) return;
  if (page->Modified()) {
    DeviceRecord read = working_;
    page->ReadIntoRecord(read);
    if (!CheckGeneralFields(read.Name, read.IpAddress, page->NameEdit(), page->IpAddressEdit())) return;
    if (read.Name != found->Name) RenameDevice(found->Name, read.Name);
    // These fields are set one by one, so the rest of the live row is untouched. The name went
    // through RenameDevice just before.
    table.ModifyRow(rowIndex_, [&read](DeviceRecord& r) {
      r.SerialNumber = read.SerialNumber;
      r.MacAddress = read.MacAddress;
      if (read.Status != -1) r.Status = read.Status;
      r.IpAddress = read.IpAddress;
      r.SubnetMask = read.SubnetMask;
      r.DefaultGateway = read.DefaultGateway;
      r.IpMode = read.IpMode;
    });
    if (const auto live = table.GetRow(rowIndex_)) working_ = *live;
    page->SetModified(false);
    BroadcastUpdate();
  }
  rebootPending_ = 0;
}

void CDeviceDlg::ApplySettingsPath() {
  auto* software = dynamic_cast<CKYSoftwarePage*>(pages_[1]);
  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  CUIStruct& table = deps_.globals->DeviceTable;
  const auto found = table.GetRow(rowIndex_);
  // Style 0 names no way to write the configuration, so nothing is collected or sent.
  if (!software || !found || configStyle_ == 0) return;
  auto job = std::make_shared<SettingsWrite>();
  job->style = configStyle_;
  software->CollectValues(job->sent);
  // The baseline is taken next to the sent values, before the pages are rebuilt from the read-back
  // and it is lost.
  job->baseline = software->Lines();
  const DeviceRecord before = *found;
  DeviceRecord row = before;
  if (!job->sent.empty()) {
    const std::pair<const char*, std::string DeviceRecord::*> fields[] = {
        {"10", &DeviceRecord::IpAddress}, {"11", &DeviceRecord::SubnetMask}, {"12", &DeviceRecord::DefaultGateway}};
    for (const auto& [id, member] : fields) {
      const auto value = QuotedValue(job->sent[0], id);
      if (value && *value != row.*member) {
        row.*member = *value;
        job->addressChanged = true;
      }
    }
  }
  if (job->addressChanged)
    table.ModifyRow(rowIndex_, [&row](DeviceRecord& r) {
      r.IpAddress = row.IpAddress;
      r.SubnetMask = row.SubnetMask;
      r.DefaultGateway = row.DefaultGateway;
    });

  std::vector<std::string> items;
  if (configStyle_ == 1) {
    items = OldStyleApplyIds(job->addressChanged, GetModelPortCount(working_.ModelCode));
  } else {
    // The block styles expect the network line first and an empty entry second; after these comes
    // one tagged entry for each group in the sent block. A block with [A] and [B] thus gives four
    // items.
    items.push_back(general ? general->BuildNetworkLine() : std::string());
    items.emplace_back();
    const char* tag = configStyle_ == 3 ? NewStyleSectionTag : ProtocolSectionTag;
    if (job->sent.size() > 1)
      for (const std::string& g : GroupNames(job->sent[1])) items.push_back(tag + g);
  }
  // The write goes to the address the device answers at now; the row keeps its new one.
  const std::string callAddress = configStyle_ == 1 ? reachable_ : working_.IpAddress;
  const std::string name = name_;
  const int index = rowIndex_;
  const bool local = row.DetectionType == DetectionType::Local;
  ConsoleGlobals* globals = deps_.globals;
  auto setIpInfo = deps_.setDeviceIpInfo;
  auto refresh = deps_.refreshDevice;
  const auto settle = deps_.settleAfterWrite;
  RunWrite(
      [globals, job, items, callAddress, name, index, local, before, setIpInfo, refresh, settle] {
        CUIStruct& t = globals->DeviceTable;
        CDeviceServerConfig config(WindowConfigServices(*globals));
        std::string kept;
        t.ModifyRow(index, [&](DeviceRecord& r) {
          kept = r.IpAddress;
          r.IpAddress = callAddress;
        });
        // The writer gets a copy, so the sent values stay as collected for the comparison after a
        // failure.
        std::vector<std::string> values = job->sent;
        if (job->style == 1)
          job->result = config.WriteConfigOldStyle(name, items, values);
        else if (job->style == 3)
          job->result = config.WriteConfigNewStyle(name, items, values);
        else
          job->result = config.WriteConfigProtocolStyle(name, items, values);
        const bool ok = job->result > 0;
        // After a failure the device is read too, at the address it answered at: what it holds
        // now is what the row and the pages show.
        if (ok) {
          // The new address returns to the row only after a successful write, and before the
          // refresh and read-back, which then go to where the device has moved. The pause gives it
          // time to get there.
          t.ModifyRow(index, [&](DeviceRecord& r) { r.IpAddress = kept; });
          std::this_thread::sleep_for(settle);
        }
        if (refresh) refresh(name);
        if (job->style == 1)
          config.ReadConfigOldStyle(name, job->readBack);
        else if (job->style == 3)
          config.ReadConfigNewStyle(name, job->readBack);
        else
          config.ReadConfigProtocolStyle(name, job->readBack, &job->readBackGaps);
        if (!ok)
          t.ModifyRow(index, [&](DeviceRecord& r) {
            // The network settings the device kept (the read-back's, else those from before).
            const std::string network = job->readBack.empty() ? std::string() : job->readBack[0];
            // Each field falls back by itself: a read-back with an address but no gateway gives
            // the device's address and the gateway from before.
            r.IpAddress = QuotedValue(network, "10").value_or(before.IpAddress);
            r.SubnetMask = QuotedValue(network, "11").value_or(before.SubnetMask);
            r.DefaultGateway = QuotedValue(network, "12").value_or(before.DefaultGateway);
          });
        // Only the protocol style needs this extra step for a changed address, and only with local
        // detection. Its outcome decides in FinishSettingsWrite whether a reboot is left pending.
        if (ok && job->style == 2 && job->addressChanged && local) {
          job->ipInfoTried = true;
          job->ipInfoDone = setIpInfo && setIpInfo(name) != 0;
        }
        // The row is copied last, after the refresh and any restoring, so the window takes over
        // the final state.
        job->row = t.GetRow(index);
      },
      [this, job] { FinishSettingsWrite(*job); });
}

void CDeviceDlg::FinishSettingsWrite(const SettingsWrite& job) {
  auto* software = dynamic_cast<CKYSoftwarePage*>(pages_[1]);
  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  const bool ok = job.result > 0;
  // This is asked before the tree is rebuilt and the change marks are cleared, so the answer
  // concerns the settings just sent.
  const bool rebootNeeded = software && software->IsRebootNeeded();
  if (ok || !job.readBack.empty()) {
    // The pages show the device as it is now.
    if (general && !job.readBack.empty() && !job.readBack[0].empty() && job.style != 2) {
      general->ShowNetworkLine(job.readBack[0]);
    }
    // The tree is rebuilt only from a usable read-back: the old style needs more than one line,
    // the others a second line that is not empty. Otherwise the page and the Undo lines stay as
    // they are.
    if (software && (job.style != 1 || job.readBack.size() > 1) &&
        (job.style == 1 || (job.readBack.size() > 1 && !job.readBack[1].empty()))) {
      software->BuildSettingsTree(job.readBack, true);
      if (job.style == 2) protocolGaps_ = job.readBackGaps;
      // Undo goes back to what the device holds now, not to what it held when the window opened.
      (job.style == 2 ? protocolLines_ : settingsLines_) = job.readBack;
    }
  }
  if (!ok) {
    // Which of the edited settings reached the device before the write failed.
    const std::set<std::string> before = SettingItems(job.style, job.baseline);
    const std::set<std::string> now = SettingItems(job.style, job.readBack);
    std::vector<std::string> reached, missed;
    // A setting equal to its baseline is passed over. If speed was 9600 and 19200 was sent, a
    // read-back of 19200 lists it as reached and one of 9600 as missed.
    for (const std::string& item : SettingItems(job.style, job.sent)) {
      if (before.count(item)) continue;
      (now.count(item) ? reached : missed).push_back(ItemName(item));
    }
    std::string report;
    // With no read-back nothing can be said about single settings, so the report says that instead
    // of listing them all as missed.
    if (job.readBack.empty()) {
      report = "\nThe device's settings could not be read back.";
    } else {
      const auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
      };
      report = reached.empty() ? "\nNone of the changed settings reached the device."
                               : "\nThese settings reached the device: " + join(reached) + ".";
      if (!missed.empty()) report += "\nThese did not: " + join(missed) + ".";
    }
    ShowApplyError(report);
  }
  if (job.row) working_ = *job.row;
  // An old-style write leaves a reboot pending when the writer reports kConfigWrittenIp or the
  // page asks for one; the new style goes by the page alone. The protocol style depends on the
  // network step below.
  if (ok && job.style == 1 && (job.result == kConfigWrittenIp || rebootNeeded)) rebootPending_ = 1;
  if (ok && job.style == 3 && rebootNeeded) rebootPending_ = 1;
  if (job.ipInfoTried) {
    if (job.ipInfoDone)
      rebootPending_ = 1;
    else
      ShowApplyError();
  }
  // A successful old-style write without an address change is the one case that tells the other
  // windows nothing.
  if (job.style != 1 || job.addressChanged || !ok) BroadcastUpdate();
  if (job.style == 2 && ok) PostRegisteredMessage(this, msg::kHideApplyUndo);
  if (general && general->IsDataReady()) general->ClearChanged();
  if (software && software->HasLines()) software->ClearChanged();
}

void CDeviceDlg::OnUndoChanges() {
  // Undo sends nothing to the device. It refills the page from what the window holds, which a
  // running Apply is about to replace, so it is refused meanwhile.
  if (!ready_ || applying_) return;
  // Switches and other hardware: the General page shows the working copy again.
  if (auto* page = dynamic_cast<CGeneralPageBase*>(generalPage_);
      page && family_ != Family::kIoLinkMaster && family_ != Family::kDeviceServer) {
    page->FillFromRecord(&working_);
    page->SetModified(false);
    if (auto* bf = dynamic_cast<CBFGeneralPage*>(page)) bf->SetIpSettingsChanged(false);
    return;
  }
  if (family_ == Family::kIoLinkMaster) {
    auto* page = dynamic_cast<CJXGeneralPage*>(generalPage_);
    auto* software = pages_.size() > 1 ? dynamic_cast<CJXSoftwarePage*>(pages_[1]) : nullptr;
    // Only the page in front is undone; edits on the other page remain.
    if (page && sheet_->GetCurrentPage() == page) {
      page->FillFromRecord(&working_);
      page->SetModified(false);
      page->SetIpSettingsChanged(false);
    } else if (software && software->IsInitialised() && sheet_->GetCurrentPage() == software) {
      PostRegisteredMessage(this, msg::kHideApplyUndo);
      // This is the text last read from the master or accepted by it, so Undo after an Apply does
      // not go back beyond that Apply.
      software->LoadConfigText(ioLinkConfigText_, true);
      if (software->HasData()) software->SetModified(false);
    }
    return;
  }
  if (working_.Kind != DeviceKind::DeviceServer && working_.Kind != DeviceKind::DeviceServerSecondLine) return;
  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  auto* software = pages_.size() > 1 ? dynamic_cast<CKYSoftwarePage*>(pages_[1]) : nullptr;
  wxWindow* current = sheet_->GetCurrentPage();
  if (general && current == general) {
    general->ShowRecord(working_);
    // A time-out that was not read has no value to restore, so its field is left alone.
    if (working_.BootTimeout != kBootTimeoutNotRead)
      general->BootTimeoutEdit()->ChangeValue(wxString::Format("%d", working_.BootTimeout));
    if (general->IsDataReady()) general->ClearChanged();
  } else if (software && software->IsInitialised() && software->IsEnabled()) {
    // The protocol style keeps its lines apart from the other styles. FinishSettingsWrite renews
    // whichever list belongs to the style, so this returns to the last known state of the device.
    software->BuildSettingsTree(configStyle_ == 2 ? protocolLines_ : settingsLines_, true);
    if (configStyle_ == 2) PostRegisteredMessage(this, msg::kHideApplyUndo);
    if (software->HasLines()) software->ClearChanged();
  }
}

bool CDeviceDlg::RebootPendingDevice() {
  if (!rebootPending_) return false;
  // The mark is cleared before anything can fail, so one Apply leads to at most one attempt, even
  // when the row is gone or the worker does not take the job.
  rebootPending_ = 0;
  const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_);
  if (!live) return false;
  // The web reboot needs both a style that supports it and the capability bit; otherwise the
  // table's RebootNode is used.
  const bool web = (configStyle_ == 1 || configStyle_ == 3) && (live->CapabilityFlags & kWebRebootCapability);
  const bool deviceServer = live->Kind == DeviceKind::DeviceServer || live->Kind == DeviceKind::DeviceServerSecondLine;
  ConsoleGlobals* globals = deps_.globals;
  // The bus is chosen here and captured by itself, as the work must not reach back into a window
  // that may be closed before it ends.
  msgbus::MessageBus* bus = deps_.bus ? deps_.bus : &ConsoleBus();
  auto webReboot = deps_.webRebootDevice;
  const std::string name = live->Name;
  const std::string reachable = reachable_;
  const int index = rowIndex_;
  auto outcome = std::make_shared<bool>(false);
  const bool started = work_->Run(
      [globals, bus, webReboot, name, reachable, index, web, deviceServer, outcome] {
        CUIStruct& table = globals->DeviceTable;
        // For other kinds no reboot is sent; the update message and the log entry still follow.
        if (deviceServer) {
          // The device still answers at the address it had; the row's new one holds after.
          std::string kept;
          table.ModifyRow(index, [&](DeviceRecord& r) {
            kept = r.IpAddress;
            r.IpAddress = reachable;
          });
          // A web reboot without a handler counts as failed, like a call that returns 0.
          const int done = web ? (webReboot ? webReboot(name) : 0) : table.RebootNode(name);
          *outcome = done != 0;
          // After a failed reboot the row stays at the address the device still answers at; the
          // new one is put back only once the reboot was accepted.
          if (done) table.ModifyRow(index, [&](DeviceRecord& r) { r.IpAddress = kept; });
        }
        bus->Broadcast(msgbus::BusMessage{std::string(msg::kUpdateUserInterface), 0, 0});
        const AppSettings& s = globals->Settings;
        if (s.EnableLogging && s.LogApplicationEvents)
          globals->EventLog.LogEvent(0, "Rebooting device \"" + name + "\"");
      },
      [this, outcome] {
        // From here on the device is reached at its new address, so the next old-style write goes
        // there. After a failure the old one remains in use.
        if (*outcome) reachable_ = working_.IpAddress;
        confirmReboot_ = 1;
      });
  return started;
}

}  // namespace lh::console
