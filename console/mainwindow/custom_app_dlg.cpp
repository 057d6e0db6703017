/*
 * Lets the user add, change and remove program shortcuts, which are held as four parallel string
 * lists in the settings. The handlers write to those lists at once, so closing the dialog neither
 * commits nor discards anything. The selection in the drop-down is the dialog's mode: with none,
 * the fields describe a new shortcut and Add is enabled; with one, edits enable Update and Remove.
 * Code that fills the fields uses ChangeValue to stay silent, while typed or browsed values raise
 * text events that set the buttons.
 */
#include "mainwindow/custom_app_dlg.hpp"

#include "core/files/app_settings.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace lh::console {
namespace {

constexpr const char* kTitle = "Application Shortcuts ...";

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }
std::string Utf8(const wxTextCtrl* edit) { return edit->GetValue().utf8_string(); }

}  // namespace

CCustomAppDlg::CCustomAppDlg(wxWindow* parent, AppSettings& settings, MessageBoxService* boxes)
    : wxDialog(parent, kDialogId, "Application Shortcuts"), settings_(settings), boxes_(boxes) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY,
                            "You can use the following fields to Add, Update, or Remove shortcuts to your existing "
                            "programs and utilities."),
           0, wxALL, 10);

  auto* grid = new wxFlexGridSizer(3, wxSize(6, 6));
  grid->AddGrowableCol(1);
  const auto label = [&](const char* text) {
    grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  };
  const wxSize wide(ConvertDialogToPixels(wxSize(220, -1)).x, -1);
  label("Available Shortcuts :");
  list_ = new wxChoice(this, kShortcutListId, wxDefaultPosition, wide);
  grid->Add(list_, 1, wxEXPAND);
  // Rows without a browse button need an empty third cell, or the next label would slide into this
  // row.
  grid->AddSpacer(0);
  label("Shortcut Name :");
  name_ = new wxTextCtrl(this, kNameId, wxEmptyString, wxDefaultPosition, wide);
  name_->SetMaxLength(kMaxNameLength);
  grid->Add(name_, 1, wxEXPAND);
  grid->AddSpacer(0);
  label("Description :");
  description_ = new wxTextCtrl(this, kDescriptionId);
  grid->Add(description_, 1, wxEXPAND);
  grid->AddSpacer(0);
  label("Command / Path :");
  command_ = new wxTextCtrl(this, kCommandId);
  grid->Add(command_, 1, wxEXPAND);
  grid->Add(new wxButton(this, kBrowseCommandId, "...", wxDefaultPosition, wxSize(36, -1)));
  label("Working Directory :");
  folder_ = new wxTextCtrl(this, kWorkingFolderId);
  grid->Add(folder_, 1, wxEXPAND);
  grid->Add(new wxButton(this, kBrowseFolderId, "...", wxDefaultPosition, wxSize(36, -1)));
  top->Add(grid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kNewId, "New"), 0, wxRIGHT, 6);
  add_ = new wxButton(this, kAddId, "Add");
  update_ = new wxButton(this, kUpdateId, "Update");
  remove_ = new wxButton(this, kRemoveId, "Remove");
  for (wxButton* b : {add_, update_, remove_}) buttons->Add(b, 0, wxRIGHT, 6);
  buttons->AddStretchSpacer();
  // Carrying wxID_OK, this button ends the dialog through the standard handling and needs no
  // handler of its own.
  auto* close = new wxButton(this, wxID_OK, "Close");
  close->SetDefault();
  buttons->Add(close);
  top->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);

  // Nothing is chosen at the start, so of the three only Add stays enabled.
  update_->Disable();
  remove_->Disable();
  // Appended in the order of Titles, so that a row number in the drop-down is also an index into
  // the lists.
  for (const std::string& title : settings_.Titles) list_->Append(Wx(title));

  list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnShortcutChosen(); });
  name_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnNameEdited(); });
  for (wxTextCtrl* edit : {description_, command_, folder_}) {
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnOtherFieldEdited(); });
  }
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnNew(); }, kNewId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); }, kAddId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnUpdate(); }, kUpdateId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); }, kRemoveId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseCommand(); }, kBrowseCommandId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); }, kBrowseFolderId);
  CentreOnParent();
}

