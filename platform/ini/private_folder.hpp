// Folders that hold one user's private files (data, certificate keys, the bus): created for the
// user alone, and an existing one used only when it is the user's own real folder, closed to
// everyone else, so no other user can read, plant or swap anything in it.
#pragma once

#include <string>

namespace lh::ini {

// Creates `path` with mode 0700 when it does not exist (missing parents too, 0700); then checks,
// through a descriptor opened without following a link, that it is a real folder owned by the
// effective user and open to no one else. False, with *error saying why, when it cannot be used.
bool EnsurePrivateFolder(const std::string& path, std::string* error);

// The user's home folder: $HOME when it is absolute, else the account's home from the password
// database; empty when there is neither.
std::string UserHomeFolder();

}  // namespace lh::ini
