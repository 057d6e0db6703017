// Diagnostics that the user does not see (the debugger output of the Windows console). They go
// to stderr when LH_DEBUG_OUTPUT is set in the environment, else nowhere; tests catch them.
#pragma once

#include <functional>
#include <string>

namespace lh::console {

void DebugOutput(const std::string& text);

// Replaces where the texts go; an empty function restores the default.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

}  // namespace lh::console
