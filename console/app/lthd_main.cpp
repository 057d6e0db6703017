// lthd: the device-management console.
#include "lthd_app.hpp"

#include <wx/init.h>

int main(int argc, char** argv) {
  // Constructed in their order before the application object, destroyed after it.
  lh::console::ConsoleGlobals globals;
  wxApp::SetInstance(new lh::console::CLTHDApp(globals, lh::console::MainFrameFactory()));
  return wxEntry(argc, argv);
}
