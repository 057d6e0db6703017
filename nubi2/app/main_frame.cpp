/*
 * Runs the terminal's main window: a notebook of port pages, the menus, the command line and the
 * shutdown. Menu, toolbar and accelerator events of the frame end in CMainFrame::OnMenu, which
 * handles frame-wide commands itself, posts others to every page through Broadcast and hands the
 * rest to the active page. Pages ask for closing and status changes through CallAfter and queued
 * events, which the event loop handles later. The frame and its pages share one AppState, from
 * which a page copies its starting values when it is created. A port is closed through Shutdown
 * before its page is destroyed.
 */
#include "main_frame.hpp"

#include "command_line.hpp"
#include "help_pages.hpp"

#include <wx/accel.h>
#include <wx/aui/auibook.h>
#include <wx/aui/dockart.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/wrapsizer.h>
#include <filesystem>

namespace nubi2 {

wxDEFINE_EVENT(EVT_NUBI_SET_PANE, wxCommandEvent);

namespace {

enum : int {
  ID_SEND_ALL = 32826,
  ID_STOP_SENDING_ALL = 57681,
  ID_RECEIVE_ALL = 32825,
  ID_STOP_RECEIVING_ALL = 57682,
  ID_CLEAR_ALL = 32827,
  ID_CHANGE_VIEW_ALL = 32829,
  ID_TOOLBARS_ALL = 57670,
  ID_STATUSBARS_ALL = 57672,
  ID_ABOUT = 57664,
  ID_EXIT = 57665,
  ID_PREFERENCES = 57686,
  ID_LOG_TO_FILE = 57677,
  ID_SHOW_CRLF = 32799,
  ID_HEX_DISPLAY = 57687,
  ID_LINE_FEEDS = 57689,
  ID_TEST_DATA = 57684,
  ID_CLOSE_ALL = 32796,
  ID_HELP_CONTENTS = 32804,
  ID_ARRANGE_ICONS = 57649,
  ID_NEXT_PANE = 57680,
  ID_FRAME_TOOLBAR = 59392,
  ID_FRAME_STATUS_BAR = 59393,
};

// A tool of a toolbar; id 0 stands for a separator.
struct Tool {
  int id;
  const char* label;
  const char* tip;
};

// An empty entry {} has id 0 and null texts, so the loops that build the toolbars must test the id
// before they touch the label.
const Tool kFrameTools[] = {{ID_OPEN_PORT, "Open", "Open Port"},
                            {},
                            {ID_SEND_ALL, "Send", "Send ( All )"},
                            {ID_STOP_SENDING_ALL, "Stop Send", "Stop Sending ( All )"},
                            {},
                            {ID_RECEIVE_ALL, "Receive", "Receive ( All )"},
                            {ID_STOP_RECEIVING_ALL, "Stop Receive", "Stop Receiving ( All )"},
                            {},
                            {ID_CLEAR_ALL, "Clear", "Clear Screen ( All )"},
                            {ID_CHANGE_VIEW_ALL, "Views", "Change View ( All )"},
                            {},
                            {ID_TOOLBARS_ALL, "Toolbars", "Toolbars of all windows"},
                            {ID_STATUSBARS_ALL, "Status", "Status bars of all windows"},
                            {},
                            {ID_ABOUT, "About", "About Nubi2"}};
const Tool kChildTools[] = {{ID_OPEN_CLOSE, "Open/Close", "Open / Close"},
                            {ID_LOOPBACK, "Loopback", "Loopback"},
                            {},
                            {ID_DTR, "DTR", "DTR"},
                            {ID_RTS, "RTS", "RTS"},
                            {},
                            {ID_SEND, "Send", "Send"},
                            {ID_RECEIVE, "Receive", "Receive"},
                            {},
                            {ID_CLEAR_SCREEN, "Clear", "Clear Screen"},
                            {ID_CHANGE_VIEW, "View", "Change View"},
                            {},
                            {ID_SAVE_AS, "Save As", "Save As"},
                            {ID_PRINT, "Print", "Print"}};

// Commands that act on a serial line, which a TCP connection has not.
const int kComOnlyCommands[] = {
    ID_PNP_ID_TEST,    ID_LOOPBACK_TEST,  ID_SEND_IMMEDIATE,   ID_SET_XON,        ID_SET_XOFF,       ID_BREAK_ON,
    ID_BREAK_OFF,      ID_SET_TOGGLE_LOW, ID_CLEAR_TOGGLE_LOW, ID_PURGE_TX_ABORT, ID_PURGE_TX_CLEAR, ID_PURGE_RX_ABORT,
    ID_PURGE_RX_CLEAR, ID_PORT_SETTINGS,  ID_MISC_SETTINGS,    ID_TIMEOUTS,       ID_EVENTS,         ID_QUEUE_SIZE};

// Indexed by Pane: the position here is the number that SetPane sends, 0 to 10, and that shown_
// uses. The loops and range checks in LayoutPanes, OnSetPane and PaneText hold the same count, so
// a new lamp has to change all of them.
const char* const kPaneTexts[] = {"OPEN", "CTS", "DSR", "CD", "RTS", "DTR", "RING", "LPBK", "BRK", "XOFF", "TGL"};
// Indexed by the state value sent with Pane::State; OnSetPane accepts 0 to STATE_CONNECTING and
// shows an empty text for anything else.
const char* const kStateTexts[] = {"Not Ready",
                                   "Ready",
                                   "Sending...",
                                   "Receiving...",
                                   "Sending & Receiving...",
                                   "Sending ASCII File...",
                                   "Receiving ASCII File...",
                                   "Sending & Receiving ASCII Files...",
                                   "Receiving ASCII File... & Sending...",
                                   "Sending ASCII File... & Receiving...",
                                   "Connecting..."};

}  // namespace

// The frame's notebook: its pages gathered in one tab control, or tiled in tab controls of one
// size.
class CPortBook : public wxAuiNotebook {
 public:
  CPortBook(wxWindow* parent, long style) : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style) {
    // Tiles follow the notebook's size (the frame gets its size from the window manager only
    // once it is on the screen, and later when the user resizes it) until the pages are
    // gathered again or the user drags a tab elsewhere.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      // tiledFor_ is the size of the last tiling, so size events that change nothing start no new
      // one. After a tiling that had to wait it is wxDefaultSize, which differs from a real client
      // size, and the next size event tries again.
      if (GetClientSize() != tiledFor_) Retile();
    });
    Bind(wxEVT_AUINOTEBOOK_DRAG_DONE, [this](wxAuiNotebookEvent& e) {
      e.Skip();
      // A dragged tab means the layout is now the user's; later resizes and closed pages leave it
      // alone.
      tiling_ = 0;
    });
  }

  // The tiles made anew (later, once) for the size and the pages there are now.
  void Retile() {
    // retiling_ folds a burst of requests into one pending call. The caller may still be inside a
    // size event or a page removal, so the work waits for CallAfter; tiling_ is read again there
    // because a drag or Gather may have ended the tiling meanwhile.
    if (!tiling_ || retiling_) return;
    retiling_ = true;
    CallAfter([this] {
      retiling_ = false;
      if (tiling_) Tile(tiling_ == 'H');
    });
  }

  // Every page in one tab control.
  void Gather() {
    tiling_ = 0;
    GatherPages();
  }

  // Side by side (in columns), or one above the other (in rows), each page in a tab control
  // of its own. Lines are added while the tiles would be smaller than a page can show itself
  // in; every tile has the same size, the last line's tiles too, however few they are.
  void Tile(bool oneAboveTheOther) {
    // Recorded even when the tiling below has to wait, because Retile takes the direction from
    // here.
    tiling_ = oneAboveTheOther ? 'H' : 'V';
    const wxSize client = GetClientSize();
    const int count = static_cast<int>(GetPageCount());
    // Too small to tile (not yet laid out): done once the notebook has its size.
    if (count < 2 || client.x < kLeastTile.x || client.y < kLeastTile.y) {
      tiledFor_ = wxDefaultSize;
      return;
    }
    tiledFor_ = client;
    wxWindow* active = GetCurrentPage();
    wxAuiDockArt* art = m_mgr.GetArtProvider();
    const int sash = art->GetMetric(wxAUI_DOCKART_SASH_SIZE);
    const int border = art->GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE);
    // Along a line (a column when side by side) and across the lines.
    const int along = oneAboveTheOther ? client.x : client.y;
    const int across = oneAboveTheOther ? client.y : client.x;
    const int leastAcross = oneAboveTheOther ? kLeastTile.y : kLeastTile.x;
    // Room for `parts` tiles in `length`, each dock with a sash after it and a border around.
    auto share = [&](int length, int parts) { return std::max(1, (length - parts * (sash + 2 * border)) / parts); };
    // Example: 5 pages side by side in 800 by 600, with a sash of 4 and a border of 1. One tile a
    // line means 5 lines of (800 - 5 * 6) / 5 = 154, below the least 180; two a line means 3 lines
    // of (800 - 3 * 6) / 3 = 260, which fits. The search also ends once all pages are in one line,
    // however narrow that is.
    int perLine = 1;
    while (perLine < count && share(across, (count + perLine - 1) / perLine) < leastAcross) ++perLine;
    const int lines = (count + perLine - 1) / perLine;
    // The last tile of a line has no sash after it, so one sash is added to the length before
    // sharing: in the example (604 - 2 * 6) / 2 = 296, and each tile is 260 wide and 296 high.
    const int tileAlong = share(along + sash, perLine);
    const int tileAcross = share(across, lines);
    const wxSize tile = oneAboveTheOther ? wxSize(tileAlong, tileAcross) : wxSize(tileAcross, tileAlong);

    int controls = 0;
    const wxAuiPaneInfoArray& panes = m_mgr.GetAllPanes();
    // The manager also holds the notebook's dummy pane, which is no tab control and is left out of
    // the count. Equal numbers are taken as one page per control; then the pages stay in their
    // controls and only the docks are redone.
    for (size_t i = 0; i < panes.GetCount(); ++i) controls += panes.Item(i).window != m_dummyWnd;
    if (controls != count) {
      GatherPages();
      // Each split takes one tile's room at once: halving what is left, as a split does by
      // default, squeezes the later tab controls below nothing.
      splitSize_ = tile;
      // Page 0 keeps the tab control that GatherPages left; each later page is split off into one
      // of its own. CalculateNewSplitSize returns splitSize_ while the loop runs.
      for (int i = 1; i < count; ++i) Split(static_cast<size_t>(i), oneAboveTheOther ? wxBOTTOM : wxRIGHT);
      splitSize_ = wxDefaultSize;
    }
    // The controls are docked anew, a dock row a line, in page order. Docks keep their size
    // once made: the tiles go to the other layer, where the docks are new and take their
    // panes' size whole. The tiles of a short last line keep their size and place instead of
    // sharing the line.
    layer_ = 1 - layer_;
    // wxAUI limits a new dock to a share of the window by default; at 1.0 a line may take the full
    // tile size.
    m_mgr.SetDockSizeConstraint(1.0, 1.0);
    const bool shortLast = count % perLine != 0;
    for (int i = 0; i < count; ++i) {
      wxAuiTabCtrl* ctrl = nullptr;
      int at = 0;
      if (!FindTab(GetPage(static_cast<size_t>(i)), &ctrl, &at)) continue;
      wxAuiPaneInfo& pane = m_mgr.GetPane(GetTabFrameFromTabCtrl(ctrl));
      if (!pane.IsOk()) continue;
      const int line = i / perLine, place = i % perLine;
      const bool fixed = shortLast && line == lines - 1;
      pane.Direction(oneAboveTheOther ? wxAUI_DOCK_TOP : wxAUI_DOCK_LEFT)
          .Layer(layer_)
          .Row(line)
          .Position(fixed ? place * (tileAlong + sash + 2 * border) : place)
          .PaneBorder(border > 0)
          .Resizable(!fixed)
          .BestSize(tile);
      pane.dock_proportion = 100000;
    }
    m_mgr.Update();
    // Removing, adding and splitting pages can move the selection, so the page that was current is
    // selected again.
    if (active && GetCurrentPage() != active) SetSelection(static_cast<size_t>(GetPageIndex(active)));
  }

 protected:
  wxSize CalculateNewSplitSize() override {
    // Outside the split loop in Tile splitSize_ is unset, and other splits get the notebook's own
    // size.
    return splitSize_ == wxDefaultSize ? wxAuiNotebook::CalculateNewSplitSize() : splitSize_;
  }

 private:
  // Takes all pages out and adds them again in the old order, which leaves a single tab control.
  // RemovePage does not destroy the window, so the list can hold the pages meanwhile. Removal runs
  // from the last index down so that the remaining indexes stay valid. It leaves tiling_ alone
  // because Tile calls it too.
  void GatherPages() {
    const size_t n = GetPageCount();
    std::vector<std::pair<wxWindow*, wxString>> pages;
    for (size_t i = 0; i < n; ++i) pages.emplace_back(GetPage(i), GetPageText(i));
    for (size_t i = n; i-- > 0;) RemovePage(i);
    for (auto& [w, text] : pages) AddPage(w, text, false);
  }

  // The smallest tile that shows a page's tab, some lines of its terminal and its status bar.
  const wxSize kLeastTile{180, 100};
  wxSize splitSize_ = wxDefaultSize;
  char tiling_ = 0;  // 'V' or 'H' while the pages are tiled
  wxSize tiledFor_ = wxDefaultSize;
  bool retiling_ = false;
  int layer_ = 0;
};

