/*
 * Runs one port window: it opens the port, turns commands and keys into calls on PortIo, and shows
 * what the workers report. Received data waits in PortIo until SyncTerminal moves it through the
 * edit model into the control, at a limited rate. Worker threads reach the window only through
 * Bridge, which queues each report for the main thread, so the window's state needs no lock of its
 * own. Since a report can run after the state has changed, handlers such as ConnectionLost and
 * OnConnected test it again.
 */
#include "port_wnd.hpp"

#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

namespace nubi2 {

namespace {
void DebugOutput(const char* text) { wxLogTrace("nubi2", "%s", text); }
}  // namespace

// Hands the workers' reports to the main thread.
class CPortWnd::Bridge : public PortSink {
 public:
  explicit Bridge(CPortWnd& wnd) : wnd_(wnd) {}
  // The data itself is not handed over, only the notice; ShowWaiting takes whatever has gathered
  // by then.
  void DataWaiting() override { wnd_.CallAfter(&CPortWnd::ShowWaiting); }
  void SetPane(Pane pane, int value) override {
    wnd_.CallAfter([w = &wnd_, pane, value] { w->host_.SetPane(pane, value); });
  }
  void PortEvent(int code) override {
    wnd_.CallAfter([w = &wnd_, code] { w->OnPortEvent(code); });
  }
  void ConnectionLost() override { wnd_.CallAfter(&CPortWnd::ConnectionLost); }
  void FileSent(const std::string& caption) override {
    // The caption is captured by value, because the caller's string may be gone when the main
    // thread runs this.
    wnd_.CallAfter([w = &wnd_, caption] {
      w->messageBox("ASCII File Transfer is Done!", wxString::FromUTF8(caption),
                    wxOK | wxICON_INFORMATION | wxSTAY_ON_TOP);
    });
  }
  void Connected() override { wnd_.CallAfter(&CPortWnd::OnConnected); }
  void ConnectFailed() override { wnd_.CallAfter(&CPortWnd::OnConnectFailed); }
  void LogFailed() override {
    wnd_.CallAfter(
        [w = &wnd_] { w->messageBox("Nubi2 can't create the log file!", "Warning...", wxOK | wxICON_ERROR); });
  }

 private:
  CPortWnd& wnd_;
};

CPortWnd::CPortWnd(wxWindow* parent, PortWndHost& host, const wxString& title, const PortWndSettings& settings,
                   PortIoOptions options)
    : wxPanel(parent, ID_PORT_WND, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "PortMTChildWnd"),
      host_(host),
      settings_(settings) {
  // The default is copied once here, so changing it later does not affect windows that already
  // exist.
  messageBox = DefaultMessageBox();
  if (!messageBox)
    messageBox = [this](const wxString& text, const wxString& caption, long style) {
      return wxMessageBox(text, caption, style, this);
    };
  SetCursor(wxCursor(wxCURSOR_IBEAM));
  edit_ = new CPortEdit(this, ID_PORT_EDIT);
  edit_->onKey = [this](const wxKeyEvent& e) { OnKey(e); };
  edit_->onContextMenu = [this](const wxPoint& p) { host_.ContextMenu(p); };
  reportCtrl_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxBORDER_NONE);
  reportCtrl_->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  reportCtrl_->Hide();
  reportCtrl_->Bind(wxEVT_CONTEXT_MENU,
                    [this](wxContextMenuEvent& e) { host_.ContextMenu(ScreenToClient(e.GetPosition())); });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(edit_, 1, wxEXPAND);
  sizer->Add(reportCtrl_, 1, wxEXPAND);
  SetSizer(sizer);
  reportTimer_.SetOwner(this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { RefreshReport(); }, reportTimer_.GetId());

  syncTimer_.SetOwner(this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { SyncTerminal(); }, syncTimer_.GetId());
  // PortIo keeps reporting to the bridge, so the bridge has to exist first.
  bridge_ = std::make_unique<Bridge>(*this);
  io_ = std::make_unique<PortIo>(std::string(title.utf8_str()), *bridge_, std::move(options));
  io_->SetLogToFile(settings_.logToFile);
  io_->SetReportView(settings_.reportView);

