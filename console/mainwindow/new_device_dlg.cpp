/*
 * Lets a user enter a device by hand and adds it to the device table. Picking a type sets kind_,
 * which decides what other controls can be used and what they start with; the detection and
 * identification choices then switch between entry by MAC and entry by IP address. OnOk gathers
 * the controls into one input, has CheckNewDevice test it against the table, and on success adds
 * the row and refreshes it. Cancel and the window's close button both go through OnCancel, which
 * can turn into OnOk when there are unsaved edits. The table is held by reference and has to
 * outlive the dialog.
 */
#include "mainwindow/new_device_dlg.hpp"

#include "core/table/device_table.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace lh::console {
namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Put into the MAC box for the device server kinds. It takes 9 of the 17 characters, which leaves
// room for the three pairs the user adds.
constexpr const char* kMacPrefixText = "02:5A:C7:";

// A blank control gives an empty string here, so a mask or gateway left out stays distinct from
// one typed as 0.0.0.0.
std::string CtrlText(const CIpAddressCtrl* c) { return c->Fields().Blank() ? std::string() : c->Address(); }

}  // namespace

// No type is selected at the start, so the controls that depend on the kind are created disabled
// and stay so until ChooseType runs.
CNewDeviceDlg::CNewDeviceDlg(wxWindow* parent, CUIStruct& table, const DeviceRecord& record, int parentKind,
                             DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Add New Device"),
      table_(table),
      record_(record),
      ask_(std::move(ask)),
      types_(NewDeviceTypes(parentKind)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  auto* general = new wxStaticBoxSizer(wxVERTICAL, this, "General Settings");
  wxWindow* g = general->GetStaticBox();
  auto* ggrid = new wxFlexGridSizer(2, 6, 8);
  ggrid->AddGrowableCol(1);
  const auto label = [](wxWindow* p, wxFlexGridSizer* grid, const char* text) {
    grid->Add(new wxStaticText(p, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  };
  label(g, ggrid, "Device Type :");
  type_ = new wxChoice(g, 1032);
  for (const NewDeviceType& t : types_) type_->Append(W(t.label));
  type_->SetToolTip("Device model (It is based on the MAC address)");
  ggrid->Add(type_, 1, wxEXPAND);
  label(g, ggrid, "Device Model :");
  model_ = new wxChoice(g, 1035);
  model_->Disable();
  ggrid->Add(model_, 1, wxEXPAND);
  label(g, ggrid, "Device Name :");
  name_ = new wxTextCtrl(g, 1033);
  name_->SetMaxLength(127);
  name_->SetToolTip("User-defined name of the device");
  ggrid->Add(name_, 1, wxEXPAND);
  label(g, ggrid, "Detection Type :");
  detection_ = new wxChoice(g, 1065);
  detection_->Append("LOCAL");
  detection_->Append("REMOTE");
  detection_->SetToolTip("The location of the device on network");
  detection_->Disable();
  ggrid->Add(detection_, 1, wxEXPAND);
  label(g, ggrid, "Identification Mode :");
  ident_ = new wxChoice(g, 1073);
  ident_->Append("IP");
  ident_->Append("MAC");
  ident_->SetToolTip("The primary way of communicating with the device");
  ident_->Disable();
  ggrid->Add(ident_, 1, wxEXPAND);
  label(g, ggrid, "Serial Number :");
  serial_ = new wxTextCtrl(g, 1036);
  serial_->Disable();
  ggrid->Add(serial_, 1, wxEXPAND);
  general->Add(ggrid, 1, wxEXPAND | wxALL, 6);
  columns->Add(general, 1, wxEXPAND | wxALL, 6);

  auto* network = new wxStaticBoxSizer(wxVERTICAL, this, "Network Settings");
  wxWindow* n = network->GetStaticBox();
  auto* ngrid = new wxFlexGridSizer(2, 6, 8);
  label(n, ngrid, "MAC Address :");
  // The width is measured from the widest letter in a full address, so the box fits 17 characters
  // in the font in use.
  mac_ = new wxTextCtrl(n, 1034, "", wxDefaultPosition, wxSize(n->GetTextExtent("WW:WW:WW:WW:WW:WW").x + 16, -1));
  mac_->SetMaxLength(17);
  mac_->SetToolTip("MAC address of the device");
  mac_->Disable();
  ngrid->Add(mac_, 0, wxEXPAND);
  label(n, ngrid, "IP Address :");
  ip_ = new CIpAddressCtrl(n, 1039);
  ngrid->Add(ip_);
  label(n, ngrid, "Subnet Mask :");
  mask_ = new CIpAddressCtrl(n, 1040);
  ngrid->Add(mask_);
  label(n, ngrid, "Default Gateway :");
  gateway_ = new CIpAddressCtrl(n, 1041);
  ngrid->Add(gateway_);
  for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) c->Enable(false);
  network->Add(ngrid, 0, wxALL, 6);
  columns->Add(network, 0, wxEXPAND | wxALL, 6);
  top->Add(columns, 1, wxEXPAND);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* help = new wxButton(this, 1043, "Help");
  help->SetToolTip("Get help from the online documentation");
  row->Add(help, 0, wxALL, 5);
  row->AddStretchSpacer();
  auto* ok = new wxButton(this, 1042, "OK");
  ok->SetToolTip("Save the current settings and close the window");
  row->Add(ok, 0, wxALL, 5);
  auto* cancel = new wxButton(this, 1044, " Cancel");
  cancel->SetToolTip("Close the window ");
  row->Add(cancel, 0, wxALL, 5);
  top->Add(row, 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);
  // The framework's own handling of Escape and of the affirmative button is switched off, so the
  // dialog ends through the handlers below, after OnOk or OnCancel has agreed.
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);

  // The lists call the same public methods that code can call directly. Those methods set the
  // selection themselves, and SetSelection sends no choice event, so nothing runs twice.
  type_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ChooseType(type_->GetSelection()); });
  model_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ChooseModel(model_->GetSelection()); });
  detection_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ChooseDetection(detection_->GetSelection()); });
  ident_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ChooseIdentification(ident_->GetSelection()); });
  name_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { modified_ = true; });
  mac_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnMacChanged(); });
  for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) {
    for (int i = 0; i < 4; ++i) {
      // The control keeps its own rule on the text too.
      c->Field(i)->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        modified_ = true;
        e.Skip();
      });
    }
  }
  // A refused entry leaves the dialog open with the user's input intact.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (OnOk()) EndModal(wxID_OK);
  });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (OnCancel()) EndModal(wxID_CANCEL);
  });
  help->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { OpenHelpTopic(1043, true, HelpCommand::kContext); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    if (OnCancel()) EndModal(wxID_CANCEL);
  });
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) return;  // the dialog is left with Cancel
    if (e.GetKeyCode() == WXK_F1) {
      OpenHelpTopic(1043, true, HelpCommand::kContext);
      return;
    }
    e.Skip();
  });
  CentreOnParent();
}