// ---- CPortMDIChildWnd ----

CPortMDIChildWnd::CPortMDIChildWnd(CMainFrame& frame, wxWindow* parent, const wxString& title)
    : wxPanel(parent, wxID_ANY), frame_(frame), title_(title) {
  // Flat buttons that wrap onto a second row in a narrow page rather than hide.
  toolbar_ = new wxPanel(this, wxID_ANY);
  auto* tools = new wxWrapSizer(wxHORIZONTAL);

  for (const Tool& t : kChildTools) {
    if (!t.id) {
      tools->AddSpacer(10);
      continue;
    }
    auto* b = new wxButton(toolbar_, WxId(t.id), t.label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    b->SetToolTip(t.tip);
    tools->Add(b, 0, wxALL, 2);
  }
  toolbar_->SetSizer(tools);
  toolbar_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { RouteCommand(CommandOf(e.GetId())); });

  status_ = new wxStatusBar(this, wxID_ANY, 0);
  // The bar is made without fields; LayoutPanes gives it at least the state field. This and the
  // handler for EVT_NUBI_SET_PANE come before the port window, so a pane set while that window is
  // being built finds both ready.
  LayoutPanes();
  Bind(EVT_NUBI_SET_PANE, &CPortMDIChildWnd::OnSetPane, this);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(toolbar_, 0, wxEXPAND);
  SetSizer(sizer);
  PortIoOptions options;
  // The port window starts from the frame's present defaults: line settings and the fill character
  // have to be in AppState before the page is created, as HandleCommandLine arranges.
  options.dcb = frame_.State().defaultDcb;
  options.fill = frame_.State().fill;
  options.fillChar = frame_.State().fillChar;
  wnd_ = new CPortWnd(this, *this, title, frame_.ChildSettings(), options);
  sizer->Add(wnd_, 1, wxEXPAND);
  sizer->Add(status_, 0, wxEXPAND);
  Layout();
}

