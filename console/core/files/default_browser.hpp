// The program of the user's default web browser, found the way the desktop finds it: the
// handler of http URLs in the mimeapps lists, and the Exec line of its desktop entry.
#pragma once

#include <string>
#include <vector>

namespace lh::console {

// Where the desktop's lists and entries are looked for, most important first.
struct DesktopDirs {
  std::vector<std::string> config;  // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
  std::vector<std::string> data;    // $XDG_DATA_HOME, then $XDG_DATA_DIRS
  // From the environment, with the XDG defaults for what is not set.
  static DesktopDirs FromEnvironment();
};

// The command that opens http URLs (a desktop entry's Exec value); empty when none is set.
std::string DefaultBrowserCommand(const DesktopDirs& dirs);

// The program part of a browser command: every quoted placeholder removed ("%1", and the
// desktop's %u, %U, %f and %F); then the text between the first and the last double quote
// when it holds two; without quotes, a path (a '/' after the first character) is cut at the
// first blank after its last '/'. One double quote alone leaves the text as it is.
std::string BrowserProgramFromCommand(std::string command);

// When `path` is empty, fills it with the default browser's program; returns it.
std::string& GetDefaultBrowser(std::string& path, const DesktopDirs& dirs = DesktopDirs::FromEnvironment());

}  // namespace lh::console
