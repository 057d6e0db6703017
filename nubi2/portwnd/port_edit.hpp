// CPortEdit: the terminal of a port window. It draws what PortEditModel holds, empties itself
// at the text limit, and passes typed characters (below 256) and its context-menu request to
// the port window instead of showing them; the Delete key does nothing.
#pragma once

#include "port_edit_model.hpp"

#include <wx/textctrl.h>
#include <functional>

namespace nubi2 {

class CPortEdit : public wxTextCtrl {
 public:
  CPortEdit(wxWindow* parent, wxWindowID id);

  PortEditModel& Model() { return model_; }
  // Brings the control up to the model (only the part that changed).
  void Sync();
  void ClearScreen();

  std::function<void(const wxKeyEvent&)> onKey;
  std::function<void(const wxPoint&)> onContextMenu;

 private:
  void OnChar(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);

  PortEditModel model_;
};

}  // namespace nubi2
