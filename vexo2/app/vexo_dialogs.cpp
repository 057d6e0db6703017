/*
 * Builds the port monitor's modal dialogs in code and turns their controls into plain results:
 * port numbers or family codes, column ids, or a settings block. Each constructor lays out the
 * controls, binds the handlers and sets a starting state. The OK button goes to OnOk, which calls
 * TryAccept; that reads the controls and either shows a message and returns false, or stores
 * result_ and lets the dialog end with wxID_OK. List rows carry no data of their own, so the row
 * order made in a constructor and the arithmetic in TryAccept have to agree.
 */
#include "vexo_dialogs.hpp"

#include "columns.hpp"
#include "port_input.hpp"
#include "vexo_boxes.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace lh::vexo2 {
namespace {

int Error(const char* text, wxWindow* parent) {
  return VexoMessageBox(text, kDataErrorTitle, wxOK | wxICON_ERROR, parent);
}

// The index is shared with drivers[] and is cast to Family in TryAccept, so the order here affects
// the result and not just the layout.
const char* const kDriverNames[4] = {"KETTERLY / SAROVANE", "TESSALINE / ORVANDEL", "TELVISK",
                                     "TESSALINE HALCYRA / BRONDEL"};

}  // namespace

// ---- Add Ports ----

CAddPortDlg::CAddPortDlg(wxWindow* parent) : wxDialog(parent, 104, "Add Ports") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);

  auto* portsBox = new wxBoxSizer(wxVERTICAL);
  radios_[Ports] = new wxRadioButton(this, 1001, "Ports", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  portList = new wxListBox(this, 1003, wxDefaultPosition, FromDIP(wxSize(110, 200)), 0, nullptr, wxLB_MULTIPLE);
  wxArrayString names;
  // Row i shows COM(i+1) and TryAccept relies on that; inserting or sorting rows would return the
  // wrong ports.
  for (int n = 1; n <= 999; ++n) names.Add(wxString::Format("COM%d", n));
  portList->Append(names);
  portsBox->Add(radios_[Ports], 0, wxBOTTOM, FromDIP(4));
  portsBox->Add(portList, 1, wxEXPAND);
  row->Add(portsBox, 0, wxEXPAND | wxALL, FromDIP(8));

  auto* right = new wxBoxSizer(wxVERTICAL);
  radios_[Range] = new wxRadioButton(this, 1002, "Range");
  rangeEdit = new wxTextCtrl(this, 1004, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(260, -1)));
  right->Add(radios_[Range], 0, wxBOTTOM, FromDIP(4));
  right->Add(rangeEdit, 0, wxEXPAND);
  right->Add(new wxStaticText(this, wxID_ANY, "For example: 3-15,21,45,51-56,74"), 0, wxTOP, FromDIP(2));
  radios_[Driver] = new wxRadioButton(this, 1005, "Driver");
  right->Add(radios_[Driver], 0, wxTOP | wxBOTTOM, FromDIP(12));
  const int driverIds[4] = {1000, 1006, 1008, 1007};
  for (int i = 0; i < 4; ++i) {
    drivers[i] = new wxCheckBox(this, driverIds[i], kDriverNames[i]);
    right->Add(drivers[i], 0, wxLEFT | wxBOTTOM, FromDIP(4));
  }
  row->Add(right, 1, wxEXPAND | wxALL, FromDIP(8));
  top->Add(row, 1, wxEXPAND);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, FromDIP(8));
  SetSizerAndFit(top);

  // m is captured by value and serves as both the radios_ index and the Mode value, as Ports,
  // Range and Driver are 0, 1 and 2.
  for (int m = 0; m < 3; ++m)
    radios_[m]->Bind(wxEVT_RADIOBUTTON, [this, m](wxCommandEvent&) { ChooseMode(static_cast<Mode>(m)); });
  // The handler does not skip the event, so wxDialog's own OK handling, which would close the
  // dialog, does not run after it.
  Bind(wxEVT_BUTTON, &CAddPortDlg::OnOk, this, wxID_OK);
  // Comes last because it touches portList, rangeEdit and the driver boxes, which must exist by
  // now.
  ChooseMode(Ports);
}

