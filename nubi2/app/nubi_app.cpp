/*
 * Joins the arguments into one line and shows the frame before it acts on that line; the port
 * dialog comes last, if the preferences want it.
 */
#include "nubi_app.hpp"

#include "main_frame.hpp"

namespace nubi2 {

bool CNubiApp::OnInit() {
  SetAppName("Nubi2");
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += std::string(argv[i].utf8_str());
  }
  auto* frame = new CMainFrame(state);
  frame->Show();
  if (!frame->HandleCommandLine(line)) {
    frame->Destroy();  // "/?": no saving, no question
    return true;
  }
  if (state.prefs.openPortDialog == 1) frame->OpenPortCommand();
  return true;
}

}  // namespace nubi2
