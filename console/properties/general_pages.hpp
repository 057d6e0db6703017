// The General pages of the IO-Link masters (CJXGeneralPage), the switches (CBFGeneralPage) and
// the hardware recorded by hand (COtherGeneralPage): the device's pictures, model name, name,
// MAC address, serial number, status and IP settings from the window's working copy. Apply and
// Undo read the controls into a record or fill them from one.
#pragma once

#include "core/table/device_record.hpp"
#include "core/table/model_tables.hpp"
#include "properties/lh_static.hpp"
#include "properties/property_page.hpp"

#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

namespace lh::console {

class CGeneralPageBase : public PropertyPage {
 public:
  wxString Caption() const override { return "General"; }
  bool HasUnappliedChanges() const override { return initialised_ && modified_; }
  void SetNameField(const std::string& name) override;

  // The window's working copy; the page fills its controls from it (the data is ready).
  void SetData(DeviceRecord* workingCopy);
  bool IsInitialised() const { return initialised_; }
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  // The IP mode or an address field was edited (masters and switches).
  bool IpSettingsChanged() const { return ipChanged_; }
  void SetIpSettingsChanged(bool changed) { ipChanged_ = changed; }

  // The fields take the record's values (nothing without a record).
  virtual void FillFromRecord(const DeviceRecord* record);
  // The record takes the fields' values.
  virtual void ReadIntoRecord(DeviceRecord& record) const;
  // Empty when every address field in use holds a dotted IPv4 address; else the box text that
  // names the first field that does not.
  std::string CheckAddresses() const;

  // The controls, for the window's record operations and for tests.
  wxTextCtrl* NameEdit() const { return name_; }
  wxTextCtrl* MacEdit() const { return mac_; }
  wxTextCtrl* SerialEdit() const { return serial_; }
  wxChoice* StatusCombo() const { return status_; }
  wxChoice* IpModeCombo() const { return ipMode_; }
  wxTextCtrl* IpAddressEdit() const { return ip_; }
  wxTextCtrl* SubnetMaskEdit() const { return mask_; }
  wxTextCtrl* GatewayEdit() const { return gateway_; }
  wxString Title() const { return title_->GetLabel(); }
  // The picture ids the upper and the right picture show, and which of them takes the help
  // hotspots (true: the upper one, which then shows the model picture of the pair).
  int UpperPictureId() const { return upperId_; }
  int RightPictureId() const { return rightId_; }
  bool UpperTakesHotspots() const { return upper_->Role() == PictureRole::kModel; }
  CLHStatic* UpperPicture() const { return upper_; }
  CLHStatic* RightPicture() const { return right_; }
  bool SideBySide() const { return sideBySide_; }

 protected:
  CGeneralPageBase(wxWindow* parent, bool withTopology);

  // The page's own set-up from the record (OnInitDialog).
  virtual void Initialise() = 0;

  void SetTitle(const std::string& title);
  // Side by side: the upper picture, half as wide, shows the second picture and takes the
  // hotspots while the right one shows the first; otherwise the upper shows the first and the
  // right one, moved down, the second and takes the hotspots.
  void PlacePictures(int first, int second, bool sideBySide);
  void ShowPictures(int upper, int right, bool upperHotspots, bool halveUpper);

  // Controls from the record's values; ChangeValue, so no change handler runs.
  void FillCommon(const DeviceRecord& record);
  void SelectIpMode(std::int32_t ipMode, bool enableAddresses);
  void SelectStatus(std::int32_t status);
  void EnableAddresses(bool enable);
  void ReadCommon(DeviceRecord& record) const;
  std::int32_t SelectedIpMode() const;

  bool NameDiffers() const;
  bool IpModeDiffers() const;
  bool StatusDiffers() const;
  // True when a field's text differs from the record's value.
  bool AddressesDiffer() const;

  void OnSetActiveShowApply();
  // The IP mode combo and address field handlers of masters and switches.
  void OnIpModeChange();
  void OnIpFieldChanged();

  DeviceRecord* record_ = nullptr;
  bool initialised_ = false;
  bool modified_ = false;
  bool ipChanged_ = false;
  bool sideBySide_ = true;
  std::int32_t ipModeInUse_ = 0;
  // Empty address fields are refused only where an address is needed.
  bool requireAddresses_ = true;

  wxGridBagSizer* grid_;
  wxStaticText* title_;
  CLHStatic* upper_;
  CLHStatic* right_;
  wxTextCtrl* name_;
  wxTextCtrl* mac_;
  wxTextCtrl* serial_;
  wxChoice* status_;
  wxChoice* topology_ = nullptr;
  wxStaticText* ipModeLabel_;
  wxChoice* ipMode_;
  wxTextCtrl* ip_;
  wxTextCtrl* mask_;
  wxStaticText* gatewayLabel_;
  wxTextCtrl* gateway_;

 private:
  int upperId_ = 0;
  int rightId_ = 0;
  // The page's own pair: the model picture is the one whose control takes the hotspots.
  PicturePair pictures_;
};

class CJXGeneralPage : public CGeneralPageBase {
 public:
  static constexpr int kUnknownPicture = 730;
  explicit CJXGeneralPage(wxWindow* parent);
  int HelpContext(const DeviceRecord&) const override { return 901; }
  void OnSetActive() override;
  bool CanLeave() override;

 private:
  void Initialise() override;
  void OnNameChange();
};

class CBFGeneralPage : public CGeneralPageBase {
 public:
  static constexpr int kUnknownPicture = 322;
  // The one switch model whose page shows no IP mode and no gateway.
  static constexpr const char* kIpModeHiddenModelCode = "BMS-5T";
  explicit CBFGeneralPage(wxWindow* parent);
  int HelpContext(const DeviceRecord&) const override { return 320; }
  void FillFromRecord(const DeviceRecord* record) override;
  // Status is -1 (left alone by Apply) when the status combo is disabled.
  void ReadIntoRecord(DeviceRecord& record) const override;
  wxChoice* TopologyCombo() const { return topology_; }

 private:
  void Initialise() override;
  void ApplyKindEnabling();
  void OnControlChange();
};

class COtherGeneralPage : public CGeneralPageBase {
 public:
  static constexpr int kRightPicture = 755;
  static constexpr int kDialogPicture = picture::kOtherHardwareUnit;
  explicit COtherGeneralPage(wxWindow* parent);
  int HelpContext(const DeviceRecord&) const override { return 923; }

 private:
  void Initialise() override;
  // The address fields keep their state and there is no address flag here.
  void OnOtherIpModeChange();
  void OnControlChange();
  void OnOtherIpFieldChanged();
};

}  // namespace lh::console
