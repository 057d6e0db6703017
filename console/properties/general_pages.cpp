/*
 * Shows a device record's identity, status, IP settings and two pictures on one page and reads the
 * controls back into a record. A shared base builds the layout and does the filling, reading and
 * comparing; three derived pages decide which fields can be edited and which handlers listen.
 * SetData keeps the record pointer and runs the derived Initialise, which fills the controls by
 * calls that raise no events. Later edits reach handlers that raise modified_, the text handlers
 * after comparing the controls with the record. The record changes when a caller passes it to
 * ReadIntoRecord.
 */
#include "properties/general_pages.hpp"

#include "core/base/string_table.hpp"
#include "core/table/model_tables.hpp"
#include "core/views/dialog_checks.hpp"
#include "properties/page_helpers.hpp"
#include "properties/page_messages.hpp"
#include "shared/bus_events.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

namespace lh::console {
namespace {

constexpr int kNameLimit = 127;
const wxSize kStripSize(480, 110);
const wxSize kRightSize(240, 260);
// Equals the strip's height: below the strip the right picture starts 110 lower and is 260 - 110 =
// 150 high, so its lower edge stays about where it was.
constexpr int kRightMoveDown = 110;

const char* const kOnLineText = "ON-LINE";
const char* const kOffLineText = "OFF-LINE";
const char* const kDhcpText = "DHCP IP";
const char* const kStaticText = "Static IP";
// The position in this list is the number kept in NetworkTopology: 0 is the blank entry, 1 BUS, 8
// POINT-TO-POINT. Reordering the entries would change what existing records show.
const char* const kTopologies[] = {" ",    "BUS",    "MESH",        "RING",          "STAR",
                                   "TREE", "HYBRID", "DAISY-CHAIN", "POINT-TO-POINT"};

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }
std::string Utf8(const wxString& text) { return text.utf8_string(); }

// Collects each label so that the constructor can give them all one width at the end.
wxStaticText* Label(wxWindow* parent, const char* text, std::vector<wxStaticText*>& labels) {
  labels.push_back(new wxStaticText(parent, wxID_ANY, text));
  return labels.back();
}

}  // namespace

