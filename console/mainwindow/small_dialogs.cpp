/*
 * Small modal dialogs for options, detection type, Telnet or SSH port, folder names, move target,
 * IP assignment and notes, plus the four-field address entry that the IP dialog uses. Apart from
 * the detection dialog, which keeps OK disabled until something is chosen, they bind OK to a
 * TakeValues step. That step reads the controls and, on refusal, shows a box and returns false so
 * the dialog stays open; on success it stores the result and the modal loop ends with wxID_OK.
 * Boxes and questions go through DialogAsk, whose hooks, when set, answer in place of real message
 * boxes. Text is UTF-8 in std::string and is converted by W and U at the toolkit's edge.
 */
#include "mainwindow/small_dialogs.hpp"

#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <algorithm>
#include <ctime>

namespace lh::console {
namespace {

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when BoxIcon grows. Until then an unlisted value falls out of the switch and gets the
// information icon.
long IconStyle(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kError: return wxICON_ERROR;
    case BoxIcon::kWarning: return wxICON_WARNING;
    case BoxIcon::kQuestion: return wxICON_QUESTION;
    case BoxIcon::kInformation: break;
  }
  return wxICON_INFORMATION;
}

// The input must be valid UTF-8: FromUTF8 gives an empty string for malformed bytes, so a badly
// encoded name would show as blank.
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// A fixed text that wraps at the given width rather than being cut.
wxStaticText* Text(wxWindow* parent, const std::string& text, int wrap = 0) {
  auto* t = new wxStaticText(parent, wxID_ANY, W(text));
  if (wrap > 0) t->Wrap(wrap);
  return t;
}

// Uses the stock ids, which the dialogs rely on: their OK handlers are bound to wxID_OK, and
// wxDialog itself ends the modal loop for a wxID_CANCEL button that has no handler of its own. The
// label may change, as with "Proceed", but the id must not. The returned sizer belongs to
// whichever sizer it is added to.
wxSizer* OkCancel(wxWindow* parent, const wxString& ok = "OK") {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  row->Add(new wxButton(parent, wxID_OK, ok), 0, wxALL, 5);
  row->Add(new wxButton(parent, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
  return row;
}

}  // namespace

// With the boxes hook set no window opens and parent goes unused; the text, title and icon go to
// the hook instead.
void DialogAsk::Box(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) const {
  if (boxes) {
    boxes->ShowMessageBox(text, title, icon);
    return;
  }
  wxMessageBox(W(text), W(title), wxOK | IconStyle(icon), parent);
}

// The yesNo hook gets only text and title, not the icon. Without it, any outcome other than the
// Yes button counts as no.
bool DialogAsk::YesNo(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) const {
  if (yesNo) return yesNo(text, title);
  return wxMessageBox(W(text), W(title), wxYES_NO | IconStyle(icon), parent) == wxYES;
}

// --- address entry --------------------------------------------------------------------------

CIpAddressCtrl::CIpAddressCtrl(wxWindow* parent, int id) : wxPanel(parent, id) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // Room for four digits plus a margin, so that three digits fit without scrolling in whatever
  // font the panel has.
  const int w = GetTextExtent("0000").x + 12;
  for (int i = 0; i < 4; ++i) {
    if (i) row->Add(new wxStaticText(this, wxID_ANY, "."), 0, wxALIGN_BOTTOM | wxLEFT | wxRIGHT, 2);
    // No toolkit length limit: a full entry would swallow the keys that move on.
    fields_[i] = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(w, -1));
    row->Add(fields_[i], 0);
  }
  // Digits only, three at most; a typed dot, or a digit typed into a full field, moves on to
  // the next field, as in the Windows address control.
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, because the handler runs long after the loop variable is
    // gone.
    fields_[i]->Bind(wxEVT_CHAR, [this, i](wxKeyEvent& e) { OnFieldChar(i, e); });
    // What is pasted keeps to the same rule.
    fields_[i]->Bind(wxEVT_TEXT, [this, i](wxCommandEvent& e) {
      // Filters whatever reached the field without passing OnFieldChar. Digits are kept in order
      // until the field is full and the rest is dropped: with a limit of three, a pasted "12.345"
      // becomes "123".
      const wxString typed = fields_[i]->GetValue();
      wxString digits;
      for (wxUniChar c : typed) {
        if (c >= '0' && c <= '9' && digits.length() < kFieldDigits) digits += c;
      }
      if (digits != typed) {
        // ChangeValue sends no wxEVT_TEXT, so this handler does not call itself. The field is
        // rewritten only when something was dropped, since doing it each time would throw the
        // caret to the end while the user edits in the middle.
        fields_[i]->ChangeValue(digits);
        fields_[i]->SetInsertionPointEnd();
      }
      // Passed on so that a parent window can still see that the address has changed.
      e.Skip();
    });
  }
  SetSizerAndFit(row);
}

