// The folder where each running console of one user keeps its bus socket: readable and
// writable by that user alone, so no other user can reach a console through it, and one per
// display, so consoles in one X session never lock or reset consoles in another.
#pragma once

#include <string>

namespace lh::msgbus {

// Creates `path` with mode 0700 when it does not exist; then checks that it is a real folder
// (not a symbolic link), owned by the effective user and open to no one else. False, with
// *error saying why, when it cannot be used.
bool EnsurePrivateFolder(const std::string& path, std::string* error);

// The name of the display the console runs on, usable as a file name: "x11-0" for ":0" or
// ":0.1", "x11-host-10" for "host:10", "wayland-wayland-0", else "no-display".
std::string DisplayTag();

// The bus folder: "lanterhold/<DisplayTag()>" inside $XDG_RUNTIME_DIR when that is set and
// is itself private to the user, else "lanterhold/bus-<host>/<DisplayTag()>" inside the user's
// own cache folder ($XDG_CACHE_HOME or ~/.cache). Every level is private to the user. Empty,
// with *error, when neither can be used.
std::string BusFolder(std::string* error);

}  // namespace lh::msgbus