CPortMDIChildWnd::~CPortMDIChildWnd() { Shutdown(); }

void CPortMDIChildWnd::Shutdown() {
  // Reached from ClosePage, the frame's closing, a posted WM_PORT_SHUTDOWN and the destructors;
  // shut_ lets the port be closed here only once. Afterwards OnMessage drops what Broadcast still
  // has queued.
  if (shut_ || !wnd_) return;
  shut_ = true;
  // The port window's threads end here; the panel goes with the page.
  wnd_->Io().Close();
}

bool CPortMDIChildWnd::RouteCommand(int id) { return wnd_ && wnd_->OnCommand(id); }

void CPortMDIChildWnd::OnMessage(int message) {
  if (!wnd_ || shut_) return;
  switch (message) {
    case WM_TOGGLE_TOOLBARS: wnd_->OnMessage(WM_TOGGLE_TOOLBAR); break;
    case WM_TOGGLE_STATUSBARS: wnd_->OnMessage(WM_TOGGLE_STATUSBAR); break;
    case WM_PORT_SHUTDOWN: Shutdown(); break;
    default: wnd_->OnMessage(message); break;
  }
}

void CPortMDIChildWnd::SetPane(Pane pane, int value) {
  // The event is queued rather than handled here: wxQueueEvent takes ownership of it and may be
  // called from another thread, while the status bar itself is touched only in OnSetPane, on the
  // main thread.
  auto* e = new wxCommandEvent(EVT_NUBI_SET_PANE);
  e->SetInt(static_cast<int>(pane));
  e->SetExtraLong(value);
  wxQueueEvent(this, e);
}

void CPortMDIChildWnd::OnSetPane(wxCommandEvent& e) {
  int i = e.GetInt();
  long value = e.GetExtraLong();
  if (i == static_cast<int>(Pane::State)) {
    state_ = value >= 0 && value <= STATE_CONNECTING ? kStateTexts[value] : "";
  } else if (i >= 0 && i <= 10) {
    shown_[i] = value != 0;
  } else {
    return;
  }
  LayoutPanes();
}

