// The help pages of a tool and the opener that shows them. The pages live beside the program
// in help/<tool> (build tree, portable install), or installed in
// <prefix>/share/lanterhold/help/<tool> beside the console's.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

namespace lh::help {

// The path of the tool's index.html where it exists, else "".
std::string ToolHelpPage(const std::string& programFolder, const std::string& tool);
// The folder of the running program.
std::string ProgramFolder();

// The program (and its first arguments) that opens a page: xdg-open unless set.
void SetPageOpener(std::vector<std::string> argvPrefix);

// Opens the page in the desktop's browser. When the opener cannot start or ends with an error,
// `failed` gets the reason, on the main thread (at once or once the opener ended).
void OpenPage(const std::string& page, std::function<void(const wxString& reason)> failed);

}  // namespace lh::help
