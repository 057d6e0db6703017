// The application-wide state of the terminal: the default device control block, the
// preferences kept between runs (a wxFileConfig file under $XDG_CONFIG_HOME with the registry's
// key and value names), the toggles that are not kept, and the /F pattern.
#pragma once

#include "dcb.hpp"
#include "dialogs.hpp"

#include <string>

namespace nubi2 {

struct AppState {
  Dcb defaultDcb = DefaultDcb();
  Preferences prefs;
  bool hexDisplay = false;
  bool lineFeeds = false;
  bool fill = false;
  char fillChar = 'H';
  std::string configPath;  // "" = the user's configuration file
  std::string dataFolder;  // "" = the program's data folder
};

// $XDG_CONFIG_HOME/nubi2/nubi2.conf (else ~/.config/nubi2/nubi2.conf).
std::string DefaultConfigPath();
// Reads the eight values (a missing value keeps its current one) and the COM-name table
// ("Ports": COMn=device). False when the file cannot be read; nothing is changed then.
bool LoadSettings(const std::string& path, Preferences& prefs);
// Writes "Save Settings On Exit", and the other seven only when it is 1. Atomic: the old file
// stays whole when the write fails.
bool SaveSettings(const std::string& path, const Preferences& prefs);

// The folder of the program file when it is writable, else $XDG_DATA_HOME/nubi2; + "/" + name.
std::string ExeFolderPath(const std::string& folder, const std::string& name);

}  // namespace nubi2
