#include "console_views.hpp"

#include <wx/settings.h>

namespace lh::console {
ConsoleViews& TheViews() {
  static ConsoleViews views;
  return views;
}

CLHTreeDetailsView::CLHTreeDetailsView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

CLHListDetailsView::CLHListDetailsView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

}  // namespace lh::console
