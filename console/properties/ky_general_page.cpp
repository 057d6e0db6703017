/*
 * Shows one device's record and network line as editable fields with two pictures, and collects
 * the edits for Apply. SetData stores the record pointer and the line, then Initialise fills the
 * controls: the record first, the network line over it. User edits raise changed_, and address
 * edits raise addressChanged_ too; the flags stay up until ClearChanged or a new Initialise. Code
 * fills fields with ChangeValue, which sends no text event, so filling does not reach the edit
 * handlers. Reset and CanLeave go back to the stored record and line.
 */
#include "properties/ky_general_page.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/model_tables.hpp"
#include "properties/page_helpers.hpp"
#include "properties/page_messages.hpp"
#include "shared/bus_events.hpp"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace lh::console {
namespace {

// Put in the IP field for DHCP mode; ShowNetworkLine also treats it as a blank field, so replacing
// it is not counted as an edit.
constexpr const char* kNoAddress = "0.0.0.0";
// Put in the IP field when the user picks "Disable IP".
constexpr const char* kDisabledAddress = "255.255.255.255";

wxString Wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string Std(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// Digits and dots only, at most 15 characters: an address field can hold nothing else.
wxTextCtrl* AddressEdit(wxWindow* parent, wxWindowID id) {
  wxTextValidator v(wxFILTER_INCLUDE_CHAR_LIST);
  v.SetCharIncludes("0123456789.");
  auto* edit = new wxTextCtrl(parent, id, "", wxDefaultPosition, wxDefaultSize, 0, v);
  edit->SetMaxLength(15);
  return edit;
}

}  // namespace

CKYGeneralPage::CKYGeneralPage(wxWindow* parent) : PropertyPage(parent) {
  const auto dlu = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  const auto dluSize = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

  model_ =
      new wxStaticText(this, 1046, "", dlu(10, 10), dluSize(451, 12), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  // These two rectangles are the fixed base layout. ShowModelPictures computes from them and never
  // from the controls' current sizes, so repeated calls do not add up their shifts.
  stripRect_ = wxRect(dlu(10, 25), dluSize(451, 85));
  panelRect_ = wxRect(dlu(235, 25), dluSize(225, 258));
  strip_ = new CLHStatic(this, 1005, stripRect_.GetPosition(), stripRect_.GetSize());
  panel_ = new CLHStatic(this, 1405, panelRect_.GetPosition(), panelRect_.GetSize());

  auto* basic = new wxStaticBoxSizer(wxVERTICAL, this, "Basic Information");
  wxWindow* basicBox = basic->GetStaticBox();
  auto* basicGrid = new wxFlexGridSizer(2, wxSize(6, 3));
  basicGrid->AddGrowableCol(1);
  const auto row = [](wxFlexGridSizer* grid, wxWindow* box, const char* label, wxWindow* control) {
    grid->Add(new wxStaticText(box, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 1, wxEXPAND);
  };
  name_ = new wxTextCtrl(basicBox, 1019);
  name_->SetMaxLength(static_cast<unsigned long>(kMaxDeviceNameLength));
  mac_ = new wxTextCtrl(basicBox, 1023, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  serial_ = new wxTextCtrl(basicBox, 1024);
  // The order matters: ShowRecord selects by index, 0 for on-line and 1 for off-line.
  const wxString statusTexts[] = {"ON-LINE", "OFF-LINE"};
  status_ = new wxChoice(basicBox, 1384, wxDefaultPosition, wxDefaultSize, 2, statusTexts);
  status_->Disable();
  // Index 0 is local and 1 is remote, the reverse of the record's numbers; ShowRecord and
  // DetectionType convert between them.
  const wxString detectionTexts[] = {"LOCAL", "REMOTE"};
  detection_ = new wxChoice(basicBox, 1065, wxDefaultPosition, wxDefaultSize, 2, detectionTexts);
  row(basicGrid, basicBox, "Device Name :", name_);
  row(basicGrid, basicBox, "MAC Address :", mac_);
  row(basicGrid, basicBox, "Serial Number :", serial_);
  row(basicGrid, basicBox, "Device Status :", status_);
  row(basicGrid, basicBox, "Detection Type :", detection_);
  basic->Add(basicGrid, 1, wxEXPAND | wxALL, 2);

  auto* network = new wxStaticBoxSizer(wxVERTICAL, this, "Network Settings ");
  wxWindow* netBox = network->GetStaticBox();
  auto* netGrid = new wxFlexGridSizer(2, wxSize(6, 3));
  netGrid->AddGrowableCol(1);
  // The index of each text is the value kept in ipMode_, so reordering these would change what
  // Fields reports.
  const wxString modeTexts[] = {"Disable IP", "DHCP IP", "Static IP"};
  ipModeChoice_ = new wxChoice(netBox, 1383, wxDefaultPosition, wxDefaultSize, 3, modeTexts);
  ip_ = AddressEdit(netBox, 1021);
  mask_ = AddressEdit(netBox, 1020);
  gateway_ = AddressEdit(netBox, 1022);
  bootTimeout_ = new wxTextCtrl(netBox, 1007, "", wxDefaultPosition, wxSize(dluSize(30, 12).x, -1), 0,
                                wxTextValidator(wxFILTER_DIGITS));
  bootTimeout_->SetMaxLength(3);
  row(netGrid, netBox, "IP Mode :", ipModeChoice_);
  row(netGrid, netBox, "IP Address :", ip_);
  row(netGrid, netBox, "Subnet Mask :", mask_);
  row(netGrid, netBox, "Default Gateway :", gateway_);
  bootLabel_ = new wxStaticText(netBox, 1052, "Bootloader Timeout :");
  netGrid->Add(bootLabel_, 0, wxALIGN_CENTER_VERTICAL);
  netGrid->Add(bootTimeout_, 0);
  network->Add(netGrid, 1, wxEXPAND | wxALL, 2);

  // The two groups fill the left half under the strip, beside the panel.
  const wxPoint basicPos = dlu(10, 114);
  // 228 dialog units is the right edge of the groups, not their width, so the left margin is taken
  // off; the panel starts at 235.
  const int groupWidth = dlu(228, 0).x - basicPos.x;
  const wxSize basicSize(groupWidth, basic->CalcMin().y);
  basic->SetDimension(basicPos, basicSize);
  network->SetDimension(wxPoint(basicPos.x, basicPos.y + basicSize.y + 4), wxSize(groupWidth, network->CalcMin().y));
  // The height is the larger of 286 dialog units and the bottom of the network group plus 4
  // pixels; the 8 is the gap between the groups and that margin.
  SetMinSize(wxSize(dlu(471, 0).x, std::max(dlu(0, 286).y, basicPos.y + basicSize.y + 8 + network->CalcMin().y)));
  // The groups stand where they are put: the page scrolls over all of them.
  SetVirtualSize(GetMinSize());

  ipModeChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnIpModeChanged(); });
  // Needs no initialised_ check, because SetSelection sends no choice event and only the user gets
  // here.
  detection_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { changed_ = true; });
  for (wxTextCtrl* edit : {ip_, mask_, gateway_})
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { CompareAddresses(); });
  for (wxTextCtrl* edit : {name_, serial_, bootTimeout_})
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
      if (initialised_) changed_ = true;
    });
  BindLeaveCheck(this, [this] { return CanLeave(); });
}