// An index out of range, such as the -1 of an empty selection, is ignored. A valid one resets the
// kind and the model together, so nothing chosen under the previous type is carried over.
void CNewDeviceDlg::ChooseType(int index) {
  if (index < 0 || index >= static_cast<int>(types_.size())) return;
  if (type_->GetSelection() != index) type_->SetSelection(index);
  const NewDeviceType& t = types_[index];
  model_->Clear();
  model_->Enable();
  for (const std::string& m : t.models) model_->Append(W(m));
  kind_ = t.kind;
  modelText_.clear();
  if (t.selectFirstModel && !t.models.empty()) {
    model_->SetSelection(0);
    modelText_ = t.models[0];
  }
  // Reads kind_, so it has to come after the assignment above.
  SetControlsForKind();
  model_->SetFocus();
}

void CNewDeviceDlg::ChooseModel(int index) {
  if (index < 0 || index >= static_cast<int>(model_->GetCount())) return;
  if (model_->GetSelection() != index) model_->SetSelection(index);
  modelText_ = U(model_->GetString(index));
  // These two models override the kind that came with the type; OnOk passes on whatever kind_
  // holds by then.
  if (modelText_ == kNetworkSwitchModel) kind_ = DeviceKind::OtherSwitch;
  if (modelText_ == kSerialEthernetModel) kind_ = DeviceKind::OtherHardware;
  name_->SetFocus();
}

