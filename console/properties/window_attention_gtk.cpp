// The window manager's attention mark of a top-level window (the urgency hint on X11).
#include "properties/device_dlg.hpp"

#include <gtk/gtk.h>

namespace lh::console {

void SetAttentionMark(wxTopLevelWindow* window, bool on) {
  GtkWidget* widget = window ? window->GetHandle() : nullptr;
  if (widget && GTK_IS_WINDOW(widget)) gtk_window_set_urgency_hint(GTK_WINDOW(widget), on ? TRUE : FALSE);
}

}  // namespace lh::console
