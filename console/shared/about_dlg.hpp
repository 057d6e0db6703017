// The About box: the program's name and version and the maker's notice.
#pragma once

#include <wx/dialog.h>

#include <optional>
#include <string>

class wxStaticText;

namespace lh::console {

// The text of the version control: the installed version when there is one of at most five
// characters, else "???".
std::string AboutVersionText(const std::optional<std::string>& installedVersion);

// The version this build was installed as.
std::optional<std::string> InstalledVersion();

// Shows the About box, modal over parent.
void ShowAboutBox(wxWindow* parent);

class CAboutDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 100;
  static constexpr int kVersionId = 1061;
  static constexpr int kIconId = 230;

  explicit CAboutDlg(wxWindow* parent, const std::optional<std::string>& installedVersion = InstalledVersion());
  wxString VersionText() const;

 private:
  wxStaticText* version_ = nullptr;
};

}  // namespace lh::console
