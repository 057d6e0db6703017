/*
 * Builds the main window and links its menus, toolbar and status bar to the view that does the
 * work. Menu items and tools share ids, so both arrive as the same command and go through
 * OnViewCommand to view_, or to a handler of the frame for exit, about, the bars and recent files.
 * The frame owns settings_ and recent_, loads them before creating the view, and saves settings_
 * on closing. Closing takes two steps: OnClose asks the view, and CloseDocument then destroys the
 * window.
 */
#include "main_frame.hpp"

#include "vexo_boxes.hpp"
#include "vexo_ids.hpp"

#include <wx/artprov.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

namespace lh::vexo2 {
namespace {

// The order is the left-to-right order in the status bar. kPaneCount must stay last, as it sizes
// the bar and its array of widths.
enum Pane { kMessagePane, kPollingPane, kCapsPane, kNumPane, kScrollPane, kPaneCount };

}  // namespace

CMainFrame::CMainFrame(FrameOptions options)
    : wxFrame(nullptr, wxID_ANY, "Untitled - Quillan", wxDefaultPosition, wxSize(1000, 600)),
      options_(std::move(options)),
      lockTimer_(this) {
  SetIcon(wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON));
  // The bars come before the settings because those may hide them, and the menu comes before the
  // recent files because AddFileToHistory enters each path in the menus recent_ already knows.
  BuildMenus();
  BuildToolbar();
  wxStatusBar* bar = CreateStatusBar(kPaneCount);
  // The -1 gives the message pane whatever width the fixed panes leave.
  const int widths[kPaneCount] = {-1, FromDIP(150), FromDIP(40), FromDIP(40), FromDIP(40)};
  bar->SetStatusWidths(kPaneCount, widths);
  bar->SetStatusText(kPollingOffText, kPollingPane);
  settings_ = ReadSettings(options_.settingsPath);
  for (const std::string& path : ReadRecentFiles(options_.settingsPath))
    recent_.AddFileToHistory(wxString::FromUTF8(path));
  if (settings_.statusBar == 0) bar->Hide();
  if (settings_.toolbar == 0) GetToolBar()->Hide();

  // The view gets the address of settings_, not a copy, so they must be loaded by now and must
  // live as long as the view uses them. What it changes there is what OnClose writes.
  view_ = new CVexoView(this, this, &settings_, options_.programDir);
  view_->OnInitialUpdate(options_.commandLine, options_.sources);

  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  // The lock keys can be switched while another program has the focus, when no key event reaches
  // this window, so their state is polled twice a second. The direct call below fills the panes
  // without waiting for the first tick.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateLockPanes(); });
  lockTimer_.Start(500);
  UpdateLockPanes();
}

CMainFrame::~CMainFrame() { lockTimer_.Stop(); }

bool CMainFrame::Show(bool show) {
  // Given only an outer size, wxGTK holds the first show back until the window manager tells
  // its frame sizes and meanwhile lays the frame out 2 pixels wide: the toolbar, the table's
  // scroll bars and their drawing get negative sizes. A client size shows it at once.
  if (show && !IsShown()) SetClientSize(GetClientSize());
  return wxFrame::Show(show);
}

