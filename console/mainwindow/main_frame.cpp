#include "mainwindow/main_frame.hpp"

#include "core/base/command_line.hpp"
#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/files/default_browser.hpp"
#include "core/table/device_table.hpp"
#include "core/table/session_file.hpp"
#include "mainwindow/command_dialogs.hpp"
#include "mainwindow/device_commands.hpp"
#include "mainwindow/drag_drop.hpp"
#include "mainwindow/log_dialogs.hpp"
#include "mainwindow/progress_window.hpp"
#include "mainwindow/session_commands.hpp"
#include "mainwindow/splash.hpp"
#include "shared/about_dlg.hpp"
#include "shared/command_ids.hpp"
#include "shared/documentation_dlg.hpp"
#include "shared/gui_helpers.hpp"
#include "shared/properties_opener.hpp"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <thread>

static_assert(lh::console::cmd::kWxIdAbout == wxID_ABOUT);
static_assert(lh::console::cmd::kWxIdHelpIndex == wxID_HELP_INDEX);

namespace lh::console {
namespace {

CMainFrame* gMainFrame = nullptr;
// How long a closing console waits for the device work of its properties windows.
constexpr std::chrono::milliseconds kPropertiesWorkWait{10000};
// The least height (and width) of a pane of the main window's splitters.
constexpr int kMinPaneHeight = 50;

struct ToolbarItem {
  int command;  // 0: separator
  const char* label;
  wxArtID art;
};

const ToolbarItem kToolbar[] = {
    {cmd::kScanNetwork, "Scan", wxART_FIND},
    {cmd::kRefreshAll, "Refresh All", wxART_REDO},
    {0, "", ""},
    {cmd::kProperties, "Properties", wxART_REPORT_VIEW},
    {cmd::kSaveConfiguration, "Save", wxART_FILE_SAVE},
    {cmd::kLoadConfiguration, "Load", wxART_FILE_OPEN},
    {cmd::kUploadFirmware, "Upload", wxART_GO_UP},
    {cmd::kReboot, "Reboot", wxART_UNDO},
    {cmd::kWebpage, "Webpage", wxART_GO_HOME},
    {cmd::kEditNotes, "Notes", wxART_EDIT},
    {0, "", ""},
    {cmd::kHelp, "Help", wxART_HELP},
    {cmd::kAbout, "About", wxART_INFORMATION},
    {cmd::kExit, "Exit", wxART_QUIT},
};

// A 32 × 32 picture for a toolbar button: the theme's icon, or a drawn tile with the label's
// first letter when the theme has none.
wxBitmap ToolbarImage(const ToolbarItem& item) {
  wxBitmap art = wxArtProvider::GetBitmap(item.art, wxART_TOOLBAR, wxSize(32, 32));
  if (art.IsOk()) {
    if (art.GetWidth() != 32 || art.GetHeight() != 32) {
      art = wxBitmap(art.ConvertToImage().Rescale(32, 32, wxIMAGE_QUALITY_HIGH));
    }
    return art;
  }
  wxBitmap tile(32, 32, 24);
  wxMemoryDC dc(tile);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetBrush(wxBrush(wxColour(44, 96, 140)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRoundedRectangle(2, 2, 28, 28, 6);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(14).Bold());
  const wxString letter = wxString(item.label).Left(1);
  const wxSize extent = dc.GetTextExtent(letter);
  dc.DrawText(letter, (32 - extent.x) / 2, (32 - extent.y) / 2);
  dc.SelectObject(wxNullBitmap);
  tile.SetMask(new wxMask(tile, *wxWHITE));
  return tile;
}

struct MenuItem {
  int command;  // 0: separator; -1: submenu start; -2: submenu end
  const char* text;
  wxItemKind kind = wxITEM_NORMAL;
};

// The main menu, by menu; submenus between -1 and -2.
const std::vector<std::pair<const char*, std::vector<MenuItem>>>& MainMenu() {
  static const std::vector<std::pair<const char*, std::vector<MenuItem>>> menus = {
      {"&File",
       {{cmd::kNewSession, "&New Session"},
        {cmd::kImportSession, "&Import Session ..."},
        {cmd::kSaveSessionAs, "Save Session &As ..."},
        {0, ""},
        {cmd::kExportDeviceList, "&Export Device List to Notepad"},
        {cmd::kConvertConfiguration, "&Convert Ketterly Configuration Files"},
        {0, ""},
        {cmd::kExit, "E&xit                     Alt+X"}}},
      {"&Manage",
       {{cmd::kRefreshDevice, "Re&fresh Device"},
        {cmd::kProperties, "&Properties"},
        {cmd::kEditNotes, "&Edit Notes"},
        {0, ""},
        {-1, "Add &New ..."},
        {cmd::kAddDevice, "&Device"},
        {cmd::kAddFolder, "&Folder"},
        {-2, ""},
        {0, ""},
        {cmd::kWebpage, "&Webpage"},
        {cmd::kTelnetSsh, "&Telnet / SSH Session"},
        {0, ""},
        {-1, "&Advanced"},
        {cmd::kReboot, "Re&boot"},
        {cmd::kUploadFirmware, "&Upload Firmware"},
        {0, ""},
        {cmd::kChangeDetectionType, "Change Detection T&ype"},
        {cmd::kAssignMultipleIp, "Assign &IP to Multiple Devices"},
        {cmd::kSaveDiagnostics, "&Save Device Diagnostics Data"},
        {-2, ""},
        {-1, "&Configuration"},
        {cmd::kLoadConfiguration, "&Load"},
        {cmd::kSaveConfiguration, "&Save"},
        {cmd::kResetFactoryDefault, "&Reset to Factory Default"},
        {-2, ""},
        {-1, "&Tracker"},
        {cmd::kTrackerOn, "ON"},
        {cmd::kTrackerOff, "OFF"},
        {-2, ""},
        {0, ""},
        {cmd::kRename, "&Rename"},
        {cmd::kMove, "&Move"},
        {cmd::kDelete, "&Delete"},
        {0, ""},
        {cmd::kSelectAll, "Select All                  Ctrl + A"}}},
      {"&View",
       {{cmd::kViewToolbar, "&Toolbar", wxITEM_CHECK},
        {cmd::kLabelToolbarButtons, "&Label Toolbar Buttons", wxITEM_CHECK},
        {cmd::kViewStatusBar, "&Status bar", wxITEM_CHECK}}},
      {"&Tools",
       {{cmd::kRefreshAll, "&Refresh All"},
        {cmd::kScanNetwork, "&Scan Network"},
        {cmd::kCheckForUpdates, "&Check for Updates ..."},
        {0, ""},
        {-1, "&Log File"},
        {cmd::kViewLog, "&View"},
        {cmd::kLogSettings, "&Settings ..."},
        {-2, ""},
        {-1, "&Applications"},
        {cmd::kCustomizeApplications, "&Customize ..."},
        {-2, ""},
        {0, ""},
        {cmd::kOptions, "&Options ... "}}},
      {"&Help",
       {{cmd::kHelpContents, "Help &Contents            F1"},
        {cmd::kHelpSearch, "&Search"},
        {0, ""},
        {cmd::kDocumentation, "&Documentation ..."},
        {0, ""},
        {cmd::kAbout, "&About Lanterhold ..."}}},
  };
  return menus;
}

}  // namespace

CMainFrame* CMainFrame::Instance() { return gMainFrame; }

// The modal dialogs of the whole program, innermost last. A session end waits until their
// loops have returned; when the last one has gone, the keyboard goes back to the active view.
class CMainFrame::ModalWatch : public wxModalDialogHook {
 public:
  explicit ModalWatch(CMainFrame& frame) : frame_(frame) { Register(); }
  ~ModalWatch() override { Unregister(); }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;
  const std::vector<wxDialog*>& Open() const { return open_; }

