#include "vexo_boxes.hpp"

#include <wx/msgdlg.h>

namespace lh::vexo2 {

MessageBoxHook& MessageBoxOverride() {
  static MessageBoxHook hook;
  return hook;
}

int VexoMessageBox(const wxString& text, const wxString& title, long style, wxWindow* parent) {
  if (MessageBoxOverride()) return MessageBoxOverride()(text, title, style);
  return wxMessageBox(text, title, style, parent);
}

}  // namespace lh::vexo2