void CMainFrame::BuildMenus() {
  auto* file = new wxMenu;
  file->Append(wxID_NEW, "&New\tCtrl+N");
  file->Append(wxID_OPEN, "&Open...\tCtrl+O");
  file->Append(wxID_SAVE, "&Save\tCtrl+S");
  file->Append(wxID_SAVEAS, "Save &As...");
  file->Append(ID_CONVERT, "&Convert ...");
  file->AppendSeparator();
  file->Append(wxID_PRINT, "&Print...\tCtrl+P");
  file->Append(wxID_PREVIEW, "Print Pre&view");
  file->Append(wxID_PRINT_SETUP, "P&rint Setup...");
  file->AppendSeparator();
  file->Append(ID_APP_EXIT, "E&xit");
  // recent_ keeps a pointer to this menu without owning it; the menu bar does. The list is still
  // empty here, and the constructor adds the paths later.
  recent_.UseMenu(file);
  recent_.AddFilesToMenu();
  auto* edit = new wxMenu;
  edit->Append(ID_ADD_PORTS, "&Add Ports");
  edit->Append(ID_REMOVE_PORTS, "&Remove Ports");
  edit->Append(ID_RESET_VALUES, "Re&set Values");
  edit->AppendSeparator();
  edit->Append(ID_ADD_COLUMNS, "A&dd Columns");
  edit->Append(ID_REMOVE_COLUMNS, "Re&move Columns");
  edit->Append(ID_DEFAULT_COLUMNS, "&Default Columns");
  edit->AppendSeparator();
  edit->Append(ID_SETTINGS, "&Settings");
  auto* view = new wxMenu;
  view->AppendCheckItem(ID_VIEW_TOOLBAR, "&Toolbar");
  view->AppendCheckItem(ID_VIEW_STATUS_BAR, "&Status Bar");
  auto* help = new wxMenu;
  help->Append(ID_HELP_CONTENTS, "Contents\tF1");
  help->Append(wxID_ABOUT, "&About Vexo2...");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(edit, "&Edit");
  bar->Append(view, "&View");
  bar->Append(help, "&Help");
  SetMenuBar(bar);

  // A command for the view has to be listed here as well as in OnViewCommand's switch; an id
  // missing from this list does not get there.
  for (const int id :
       std::initializer_list<int>{wxID_NEW, wxID_OPEN, wxID_SAVE, wxID_SAVEAS, ID_CONVERT, wxID_PRINT, wxID_PREVIEW,
                                  wxID_PRINT_SETUP, ID_ADD_PORTS, ID_REMOVE_PORTS, ID_RESET_VALUES, ID_ADD_COLUMNS,
                                  ID_REMOVE_COLUMNS, ID_DEFAULT_COLUMNS, ID_SETTINGS, ID_HELP_CONTENTS})
    Bind(wxEVT_MENU, &CMainFrame::OnViewCommand, this, id);
  // The file history numbers its entries from wxID_FILE1, so one handler takes the whole range and
  // works out the index.
  Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, wxID_FILE1, wxID_FILE9);
  // Exit and the close box end the same way: the settings are written, then the view's Exit.
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ID_APP_EXIT);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnAbout(); }, wxID_ABOUT);
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        // Showing or hiding a bar does not lay out the frame by itself; the size event makes the
        // view take up or give back the room.
        GetToolBar()->Show(!GetToolBar()->IsShown());
        SendSizeEvent();
      },
      ID_VIEW_TOOLBAR);
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        GetStatusBar()->Show(!GetStatusBar()->IsShown());
        SendSizeEvent();
      },
      ID_VIEW_STATUS_BAR);
  // The check mark is taken from the bar's real state, so it is also right when the settings hid
  // the bar at the start. The null test matters because the menus are built before the bars exist.
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(GetToolBar() && GetToolBar()->IsShown()); },
      ID_VIEW_TOOLBAR);
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(GetStatusBar() && GetStatusBar()->IsShown()); },
      ID_VIEW_STATUS_BAR);
}

void CMainFrame::BuildToolbar() {
  wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  const wxSize size = FromDIP(wxSize(16, 16));
  auto art = [&](const wxArtID& id) { return wxArtProvider::GetBitmapBundle(id, wxART_TOOLBAR, size); };
  tb->AddTool(wxID_NEW, "New", art(wxART_NEW), "New session");
  tb->AddTool(wxID_OPEN, "Open", art(wxART_FILE_OPEN), "Open a session");
  tb->AddTool(wxID_SAVE, "Save", art(wxART_FILE_SAVE), "Save the session");
  tb->AddSeparator();
  tb->AddTool(ID_ADD_PORTS, "Add Ports", art(wxART_PLUS), "Add Ports");
  tb->AddTool(ID_REMOVE_PORTS, "Remove Ports", art(wxART_MINUS), "Remove Ports");
  tb->AddTool(ID_ADD_COLUMNS, "Add Columns", art(wxART_ADD_BOOKMARK), "Add Columns");
  tb->AddTool(ID_REMOVE_COLUMNS, "Remove Columns", art(wxART_DEL_BOOKMARK), "Remove Columns");
  tb->AddSeparator();
  tb->AddTool(wxID_PRINT, "Print", art(wxART_PRINT), "Print");
  tb->AddTool(wxID_ABOUT, "About", art(wxART_INFORMATION), "About Vexo2");
  // Realize has to follow the last AddTool, since it is what lays out the tools added so far.
  tb->Realize();
}

wxString CMainFrame::PollingPaneText() const { return GetStatusBar()->GetStatusText(kPollingPane); }

void CMainFrame::PostPollingState(bool on) {
  // CallAfter queues the change for the event loop, so a thread other than the GUI's may call
  // this. The pane changes later, not on return: PollingPaneText read straight afterwards still
  // gives the old text.
  CallAfter([this, on] { GetStatusBar()->SetStatusText(on ? kPollingOnText : kPollingOffText, kPollingPane); });
}

void CMainFrame::SetDocumentTitle(const wxString& title) { SetTitle(title); }