// Decides per key whether the field gets it. Returning without Skip swallows the key; reaching
// Skip at the end lets the text control handle it normally.
void CIpAddressCtrl::OnFieldChar(int i, wxKeyEvent& e) {
  int key = e.GetKeyCode();
  // Keypad digits are mapped to plain ones so the tests below need only one range; WXK_NUMPAD7
  // becomes '7'.
  if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9) key = '0' + (key - WXK_NUMPAD0);
  // The dot itself is never entered. In the last field there is nowhere to move to, so it is just
  // swallowed.
  if (key == '.' || key == WXK_NUMPAD_DECIMAL) {
    if (i < 3) FocusField(i + 1);
    return;
  }
  // Drops printable characters other than digits. Backspace and Tab lie below 32 and the arrow
  // keys above WXK_DELETE, so editing and navigation still work.
  if (key >= 32 && key < WXK_DELETE && (key < '0' || key > '9')) return;
  if (key >= '0' && key <= '9') {
    long from = 0, to = 0;
    fields_[i]->GetSelection(&from, &to);
    // Counts the digits that would remain once the selection is replaced. With "192" and no
    // selection, 3 - 0 = 3 and the field is full; with all of it selected, 3 - 3 = 0 and the new
    // digit replaces the old text.
    const long kept = fields_[i]->GetLastPosition() - (to - from);
    if (kept >= static_cast<long>(kFieldDigits)) {
      // The digit starts the next field; past the last one it is dropped.
      if (i < 3) {
        FocusField(i + 1);
        // FocusField has just selected the next field's text, so this digit replaces the old
        // content rather than being added to it. The key event is not skipped afterwards, or the
        // digit would also land in the field that was left.
        fields_[i + 1]->WriteText(wxString(static_cast<wxChar>(key)));
      }
      return;
    }
  }
  e.Skip();
}

IpFields CIpAddressCtrl::Fields() const {
  IpFields f;
  for (int i = 0; i < 4; ++i) f.field[i] = U(fields_[i]->GetValue());
  return f;
}

// ChangeValue raises no text event, so the digit filter is not run on these strings and they
// appear as given.
void CIpAddressCtrl::SetFields(const IpFields& f) {
  for (int i = 0; i < 4; ++i) fields_[i]->ChangeValue(W(f.field[i]));
}

// An index outside 0 to 3 is pulled to the nearest field. Selecting the text lets the next typed
// digit overwrite it, which OnFieldChar depends on when it moves on.
void CIpAddressCtrl::FocusField(int i) {
  fields_[std::clamp(i, 0, 3)]->SetFocus();
  fields_[std::clamp(i, 0, 3)]->SelectAll();
}

// The fields are switched one by one as well as the panel; the result is the panel's own, telling
// whether its state changed.
bool CIpAddressCtrl::Enable(bool enable) {
  for (wxTextCtrl* f : fields_) f->Enable(enable);
  return wxPanel::Enable(enable);
}

// --- Options --------------------------------------------------------------------------------