 protected:
  int Enter(wxDialog* dialog) override {
    if (open_.empty()) frame_.focusBackAfterDialogs_ = frame_.Owns(dialog);
    open_.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    const auto last = std::find(open_.rbegin(), open_.rend(), dialog);
    if (last != open_.rend()) open_.erase(std::next(last).base());
    if (open_.empty()) frame_.AfterModalDialogs();
  }

 private:
  CMainFrame& frame_;
  std::vector<wxDialog*> open_;
};

CMainFrame::CMainFrame(ConsoleGlobals& globals, MainFrameDeps deps)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(950, 700)),
      globals_(globals),
      deps_(std::move(deps)),
      bus_(deps_.bus ? *deps_.bus : ConsoleBus()),
      broadcaster_(bus_),
      core_(*this,
            MainFrameObjects{&globals.Settings, &globals.EventLog, &globals.NotesFile, &globals.DeviceTable,
                             &broadcaster_, deps_.library, deps_.files, &BusyFlag(), deps_.libraryPaths,
                             deps_.defaultSessionPath, deps_.defaultNotesPath},
            deps_.timings),
      refresh_(globals, *this),
      timer_(this),
      endSessionTimer_(this) {}

CMainFrame::~CMainFrame() {
  globals_.DeviceTable.SetStatusListener(nullptr);
  modalWatch_.reset();
  if (polling_) {
    // A worker still running keeps its parts; it reaches no window from now on.
    polling_->window.Detach();
    // A running locator ends now rather than after its thirty seconds.
    if (polling_->switches) polling_->switches->StopLocators();
    FamilyLayers layers;
    layers.ambrelle = &globals_.Ambrelle;
    globals_.DeviceTable.SetFamilyLayers(layers);
  }
  busListener_.reset();
  dragDrop_.reset();
  sessionCommands_.reset();
  // The views go while the redraw they call is still there.
  if (splitter_) splitter_->Destroy();
  splitter_ = nullptr;
  if (globals_.StatusBar.bar == statusBar_) globals_.StatusBar.bar = nullptr;
  if (gMainFrame == this) gMainFrame = nullptr;
  TheViews() = ConsoleViews{};
}

bool CMainFrame::Show(bool show) {
  if (show) PrepareFirstShow(*this);
  return wxFrame::Show(show);
}

bool CMainFrame::OnCreate() { return CreateWindows() && InitMainFrame(); }

bool CMainFrame::CreateWindows() {
  CreateMenus();
  if (!CreateClient()) {
    Destroy();
    return false;
  }
  CreateToolbar();
  statusBar_ = new CLHStatusBar(this, deps_.boxes);
  SetStatusBar(statusBar_);
  globals_.StatusBar.bar = statusBar_;
  // The tree's first update, once the panes it writes exist: the start-up sequence builds it.
  views_.tree->InitialUpdate();

  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    if (event.GetActive()) NoteCommandWindow(this);
    event.Skip();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    if (&e.GetTimer() == &endSessionTimer_) {
      if (core_.Closed()) {
        endSessionTimer_.Stop();
      } else if (endSessionAfterDialogs_) {
        EndSessionAfterDialogs();
      } else {
        // A box the operation waits on would hold the close off for ever.
        DismissOpenBoxes();
      }
      return;
    }
    OnMainTimer();
  });
  // The view the user works in, by the focus; a dialog's controls are not of this window.
  Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& e) {
    if (wxWindow* view = ViewOf(e.GetWindow())) activeView_ = view;
    e.Skip();
  });
  modalWatch_ = std::make_unique<ModalWatch>(*this);
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { OnCommand(cmd::FromWx(e.GetId())); });
  Bind(wxEVT_QUERY_END_SESSION, [this](wxCloseEvent& e) {
    if (!core_.OnQueryEndSession(true)) e.Veto();
  });
  Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) { core_.OnEndSession(true); });
  Bind(EVT_LH_REGISTERED_MESSAGE, &CMainFrame::OnRegisteredMessage, this);
  Bind(wxEVT_SHOW, &CMainFrame::OnFirstShow, this);
  if (!deps_.dialogs) {
    ownDialogs_ = std::make_unique<StockCommandDialogs>(globals_, deps_.boxes);
    deps_.dialogs = ownDialogs_.get();
  }
  if (deps_.builtInPrograms.programFolder.empty()) deps_.builtInPrograms = BuiltInPrograms::Find();
  sessionCommands_ = std::make_unique<CSessionCommands>(*this, *deps_.dialogs, deps_.builtInPrograms);
  dragDrop_ = std::make_unique<CDragDrop>(*this);
  deviceCommands_ = std::make_unique<CDeviceCommands>(
      *this, *deps_.dialogs, deps_.boxes, deps_.builtInPrograms.programFolder, deps_.builtInPrograms.telnetClient);
  // Commands 1012 to 32767 keep their numbers, the ones above are mapped below 0x5000.
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { deviceCommands_->OnUpdateCommands(e); }, 1012, 0x3FFF);
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { deviceCommands_->OnUpdateCommands(e); }, cmd::ToWx(0x8000),
      cmd::ToWx(32876));
  // The Applications submenu follows the shortcut lists whenever a menu opens.
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
    if (e.GetMenu() != ApplicationsSubmenu(GetMenuBar())) sessionCommands_->BuildApplicationsMenu();
    e.Skip();
  });

  gMainFrame = this;
  globals_.DeviceTable.SetStatusListener([this] { OnDeviceStatusChanged(); });
  busListener_ = std::make_unique<WindowBusListener>(this, bus_);
  if (deps_.deviceServers) {
    polling_ = MakePollingParts(
        *this, globals_, deps_.boxes, deps_.deviceServers, deps_.secureInfo, BusyFlag(), deps_.defaultSessionPath,
        [this] { return core_.OnMainTimerClose(); }, deps_.deviceServerTimings, deps_.pollingTimings,
        deps_.ioLinkMasters, deps_.switches, deps_.switchTimings, deps_.ioLinkTimings);
    FamilyLayers layers;
    layers.ambrelle = &globals_.Ambrelle;
    layers.deviceServers = &polling_->deviceServers;
    if (deps_.ioLinkMasters) layers.ioLink = &polling_->ioLink;
    layers.switches = polling_->switches.get();
    globals_.DeviceTable.SetFamilyLayers(layers);
  }
  return true;
}