CGeneralPageBase::CGeneralPageBase(wxWindow* parent, bool withTopology) : PropertyPage(parent) {
  title_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  upper_ = new CLHStatic(this, 1005, wxDefaultPosition, kStripSize);
  right_ = new CLHStatic(this, 1405, wxDefaultPosition, kRightSize);

  std::vector<wxStaticText*> labels;
  auto* basicBox = new wxStaticBoxSizer(wxVERTICAL, this, "Basic Information");
  // The fields are created as children of the static box, not of the page, as wxWidgets advises
  // for controls laid out inside a box.
  wxWindow* basic = basicBox->GetStaticBox();
  auto* basicGrid = new wxFlexGridSizer(2, wxSize(8, 6));
  basicGrid->AddGrowableCol(1);
  name_ = new wxTextCtrl(basic, wxID_ANY);
  name_->SetMaxLength(kNameLimit);
  mac_ = new wxTextCtrl(basic, wxID_ANY);
  serial_ = new wxTextCtrl(basic, wxID_ANY);
  status_ = new wxChoice(basic, wxID_ANY);
  status_->Append(kOnLineText);
  status_->Append(kOffLineText);
  basicGrid->Add(Label(basic, "Device Name :", labels), 0, wxALIGN_CENTER_VERTICAL);
  basicGrid->Add(name_, 1, wxEXPAND);
  basicGrid->Add(Label(basic, "MAC Address :", labels), 0, wxALIGN_CENTER_VERTICAL);
  basicGrid->Add(mac_, 1, wxEXPAND);
  basicGrid->Add(Label(basic, "Serial Number :", labels), 0, wxALIGN_CENTER_VERTICAL);
  basicGrid->Add(serial_, 1, wxEXPAND);
  basicGrid->Add(Label(basic, "Device Status :", labels), 0, wxALIGN_CENTER_VERTICAL);
  basicGrid->Add(status_, 1, wxEXPAND);
  // Without topology the combo is never created and topology_ stays null, so code in the base must
  // not use it unchecked.
  if (withTopology) {
    topology_ = new wxChoice(basic, wxID_ANY);
    for (const char* text : kTopologies) topology_->Append(text);
    basicGrid->Add(Label(basic, "Network Topology :", labels), 0, wxALIGN_CENTER_VERTICAL);
    basicGrid->Add(topology_, 1, wxEXPAND);
  }
  basicBox->Add(basicGrid, 1, wxEXPAND | wxALL, 6);

  auto* netBox = new wxStaticBoxSizer(wxVERTICAL, this, "Network Settings ");
  wxWindow* net = netBox->GetStaticBox();
  auto* netGrid = new wxFlexGridSizer(2, wxSize(8, 6));
  netGrid->AddGrowableCol(1);
  ipModeLabel_ = Label(net, "IP Mode :", labels);
  ipMode_ = new wxChoice(net, wxID_ANY);
  ipMode_->Append(kDhcpText);
  ipMode_->Append(kStaticText);
  ip_ = new wxTextCtrl(net, wxID_ANY);
  mask_ = new wxTextCtrl(net, wxID_ANY);
  gatewayLabel_ = Label(net, "Default Gateway :", labels);
  gateway_ = new wxTextCtrl(net, wxID_ANY);
  netGrid->Add(ipModeLabel_, 0, wxALIGN_CENTER_VERTICAL);
  netGrid->Add(ipMode_, 1, wxEXPAND);
  netGrid->Add(Label(net, "IP Address :", labels), 0, wxALIGN_CENTER_VERTICAL);
  netGrid->Add(ip_, 1, wxEXPAND);
  netGrid->Add(Label(net, "Subnet Mask :", labels), 0, wxALIGN_CENTER_VERTICAL);
  netGrid->Add(mask_, 1, wxEXPAND);
  netGrid->Add(gatewayLabel_, 0, wxALIGN_CENTER_VERTICAL);
  netGrid->Add(gateway_, 1, wxEXPAND);
  netBox->Add(netGrid, 1, wxEXPAND | wxALL, 6);

  // One label width in both groups, so their fields line up.
  int labelWidth = 0;
  // The width can be measured only now that both groups have added their labels; the widest one
  // sets the minimum for the rest.
  for (wxStaticText* label : labels) labelWidth = std::max(labelWidth, label->GetBestSize().x);
  for (wxStaticText* label : labels) label->SetMinSize(wxSize(labelWidth, -1));
  auto* fields = new wxBoxSizer(wxVERTICAL);
  fields->Add(basicBox, 0, wxEXPAND | wxBOTTOM, 8);
  fields->Add(netBox, 0, wxEXPAND);
  // The pictures move between two arrangements (PlacePictures), hence a grid of cells.
  grid_ = new wxGridBagSizer(6, 10);
  grid_->Add(title_, wxGBPosition(0, 0), wxGBSpan(1, 2), wxEXPAND);
  // These cells are the side by side arrangement: strip and right picture share row 1, and the
  // right one reaches down beside the fields. ShowPictures starts from here or from the other
  // arrangement.
  grid_->Add(upper_, wxGBPosition(1, 0), wxGBSpan(1, 1), wxALIGN_LEFT);
  grid_->Add(fields, wxGBPosition(2, 0), wxGBSpan(1, 1), wxEXPAND);
  grid_->Add(right_, wxGBPosition(1, 1), wxGBSpan(2, 1), wxALIGN_TOP);
  grid_->AddGrowableCol(0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_, 1, wxEXPAND | wxALL, 8);
  SetSizer(top);
}

// Keeps the pointer, not a copy, so the record must live as long as the page uses it. Null leaves
// the controls as they are and makes the comparisons report no difference. Layout follows because
// Initialise may resize pictures and hide fields.
void CGeneralPageBase::SetData(DeviceRecord* workingCopy) {
  record_ = workingCopy;
  if (record_) Initialise();
  Layout();
}

// ChangeValue raises no text event, so a name set from outside does not mark the page as modified.
void CGeneralPageBase::SetNameField(const std::string& name) { name_->ChangeValue(Wx(name)); }

void CGeneralPageBase::SetTitle(const std::string& title) { title_->SetLabel(Wx(title)); }