// Enables and focuses the controls of one mode and disables those of the other two, which keep
// what was entered. Setting a radio button from code sends no wxEVT_RADIOBUTTON, so a call from
// the bound handler does not come back here.
void CAddPortDlg::ChooseMode(Mode mode) {
  mode_ = mode;
  radios_[mode]->SetValue(true);
  portList->Enable(mode == Ports);
  rangeEdit->Enable(mode == Range);
  for (wxCheckBox* box : drivers) box->Enable(mode == Driver);
  if (mode == Ports) portList->SetFocus();
  if (mode == Range) rangeEdit->SetFocus();
  if (mode == Driver) drivers[0]->SetFocus();
}

// Reads just the controls of the current mode and collects into a local vector, so a refusal
// leaves the earlier result_ as it was. In Driver mode the numbers are codes from FamilyCode
// instead of ports; the vector itself does not say which it holds.
bool CAddPortDlg::TryAccept() {
  std::vector<unsigned> result;
  switch (mode_) {
    case Ports: {
      wxArrayInt chosen;
      portList->GetSelections(chosen);
      // Rows count from 0 and ports from 1: row 2 gives COM3.
      for (int i : chosen) result.push_back(static_cast<unsigned>(i + 1));
      if (result.empty()) {
        Error("No port is selected!", this);
        return false;
      }
      break;
    }
    case Range:
      switch (ParsePortRange(rangeEdit->GetValue().utf8_string(), &result)) {
        case RangeParse::Ok: break;
        case RangeParse::Invalid: Error(kInvalidRangeText, this); return false;
        case RangeParse::OutOfBounds: Error(kRangeBoundsText, this); return false;
      }
      break;
    case Driver: {
      // The WMI family first, then the others in lookup order.
      const int order[4] = {3, 0, 1, 2};
      for (int i : order)
        if (drivers[i]->GetValue()) result.push_back(FamilyCode(static_cast<Family>(i)));
      if (result.empty()) {
        Error("No Driver is selected!", this);
        return false;
      }
      break;
    }
  }
  result_ = std::move(result);
  return true;
}

void CAddPortDlg::OnOk(wxCommandEvent&) {
  if (TryAccept()) EndModal(wxID_OK);
}

// ---- Select Columns ----

CSelectColumnDlg::CSelectColumnDlg(wxWindow* parent, const wxString& title) : wxDialog(parent, 130, title) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, "Please select the columns ..."), 0, wxALL, FromDIP(8));
  columnList = new wxListBox(this, 1001, wxDefaultPosition, FromDIP(wxSize(240, 320)), 0, nullptr, wxLB_MULTIPLE);
  // Column 0 is not offered, so row 0 holds column 1 and the last row holds kColumnCount - 1.
  for (int id = 1; id < kColumnCount; ++id) columnList->Append(Column(id).name);
  top->Add(columnList, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(8));
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, FromDIP(8));
  SetSizerAndFit(top);
  Bind(wxEVT_BUTTON, &CSelectColumnDlg::OnOk, this, wxID_OK);
}

// Turns selected rows into column ids, rows 0 and 4 giving ids 1 and 5. An empty selection returns
// before result_ is cleared, so a refusal keeps the previous ids.
bool CSelectColumnDlg::TryAccept() {
  wxArrayInt chosen;
  columnList->GetSelections(chosen);
  if (chosen.empty()) {
    Error("No Column is selected!", this);
    return false;
  }
  result_.clear();
  for (int i : chosen) result_.push_back(i + 1);
  return true;
}

void CSelectColumnDlg::OnOk(wxCommandEvent&) {
  if (TryAccept()) EndModal(wxID_OK);
}

// ---- Settings ----