COptionsDlg::COptionsDlg(wxWindow* parent, AppSettings& settings, CProfileFile* log, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Lanterhold Options ..."), settings_(settings), log_(log), ask_(std::move(ask)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* general = new wxStaticBoxSizer(wxVERTICAL, this, "General ");
  // The order of this table fixes the indexes into boxes_. ControlValues and ShowValues use the
  // same numbers, so a row that is moved or inserted must be matched in both, and in the loop
  // count below.
  const struct {
    int id;
    const char* text;
  } boxes[] = {{1069, "Save settings on exit"},
               {1070, "Always scan network"},
               {1075, "Always save a backup copy of the current session"},
               {1348, "Ask for confirmation on exit ( Main window )"},
               {1349, "Ask for confirmation on closing Properties window"},
               {1076, "Save the current session before each polling cycle"},
               {1085, "Timestamp Device Notes automatically"}};
  for (int i = 0; i < 7; ++i) {
    boxes_[i] = new wxCheckBox(general->GetStaticBox(), boxes[i].id, boxes[i].text);
    general->Add(boxes_[i], 0, wxALL, 4);
  }
  top->Add(general, 0, wxEXPAND | wxALL, 8);

  auto* polling = new wxStaticBoxSizer(wxVERTICAL, this, "Polling");
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  wxWindow* pbox = polling->GetStaticBox();
  line->Add(new wxStaticText(pbox, wxID_ANY, "Lanterhold will refresh the status of all devices every"), 0,
            wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  interval_ = new wxSpinCtrl(pbox, 1068, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, kMaxPollingSeconds);
  line->Add(interval_, 0, wxALIGN_CENTER_VERTICAL);
  line->Add(new wxStaticText(pbox, wxID_ANY, "seconds."), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  polling->Add(line, 0, wxALL, 4);
  polling->Add(new wxStaticText(pbox, wxID_ANY, "NOTE: Set this value to ZERO to disable automatic polling."), 0, wxALL,
               4);
  top->Add(polling, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* defaults = new wxButton(this, 1078, "Default Settings");
  buttons->Add(defaults, 0, wxALL, 5);
  buttons->AddStretchSpacer();
  buttons->Add(OkCancel(this), 0);
  top->Add(buttons, 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // Must come after the controls are built, since it writes into the spin control and all the
  // check boxes.
  ShowValues(OptionValues::From(settings_));
  defaults->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDefaults(); });
  // Replaces wxDialog's own handling of OK. As the event is not skipped, a false result from
  // TakeValues leaves the dialog open with the user's entries intact.
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TakeValues()) EndModal(wxID_OK);
      },
      wxID_OK);
  CentreOnParent();
}

// Reads the controls only and leaves the settings alone. The box indexes follow the table in the
// constructor.
OptionValues COptionsDlg::ControlValues() const {
  OptionValues v;
  v.pollingSeconds = interval_->GetValue();
  v.saveSettingsOnExit = boxes_[0]->GetValue();
  v.alwaysScan = boxes_[1]->GetValue();
  v.backupCopy = boxes_[2]->GetValue();
  v.confirmExit = boxes_[3]->GetValue();
  v.confirmClosingProperties = boxes_[4]->GetValue();
  v.saveBeforePolling = boxes_[5]->GetValue();
  v.timestampNotes = boxes_[6]->GetValue();
  return v;
}

void COptionsDlg::ShowValues(const OptionValues& v) {
  interval_->SetValue(v.pollingSeconds);
  boxes_[0]->SetValue(v.saveSettingsOnExit);
  boxes_[1]->SetValue(v.alwaysScan);
  boxes_[2]->SetValue(v.backupCopy);
  boxes_[3]->SetValue(v.confirmExit);
  boxes_[4]->SetValue(v.confirmClosingProperties);
  boxes_[5]->SetValue(v.saveBeforePolling);
  boxes_[6]->SetValue(v.timestampNotes);
}

// Changes only what is shown. The settings stay as they were until OK, so Cancel still undoes
// this.
void COptionsDlg::OnDefaults() { ShowValues(OptionValues::Defaults()); }

// Checks the interval first and applies nothing if it is refused, so the settings are not left
// half changed.
bool COptionsDlg::TakeValues() {
  // The spin control keeps its last valid number; a typed text outside the range is refused.
  const long typed = [this] {
    // Text that is not a whole number, an empty field included, becomes -1 and so fails the range
    // check below along with real negatives.
    long v = -1;
    return interval_->GetTextValue().ToLong(&v) ? v : -1L;
  }();
  if (typed < 0 || typed > kMaxPollingSeconds) {
    ask_.Box(this, "Please enter an integer between 0 and 43200.", "Lanterhold Options ...", BoxIcon::kWarning);
    interval_->SetFocus();
    return false;
  }
  // Puts the typed number into the control before ControlValues reads it back; otherwise GetValue
  // could still give the earlier number.
  interval_->SetValue(static_cast<int>(typed));
  // ApplyOptionValues writes to the settings and returns the event texts. The logging switches are
  // tested after this call, so they are read as they stand once the new values are in.
  const std::vector<std::string> events = ApplyOptionValues(settings_, ControlValues());
  // A null log is allowed and means no events are written. Both switches must be on as well.
  if (log_ && settings_.LogApplicationEvents && settings_.EnableLogging) {
    for (const std::string& e : events) log_->LogEvent(0, e);
  }
  return true;
}

// --- Detection type -------------------------------------------------------------------------