// Sets pictures, roles, sizes and grid cells together, and can be called again to switch between
// the arrangements.
void CGeneralPageBase::ShowPictures(int upper, int right, bool upperHotspots, bool halveUpper) {
  upperId_ = upper;
  rightId_ = right;
  // The control that takes the hotspots shows the model picture of the pair.
  pictures_ = upperHotspots ? PicturePair{upper, right} : PicturePair{right, upper};
  upper_->SetPictureSource(&pictures_, upperHotspots ? PictureRole::kModel : PictureRole::kOther);
  right_->SetPictureSource(&pictures_, upperHotspots ? PictureRole::kOther : PictureRole::kModel);
  // Halved, the strip is 240 x 110 with a right picture of 240 x 260; at full width it is 480 x
  // 110 with a right picture of 240 x 150.
  const wxSize upperSize(halveUpper ? kStripSize.x / 2 : kStripSize.x, kStripSize.y);
  // The right picture beside the strip, or below it and shorter by the strip's height.
  const wxSize rightSize(kRightSize.x, halveUpper ? kRightSize.y : kRightSize.y - kRightMoveDown);
  // The grid refuses a move onto occupied cells, so the order matters. Here the strip first
  // shrinks to one column, which frees the cell at row 1, column 1; the right picture then moves
  // up into it and only afterwards grows to two rows.
  if (halveUpper) {
    grid_->SetItemSpan(upper_, wxGBSpan(1, 1));
    grid_->SetItemPosition(right_, wxGBPosition(1, 1));
    grid_->SetItemSpan(right_, wxGBSpan(2, 1));
  } else {
    // The reverse order: the right picture shrinks to one row and moves down to row 2 before the
    // strip spreads over both columns of row 1.
    grid_->SetItemSpan(right_, wxGBSpan(1, 1));
    grid_->SetItemPosition(right_, wxGBPosition(2, 1));
    grid_->SetItemSpan(upper_, wxGBSpan(1, 2));
  }
  for (const auto& [picture, size] : {std::pair{upper_, upperSize}, std::pair{right_, rightSize}}) {
    picture->SetMinSize(size);
    picture->SetSize(size);
    picture->ShowPicture();
  }
}

// In both arrangements second is the model picture and takes the hotspots; what changes is whether
// it sits above or on the right.
void CGeneralPageBase::PlacePictures(int first, int second, bool sideBySide) {
  if (sideBySide) {
    ShowPictures(second, first, true, true);
  } else {
    ShowPictures(first, second, false, false);
  }
}

void CGeneralPageBase::EnableAddresses(bool enable) {
  ip_->Enable(enable);
  mask_->Enable(enable);
  gateway_->Enable(enable);
}

// SetSelection raises no choice event, so OnIpModeChange does not run and the address fields must
// be enabled or disabled here. A mode other than DHCP is shown as static.
void CGeneralPageBase::SelectIpMode(std::int32_t ipMode, bool enableAddresses) {
  ipModeInUse_ = ipMode;
  ipMode_->SetSelection(ipMode == IpMode::Dhcp ? 0 : 1);
  if (enableAddresses) EnableAddresses(ipMode_->GetSelection() == 1);
}

void CGeneralPageBase::SelectStatus(std::int32_t status) {
  // A status that is not OffLine, also an unknown number, is shown as ON-LINE.
  status_->SetSelection(status == DeviceStatus::OffLine ? 1 : 0);
}

// Fills the text fields alone; callers set the combos themselves, since the pages differ in how
// they treat them.
void CGeneralPageBase::FillCommon(const DeviceRecord& record) {
  name_->ChangeValue(Wx(record.Name));
  mac_->ChangeValue(Wx(record.MacAddress));
  serial_->ChangeValue(Wx(record.SerialNumber));
  ip_->ChangeValue(Wx(record.IpAddress));
  mask_->ChangeValue(Wx(record.SubnetMask));
  gateway_->ChangeValue(Wx(record.DefaultGateway));
}

// The status shown is the page's own record's, whichever record fills the fields.
void CGeneralPageBase::FillFromRecord(const DeviceRecord* record) {
  if (!record) return;
  FillCommon(*record);
  SelectIpMode(record->IpMode, true);
  if (record_) SelectStatus(record_->Status);
}

void CGeneralPageBase::ReadIntoRecord(DeviceRecord& record) const {
  ReadCommon(record);
  // With no status selected the text is empty, and the record becomes on-line.
  record.Status = status_->GetStringSelection() == kOffLineText ? DeviceStatus::OffLine : DeviceStatus::OnLine;
}

