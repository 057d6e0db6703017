// CNubiApp: the terminal's application object; it keeps the application-wide state and the
// command line and makes the main frame.
#pragma once

#include "app_state.hpp"

#include <wx/app.h>

namespace nubi2 {

class CNubiApp : public wxApp {
 public:
  bool OnInit() override;
  AppState state;
};

}  // namespace nubi2