CDetectionTypeDlg::CDetectionTypeDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Change Detection Type ...") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Text(this, "Please choose the new Detection Type for the selected device(s)."), 0, wxALL, 10);
  list_ = new wxChoice(this, 1065);
  list_->Append("LOCAL");
  list_->Append("REMOTE");
  top->Add(list_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  top->Add(OkCancel(this), 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // The button was made inside OkCancel, so it has to be looked up by id, and only after that row
  // exists. No OK handler is bound here: wxDialog closes the dialog itself, and the disabled
  // button is what prevents an empty choice.
  ok_ = dynamic_cast<wxButton*>(FindWindow(wxID_OK));
  ok_->Disable();
  list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    // The index follows the order of the Append calls: 0 is LOCAL, 1 is REMOTE. Inserting an entry
    // would shift what callers receive.
    selection_ = list_->GetSelection();
    ok_->Enable(selection_ >= 0);
  });
  // Enter does not confirm: only the OK button does.
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) return;
    e.Skip();
  });
  CentreOnParent();
}

// --- Telnet / SSH ---------------------------------------------------------------------------

CTelnetSshSettings::CTelnetSshSettings(wxWindow* parent, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Telnet / SSH Settings"), ask_(std::move(ask)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  // wxRB_GROUP starts a new group, and the SSH button made next joins it, so that choosing one
  // clears the other.
  telnet_ = new wxRadioButton(this, 1373, "Telnet", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  ssh_ = new wxRadioButton(this, 1375, "SSH");
  auto* radios = new wxBoxSizer(wxHORIZONTAL);
  radios->Add(telnet_, 0, wxALL, 5);
  radios->Add(ssh_, 0, wxALL, 5);
  top->Add(radios, 0, wxALL, 5);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(new wxStaticText(this, wxID_ANY, "Selected Port :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  // The validator only keeps other characters from being typed; the range is checked in
  // TakeValues. Five characters are enough for the highest port, 65535.
  portEdit_ = new wxTextCtrl(this, 1304, "23", wxDefaultPosition, wxDefaultSize, 0, wxTextValidator(wxFILTER_DIGITS));
  portEdit_->SetMaxLength(5);
  line->Add(portEdit_, 1);
  top->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  top->Add(OkCancel(this), 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // Setting a radio button from code sends no event, so ChooseProtocol does not run here. The "23"
  // given to the edit above must therefore match this starting choice.
  telnet_->SetValue(true);
  telnet_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseProtocol(0); });
  ssh_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseProtocol(1); });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TakeValues()) EndModal(wxID_OK);
      },
      wxID_OK);
  CentreOnParent();
}

// Picking a protocol overwrites the port with that protocol's usual one, 22 for SSH or 23 for
// Telnet, even if another number had been typed. A custom port has to be entered after the
// protocol is chosen.
void CTelnetSshSettings::ChooseProtocol(int protocol) {
  protocol_ = protocol;
  (protocol ? ssh_ : telnet_)->SetValue(true);
  portEdit_->ChangeValue(protocol ? "22" : "23");
}

bool CTelnetSshSettings::TakeValues() {
  const std::string typed = U(portEdit_->GetValue());
  if (!ParsePort(typed)) {
    ask_.Box(this, "Please enter a port number between 1 and 65535.", "Invalid Port ...", BoxIcon::kError);
    portEdit_->SetFocus();
    portEdit_->SelectAll();
    return false;
  }
  // The port is kept as the typed text, not as a number, and only once ParsePort has accepted it.
  // The protocol is read from the buttons again, so it matches what is on screen.
  port_ = typed;
  protocol_ = ssh_->GetValue() ? 1 : 0;
  return true;
}

// --- New folder / rename ----------------------------------------------------------------------

