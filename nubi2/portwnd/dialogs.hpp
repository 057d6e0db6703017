// The terminal's dialogs: Open Ports, Preferences, the send string, the four port settings
// dialogs and About. Each edits the record it is given and changes it only on OK. Controls
// carry their dialog identifiers as window ids.
#pragma once

#include "dcb.hpp"
#include "serial_port.hpp"

#include <wx/dialog.h>
#include <functional>
#include <string>
#include <vector>

class wxCheckBox;
class wxComboBox;
class wxListBox;
class wxRadioButton;
class wxTextCtrl;
class wxButton;
class wxChoice;

namespace nubi2 {

// Runs a modal dialog; tests set the hook to fill in and answer dialogs.
using DialogHook = std::function<int(wxDialog&)>;
DialogHook& DialogRunner();
int RunDialog(wxDialog& dialog);

// Message boxes of the dialogs; tests answer them.
using BoxHook = std::function<int(const wxString& text, const wxString& caption, long style)>;
BoxHook& DialogBoxHook();
int DialogBox(wxWindow* parent, const wxString& text, const wxString& caption, long style);

// The eight preferences kept between runs.
struct Preferences {
  int saveSettingsOnExit = 1;
  int openPortDialog = 0;
  int confirmationOnExit = 1;
  int childToolbar = 0;
  int childStatusBar = 1;
  int reportView = 0;
  int logToFile = 0;
  int showCrLf = 0;
};

class COpenDlg : public wxDialog {
 public:
  COpenDlg(wxWindow* parent, Dcb& defaultDcb);
  std::vector<int> ports;
  std::vector<std::string> devices;  // device paths given among the range
  wxString address, portText;
  int port = 0;

 private:
  void Select(int which);
  void OnOk();
  Dcb& dcb_;
  wxRadioButton *byList_, *byRange_, *byTcp_;
  wxListBox* list_;
  wxTextCtrl *range_, *ip_, *tcpPort_;
  wxButton* settings_;
};

class COptionsDlg : public wxDialog {
 public:
  COptionsDlg(wxWindow* parent, Preferences& prefs);

 private:
  void Show(const Preferences& p);
  Preferences& prefs_;
  wxCheckBox* boxes_[8];
};

class CPatternDlg : public wxDialog {
 public:
  CPatternDlg(wxWindow* parent, const std::string& listPath);
  std::string bytes;

 private:
  void OnText();
  void OnSave();
  void OnRemove();
  void OnOk();
  std::vector<std::string> Strings() const;
  void FileError(const wxString& what, const wxString& caption);
  std::string path_;
  wxRadioButton *ascii_, *hex_;
  wxComboBox* combo_;
  wxButton *save_, *remove_;
};

class CPortSettingsDlg : public wxDialog {
 public:
  CPortSettingsDlg(wxWindow* parent, Dcb& dcb, bool fromPortWnd);
  bool applyToAll = false;

 private:
  void EnableAdvanced();
  void OnOk();
  Dcb& dcb_;
  wxComboBox *baud_, *dataBits_, *parity_, *stopBits_, *flow_, *rts_, *dtr_;
  wxCheckBox *inX_, *outX_, *cts_, *dsr_, *all_;
};

class CTimeoutSettingsDlg : public wxDialog {
 public:
  CTimeoutSettingsDlg(wxWindow* parent, CommTimeouts& timeouts);

 private:
  CommTimeouts& timeouts_;
  wxTextCtrl* edits_[5];
};

class CQSettingsDlg : public wxDialog {
 public:
  CQSettingsDlg(wxWindow* parent, uint32_t& txSize, uint32_t& rxSize);

 private:
  uint32_t &tx_, &rx_;
  wxTextCtrl *txEdit_, *rxEdit_;
};

class CMiscSettingsDlg : public wxDialog {
 public:
  // Controls of what the port cannot change are grayed, with the reason beside them.
  CMiscSettingsDlg(wxWindow* parent, Dcb& dcb, const PortCaps& caps);

 private:
  Dcb& dcb_;
  wxTextCtrl *eof_, *evt_, *xon_, *xoff_, *xonLim_, *xoffLim_, *errorChar_;
  wxCheckBox *null_, *dsrSens_, *txCont_, *abort_, *fError_;
};

class CEventSettingsDlg : public wxDialog {
 public:
  // Boxes of events the port cannot report are grayed, with the reason beside them.
  CEventSettingsDlg(wxWindow* parent, uint32_t& mask, const PortCaps& caps);

 private:
  void Label();
  uint32_t& mask_;
  wxCheckBox* boxes_[13];
  wxButton* all_;
};

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent);
};

// Flow-control choice of a DCB: 0 None, 1 Software, 2 Hardware, 3 Advanced.
int FlowChoiceOf(const Dcb& dcb);

}  // namespace nubi2
