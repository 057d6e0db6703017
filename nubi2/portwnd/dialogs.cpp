#include "dialogs.hpp"

#include "command_line.hpp"
#include "send_string.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace nubi2 {

DialogHook& DialogRunner() {
  static DialogHook hook;
  return hook;
}

int RunDialog(wxDialog& dialog) {
  if (DialogRunner()) return DialogRunner()(dialog);
  return dialog.ShowModal();
}

BoxHook& DialogBoxHook() {
  static BoxHook hook;
  return hook;
}

int DialogBox(wxWindow* parent, const wxString& text, const wxString& caption, long style) {
  if (DialogBoxHook()) return DialogBoxHook()(text, caption, style);
  return wxMessageBox(text, caption, style, parent);
}

namespace {

const int kBorder = 8;

wxSizer* Buttons(wxDialog* dlg, wxButton* extra = nullptr) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  row->Add(new wxButton(dlg, wxID_OK, "OK"), 0, wxALL, 4);
  row->Add(new wxButton(dlg, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
  if (extra) row->Add(extra, 0, wxALL, 4);
  return row;
}

void Finish(wxDialog* dlg, wxSizer* body, wxButton* extra = nullptr) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 1, wxEXPAND | wxALL, kBorder);
  top->Add(Buttons(dlg, extra), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
  dlg->SetSizerAndFit(top);
  dlg->CentreOnParent();
}

// Typing into a list that takes no text selects the first item that begins with what was typed
// (letters typed within a second add up), as a drop-down list does; the choice is announced as
// a pick from the list would be.
void TypeAhead(wxComboBox* combo) {
  struct Typed {
    wxString text;
    wxLongLong at = 0;
  };
  auto typed = std::make_shared<Typed>();
  // GTK's entry of such a list turns no key into a character event: the key presses are read.
  combo->Bind(wxEVT_KEY_DOWN, [combo, typed](wxKeyEvent& e) {
    const wxChar c = e.GetUnicodeKey();
    if (c == WXK_NONE || c < ' ' || e.HasModifiers()) {
      e.Skip();
      return;
    }
    const wxLongLong now = wxGetLocalTimeMillis();
    if (now - typed->at > 1000) typed->text.clear();
    typed->at = now;
    typed->text += c;
    auto find = [combo](const wxString& prefix) {
      for (unsigned i = 0; i < combo->GetCount(); ++i)
        if (combo->GetString(i).Lower().StartsWith(prefix.Lower())) return static_cast<int>(i);
      return -1;
    };
    int i = find(typed->text);
    if (i < 0) {
      typed->text = wxString(c);
      i = find(typed->text);
    }
    if (i < 0 || i == combo->GetSelection()) return;
    combo->SetSelection(i);
    wxCommandEvent picked(wxEVT_COMBOBOX, combo->GetId());
    picked.SetEventObject(combo);
    picked.SetInt(i);
    picked.SetString(combo->GetString(static_cast<unsigned>(i)));
    combo->HandleWindowEvent(picked);
  });
}

wxComboBox* Combo(wxWindow* parent, int id, std::initializer_list<const char*> items, bool editable = false) {
  wxArrayString a;
  for (const char* s : items) a.Add(s);
  auto* combo =
      new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(170, -1), a, editable ? 0 : wxCB_READONLY);
  if (!editable) TypeAhead(combo);
  return combo;
}

