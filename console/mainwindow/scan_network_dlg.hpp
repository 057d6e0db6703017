// Scan Network: the families to look for, remembered in ScanOptions, then each chosen family's
// scan in turn under the progress window.
#pragma once

#include "mainwindow/small_dialogs.hpp"

#include <functional>

namespace lh::console {

class AppSettings;

// The family scans, in the order they run; an empty step is skipped.
struct ScanNetworkSteps {
  std::function<int()> deviceServers;
  std::function<int()> ambrelle;
  std::function<int()> ioLinkMasters;
  std::function<int()> switches;
};

class CScanNetworkDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 319;
  using UnderProgress = std::function<void(const std::function<void()>& work)>;

  CScanNetworkDlg(wxWindow* parent, AppSettings& settings, ScanNetworkSteps steps, UnderProgress underProgress,
                  DialogAsk ask = {});
  // Shows the dialog; after Scan, with the dialog gone from the screen, runs the chosen scans.
  int RunModal();
  // The Scan button: takes the choice; false when nothing is checked (the dialog stays open).
  bool OnScan();
  // The chosen scans in their order, then the choice into ScanOptions.
  void RunChosenScans();
  wxCheckBox* Box(int bit) const;

 private:
  AppSettings& settings_;
  ScanNetworkSteps steps_;
  UnderProgress underProgress_;
  DialogAsk ask_;
  bool chosen_[4] = {};  // device servers, Ambrelle, IO-Link masters, switches
  wxCheckBox* servers_ = nullptr;
  wxCheckBox* ambrelle_ = nullptr;
  wxCheckBox* ioLink_ = nullptr;
  wxCheckBox* switches_ = nullptr;
};

}  // namespace lh::console
