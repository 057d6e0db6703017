// The General page of a device server: identity, status, detection type and network settings
// from the window's working copy, the model's pictures with help hotspots, and the
// translation between the fields and the device's network-settings line.
#pragma once

#include "core/deviceserver/network_line.hpp"
#include "properties/lh_static.hpp"
#include "properties/property_page.hpp"

#include <functional>
#include <string>

class wxChoice;
class wxStaticText;
class wxTextCtrl;

namespace lh::console {

class CKYGeneralPage : public PropertyPage {
 public:
  explicit CKYGeneralPage(wxWindow* parent);

  // The window's working copy and the network line (empty when none); the page fills its
  // fields and is ready.
  void SetData(DeviceRecord* workingCopy, const std::string& networkLine);

  wxString Caption() const override { return "General"; }
  bool HasUnappliedChanges() const override { return initialised_ && changed_; }
  int HelpContext(const DeviceRecord& workingCopy) const override;
  void OnSetActive() override;
  void SetNameField(const std::string& name) override;

  void ShowRecord(const DeviceRecord& record);
  void ShowNetworkLine(const std::string& line);
  std::string BuildNetworkLine() const;
  void ShowModelPictures(const std::string& pictureFolder = {});

  // What Apply takes: the fields, the detection type (1 local, 0 remote), the flags.
  GeneralFields Fields() const;
  int DetectionType() const;
  int IpMode() const { return ipMode_; }
  // Why the fields cannot be applied (empty when they can).
  std::string Refusal() const { return RefuseGeneralFields(Fields()); }
  bool IsInitialised() const { return initialised_; }
  bool IsChanged() const { return changed_; }
  bool IsAddressChanged() const { return addressChanged_; }
  bool IsDataReady() const { return dataReady_; }
  const std::string& NetworkLine() const { return networkLine_; }
  // After Apply, Undo or a discard.
  void ClearChanged() { changed_ = addressChanged_ = false; }
  // Undo: the record and the network line again, nothing changed.
  void Reset();

  // Leaving with unapplied edits asks; false keeps the page. The question is replaceable for
  // tests (true: discard).
  bool CanLeave();
  std::function<bool()> askDiscard;

  // Controls by their dialog ids, for the window and tests.
  wxTextCtrl* NameEdit() const { return name_; }
  wxTextCtrl* IpEdit() const { return ip_; }
  wxTextCtrl* MaskEdit() const { return mask_; }
  wxTextCtrl* GatewayEdit() const { return gateway_; }
  wxTextCtrl* BootTimeoutEdit() const { return bootTimeout_; }
  wxChoice* IpModeChoice() const { return ipModeChoice_; }
  wxChoice* DetectionChoice() const { return detection_; }
  CLHStatic* Strip() const { return strip_; }
  CLHStatic* Panel() const { return panel_; }

 private:
  void Initialise();
  void ApplyIpModeEnabling();
  void OnIpModeChanged();
  void CompareAddresses();

  bool initialised_ = false;
  bool sideBySide_ = false;
  bool dataReady_ = false;
  bool changed_ = false;
  bool addressChanged_ = false;
  int ipMode_ = 0;
  std::string networkLine_;
  DeviceRecord* record_ = nullptr;
  PicturePair pictures_;

  wxChoice* detection_ = nullptr;
  CLHStatic* strip_ = nullptr;
  CLHStatic* panel_ = nullptr;
  wxTextCtrl* mac_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* serial_ = nullptr;
  wxStaticText* model_ = nullptr;
  wxTextCtrl* bootTimeout_ = nullptr;
  wxStaticText* bootLabel_ = nullptr;
  wxChoice* status_ = nullptr;
  wxChoice* ipModeChoice_ = nullptr;
  wxTextCtrl* mask_ = nullptr;
  wxTextCtrl* ip_ = nullptr;
  wxTextCtrl* gateway_ = nullptr;
  wxRect stripRect_, panelRect_;
};

}  // namespace lh::console