int CCustomAppDlg::Chosen() const { return list_->GetSelection(); }

// SetSelection raises no choice event, so the handler is called directly to load the fields and
// set the buttons.
void CCustomAppDlg::Choose(int index) {
  list_->SetSelection(index);
  OnShortcutChosen();
}

bool CCustomAppDlg::AddEnabled() const { return add_->IsEnabled(); }
bool CCustomAppDlg::UpdateEnabled() const { return update_->IsEnabled(); }
bool CCustomAppDlg::RemoveEnabled() const { return remove_->IsEnabled(); }

CCustomAppDlg::Fields CCustomAppDlg::GetFields() const {
  return {Utf8(name_), Utf8(description_), Utf8(command_), Utf8(folder_)};
}

void CCustomAppDlg::SetFields(const Fields& f) {
  // ChangeValue sends no text event; SetValue would run the edit handlers and override the button
  // state the caller sets next.
  name_->ChangeValue(Wx(f.name));
  description_->ChangeValue(Wx(f.description));
  command_->ChangeValue(Wx(f.command));
  folder_->ChangeValue(Wx(f.workingFolder));
}

void CCustomAppDlg::TypeFields(const Fields& f) {
  // As typed: each field reports its change.
  name_->SetValue(Wx(f.name));
  description_->SetValue(Wx(f.description));
  command_->SetValue(Wx(f.command));
  folder_->SetValue(Wx(f.workingFolder));
}

void CCustomAppDlg::SetButtons(bool add, bool update, bool remove) {
  add_->Enable(add);
  update_->Enable(update);
  remove_->Enable(remove);
}

void CCustomAppDlg::ShowError(const std::string& text) {
  // Without a message box service the error is silent, but the focus still moves to the name.
  if (boxes_) boxes_->ShowMessageBox(text, kTitle, BoxIcon::kError);
  name_->SetFocus();
}

void CCustomAppDlg::OnShortcutChosen() {
  const int i = Chosen();
  // Covers no selection (-1) as well as a row beyond the titles.
  if (i < 0 || i >= static_cast<int>(settings_.Titles.size())) return;
  const auto at = [i](const std::vector<std::string>& list) {
    // The other lists may be shorter than Titles; a gap reads as an empty field.
    return i < static_cast<int>(list.size()) ? list[i] : std::string();
  };
  SetFields({settings_.Titles[i], at(settings_.Descriptions), at(settings_.Paths), at(settings_.WorkingDirectories)});
  // Freshly loaded fields match the stored record, so only Remove makes sense until something is
  // edited.
  SetButtons(false, false, true);
}

void CCustomAppDlg::OnNameEdited() {
  // Without a selection the typed name belongs to a new shortcut; with one it is a change to the
  // chosen record.
  if (Chosen() < 0)
    SetButtons(true, false, false);
  else
    SetButtons(false, true, true);
}

void CCustomAppDlg::OnOtherFieldEdited() {
  // With no selection nothing is done, because Add was already enabled when the selection was
  // cleared.
  if (Chosen() >= 0) SetButtons(false, true, true);
}

void CCustomAppDlg::OnNew() {
  // The selection is cleared before the fields, which puts the dialog in the state for a new
  // entry; OnRemove ends in the same state.
  list_->SetSelection(wxNOT_FOUND);
  SetFields({});
  SetButtons(true, false, false);
  name_->SetFocus();
}

void CCustomAppDlg::OnAdd() {
  const Fields f = GetFields();
  // Name and command are required; description and working folder may stay empty.
  if (f.name.empty() || f.command.empty()) {
    ShowError(
        "The Shortcut Name / Path is missing! \nPlease enter all the required information before adding the new "
        "shortcut.");
    return;
  }
  for (const std::string& title : settings_.Titles) {
    // The comparison is exact, so "Ping" and "ping" count as different names.
    if (title == f.name) {
      ShowError("The Shortcut Name has already been used! \nPlease change the name before adding the new shortcut.");
      return;
    }
  }
  // The lists stay parallel whatever the settings file held.
  const std::size_t n = settings_.Titles.size();
  // With three titles and two paths, resize adds one empty path, so the new path lands at index 3
  // beside its title. Surplus entries without a title are dropped.
  settings_.Descriptions.resize(n);
  settings_.Paths.resize(n);
  settings_.WorkingDirectories.resize(n);
  settings_.Titles.push_back(f.name);
  settings_.Descriptions.push_back(f.description);
  settings_.Paths.push_back(f.command);
  settings_.WorkingDirectories.push_back(f.workingFolder);
  // Append returns the new row's index, and selecting it turns the dialog from adding to editing
  // that shortcut.
  list_->SetSelection(list_->Append(Wx(f.name)));
  SetButtons(false, false, true);
}

