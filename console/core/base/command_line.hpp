// The console's command line, read as the application framework reads it: switches begin
// with "-" (or "/" for a known switch name, so that absolute paths stay file names); the
// first other argument is a document to open.
#pragma once

#include <string>
#include <vector>

namespace lh::console {

enum class ShellCommand { kFileNew, kFileOpen };

struct CommandLineInfo {
  // Off when the console runs "Embedding" or "Automation".
  bool showSplash = true;
  ShellCommand shellCommand = ShellCommand::kFileNew;
  std::string fileName;
};

// args: the arguments after the program name.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& args);

}  // namespace lh::console
