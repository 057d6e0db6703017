// Pixels of the Xvfb screen as drawn, for tests of colours.
#pragma once

#include <wx/gdicmn.h>

#include <functional>

namespace lh::test {

// The number of pixels inside rect (screen coordinates) that match pred(r, g, b); -1 when
// the screen could not be read.
int CountScreenPixels(const wxRect& rect, const std::function<bool(unsigned, unsigned, unsigned)>& pred);

// Text drawn in the edited-value green (0, 147, 0), antialiased edges included.
inline bool IsEditedGreen(unsigned r, unsigned g, unsigned b) { return g >= 100 && r + 40 < g && b + 40 < g; }

}  // namespace lh::test
