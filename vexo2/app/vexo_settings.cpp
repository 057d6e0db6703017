/*
 * Loads and stores the port monitor's settings and recent-file list through wxFileConfig, and
 * works out the folders the program uses. The tables kFlags and kTexts pair each key with a
 * VexoSettings member, and both ReadSettings and WriteSettings loop over them. The readers start
 * from defaults or an empty list and take over what they find; the writers reopen the file through
 * OpenForWriting, change their own group and finish with Flush. An empty path stands for no usable
 * folder: nothing is read, and the writers return false.
 */
#include "vexo_settings.hpp"

#include "ini/private_folder.hpp"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>

namespace lh::vexo2 {
namespace {

const char* const kGroup = "/Vardane Corporation/Vexo2/Settings";

// One row ties a key to a member pointer, so a new flag needs a member and a row in kFlags to be
// both read and written.
struct FlagKey {
  const char* key;
  int VexoSettings::*field;
};
const FlagKey kFlags[] = {
    {"Save Settings On Exit", &VexoSettings::saveSettingsOnExit},
    {"Toolbar", &VexoSettings::toolbar},
    {"Status Bar", &VexoSettings::statusBar},
    {"Confirmation On Exit", &VexoSettings::confirmationOnExit},
    {"Ascii Copy", &VexoSettings::asciiCopy},
    {"Hourly Report", &VexoSettings::hourlyReport},
    {"Daily Report", &VexoSettings::dailyReport},
    {"Custom Report", &VexoSettings::customReport},
};
struct TextKey {
  const char* key;
  std::string VexoSettings::*field;
};
const TextKey kTexts[] = {
    {"Custom Report Interval", &VexoSettings::customReportInterval},
    {"Maximum Baudrate", &VexoSettings::maximumBaudrate},
    {"Polling Interval", &VexoSettings::pollingInterval},
    {"Ascii Report Type", &VexoSettings::asciiReportType},
};

// Accepts the variable when it is an absolute path; XDG_CONFIG_HOME=conf is ignored and the home
// folder plus fallback is used. With no home the result is empty, not a path starting at the root.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  const std::string home = lh::ini::UserHomeFolder();
  return home.empty() ? std::string() : home + fallback;
}

// The stored text when it exists and fits the field.
bool ReadText(wxFileConfig& config, const char* key, std::string* out) {
  wxString value;
  if (!config.Read(key, &value)) return false;
  const std::string text = value.utf8_string();
  // *out is assigned after both checks, so a failed read leaves the caller's default in place.
  if (text.size() > kSettingMaxChars) return false;
  *out = text;
  return true;
}

const char* const kRecentGroup = "/Vardane/Vexo2/Recent File List";
// Matches the size given to recent_ in CMainFrame.
constexpr int kRecentFiles = 4;

// The settings file, its folder made for the user alone when missing.
std::unique_ptr<wxFileConfig> OpenForWriting(const std::string& path) {
  const wxFileName file(wxString::FromUTF8(path));
  if (!wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL)) return nullptr;
  auto config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file.GetFullPath(), wxEmptyString,
                                               wxCONFIG_USE_LOCAL_FILE);
  config->SetUmask(0077);
  config->SetExpandEnvVars(false);
  return config;
}

}  // namespace

ReportSettings VexoSettings::Reports() const {
  return {hourlyReport == 1, dailyReport == 1, customReport == 1, customReportInterval};
}

std::uint32_t VexoSettings::PollingIntervalMs() const {
  const long seconds = ParseDecimal(pollingInterval);
  // A stored text is at most 19 characters, yet may name more seconds than a timer takes.
  if (seconds <= 0) return 0;
  // Capped at one day before multiplying: 100000 seconds become 86400, or 86,400,000 ms, which
  // fits 32 bits.
  return static_cast<std::uint32_t>(std::min<long>(seconds, 86400) * 1000);
}

