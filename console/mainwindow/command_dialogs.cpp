#include "command_dialogs.hpp"

#include "console_globals.hpp"
#include "custom_app_dlg.hpp"
#include "kyc2dc_dlg.hpp"
#include "profile_file.hpp"
#include "string_table.hpp"

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <algorithm>

namespace lh::console {
namespace {

constexpr int kSessionFilterId = 614;
constexpr int kImportSessionTitleId = 496;
constexpr int kSaveSessionAsTitleId = 565;
constexpr std::size_t kMaxNameLength = 127;
constexpr std::size_t kMaxNotesLength = 2047;

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

YesNoCancel StockCommandDialogs::AskYesNoCancel(wxWindow* parent, const std::string& text, const std::string& title) {
  switch (wxMessageBox(Wx(text), Wx(title), wxYES_NO | wxCANCEL | wxICON_QUESTION, parent)) {
    case wxYES: return YesNoCancel::kYes;
    case wxNO: return YesNoCancel::kNo;
    default: return YesNoCancel::kCancel;
  }
}

bool StockCommandDialogs::AskYesNo(wxWindow* parent, const std::string& text, const std::string& title) {
  return wxMessageBox(Wx(text), Wx(title), wxYES_NO | wxICON_QUESTION, parent) == wxYES;
}

std::optional<std::string> StockCommandDialogs::PickSessionToImport(wxWindow* parent) {
  wxFileDialog dlg(parent, Wx(LoadResString(kImportSessionTitleId)), wxEmptyString, "*.lhsx",
                   FileDialogFilter(kSessionFilterId), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

std::optional<std::string> StockCommandDialogs::PickSessionToSave(wxWindow* parent) {
  wxFileDialog dlg(parent, Wx(LoadResString(kSaveSessionAsTitleId)), wxEmptyString, "*.lhsx",
                   FileDialogFilter(kSessionFilterId), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = dlg.GetPath().utf8_string();
  // The default extension, as the dialog gives it on the other system.
  const std::size_t slash = path.find_last_of('/');
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) path += ".lhsx";
  return path;
}

std::string StockCommandDialogs::AskFreeName(wxWindow* parent, const std::string& caption, const std::string& prompt,
                                             const std::string& start) {
  std::string name = start;
  for (;;) {
    wxTextEntryDialog dlg(parent, Wx(prompt), Wx(caption), Wx(name));
    dlg.SetMaxLength(kMaxNameLength);
    if (dlg.ShowModal() != wxID_OK) return {};
    name = dlg.GetValue().utf8_string();
    if (name.empty()) return {};
    if (name != kRootName && globals_.DeviceTable.IsNameUnique(name)) return name;
    if (boxes_) {
      boxes_->ShowMessageBox("The name you have entered already exists!\nPlease enter another name.",
                             "Duplicate Name ...", BoxIcon::kError);
    }
  }
}

bool StockCommandDialogs::AddNewDevice(wxWindow* parent, DeviceRecord& record, int) {
  // Until the Add New Device window comes: a piece of other hardware, which every parent takes.
  const std::string name = AskFreeName(parent, "Add New Device", "Device Name :", "");
  if (name.empty()) return false;
  record.Name = TrimLeadingBlanks(name);
  record.ModelCode = "OTHER_HW";
  record.Kind = DeviceKind::OtherHardware;
  record.Status = DeviceStatus::OnLine;
  record.IpMode = IpMode::Static;
  record.DetectionType = DetectionType::Remote;
  record.InUse = 1;
  return globals_.DeviceTable.AddDeviceNode(record) != 0;
}

std::string StockCommandDialogs::NewFolderName(wxWindow* parent) {
  return AskFreeName(parent, "Add New Folder",
                     "Please Enter a name for the new Folder in the space provided below :", "");
}

std::string StockCommandDialogs::RenameItem(wxWindow* parent, const std::string& caption, const std::string& prompt,
                                            const std::string& currentName) {
  return AskFreeName(parent, caption, prompt, currentName);
}

std::optional<std::string> StockCommandDialogs::ChooseTargetFolder(wxWindow* parent, const std::string& leaveOut) {
  std::vector<std::string> folders;
  for (const DeviceRecord& r : globals_.DeviceTable.Snapshot()) {
    if (r.InUse == 1 && r.Kind == DeviceKind::Folder && r.Name != TrimLeadingBlanks(leaveOut)) {
      folders.push_back(r.Name);
    }
  }
  std::sort(folders.begin(), folders.end());
  wxArrayString choices;
  for (const std::string& f : folders) choices.Add(Wx(f));
  for (;;) {
    wxSingleChoiceDialog dlg(parent, "Please select the target folder.", "Move to ...", choices);
    dlg.SetSize(dlg.FromDIP(wxSize(320, 360)));
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    const int chosen = dlg.GetSelection();
    if (chosen >= 0 && chosen < static_cast<int>(folders.size())) return folders[chosen];
    if (boxes_) boxes_->ShowMessageBox("You need to select a folder.", "Warning ...", BoxIcon::kWarning);
  }
}

std::optional<std::string> StockCommandDialogs::EditNotes(wxWindow* parent, const std::string& name,
                                                          const std::string& stored) {
  wxTextEntryDialog dlg(parent,
                        ">>> Using the box below, you can assign notes to the selected device  (Max. 2048 letters) ",
                        Wx("Edit Notes : " + name), Wx(DecodeNotesText(stored)), wxOK | wxCANCEL | wxTE_MULTILINE);
  dlg.SetSize(dlg.FromDIP(wxSize(560, 340)));
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  // A multi-line edit here takes no length limit: the text is cut instead.
  wxString text = dlg.GetValue();
  if (text.length() > kMaxNotesLength) text.Truncate(kMaxNotesLength);
  return EncodeNotesText(text.utf8_string());
}

void StockCommandDialogs::ConvertConfigurationFiles(wxWindow* parent) {
  CKyc2DcDlg dlg(parent, globals_.GeneralSettingKeys, globals_.PortSettingKeys, boxes_);
  dlg.ShowModal();
}

void StockCommandDialogs::CustomizeApplications(wxWindow* parent) {
  CCustomAppDlg dlg(parent, globals_.Settings, boxes_);
  dlg.ShowModal();
}

}  // namespace lh::console
