/*
 * Finds the program that opens http links on a desktop following the freedesktop conventions.
 * DesktopDirs::FromEnvironment gathers the folders, DefaultBrowserCommand searches their
 * association lists for a desktop entry and takes its Exec line, and BrowserProgramFromCommand
 * reduces that line to the program. GetDefaultBrowser joins the steps when no path is set yet.
 * Nothing is cached here, so each search reads the files again.
 */
#include "core/files/default_browser.hpp"

#include "ini/ini_document.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lh::console {
namespace {

constexpr const char* kHttpHandlerKey = "x-scheme-handler/http";

// An unset and an empty variable both give the fallback. Items that are not absolute are dropped:
// "/a::b:/c" yields /a and /c.
std::vector<std::string> SplitPathList(const char* value, const char* fallback) {
  std::vector<std::string> out;
  std::stringstream in((value && *value) ? value : fallback);
  std::string item;
  while (std::getline(in, item, ':')) {
    if (!item.empty() && item[0] == '/') out.push_back(item);
  }
  return out;
}

// A relative path in the variable counts as unset. An empty result tells the caller to leave the
// folder out.
std::string HomeFolder(const char* variable, const char* underHome) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + underHome;
  return {};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Values of one key in one section of a desktop-style file (no escapes needed for these).
std::string ReadKey(const std::string& path, const std::string& section, const std::string& key) {
  const std::string text = ReadFile(path);
  if (text.empty()) return {};
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      current = line;
      continue;
    }
    // The header has to match the whole line, so an Exec in another section of the same file is
    // not taken.
    if (current != "[" + section + "]") continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first match wins, and only the first equals sign splits: "Exec=env A=1 prog" gives "env
    // A=1 prog".
    if (std::string(ini::Trim(line.substr(0, eq))) == key) return std::string(ini::Trim(line.substr(eq + 1)));
  }
  return {};
}

// A desktop id names a file below applications/, its dashes standing for folders too.
std::string FindDesktopEntry(const DesktopDirs& dirs, const std::string& id) {
  // Refusing slashes and ".." keeps the path below applications/.
  if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return {};
  for (const std::string& base : dirs.data) {
    std::string path = base + "/applications/" + id;
    if (std::ifstream(path).good()) return path;
    std::string nested = id;
    // Dashes turn into slashes one after another from the left: a-b-c.desktop is tried as
    // a/b-c.desktop, then as a/b/c.desktop.
    for (std::size_t dash = nested.find('-'); dash != std::string::npos; dash = nested.find('-', dash + 1)) {
      nested[dash] = '/';
      path = base + "/applications/" + nested;
      if (std::ifstream(path).good()) return path;
    }
  }
  return {};
}

void EraseAll(std::string& text, const std::string& what) {
  // The text to erase must not be empty, or the loop would never end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

DesktopDirs DesktopDirs::FromEnvironment() {
  DesktopDirs dirs;
  // Order is precedence: the user's own folder goes before the system ones.
  if (std::string home = HomeFolder("XDG_CONFIG_HOME", "/.config"); !home.empty()) dirs.config.push_back(home);
  for (auto& d : SplitPathList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg")) dirs.config.push_back(d);
  if (std::string home = HomeFolder("XDG_DATA_HOME", "/.local/share"); !home.empty()) dirs.data.push_back(home);
  for (auto& d : SplitPathList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) dirs.data.push_back(d);
  return dirs;
}

std::string DefaultBrowserCommand(const DesktopDirs& dirs) {
  std::vector<std::pair<std::string, const char*>> lists;
  for (const std::string& d : dirs.config) lists.emplace_back(d + "/mimeapps.list", "Default Applications");
  for (const std::string& d : dirs.data) lists.emplace_back(d + "/applications/mimeapps.list", "Default Applications");
  for (const std::string& d : dirs.data) lists.emplace_back(d + "/applications/defaults.list", "Default Applications");
  for (const auto& [path, section] : lists) {
    std::stringstream ids(ReadKey(path, section, kHttpHandlerKey));
    std::string id;
    while (std::getline(ids, id, ';')) {
      const std::string entry = FindDesktopEntry(dirs, std::string(ini::Trim(id)));
      // An id without an installed entry is passed over and the next in the list is tried.
      if (entry.empty()) continue;
      const std::string exec = ReadKey(entry, "Desktop Entry", "Exec");
      if (!exec.empty()) return exec;
    }
  }
  return {};
}

std::string BrowserProgramFromCommand(std::string command) {
  // The quoted forms go first; removing a bare %u from "%u" would leave an empty pair of quotes,
  // which would then be taken for the program.
  for (const char* placeholder : {"\"%1\"", "\"%u\"", "\"%U\"", "\"%f\"", "\"%F\"", "%u", "%U", "%f", "%F"}) {
    EraseAll(command, placeholder);
  }
  const auto first = command.find('"');
  if (first != std::string::npos) {
    const auto last = command.rfind('"');
    if (last != first) command = command.substr(first + 1, last - first - 1);
    return command;
  }
  const auto lastSlash = command.rfind('/');
  if (lastSlash != std::string::npos && lastSlash > 0) {
    // Searching from the last slash keeps blanks in folder names: "/opt/my app/run -x" becomes
    // "/opt/my app/run".
    const auto blank = command.find(' ', lastSlash);
    if (blank != std::string::npos) command.erase(blank);
  }
  return command;
}

std::string& GetDefaultBrowser(std::string& path, const DesktopDirs& dirs) {
  if (!path.empty()) return path;
  const std::string command = DefaultBrowserCommand(dirs);
  // Trimming removes the blank a placeholder leaves behind: "firefox %u" ends as "firefox". When
  // nothing is found, path stays empty.
  if (!command.empty()) path = std::string(ini::Trim(BrowserProgramFromCommand(command)));
  return path;
}

}  // namespace lh::console
