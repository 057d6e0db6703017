// CMainFrame: the terminal's frame, its menus, toolbar and commands, the broadcasts to every
// port window and the close sequence. CPortMDIChildWnd: one port's page in the frame's
// notebook, with its toolbar and its status bar of line indicators and state text; it passes
// commands and broadcasts to its port window.
#pragma once

#include "app_state.hpp"
#include "port_wnd.hpp"

#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

class wxAuiNotebook;

namespace nubi2 {

class CMainFrame;
class CPortBook;

// WM_SET_PANE as an event: the pane in its int, the value in its extra long.
wxDECLARE_EVENT(EVT_NUBI_SET_PANE, wxCommandEvent);

class CPortMDIChildWnd : public wxPanel, public PortWndHost {
 public:
  CPortMDIChildWnd(CMainFrame& frame, wxWindow* parent, const wxString& title);
  ~CPortMDIChildWnd() override;

  // A command of the menus or the toolbar; false when the port window does not take it.
  bool RouteCommand(int id);
  // A broadcast of the frame, relayed to the port window.
  void OnMessage(int message);
  // WM_PORT_SHUTDOWN: the connection and its threads end.
  void Shutdown();

  CPortWnd* PortWnd() { return wnd_; }
  const wxString& Title() const { return title_; }
  wxStatusBar* StatusBar() { return status_; }
  wxWindow* ToolBar() { return toolbar_; }
  // The text of a pane as shown ("" when hidden).
  wxString PaneText(Pane pane) const;

  // PortWndHost
  void SetPane(Pane pane, int value) override;
  void ShowToolbar(bool shown) override;
  void ShowStatusBar(bool shown) override;
  void CloseChild() override;
  void FrameCommand(int id) override;
  void ContextMenu(const wxPoint& where) override;
  void ApplySettingsAll(const Dcb& dcb) override;
  Dcb DefaultSettings() override;
  std::string SavedStringsPath() override;

 private:
  void OnSetPane(wxCommandEvent& e);
  void LayoutPanes();
  bool shown_[11] = {};
  wxString state_;
  CMainFrame& frame_;
  wxString title_;
  wxPanel* toolbar_ = nullptr;
  wxStatusBar* status_ = nullptr;
  CPortWnd* wnd_ = nullptr;
  bool shut_ = false;
};

class CMainFrame : public wxFrame {
 public:
  explicit CMainFrame(AppState& state);
  ~CMainFrame() override;
  // The first show at a client size of its own (see the definition).
  bool Show(bool show = true) override;

  // The command line; false when the frame is to close at once (/?).
  bool HandleCommandLine(const std::string& line);
  // One child per port, or one for a connection; false when it cannot be created.
  bool OpenChild(const wxString& title);
  void OpenPortCommand();
  void Broadcast(int message);
  void Arrange(char how);
  void ClosePage(CPortMDIChildWnd* child);
  void CloseAll(bool ask);
  std::vector<CPortMDIChildWnd*> Children() const;
  CPortMDIChildWnd* ActiveChild() const;
  AppState& State() { return state_; }
  wxAuiNotebook* Notebook();
  // Runs a command as the menus would.
  void Command(int id);
  // The close sequence: confirmation, preferences, shutdown of every port window.
  bool CloseFrame();
  PortWndSettings ChildSettings() const;

 private:
  void BuildMenus();
  void UpdateCheckMarks();
  // The commands of a serial line are offered only while a COM page is active.
  void EnableForActivePage();
  void OnMenu(wxCommandEvent& e);
  void OnClose(wxCloseEvent& e);
  int Box(const wxString& text, const wxString& caption, long style);

  AppState& state_;
  CPortBook* book_ = nullptr;
  bool hadChildren_ = false;
  bool testData_ = false;
  bool closing_ = false;
};

}  // namespace nubi2