  // Opens the port, since a new PortIo is neither open nor connecting. The next command then
  // starts receiving; if the port is not open it only writes a trace.
  OnOpenClose();
  OnCommand(ID_RECEIVE);
  // A TCP page still connecting starts receiving once it is connected.
  receiveWhenConnected_ = io_->IsConnecting();
  if (settings_.reportView) ChangeView();
  Layout();

  // The flags have to match what the host shows, because the view commands invert them: a wrong
  // flag would make the first command do nothing visible.
  if (io_->IsTcp() || !settings_.childToolbar) {
    toolbarShown_ = false;
    host_.ShowToolbar(false);
  }
  if (!settings_.childStatusBar) {
    statusBarShown_ = false;
    host_.ShowStatusBar(false);
  }
  edit_->SetFocus();
}

CPortWnd::~CPortWnd() {
  syncTimer_.Stop();
  reportTimer_.Stop();
  // The workers end before the panel's parts go; their pending hand-overs die with the panel.
  io_->Close();
}

// Shared by all windows and empty until someone assigns it. It must be set before a window is
// constructed to take effect there.
CPortWnd::MessageBoxFn& CPortWnd::DefaultMessageBox() {
  static MessageBoxFn fn;
  return fn;
}

// A code of 0 means there is none and leaves out the second paragraph. The caption is the device
// path, which a TCP connection does not have.
void CPortWnd::ErrorBox(const wxString& text, long code) {
  wxString shown = code ? wxString::Format("%s\n\n(error code: %ld)", text, code) : text;
  wxString caption = io_->IsTcp() ? wxString() : wxString::FromUTF8(io_->Engine().DevicePath());
  messageBox(shown, caption, wxOK | wxICON_ERROR);
}

int CPortWnd::Ask(const wxString& text, const wxString& caption, long style) {
  return messageBox(text, caption, style);
}

// Tells the user itself when the port is closed, so a caller only has to give up on false.
bool CPortWnd::NeedOpen(const wxString& failure) {
  if (io_->IsOpen()) return true;
  DebugOutput("Port is closed!\n");
  ErrorBox(failure);
  return false;
}

// One command with three outcomes: it cancels a connection under way, closes an open port or opens
// a closed one. Connecting is tested first, because such a port is not yet open and would
// otherwise be opened a second time.
void CPortWnd::OnOpenClose() {
  if (io_->IsConnecting()) {  // cancels the connection under way
    receiveWhenConnected_ = false;
    io_->Close();
    return;
  }
  if (io_->IsOpen()) {
    // The answer decides only whether the file transfer is stopped beforehand. The port is closed
    // after either answer.
    if (io_->ReceivingFile() && Ask("Do you want to stop receiving ASCII file?", "Nubi2", wxYES_NO) == wxYES)
      io_->StopReceiveFile();
    if (io_->SendingFile() && Ask("Do you want to stop sending ASCII file?", "Nubi2", wxYES_NO) == wxYES)
      io_->StopSendFile();
    ClosePort();
    return;
  }
  PortIo::OpenResult r = io_->BeginOpen();
  if (r == PortIo::OpenResult::InvalidPort) messageBox("Invalid Socket Port!", "Data Error...", wxOK | wxICON_ERROR);
  // Other results need nothing here: a connection still under way reports its outcome later
  // through OnConnected or OnConnectFailed.
  if (r == PortIo::OpenResult::Failed || r == PortIo::OpenResult::InvalidPort) OnConnectFailed();
}

void CPortWnd::OnConnected() {
  // ID_RECEIVE toggles, so it is sent only if receiving is not already on; the port may also have
  // been closed since the report was queued.
  if (receiveWhenConnected_ && io_->IsOpen() && !io_->IsReceiving()) OnCommand(ID_RECEIVE);
  receiveWhenConnected_ = false;
}

// Also withdraws the wish to receive, so that a later connection does not start it unasked. The
// failure is written into the terminal rather than shown in a box.
void CPortWnd::OnConnectFailed() {
  receiveWhenConnected_ = false;
  edit_->Model().Append("Nubi2 Can't open the port!\n");
  edit_->Sync();
}

