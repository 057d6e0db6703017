// A page of the device properties window: a panel in the window's notebook. The window asks
// each page whether it holds unapplied changes (the close question), which help topic it has,
// and tells it when it becomes the current page or stops being it. Pages reach the window
// through registered messages posted to their top-level window (PostRegisteredMessage), as
// "Show Save & Load settings buttons" and the like.
#pragma once

#include "device_record.hpp"

#include <wx/panel.h>

#include <string>

namespace lh::console {

class PropertyPage : public wxPanel {
 public:
  explicit PropertyPage(wxWindow* parent) : wxPanel(parent, wxID_ANY) {}
  // The notebook tab's text ("General", "Software Settings", "Web Interface").
  virtual wxString Caption() const = 0;
  // The page has been set up from its data and edited since the last Apply, Undo or discard.
  virtual bool HasUnappliedChanges() const = 0;
  // The help context id of the page for the window's working copy.
  virtual int HelpContext(const DeviceRecord& workingCopy) const = 0;
  // The page became the notebook's current page / stopped being it.
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  // The device was renamed from the main window: pages with a name field show the new name.
  virtual void SetNameField(const std::string& /*name*/) {}
};

}  // namespace lh::console