std::int32_t CGeneralPageBase::SelectedIpMode() const {
  // A combo with no selection also reads as static, which is what an unmanaged switch gives.
  return ipMode_->GetStringSelection() == kDhcpText ? IpMode::Dhcp : IpMode::Static;
}

void CGeneralPageBase::ReadCommon(DeviceRecord& record) const {
  record.Name = Utf8(name_->GetValue());
  record.MacAddress = Utf8(mac_->GetValue());
  record.SerialNumber = Utf8(serial_->GetValue());
  record.IpMode = SelectedIpMode();
  record.IpAddress = Utf8(ip_->GetValue());
  record.SubnetMask = Utf8(mask_->GetValue());
  record.DefaultGateway = Utf8(gateway_->GetValue());
}

// Compares with the record as it is now, so once the record has taken the field's value the
// difference is gone.
bool CGeneralPageBase::NameDiffers() const { return record_ && Utf8(name_->GetValue()) != record_->Name; }

bool CGeneralPageBase::IpModeDiffers() const {
  if (!record_) return false;
  const bool dhcpShown = ipMode_->GetStringSelection() == kDhcpText;
  // Compares just DHCP or not: a record with a mode that is neither DHCP nor static does not
  // differ from a combo showing Static IP.
  return dhcpShown != (record_->IpMode == IpMode::Dhcp);
}

bool CGeneralPageBase::StatusDiffers() const {
  if (!record_) return false;
  const wxString shown = status_->GetStringSelection();
  // An empty selection matches neither text and so counts as no difference.
  return (shown == kOnLineText && record_->Status != DeviceStatus::OnLine) ||
         (shown == kOffLineText && record_->Status != DeviceStatus::OffLine);
}

bool CGeneralPageBase::AddressesDiffer() const {
  if (!record_) return false;
  return Utf8(ip_->GetValue()) != record_->IpAddress || Utf8(mask_->GetValue()) != record_->SubnetMask ||
         Utf8(gateway_->GetValue()) != record_->DefaultGateway;
}

// Checks in the order IP address, mask, gateway and stops at the first bad field, so the user is
// told of one at a time. It reads the controls, not the record, and so can run before the values
// are taken over.
std::string CGeneralPageBase::CheckAddresses() const {
  const struct {
    const wxTextCtrl* field;
    const char* name;
  } fields[] = {{ip_, "IP Address"}, {mask_, "Subnet Mask"}, {gateway_, "Default Gateway"}};
  for (const auto& f : fields) {
    // A disabled field is not in use, as under DHCP, and the user could not correct a hidden one,
    // such as the gateway of the model that shows none.
    if (!f.field->IsEnabled() || !f.field->IsShown()) continue;
    const std::string text = Utf8(f.field->GetValue());
    // An empty field passes where addresses are optional, but any text in it must still be a full
    // address.
    if (text.empty() && !requireAddresses_) continue;
    if (!ParseIPv4Strict(text)) {
      return "The " + std::string(f.name) + " \"" + text +
             "\" is not a valid address.\nPlease enter four numbers from 0 to 255 separated by dots.";
    }
  }
  return {};
}

void CGeneralPageBase::OnSetActiveShowApply() {
  // Goes to the top level window, since the page has no Apply and Undo buttons of its own.
  PostRegisteredMessage(wxGetTopLevelParent(this), page_msg::kShowApplyUndo);
}

// ---- IO-Link masters.

CJXGeneralPage::CJXGeneralPage(wxWindow* parent) : CGeneralPageBase(parent, false) {
  mac_->SetEditable(false);
  mac_->Disable();
  // A disabled control still keeps its value: ReadIntoRecord reads the serial number and status
  // from here like any other field, so they must be filled before a read.
  serial_->Disable();
  status_->Disable();
  BindLeaveCheck(this, [this] { return CanLeave(); });
  ipMode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnIpModeChange(); });
  name_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnNameChange(); });
  // These three have a handler of their own because an address edit must raise ipChanged_ as well
  // as modified_.
  for (wxTextCtrl* field : {ip_, mask_, gateway_}) {
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnIpFieldChanged(); });
  }
}