CNewFolderDlg::CNewFolderDlg(wxWindow* parent, const CUIStruct& table, const std::string& currentName,
                             const std::string& renameCaption, const std::string& renamePrompt, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, renameCaption.empty() ? wxString("Add New Folder") : W(renameCaption)),
      table_(table),
      ask_(std::move(ask)) {
  // One dialog serves both adding and renaming: an empty caption or prompt selects the wording for
  // a new folder, and currentName fills the edit.
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* prompt = new wxStaticText(this, 1057,
                                  renamePrompt.empty()
                                      ? wxString("Please Enter a name for the new Folder in the space provided below :")
                                      : W(renamePrompt));
  top->Add(prompt, 0, wxALL, 10);
  name_ = new wxTextCtrl(this, 1054, W(currentName));
  name_->SetMaxLength(127);
  top->Add(name_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  row->Add(new wxButton(this, 1055, "OK"), 0, wxALL, 5);
  row->Add(new wxButton(this, 1056, "Cancel"), 0, wxALL, 5);
  top->Add(row, 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // The buttons carry their own ids instead of the stock ones, so wxDialog must be told which of
  // them confirms and which one Escape stands for.
  SetAffirmativeId(1055);
  SetEscapeId(1056);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        // Ends with wxID_OK, not the button's id 1055, so the caller can test the result as for
        // the other dialogs.
        if (TakeValues()) EndModal(wxID_OK);
      },
      1055);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        // Clears any name left from before, so that a cancelled dialog gives an empty result.
        result_.clear();
        EndModal(wxID_CANCEL);
      },
      1056);
  CentreOnParent();
}

// The table decides whether the name is free. On refusal the text stays selected for retyping and
// result_ is left unchanged.
bool CNewFolderDlg::TakeValues() {
  const std::string name = U(name_->GetValue());
  if (!IsNewFolderNameFree(table_, name)) {
    ask_.Box(this, "The name you have entered already exists!\nPlease enter another name.", "Duplicate Name ...",
             BoxIcon::kError);
    name_->SetFocus();
    name_->SelectAll();
    return false;
  }
  result_ = name;
  return true;
}

// --- Move to --------------------------------------------------------------------------------

CTargetDlg::CTargetDlg(wxWindow* parent, const CUIStruct& table, const std::string& leaveOut, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Move to ..."), ask_(std::move(ask)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Text(this, "Please select the target folder."), 0, wxALL, 10);
  list_ = new wxListBox(this, 1097, wxDefaultPosition, wxSize(-1, 180), 0, nullptr, wxLB_SINGLE | wxLB_SORT);
  for (const DeviceRecord& r : table.Snapshot()) {
    // Offers only folders whose records are in use, without the one named by leaveOut.
    if (r.InUse == 1 && r.Kind == DeviceKind::Folder && r.Name != leaveOut) list_->Append(W(r.Name));
  }
  top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  top->Add(OkCancel(this), 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // The width is raised to at least 320 while the fitted height is kept, since short folder names
  // would give a very narrow list.
  SetSize(wxSize(std::max(GetSize().x, 320), GetSize().y));
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TakeValues()) EndModal(wxID_OK);
      },
      wxID_OK);
  CentreOnParent();
}

bool CTargetDlg::TakeValues() {
  const int sel = list_->GetSelection();
  if (sel == wxNOT_FOUND) {
    ask_.Box(this, "You need to select a folder.", "Warning ...", BoxIcon::kWarning);
    return false;
  }
  // The name is read from the list box and not looked up by index in the table: the list is sorted
  // and leaves records out, so its positions do not match the table's.
  target_ = U(list_->GetString(sel));
  return true;
}

// --- Assign IP ------------------------------------------------------------------------------

CAssignIPDlg::CAssignIPDlg(wxWindow* parent, const CUIStruct& table, int deviceCount, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Assign IP Addresses to Multiple Devices"),
      table_(table),
      count_(deviceCount),
      ask_(std::move(ask)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* warning = Text(this,
                       "WARNING: Invalid or duplicate IP addresses may cause serious network problems, and will end "
                       "all TCP connections with these units.",
                       420);
  warning->SetForegroundColour(*wxRED);
  top->Add(warning, 0, wxALL, 10);
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  // Adds one label and one address control per call, filling a row of the two-column grid. The
  // calls below therefore set both the order on screen and the tab order.
  const auto add = [&](int id, const char* label) {
    grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* ctrl = new CIpAddressCtrl(this, id);
    grid->Add(ctrl, 0);
    return ctrl;
  };
  start_ = add(1021, "Starting IP Address :");
  mask_ = add(1020, "Subnet Mask :");
  gateway_ = add(1022, "Default Gateway :");
  top->Add(grid, 0, wxLEFT | wxRIGHT, 10);
  sameBox_ = new wxCheckBox(this, 1350, "Use the same IP address for all the selected devices");
  top->Add(sameBox_, 0, wxALL, 10);
  top->Add(Text(this, ">>> Selected units will be rebooted after receiving the new IP information"), 0,
           wxLEFT | wxRIGHT, 10);
  top->Add(OkCancel(this, "Proceed"), 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  sameBox_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSameChecked(); });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TakeValues()) EndModal(wxID_OK);
      },
      wxID_OK);
  CentreOnParent();
}

