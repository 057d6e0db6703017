/*
 * Draws the lantern on a grid of 16 by 16 units scaled to the size asked for, then makes the white
 * background transparent. The icon is made from the same bitmap.
 */
#include "shared/app_icon.hpp"

#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>

namespace lh::console {

wxBitmap LanterholdIconBitmap(int size) {
  // A smaller request still gives 16 pixels, so the result can be larger than asked and a unit is
  // at least one pixel.
  size = std::max(16, size);
  wxBitmap bmp(size, size, 32);
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // At size 32 a unit is 2 pixels, so the cap below starts at (8, 6) and is 16 by 4.
    const double u = size / 16.0;
    const wxColour frame(40, 70, 110);
    const wxColour light(255, 196, 40);
    dc.SetPen(wxPen(frame, std::max(1, static_cast<int>(u))));
    // Handle, cap, glass with its flame, base.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawEllipse(wxRound(6 * u), wxRound(0.5 * u), wxRound(4 * u), wxRound(3 * u));
    dc.SetBrush(wxBrush(frame));
    dc.DrawRectangle(wxRound(4 * u), wxRound(3 * u), wxRound(8 * u), wxRound(2 * u));
    dc.SetBrush(wxBrush(light));
    dc.DrawRectangle(wxRound(5 * u), wxRound(5 * u), wxRound(6 * u), wxRound(8 * u));
    dc.SetBrush(wxBrush(wxColour(230, 90, 20)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawEllipse(wxRound(7 * u), wxRound(7 * u), wxRound(2 * u), wxRound(4 * u));
    dc.SetBrush(wxBrush(frame));
    dc.DrawRectangle(wxRound(3 * u), wxRound(13 * u), wxRound(10 * u), wxRound(2 * u));
    // The bitmap must be out of the drawing context before it is converted.
    dc.SelectObject(wxNullBitmap);
  }
  // White around the lantern becomes transparent.
  wxImage img = bmp.ConvertToImage();
  // The mask goes by colour, not place: a part of the lantern drawn in pure white would vanish
  // too.
  img.SetMaskColour(255, 255, 255);
  return wxBitmap(img);
}

wxIcon LanterholdIcon(int size) {
  wxIcon icon;
  icon.CopyFromBitmap(LanterholdIconBitmap(size));
  return icon;
}

}  // namespace lh::console
