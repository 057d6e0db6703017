// The folder where each running console of one user keeps its bus socket: readable and
// writable by that user alone, so no other user can reach a console through it.
#pragma once

#include <string>

namespace lh::msgbus {

// Creates `path` with mode 0700 when it does not exist; then checks that it is a real folder
// (not a symbolic link), owned by the effective user and open to no one else. False, with
// *error saying why, when it cannot be used.
bool EnsurePrivateFolder(const std::string& path, std::string* error);

// The bus folder: "lanterhold" inside $XDG_RUNTIME_DIR when that is set and is itself private
// to the user, else /tmp/lanterhold-<uid>. Empty, with *error, when neither can be used.
std::string BusFolder(std::string* error);

}  // namespace lh::msgbus