void CJXGeneralPage::Initialise() {
  const DeviceRecord& r = *record_;
  sideBySide_ = IOLinkUseSideBySidePictures(r.ModelCode);
  // The lookup may find nothing: the page then shows the placeholder picture twice and the bare
  // model code as its title.
  const IoLinkModelRow* row = FindIoLinkModelRow(r.ModelCode, r.SerialNumber);
  const int first = row ? row->GeneralPicture1 : kUnknownPicture;
  const int second = row ? row->GeneralPicture2 : kUnknownPicture;
  PlacePictures(first, second, sideBySide_);
  SetTitle(row ? row->LongName : r.ModelCode);
  FillCommon(r);
  SelectIpMode(r.IpMode, true);
  SelectStatus(r.Status);
  modified_ = false;
  ipChanged_ = false;
  // HasUnappliedChanges reports nothing until this is set, so a page that never got a record
  // cannot hold the window back.
  initialised_ = true;
}

// The handlers masters and switches share: a mode or address edit marks both flags.
void CGeneralPageBase::OnIpModeChange() {
  // The combo's index plus one: DHCP IP gives 1, Static IP gives 2.
  ipModeInUse_ = ipMode_->GetSelection() + 1;
  EnableAddresses(ipMode_->GetSelection() == 1);
  // Set without a comparison: choosing another mode and then the first one again still leaves both
  // flags raised.
  ipChanged_ = true;
  modified_ = true;
}

void CGeneralPageBase::OnIpFieldChanged() {
  // The flags are only raised here, never lowered: typing the old address back does not clear
  // them. Without a record nothing differs and nothing is marked.
  if (AddressesDiffer()) {
    modified_ = true;
    ipChanged_ = true;
  }
}

void CJXGeneralPage::OnNameChange() {
  if (NameDiffers() || IpModeDiffers()) modified_ = true;
}

void CJXGeneralPage::OnSetActive() { OnSetActiveShowApply(); }

// Asks only when something was edited. No keeps the user on the page with the edits intact; yes
// puts the record's values back into the controls before leaving.
bool CJXGeneralPage::CanLeave() {
  if (!modified_) return true;
  if (!AskYesNo(LoadResString(str::kDiscardChanges), LoadResString(str::kDiscardChangesTitle))) return false;
  FillFromRecord(record_);
  modified_ = false;
  return true;
}

// ---- Switches.

CBFGeneralPage::CBFGeneralPage(wxWindow* parent) : CGeneralPageBase(parent, true) {
  MakeReadOnlyField(mac_);
  ipMode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnIpModeChange(); });
  // Edits of these fields and of the two combos below share one handler that compares them
  // together; the address fields go to OnIpFieldChanged so that ipChanged_ is raised too.
  for (wxTextCtrl* edit : {name_, mac_, serial_}) {
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnControlChange(); });
  }
  for (wxChoice* combo : {status_, topology_}) {
    combo->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnControlChange(); });
  }
  for (wxTextCtrl* field : {ip_, mask_, gateway_}) {
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnIpFieldChanged(); });
  }
}

// Needs a record, and must run after FillCommon and SelectIpMode: for an unmanaged switch it
// empties the fields they filled and disables addresses that a static mode has just enabled.
// Whether the status combo is enabled here also decides what ReadIntoRecord writes as status.
void CBFGeneralPage::ApplyKindEnabling() {
  if (record_->Kind == DeviceKind::UnmanagedSwitch) {
    status_->Enable();
    mac_->ChangeValue("");
    mac_->Disable();
    // The combo is left blank, not on a mode. SelectedIpMode then reads static, while
    // CheckAddresses passes over the disabled address fields.
    ipMode_->SetSelection(wxNOT_FOUND);
    ipMode_->Disable();
    for (wxTextCtrl* field : {ip_, mask_, gateway_}) field->ChangeValue("");
    EnableAddresses(false);
  } else {
    status_->Disable();
    mac_->Enable();
  }
}

void CBFGeneralPage::Initialise() {
  const DeviceRecord& r = *record_;
  sideBySide_ = SwitchUseSideBySidePictures(r.ModelCode);
  const SwitchModelRow* row = FindSwitchModelRow(r.ModelCode);
  const int first = row ? row->GeneralPicture1 : kUnknownPicture;
  const int second = row ? row->GeneralPicture2 : kUnknownPicture;
  PlacePictures(first, second, sideBySide_);
  SetTitle(row ? row->LongName : r.ModelCode);
  FillCommon(r);
  // Valid positions are 0 to 8; a stored 9 or -1 falls back to 0, the blank entry, instead of an
  // invalid selection.
  topology_->SetSelection(
      r.NetworkTopology >= 0 && r.NetworkTopology < static_cast<int>(std::size(kTopologies)) ? r.NetworkTopology : 0);
  SelectIpMode(r.IpMode, true);
  SelectStatus(r.Status);
  ApplyKindEnabling();
  // Hiding the gateway also takes it out of CheckAddresses. The Layout call in SetData closes the
  // gaps the hidden rows leave.
  const bool hidden = r.ModelCode == kIpModeHiddenModelCode;
  ipModeLabel_->Show(!hidden);
  ipMode_->Show(!hidden);
  gatewayLabel_->Show(!hidden);
  gateway_->Show(!hidden);
  initialised_ = true;
  modified_ = false;
  ipChanged_ = false;
}