void CKYGeneralPage::SetData(DeviceRecord* workingCopy, const std::string& networkLine) {
  record_ = workingCopy;
  networkLine_ = networkLine;
  dataReady_ = true;
  Initialise();
}

// Can run again for new data. initialised_ is down while the fields are filled, so
// HasUnappliedChanges answers false and the text handlers raise no flag.
void CKYGeneralPage::Initialise() {
  if (!record_) return;
  initialised_ = false;
  const DeviceRecord& r = *record_;
  // Must be set before ShowModelPictures, which picks its layout by it.
  sideBySide_ = UseSideBySidePictures(r.ModelCode);
  const bool hasTimeout = NetworkLineHasBootTimeout(networkLine_);
  bootTimeout_->Show(hasTimeout);
  bootLabel_->Show(hasTimeout);
  // The field is shown when the line carries a timeout, but can be edited only if the firmware is
  // new-style as well.
  bootTimeout_->Enable(hasTimeout && IsNewStyleFirmware(r.SoftwareVersion));
  bootTimeout_->ChangeValue("");
  const ModelRow* row = FindModelRow(r.ModelCode);
  model_->SetLabel(Wx(row ? std::string(row->LongName) : r.ModelCode));
  ShowModelPictures();
  ShowRecord(r);
  // The record's timeout goes in before the network line, so a timeout in the line wins; if
  // neither has one the field stays empty.
  if (r.BootTimeout != kBootTimeoutNotRead) bootTimeout_->ChangeValue(wxString::Format("%d", r.BootTimeout));
  ShowNetworkLine(networkLine_);
  // Cleared last, because ShowNetworkLine raises the flags when the line differs from the record.
  changed_ = addressChanged_ = false;
  initialised_ = true;
}

