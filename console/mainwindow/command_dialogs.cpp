/*
 * Runs the modal dialogs behind the main window's commands and turns their outcome into plain
 * values. Where a method builds its own dialog, the dialog lives on the stack and its data is read
 * only after wxID_OK; a cancel comes back as nullopt, false or an empty string. The device table,
 * settings and key lists are reached through the globals_ reference, so those globals must outlive
 * this object.
 */
#include "mainwindow/command_dialogs.hpp"

#include "core/base/string_table.hpp"
#include "core/files/profile_file.hpp"
#include "mainwindow/custom_app_dlg.hpp"
#include "mainwindow/new_device_dlg.hpp"
#include "mainwindow/small_dialogs.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"
#include "shared/kyc2dc_dlg.hpp"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace lh::console {
namespace {

constexpr int kSessionFilterId = 614;
constexpr int kImportSessionTitleId = 496;
constexpr int kSaveSessionAsTitleId = 565;

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

YesNoCancel StockCommandDialogs::AskYesNoCancel(wxWindow* parent, const std::string& text, const std::string& title) {
  switch (AskBox(parent, text, title, wxYES_NO | wxCANCEL | wxICON_QUESTION)) {
    case wxID_YES: return YesNoCancel::kYes;
    case wxID_NO: return YesNoCancel::kNo;
    // Any result other than Yes or No, such as a dismissed box, counts as Cancel.
    default: return YesNoCancel::kCancel;
  }
}

bool StockCommandDialogs::AskYesNo(wxWindow* parent, const std::string& text, const std::string& title) {
  return AskBox(parent, text, title, wxYES_NO | wxICON_QUESTION) == wxID_YES;
}

std::optional<std::string> StockCommandDialogs::PickSessionToImport(wxWindow* parent) {
  wxFileDialog dlg(parent, Wx(LoadResString(kImportSessionTitleId)), wxEmptyString, "*.lhsx",
                   FileDialogFilter(kSessionFilterId), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

std::optional<std::string> StockCommandDialogs::PickSessionToSave(wxWindow* parent) {
  return ChooseFileToSave(parent, LoadResString(kSaveSessionAsTitleId),
                          FileDialogFilter(kSessionFilterId).utf8_string(), "lhsx");
}

bool StockCommandDialogs::AddNewDevice(wxWindow* parent, DeviceRecord& record, int parentKind) {
  CNewDeviceDlg dlg(parent, globals_.DeviceTable, record, parentKind);
  if (dlg.ShowModal() != wxID_OK) return false;
  // Reached only after OK, so a cancelled dialog does not assign to the caller's record here.
  record = dlg.Record();
  return true;
}

std::string StockCommandDialogs::NewFolderName(wxWindow* parent) {
  CNewFolderDlg dlg(parent, globals_.DeviceTable);
  // An empty string stands for cancel, so the caller must test for it before using the name.
  return dlg.ShowModal() == wxID_OK ? dlg.Name() : std::string();
}

std::string StockCommandDialogs::RenameItem(wxWindow* parent, const std::string& caption, const std::string& prompt,
                                            const std::string& currentName) {
  // The new-folder dialog doubles as the rename box: the current name, caption and prompt are
  // passed in addition to what NewFolderName gives it.
  CNewFolderDlg dlg(parent, globals_.DeviceTable, currentName, caption, prompt);
  return dlg.ShowModal() == wxID_OK ? dlg.Name() : std::string();
}

std::optional<std::string> StockCommandDialogs::ChooseTargetFolder(wxWindow* parent, const std::string& leaveOut) {
  CTargetDlg dlg(parent, globals_.DeviceTable, leaveOut);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.Target();
}

std::optional<std::string> StockCommandDialogs::EditNotes(wxWindow* parent, const std::string& name,
                                                          const std::string& stored) {
  CEditNoteDlg dlg(parent, name, stored, globals_.Settings.TimestampNotes != 0);
  // Cancel gives nullopt rather than an empty string, which keeps it apart from notes the user has
  // emptied.
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.StoredNotes();
}

void StockCommandDialogs::ConvertConfigurationFiles(wxWindow* parent) {
  CKyc2DcDlg dlg(parent, globals_.GeneralSettingKeys, globals_.PortSettingKeys, boxes_);
  dlg.ShowModal();
}

void StockCommandDialogs::CustomizeApplications(wxWindow* parent) {
  // The dialog edits the shortcut lists in the live settings as its buttons are pressed, so there
  // is no result to check and closing it undoes nothing.
  CCustomAppDlg dlg(parent, globals_.Settings, boxes_);
  dlg.ShowModal();
}

}  // namespace lh::console