void CBFGeneralPage::FillFromRecord(const DeviceRecord* record) {
  if (!record) return;
  FillCommon(*record);
  // Unlike Initialise, a topology out of range leaves the present selection alone.
  if (record->NetworkTopology >= 0 && record->NetworkTopology < static_cast<int>(std::size(kTopologies))) {
    topology_->SetSelection(record->NetworkTopology);
  }
  SelectIpMode(record->IpMode, true);
  if (record_) {
    // Status and kind come from the page's own record, even when another record supplies the field
    // values.
    SelectStatus(record_->Status);
    ApplyKindEnabling();
  }
}

void CBFGeneralPage::ReadIntoRecord(DeviceRecord& record) const {
  ReadCommon(record);
  // With nothing selected the combo returns -1, which is stored as 0, the blank topology.
  record.NetworkTopology = std::max(0, topology_->GetSelection());
  if (status_->IsEnabled()) {
    record.Status = status_->GetStringSelection() == kOffLineText ? DeviceStatus::OffLine : DeviceStatus::OnLine;
  } else {
    record.Status = -1;
  }
}

// Handles text and choice events alike and can arrive before SetData, hence the test for a record.
// It only raises modified_; undoing an edit by hand does not lower it.
void CBFGeneralPage::OnControlChange() {
  if (!record_) return;
  const bool differs = NameDiffers() || Utf8(mac_->GetValue()) != record_->MacAddress ||
                       Utf8(serial_->GetValue()) != record_->SerialNumber || IpModeDiffers() ||
                       topology_->GetSelection() != record_->NetworkTopology || StatusDiffers();
  if (differs) modified_ = true;
}

// ---- Hardware recorded by hand.

COtherGeneralPage::COtherGeneralPage(wxWindow* parent) : CGeneralPageBase(parent, false) {
  // Nothing of this hardware is read from a device: an address may be left empty.
  requireAddresses_ = false;
  ipMode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnOtherIpModeChange(); });
  for (wxTextCtrl* edit : {name_, mac_, serial_}) {
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnControlChange(); });
  }
  status_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnControlChange(); });
  for (wxTextCtrl* field : {ip_, mask_, gateway_}) {
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnOtherIpFieldChanged(); });
  }
}

void COtherGeneralPage::Initialise() {
  const DeviceRecord& r = *record_;
  sideBySide_ = true;
  // There is no model table lookup for this hardware, so both pictures are fixed. The result is
  // the side by side arrangement with the hotspots on the upper picture.
  ShowPictures(kDialogPicture, kRightPicture, true, true);
  SetTitle(r.ModelCode);
  FillCommon(r);
  SelectStatus(r.Status);
  SelectIpMode(r.IpMode, true);
  initialised_ = true;
  modified_ = false;
}

void COtherGeneralPage::OnOtherIpModeChange() {
  // The address fields keep their state: this hardware may have addresses in either mode.
  ipModeInUse_ = ipMode_->GetSelection() + 1;
  // Marked without comparing, so choosing the record's own mode again also counts as an edit.
  modified_ = true;
}

void COtherGeneralPage::OnControlChange() {
  if (!record_) return;
  // The addresses are not part of this comparison; OnOtherIpFieldChanged watches them.
  const bool differs = NameDiffers() || IpModeDiffers() || Utf8(mac_->GetValue()) != record_->MacAddress ||
                       Utf8(serial_->GetValue()) != record_->SerialNumber || StatusDiffers();
  if (differs) modified_ = true;
}

void COtherGeneralPage::OnOtherIpFieldChanged() {
  if (AddressesDiffer()) modified_ = true;
}

}  // namespace lh::console
