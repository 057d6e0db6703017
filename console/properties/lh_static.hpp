// The device picture of the General pages with "What's this?" help on its parts: a right
// click on a connector, LED or label offers a one-item menu whose command opens the help topic
// of that part. Pictures shipped as image files use the built-in hotspot table; drawn
// pictures (no image file) take their hotspots from the connectors as drawn.
#pragma once

#include "core/views/picture_hotspots.hpp"

#include <wx/bitmap.h>
#include <wx/defs.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

class wxMenu;

namespace lh::console {

// The menu's one command (wxWidgets keeps menu ids below 32768).
inline constexpr int kWhatsThisCommand = wxID_CONTEXT_HELP;
inline constexpr const char* kWhatsThisText = "What's this?";

class CLHStatic : public wxWindow {
 public:
  CLHStatic(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // The pair is the owning page's (each page keeps its own, so two windows never share one).
  void SetPictureSource(const PicturePair* pair, PictureRole role);
  PictureRole Role() const { return role_; }
  // Loads the picture of the role's id at the control's size.
  void ShowPicture(const std::string& pictureFolder = {});
  int PictureId() const;
  bool IsDrawnPicture() const { return drawn_; }

  // The context id the last right click found (0 when none).
  int HelpContext() const { return helpContext_; }
  // The help context at a point in client coordinates.
  int ContextAt(const wxPoint& point) const;
  // The rectangles of the drawn connectors (client coordinates); empty for image files.
  const std::vector<Hotspot>& DrawnHotspots() const { return drawnSpots_; }

  // Tests see the menu instead of a modal popup and the topic instead of a browser.
  std::function<void(wxMenu& menu)> showMenu;
  std::function<void(int context)> openTopic;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnWhatsThis(wxCommandEvent& event);

  const PicturePair* pair_ = nullptr;
  PictureRole role_ = PictureRole::kModel;
  wxBitmap bitmap_;
  bool drawn_ = false;
  std::vector<Hotspot> drawnSpots_;
  int helpContext_ = 0;
};

}  // namespace lh::console
