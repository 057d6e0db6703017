/*
 * Lets the user tick device families, then runs one scan function per ticked family, one after the
 * other. The checkboxes start from a bit mask in the settings; Scan copies them into an array, and
 * the scans and the new mask are both taken from that array. RunModal ties the steps together: the
 * dialog must end with OK before a scan starts, and Cancel leaves the settings as they were.
 */
#include "mainwindow/scan_network_dlg.hpp"

#include "core/files/app_settings.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iterator>

namespace lh::console {

CScanNetworkDlg::CScanNetworkDlg(wxWindow* parent, AppSettings& settings, ScanNetworkSteps steps,
                                 UnderProgress underProgress, DialogAsk ask)
    : wxDialog(parent, wxID_ANY, "Scan Network"),
      settings_(settings),
      steps_(std::move(steps)),
      underProgress_(std::move(underProgress)),
      ask_(std::move(ask)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY,
                                 "Select any number of device types from the list below and click Scan to start "
                                 "scanning the network.");
  intro->Wrap(440);
  top->Add(intro, 0, wxALL, 10);
  servers_ = new wxCheckBox(this, 1397, "Ketterly Device Servers (Classic, DS, RTS, SDS, ES, EX, IN, Xtend)");
  ambrelle_ = new wxCheckBox(this, 1398, "Ketterly Ambrelle");
  ioLink_ = new wxCheckBox(this, 1400, "IO-Link Master");
  switches_ = new wxCheckBox(this, 1403, "Brightfell (Managed Only)");
  for (wxCheckBox* b : {servers_, ambrelle_, ioLink_, switches_}) top->Add(b, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  // The Ambrelle line answers no scan: its box stays, hidden, for the setting's bit.
  ambrelle_->Hide();
  // Hidden and disabled, the box keeps the value loaded below, so the setting's bit is written
  // back as it was read.
  ambrelle_->Disable();
  top->Add(new wxStaticText(this, wxID_ANY, "Note: If you want to abort the process, click Cancel."), 0, wxALL, 10);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  auto* scan = new wxButton(this, wxID_OK, "Scan");
  scan->SetDefault();
  row->Add(scan, 0, wxALL, 5);
  row->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
  top->Add(row, 0, wxEXPAND | wxALL, 5);
  SetSizerAndFit(top);

  const std::uint8_t bits = settings_.ScanOptions.load();
  servers_->SetValue(bits & AppSettings::kDeviceServers);
  ambrelle_->SetValue(bits & AppSettings::kAmbrelleDevices);
  ioLink_->SetValue(bits & AppSettings::kIoLinkMasters);
  switches_->SetValue(bits & AppSettings::kSwitches);
  // The event is not skipped, so the dialog's standard OK handling does not close it; it ends
  // here, and only when OnScan accepts the choice.
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (OnScan()) EndModal(wxID_OK);
      },
      wxID_OK);
  CentreOnParent();
}

// Expects a single settings bit; a value that matches none of the four gives null.
wxCheckBox* CScanNetworkDlg::Box(int bit) const {
  switch (bit) {
    case AppSettings::kDeviceServers: return servers_;
    case AppSettings::kAmbrelleDevices: return ambrelle_;
    case AppSettings::kIoLinkMasters: return ioLink_;
    case AppSettings::kSwitches: return switches_;
    default: return nullptr;
  }
}

int CScanNetworkDlg::RunModal() {
  const int result = ShowModal();
  if (result == wxID_OK) RunChosenScans();
  return result;
}

bool CScanNetworkDlg::OnScan() {
  const bool states[4] = {servers_->GetValue(), ambrelle_->GetValue(), ioLink_->GetValue(), switches_->GetValue()};
  if (!states[0] && !states[1] && !states[2] && !states[3]) {
    ask_.Box(this, "You need to select at least one device type before you can scan the network.\t",
             "Insufficient Data", BoxIcon::kError);
    return false;
  }
  // The array's order is that of the states above, and RunChosenScans relies on it for both the
  // steps and the bits.
  std::copy(std::begin(states), std::end(states), chosen_);
  return true;
}

void CScanNetworkDlg::RunChosenScans() {
  const auto work = [this] {
    // Each step reports its own failure; the later ones still run.
    const std::function<int()>* steps[4] = {&steps_.deviceServers, &steps_.ambrelle, &steps_.ioLinkMasters,
                                            &steps_.switches};
    for (int i = 0; i < 4; ++i) {
      // A ticked family whose function is empty is passed over. With device servers and switches
      // ticked, steps 0 and 3 run, and the count each returns is not used.
      if (chosen_[i] && *steps[i]) (*steps[i])();
    }
  };
  // Without a progress wrapper the scans run directly on the calling thread.
  if (underProgress_) {
    underProgress_(work);
  } else {
    work();
  }
  // Stored after the scans from the array, not from the checkboxes. Device servers and switches
  // ticked give kDeviceServers | kSwitches.
  settings_.ScanOptions = static_cast<std::uint8_t>(
      (chosen_[0] ? AppSettings::kDeviceServers : 0) | (chosen_[1] ? AppSettings::kAmbrelleDevices : 0) |
      (chosen_[2] ? AppSettings::kIoLinkMasters : 0) | (chosen_[3] ? AppSettings::kSwitches : 0));
}

}  // namespace lh::console