// An unsigned decimal of an edit; false (and a box) when it is none.
bool Unsigned(wxWindow* parent, wxTextCtrl* edit, uint32_t limit, uint32_t& value) {
  unsigned long v = 0;
  wxString t = edit->GetValue().Trim().Trim(false);
  if (t.empty() || !t.IsNumber() || !t.ToULong(&v) || v > limit) {
    DialogBox(parent, wxString::Format("Please enter an unsigned number from 0 to %u.", limit), "Nubi2",
              wxOK | wxICON_EXCLAMATION);
    edit->SetFocus();
    return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

wxTextCtrl* Edit(wxWindow* parent, int id, unsigned long value) {
  return new wxTextCtrl(parent, id, wxString::Format("%lu", value), wxDefaultPosition, wxSize(90, -1));
}

}  // namespace

// ---- Open Ports ----

COpenDlg::COpenDlg(wxWindow* parent, Dcb& defaultDcb) : wxDialog(parent, 104, "Open Ports ..."), dcb_(defaultDcb) {
  auto* body = new wxBoxSizer(wxVERTICAL);
  byList_ = new wxRadioButton(this, 1001, "Select Ports", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  wxArrayString names;
  for (int i = 1; i <= kMaxComPort; ++i) names.Add(wxString::Format("COM%d", i));
  list_ = new wxListBox(this, 1003, wxDefaultPosition, wxSize(-1, 140), names, wxLB_EXTENDED);
  byRange_ = new wxRadioButton(this, 1002, "Select Range");
  range_ = new wxTextCtrl(this, 1004);
  byTcp_ = new wxRadioButton(this, 1005, "TCP/IP Sockets");
  ip_ = new wxTextCtrl(this, 1006);
  tcpPort_ = new wxTextCtrl(this, 1007, wxEmptyString, wxDefaultPosition, wxSize(70, -1));
  settings_ = new wxButton(this, 1000, "Settings");
  body->Add(byList_, 0, wxBOTTOM, 4);
  body->Add(list_, 1, wxEXPAND | wxLEFT | wxBOTTOM, 12);
  body->Add(byRange_, 0, wxBOTTOM, 4);
  body->Add(range_, 0, wxEXPAND | wxLEFT, 12);
  body->Add(new wxStaticText(this, wxID_ANY, "For example: 3-15,21,45,51-56,74 or /dev/ttyUSB0"), 0, wxLEFT | wxBOTTOM,
            12);
  body->Add(byTcp_, 0, wxBOTTOM, 4);
  auto* tcp = new wxBoxSizer(wxHORIZONTAL);
  tcp->Add(new wxStaticText(this, wxID_ANY, "IP Address:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  tcp->Add(ip_, 1, wxRIGHT, 8);
  tcp->Add(new wxStaticText(this, wxID_ANY, "Port:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  tcp->Add(tcpPort_, 0);
  body->Add(tcp, 0, wxEXPAND | wxLEFT, 12);
  Finish(this, body, settings_);
  byList_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Select(0); });
  byRange_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Select(1); });
  byTcp_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Select(2); });
  settings_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    Dcb copy = dcb_;
    CPortSettingsDlg dlg(this, copy, false);
    if (RunDialog(dlg) == wxID_OK) dcb_ = copy;
  });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
  Select(0);
}

void COpenDlg::Select(int which) {
  byList_->SetValue(which == 0);
  byRange_->SetValue(which == 1);
  byTcp_->SetValue(which == 2);
  list_->Enable(which == 0);
  range_->Enable(which == 1);
  ip_->Enable(which == 2);
  tcpPort_->Enable(which == 2);
  settings_->Enable(which != 2);
  if (which == 1) range_->SetFocus();
  if (which == 2) ip_->SetFocus();
}

void COpenDlg::OnOk() {
  ports.clear();
  devices.clear();
  port = 0;
  if (byList_->GetValue()) {
    wxArrayInt sel;
    list_->GetSelections(sel);
    std::sort(sel.begin(), sel.end());
    for (int i : sel) ports.push_back(i + 1);
  } else if (byRange_->GetValue()) {
    auto r = ParsePortSelection(std::string(range_->GetValue().utf8_str()));
    if (!r) {
      DialogBox(this, "Invalid Range of Ports!", "Data Error...", wxOK | wxICON_ERROR);
      range_->SetFocus();
      return;
    }
    ports = r->ports;
    devices = r->devices;
  } else {
    address = ip_->GetValue();
    portText = tcpPort_->GetValue();
    if (!IsValidSocketIp(std::string(address.utf8_str()))) {
      DialogBox(this, "Invalid Socket IP!", "Data Error...", wxOK | wxICON_ERROR);
      ip_->SetFocus();
      return;
    }
    if (portText.empty()) {
      DialogBox(this, "Socket Port is NULL!", "Data Error...", wxOK | wxICON_ERROR);
      tcpPort_->SetFocus();
      return;
    }
    auto p = ParseSocketPort(std::string(portText.utf8_str()));
    bool digits = portText.IsNumber() && !portText.Contains("-") && !portText.Contains("+");
    if (!digits) {
      DialogBox(this, "Invalid Socket Port!", "Data Error...", wxOK | wxICON_ERROR);
      tcpPort_->SetFocus();
      return;
    }
    port = p ? *p : 0;
  }
  EndModal(wxID_OK);
}

// ---- Preferences ----