void CKYGeneralPage::ShowRecord(const DeviceRecord& r) {
  mac_->ChangeValue(Wx(r.MacAddress));
  serial_->ChangeValue(Wx(r.SerialNumber));
  name_->ChangeValue(Wx(r.Name));
  // Status 0 selects "OFF-LINE"; every other number selects "ON-LINE".
  status_->SetSelection(r.Status == 0 ? 1 : 0);
  // Without a MAC address the detection type is shown but cannot be changed.
  detection_->Enable(!r.MacAddress.empty());
  detection_->SetSelection(r.DetectionType == 1 ? 0 : 1);
  ip_->ChangeValue(Wx(r.IpAddress));
  gateway_->ChangeValue(Wx(r.DefaultGateway));
  mask_->ChangeValue(Wx(r.SubnetMask));
  // Brings the record's mode into 0 to 2 so that it is a valid choice index: 3 becomes 2, 1 stays
  // 1, -1 becomes 0.
  ipMode_ = r.IpMode > 1 ? 2 : std::max(0, r.IpMode);
  ipModeChoice_->SetSelection(ipMode_);
  ApplyIpModeEnabling();
}

// Mode 0 locks all three fields, mode 1 (DHCP) opens mask and gateway but not the IP address, and
// mode 2 opens all.
void CKYGeneralPage::ApplyIpModeEnabling() {
  ip_->Enable(ipMode_ == 2);
  mask_->Enable(ipMode_ >= 1);
  gateway_->Enable(ipMode_ >= 1);
}

void CKYGeneralPage::ShowNetworkLine(const std::string& line) {
  const NetworkLineValues v = ParseNetworkLine(line);
  // A value that differs from the one shown is a change not yet applied (a loaded file's);
  // the opening, Undo and Apply clear the flags after showing the device's.
  const auto take = [this](wxTextCtrl* field, const std::optional<std::string>& value) {
    // A value missing from the line leaves the field as ShowRecord filled it.
    if (!value) return;
    const std::string current = Std(field->GetValue());
    if (*value != current && !current.empty() && current != kNoAddress) changed_ = addressChanged_ = true;
    field->ChangeValue(Wx(*value));
  };
  take(ip_, v.ipAddress);
  take(mask_, v.subnetMask);
  take(gateway_, v.gateway);
  if (v.bootTimeout) {
    // A different timeout is a change, but not an address change.
    if (*v.bootTimeout != Std(bootTimeout_->GetValue())) changed_ = true;
    bootTimeout_->ChangeValue(Wx(*v.bootTimeout));
  }
}

std::string CKYGeneralPage::BuildNetworkLine() const {
  return console::BuildNetworkLine(Std(ip_->GetValue()), Std(mask_->GetValue()), Std(gateway_->GetValue()),
                                   Std(bootTimeout_->GetValue()));
}