bool CPortWnd::OnCommand(int id) {
  // The destructor runs at each return of the switch, so the flow times are noted after the
  // command has done its work.
  struct Flows {
    CPortWnd* w;
    ~Flows() { w->NoteFlows(); }
  } noteFlows{this};
  switch (id) {
    case ID_OPEN_CLOSE: OnOpenClose(); return true;
    case ID_SEND_ASCII:
      if (NeedOpen("Port is not open!\t")) OnSendAscii();
      return true;
    case ID_RECEIVE_ASCII:
      if (NeedOpen("Port is not open!\t")) OnReceiveAscii();
      return true;
    case ID_SEND:
      if (!io_->IsOpen()) {
        DebugOutput("Port is closed!\n");
      } else if (io_->IsSending()) {
        io_->StopSending();
      } else if (io_->StartSending() == PortIo::Start::FileBusy) {
        ErrorBox("\"Send ASCII File\" is running at the moment!\t\nPlease stop that process before proceeding.");
      }
      return true;
    case ID_RECEIVE:
      if (!io_->IsOpen()) {
        DebugOutput("Port is closed!\n");
      } else if (io_->IsReceiving()) {
        io_->StopReceiving();
      } else if (io_->StartReceiving() == PortIo::Start::FileBusy) {
        ErrorBox("\"Receive ASCII File\" is running at the moment!\t\nPlease stop that process before proceeding.");
      }
      return true;
    case ID_CLEAR_SCREEN: edit_->ClearScreen(); return true;
    case ID_VIEW_TOOLBAR:
      if (io_->IsTcp()) return true;  // a TCP window has no toolbar
      toolbarShown_ = !toolbarShown_;
      host_.ShowToolbar(toolbarShown_);
      return true;
    case ID_VIEW_STATUS_BAR:
      statusBarShown_ = !statusBarShown_;
      host_.ShowStatusBar(statusBarShown_);
      return true;
    case ID_CLOSE:
      // The test is needed because OnOpenClose would open a port that is closed.
      if (io_->IsOpen() || io_->IsConnecting()) OnOpenClose();
      io_->StopReceiveFile();
      io_->StopSendFile();
      host_.CloseChild();
      return true;
    default: return OnPortCommand(id);
  }
}

// Sending typed data excludes sending a file. If a file is already on its way, the command offers
// to stop it and does not ask for another one.
void CPortWnd::OnSendAscii() {
  if (io_->IsSending()) {
    ErrorBox("Nubi2 is sending data through this port right now!\t\nPlease stop that process before proceeding.");
    return;
  }
  if (io_->SendingFile()) {
    if (Ask("Do you want to stop sending ASCII file?", "Nubi2", wxYES_NO | wxICON_QUESTION) == wxYES)
      io_->StopSendFile();
    return;
  }
  wxFileDialog dlg(this, "Select an ASCII file to read from...", wxEmptyString, wxEmptyString,
                   "Text Files (*.txt)|*.txt|All Files (*.*)|*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() == wxID_OK) SendAsciiFrom(dlg.GetPath());
}

void CPortWnd::OnReceiveAscii() {
  if (io_->ReceivingFile()) {
    if (Ask("Do you want to stop receiving ASCII file?", "Nubi2", wxYES_NO | wxICON_QUESTION) == wxYES)
      io_->StopReceiveFile();
    return;
  }
  wxFileDialog dlg(this, "Select an ASCII file to save to...", wxEmptyString, wxEmptyString,
                   "Text Files (*.txt)|*.txt|All Files (*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  wxString path = dlg.GetPath();
  if (!path.Contains(".")) path += ".txt";
  // Asked before the transfer starts, because StartReceiveFile needs to know whether to show the
  // data as well.
  bool show = Ask("Do you want to see the file contents?", "Nubi2 - Receive ASCII File ...",
                  wxYES_NO | wxICON_QUESTION) == wxYES;
  ReceiveAsciiInto(path, show);
}

// Starts the transfer without any dialog of its own except the error box, so it can be called with
// a path already chosen. The path is converted to the file system's encoding.
bool CPortWnd::ReceiveAsciiInto(const wxString& path, bool showContents) {
  if (io_->StartReceiveFile(std::string(path.fn_str()), showContents)) return true;
  DebugOutput("Failed to save the ASCII file!\n");
  ErrorBox("Nubi2 is unable to create the requested file.\nProcess Failed!");
  return false;
}

bool CPortWnd::SendAsciiFrom(const wxString& path) {
  if (io_->StartSendFile(std::string(path.fn_str()))) return true;
  DebugOutput("Failed to open the ASCII file!\n");
  ErrorBox("Nubi2 is unable to open the given file.\nProcess Failed!");
  return false;
}

void CPortWnd::SetLogToFile(bool on) {
  settings_.logToFile = on;
  io_->SetLogToFile(on);
}

void CPortWnd::ShowWaiting() {
  // Taken and drawn at most every kSyncPeriod: waking for every chunk, or drawing every
  // chunk into the control, would hold the data back.
  if (syncTimer_.IsRunning()) return;
  auto since = std::chrono::steady_clock::now() - lastSync_;
  if (since >= kSyncPeriod)
    SyncTerminal();
  else
    syncTimer_.StartOnce(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kSyncPeriod - since).count()));
}