COptionsDlg::COptionsDlg(wxWindow* parent, Preferences& prefs)
    : wxDialog(parent, 133, "Nubi2 Preferences ..."), prefs_(prefs) {
  auto* body = new wxBoxSizer(wxVERTICAL);
  auto* general = new wxStaticBoxSizer(wxVERTICAL, this, " General ");
  auto* child = new wxStaticBoxSizer(wxVERTICAL, this, " Child Window ");
  struct Item {
    int id;
    const char* text;
    wxStaticBoxSizer* group;
  } items[8] = {{1006, "Save Settings on Exit", general},
                {1009, "Start with \"Open Port\" dialog", general},
                {1020, "Ask for Confirmation on Exit", general},
                {1013, "Toolbar", child},
                {1014, "Status Bar", child},
                {1015, "Set \"Report View\" as default", child},
                {1016, "Enable \"Log To File\"", child},
                {1017, "Enable \"Show CR/LF\"", child}};
  for (int i = 0; i < 8; ++i) {
    boxes_[i] = new wxCheckBox(items[i].group->GetStaticBox(), items[i].id, items[i].text);
    items[i].group->Add(boxes_[i], 0, wxALL, 3);
  }
  body->Add(general, 0, wxEXPAND | wxBOTTOM, 6);
  body->Add(child, 0, wxEXPAND);
  auto* defaults = new wxButton(this, 3, "Default Settings");
  Finish(this, body, defaults);
  Show(prefs_);
  defaults->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Show(Preferences{1, 0, 1, 1, 1, 0, 0, 0}); });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        int* v[8] = {&prefs_.saveSettingsOnExit, &prefs_.openPortDialog, &prefs_.confirmationOnExit,
                     &prefs_.childToolbar,       &prefs_.childStatusBar, &prefs_.reportView,
                     &prefs_.logToFile,          &prefs_.showCrLf};
        for (int i = 0; i < 8; ++i) *v[i] = boxes_[i]->GetValue() ? 1 : 0;
        EndModal(wxID_OK);
      },
      wxID_OK);
}

void COptionsDlg::Show(const Preferences& p) {
  int v[8] = {p.saveSettingsOnExit, p.openPortDialog, p.confirmationOnExit, p.childToolbar,
              p.childStatusBar,     p.reportView,     p.logToFile,          p.showCrLf};
  for (int i = 0; i < 8; ++i) boxes_[i]->SetValue(v[i] != 0);
}

// ---- Send ASCII / HEX String ----

CPatternDlg::CPatternDlg(wxWindow* parent, const std::string& listPath)
    : wxDialog(parent, 134, "Send ASCII / HEX String"), path_(listPath) {
  auto* body = new wxBoxSizer(wxVERTICAL);
  auto* type = new wxStaticBoxSizer(wxHORIZONTAL, this, " String Type : ");
  ascii_ = new wxRadioButton(type->GetStaticBox(), 1007, "ASCII", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  hex_ = new wxRadioButton(type->GetStaticBox(), 1008, "HEX");
  hex_->SetValue(true);
  type->Add(ascii_, 0, wxALL, 4);
  type->Add(hex_, 0, wxALL, 4);
  body->Add(type, 0, wxEXPAND | wxBOTTOM, 6);
  body->Add(new wxStaticText(this, wxID_ANY, "String :"), 0, wxBOTTOM, 2);
  wxArrayString saved;
  for (const auto& s : LoadSavedStrings(path_)) saved.Add(wxString::FromUTF8(s));
  combo_ = new wxComboBox(this, 1010, wxEmptyString, wxDefaultPosition, wxSize(320, -1), saved, wxCB_SORT);
  body->Add(combo_, 0, wxEXPAND | wxBOTTOM, 6);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  save_ = new wxButton(this, 1011, "Save String in the List");
  remove_ = new wxButton(this, 1012, "Remove String from the List ");
  save_->Disable();
  remove_->Disable();
  row->Add(save_, 0, wxRIGHT, 6);
  row->Add(remove_, 0);
  body->Add(row, 0);
  Finish(this, body);
  combo_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnText(); });
  combo_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
    save_->Disable();
    remove_->Enable();
  });
  save_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
  remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
}

std::vector<std::string> CPatternDlg::Strings() const {
  std::vector<std::string> out;
  for (unsigned i = 0; i < combo_->GetCount(); ++i) out.emplace_back(combo_->GetString(i).utf8_str());
  return out;
}

void CPatternDlg::OnText() {
  bool saved = combo_->FindString(combo_->GetValue(), true) != wxNOT_FOUND;
  remove_->Enable(saved);
  save_->Enable(!saved);
}

