#include "vexo_boxes.hpp"

#include <wx/msgdlg.h>
#include <wx/toplevel.h>

namespace lh::vexo2 {

MessageBoxHook& MessageBoxOverride() {
  static MessageBoxHook hook;
  return hook;
}

int VexoMessageBox(const wxString& text, const wxString& title, long style, wxWindow* parent) {
  if (MessageBoxOverride()) return MessageBoxOverride()(text, title, style);
  // GTK's message box takes a top-level window as its owner, never a child such as the view.
  return wxMessageBox(text, title, style, parent ? wxGetTopLevelParent(parent) : nullptr);
}

}  // namespace lh::vexo2
