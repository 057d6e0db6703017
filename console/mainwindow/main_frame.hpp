// CMainFrame: the console's main window. It builds its menus, toolbar, status bar and the
// two-by-two splitter of views, runs the start-up sequence, answers the registered messages
// of the console's windows and of other consoles, and closes in order.
#pragma once

#include "mainwindow/apps_menu.hpp"
#include "mainwindow/console_views.hpp"
#include "mainwindow/main_frame_core.hpp"
#include "mainwindow/polling_window.hpp"
#include "mainwindow/status_bar.hpp"
#include "mainwindow/view_refresh.hpp"
#include "mainwindow/view_services.hpp"
#include "shared/bus_events.hpp"
#include "shared/console_globals.hpp"

#include <wx/frame.h>
#include <wx/splitter.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <atomic>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lh::console {

class CLTHDDoc;
class CDragDrop;
class CSessionCommands;
class CDeviceCommands;
class CommandDialogs;
struct CommandLineInfo;

struct MainFrameDeps {
  ProtocolLibrary* library = nullptr;
  LibraryFiles* files = nullptr;
  msgbus::MessageBus* bus = nullptr;   // null: the console's own bus
  MessageBoxService* boxes = nullptr;  // null: no boxes
  // The Yes/No question of closing; null asks with a message box.
  std::function<bool(const std::string& text, const std::string& title)> askYesNo;
  // The device libraries, full paths, checked in this order at start-up.
  std::vector<std::string> libraryPaths;
  std::string defaultSessionPath;
  std::string defaultNotesPath;
  MainFrameTimings timings;
  // LHLib for the device servers and the secure channel's query; without the protocol the
  // window neither polls nor scans.
  DeviceServerProtocol* deviceServers = nullptr;
  SecureInfoSource* secureInfo = nullptr;
  IoLinkProtocol* ioLinkMasters = nullptr;  // JXLib; null: no IO-Link step
  IoLinkTimings ioLinkTimings;
  DeviceServerTimings deviceServerTimings;
  PollingTimings pollingTimings;
  // BFLib for the switches; without it no switch is scanned, polled or commanded.
  SwitchProtocol* switches = nullptr;
  SwitchTimings switchTimings;
  // The dialogs of the session and item commands; null: the window's own.
  CommandDialogs* dialogs = nullptr;
  // Where the Applications menu's built-in entries are; an empty folder: found at start.
  BuiltInPrograms builtInPrograms;
};

class CMainFrame : public wxFrame, private MainFrameHost, public SettingsFrame, public FrameServices {
 public:
  static constexpr int kToolbarButtonWithLabels = 56;
  static constexpr int kToolbarButtonPlain = 40;

  CMainFrame(ConsoleGlobals& globals, MainFrameDeps deps);
  ~CMainFrame() override;
  // The first show at the client size the window has (PrepareFirstShow).
  bool Show(bool show = true) override;

  // Builds the window and runs the start-up sequence. False when the program must end; the
  // window is destroyed then.
  bool OnCreate();
  // The two halves of OnCreate: the window with its bars and views, then the start-up
  // sequence (which shows the splash screen and waits, so it needs a running event loop).
  bool CreateWindows();
  bool InitMainFrame();
  // The program's start: the start-up sequence once the event loop runs, then the window is
  // shown. A session end asked for meanwhile closes the window once it has started.
  void StartUp();
  // The end of the session (SIGTERM): closes without a question, after a running operation.
  void EndSession();

  // Any thread: the text of pane 189 to 193 and its width; other identifiers are ignored.
  void SetStatusPaneText(int pane, const std::string& text, bool repaint) override;
  void SetCurrentFolder(const std::string& name) override { core_.SetCurrentFolder(name); }

  // What the tree and the list ask of the main window.
  std::string CurrentItem() const override { return core_.CurrentItem(); }
  int SortColumn() const override { return core_.SortColumn(); }
  bool SortAscending() const override { return core_.SortAscending(); }
  void SetSortState(int column, bool ascending) override { core_.SetSortState(column, ascending); }
  void PostCommand(int command) override;
  MessageBoxService* Boxes() override { return deps_.boxes; }
  DetailPaneSink* ListDetailsPane() override;
  DetailPaneSink* TreeDetailsPane() override;
  void BeginListDrag() override;
  void BeginTreeDrag() override;

  // The redraw of the tree and the list from the device table (any thread).
  CViewRefresh& ViewRefresh() { return refresh_; }
  std::string& GetDefaultBrowser(std::string& path);

  void OnCloseMainFrame() { core_.OnCloseMainFrame(); }
  void OnLabelToolbarButtons();
  void SetToolbarButtonSize(bool labels);
  // Widens the window to its toolbar's full width when it is narrower.
  void FitToolbarWidth();
  void OnNextPane();
  void OnPrevPane();
  void OnMainTimer();
  // Options: the dialog, then the timer again with the polling interval.
  void OnOptions();

  // The active view: the one of the four panes the user last worked in, by the focus or by a
  // selection made there. A dialog, another window or no focus at all leaves it as it was.
  wxWindow* ActiveView() const;
  // Makes view, one of the four, the active view.
  void SetActiveView(wxWindow* view);
  void ViewActivated(wxWindow* view) override { SetActiveView(view); }
  // How many modal dialogs run now, in the whole program.
  int OpenModalDialogs() const;