void CPatternDlg::FileError(const wxString& what, const wxString& caption) {
  DialogBox(this, "Unable to open file :\n " + wxString::FromUTF8(path_), "Error ...", wxOK | wxICON_ERROR);
  DialogBox(this, what, caption, wxOK | wxICON_ERROR);
}

void CPatternDlg::OnSave() {
  wxString text = combo_->GetValue();
  combo_->Append(text);
  if (!SaveSavedStrings(path_, Strings())) {
    FileError("Unable to save the selected string permanently!", "Save String Error");
    return;
  }
  save_->Disable();
  remove_->Enable();
}

void CPatternDlg::OnRemove() {
  wxString text = combo_->GetValue().Lower();
  for (unsigned i = 0; i < combo_->GetCount(); ++i) {
    if (combo_->GetString(i).Lower().StartsWith(text)) {
      combo_->Delete(i);
      break;
    }
  }
  if (!SaveSavedStrings(path_, Strings())) {
    FileError("Unable to remove the selected string permanently!", "Remove String Error");
    return;
  }
  remove_->Disable();
}

void CPatternDlg::OnOk() {
  const wxString value = combo_->GetValue();
  // The string goes out as Latin-1 bytes; a character without one would empty the whole text.
  for (wxUniChar c : value) {
    if (c.GetValue() > 0xFF) {
      DialogBox(this,
                wxString::Format("The character \"%s\" (U+%04X) has no Latin-1 byte and cannot be sent.\t", wxString(c),
                                 static_cast<unsigned>(c.GetValue())),
                "Error ...", wxOK | wxICON_ERROR);
      return;
    }
  }
  std::string text(value.mb_str(wxConvISO8859_1));
  switch (SendStringBytes(text, hex_->GetValue(), bytes)) {
    case SendStringError::InvalidHex: DialogBox(this, "Invalid HEX value!", "Error ...", wxOK | wxICON_ERROR); return;
    case SendStringError::TooLong:
      DialogBox(this, wxString::Format("The string is longer than %zu bytes and cannot be sent.\t", kMaxSendString),
                "Error ...", wxOK | wxICON_ERROR);
      return;
    case SendStringError::None: break;
  }
  EndModal(wxID_OK);
}

// ---- Port Settings ----

int FlowChoiceOf(const Dcb& d) {
  bool anyX = d.fOutX || d.fInX;
  if (!anyX && d.fRtsControl != RTS_CONTROL_HANDSHAKE && d.fRtsControl != RTS_CONTROL_TOGGLE &&
      d.fDtrControl != DTR_CONTROL_HANDSHAKE)
    return 0;
  if (d.fOutX && d.fInX && d.fRtsControl != RTS_CONTROL_HANDSHAKE) return 1;
  if (d.fRtsControl == RTS_CONTROL_HANDSHAKE && !anyX) return 2;
  return 3;
}