std::uint64_t VexoSettings::MaximumBaudrate() const {
  const long v = ParseDecimal(maximumBaudrate);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

std::string DefaultSettingsPath() {
  const std::string base = XdgFolder("XDG_CONFIG_HOME", "/.config");
  return base.empty() ? std::string() : base + "/vexo2/Vexo2.conf";
}

VexoSettings ReadSettings(const std::string& path) {
  VexoSettings s;
  if (path.empty() || !wxFileName::FileExists(wxString::FromUTF8(path))) return s;
  wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config.SetExpandEnvVars(false);
  config.SetPath(kGroup);
  for (const FlagKey& f : kFlags) {
    std::string text;
    if (ReadText(config, f.key, &text)) s.*f.field = static_cast<int>(ParseDecimal(text));
  }
  for (const TextKey& t : kTexts) ReadText(config, t.key, &(s.*t.field));
  return s;
}

bool WriteSettings(const std::string& path, const VexoSettings& s) {
  if (path.empty()) return false;
  std::unique_ptr<wxFileConfig> config = OpenForWriting(path);
  if (!config) return false;
  config->SetPath(kGroup);
  // Written even when saving is off, so that choice itself is remembered; the other keys then keep
  // what the file already held.
  bool ok = config->Write("Save Settings On Exit", wxString::Format("%d", s.saveSettingsOnExit));
  if (s.saveSettingsOnExit == 1) {
    // Write stands left of && so that one failure does not skip the remaining keys.
    for (const FlagKey& f : kFlags) ok = config->Write(f.key, wxString::Format("%d", s.*f.field)) && ok;
    for (const TextKey& t : kTexts) ok = config->Write(t.key, wxString::FromUTF8(s.*t.field)) && ok;
  }
  // wxFileConfig writes a temporary file and renames it into place.
  return config->Flush() && ok;
}

std::vector<std::string> ReadRecentFiles(const std::string& path) {
  std::vector<std::string> files;
  if (path.empty() || !wxFileName::FileExists(wxString::FromUTF8(path))) return files;
  wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  // Without this, a path containing a dollar sign could be expanded as a variable on reading.
  config.SetExpandEnvVars(false);
  config.SetPath(kRecentGroup);
  // Oldest first, as the list takes them: each one added goes to the top.
  for (int i = kRecentFiles; i >= 1; --i) {
    wxString file;
    if (config.Read(wxString::Format("File%d", i), &file) && !file.empty()) files.push_back(file.utf8_string());
  }
  return files;
}

// files[0] becomes File1, which ReadRecentFiles returns last, so writing its result straight back
// would reverse the order. Entries past the fourth are dropped.
bool WriteRecentFiles(const std::string& path, const std::vector<std::string>& files) {
  if (path.empty()) return false;
  std::unique_ptr<wxFileConfig> config = OpenForWriting(path);
  if (!config) return false;
  // Clears the old entries first; otherwise a list of two would leave the former File3 and File4
  // behind.
  config->DeleteGroup(kRecentGroup);
  config->SetPath(kRecentGroup);
  bool ok = true;
  for (std::size_t i = 0; i < files.size() && i < kRecentFiles; ++i)
    ok = config->Write(wxString::Format("File%zu", i + 1), wxString::FromUTF8(files[i])) && ok;
  return config->Flush() && ok;
}

std::string ProgramFolder() { return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().utf8_string(); }

std::string ProgramDataFolder() {
  const std::string own = ProgramFolder();
  struct stat st {};
  // Ownership is required besides write access, so a program folder that belongs to another user
  // is passed over even when it is writable.
  if (!own.empty() && ::stat(own.c_str(), &st) == 0 && st.st_uid == ::geteuid() && ::access(own.c_str(), W_OK) == 0)
    return own;
  const std::string base = XdgFolder("XDG_DATA_HOME", "/.local/share");
  if (base.empty()) return {};
  const std::string folder = base + "/vexo2";
  std::string error;
  return lh::ini::EnsurePrivateFolder(folder, &error) ? folder : std::string();
}

}  // namespace lh::vexo2