void CNewDeviceDlg::SetControlsForKind() {
  const auto ipControls = [this](bool on) {
    for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) c->Enable(on);
  };
  // ChangeValue sends no text event, so filling the box from code does not count as an edit by the
  // user.
  const auto setMac = [this](const std::string& text) {
    cleaningMac_ = true;
    mac_->ChangeValue(W(text));
    cleaningMac_ = false;
  };
  switch (kind_) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
      detection_->Enable();
      detection_->SetSelection(1);
      ident_->SetSelection(0);
      ident_->Disable();
      serial_->Enable();
      mac_->Disable();
      setMac(kMacPrefixText);
      ipControls(true);
      // Brings the MAC box, the address fields and ipMode_ into line with REMOTE. If the user
      // later picks LOCAL, the MAC box opens with the prefix already in it.
      ChooseDetection(1);
      break;
    case DeviceKind::ManagedSwitch:
    case DeviceKind::AmbrelleDevice:
    case DeviceKind::IoLinkMaster:
      detection_->SetSelection(1);
      detection_->Disable();
      ident_->SetSelection(0);
      ident_->Disable();
      serial_->Enable(kind_ != DeviceKind::IoLinkMaster);
      if (kind_ == DeviceKind::IoLinkMaster) serial_->ChangeValue("");
      mac_->Disable();
      setMac("");
      ipControls(true);
      // Set again here because an earlier device server type may have been switched to LOCAL,
      // which leaves ipMode_ at 0.
      ipMode_ = 2;
      break;
    case DeviceKind::UnmanagedSwitch:
      // With no selection in either list, OnOk reports the identification mode as -1.
      detection_->SetSelection(wxNOT_FOUND);
      detection_->Disable();
      ident_->SetSelection(wxNOT_FOUND);
      ident_->Disable();
      serial_->Enable();
      mac_->Disable();
      setMac("");
      ipControls(true);
      break;
    default:
      detection_->SetSelection(wxNOT_FOUND);
      detection_->Disable();
      ident_->SetSelection(wxNOT_FOUND);
      ident_->Disable();
      serial_->Enable();
      mac_->Enable();
      setMac("");
      ipControls(true);
      break;
  }
}

// REMOTE fixes identification to IP. LOCAL starts with MAC but leaves the list open: choosing
// LOCAL gives ipMode_ 0 with the address fields off, and picking IP afterwards turns them on,
// turns the MAC box off and sets ipMode_ to 2.
void CNewDeviceDlg::ChooseDetection(int index) {
  if (index < 0) return;
  if (detection_->GetSelection() != index) detection_->SetSelection(index);
  if (index == 1) {  // REMOTE
    ident_->SetSelection(0);
    ident_->Disable();
    mac_->Disable();
    for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) c->Enable(true);
    ipMode_ = 2;
  } else {  // LOCAL
    ident_->SetSelection(1);
    ident_->Enable();
    mac_->Enable();
    for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) c->Enable(false);
    ipMode_ = 0;
  }
}

// Keeps the MAC box and the address fields mutually exclusive, with ipMode_ following: 0 for MAC,
// 2 for IP.
void CNewDeviceDlg::ChooseIdentification(int index) {
  if (index < 0) return;
  if (ident_->GetSelection() != index) ident_->SetSelection(index);
  const bool mac = index == 1;
  mac_->Enable(mac);
  for (CIpAddressCtrl* c : {ip_, mask_, gateway_}) c->Enable(!mac);
  ipMode_ = mac ? 0 : 2;
}