CPortSettingsDlg::CPortSettingsDlg(wxWindow* parent, Dcb& dcb, bool fromPortWnd)
    : wxDialog(parent, 105, "Port Settings"), dcb_(dcb) {
  auto* body = new wxBoxSizer(wxVERTICAL);
  auto* comm = new wxStaticBoxSizer(wxVERTICAL, this, " Communication Settings ");
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  wxWindow* box = comm->GetStaticBox();
  baud_ = Combo(box, 301,
                {"600", "1200", "2400", "3600", "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400",
                 "460800", "500000", "921600"},
                true);
  dataBits_ = Combo(box, 305, {"7 bits", "8 bits"});
  parity_ = Combo(box, 306, {"None", "Odd", "Even", "Mark", "Space"});
  stopBits_ = Combo(box, 307, {"1", "1.5", "2"});
  flow_ = Combo(box, 354, {"None", "Software (Xon/Xoff)", "Hardware", "Advanced"});
  const char* labels[] = {"&Baud Rate:", "&Data Bits:", "P&arity:", "&Stop Bits:", "&Flow Control:"};
  wxComboBox* combos[] = {baud_, dataBits_, parity_, stopBits_, flow_};
  for (int i = 0; i < 5; ++i) {
    grid->Add(new wxStaticText(box, wxID_ANY, labels[i]), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(combos[i], 1, wxEXPAND);
  }
  comm->Add(grid, 0, wxALL, 4);
  body->Add(comm, 0, wxEXPAND | wxBOTTOM, 6);
  auto* flows = new wxBoxSizer(wxHORIZONTAL);
  auto* rec = new wxStaticBoxSizer(wxVERTICAL, this, "Rec. Flow Control");
  wxWindow* rb = rec->GetStaticBox();
  rts_ = Combo(rb, 309, {"Clear", "Set", "Auto", "Toggle"});
  dtr_ = Combo(rb, 308, {"Clear", "Set", "Auto"});
  inX_ = new wxCheckBox(rb, 311, "XON/XOFF");
  auto* rg = new wxFlexGridSizer(2, 4, 8);
  rg->Add(new wxStaticText(rb, wxID_ANY, "&RTS:"), 0, wxALIGN_CENTER_VERTICAL);
  rg->Add(rts_);
  rg->Add(new wxStaticText(rb, wxID_ANY, "&DTR:"), 0, wxALIGN_CENTER_VERTICAL);
  rg->Add(dtr_);
  rec->Add(rg, 0, wxALL, 4);
  rec->Add(inX_, 0, wxALL, 4);
  auto* snd = new wxStaticBoxSizer(wxVERTICAL, this, "Send Flow Control");
  wxWindow* sb = snd->GetStaticBox();
  cts_ = new wxCheckBox(sb, 298, "CTS");
  dsr_ = new wxCheckBox(sb, 299, "DSR");
  outX_ = new wxCheckBox(sb, 310, "XON/XOFF");
  for (wxCheckBox* c : {cts_, dsr_, outX_}) snd->Add(c, 0, wxALL, 4);
  flows->Add(rec, 1, wxEXPAND | wxRIGHT, 6);
  flows->Add(snd, 1, wxEXPAND);
  body->Add(flows, 0, wxEXPAND | wxBOTTOM, 6);
  all_ = new wxCheckBox(this, 362, "Apply new settings to all active ports");
  all_->Enable(fromPortWnd);
  body->Add(all_, 0);
  // Linux serial drivers have no output flow control by DSR and no DTR handshake.
  dsr_->SetToolTip("Not available on this system");
  body->Add(new wxStaticText(this, wxID_ANY,
                             "DSR send flow control and DTR \"Auto\" (handshake) are not available on this system.\n"
                             "1.5 stop bits need 5 data bits. RTS \"Toggle\" needs a driver with RS-485 mode."),
            0, wxTOP, 6);
  Finish(this, body);

  baud_->SetValue(wxString::Format("%u", dcb.BaudRate));
  dataBits_->SetValue(dcb.ByteSize == 7 ? "7 bits" : "8 bits");
  stopBits_->SetSelection(std::min<int>(dcb.StopBits, 2));
  parity_->SetSelection(std::min<int>(dcb.Parity, 4));
  rts_->SetSelection(std::min<int>(dcb.fRtsControl, 3));
  dtr_->SetSelection(std::min<int>(dcb.fDtrControl, 2));
  cts_->SetValue(dcb.fOutxCtsFlow);
  dsr_->SetValue(dcb.fOutxDsrFlow);
  outX_->SetValue(dcb.fOutX);
  inX_->SetValue(dcb.fInX);
  flow_->SetSelection(FlowChoiceOf(dcb));
  EnableAdvanced();
  flow_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { EnableAdvanced(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
}

void CPortSettingsDlg::EnableAdvanced() {
  bool advanced = flow_->GetSelection() == 3;
  for (wxWindow* w : std::initializer_list<wxWindow*>{rts_, dtr_, inX_, outX_, cts_}) w->Enable(advanced);
  dsr_->Disable();
}

void CPortSettingsDlg::OnOk() {
  Dcb d = dcb_;
  wxString baud = baud_->GetValue().Trim().Trim(false);
  unsigned long rate = 0;
  if (!baud.IsNumber() || !baud.ToULong(&rate) || rate == 0 || rate > 4000000) {
    DialogBox(this, "Please enter a baud rate from 1 to 4000000.", "Nubi2", wxOK | wxICON_EXCLAMATION);
    baud_->SetFocus();
    return;
  }
  d.BaudRate = static_cast<uint32_t>(rate);
  d.ByteSize = dataBits_->GetValue().StartsWith("7") ? 7 : 8;
  wxString stop = stopBits_->GetValue();
  d.StopBits = stop == "1" ? ONESTOPBIT : stop == "1.5" ? ONE5STOPBITS : TWOSTOPBITS;
  if (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) {
    DialogBox(this, "1.5 stop bits exist only with 5 data bits: please choose 1 or 2 stop bits.", "Nubi2",
              wxOK | wxICON_EXCLAMATION);
    stopBits_->SetFocus();
    return;
  }
  wxString par = parity_->GetValue();
  d.Parity = par == "None"   ? NOPARITY
             : par == "Odd"  ? ODDPARITY
             : par == "Even" ? EVENPARITY
             : par == "Mark" ? MARKPARITY
                             : SPACEPARITY;
  d.fParity = d.Parity != NOPARITY;
  switch (flow_->GetSelection()) {
    case 0:
    case 1: {
      bool x = flow_->GetSelection() == 1;
      d.fInX = d.fOutX = x;
      d.fOutxCtsFlow = d.fOutxDsrFlow = false;
      d.fRtsControl = RTS_CONTROL_ENABLE;
      d.fDtrControl = DTR_CONTROL_ENABLE;
      break;
    }
    case 2:
      d.fInX = d.fOutX = false;
      d.fOutxCtsFlow = true;
      d.fOutxDsrFlow = false;
      d.fRtsControl = RTS_CONTROL_HANDSHAKE;
      d.fDtrControl = DTR_CONTROL_ENABLE;
      break;
    default: {
      d.fInX = inX_->GetValue();
      d.fOutX = outX_->GetValue();
      d.fOutxCtsFlow = cts_->GetValue();
      d.fOutxDsrFlow = false;
      wxString r = rts_->GetValue(), t = dtr_->GetValue();
      if (t == "Auto") {
        DialogBox(this, "DTR handshake (\"Auto\") is not available on this system.", "Nubi2",
                  wxOK | wxICON_EXCLAMATION);
        dtr_->SetFocus();
        return;
      }
      d.fRtsControl = r == "Clear"  ? RTS_CONTROL_DISABLE
                      : r == "Set"  ? RTS_CONTROL_ENABLE
                      : r == "Auto" ? RTS_CONTROL_HANDSHAKE
                                    : RTS_CONTROL_TOGGLE;
      d.fDtrControl = t == "Clear" ? DTR_CONTROL_DISABLE : t == "Set" ? DTR_CONTROL_ENABLE : DTR_CONTROL_HANDSHAKE;
      break;
    }
  }
  applyToAll = all_->IsEnabled() && all_->GetValue();
  dcb_ = d;
  EndModal(wxID_OK);
}

// ---- Timeouts, queues, miscellaneous, events ----

CTimeoutSettingsDlg::CTimeoutSettingsDlg(wxWindow* parent, CommTimeouts& timeouts)
    : wxDialog(parent, 110, "Timeout Settings"), timeouts_(timeouts) {
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, " Timeouts ");
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  const char* labels[] = {"Read Interval Timeout:", "Read Interval Timeout Multiplier:", "Read Interval Constant:",
                          "Write Interval Timeout:", "Write Interval Timeout Multiplier:"};
  uint32_t values[] = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                       timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutConstant,
                       timeouts.WriteTotalTimeoutMultiplier};
  for (int i = 0; i < 5; ++i) {
    grid->Add(new wxStaticText(group->GetStaticBox(), wxID_ANY, labels[i]), 0, wxALIGN_CENTER_VERTICAL);
    edits_[i] = Edit(group->GetStaticBox(), 312 + i, values[i]);
    grid->Add(edits_[i]);
  }
  group->Add(grid, 0, wxALL, 4);
  Finish(this, group);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        uint32_t v[5];
        for (int i = 0; i < 5; ++i)
          if (!Unsigned(this, edits_[i], UINT32_MAX, v[i])) return;
        timeouts_ = {v[0], v[1], v[2], v[4], v[3]};
        EndModal(wxID_OK);
      },
      wxID_OK);
}

