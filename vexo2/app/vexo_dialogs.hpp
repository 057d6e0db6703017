// The three modal dialogs of the port monitor: Add Ports, Select Columns and Settings. Each
// checks its fields when OK is pressed (TryAccept) and stays open with a message when they are
// refused; nothing is changed until OK succeeds.
#pragma once

#include "vexo_settings.hpp"

#include <wx/dialog.h>

#include <vector>

class wxCheckBox;
class wxChoice;
class wxListBox;
class wxRadioButton;
class wxTextCtrl;

namespace lh::vexo2 {

class CAddPortDlg : public wxDialog {
 public:
  explicit CAddPortDlg(wxWindow* parent);
  // Ports, Range or Driver, as the radio buttons choose.
  enum Mode { Ports, Range, Driver };
  void ChooseMode(Mode mode);
  bool TryAccept();
  const std::vector<unsigned>& Result() const { return result_; }

  wxListBox* portList = nullptr;
  wxTextCtrl* rangeEdit = nullptr;
  wxCheckBox* drivers[4] = {};  // KETTERLY / SAROVANE, TESSALINE / ORVANDEL, TELVISK, HALCYRA

 private:
  void OnOk(wxCommandEvent&);
  wxRadioButton* radios_[3] = {};
  Mode mode_ = Ports;
  std::vector<unsigned> result_;
};

class CSelectColumnDlg : public wxDialog {
 public:
  CSelectColumnDlg(wxWindow* parent, const wxString& title);
  bool TryAccept();
  // Column ids, in list order.
  const std::vector<int>& Result() const { return result_; }

  wxListBox* columnList = nullptr;

 private:
  void OnOk(wxCommandEvent&);
  std::vector<int> result_;
};

class CSettingsDlg : public wxDialog {
 public:
  CSettingsDlg(wxWindow* parent, const VexoSettings& current);
  void ShowSettings(const VexoSettings& s);
  void OnDefaultSettings();
  bool TryAccept();
  const VexoSettings& Result() const { return result_; }

  wxCheckBox* saveOnExit = nullptr;
  wxCheckBox* toolbar = nullptr;
  wxCheckBox* statusBar = nullptr;
  wxCheckBox* confirmation = nullptr;
  wxChoice* reportType = nullptr;
  wxChoice* maximumBaudrate = nullptr;
  wxChoice* pollingInterval = nullptr;
  wxCheckBox* asciiCopy = nullptr;
  wxCheckBox* hourly = nullptr;
  wxCheckBox* daily = nullptr;
  wxCheckBox* custom = nullptr;
  wxTextCtrl* interval = nullptr;

 private:
  void OnOk(wxCommandEvent&);
  VexoSettings result_;
};

inline constexpr const char* kIntervalTooLongText = "The report interval is longer than 19 characters!";

}  // namespace lh::vexo2