bool CMainFrame::InitMainFrame() {
  if (!core_.InitMainFrame()) return false;
  // The list's first update follows the window's creation, so it shows the loaded session.
  views_.list->InitialUpdate();
  return true;
}

void CMainFrame::StartUp() {
  starting_ = true;
  const bool started = InitMainFrame();
  starting_ = false;
  if (!started || core_.Closed()) return;
  Show();
  if (endSessionAfterStart_) EndSession();
}

void CMainFrame::EndSession() {
  sessionEnding_ = true;
  // Nothing is saved before the settings and the session have been read.
  if (starting_) {
    endSessionAfterStart_ = true;
    return;
  }
  // Closing now would destroy the window under the code that waits.
  if (waiting_ > 0) {
    endSessionAfterWait_ = true;
    return;
  }
  // Nor under a modal dialog: its loop runs inside the command that showed it.
  if (OpenModalDialogs() > 0) {
    endSessionAfterDialogs_ = true;
    EndSessionAfterDialogs();
    if (!endSessionTimer_.IsRunning()) endSessionTimer_.Start(250);
    return;
  }
  core_.OnEndSession(true);
  if (!core_.Closed() && !endSessionTimer_.IsRunning()) endSessionTimer_.Start(250);
}

void CMainFrame::CreateMenus() {
  auto* bar = new wxMenuBar;
  for (const auto& [title, items] : MainMenu()) {
    auto* menu = new wxMenu;
    std::vector<wxMenu*> open = {menu};
    std::vector<wxString> openTitles;
    for (const MenuItem& item : items) {
      wxMenu* into = open.back();
      if (item.command == -1) {
        open.push_back(new wxMenu);
        openTitles.push_back(item.text);
      } else if (item.command == -2) {
        wxMenu* sub = open.back();
        open.pop_back();
        open.back()->AppendSubMenu(sub, openTitles.back());
        openTitles.pop_back();
      } else if (item.command == 0) {
        into->AppendSeparator();
      } else {
        into->Append(cmd::ToWx(item.command), item.text, wxEmptyString, item.kind);
      }
    }
    bar->Append(menu, title);
  }
  SetMenuBar(bar);
  bar->Check(cmd::ToWx(cmd::kViewToolbar), true);
  bar->Check(cmd::ToWx(cmd::kViewStatusBar), true);
}