CQSettingsDlg::CQSettingsDlg(wxWindow* parent, uint32_t& txSize, uint32_t& rxSize)
    : wxDialog(parent, 107, "Queue Settings"), tx_(txSize), rx_(rxSize) {
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  txEdit_ = Edit(this, 361, txSize);
  rxEdit_ = Edit(this, 360, rxSize);
  grid->Add(new wxStaticText(this, wxID_ANY, "Output(tx) Size:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(txEdit_);
  grid->Add(new wxStaticText(this, wxID_ANY, "Input(rx) Size:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(rxEdit_);
  // The kernel sizes a tty's queues itself: nothing here would reach the port.
  txEdit_->Disable();
  rxEdit_->Disable();
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(grid);
  body->Add(new wxStaticText(this, wxID_ANY, "Queue sizes are not available on this system."), 0, wxTOP, 6);
  Finish(this, body);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        uint32_t t = 0, r = 0;
        if (!Unsigned(this, txEdit_, UINT32_MAX, t) || !Unsigned(this, rxEdit_, UINT32_MAX, r)) return;
        tx_ = t;
        rx_ = r;
        EndModal(wxID_OK);
      },
      wxID_OK);
}

CMiscSettingsDlg::CMiscSettingsDlg(wxWindow* parent, Dcb& dcb, const PortCaps& caps)
    : wxDialog(parent, 108, "Miscellaneous Settings"), dcb_(dcb) {
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Misc. Settings");
  wxWindow* b = group->GetStaticBox();
  auto* grid = new wxFlexGridSizer(4, 4, 8);
  auto u = [](char c) { return static_cast<unsigned long>(static_cast<unsigned char>(c)); };
  eof_ = Edit(b, 342, u(dcb.EofChar));
  evt_ = Edit(b, 343, u(dcb.EvtChar));
  xon_ = Edit(b, 338, u(dcb.XonChar));
  xoff_ = Edit(b, 339, u(dcb.XoffChar));
  xonLim_ = Edit(b, 340, dcb.XonLim);
  xoffLim_ = Edit(b, 341, dcb.XoffLim);
  const char* labels[] = {"EofChar:", "EvtChar:", "XonChar:", "XoffChar:", "XonLim:", "XoffLim:"};
  wxTextCtrl* edits[] = {eof_, evt_, xon_, xoff_, xonLim_, xoffLim_};
  for (int i = 0; i < 6; ++i) {
    grid->Add(new wxStaticText(b, wxID_ANY, labels[i]), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(edits[i]);
  }
  group->Add(grid, 0, wxALL, 4);
  null_ = new wxCheckBox(b, 337, "fNull Strip");
  dsrSens_ = new wxCheckBox(b, 344, "fDsrSensitivity");
  txCont_ = new wxCheckBox(b, 345, "fTXContinueOnXoff");
  abort_ = new wxCheckBox(b, 347, "fAbortOnError");
  fError_ = new wxCheckBox(b, 346, "fErrorChar:");
  errorChar_ = Edit(b, 348, u(dcb.ErrorChar));
  errorChar_->Disable();
  auto* checks = new wxFlexGridSizer(2, 4, 8);
  for (wxCheckBox* c : {null_, dsrSens_, txCont_, abort_}) checks->Add(c);
  checks->Add(fError_, 0, wxALIGN_CENTER_VERTICAL);
  checks->Add(errorChar_);
  group->Add(checks, 0, wxALL, 4);
  null_->SetValue(dcb.fNull);
  dsrSens_->SetValue(dcb.fDsrSensitivity);
  txCont_->SetValue(dcb.fTXContinueOnXoff);
  abort_->SetValue(dcb.fAbortOnError);
  fError_->SetValue(dcb.fErrorChar);
  // What Linux does not let a port change: the end-of-file character (no text mode), the
  // XON/XOFF limits (fixed by the line discipline) and holding our output while we have sent
  // XOFF (Linux keeps sending); DSR sensitivity needs a DSR line.
  const char* const kFixed = "Not available on this system";
  for (wxWindow* w : std::initializer_list<wxWindow*>{eof_, xonLim_, xoffLim_, txCont_}) {
    w->Disable();
    w->SetToolTip(kFixed);
  }
  txCont_->SetValue(true);
  wxString why =
      "Grayed: EofChar, XonLim, XoffLim and fTXContinueOnXoff are not\n"
      "available on this system (Linux always keeps sending after XOFF).";
  if (!caps.modemLines) {
    dsrSens_->Disable();
    dsrSens_->SetToolTip("Not available on this port: it has no modem lines");
    why += "\nfDsrSensitivity: not available on this port (no modem lines).";
  }
  group->Add(new wxStaticText(b, wxID_ANY, why), 0, wxALL, 4);
  Finish(this, group);
  fError_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { errorChar_->Enable(!errorChar_->IsEnabled()); });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        // The grayed controls are not taken: the block keeps what it had.
        uint32_t v[4];
        wxTextCtrl* edits[] = {evt_, xon_, xoff_, errorChar_};
        for (int i = 0; i < 4; ++i)
          if (!Unsigned(this, edits[i], 255, v[i])) return;
        dcb_.EvtChar = static_cast<char>(v[0]);
        dcb_.XonChar = static_cast<char>(v[1]);
        dcb_.XoffChar = static_cast<char>(v[2]);
        dcb_.ErrorChar = static_cast<char>(v[3]);
        dcb_.fNull = null_->GetValue();
        if (dsrSens_->IsEnabled()) dcb_.fDsrSensitivity = dsrSens_->GetValue();
        dcb_.fAbortOnError = abort_->GetValue();
        dcb_.fErrorChar = fError_->GetValue();
        EndModal(wxID_OK);
      },
      wxID_OK);
}

