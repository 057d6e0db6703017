// Pictures of devices by picture id: an image file shipped in "pictures" beside the program
// (<id>.png) when there is one, else a picture drawn from the model tables: the outline of the
// unit, one connector per port and the model's name.
#pragma once

#include "core/table/model_tables.hpp"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <vector>

namespace lh::console {

// The colour every drawn connector is filled with.
wxColour PictureConnectorColour();

// Where the connectors of a drawn picture go, inside the body's outline.
std::vector<wxRect> PictureConnectorRects(const PictureSubject& subject, const wxSize& size);

wxBitmap DrawDevicePicture(const PictureSubject& subject, const wxSize& size);

// The picture of that id at that size; a null bitmap for an id no table or generic picture
// knows. pictureFolder empty: "pictures" beside the program.
wxBitmap LoadDevicePicture(int pictureId, const wxSize& size, const std::string& pictureFolder = {});

}  // namespace lh::console