// Only the panes that are on are fields of the bar (a field of width 0 is drawn as a negative
// rectangle), then the state text, which takes the rest.
void CPortMDIChildWnd::LayoutPanes() {
  std::vector<int> widths;
  std::vector<wxString> texts;
  // With OPEN and RTS on, for example, the bar gets three fields: two as wide as their text plus
  // 14 pixels, then the state field with width -1, which stretches over the rest. Fields are
  // numbered by position, not by Pane, so every change rewrites all texts.
  for (int k = 0; k < 11; ++k) {
    if (!shown_[k]) continue;
    widths.push_back(status_->GetTextExtent(kPaneTexts[k]).x + 14);
    texts.emplace_back(kPaneTexts[k]);
  }
  widths.push_back(-1);
  texts.push_back(state_);
  if (status_->GetFieldsCount() != static_cast<int>(widths.size()))
    status_->SetFieldsCount(static_cast<int>(widths.size()));
  status_->SetStatusWidths(static_cast<int>(widths.size()), widths.data());
  for (size_t k = 0; k < texts.size(); ++k) status_->SetStatusText(texts[k], static_cast<int>(k));
}

// Gives the text of a lamp only while it is on, else an empty string; ContextMenu reads the
// loopback state this way.
wxString CPortMDIChildWnd::PaneText(Pane pane) const {
  int i = static_cast<int>(pane);
  if (i == static_cast<int>(Pane::State)) return state_;
  return i >= 0 && i <= 10 && shown_[i] ? wxString(kPaneTexts[i]) : wxString();
}

void CPortMDIChildWnd::ShowToolbar(bool shown) {
  toolbar_->Show(shown);
  // Showing or hiding a child does not move its siblings; Layout shares out the room again.
  Layout();
}

void CPortMDIChildWnd::ShowStatusBar(bool shown) {
  status_->Show(shown);
  Layout();
}

void CPortMDIChildWnd::CloseChild() {
  // ClosePage destroys this page, so it must not run while one of the page's own methods is still
  // on the stack. The call is queued on the frame, which outlives the page, and not on the page
  // itself.
  frame_.CallAfter([f = &frame_, w = this] { f->ClosePage(w); });
}

void CPortMDIChildWnd::FrameCommand(int id) { frame_.Command(id); }

void CPortMDIChildWnd::ContextMenu(const wxPoint& where) {
  bool tcp = wnd_->Io().IsTcp();
  wxMenu menu;
  // Items are appended, checked and enabled by their command; the menu sees them carried.
  auto item = [&](int id, const char* text, bool enabled = true) {
    menu.Append(WxId(id), text);
    menu.Enable(WxId(id), enabled);
  };
  auto check = [&](int id, const char* text, bool on, bool enabled = true) {
    menu.AppendCheckItem(WxId(id), text);
    menu.Check(WxId(id), on);
    menu.Enable(WxId(id), enabled);
  };
  check(ID_VIEW_TOOLBAR, "&Toolbar", wnd_->ToolbarShown(), !tcp);
  check(ID_VIEW_STATUS_BAR, "&Status Bar", wnd_->StatusBarShown());
  menu.AppendSeparator();
  check(ID_LOOPBACK, "Loopback", PaneText(Pane::Lpbk) != "", !tcp);
  check(ID_OPEN_CLOSE, "Open / Close", wnd_->Io().IsOpen(), !tcp);
  check(ID_RTS, "&RTS", wnd_->Io().RtsOn(), !tcp);
  check(ID_DTR, "&DTR", wnd_->Io().DtrOn(), !tcp);
  check(ID_SEND, "Send", wnd_->Io().IsSending());
  check(ID_RECEIVE, "Receive", wnd_->Io().IsReceiving());
  menu.AppendSeparator();
  item(ID_CLEAR_SCREEN, "&Clear Screen");
  item(ID_CHANGE_VIEW, "Change &View");
  menu.AppendSeparator();
  item(ID_PORT_SETTINGS, "&Port Settings...", !tcp);
  menu.AppendSeparator();
  item(ID_CLOSE, "Cl&ose");
  // This call returns the chosen id and sends no menu event, so the command is routed here by hand
  // after CommandOf turns the id back. wxID_NONE means the menu was dismissed.
  int id = wnd_->GetPopupMenuSelectionFromUser(menu, where);
  if (id != wxID_NONE) RouteCommand(CommandOf(id));
}

void CPortMDIChildWnd::ApplySettingsAll(const Dcb& dcb) {
  // The default is stored before the broadcast is queued, so it is in place when the message
  // reaches the windows.
  frame_.State().defaultDcb = dcb;
  // WM_APPLY_SETTINGS_ALL, posted to the frame.
  frame_.CallAfter([f = &frame_] { f->Broadcast(WM_APPLY_DEFAULT_DCB); });
}

Dcb CPortMDIChildWnd::DefaultSettings() { return frame_.State().defaultDcb; }

std::string CPortMDIChildWnd::SavedStringsPath() {
  return ExeFolderPath(frame_.State().dataFolder, "HexAsciiStrings.txt");
}

// ---- CMainFrame ----