bool CMainFrame::CreateClient() {
  // Two columns, each of two rows: details on the left, tree over list on the right.
  splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  auto* left = new wxSplitterWindow(splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  auto* right = new wxSplitterWindow(splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  views_.treeDetails = new CLHTreeDetailsView(left, &globals_.Settings);
  views_.listDetails = new CLHListDetailsView(left, &globals_.Settings);
  views_.tree = new CLHTreeView(right, refresh_);
  views_.list = new CLHListView(right, refresh_);
  if (!views_.treeDetails || !views_.listDetails || !views_.tree || !views_.list) {
    splitter_->Destroy();
    splitter_ = nullptr;
    return false;
  }
  left->SplitHorizontally(views_.treeDetails, views_.listDetails, 350);
  right->SplitHorizontally(views_.tree, views_.list, 350);
  splitter_->SplitVertically(left, right, 230);
  // A pane lower than this cannot hold a list's header and scroll bars: GTK refuses to lay it out.
  for (wxSplitterWindow* s : {left, right, splitter_}) s->SetMinimumPaneSize(FromDIP(kMinPaneHeight));
  TheViews() = views_;
  views_.treeDetails->SetFocus();
  activeView_ = views_.treeDetails;
  return true;
}

void CMainFrame::CreateToolbar() {
  toolBar_ = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TOP);
  toolBar_->SetToolBitmapSize(wxSize(32, 32));
}

void CMainFrame::SetupToolbar() {
  toolBar_->ClearTools();
  for (const ToolbarItem& item : kToolbar) {
    if (item.command == 0) {
      toolBar_->AddSeparator();
      continue;
    }
    const wxBitmap image = ToolbarImage(item);
    toolBar_->AddTool(cmd::ToWx(item.command), item.label, image, wxBitmap(image.ConvertToImage().ConvertToDisabled()),
                      wxITEM_NORMAL, item.label);
  }
  toolBar_->Realize();
}

void CMainFrame::SetToolbarButtonSize(bool labels) {
  buttonSize_ = labels ? wxSize(kToolbarButtonWithLabels, kToolbarButtonWithLabels)
                       : wxSize(kToolbarButtonPlain, kToolbarButtonPlain);
  long style = toolBar_->GetWindowStyleFlag();
  style = labels ? (style | wxTB_TEXT) : (style & ~static_cast<long>(wxTB_TEXT));
  toolBar_->SetWindowStyleFlag(style);
  toolBar_->SetToolBitmapSize(wxSize(32, 32));
  toolBar_->Realize();
  // The buttons are at least that tall; the toolkit's padding may make them taller.
  toolBar_->SetMinSize(wxSize(-1, buttonSize_.y));
  toolBar_->InvalidateBestSize();
}

void CMainFrame::FitToolbarWidth() {
  // Every button in sight: no tool of the first window behind the overflow arrow.
  const int needed = toolBar_->GetBestSize().x + (GetSize().x - GetClientSize().x);
  if (GetSize().x < needed) SetSize(needed, GetSize().y);
}

void CMainFrame::ApplyToolbarLabels(bool labels) {
  // Hidden and shown again around the change, so the frame lays the toolbar out anew.
  const bool shown = toolBar_->IsShown();
  toolBar_->Hide();
  globals_.Settings.LabelToolbarButtons = labels ? 1 : 0;
  SetToolbarButtonSize(labels);
  GetMenuBar()->Check(cmd::ToWx(cmd::kLabelToolbarButtons), labels);
  toolBar_->Show(shown);
  // The first window opens wide enough for its toolbar; a shown one keeps the user's size.
  if (!IsShown()) FitToolbarWidth();
  SendSizeEvent();
}

void CMainFrame::OnLabelToolbarButtons() { ApplyToolbarLabels(globals_.Settings.LabelToolbarButtons == 0); }

void CMainFrame::LoadAccelerators() {
  const wxAcceleratorEntry entries[] = {
      {wxACCEL_CTRL, 'A', cmd::ToWx(cmd::kSelectAll)},     {wxACCEL_NORMAL, WXK_F1, cmd::ToWx(cmd::kHelpContents)},
      {wxACCEL_NORMAL, WXK_F6, cmd::ToWx(cmd::kNextPane)}, {wxACCEL_NORMAL, WXK_TAB, cmd::ToWx(cmd::kNextPane)},
      {wxACCEL_SHIFT, WXK_F6, cmd::ToWx(cmd::kPrevPane)},  {wxACCEL_SHIFT, WXK_TAB, cmd::ToWx(cmd::kPrevPane)},
      {wxACCEL_ALT, 'X', cmd::ToWx(cmd::kExit)},
  };
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(entries)), entries));
}