CSettingsDlg::CSettingsDlg(wxWindow* parent, const VexoSettings& current)
    : wxDialog(parent, 133, "Settings"), result_(current) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  auto* general = new wxStaticBoxSizer(wxVERTICAL, this, "General");
  saveOnExit = new wxCheckBox(general->GetStaticBox(), 1004, "Save settings on exit");
  toolbar = new wxCheckBox(general->GetStaticBox(), 1007, "Toolbar");
  statusBar = new wxCheckBox(general->GetStaticBox(), 1008, "Status Bar");
  confirmation = new wxCheckBox(general->GetStaticBox(), 1005, "Ask for confirmation on exit");
  for (wxCheckBox* b : {saveOnExit, toolbar, statusBar, confirmation}) general->Add(b, 0, wxALL, FromDIP(3));
  auto* grid = new wxFlexGridSizer(2, FromDIP(4), FromDIP(8));
  auto addChoice = [&](const char* label, int id, const wxArrayString& items) {
    grid->Add(new wxStaticText(general->GetStaticBox(), wxID_ANY, label), 0, wxALIGN_CENTRE_VERTICAL);
    auto* c = new wxChoice(general->GetStaticBox(), id, wxDefaultPosition, wxDefaultSize, items);
    grid->Add(c, 0, wxEXPAND);
    return c;
  };
  // The list texts are also the stored values: ShowSettings looks a setting up by its text and
  // TryAccept stores the selected entry. Rewording an entry makes older settings files fall back
  // to the default one.
  wxArrayString types, rates, polls;
  types.Add("Full Version");
  types.Add("Selected Version");
  for (const char* r : {"19200", "38400", "57600", "115200", "230400", "460800", "921600"}) rates.Add(r);
  for (int s = 0; s <= 20; ++s) polls.Add(wxString::Format("%d", s));
  for (int s : {25, 30, 35, 40, 45, 50, 55, 60, 90, 120}) polls.Add(wxString::Format("%d", s));
  reportType = addChoice("ASCII report type :", 1016, types);
  maximumBaudrate = addChoice("Maximum throughput :", 1002, rates);
  pollingInterval = addChoice("Polling interval  (sec)  :", 1003, polls);
  general->Add(grid, 0, wxALL, FromDIP(3));
  general->Add(new wxStaticText(general->GetStaticBox(), wxID_ANY, "A polling interval of 0 turns polling off."), 0,
               wxALL, FromDIP(3));
  columns->Add(general, 0, wxEXPAND | wxALL, FromDIP(6));

  auto* reports = new wxStaticBoxSizer(wxVERTICAL, this, "Reports");
  asciiCopy = new wxCheckBox(reports->GetStaticBox(), 1012, "Save an ASCII copy of each report");
  hourly = new wxCheckBox(reports->GetStaticBox(), 1006, "Create / Update an hourly report");
  daily = new wxCheckBox(reports->GetStaticBox(), 1010, "Create / Update a daily report");
  for (wxCheckBox* b : {asciiCopy, hourly, daily}) reports->Add(b, 0, wxALL, FromDIP(3));
  auto* every = new wxBoxSizer(wxHORIZONTAL);
  custom = new wxCheckBox(reports->GetStaticBox(), 1011, "Create a report every");
  // The validator filters typed characters to digits; a leading zero and the length are left to
  // TryAccept.
  interval = new wxTextCtrl(reports->GetStaticBox(), 10, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(60, -1)), 0,
                            wxTextValidator(wxFILTER_DIGITS));
  every->Add(custom, 0, wxALIGN_CENTRE_VERTICAL);
  every->Add(interval, 0, wxLEFT | wxRIGHT, FromDIP(4));
  every->Add(new wxStaticText(reports->GetStaticBox(), wxID_ANY, "minutes."), 0, wxALIGN_CENTRE_VERTICAL);
  reports->Add(every, 0, wxALL, FromDIP(3));
  columns->Add(reports, 0, wxEXPAND | wxALL, FromDIP(6));
  top->Add(columns, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, 3, "Default Settings"), 0, wxRIGHT, FromDIP(20));
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, FromDIP(6));
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
  top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(8));
  SetSizerAndFit(top);

  // Runs on a user's click. SetValue sends no checkbox event, which is why ShowSettings enables
  // the field itself.
  custom->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { interval->Enable(custom->GetValue()); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnDefaultSettings(); }, 3);
  Bind(wxEVT_BUTTON, &CSettingsDlg::OnOk, this, wxID_OK);
  ShowSettings(current);
}

