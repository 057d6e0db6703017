// `CVexoApp`: the port monitor's application object.
#include "main_frame.hpp"
#include "source_factory.hpp"

#include <wx/app.h>

namespace lh::vexo2 {

class CVexoApp : public wxApp {
 public:
  bool OnInit() override {
    // The framework's own option parsing is not used: the whole line belongs to the view.
    std::string line;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) line += ' ';
      line += argv[i].utf8_string();
    }
    SetAppName("vexo2");
    SetVendorName("Vardane");
    FrameOptions options{line, ProgramDataFolder(), DefaultSettingsPath(), SystemSourceFactory()};
    auto* frame = new CMainFrame(std::move(options));
    frame->Show();
    return true;
  }
};

}  // namespace lh::vexo2

wxIMPLEMENT_APP(lh::vexo2::CVexoApp);
