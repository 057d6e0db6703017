/*
 * Builds the About box and decides what its version field says. The build's version macro becomes
 * an optional string, the constructor takes that as its default argument, and AboutVersionText
 * turns it into the text shown.
 */
#include "shared/about_dlg.hpp"

#include "shared/app_icon.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#ifndef LH_VERSION
#define LH_VERSION ""
#endif

namespace lh::console {
namespace {
// The value is read into six bytes: five characters and the terminating zero.
constexpr std::size_t kVersionRoom = 5;
}  // namespace

std::string AboutVersionText(const std::optional<std::string>& installedVersion) {
  // The limit counts bytes: "1.2.3" has five and is shown as it is, "1.2.10" has six and gives the
  // question marks.
  if (!installedVersion || installedVersion->empty() || installedVersion->size() > kVersionRoom) return "???";
  return *installedVersion;
}

std::optional<std::string> InstalledVersion() {
  const std::string v = LH_VERSION;
  // An empty macro becomes nullopt, so a missing version has one form for callers.
  if (v.empty()) return std::nullopt;
  return v;
}

CAboutDlg::CAboutDlg(wxWindow* parent, const std::optional<std::string>& installedVersion)
    : wxDialog(parent, kDialogId, "About Lanterhold") {
  // The controls are children of the dialog and go with it; the nested sizers belong to top, which
  // SetSizerAndFit hands to the dialog.
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, kIconId, LanterholdIconBitmap(32)), 0, wxALL, 10);

  auto* texts = new wxBoxSizer(wxVERTICAL);
  auto* versionRow = new wxBoxSizer(wxHORIZONTAL);
  versionRow->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("Lanterhold\u00ae Version")), 0,
                  wxALIGN_CENTER_VERTICAL);
  version_ = new wxStaticText(this, kVersionId, "???");
  versionRow->Add(version_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
  texts->Add(versionRow, 0, wxTOP, 10);
  texts->Add(new wxStaticText(this, wxID_ANY,
                              wxString::FromUTF8("Copyright \u00a9 Vardane Corporation. All rights reserved.\n"
                                                 "This program is protected by copyright law and international "
                                                 "treaties.")),
             0, wxTOP, 8);
  row->Add(texts, 1, wxRIGHT, 10);
  top->Add(row, 1, wxEXPAND);

  auto* ok = new wxButton(this, wxID_OK, "OK");
  ok->SetDefault();
  top->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
  SetSizerAndFit(top);

  // The sizer was fitted to the question marks, so a wider text needs a new layout and fit;
  // centring comes last because it depends on the final size.
  version_->SetLabel(wxString::FromUTF8(AboutVersionText(installedVersion)));
  Layout();
  Fit();
  CentreOnParent();
}

wxString CAboutDlg::VersionText() const { return version_->GetLabel(); }

void ShowAboutBox(wxWindow* parent) {
  CAboutDlg dlg(parent);
  dlg.ShowModal();
}

}  // namespace lh::console
