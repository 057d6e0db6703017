// The pictures of the device list and the folder tree: 48x16 device pictures (the tree
// shows their left 32 columns), the 32x16 folder and the header's two sort triangles.
// White is the transparent colour of every picture.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>

namespace lh::console {

inline constexpr int kListImageCount = 13;
inline constexpr int kTreeImageCount = 11;
inline constexpr int kListImageWidth = 48;
inline constexpr int kTreeImageWidth = 32;
inline constexpr int kImageHeight = 16;

wxColour PictureTransparentColour();

// Index as the list picks it (0 device server on-line ... 12 IO-Link master LEDs flashing).
wxBitmap ListDevicePicture(int index);
// Index as the tree picks it (0 folder, 1 device server on-line ... 10 other hardware OFF-LINE).
wxBitmap TreePicture(int index);
// Index 0 the upward triangle (ascending), 1 the downward one.
wxBitmap SortTriangle(int index);

// The picture with white made transparent, ready for a control.
wxBitmap WithWhiteMask(const wxBitmap& picture);

}  // namespace lh::console
