/*
 * Starts and ends the console's window program. OnInit wires the global objects, warns if no data
 * folder can be had, reads the command line and lets ProcessShellCommand make the document and,
 * through the factory, the main window; the firewall note, title and icon follow. OnExit closes
 * the login provider, withdraws the message boxes and drops the document. The wiring must come
 * before the factory runs, because the window is handed those globals.
 */
#include "app/lthd_app.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "shared/about_dlg.hpp"
#include "shared/app_icon.hpp"
#include "shared/credentials_dlg.hpp"

#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <fstream>

namespace lh::console {

wxFrame* MakePlaceholderFrame(ConsoleGlobals&, CLTHDDoc&, const CommandLineInfo&) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(640, 400));
  auto* menus = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(wxID_EXIT, "E&xit");
  auto* help = new wxMenu;
  help->Append(kIdAppAbout, "&About Lanterhold...");
  menus->Append(file, "&File");
  menus->Append(help, "&Help");
  frame->SetMenuBar(menus);
  auto* panel = new wxPanel(frame);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(panel, wxID_ANY, "Lanterhold"), 0, wxALL, 12);
  panel->SetSizer(sizer);
  frame->Bind(
      wxEVT_MENU, [frame](wxCommandEvent&) { frame->Close(); }, wxID_EXIT);
  frame->Bind(
      wxEVT_MENU, [](wxCommandEvent&) { static_cast<CLTHDApp*>(wxTheApp)->OnAppAbout(); }, kIdAppAbout);
  frame->Show();
  return frame;
}

// An empty factory is replaced by the placeholder, so factory_ can be called without a test.
CLTHDApp::CLTHDApp(ConsoleGlobals& globals, MainFrameFactory factory, WindowBroadcaster* broadcaster)
    : globals_(globals),
      factory_(factory ? std::move(factory) : MainFrameFactory(MakePlaceholderFrame)),
      broadcaster_(broadcaster) {}

bool CLTHDApp::OnInit() {
  wxInitAllImageHandlers();
  SetHelperMessageBoxes(&boxes_);
  WireConsoleGlobals(globals_, &boxes_, broadcaster_);
  if (std::string why; ProgramDataFolder(&why).empty()) {
    // Never a shared folder in its place: the console runs, but keeps nothing.
    const std::string text = "There is no private folder for the console's files (" + why +
                             "). Settings, sessions, notes and the event log will not be saved.";
    std::fprintf(stderr, "lthd: %s\n", text.c_str());
    boxes_.ShowMessageBox(text, LoadResString(str::kErrorTitle), BoxIcon::kError);
  }

  std::vector<std::string> args;
  // argv[0] is the program name; ParseCommandLine expects only what follows it.
  for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
  commandLine_ = ParseCommandLine(args);
  // False ends the program before the event loop starts: the file could not be opened or the
  // factory made no window.
  if (!ProcessShellCommand()) return false;

  RegisterFirewallRules();

  // ProcessShellCommand returned true, so the top window is the non-null frame it set, and the
  // cast holds.
  wxFrame* frame = static_cast<wxFrame*>(GetTopWindow());
  frame->SetTitle(wxString::FromUTF8(LoadResString(kTitleStringId)));
  frame->SetIcon(LanterholdIcon(16));
  return true;
}

bool CLTHDApp::ProcessShellCommand() {
  if (commandLine_.shellCommand == ShellCommand::kFileOpen) {
    // The document holds no data, but the file must be one that can be opened.
    std::ifstream in(commandLine_.fileName, std::ios::binary);
    if (!in) {
      wxMessageBox("Failed to open document.", wxString::FromUTF8(LoadResString(str::kErrorTitle)),
                   wxOK | wxICON_ERROR);
      return false;
    }
  }
  // The document is made first, because the factory gets a reference to it.
  doc_ = std::make_unique<CLTHDDoc>();
  wxFrame* frame = factory_(globals_, *doc_, commandLine_);
  if (!frame) return false;
  SetTopWindow(frame);
  return true;
}

int CLTHDApp::OnExit() {
  // A worker still waiting for a login gets none: the dialog can no longer be shown.
  if (globals_.Credentials) globals_.Credentials->Close();
  SetHelperMessageBoxes(nullptr);
  // The framework calls OnExit once the windows are gone, so no window still uses the document
  // reference it was given.
  doc_.reset();
  return wxApp::OnExit();
}

void CLTHDApp::OnAppAbout() { ShowAboutBox(GetTopWindow()); }

void CLTHDApp::RegisterFirewallRules() { LogFirewallNote(globals_); }

// Both logging switches must be on and the log must have a path; otherwise the note goes to
// stderr.
void LogFirewallNote(ConsoleGlobals& g) {
  const std::string note = FirewallPortsNote();
  if (g.Settings.EnableLogging && g.Settings.LogApplicationEvents && !g.EventLog.FilePath().empty()) {
    g.EventLog.LogEvent(0, note);
  } else {
    std::fprintf(stderr, "lthd: %s\n", note.c_str());
  }
}

}  // namespace lh::console
