// The console's icon, drawn by the program: a lantern.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace lh::console {

wxBitmap LanterholdIconBitmap(int size);
wxIcon LanterholdIcon(int size = 32);

}  // namespace lh::console