void CMainFrame::OnCommand(int command) {
  if (sessionCommands_ && sessionCommands_->OnCommand(command)) return;
  if (deviceCommands_ && deviceCommands_->OnCommand(command)) return;
  switch (command) {
    case cmd::kExit: OnCloseMainFrame(); break;
    case cmd::kProperties: OnProperties(); break;
    case cmd::kLabelToolbarButtons: OnLabelToolbarButtons(); break;
    case cmd::kViewToolbar:
      toolBar_->Show(!toolBar_->IsShown());
      GetMenuBar()->Check(cmd::ToWx(cmd::kViewToolbar), toolBar_->IsShown());
      SendSizeEvent();
      break;
    case cmd::kViewStatusBar:
      statusBar_->Show(!statusBar_->IsShown());
      GetMenuBar()->Check(cmd::ToWx(cmd::kViewStatusBar), statusBar_->IsShown());
      SendSizeEvent();
      break;
    case cmd::kNextPane: OnNextPane(); break;
    case cmd::kPrevPane: OnPrevPane(); break;
    case cmd::kAbout: ShowAboutBox(this); break;
    case cmd::kRefreshAll:
      if (polling_) polling_->controller.OnRefreshAll();
      break;
    case cmd::kRefreshDevice:
      if (polling_) polling_->controller.OnRefreshDevices();
      break;
    case cmd::kScanNetwork:
      if (polling_) polling_->controller.OnScanNetwork();
      break;
    case cmd::kOptions: OnOptions(); break;
    case cmd::kLogSettings: {
      CLogSettingsDlg dlg(this, globals_, deps_.boxes);
      dlg.ShowModal();
      break;
    }
    case cmd::kDocumentation: {
      CDocumentationDlg dlg(this, GetProgramPath(kDocsFolder), DocumentationServer(globals_.Settings.SettingsPath()),
                            deps_.boxes);
      dlg.ShowModal();
      break;
    }
    default: break;
  }
}

