// Add New Device: a device recorded by hand under the current folder or device.
#pragma once

#include "core/table/device_record.hpp"
#include "mainwindow/small_dialogs.hpp"

#include <wx/dialog.h>

#include <vector>

class wxChoice;
class wxTextCtrl;

namespace lh::console {

class CUIStruct;

class CNewDeviceDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 222;

  // record: the new row, its ParentName set by the caller; parentKind: the kind of that parent.
  CNewDeviceDlg(wxWindow* parent, CUIStruct& table, const DeviceRecord& record, int parentKind, DialogAsk ask = {});

  // After OK: the record as added to the table.
  const DeviceRecord& Record() const { return record_; }

  // The controls as a user drives them.
  wxChoice* TypeList() const { return type_; }
  wxChoice* ModelList() const { return model_; }
  wxTextCtrl* NameEdit() const { return name_; }
  wxChoice* DetectionList() const { return detection_; }
  wxChoice* IdentificationList() const { return ident_; }
  wxTextCtrl* SerialEdit() const { return serial_; }
  wxTextCtrl* MacEdit() const { return mac_; }
  CIpAddressCtrl* IpCtrl() const { return ip_; }
  CIpAddressCtrl* MaskCtrl() const { return mask_; }
  CIpAddressCtrl* GatewayCtrl() const { return gateway_; }
  int NewKind() const { return kind_; }

  void ChooseType(int index);
  void ChooseModel(int index);
  void ChooseDetection(int index);
  void ChooseIdentification(int index);
  // OK: true when the device was added.
  bool OnOk();
  // Cancel: true when the dialog may close.
  bool OnCancel();

 private:
  void SetControlsForKind();
  void OnMacChanged();
  void Refuse(const DialogRefusal& r);

  CUIStruct& table_;
  DeviceRecord record_;
  DialogAsk ask_;
  std::vector<NewDeviceType> types_;
  int kind_ = 0;
  int ipMode_ = 2;
  bool modified_ = false;
  bool cleaningMac_ = false;
  std::string modelText_;
  wxChoice* type_ = nullptr;
  wxChoice* model_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxChoice* detection_ = nullptr;
  wxChoice* ident_ = nullptr;
  wxTextCtrl* serial_ = nullptr;
  wxTextCtrl* mac_ = nullptr;
  CIpAddressCtrl* ip_ = nullptr;
  CIpAddressCtrl* mask_ = nullptr;
  CIpAddressCtrl* gateway_ = nullptr;
};

}  // namespace lh::console
