// Load Settings from a File and Save Settings to a File. Load only reads: a file's settings go
// into the pages, marked where they differ from the device's, and Apply sends them. Save
// writes the pages' settings, edits included, into a file. Both run on the main thread; a
// write of Apply under way keeps them off.
#include "core/base/core_services.hpp"
#include "core/base/string_table.hpp"
#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/files/profile_file.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/table/model_tables.hpp"
#include "core/views/field_selection.hpp"
#include "ini/atomic_file.hpp"
#include "properties/device_dlg.hpp"
#include "properties/jx_software_page.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/ky_software_page.hpp"
#include "registered_messages.hpp"
#include "shared/console_globals.hpp"
#include "shared/field_selection_dlg.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace lh::console {
namespace {

namespace msg = lh::msgbus::msg;

constexpr const char* kSaveTitle = "Save Settings As ...";
constexpr const char* kSavedTitle = "Save Configuration ...";
constexpr const char* kNothingSelectedTitle = "Save Settings to a File ...";
// The Save parts' results besides 1 (saved) and 0 (failed).
constexpr int kNothingSaved = 2;

bool AnyWithTag(const std::vector<std::string>& selection, const char* tag) {
  const std::string_view t(tag);
  return std::any_of(selection.begin(), selection.end(),
                     [t](const std::string& s) { return std::string_view(s).substr(0, t.size()) == t; });
}

const std::string& Line(const std::vector<std::string>& lines, std::size_t i) {
  static const std::string none;
  return i < lines.size() ? lines[i] : none;
}

}  // namespace

void CDeviceDlg::BindSettingsFileCommands() {
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoadSettings(); }, kLoad);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveSettings(); }, kSave);
  // The pages' data is there once the opening has ended; a write of Apply keeps them off.
  const auto enabling = [this](wxUpdateUIEvent& e) { e.Enable(ready_ && !applying_ && !work_->Busy()); };
  Bind(wxEVT_UPDATE_UI, enabling, kLoad);
  Bind(wxEVT_UPDATE_UI, enabling, kSave);
}

std::optional<std::string> CDeviceDlg::PickSettingsFile(bool save) {
  const std::string title = save ? kSaveTitle : LoadResString(str::kSelectConfigFile);
  if (deps_.pickSettingsFile) return deps_.pickSettingsFile(title, save);
  const std::string filter = LoadResString(str::kDcFilter);
  return save ? ChooseFileToSave(this, title, filter, "dc") : ChooseFileToOpen(this, title, filter);
}

void CDeviceDlg::OnLoadSettings() {
  if (!ready_ || applying_ || work_->Busy()) return;
  const std::optional<std::string> path = PickSettingsFile(false);
  if (!path) return;
  if (working_.Kind == DeviceKind::IoLinkMaster)
    LoadIoLinkSettings(*path);
  else
    LoadDeviceServerSettings(*path);
}

void CDeviceDlg::LoadIoLinkSettings(const std::string& path) {
  auto* software = pages_.size() > 1 ? dynamic_cast<CJXSoftwarePage*>(pages_[1]) : nullptr;
  if (!software) return;
  std::string content;
  bool missing = false;
  // A file that cannot be read whole changes nothing.
  if (!lh::ini::ReadWholeFile(path, &content, &missing) || missing) return;
  const std::string text = IoLinkConfigTextOfFile(content);
  if (text.empty()) return;
  // Marked changed: the master does not hold it yet.
  software->LoadConfigText(text, false);
  PostRegisteredMessage(this, msg::kShowApplyUndo);
}

void CDeviceDlg::LoadDeviceServerSettings(const std::string& path) {
  ConsoleGlobals& globals = *deps_.globals;
  CUIStruct& table = globals.DeviceTable;
  WxFieldSelector dialog;
  DeviceConfigServices services = WindowConfigServices(globals);
  services.selector = deps_.fieldSelector ? deps_.fieldSelector : &dialog;
  CDeviceServerConfig config(services);
  std::vector<std::string> selection, lines;
  const std::optional<DeviceRecord> before = table.GetRow(rowIndex_);
  const int read = config.LoadConfigFileIntoDevice(path, name_, 0, &selection, &lines);
  // The layer puts a file's mask and gateway into the row at once. Here they are only shown:
  // the row stays as the device is, so that Apply sees them as changes and sends them.
  if (before)
    table.ModifyRow(rowIndex_, [&before](DeviceRecord& r) {
      r.SubnetMask = before->SubnetMask;
      r.DefaultGateway = before->DefaultGateway;
    });
  if (read <= 0 || lines.empty()) return;

  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  auto* software = pages_.size() > 1 ? dynamic_cast<CKYSoftwarePage*>(pages_[1]) : nullptr;
  wxWindow* current = sheet_->GetCurrentPage();
  const bool generalShown = general && current == general;
  const bool softwareShown = software && software->IsInitialised() && current == software;
  switch (configStyle_) {
    case 3:
      if (general) general->ShowNetworkLine(FilterLineBySelection(lines[0], selection));
      // Without reset: values that differ from the device's are marked.
      if (softwareShown)
        software->BuildSettingsTree(
            {std::string(), SelectedSectionsText(Line(lines, 1), selection, NewStyleSectionTag)}, false);
      break;
    case 1: {
      std::vector<std::string> filtered;
      for (const std::string& line : lines) filtered.push_back(FilterLineBySelection(line, selection));
      if (softwareShown)
        software->BuildSettingsTree(filtered, false);
      else if (generalShown)
        general->ShowNetworkLine(filtered[0]);
      break;
    }
    case 2:
      if (generalShown) {
        general->ShowNetworkLine(FilterLineBySelection(lines[0], selection));
      } else if (softwareShown) {
        software->BuildSettingsTree(
            {std::string(), SelectedSectionsText(Line(lines, 1), selection, ProtocolSectionTag)}, false);
        // The block is sent whole on Apply: it counts as a change whatever it holds.
        software->MarkChanged();
        PostRegisteredMessage(this, msg::kShowApplyUndo);
      }
      break;
    default:
      if (generalShown && before) {
        general->IpEdit()->ChangeValue(wxString::FromUTF8(before->IpAddress));
        general->MaskEdit()->ChangeValue(wxString::FromUTF8(before->SubnetMask));
        general->GatewayEdit()->ChangeValue(wxString::FromUTF8(before->DefaultGateway));
      }
      break;
  }
}