wxWindow* CMainFrame::ViewOf(wxWindow* window) const {
  for (wxWindow* view :
       std::initializer_list<wxWindow*>{views_.treeDetails, views_.tree, views_.listDetails, views_.list}) {
    for (wxWindow* w = window; w != nullptr && view != nullptr; w = w->GetParent()) {
      if (w == view) return view;
    }
  }
  return nullptr;
}

wxWindow* CMainFrame::ActiveView() const {
  // Focus inside a view makes it the active one; focus anywhere else, or none (a dialog has
  // just closed), leaves the last.
  if (wxWindow* focused = ViewOf(wxWindow::FindFocus())) activeView_ = focused;
  return activeView_;
}

void CMainFrame::SetActiveView(wxWindow* view) {
  if (wxWindow* known = ViewOf(view)) activeView_ = known;
}

int CMainFrame::OpenModalDialogs() const { return modalWatch_ ? static_cast<int>(modalWatch_->Open().size()) : 0; }

bool CMainFrame::Owns(wxWindow* dialog) const {
  const wxWindow* focus = wxWindow::FindFocus();
  if (focus != nullptr) return wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == this;
  wxWindow* parent = dialog ? dialog->GetParent() : nullptr;
  return parent != nullptr && wxGetTopLevelParent(parent) == this;
}

