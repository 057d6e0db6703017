/*
 * Fills the applications submenu from the settings and launches the entry picked.
 * BuildApplicationsMenu first has the built-in programs appended to the settings, then makes the
 * items from the titles. A title's index ties the steps together: it sets the menu command, and
 * OnLaunchApp turns the command back into the index. The lists must therefore keep their order
 * between building the menu and a launch.
 */
#include "mainwindow/apps_menu.hpp"

#include "core/base/console_helpers.hpp"
#include "core/files/app_settings.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/menu.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

namespace lh::console {
namespace {

// The first executable `name` in the folders of PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to two standard folders, while an empty one finds nothing.
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Only absolute folders: a relative one would name a program of whatever folder we are in.
    if (end > start && dirs[start] == '/') {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      struct stat st {};
      // The regular-file test is needed because a folder can pass the X_OK test too.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

BuiltInPrograms BuiltInPrograms::Find() {
  BuiltInPrograms p;
  p.programFolder = ProgramFolder();
  p.telnetClient = FindOnPath("putty");
  // Where Debian puts it, so that the box of a missing client names the program to install.
  if (p.telnetClient.empty()) p.telnetClient = "/usr/bin/putty";
  return p;
}

void AddBuiltInApplications(AppSettings& settings, const BuiltInPrograms& programs) {
  if (settings.ShowDefaultApps == 0) return;
  const std::string folder = programs.programFolder;
  struct Entry {
    const char* title;
    const char* description;
    std::string path;
  };
  const Entry entries[] = {
      {"Test Terminal (Nubi2)", "Vardane Serial Port Test Terminal Utility", folder + "/nubi2"},
      {"Port Monitor (Vexo2)", "Vardane Serial Port Monitoring Utility", folder + "/vexo2"},
      {"PuTTY", "Telnet and SSH Client", programs.telnetClient},
  };
  // The lists stay parallel whatever the settings file held.
  const std::size_t n = settings.Titles.size();
  // Titles sets the length: missing entries become empty strings and surplus ones are dropped.
  settings.Descriptions.resize(n);
  settings.Paths.resize(n);
  settings.WorkingDirectories.resize(n);
  for (const Entry& e : entries) {
    settings.Titles.push_back(e.title);
    settings.Descriptions.push_back(e.description);
    settings.Paths.push_back(e.path);
    settings.WorkingDirectories.push_back(folder);
  }
  // Clearing the flag keeps the next menu build from appending the same entries again.
  settings.ShowDefaultApps = 0;
}

wxMenu* ApplicationsSubmenu(wxMenuBar* bar) {
  // The counts are checked before each lookup by position, so a shorter menu gives a null result.
  if (!bar || bar->GetMenuCount() <= kApplicationsMenuPosition) return nullptr;
  wxMenu* tools = bar->GetMenu(kApplicationsMenuPosition);
  if (!tools || tools->GetMenuItemCount() <= kApplicationsSubmenuPosition) return nullptr;
  wxMenuItem* item = tools->FindItemByPosition(kApplicationsSubmenuPosition);
  return item ? item->GetSubMenu() : nullptr;
}

void BuildApplicationsMenu(wxMenuBar* bar, AppSettings& settings, const BuiltInPrograms& programs) {
  AddBuiltInApplications(settings, programs);
  wxMenu* menu = ApplicationsSubmenu(bar);
  // Without the submenu the settings have still been extended above.
  if (!menu) return;
  while (menu->GetMenuItemCount() > 1) menu->Destroy(menu->FindItemByPosition(1));
  // The loop spares only item 0, so the separator is among the items removed and has to be added
  // again.
  menu->AppendSeparator();
  const std::size_t count = std::min(settings.Titles.size(), kMaxUserApplications);
  for (std::size_t i = 0; i < count; ++i) {
    // Title 0 gets kFirstApplicationCommand, title 2 the command two higher.
    menu->Append(cmd::ToWx(kFirstApplicationCommand + static_cast<int>(i)), wxString::FromUTF8(settings.Titles[i]));
  }
}

bool OnLaunchApp(const AppSettings& settings, int command) {
  if (command < kFirstApplicationCommand || command > kLastApplicationCommand) return false;
  const std::size_t index = static_cast<std::size_t>(command - kFirstApplicationCommand);
  // A command can lie in the range and still have no title behind it.
  if (index >= settings.Titles.size()) return false;
  LaunchUserApplication(settings, index);
  // True means the command belonged to an application, not that the program started.
  return true;
}

}  // namespace lh::console