void CCustomAppDlg::OnUpdate() {
  const int chosen = Chosen();
  // Also catches a selection that no longer has a title behind it. The box is shown directly
  // rather than through ShowError, so the focus does not move.
  if (chosen < 0 || chosen >= static_cast<int>(settings_.Titles.size())) {
    if (boxes_) {
      boxes_->ShowMessageBox("Unable to update the shortcut record! \nThe original record of the shortcut is missing.",
                             kTitle, BoxIcon::kError);
    }
    return;
  }
  const Fields f = GetFields();
  // The name field may already hold the new name, so the record is looked up by the label still in
  // the drop-down.
  const std::string old = list_->GetString(chosen).utf8_string();
  const std::size_t n = settings_.Titles.size();
  // Levels the lists to the number of titles first, since the loop below indexes all four with the
  // same i.
  settings_.Descriptions.resize(n);
  settings_.Paths.resize(n);
  settings_.WorkingDirectories.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (settings_.Titles[i] != old) continue;
    settings_.Titles[i] = f.name;
    settings_.Descriptions[i] = f.description;
    settings_.Paths[i] = f.command;
    settings_.WorkingDirectories[i] = f.workingFolder;
  }
  // The label must change along with the title, because the next update or removal searches by it.
  list_->SetString(chosen, Wx(f.name));
  list_->SetSelection(chosen);
  SetButtons(false, false, true);
  name_->SetFocus();
}

void CCustomAppDlg::OnRemove() {
  const int chosen = Chosen();
  if (chosen < 0) return;
  const std::string name = list_->GetString(chosen).utf8_string();
  const auto eraseAt = [](std::vector<std::string>& list, std::size_t i) {
    // Lists shorter than Titles have nothing to erase at this index, and the check skips them.
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Runs from the end so that an erase moves only entries already visited: after index 2 is gone,
  // index 1 is still where it was.
  for (std::size_t i = settings_.Titles.size(); i-- > 0;) {
    if (settings_.Titles[i] != name) continue;
    eraseAt(settings_.Titles, i);
    eraseAt(settings_.Descriptions, i);
    eraseAt(settings_.Paths, i);
    eraseAt(settings_.WorkingDirectories, i);
  }
  list_->Delete(chosen);
  // Leaves no row chosen, so text typed next is treated as a new shortcut.
  list_->SetSelection(wxNOT_FOUND);
  SetFields({});
  SetButtons(true, false, false);
  name_->SetFocus();
}

void CCustomAppDlg::OnBrowseCommand() {
  // SetValue raises a text event as typing does, so a browsed path enables Update for a chosen
  // shortcut. On cancel the field keeps its text.
  if (const auto path = PickCommand()) command_->SetValue(Wx(*path));
}

void CCustomAppDlg::OnBrowseFolder() {
  // Works as for the command: the text event reaches OnOtherFieldEdited, and a cancelled dialog
  // changes nothing.
  if (const auto folder = PickWorkingFolder()) folder_->SetValue(Wx(*folder));
}

std::optional<std::string> CCustomAppDlg::PickCommand() {
  // Programs here carry no extension: the first filter shows every file.
  wxFileDialog dlg(this, "Locate the application ...", wxEmptyString, wxEmptyString, "Programs|*|All Files|*",
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

std::optional<std::string> CCustomAppDlg::PickWorkingFolder() {
  // wxDD_DIR_MUST_EXIST limits the choice to folders that exist; a folder typed straight into the
  // field is not checked in this dialog.
  wxDirDialog dlg(this, "Locate the working directory ...", wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

}  // namespace lh::console