void CMainFrame::AfterModalDialogs() {
  if (!focusBackAfterDialogs_) return;
  focusBackAfterDialogs_ = false;
  // Once the dialog has gone; a command that asks again meanwhile keeps the keyboard there.
  CallAfter([this] {
    if (OpenModalDialogs() > 0 || core_.Closed() || IsBeingDeleted() || !IsShown()) return;
    if (wxWindow* view = ActiveView()) view->SetFocus();
  });
}

void CMainFrame::EndSessionAfterDialogs() {
  if (OpenModalDialogs() == 0) {
    if (waiting_ > 0) return;
    endSessionAfterDialogs_ = false;
    EndSession();
    return;
  }
  DismissOpenBoxes();
  for (wxDialog* dialog : modalWatch_->Open()) {
    // The progress window ends with its work; the others wait for an answer nobody will give.
    if (dynamic_cast<CProgressCtrlDlg*>(dialog) == nullptr && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }
}

void CMainFrame::MovePane(int step) {
  // Round the four panes: tree detail, tree, list detail, list.
  wxWindow* order[] = {views_.treeDetails, views_.tree, views_.listDetails, views_.list};
  wxWindow* active = ActiveView();
  for (int i = 0; i < 4; ++i) {
    if (order[i] == active) {
      activeView_ = order[(i + step + 4) % 4];
      activeView_->SetFocus();
      return;
    }
  }
}

void CMainFrame::OnNextPane() { MovePane(1); }

void CMainFrame::OnPrevPane() { MovePane(-1); }

void CMainFrame::OnMainTimer() {
  // The waits let the window paint; a tick inside one would run the timer's work nested in
  // the code that waits. The next tick after the wait does it.
  if (waiting_ > 0) return;
  if (polling_) {
    polling_->controller.OnMainTimer();
  } else {
    core_.OnMainTimerClose();
  }
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    core_.OnCloseMainFrame();
    if (!core_.Closed()) event.Veto();
    return;
  }
  // Forced: no question, and nothing can wait.
  core_.OnEndSession(true);
  if (!core_.Closed()) CloseWindow();
}

void CMainFrame::OnRegisteredMessage(RegisteredMessageEvent& event) {
  if (IsBeingDeleted()) return;
  // A message that came during a wait runs after it, never nested in the code that waits.
  if (waiting_ > 0) {
    heldMessages_.push_back(event.Message());
    return;
  }
  core_.OnRegisteredMessage(event.Message());
}

void CMainFrame::OnFirstShow(wxShowEvent& event) {
  event.Skip();
  if (!event.IsShown() || firstShown_) return;
  firstShown_ = true;
  // The window rectangle and the column widths, once the device list is first shown.
  CallAfter([this] { globals_.Settings.LoadAppSettings(this, ListView(), 2); });
}

void CMainFrame::SetStatusPaneText(int pane, const std::string& text, bool repaint) {
  if (!wxIsMainThread()) {
    CallAfter([this, pane, text, repaint] { SetStatusPaneText(pane, text, repaint); });
    return;
  }
  if (statusBar_ == nullptr || CLHStatusBar::PaneIndex(pane) < 0) return;
  statusBar_->SetPaneText(pane, text);
  if (repaint) {
    statusBar_->Refresh(true);
    statusBar_->Update();
  }
}

