// A wxWidgets assertion fails the test at once instead of waiting in a dialog nobody sees.
#pragma once

#include <wx/debug.h>
#include <wx/string.h>

#include <cstdio>
#include <cstdlib>

namespace lh::console::testing_support {

inline void AbortOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                            const wxString& msg) {
  std::fprintf(stderr, "%s:%d: wx assertion %s failed in %s: %s\n", static_cast<const char*>(file.utf8_str()), line,
               static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(func.utf8_str()),
               static_cast<const char*>(msg.utf8_str()));
  std::abort();
}

inline const bool kAbortOnWxAssert = [] {
  wxSetAssertHandler(AbortOnWxAssert);
  return true;
}();

}  // namespace lh::console::testing_support