CMainFrame::CMainFrame(AppState& state)
    : wxFrame(nullptr, wxID_ANY, "Nubi2", wxDefaultPosition, wxSize(1120, 720)), state_(state) {
  // An empty path is replaced in the shared state, so CloseFrame later saves to the same file that
  // was read. The preferences are loaded before the menus and any page, as both take settings from
  // them. When loading fails, the values already in AppState stay.
  if (state_.configPath.empty()) state_.configPath = DefaultConfigPath();
  LoadSettings(state_.configPath, state_.prefs);
  auto* tb = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TEXT | wxTB_NOICONS);

  for (const Tool& t : kFrameTools) {
    if (!t.id)
      tb->AddSeparator();
    else
      tb->AddTool(WxId(t.id), t.label, wxNullBitmap, t.tip);
  }
  tb->Realize();
  CreateStatusBar(4);
  int widths[4] = {-1, 50, 50, 50};
  GetStatusBar()->SetStatusWidths(4, widths);
  SetStatusText("Ready", 0);

  book_ = new CPortBook(this, wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_SPLIT | wxAUI_NB_SCROLL_BUTTONS |
                                  wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_WINDOWLIST_BUTTON);
  book_->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& e) {
    e.Skip();
    EnableForActivePage();
  });
  book_->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [this](wxAuiNotebookEvent& e) {
    // The veto stops the notebook from deleting the page itself: ClosePage ends the port's threads
    // first and also sees to the tiles and menus.
    e.Veto();
    if (auto* c = dynamic_cast<CPortMDIChildWnd*>(book_->GetPage(e.GetSelection()))) ClosePage(c);
  });
  // Comes after the toolbar, status bar and notebook, because it counts pages and reads whether
  // the bars are shown.
  BuildMenus();
  Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
  Bind(wxEVT_TOOL, &CMainFrame::OnMenu, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_IDLE, [this](wxIdleEvent&) {
    SetStatusText(wxGetKeyState(WXK_CAPITAL) ? "CAP" : "", 1);
    SetStatusText(wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "", 2);
    SetStatusText(wxGetKeyState(WXK_SCROLL) ? "SCRL" : "", 3);
  });
  // In this window Ctrl+C and Ctrl+V are bound to arranging the pages, not to copy and paste. The
  // table is set once and does not change when BuildMenus swaps the menu bar.
  wxAcceleratorEntry keys[] = {
      {wxACCEL_CTRL, 'C', WxId(ID_WINDOW_CASCADE)},    {wxACCEL_CTRL, 'H', WxId(ID_WINDOW_TILE_HORZ)},
      {wxACCEL_CTRL, 'O', WxId(ID_OPEN_PORT)},         {wxACCEL_CTRL, 'V', WxId(ID_WINDOW_TILE_VERT)},
      {wxACCEL_NORMAL, WXK_F6, WxId(ID_NEXT_PANE)},    {wxACCEL_SHIFT, WXK_F6, WxId(ID_STOP_SENDING_ALL)},
      {wxACCEL_NORMAL, WXK_F1, WxId(ID_HELP_CONTENTS)}};
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
}

CMainFrame::~CMainFrame() {
  // Every port window ends its threads before the frame goes.
  for (CPortMDIChildWnd* c : Children()) c->Shutdown();
}

bool CMainFrame::Show(bool show) {
  // Given only an outer size, wxGTK holds the first show back until the window manager tells
  // its frame sizes and meanwhile lays the frame out 2 pixels wide: the toolbar and the port
  // pages get negative sizes. A client size shows it at once.
  if (show && !IsShown()) SetClientSize(GetClientSize());
  return wxFrame::Show(show);
}

// Turns the stored ints into the booleans a port window takes: a nonzero value counts as on. It
// serves a new page and, through its render part, the open ones after a toggle.
PortWndSettings CMainFrame::ChildSettings() const {
  PortWndSettings s;
  s.childToolbar = state_.prefs.childToolbar != 0;
  s.childStatusBar = state_.prefs.childStatusBar != 0;
  s.reportView = state_.prefs.reportView != 0;
  s.logToFile = state_.prefs.logToFile != 0;
  s.render.showCrLf = state_.prefs.showCrLf != 0;
  s.render.hexDisplay = state_.hexDisplay;
  s.render.lineFeedOnCr = state_.lineFeeds;
  return s;
}

int CMainFrame::Box(const wxString& text, const wxString& caption, long style) {
  return DialogBox(this, text, caption, style);
}

