/*
 * Paints a device picture and opens the help topic of the part under a right click. The owner
 * calls SetPictureSource and then ShowPicture, which loads the bitmap and, for a drawn picture,
 * rebuilds its hotspots. A right click stores the topic found in helpContext_, and the menu
 * command then reads it from there.
 */
#include "properties/lh_static.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/model_tables.hpp"
#include "shared/device_pictures.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/menu.h>

namespace lh::console {
namespace {

// Every connector of a drawn picture gets the one topic of its device family; 0 means no topic.
int ConnectorContext(PictureFamily family) {
  switch (family) {
    case PictureFamily::kDeviceServer:
    case PictureFamily::kAmbrelle: return help_context::kSerialConnector;
    case PictureFamily::kIoLink: return help_context::kIoLinkConnector;
    case PictureFamily::kSwitch:
    case PictureFamily::kOtherHardware: return help_context::kEthernetConnector;
  }
  return 0;
}

}  // namespace

CLHStatic::CLHStatic(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxFULL_REPAINT_ON_RESIZE) {
  // Required by the buffered paint DC; the system then erases nothing, so OnPaint must clear the
  // whole background itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CLHStatic::OnPaint, this);
  Bind(wxEVT_CONTEXT_MENU, &CLHStatic::OnContextMenu, this);
  Bind(wxEVT_MENU, &CLHStatic::OnWhatsThis, this, kWhatsThisCommand);
}

// Keeps the pointer, so the pair must outlive its use here, and new ids in it show only after
// ShowPicture.
void CLHStatic::SetPictureSource(const PicturePair* pair, PictureRole role) {
  pair_ = pair;
  role_ = role;
}

int CLHStatic::PictureId() const { return pair_ ? pair_->IdFor(role_) : 0; }

void CLHStatic::ShowPicture(const std::string& pictureFolder) {
  const int id = PictureId();
  const wxSize size = GetClientSize();
  const std::string folder = pictureFolder.empty() ? ProgramFolder() + "/pictures" : pictureFolder;
  // Without an image file named after the id, the picture counts as drawn.
  drawn_ = !wxFileName::FileExists(wxString::FromUTF8(folder) + wxString::Format("/%d.png", id));
  bitmap_ = LoadDevicePicture(id, size, pictureFolder);
  drawnSpots_.clear();
  PictureSubject subject;
  if (drawn_ && DescribePicture(id, &subject)) {
    // The same geometry the picture was drawn with, so every hotspot lies on its connector.
    const int context = ConnectorContext(subject.family);
    for (const wxRect& r : PictureConnectorRects(subject, size))
      drawnSpots_.push_back({r.x, r.y, r.GetRight(), r.GetBottom(), context});
  }
  Refresh();
}

int CLHStatic::ContextAt(const wxPoint& p) const {
  if (drawn_) return HotspotContextAt(drawnSpots_, p.x, p.y);
  return HotspotContextAt(PictureHotspots(role_, PictureId()), p.x, p.y);
}

void CLHStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
}

void CLHStatic::OnContextMenu(wxContextMenuEvent& event) {
  wxPoint p = event.GetPosition();
  // From the keyboard the event has no point: nothing is under it.
  if (p == wxDefaultPosition) return;
  // The event's position is in screen coordinates, the hotspots are in the control's own.
  p = ScreenToClient(p);
  helpContext_ = ContextAt(p);
  // No menu appears where no part has a topic.
  if (helpContext_ == 0) return;
  wxMenu menu;
  menu.Append(kWhatsThisCommand, kWhatsThisText);
  if (showMenu)
    showMenu(menu);
  else
    PopupMenu(&menu, p);
}

void CLHStatic::OnWhatsThis(wxCommandEvent&) {
  if (helpContext_ == 0) return;
  if (openTopic)
    openTopic(helpContext_);
  else
    OpenHelpTopic(static_cast<unsigned long>(helpContext_), true, HelpCommand::kContext);
}

}  // namespace lh::console
