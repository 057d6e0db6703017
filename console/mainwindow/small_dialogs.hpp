// The main window's small modal dialogs. Each is built with its parent and its inputs, run with
// ShowModal and read through its getters after wxID_OK. Their rules live in dialog_checks.hpp.
#pragma once

#include "core/base/core_services.hpp"
#include "core/views/dialog_checks.hpp"

#include <wx/dialog.h>
#include <wx/panel.h>

#include <cstddef>
#include <functional>
#include <string>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxRadioButton;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;
class wxKeyEvent;

namespace lh::console {

class AppSettings;
class CProfileFile;
class CUIStruct;

// How a dialog asks: message boxes and Yes/No questions. Null members use the real boxes.
struct DialogAsk {
  MessageBoxService* boxes = nullptr;
  std::function<bool(const std::string& text, const std::string& title)> yesNo;

  void Box(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) const;
  bool YesNo(wxWindow* parent, const std::string& text, const std::string& title, BoxIcon icon) const;
};

// An address entry of four fields, as the IP address control of the Windows console.
class CIpAddressCtrl : public wxPanel {
 public:
  CIpAddressCtrl(wxWindow* parent, int id);
  IpFields Fields() const;
  void SetFields(const IpFields& f);
  void SetAddress(const std::string& dotted) { SetFields(IpFields::FromText(dotted)); }
  // "a.b.c.d" with blank fields as 0, as the control reports it.
  std::string Address() const { return Fields().Text(); }
  void Clear() { SetFields({}); }
  void FocusField(int i);
  bool Enable(bool enable = true) override;
  wxTextCtrl* Field(int i) const { return fields_[i]; }

 private:
  static constexpr std::size_t kFieldDigits = 3;
  void OnFieldChar(int i, wxKeyEvent& e);

  wxTextCtrl* fields_[4] = {};
};

class COptionsDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 223;
  // Reads its values from settings; on OK writes the changes there and into log.
  COptionsDlg(wxWindow* parent, AppSettings& settings, CProfileFile* log, DialogAsk ask = {});
  OptionValues ControlValues() const;
  void ShowValues(const OptionValues& v);
  // "Default Settings".
  void OnDefaults();
  // OK: true when the values were taken.
  bool TakeValues();

 private:
  AppSettings& settings_;
  CProfileFile* log_;
  DialogAsk ask_;
  wxSpinCtrl* interval_ = nullptr;
  wxCheckBox* boxes_[7] = {};
};

class CDetectionTypeDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 265;
  explicit CDetectionTypeDlg(wxWindow* parent);
  // 0 LOCAL, 1 REMOTE; -1 before a choice.
  int Selection() const { return selection_; }
  wxChoice* List() const { return list_; }
  wxButton* OkButton() const { return ok_; }

 private:
  int selection_ = -1;
  wxChoice* list_ = nullptr;
  wxButton* ok_ = nullptr;
};

class CTelnetSshSettings : public wxDialog {
 public:
  static constexpr int kDialogId = 287;
  explicit CTelnetSshSettings(wxWindow* parent, DialogAsk ask = {});
  // 0 Telnet, 1 SSH.
  int Protocol() const { return protocol_; }
  std::string Port() const { return port_; }
  void ChooseProtocol(int protocol);
  wxTextCtrl* PortEdit() const { return portEdit_; }
  // OK: true when the port was taken.
  bool TakeValues();

 private:
  DialogAsk ask_;
  int protocol_ = 0;
  std::string port_ = "23";
  wxTextCtrl* portEdit_ = nullptr;
  wxRadioButton* telnet_ = nullptr;
  wxRadioButton* ssh_ = nullptr;
};

class CNewFolderDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 229;
  // New folder: empty caption and prompt. Rename: the caption, the prompt and the current name.
  CNewFolderDlg(wxWindow* parent, const CUIStruct& table, const std::string& currentName = {},
                const std::string& renameCaption = {}, const std::string& renamePrompt = {}, DialogAsk ask = {});
  // The accepted name after OK; empty after Cancel.
  std::string Name() const { return result_; }
  wxTextCtrl* NameEdit() const { return name_; }
  bool TakeValues();

 private:
  const CUIStruct& table_;
  DialogAsk ask_;
  std::string result_;
  wxTextCtrl* name_ = nullptr;
};

class CTargetDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 226;
  // The folders in use, sorted, without leaveOut.
  CTargetDlg(wxWindow* parent, const CUIStruct& table, const std::string& leaveOut, DialogAsk ask = {});
  std::string Target() const { return target_; }
  wxListBox* List() const { return list_; }
  bool TakeValues();

 private:
  DialogAsk ask_;
  std::string target_;
  wxListBox* list_ = nullptr;
};

class CAssignIPDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 250;
  CAssignIPDlg(wxWindow* parent, const CUIStruct& table, int deviceCount, DialogAsk ask = {});
  std::string StartAddress() const { return result_.start; }
  std::string SubnetMask() const { return result_.mask; }
  std::string DefaultGateway() const { return result_.gateway; }
  bool SameAddress() const { return same_; }
  CIpAddressCtrl* StartCtrl() const { return start_; }
  CIpAddressCtrl* MaskCtrl() const { return mask_; }
  CIpAddressCtrl* GatewayCtrl() const { return gateway_; }
  wxCheckBox* SameBox() const { return sameBox_; }
  void OnSameChecked();
  bool TakeValues();

 private:
  const CUIStruct& table_;
  int count_;
  DialogAsk ask_;
  bool same_ = false;
  AssignIpResult result_;
  CIpAddressCtrl* start_ = nullptr;
  CIpAddressCtrl* mask_ = nullptr;
  CIpAddressCtrl* gateway_ = nullptr;
  wxCheckBox* sameBox_ = nullptr;
};

class CEditNoteDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 251;
  static constexpr int kMaxNotes = 2047;
  // storedNotes as the notes file holds them ("$<" line breaks).
  CEditNoteDlg(wxWindow* parent, const std::string& nodeName, const std::string& storedNotes, bool timestampNotes,
               DialogAsk ask = {});
  // After OK: the notes as the notes file is to hold them.
  std::string StoredNotes() const { return stored_; }
  wxTextCtrl* Edit() const { return edit_; }
  bool TakeValues();
  // Cancel: true when the dialog may close.
  bool MayDiscard();

 private:
  DialogAsk ask_;
  std::string stored_;
  bool stamp_;
  wxTextCtrl* edit_ = nullptr;
};

}  // namespace lh::console