// Moves all waiting chunks into the model in the order received and draws once at the end, which
// is cheaper than drawing for each chunk.
void CPortWnd::SyncTerminal() {
  lastSync_ = std::chrono::steady_clock::now();
  io_->TakeShown(chunks_);
  for (const std::string& chunk : chunks_) edit_->Model().Show(chunk, settings_.render);
  edit_->Sync();
}

void CPortWnd::ConnectionLost() {
  // The user may have closed the port before this queued report runs; then there is nothing left
  // to do.
  if (io_->IsOpen()) ClosePort();
}

void CPortWnd::ClosePort() {
  // The engine ends the internal loopback with the port.
  io_->Close();
  loopback_ = false;
}

// Four Ctrl combinations go to the frame and are not sent to the port. Each is tested both as a
// control code and as a letter, since the key may arrive as either.
void CPortWnd::OnKey(const wxKeyEvent& event) {
  int code = event.GetKeyCode();
  bool ctrl = event.RawControlDown();
  if (ctrl && (code == 3 || code == 'C')) return host_.FrameCommand(ID_WINDOW_CASCADE);
  // Backspace also has code 8, so only the Ctrl state tells it from Ctrl+H. Without Ctrl it is
  // sent to the port as byte 8.
  if (ctrl && (code == 8 || code == 'H')) return host_.FrameCommand(ID_WINDOW_TILE_HORZ);
  if (ctrl && (code == 22 || code == 'V')) return host_.FrameCommand(ID_WINDOW_TILE_VERT);
  if (ctrl && (code == 15 || code == 'O')) return host_.FrameCommand(ID_OPEN_PORT);
  if (code == WXK_BACK) code = 8;
  if (code < 0 || code > 255) return;
  io_->SendByte(static_cast<uint8_t>(code));
}

// Line and flow control changes go to the status panes, while the other known events are written
// into the terminal by name.
void CPortWnd::OnPortEvent(int code) {
  static const char* const names[] = {"<EV_BREAK>", "<EV_RXCHAR>",  "<EV_RXFLAG>", "<EV_ERR>",
                                      "<EV_PERR>",  "<EV_TXEMPTY>", "<EV_EVENT1>", "<EV_EVENT2>"};
  switch (code) {
    case PE_XOFF_RELEASED: host_.SetPane(Pane::Xoff, 0); break;
    case PE_XOFF_HELD: host_.SetPane(Pane::Xoff, 1); break;
    case PE_RING_ON: host_.SetPane(Pane::Ring, 1); break;
    case PE_RING_OFF: host_.SetPane(Pane::Ring, 0); break;
    case PE_CD_ON: host_.SetPane(Pane::Cd, 1); break;
    case PE_CD_OFF: host_.SetPane(Pane::Cd, 0); break;
    case PE_CTS_OFF: host_.SetPane(Pane::Cts, 0); break;
    case PE_CTS_ON: host_.SetPane(Pane::Cts, 1); break;
    case PE_DSR_OFF: host_.SetPane(Pane::Dsr, 0); break;
    case PE_DSR_ON: host_.SetPane(Pane::Dsr, 1); break;
    default:
      if (code >= PE_BREAK && code <= PE_EVENT2) {
        // The table follows the order of the codes from PE_BREAK to PE_EVENT2, so PE_BREAK itself
        // gives index 0 and "<EV_BREAK>". A code added in that range needs its name at the same
        // place.
        edit_->Model().Append(names[code - PE_BREAK]);
        edit_->Sync();
      }
      break;
  }
}

}  // namespace nubi2