// Builds a complete bar each time instead of adding to the old one: without pages it holds File,
// View and Help, with pages also the port menus and Window. Code that looks up an item must allow
// for its absence, as UpdateCheckMarks and EnableForActivePage do.
void CMainFrame::BuildMenus() {
  bool ports = book_->GetPageCount() > 0;
  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(WxId(ID_OPEN_PORT), "&Open Port\tCtrl+O");
  if (ports) {
    file->AppendSeparator();
    file->Append(WxId(ID_SAVE_AS), "&Save As...");
    file->Append(WxId(ID_PRINT), "&Print");
  }
  file->AppendSeparator();
  file->Append(WxId(ID_PREFERENCES), "Pre&ferences ...");
  file->AppendSeparator();
  file->Append(WxId(ID_EXIT), "E&xit");
  bar->Append(file, "&File");
  if (ports) {
    auto* port = new wxMenu;
    port->AppendCheckItem(WxId(ID_LOG_TO_FILE), "Log &To File");
    port->AppendCheckItem(WxId(ID_SHOW_CRLF), "Show &CR/LF/BS");
    port->AppendCheckItem(WxId(ID_LINE_FEEDS), "Send line ends with line feeds");
    port->AppendSeparator();
    port->Append(WxId(ID_PNP_ID_TEST), "&PnP ID Test");
    port->Append(WxId(ID_LOOPBACK_TEST), "&Loopback Test");
    port->AppendSeparator();
    port->Append(WxId(ID_SEND_IMMEDIATE), "Send &Immediate Char");
    port->Append(WxId(ID_SEND_STRING), "Send ASCII / HEX String");
    port->AppendCheckItem(WxId(ID_TEST_DATA), "Send and Receive &Test Data");
    bar->Append(port, "&Port");
    auto* control = new wxMenu;
    control->Append(WxId(ID_SET_XON), "Set XON");
    control->Append(WxId(ID_SET_XOFF), "Set XOFF");
    control->AppendSeparator();
    control->Append(WxId(ID_BREAK_ON), "Set Break ON");
    control->Append(WxId(ID_BREAK_OFF), "Set Break OFF");
    control->AppendSeparator();
    control->Append(WxId(ID_SET_TOGGLE_LOW), "Set Toggle Low");
    control->Append(WxId(ID_CLEAR_TOGGLE_LOW), "Clear Toggle Low");
    control->AppendSeparator();
    auto* purge = new wxMenu;
    purge->Append(WxId(ID_PURGE_TX_ABORT), "Purge TX_ABORT");
    purge->Append(WxId(ID_PURGE_TX_CLEAR), "Purge TX_CLEAR");
    purge->Append(WxId(ID_PURGE_RX_ABORT), "Purge RX_ABORT");
    purge->Append(WxId(ID_PURGE_RX_CLEAR), "Purge RX_CLEAR");
    control->AppendSubMenu(purge, "Purge");
    bar->Append(control, "&Control");
    auto* transfer = new wxMenu;
    transfer->Append(WxId(ID_SEND_ASCII), "&Send ASCII ...");
    transfer->Append(WxId(ID_RECEIVE_ASCII), "&Receive ASCII ...");
    bar->Append(transfer, "&File Transfer");
    auto* settings = new wxMenu;
    settings->Append(WxId(ID_PORT_SETTINGS), "&Port Settings");
    settings->Append(WxId(ID_MISC_SETTINGS), "&Miscellaneous ...");
    settings->Append(WxId(ID_TIMEOUTS), "&Timeouts ...");
    settings->Append(WxId(ID_EVENTS), "&Events ...");
    settings->Append(WxId(ID_QUEUE_SIZE), "&Queue Size ...");
    bar->Append(settings, "&Settings");
  }
  auto* view = new wxMenu;
  view->AppendCheckItem(WxId(ID_FRAME_TOOLBAR), "&Toolbar");
  view->AppendCheckItem(WxId(ID_FRAME_STATUS_BAR), "&Status Bar");
  if (ports) {
    view->AppendSeparator();
    view->Append(WxId(ID_CHANGE_VIEW), "&Change View");
    view->AppendCheckItem(WxId(ID_HEX_DISPLAY), "Hex Display");
  }
  bar->Append(view, "&View");
  if (ports) {
    auto* window = new wxMenu;
    window->Append(WxId(ID_WINDOW_CASCADE), "&Cascade\tCtrl+C");
    window->Append(WxId(ID_WINDOW_TILE_VERT), "Tile &Vertically\tCtrl+V");
    window->Append(WxId(ID_WINDOW_TILE_HORZ), "Tile &Horizontally   \tCtrl+H");
    window->Append(WxId(ID_ARRANGE_ICONS), "Arrange &Icons");
    window->AppendSeparator();
    window->Append(WxId(ID_CLOSE), "Close");
    window->Append(WxId(ID_CLOSE_ALL), "Close &All");
    bar->Append(window, "&Window");
  }
  auto* help = new wxMenu;
  help->Append(WxId(ID_HELP_CONTENTS), "Contents\tF1");
  help->AppendSeparator();
  help->Append(WxId(ID_ABOUT), "&About Nubi2 ...");
  bar->Append(help, "&Help");
  wxMenuBar* old = GetMenuBar();
  SetMenuBar(bar);
  // The frame does not free a menu bar it has replaced, so the old one is deleted here, once the
  // new one is attached.
  delete old;
  // Remembers which bar is up, so OpenChild rebuilds it only when the port menus are not there
  // yet. New items start unchecked and enabled, which is why both updates follow.
  hadChildren_ = ports;
  UpdateCheckMarks();
  EnableForActivePage();
}

// Without an active page nothing is changed. Otherwise the entries are set both ways, so going
// from a TCP page back to a COM page enables them again.
void CMainFrame::EnableForActivePage() {
  wxMenuBar* bar = GetMenuBar();
  CPortMDIChildWnd* c = ActiveChild();
  if (!bar || !c || !c->PortWnd()) return;
  const bool com = !c->PortWnd()->Io().IsTcp();
  for (int id : kComOnlyCommands)
    if (bar->FindItem(WxId(id))) bar->Enable(WxId(id), com);
}

void CMainFrame::UpdateCheckMarks() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) return;
  auto check = [&](int id, bool on) {
    if (bar->FindItem(WxId(id))) bar->Check(WxId(id), on);
  };
  check(ID_FRAME_TOOLBAR, GetToolBar() && GetToolBar()->IsShown());
  check(ID_FRAME_STATUS_BAR, GetStatusBar() && GetStatusBar()->IsShown());
  check(ID_LOG_TO_FILE, state_.prefs.logToFile != 0);
  check(ID_SHOW_CRLF, state_.prefs.showCrLf != 0);
  check(ID_HEX_DISPLAY, state_.hexDisplay);
  check(ID_LINE_FEEDS, state_.lineFeeds);
  check(ID_TEST_DATA, testData_);
}

wxAuiNotebook* CMainFrame::Notebook() { return book_; }

std::vector<CPortMDIChildWnd*> CMainFrame::Children() const {
  std::vector<CPortMDIChildWnd*> out;
  for (size_t i = 0; i < book_->GetPageCount(); ++i)
    if (auto* c = dynamic_cast<CPortMDIChildWnd*>(book_->GetPage(i))) out.push_back(c);
  return out;
}

CPortMDIChildWnd* CMainFrame::ActiveChild() const {
  int sel = book_->GetSelection();
  return sel < 0 ? nullptr : dynamic_cast<CPortMDIChildWnd*>(book_->GetPage(static_cast<size_t>(sel)));
}

bool CMainFrame::OpenChild(const wxString& title) {
  auto* child = new CPortMDIChildWnd(*this, book_, title);
  // The new page becomes the active one. Callers stop opening further ports at the first false.
  if (!book_->AddPage(child, title, true)) {
    delete child;
    return false;
  }
  if (!hadChildren_) BuildMenus();
  EnableForActivePage();
  return true;
}