namespace {
struct EventBox {
  int id;
  const char* name;
  uint32_t bit;
};
const EventBox kEvents[13] = {
    {317, "EV_RXCHAR", EV_RXCHAR}, {318, "EV_RXFLAG", EV_RXFLAG},     {319, "EV_TXEMPTY", EV_TXEMPTY},
    {320, "EV_CTS", EV_CTS},       {321, "EV_DSR", EV_DSR},           {322, "EV_RLSD", EV_RLSD},
    {323, "EV_BREAK", EV_BREAK},   {324, "EV_ERR", EV_ERR},           {325, "EV_RING", EV_RING},
    {326, "EV_PERR", EV_PERR},     {331, "EV_RX80FULL", EV_RX80FULL}, {332, "EV_EVENT1", EV_EVENT1},
    {333, "EV_EVENT2", EV_EVENT2}};
}  // namespace

CEventSettingsDlg::CEventSettingsDlg(wxWindow* parent, uint32_t& mask, const PortCaps& caps)
    : wxDialog(parent, 106, "Events Setup"), mask_(mask) {
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Events");
  auto* grid = new wxGridSizer(2, 4, 16);
  // The lines are always watched; what no driver here reports, or this port cannot count,
  // cannot be asked for.
  const uint32_t unavailable = kUnavailableEvents | (caps.lineCounts ? 0u : (EV_BREAK | EV_ERR));
  for (int i = 0; i < 13; ++i) {
    const uint32_t bit = kEvents[i].bit;
    boxes_[i] = new wxCheckBox(group->GetStaticBox(), kEvents[i].id, kEvents[i].name);
    if (bit & kLineEventMask) {
      boxes_[i]->SetValue(true);
      boxes_[i]->Disable();
      boxes_[i]->SetToolTip("Always watched");
    } else if (bit & unavailable) {
      boxes_[i]->Disable();
      boxes_[i]->SetToolTip((bit & kUnavailableEvents) ? "Not available on this system"
                                                       : "Not available on this port: it keeps no line counts");
    } else {
      boxes_[i]->SetValue((mask & bit) != 0);
    }
    boxes_[i]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Label(); });
    grid->Add(boxes_[i]);
  }
  group->Add(grid, 0, wxALL, 4);
  wxString why =
      "Grayed: EV_CTS, EV_DSR, EV_RLSD and EV_RING are always watched;\n"
      "EV_PERR, EV_EVENT1 and EV_EVENT2 are not available on this system.";
  if (!caps.lineCounts) why += "\nEV_BREAK and EV_ERR: not available on this port (no line counts).";
  group->Add(new wxStaticText(group->GetStaticBox(), wxID_ANY, why), 0, wxALL, 4);
  all_ = new wxButton(this, 335, "All On");
  Finish(this, group, all_);
  Label();
  all_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    bool on = all_->GetLabel() == "All On";
    for (wxCheckBox* b : boxes_)
      if (b->IsEnabled()) b->SetValue(on);
    Label();
  });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        uint32_t m = 0;
        for (int i = 0; i < 13; ++i)
          if (boxes_[i]->GetValue()) m |= kEvents[i].bit;
        mask_ = m;
        EndModal(wxID_OK);
      },
      wxID_OK);
}

void CEventSettingsDlg::Label() {
  bool all =
      std::all_of(std::begin(boxes_), std::end(boxes_), [](wxCheckBox* b) { return !b->IsEnabled() || b->GetValue(); });
  all_->SetLabel(all ? "All Off" : "All On");
}

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, 100, "About Nubi2 ...") {
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(new wxStaticText(this, wxID_ANY, "Nubi2 - Test Terminal"), 0, wxBOTTOM, 6);
  body->Add(new wxStaticText(this, wxID_ANY, "Version 4.01"), 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 0, wxALL, 16);
  top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(top);
  CentreOnParent();
}

}  // namespace nubi2
