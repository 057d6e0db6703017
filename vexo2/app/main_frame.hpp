// `CMainFrame`: the port monitor's main window with its menus, toolbar and status bar (the
// message pane, the polling pane and the lock-key indicators) around the statistics view.
#pragma once

#include "collector_set.hpp"
#include "vexo_settings.hpp"
#include "vexo_view.hpp"

#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <string>
#include <vector>

namespace lh::vexo2 {

struct FrameOptions {
  std::string commandLine;   // the whole command line, of any length
  std::string programDir;    // default session and reports
  std::string settingsPath;  // the settings file
  SourceFactory sources;     // the driver families' counter sources
};

inline constexpr const char* kPollingOnText = "Polling timer is ON";
inline constexpr const char* kPollingOffText = "Polling timer is OFF";

class CMainFrame : public wxFrame, public ViewHost {
 public:
  explicit CMainFrame(FrameOptions options);
  ~CMainFrame() override;
  // The first show at a client size of its own (see the definition).
  bool Show(bool show = true) override;

  CVexoView* View() { return view_; }
  VexoSettings& Settings() { return settings_; }
  wxString PollingPaneText() const;

  // ViewHost
  void PostPollingState(bool on) override;
  void SetDocumentTitle(const wxString& title) override;
  void CloseDocument() override;
  void AddRecentFile(const wxString& path) override;
  wxFileHistory& RecentFiles() { return recent_; }

 private:
  void BuildMenus();
  void BuildToolbar();
  void OnClose(wxCloseEvent& event);
  void OnViewCommand(wxCommandEvent& event);
  void OnRecentFile(wxCommandEvent& event);
  std::vector<std::string> RecentPaths() const;
  void OnAbout();
  void UpdateLockPanes();

  FrameOptions options_;
  VexoSettings settings_;
  CVexoView* view_ = nullptr;
  wxTimer lockTimer_;
  wxFileHistory recent_{4};
  bool closing_ = false;
};

}  // namespace lh::vexo2