void CDeviceDlg::OnSaveSettings() {
  if (!ready_ || applying_ || work_->Busy()) return;
  const std::optional<std::string> path = PickSettingsFile(true);
  if (!path) return;
  const int result =
      working_.Kind == DeviceKind::IoLinkMaster ? SaveIoLinkSettings(*path) : SaveDeviceServerSettings(*path);
  const std::string quoted = "\"" + *path + "\"";
  if (result == 1) {
    if (deps_.boxes)
      deps_.boxes->ShowMessageBox("Current configuration was saved to the selected file.", kSavedTitle,
                                  BoxIcon::kInformation);
    LogApplicationEvent("Saved the current settings to " + quoted);
  } else if (result == 0) {
    if (deps_.boxes)
      deps_.boxes->ShowMessageBox("Unable to save the current configuration!", kSavedTitle, BoxIcon::kError);
    LogApplicationEvent("Failed to save the current settings to " + quoted);
  }
}

int CDeviceDlg::SaveIoLinkSettings(const std::string& path) {
  auto* software = pages_.size() > 1 ? dynamic_cast<CJXSoftwarePage*>(pages_[1]) : nullptr;
  const std::string text = software ? software->BuildConfigText() : std::string();
  if (text.empty()) return 0;
  // The master's own file form, replaced whole.
  return lh::ini::WriteFileAtomically(path, IoLinkDataFileText(working_, text, false)) ? 1 : 0;
}

int CDeviceDlg::SaveDeviceServerSettings(const std::string& path) {
  auto* general = dynamic_cast<CKYGeneralPage*>(generalPage_);
  auto* software = pages_.size() > 1 ? dynamic_cast<CKYSoftwarePage*>(pages_[1]) : nullptr;
  std::vector<std::string> settings = configStyle_ == 2 ? protocolLines_ : settingsLines_;
  if (software && software->IsInitialised()) software->CollectValues(settings);

  // The user learns which sections the device did not send before choosing what to save.
  if (!protocolGaps_.Empty() && deps_.boxes)
    deps_.boxes->ShowMessageBox(ProtocolGapsText(protocolGaps_), kIncompleteReadTitle, BoxIcon::kWarning);

  std::vector<std::string> selection;
  WxFieldSelector dialog;
  FieldSelector& selector = deps_.fieldSelector ? *deps_.fieldSelector : dialog;
  selector.SelectFields(1, configStyle_, GetModelPortCount(working_.ModelCode), settings, selection);
  if (selection.empty()) {
    if (deps_.boxes)
      deps_.boxes->ShowMessageBox("You didn't select any fields!", kNothingSelectedTitle, BoxIcon::kWarning);
    LogApplicationEvent("User did not select any settings to be saved");
    return kNothingSaved;
  }

  ConfigFileDraft draft(path);
  CProfileFile file;
  file.SetFileName(draft.Path());
  bool ok = !draft.Path().empty() && file.TruncateFile() != 0 && WriteDeviceIdSection(file, working_);
  if (ok && configStyle_ == 3) {
    if (AnyWithTag(selection, NewStyleSectionTag)) {
      std::string body = CalvorinSectionBody(Line(settings, 1));
      body.erase(body.find_last_not_of('\n') + 1);
      ok = file.AppendSection(body, kCalvorinSectionHeader) != 0;
    }
  } else if (ok && configStyle_ == 1) {
    ok = WriteConfigFile(file, selection, settings);
  } else if (ok) {
    const GeneralFields fields = general ? general->Fields() : GeneralFields{};
    const std::pair<const char*, std::pair<const char*, std::string>> network[] = {
        {"10", {"IP Address", fields.ipAddress}},
        {"11", {"Subnet Mask", fields.subnetMask}},
        {"12", {"Default Gateway", fields.gateway}}};
    for (const auto& [id, entry] : network)
      if (ok && std::find(selection.begin(), selection.end(), id) != selection.end())
        ok = file.WriteValue(kNetworkSettingsSection, entry.first, entry.second) != 0;
    if (ok && configStyle_ == 2 && AnyWithTag(selection, ProtocolSectionTag))
      ok = AppendBlockSection(file, Line(settings, 1), true) != 0;
  }
  return ok && draft.Commit() ? 1 : 0;
}

}  // namespace lh::console