void CNewDeviceDlg::OnMacChanged() {
  modified_ = true;
  if (cleaningMac_) return;
  const std::string typed = U(mac_->GetValue());
  // Upper-cased before cleaning, so a typed "02:5a" reaches CleanMacEditText as "02:5A".
  std::string upper = typed;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string cleaned = CleanMacEditText(upper);
  // Text that is already in order is not written back, which leaves the caret where the user is
  // typing.
  if (cleaned == typed) return;
  cleaningMac_ = true;
  // Six pairs and five colons make 17 characters; anything beyond that is cut.
  mac_->ChangeValue(W(cleaned.substr(0, 17)));
  mac_->SetInsertionPointEnd();
  cleaningMac_ = false;
}

// The message comes first and the focus moves after it, so that the user returns to the field at
// fault. Refusals that name no field handled here go to the IP address.
void CNewDeviceDlg::Refuse(const DialogRefusal& r) {
  ask_.Box(this, r.text, r.title, BoxIcon::kError);
  switch (r.field) {
    case DialogField::kName:
      name_->SetFocus();
      name_->SelectAll();
      break;
    case DialogField::kMac:
      mac_->SetFocus();
      mac_->SelectAll();
      break;
    case DialogField::kMask: mask_->FocusField(0); break;
    case DialogField::kGateway: gateway_->FocusField(0); break;
    default: ip_->FocusField(0); break;
  }
}

bool CNewDeviceDlg::OnOk() {
  NewDeviceInput in;
  in.name = U(name_->GetValue());
  in.kind = kind_;
  in.model = modelText_;
  in.identificationMode = ident_->GetSelection() == 0 ? 0 : ident_->GetSelection() == 1 ? 1 : -1;
  in.mac = U(mac_->GetValue());
  in.ip = ip_->Fields().Blank() ? "0.0.0.0" : ip_->Address();
  // A half-filled entry is passed on as typed so that it is refused, not stored.
  if (!ip_->Fields().Blank() && !ip_->Fields().Complete()) in.ip = "invalid";
  in.mask = CtrlText(mask_);
  if (!mask_->Fields().Blank() && !mask_->Fields().Complete()) in.mask = "invalid";
  in.gateway = CtrlText(gateway_);
  if (!gateway_->Fields().Blank() && !gateway_->Fields().Complete()) in.gateway = "invalid";
  in.serial = U(serial_->GetValue());
  in.ipMode = ipMode_;
  // The check works on a copy. After a refusal record_ is still the row the caller supplied, and
  // the next OK starts from that again.
  DeviceRecord r = record_;
  if (const auto refusal = CheckNewDevice(in, table_, &r)) {
    Refuse(*refusal);
    return false;
  }
  record_ = r;
  // The row has to be in the table before RefreshNode can look it up by name.
  table_.AddDeviceNode(record_);
  SetTitle("Please wait while polling is under way ...");
  table_.RefreshNode(record_.Name);
  return true;
}

// Returns true when the caller should close with wxID_CANCEL. That is the case with no edits, or
// when the user declines to create the device.
bool CNewDeviceDlg::OnCancel() {
  if (!modified_) return true;
  if (!ask_.YesNo(this,
                  "Your changes haven't been saved yet!\nWould you like to create a new device with these settings?",
                  "Close Window ...", BoxIcon::kWarning)) {
    return true;
  }
  // A Yes is handled like OK. On success the dialog is ended here with wxID_OK, and false is
  // returned so that the caller does not end it a second time as cancelled; after a refusal false
  // keeps it open.
  if (OnOk()) {
    EndModal(wxID_OK);
  }
  return false;
}

}  // namespace lh::console