void CMainFrame::ClosePage(CPortMDIChildWnd* child) {
  // A close may have been queued for a page that has gone meanwhile; a page that is not found is
  // left alone.
  int i = book_->GetPageIndex(child);
  if (i == wxNOT_FOUND) return;
  // Order matters: the threads end while the window still exists, then DeletePage destroys it, and
  // child must not be used after that.
  child->Shutdown();
  book_->DeletePage(static_cast<size_t>(i));
  book_->Retile();
  // This can run inside a menu command, such as Close All, whose menu bar BuildMenus would delete,
  // so the rebuild waits until the handler has returned. BuildMenus counts the pages when it runs,
  // so a page opened in between still gets the full menus.
  if (book_->GetPageCount() == 0) CallAfter([this] { BuildMenus(); });
  EnableForActivePage();
}

// The loop relies on the notebook selecting another page after each removal and ends when none is
// left. When asked, any answer but Yes keeps the windows.
void CMainFrame::CloseAll(bool ask) {
  if (ask && Box("Are you sure you want to close all the windows?", "Nubi2 - Close All ...",
                 wxYES_NO | wxICON_QUESTION) != wxYES)
    return;
  while (CPortMDIChildWnd* c = ActiveChild()) ClosePage(c);
}

void CMainFrame::Broadcast(int message) {
  // Each page gets the message from its own event queue, later and in the order of sending; a page
  // deleted before then takes its pending calls with it. No page has acted on it yet when
  // Broadcast returns.
  for (CPortMDIChildWnd* c : Children()) c->CallAfter([c, message] { c->OnMessage(message); });
}

void CMainFrame::Arrange(char how) {
  if (book_->GetPageCount() == 0) return;
  wxWindow* active = book_->GetCurrentPage();
  if (how == 'C')
    book_->Gather();
  else
    book_->Tile(how == 'H');
  if (active) book_->SetSelection(static_cast<size_t>(book_->GetPageIndex(active)));
  book_->Layout();
}

void CMainFrame::OpenPortCommand() {
  COpenDlg dlg(this, state_.defaultDcb);
  if (RunDialog(dlg) != wxID_OK) return;
  if (!dlg.ports.empty() || !dlg.devices.empty()) {
    bool opened = true;
    // Opened from the back: for ports 3 and 5, COM5 is opened first and then COM3, which is left
    // as the active page when no devices follow.
    for (auto it = dlg.ports.rbegin(); opened && it != dlg.ports.rend(); ++it)
      opened = OpenChild(wxString::Format("COM%d", *it));
    for (auto it = dlg.devices.rbegin(); opened && it != dlg.devices.rend(); ++it)
      opened = OpenChild(wxString::FromUTF8(*it));
  } else if (dlg.port >= 1) {
    OpenChild(dlg.address + ":" + wxString::Format("%d", dlg.port));
  }
  Arrange('V');
}

// False only for the help switch, which shows the text and applies nothing else; errors and
// invalid parameters are reported but still give true.
bool CMainFrame::HandleCommandLine(const std::string& line) {
  if (line.empty()) return true;
  CommandLine cl = ParseCommandLine(line, state_.defaultDcb);
  if (cl.help) {
    Box("Nubi2  [<Port Names>] [/P<Port Settings>] [/F<char>] [/MAX] [/W<h | v | c>] [/?]\t\n\n<Port Names>\t "
        "Specifies one or more port names separated by commas.\t\n/P<Port Settings>\t Sets the port parameters when "
        "it opens the port(s).\t\n/F<char>\t\t Sends the specified character continuously to the ports.\n/MAX\t\t "
        "Maximizes the application's window.\t\n/W<h | v | c>\t Arranges port windows horizontally, vertically, or "
        "like a cascade.\t\n/?\t\t Displays this help.",
        "Nubi2 Command...", wxOK | wxICON_INFORMATION);
    return false;
  }
  // The fill character, and further down the line settings, go into AppState before the first
  // OpenChild, since a page copies them when it is made. The settings are kept only if the line
  // also names a port.
  if (cl.fill) {
    state_.fill = true;
    state_.fillChar = cl.fillChar;
  }
  if (cl.maximize) Maximize();
  if (!cl.errors.empty()) {
    wxString text;
    for (const auto& e : cl.errors) text += wxString::FromUTF8(e) + "\n";
    Box(text, "Nubi2 - Warning ...", wxOK | wxICON_ERROR);
  }
  if (cl.namesPorts) {
    if (cl.settings) state_.defaultDcb = cl.dcb;
    bool opened = true;
    // Opened front to back, unlike the dialog's list, with COM numbers before devices, so the last
    // one opened is active. The first failure ends the opening, but the pages already there are
    // still arranged.
    for (auto it = cl.ports.begin(); opened && it != cl.ports.end(); ++it)
      opened = OpenChild(wxString::Format("COM%d", *it));
    for (auto it = cl.devices.begin(); opened && it != cl.devices.end(); ++it)
      opened = OpenChild(wxString::FromUTF8(*it));
    Arrange(cl.arrange);
  }
  if (cl.invalid) Box(" Invalid Parameter! ", "Nubi2 - Warning ...", wxOK | wxICON_ERROR);
  return true;
}

void CMainFrame::Command(int id) {
  wxCommandEvent e(wxEVT_MENU, WxId(id));
  OnMenu(e);
}