void CMainFrame::CloseDocument() {
  // Set before Destroy so that a close event still to come is let through by OnClose, without
  // saving the settings or asking the view a second time. Destroy on a top-level window puts off
  // the deletion, so handlers now running can finish.
  closing_ = true;
  Destroy();
}

// Written out at once rather than on exit, so the list is kept even if the program ends without
// OnClose.
void CMainFrame::AddRecentFile(const wxString& path) {
  recent_.AddFileToHistory(path);
  WriteRecentFiles(options_.settingsPath, RecentPaths());
}

void CMainFrame::OnViewCommand(wxCommandEvent& event) {
  switch (event.GetId()) {
    case wxID_NEW: view_->OnNew(); break;
    case wxID_OPEN: view_->OnOpen(); break;
    case wxID_SAVE: view_->OnSave(); break;
    case wxID_SAVEAS: view_->OnSaveAs(); break;
    case ID_CONVERT: view_->OnConvert(); break;
    case wxID_PRINT: view_->OnPrint(); break;
    case wxID_PREVIEW: view_->OnPrintPreview(); break;
    case wxID_PRINT_SETUP: view_->OnPrintSetup(); break;
    case ID_ADD_PORTS: view_->OnAddPorts(); break;
    case ID_REMOVE_PORTS: view_->RemoveSelectedPorts(); break;
    case ID_RESET_VALUES: view_->ResetAllValues(); break;
    case ID_ADD_COLUMNS: view_->OnAddColumns(); break;
    case ID_REMOVE_COLUMNS: view_->OnRemoveColumns(); break;
    case ID_DEFAULT_COLUMNS: view_->DefaultColumns(); break;
    case ID_SETTINGS: view_->OnSettings(); break;
    case ID_HELP_CONTENTS: view_->OnHelp(); break;
    default: event.Skip(); break;
  }
}

void CMainFrame::OnRecentFile(wxCommandEvent& event) {
  // wxID_FILE1 is index 0 and wxID_FILE9 index 8. The range bound in BuildMenus may be longer than
  // the list, hence the check.
  const std::size_t index = static_cast<std::size_t>(event.GetId() - wxID_FILE1);
  if (index >= recent_.GetCount()) return;
  if (view_->OpenSession(recent_.GetHistoryFile(index))) return;
  // A session that can no longer be opened leaves the list; the view has said why.
  recent_.RemoveFileFromHistory(index);
  WriteRecentFiles(options_.settingsPath, RecentPaths());
}

// Gives the paths as UTF-8, matching the FromUTF8 used when the constructor reads them back.
std::vector<std::string> CMainFrame::RecentPaths() const {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < recent_.GetCount(); ++i) files.push_back(recent_.GetHistoryFile(i).utf8_string());
  return files;
}

// For these three keys wxGetKeyState reports whether the lock is on, not whether the key is held
// down.
void CMainFrame::UpdateLockPanes() {
  wxStatusBar* bar = GetStatusBar();
  bar->SetStatusText(wxGetKeyState(WXK_CAPITAL) ? "CAP" : "", kCapsPane);
  bar->SetStatusText(wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "", kNumPane);
  bar->SetStatusText(wxGetKeyState(WXK_SCROLL) ? "SCRL" : "", kScrollPane);
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (closing_) {
    event.Skip();
    return;
  }
  // A failed save only warns; closing goes on. The settings are saved before the view is asked, so
  // they are kept even when the user then stays.
  if (!WriteSettings(options_.settingsPath, settings_))
    VexoMessageBox("Registry Error!", "Warning ...", wxOK | wxICON_ERROR, this);
  // A refusal by the view keeps the window open, unless the close cannot be vetoed. When the view
  // agrees, nothing is destroyed here: that is left to CloseDocument.
  if (!view_->OnExit() && event.CanVeto()) event.Veto();
}

void CMainFrame::OnAbout() {
  // The dialog can live on the stack because ShowModal returns only once it is closed. It owns the
  // controls and sizers made with new below and deletes them with itself.
  wxDialog dlg(this, 100, "About Vexo2 ...");
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(&dlg, wxID_ANY, wxArtProvider::GetBitmapBundle(wxART_EXECUTABLE_FILE, wxART_MESSAGE_BOX)),
           0, wxALL, FromDIP(12));
  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(new wxStaticText(&dlg, wxID_ANY, "Vexo2"), 0, wxBOTTOM, FromDIP(4));
  texts->Add(new wxStaticText(&dlg, wxID_ANY, "Version 4.05"));
  top->Add(texts, 1, wxALL, FromDIP(12));
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(top, 1, wxEXPAND);
  all->Add(dlg.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, FromDIP(8));
  dlg.SetSizerAndFit(all);
  dlg.ShowModal();
}

}  // namespace lh::vexo2