  CMainFrameCore& Core() { return core_; }
  // The session and item commands, and the drag of rows and items onto the tree.
  CSessionCommands& SessionCommands() { return *sessionCommands_; }
  CDragDrop& DragDrop() { return *dragDrop_; }
  // The commands on devices and the enabling of every command.
  CDeviceCommands& DeviceCommands() { return *deviceCommands_; }
  // The session is ending (SIGTERM): long work gives up what it has not started.
  bool SessionEnding() const { return sessionEnding_; }
  // Polling, the busy flag's commands and the device-server layer; null without LHLib.
  PollingParts* Polling() const { return polling_.get(); }
  CLHStatusBar* StatusBar() const { return statusBar_; }
  wxToolBar* ToolBar() const { return toolBar_; }
  wxSize ToolbarButtonSize() const { return buttonSize_; }
  const ConsoleViews& Views() const { return views_; }
  bool TimerRunning() const { return timer_.IsRunning(); }
  int TimerInterval() const { return timer_.GetInterval(); }

  // SettingsFrame: the window's rectangle on the screen.
  Rect GetScreenRect() const override;
  void SetScreenRect(const Rect& rect) override;
  void Minimize() override;

  // The process-wide main frame (null until a frame starts, and after it is gone).
  static CMainFrame* Instance();

 private:
  friend class CMainFramePolling;
  friend class CDeviceCommands;
  class ModalWatch;

  // MainFrameHost
  bool ShowSplash(int milliseconds) override;
  void Wait(std::chrono::milliseconds duration) override;
  // As Wait, with shown (a notice or wait window) left enabled over the disabled console.
  void Wait(std::chrono::milliseconds duration, wxWindow* shown);
  void ShowBox(const std::string& text, const std::string& title, BoxIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  void LoadAccelerators() override;
  void SetupToolbar() override;
  void ApplyToolbarLabels(bool labels) override;
  void RecordTreeView() override;
  void RebuildTree() override;
  void RebuildList() override;
  void StartTimer(int milliseconds) override;
  void StopTimer() override;
  void EnableWindow(bool enable) override;
  void RedrawNow() override;
  void CloseWindow() override;
  SettingsFrame* Frame() override { return this; }
  SettingsListView* ListView() override { return views_.list; }

  void CreateMenus();
  void CreateToolbar();
  bool CreateClient();
  void OnClose(wxCloseEvent& event);
  void OnRegisteredMessage(RegisteredMessageEvent& event);
  void OnFirstShow(wxShowEvent& event);
  void OnCommand(int command);
  void OnProperties();
  // Runs work on a worker thread while the wait window shows text; returns when it has ended.
  void RunWhileWaiting(const std::string& text, const std::function<void()>& work);
  // Runs the main thread's events while more() holds: painting, timers and the workers' calls
  // to this thread go on; the user's input waits, as every window but shown is disabled.
  static void YieldWhile(wxWindow* shown, const std::function<bool()>& more);
  // Ends one level of waiting; at the last, the messages held meanwhile are handled in order.
  void LeaveWait();
  void MovePane(int step);
  // Any thread: a device's status changed in the table; the list and the tree show it at once.
  void OnDeviceStatusChanged();
  // The focus is in this window, or with none anywhere, dialog's parent is.
  bool Owns(wxWindow* dialog) const;
  // The view of the four that holds window, or null.
  wxWindow* ViewOf(wxWindow* window) const;
  // The last modal dialog has closed: the keyboard goes back to the active view.
  void AfterModalDialogs();
  // A session end while a modal dialog runs: the dialogs that wait for an answer are ended as
  // cancelled; the end itself waits until their loops have returned.
  void EndSessionAfterDialogs();

  ConsoleGlobals& globals_;
  MainFrameDeps deps_;
  msgbus::MessageBus& bus_;
  BusBroadcaster broadcaster_;
  CMainFrameCore core_;
  std::unique_ptr<WindowBusListener> busListener_;
  wxSplitterWindow* splitter_ = nullptr;
  wxToolBar* toolBar_ = nullptr;
  CLHStatusBar* statusBar_ = nullptr;
  ConsoleViews views_;
  mutable wxWindow* activeView_ = nullptr;
  std::unique_ptr<ModalWatch> modalWatch_;
  bool focusBackAfterDialogs_ = false;  // the outermost open dialog came over this window
  bool endSessionAfterDialogs_ = false;
  CViewRefresh refresh_;
  wxTimer timer_;
  wxSize buttonSize_{kToolbarButtonPlain, kToolbarButtonPlain};
  bool firstShown_ = false;
  int waiting_ = 0;                               // nesting of Wait
  std::vector<msgbus::BusMessage> heldMessages_;  // came while waiting_ > 0
  bool starting_ = false;
  wxTimer endSessionTimer_;  // while a session end waits for a running operation
  bool endSessionAfterStart_ = false;
  bool endSessionAfterWait_ = false;        // a session end came during a wait
  std::atomic<bool> sessionEnding_{false};  // read by the scan's worker
  std::atomic<bool> statusRedrawQueued_{false};
  std::shared_ptr<PollingParts> polling_;
  std::unique_ptr<CommandDialogs> ownDialogs_;
  std::unique_ptr<CSessionCommands> sessionCommands_;
  std::unique_ptr<CDragDrop> dragDrop_;
  std::unique_ptr<CDeviceCommands> deviceCommands_;
};

// The main window for lthd: the splash switch from the command line, the console's bus, LHLib
// and the library files of the program folder. Null when start-up ended the program.
wxFrame* MakeMainFrame(ConsoleGlobals& globals, CLTHDDoc& doc, const CommandLineInfo& info, ProtocolLibrary& library,
                       std::vector<std::string> libraryNames, DeviceServerProtocol* deviceServers = nullptr,
                       SecureInfoSource* secureInfo = nullptr, IoLinkProtocol* ioLinkMasters = nullptr,
                       SwitchProtocol* switches = nullptr);

}  // namespace lh::console
