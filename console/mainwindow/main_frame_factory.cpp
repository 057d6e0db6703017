#include "core/base/command_line.hpp"
#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/splash.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>

#include <link.h>
#include <csignal>

namespace lh::console {
namespace {

// Where the loader took a library from; the program folder when it is not loaded.
std::string LibraryPath(const std::string& name) {
  struct Search {
    const std::string* name;
    std::string found;
  } search{&name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        const auto slash = path.rfind('/');
        if (!path.empty() && path.substr(slash == std::string::npos ? 0 : slash + 1) == *s->name) {
          s->found = path;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found.empty() ? ProgramFolder() + "/" + name : search.found;
}

// A session end on Linux: the desktop or the service manager sends SIGTERM. The console closes
// as Windows closes it at the end of a session: no question, after the running operation.
// Run as an event of its own: the framework takes signals between events and would not
// notice a window destroyed from there.
void OnTerminate(int) {
  wxTheApp->CallAfter([] {
    if (CMainFrame* frame = CMainFrame::Instance()) {
      frame->EndSession();
    } else {
      wxTheApp->ExitMainLoop();
    }
  });
}

}  // namespace

wxFrame* MakeMainFrame(ConsoleGlobals& globals, CLTHDDoc&, const CommandLineInfo& info, ProtocolLibrary& library,
                       std::vector<std::string> libraryNames, DeviceServerProtocol* deviceServers,
                       SecureInfoSource* secureInfo, IoLinkProtocol* ioLinkMasters, SwitchProtocol* switches) {
  static DiskLibraryFiles files;
  CSplashScr::EnableSplash(info.showSplash);
  StartConsoleBus();
  MainFrameDeps deps;
  deps.library = &library;
  deps.files = &files;
  deps.boxes = HelperMessageBoxes();
  for (const std::string& name : libraryNames) deps.libraryPaths.push_back(LibraryPath(name));
  deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
  deps.defaultNotesPath = NotesPathForSession(deps.defaultSessionPath, false);
  deps.deviceServers = deviceServers;
  deps.secureInfo = secureInfo;
  deps.ioLinkMasters = ioLinkMasters;
  deps.switches = switches;
  // Taken from the start; handled once the main loop runs.
  wxTheApp->SetSignalHandler(SIGTERM, OnTerminate);
  auto* frame = new CMainFrame(globals, std::move(deps));
  if (!frame->CreateWindows()) return nullptr;
  // The splash screen and the start-up wait need the event loop to paint; the window shows
  // itself once the sequence has run.
  frame->CallAfter([frame] { frame->StartUp(); });
  return frame;
}

}  // namespace lh::console
