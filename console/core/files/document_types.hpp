// Which downloaded documents go straight to the desktop's opener. The opener picks a program
// by a file's name or by its content, and the documentation server picks both: only documents
// (PDF, HTML, plain text) whose first bytes agree with their name are opened; for anything else
// the user is shown the folder that holds it.
#pragma once

#include <string>

namespace lh::console {

// What to hand to the opener for path: path itself for a folder or a document, else the folder
// that holds it. A path that does not exist comes back unchanged (the opener reports it).
std::string DocumentOpenTarget(const std::string& path);

}  // namespace lh::console
