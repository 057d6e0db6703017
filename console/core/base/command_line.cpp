/*
 * Sorts the arguments into switches and one document name. Of the switches only Embedding and
 * Automation have an effect, turning the splash screen off; the rest are dropped, and so is each
 * file name after the first.
 */
#include "core/base/command_line.hpp"

#include <string_view>

namespace lh::console {
namespace {

// Switch names the framework's parser knows; any other switch is ignored.
constexpr std::string_view kKnownSwitches[] = {"Embedding",   "Automation", "Register", "Regserver", "Unregister",
                                               "Unregserver", "dde",        "p",        "pt"};

bool IsKnownSwitch(std::string_view name) {
  for (std::string_view s : kKnownSwitches) {
    if (s == name) return true;
  }
  return false;
}

}  // namespace

CommandLineInfo ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineInfo info;
  for (const std::string& arg : args) {
    std::string_view name;
    bool isSwitch = false;
    if (arg.size() > 1 && arg[0] == '-') {
      // Both -p and --p give the name p; a bare -- gives the name - and is ignored.
      name = std::string_view(arg).substr(arg.size() > 2 && arg[1] == '-' ? 2 : 1);
      isSwitch = true;
    } else if (arg.size() > 1 && arg[0] == '/' && IsKnownSwitch(std::string_view(arg).substr(1))) {
      name = std::string_view(arg).substr(1);
      isSwitch = true;
    }
    if (isSwitch) {
      if (name == "Embedding" || name == "Automation") info.showSplash = false;
      continue;
    }
    // kFileNew still standing means no name has been taken yet, so the first one wins.
    if (info.shellCommand == ShellCommand::kFileNew && !arg.empty()) {
      info.shellCommand = ShellCommand::kFileOpen;
      info.fileName = arg;
    }
  }
  return info;
}

}  // namespace lh::console