void CKYGeneralPage::ShowModelPictures(const std::string& pictureFolder) {
  // An unknown model, or no record yet, falls back to the general picture in both roles.
  const ModelRow* row = record_ ? FindModelRow(record_->ModelCode) : nullptr;
  pictures_.model = row ? row->RearPicture : picture::kDeviceServerGeneral;
  pictures_.other = picture::kDeviceServerGeneral;
  if (sideBySide_) {
    strip_->SetSize(wxRect(stripRect_.GetPosition(), wxSize(stripRect_.width / 2, stripRect_.height)));
    strip_->SetPictureSource(&pictures_, PictureRole::kOther);
    panel_->SetSize(panelRect_);
    panel_->SetPictureSource(&pictures_, PictureRole::kModel);
  } else {
    strip_->SetSize(stripRect_);
    strip_->SetPictureSource(&pictures_, PictureRole::kModel);
    // The panel goes down under the strip; its bottom stays.
    const int down = stripRect_.height + ConvertDialogToPixels(wxSize(0, 4)).y;
    panel_->SetSize(wxRect(panelRect_.x, panelRect_.y + down, panelRect_.width, panelRect_.height - down));
    panel_->SetPictureSource(&pictures_, PictureRole::kOther);
  }
  // The controls load at their current size, so this must come after both SetSize calls.
  strip_->ShowPicture(pictureFolder);
  panel_->ShowPicture(pictureFolder);
}

void CKYGeneralPage::OnIpModeChanged() {
  ipMode_ = ipModeChoice_->GetSelection();
  ApplyIpModeEnabling();
  // The IP text follows the mode: fixed texts for disabled and DHCP, the record's address again
  // for static.
  if (ipMode_ == 0)
    ip_->ChangeValue(kDisabledAddress);
  else if (ipMode_ == 1)
    ip_->ChangeValue(kNoAddress);
  else
    ip_->ChangeValue(record_ ? Wx(record_->IpAddress) : wxString());
  // Choosing the recorded mode again raises nothing here, but flags already raised stay up.
  if (record_ && ipMode_ != (record_->IpMode > 1 ? 2 : record_->IpMode)) {
    // A new mode is an address change even where the address text stays the same.
    changed_ = addressChanged_ = true;
    CompareAddresses();
  }
}

// Only raises the flags: typing the old address back does not lower them.
void CKYGeneralPage::CompareAddresses() {
  if (!record_ || !initialised_) return;
  if (Std(ip_->GetValue()) != record_->IpAddress || Std(mask_->GetValue()) != record_->SubnetMask ||
      Std(gateway_->GetValue()) != record_->DefaultGateway)
    changed_ = addressChanged_ = true;
}

GeneralFields CKYGeneralPage::Fields() const {
  GeneralFields f;
  f.name = Std(name_->GetValue());
  f.serialNumber = Std(serial_->GetValue());
  f.ipMode = ipMode_;
  f.ipAddress = Std(ip_->GetValue());
  f.subnetMask = Std(mask_->GetValue());
  f.gateway = Std(gateway_->GetValue());
  // IsShown tests the field's own state, not its parents', so a timeout is still reported while
  // another page is in front.
  if (bootTimeout_->IsShown()) f.bootTimeout = Std(bootTimeout_->GetValue());
  return f;
}

int CKYGeneralPage::DetectionType() const { return detection_->GetSelection() == 0 ? 1 : 0; }

// rfind from position 0 matches only at the start, so this tests whether the model code begins
// with the prefix.
int CKYGeneralPage::HelpContext(const DeviceRecord& workingCopy) const {
  return workingCopy.ModelCode.rfind(kSecondLinePrefix, 0) == 0 ? 294 : 292;
}

void CKYGeneralPage::OnSetActive() {
  if (wxWindow* top = wxGetTopLevelParent(this)) PostRegisteredMessage(top, page_msg::kShowApplyUndo);
}

// Does not count as an edit, since ChangeValue sends no text event.
void CKYGeneralPage::SetNameField(const std::string& name) { name_->ChangeValue(Wx(name)); }

void CKYGeneralPage::Reset() {
  if (!record_) return;
  ShowRecord(*record_);
  // May raise the flags again where line and record differ, so ClearChanged has to follow.
  ShowNetworkLine(networkLine_);
  ClearChanged();
}

// Refusing the question keeps the edits and the page; agreeing restores the stored values first,
// so that a second call finds nothing to ask.
bool CKYGeneralPage::CanLeave() {
  if (!changed_) return true;
  if (!DiscardConfirmed(this, askDiscard)) return false;
  Reset();
  return true;
}

}  // namespace lh::console
