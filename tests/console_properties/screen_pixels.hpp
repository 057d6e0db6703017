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

// Dark text, and the light face of a window or menu.
inline bool IsDarkText(unsigned r, unsigned g, unsigned b) { return r < 0x60 && g < 0x60 && b < 0x60; }
inline bool IsLightFace(unsigned r, unsigned g, unsigned b) { return r + g + b > 600; }

// Text drawn in red (255, 0, 0), antialiased edges included.
inline bool IsRefusalRed(unsigned r, unsigned g, unsigned b) { return r >= 150 && g + 60 < r && b + 60 < r; }

}  // namespace lh::test
