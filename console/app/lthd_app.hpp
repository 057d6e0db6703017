// The console's application object: it opens the main window for the command line, says
// which traffic the host firewall must let in, and shows the About box.
#pragma once

#include "core/base/command_line.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/frame.h>

#include <functional>
#include <memory>

namespace lh::console {

// The document: a modified flag and nothing else; sessions are files of their own.
class CLTHDDoc {
 public:
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) { modified_ = modified; }

 private:
  bool modified_ = false;
};

// The framework's About command (wxWidgets keeps menu ids below 0x7FFF, so its own stock id).
inline constexpr int kIdAppAbout = wxID_ABOUT;
inline constexpr int kTitleStringId = 57344;

// Makes the main window for the document. The window shows itself: at once, or once its
// start-up sequence has run in the event loop. Null ends the program. The command line tells
// it whether to show the splash screen.
using MainFrameFactory = std::function<wxFrame*(ConsoleGlobals&, CLTHDDoc&, const CommandLineInfo&)>;

// Until the main window exists: a frame with the About command, nothing more.
wxFrame* MakePlaceholderFrame(ConsoleGlobals& globals, CLTHDDoc& doc, const CommandLineInfo& info);

class CLTHDApp : public wxApp {
 public:
  // `broadcaster` carries the device table's registered messages (null: none).
  CLTHDApp(ConsoleGlobals& globals, MainFrameFactory factory, WindowBroadcaster* broadcaster = nullptr);

  bool OnInit() override;  // InitInstance
  int OnExit() override;

  void OnAppAbout();
  // Adds no rules: tells once, in the log, what the host firewall must let in.
  void RegisterFirewallRules();

  ConsoleGlobals& Globals() { return globals_; }
  CLTHDDoc* Document() { return doc_.get(); }
  const CommandLineInfo& CommandLine() const { return commandLine_; }
  MessageBoxService& Boxes() { return boxes_; }

 private:
  bool ProcessShellCommand();

  ConsoleGlobals& globals_;
  MainFrameFactory factory_;
  WindowBroadcaster* broadcaster_;
  WxMessageBoxService boxes_;
  CommandLineInfo commandLine_;
  std::unique_ptr<CLTHDDoc> doc_;
};

// The firewall note as it goes to the log: an application event when those are logged,
// else the diagnostics output.
void LogFirewallNote(ConsoleGlobals& globals);

}  // namespace lh::console