// Fills the controls from s without touching result_. A flag counts as on just when it is 1; a
// stored 2 shows as off and becomes 0 once OK succeeds.
void CSettingsDlg::ShowSettings(const VexoSettings& s) {
  saveOnExit->SetValue(s.saveSettingsOnExit == 1);
  toolbar->SetValue(s.toolbar == 1);
  statusBar->SetValue(s.statusBar == 1);
  confirmation->SetValue(s.confirmationOnExit == 1);
  asciiCopy->SetValue(s.asciiCopy == 1);
  hourly->SetValue(s.hourlyReport == 1);
  daily->SetValue(s.dailyReport == 1);
  custom->SetValue(s.customReport == 1);
  interval->ChangeValue(wxString::FromUTF8(s.customReportInterval));
  interval->Enable(s.customReport == 1);
  // A stored text that is not in a list selects the default entry.
  auto select = [](wxChoice* c, const std::string& text, const char* fallback) {
    if (!c->SetStringSelection(wxString::FromUTF8(text))) c->SetStringSelection(fallback);
  };
  // Each fallback must be an entry of its list, or the choice could end up without a selection. A
  // stored interval of "22" is not listed, so "2" is shown.
  select(reportType, s.asciiReportType, "Selected Version");
  select(maximumBaudrate, s.maximumBaudrate, "115200");
  select(pollingInterval, s.pollingInterval, "2");
}

// The defaults come from the member initializers of VexoSettings. They reach result_ when
// TryAccept succeeds, so Cancel still discards them.
void CSettingsDlg::OnDefaultSettings() { ShowSettings(VexoSettings{}); }

// Checks the interval text before copying any control, so a refusal leaves result_ untouched. The
// text is checked even while its field is disabled, because it is stored either way.
bool CSettingsDlg::TryAccept() {
  const std::string text = interval->GetValue().utf8_string();
  // A leading zero is refused whatever follows: "0" and "030" both fail, "30" passes.
  if (!text.empty() && text[0] == '0') {
    VexoMessageBox("Invalid Report Interval !\t", kWarningTitle, wxOK | wxICON_ERROR, this);
    return false;
  }
  // size() counts UTF-8 bytes, the same measure ReadText uses; a longer text would be ignored at
  // the next read.
  if (text.size() > kSettingMaxChars) {
    Error(kIntervalTooLongText, this);
    return false;
  }
  VexoSettings s = result_;
  s.saveSettingsOnExit = saveOnExit->GetValue();
  s.toolbar = toolbar->GetValue();
  s.statusBar = statusBar->GetValue();
  s.confirmationOnExit = confirmation->GetValue();
  s.asciiCopy = asciiCopy->GetValue();
  s.hourlyReport = hourly->GetValue();
  s.dailyReport = daily->GetValue();
  s.customReport = custom->GetValue();
  s.customReportInterval = text;
  s.asciiReportType = reportType->GetStringSelection().utf8_string();
  s.maximumBaudrate = maximumBaudrate->GetStringSelection().utf8_string();
  s.pollingInterval = pollingInterval->GetStringSelection().utf8_string();
  result_ = s;
  return true;
}

void CSettingsDlg::OnOk(wxCommandEvent&) {
  if (TryAccept()) EndModal(wxID_OK);
}

}  // namespace lh::vexo2
