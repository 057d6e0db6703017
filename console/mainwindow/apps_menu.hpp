// The Applications submenu of the Tools menu: "&Customize ...", then one item per entry of
// the shortcut lists (the suite's own tools, the Telnet/SSH client and the user's programs).
#pragma once

#include <string>

class wxMenu;
class wxMenuBar;

namespace lh::console {

class AppSettings;

inline constexpr int kFirstApplicationCommand = 32811;
inline constexpr int kLastApplicationCommand = 32860;
inline constexpr int kApplicationsMenuPosition = 3;     // "&Tools"
inline constexpr int kApplicationsSubmenuPosition = 5;  // "&Applications"

// Where the built-in entries' programs are.
struct BuiltInPrograms {
  std::string programFolder;  // the suite's tools and their working folder
  std::string telnetClient;   // the Telnet/SSH client
  // The tools beside the running program and the client found on PATH.
  static BuiltInPrograms Find();
};

// While ShowDefaultApps is on: the three built-in entries are appended to the lists, once.
void AddBuiltInApplications(AppSettings& settings, const BuiltInPrograms& programs);

// The submenu inside the menu bar; null when the bar has none there.
wxMenu* ApplicationsSubmenu(wxMenuBar* bar);

// Adds the built-in entries when still due, then makes the submenu match the lists.
void BuildApplicationsMenu(wxMenuBar* bar, AppSettings& settings, const BuiltInPrograms& programs);

// Starts the entry of an application command (32811 to 32860); false for any other command
// or an entry the lists do not have.
bool OnLaunchApp(const AppSettings& settings, int command);

}  // namespace lh::console
