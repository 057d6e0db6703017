/*
 * Loads and saves the preferences, fills the COM-name table and picks the folders for the
 * configuration and data files. Loading and saving walk the same table of names and member
 * pointers, so a preference added there is both read and written. The port section is only read:
 * its entries go straight into the shared PortNameTable.
 */
#include "app_state.hpp"

#include "port_names.hpp"

#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <cstdlib>
#include <filesystem>

namespace nubi2 {

namespace {

const char kSettingsKey[] = "/Software/Vardane Corporation/Nubi2/Settings";
const char kPortsKey[] = "/Software/Vardane Corporation/Nubi2/Ports";

struct Value {
  const char* name;
  int Preferences::*field;
};
// Order matters: SaveSettings writes the first entry unconditionally and treats it as the switch
// for the rest, so it must stay at index 0.
const Value kValues[8] = {{"Save Settings On Exit", &Preferences::saveSettingsOnExit},
                          {"Open Port Dialog", &Preferences::openPortDialog},
                          {"Confirmation On Exit", &Preferences::confirmationOnExit},
                          {"Child Toolbar", &Preferences::childToolbar},
                          {"Child Status Bar", &Preferences::childStatusBar},
                          {"Report View", &Preferences::reportView},
                          {"Log To File", &Preferences::logToFile},
                          {"Show CR/LF", &Preferences::showCrLf}};

// wxFileConfig takes "/" for a path: the name keeps it as "%2F".
wxString KeyName(const char* name) {
  wxString key(name);
  key.Replace("/", "%2F");
  return key;
}

std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

}  // namespace

std::string DefaultConfigPath() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls back to the home
  // folder.
  std::string base = x && *x == '/' ? x : Home() + "/.config";
  return base + "/nubi2/nubi2.conf";
}

bool LoadSettings(const std::string& path, Preferences& prefs) {
  wxLogNull quiet;
  // No file yet, as on a first start, is a success that leaves the current values.
  if (!std::filesystem::exists(path)) return true;
  if (access(path.c_str(), R_OK) != 0) return false;
  wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config.SetPath(kSettingsKey);
  for (const Value& v : kValues) {
    wxString text;
    long n = 0;
    // At most 20 characters of decimal text; anything else keeps the value.
    if (config.Read(KeyName(v.name), &text) && text.length() <= 20 && text.Trim().Trim(false).ToLong(&n) &&
        n >= INT32_MIN && n <= INT32_MAX)
      prefs.*v.field = static_cast<int>(n);
  }
  config.SetPath(kPortsKey);
  wxString name;
  long cookie = 0;
  for (bool more = config.GetFirstEntry(name, cookie); more; more = config.GetNextEntry(name, cookie)) {
    int n = ComNumberOf(std::string(name.utf8_str()));
    wxString device = config.Read(name, wxEmptyString);
    // An entry is taken only when its name yields a COM number above 0 and its value is an
    // absolute path; others are skipped.
    if (n > 0 && device.StartsWith("/")) PortNameTable::Instance().Set(n, std::string(device.utf8_str()));
  }
  return true;
}

bool SaveSettings(const std::string& path, const Preferences& prefs) {
  wxLogNull quiet;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return false;
  if (std::filesystem::exists(path) && access(path.c_str(), R_OK | W_OK) != 0) return false;
  wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  // Must precede Flush: a newly created file is then accessible to its owner only.
  config.SetUmask(077);
  config.SetPath(kSettingsKey);
  for (const Value& v : kValues) {
    // With saving off, the loop ends after the first entry and old values of the others stay in
    // the file.
    if (&v != &kValues[0] && prefs.saveSettingsOnExit != 1) break;
    if (!config.Write(KeyName(v.name), wxString::Format("%d", prefs.*v.field))) return false;
  }
  return config.Flush();
}

std::string ExeFolderPath(const std::string& folder, const std::string& name) {
  // A folder given by the caller is used as it is, without a check that it exists.
  if (!folder.empty()) return folder + "/" + name;
  wxString exe = wxStandardPaths::Get().GetExecutablePath();
  std::string dir(wxFileName(exe).GetPath().utf8_str());
  if (!dir.empty() && access(dir.c_str(), W_OK) == 0) return dir + "/" + name;
  const char* x = std::getenv("XDG_DATA_HOME");
  std::string base = (x && *x == '/' ? std::string(x) : Home() + "/.local/share") + "/nubi2";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  return base + "/" + name;
}

}  // namespace nubi2