// Cases that return are finished. Those that break have changed a toggle, and the lines after the
// switch send the render options to every open window and set the check marks again.
void CMainFrame::OnMenu(wxCommandEvent& e) {
  const int id = CommandOf(e.GetId());
  auto forAll = [this](const std::function<void(CPortWnd&)>& fn) {
    for (CPortMDIChildWnd* c : Children())
      if (c->PortWnd()) fn(*c->PortWnd());
  };
  switch (id) {
    case ID_OPEN_PORT: OpenPortCommand(); return;
    case ID_PREFERENCES: {
      // The dialog edits a copy, so Cancel leaves the preferences as they were.
      Preferences p = state_.prefs;
      COptionsDlg dlg(this, p);
      if (RunDialog(dlg) == wxID_OK) state_.prefs = p;
      UpdateCheckMarks();
      return;
    }
    case ID_EXIT: Close(); return;
    case ID_LOG_TO_FILE:
      state_.prefs.logToFile = !state_.prefs.logToFile;
      // Logging is no render option, so the update after the switch does not carry it; each window
      // gets it here.
      forAll([this](CPortWnd& w) { w.SetLogToFile(state_.prefs.logToFile != 0); });
      break;
    case ID_SHOW_CRLF: state_.prefs.showCrLf = !state_.prefs.showCrLf; break;
    case ID_HEX_DISPLAY: state_.hexDisplay = !state_.hexDisplay; break;
    case ID_LINE_FEEDS: state_.lineFeeds = !state_.lineFeeds; break;
    case ID_TEST_DATA:
      testData_ = !testData_;
      // Receiving is switched before sending on start and on stop alike, and each page's queue
      // keeps that order.
      Broadcast(testData_ ? WM_START_RECEIVING : WM_STOP_RECEIVING);
      Broadcast(testData_ ? WM_START_SENDING : WM_STOP_SENDING);
      break;
    case ID_SEND_ALL: Broadcast(WM_START_SENDING); return;
    case ID_STOP_SENDING_ALL: Broadcast(WM_STOP_SENDING); return;
    case ID_RECEIVE_ALL: Broadcast(WM_START_RECEIVING); return;
    case ID_STOP_RECEIVING_ALL: Broadcast(WM_STOP_RECEIVING); return;
    case ID_CHANGE_VIEW_ALL: Broadcast(WM_CHANGE_VIEW); return;
    case ID_TOOLBARS_ALL: Broadcast(WM_TOGGLE_TOOLBARS); return;
    case ID_STATUSBARS_ALL: Broadcast(WM_TOGGLE_STATUSBARS); return;
    case ID_CLEAR_ALL:
      if (!Children().empty() && Box("Are you sure you want to clear all the windows?", "Nubi2 - Clear All ...",
                                     wxYES_NO | wxICON_QUESTION) == wxYES)
        Broadcast(WM_CLEAR_SCREEN);
      return;
    case ID_CLOSE_ALL: CloseAll(true); return;
    case ID_WINDOW_CASCADE:
    case ID_ARRANGE_ICONS: Arrange('C'); return;
    case ID_WINDOW_TILE_HORZ: Arrange('H'); return;
    case ID_WINDOW_TILE_VERT: Arrange('V'); return;
    case ID_NEXT_PANE:
      if (book_->GetPageCount() > 1) book_->AdvanceSelection(true);
      return;
    case ID_FRAME_TOOLBAR:
      GetToolBar()->Show(!GetToolBar()->IsShown());
      // Showing or hiding a bar does not lay out the frame again by itself; the size event does.
      SendSizeEvent();
      break;
    case ID_FRAME_STATUS_BAR:
      GetStatusBar()->Show(!GetStatusBar()->IsShown());
      SendSizeEvent();
      break;
    case ID_HELP_CONTENTS: {
      const std::string page = lh::help::ToolHelpPage(lh::help::ProgramFolder(), "nubi2");
      // The opener may fail after the frame is gone.
      wxWeakRef<CMainFrame> self(this);
      auto failed = [self](const wxString& reason) {
        if (self) self->Box("Unable to open the help file!\t\n\n" + reason, "Nubi2", wxOK | wxICON_ERROR);
      };
      if (page.empty())
        failed("The help pages are not installed (help/nubi2/index.html beside the program).");
      else
        lh::help::OpenPage(page, failed);
      return;
    }
    case ID_ABOUT: {
      CAboutDlg dlg(this);
      RunDialog(dlg);
      return;
    }
    default:
      // Commands the frame does not know go to the active page, Close and Save As among them; with
      // no page open they are dropped.
      if (CPortMDIChildWnd* c = ActiveChild()) c->RouteCommand(id);
      return;
  }
  // The toggles of the terminals' rendering reach every window at once.
  PortWndSettings s = ChildSettings();
  forAll([&s](CPortWnd& w) { w.SetRenderOptions(s.render); });
  UpdateCheckMarks();
}

// False only when the user declines, and then nothing has been saved or shut down. A failed save
// is shown but does not keep the program open.
bool CMainFrame::CloseFrame() {
  if (state_.prefs.confirmationOnExit == 1 &&
      Box("Are you sure you want to exit?\t", "Nubi2 - Exit ...", wxYES_NO | wxICON_QUESTION) != wxYES)
    return false;
  if (!SaveSettings(state_.configPath, state_.prefs)) Box("Registry Error!", "Warning ...", wxOK | wxICON_ERROR);
  for (CPortMDIChildWnd* c : Children()) c->Shutdown();
  return true;
}

void CMainFrame::OnClose(wxCloseEvent& e) {
  // Destroy puts off the deletion of a frame, so another close event can still arrive; closing_
  // keeps the question, the saving and the shutdown from running again.
  if (closing_) {
    e.Skip();
    return;
  }
  // When the close cannot be vetoed CloseFrame is not called, since it may open boxes and wait for
  // an answer.
  if (e.CanVeto() && !CloseFrame()) {
    e.Veto();
    return;
  }
  if (!e.CanVeto()) {
    // The session ends: no question, but the preferences are kept.
    SaveSettings(state_.configPath, state_.prefs);
    for (CPortMDIChildWnd* c : Children()) c->Shutdown();
  }
  closing_ = true;
  Destroy();
}

}  // namespace nubi2