// Asks for confirmation only when the box is being ticked. On a no the tick is taken back;
// SetValue sends no event, so the question is not asked twice. same_ is read last so that it holds
// the final state.
void CAssignIPDlg::OnSameChecked() {
  if (sameBox_->GetValue() &&
      !ask_.YesNo(this,
                  "If you assign same IP addresses to multiple devices, they may no longer work properly on your "
                  "network.\t\n\nAre you sure, you want to use duplicate IP addresses?",
                  "Assign Duplicate IP?", BoxIcon::kQuestion)) {
    sameBox_->SetValue(false);
  }
  same_ = sameBox_->GetValue();
}

bool CAssignIPDlg::TakeValues() {
  AssignIpInput in;
  in.start = start_->Fields();
  in.mask = mask_->Fields();
  in.gateway = gateway_->Fields();
  in.deviceCount = count_;
  in.sameAddress = sameBox_->GetValue();
  AssignIpResult result;
  // CheckAssignIp gets the table lookup as a function and fills result. result_ is set only when
  // there is no refusal, so a failed attempt leaves the earlier result in place.
  const auto refusal = CheckAssignIp(
      in, [this](const std::string& ip) { return table_.IsIpUnique("", ip); }, &result);
  if (refusal) {
    ask_.Box(this, refusal->text, refusal->title, BoxIcon::kError);
    // Sends the user to the address that was refused. Any field other than mask or gateway leads
    // to the starting address.
    CIpAddressCtrl* at = refusal->field == DialogField::kMask      ? mask_
                         : refusal->field == DialogField::kGateway ? gateway_
                                                                   : start_;
    at->FocusField(0);
    return false;
  }
  same_ = in.sameAddress;
  result_ = result;
  return true;
}

// --- Edit notes -----------------------------------------------------------------------------

CEditNoteDlg::CEditNoteDlg(wxWindow* parent, const std::string& nodeName, const std::string& storedNotes,
                           bool timestampNotes, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, W("Edit Notes : " + nodeName), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      ask_(std::move(ask)),
      stored_(storedNotes),
      stamp_(timestampNotes) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Text(this, ">>> Using the box below, you can assign notes to the selected device  (Max. 2048 letters) "), 0,
           wxALL, 10);
  edit_ = new wxTextCtrl(this, 1112, W(NotesForEdit(storedNotes)), wxDefaultPosition, wxSize(440, 220), wxTE_MULTILINE);
  // GTK's multi-line edit has no length limit of its own.
  edit_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    // Runs on every text change, so typing and pasting are both cut to the first kMaxNotes
    // characters. ChangeValue raises no new event and so does not start this handler again.
    if (edit_->GetLastPosition() > kMaxNotes) {
      edit_->ChangeValue(edit_->GetValue().Left(kMaxNotes));
      edit_->SetInsertionPointEnd();
    }
  });
  top->Add(edit_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  top->Add(OkCancel(this), 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // Escape is kept from acting as Cancel, here and in the key hook below, so that a stray key
  // press cannot start the discard question.
  SetEscapeId(wxID_NONE);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (TakeValues()) EndModal(wxID_OK);
      },
      wxID_OK);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (MayDiscard()) EndModal(wxID_CANCEL);
      },
      wxID_CANCEL);
  // Closing the window takes the same path as Cancel. If the user declines to discard, nothing is
  // called and the dialog stays open.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    if (MayDiscard()) EndModal(wxID_CANCEL);
  });
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) return;
    e.Skip();
  });
  CentreOnParent();
}

// Never refuses. The stamp is made from local time, and StampEditedNotes must see the old stored_
// to compare with the edited text, so stored_ is replaced only afterwards.
bool CEditNoteDlg::TakeValues() {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  const std::string text = StampEditedNotes(U(edit_->GetValue()), stored_, stamp_, now);
  stored_ = NotesForStore(text);
  return true;
}

// The edit's text is brought into its stored form before comparing, since stored_ is kept in that
// form and not as shown on screen. If they are equal there is nothing to lose and no question is
// asked.
bool CEditNoteDlg::MayDiscard() {
  if (NotesForStore(U(edit_->GetValue())) == stored_) return true;
  return ask_.YesNo(this, "Your recent changes haven't been saved !\t\nDo you still want to continue?",
                    "Discard Changes?", BoxIcon::kWarning);
}

}  // namespace lh::console