std::string& CMainFrame::GetDefaultBrowser(std::string& path) { return ::lh::console::GetDefaultBrowser(path); }

bool CMainFrame::ShowSplash(int milliseconds) {
  return CSplashScr::ShowSplash(milliseconds, kSplashPictureId, this) == 1;
}

void CMainFrame::Wait(std::chrono::milliseconds duration) { Wait(duration, nullptr); }

void CMainFrame::Wait(std::chrono::milliseconds duration, wxWindow* shown) {
  // The main thread waits; the splash, a notice and the panes stay drawn meanwhile.
  const auto end = std::chrono::steady_clock::now() + duration;
  ++waiting_;
  YieldWhile(shown, [end] { return std::chrono::steady_clock::now() < end; });
  LeaveWait();
}

void CMainFrame::LeaveWait() {
  if (--waiting_ > 0) return;
  for (msgbus::BusMessage& message : heldMessages_)
    wxQueueEvent(this, new RegisteredMessageEvent(EVT_LH_REGISTERED_MESSAGE, std::move(message)));
  heldMessages_.clear();
  if (endSessionAfterWait_) {
    endSessionAfterWait_ = false;
    CallAfter([this] { EndSession(); });
  }
}

void CMainFrame::ShowBox(const std::string& text, const std::string& title, BoxIcon icon) {
  if (deps_.boxes) deps_.boxes->ShowMessageBox(text, title, icon);
}

bool CMainFrame::AskYesNo(const std::string& text, const std::string& title) {
  if (deps_.askYesNo) return deps_.askYesNo(text, title);
  return AskBox(this, text, title, wxYES_NO | wxICON_QUESTION) == wxID_YES;
}

void CMainFrame::RecordTreeView() { TheViews().tree = views_.tree; }

void CMainFrame::RebuildTree() { refresh_.RefreshTree(); }

void CMainFrame::RebuildList() { refresh_.RebuildDeviceList(); }

void CMainFrame::OnDeviceStatusChanged() {
  // One redraw for a burst of changes (a polling cycle, a command over several devices); it
  // goes with the window when the window goes first.
  if (statusRedrawQueued_.exchange(true)) return;
  CallAfter([this] {
    statusRedrawQueued_ = false;
    globals_.DeviceTable.RecountChildDevices();
    refresh_.UpdateTreeCounts();
    refresh_.RebuildDeviceList();
  });
}

void CMainFrame::PostCommand(int command) { wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, cmd::ToWx(command))); }

void CMainFrame::BeginListDrag() {
  if (dragDrop_) dragDrop_->BeginListDrag();
}

void CMainFrame::BeginTreeDrag() {
  if (dragDrop_) dragDrop_->BeginTreeDrag();
}

void CMainFrame::StartTimer(int milliseconds) { timer_.Start(milliseconds); }

void CMainFrame::StopTimer() { timer_.Stop(); }

void CMainFrame::EnableWindow(bool enable) { Enable(enable); }

void CMainFrame::RedrawNow() {
  Refresh();
  Update();
}

void CMainFrame::CloseWindow() {
  // Off the bus first: the broadcast that follows the close is for the other consoles.
  busListener_.reset();
  timer_.Stop();
  endSessionTimer_.Stop();
  if (PropertiesOpener* properties = GetPropertiesOpener()) properties->CloseAllProperties(kPropertiesWorkWait);
  if (globals_.StatusBar.bar == statusBar_) globals_.StatusBar.bar = nullptr;
  if (gMainFrame == this) gMainFrame = nullptr;
  Destroy();
}

SettingsFrame::Rect CMainFrame::GetScreenRect() const {
  const wxRect r = wxFrame::GetScreenRect();
  return Rect{r.GetLeft(), r.GetTop(), r.GetLeft() + r.GetWidth(), r.GetTop() + r.GetHeight()};
}

void CMainFrame::SetScreenRect(const Rect& rect) {
  SetSize(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void CMainFrame::Minimize() { Iconize(true); }

}  // namespace lh::console
