// CPortWnd: the port window of one COM port or TCP connection, a panel filling its child
// frame. It lives on the main thread; its connection, receive and send threads are a PortIo,
// whose reports reach the panel through CallAfter. The child frame (PortWndHost) shows the
// panes and carries out the window commands.
#pragma once

#include "nubi2_ids.hpp"
#include "port_edit.hpp"
#include "port_io.hpp"

#include <wx/cmndata.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <chrono>

namespace nubi2 {

class PortWndHost {
 public:
  virtual ~PortWndHost() = default;
  virtual void SetPane(Pane pane, int value) = 0;
  virtual void ShowToolbar(bool shown) {}
  virtual void ShowStatusBar(bool shown) {}
  virtual void CloseChild() {}
  // Window commands typed in the terminal: cascade, tile, Open Port.
  virtual void FrameCommand(int id) {}
  virtual void ContextMenu(const wxPoint& where) {}
  // Port Settings with "Apply new settings to all active ports": the default DCB for all.
  virtual void ApplySettingsAll(const Dcb& dcb) {}
  // The default DCB of the application (WM_APPLY_DEFAULT_DCB).
  virtual Dcb DefaultSettings() { return DefaultDcb(); }
  // Where the send-string dialog keeps its list.
  virtual std::string SavedStringsPath() { return "HexAsciiStrings.txt"; }
};

// The application-wide toggles a port window follows.
struct PortWndSettings {
  bool childToolbar = false;
  bool childStatusBar = true;
  bool reportView = false;
  bool logToFile = false;
  RenderOptions render;
};

class CPortWnd : public wxPanel {
 public:
  CPortWnd(wxWindow* parent, PortWndHost& host, const wxString& title, const PortWndSettings& settings,
           PortIoOptions options = {});
  ~CPortWnd() override;

  // Runs a command of the connection and its data; false when it is not one of them.
  bool OnCommand(int id);
  void OnOpenClose();
  void OnKey(const wxKeyEvent& event);
  void OnPortEvent(int code);
  // A broadcast of the frame (WM_CLEAR_SCREEN ... WM_APPLY_DEFAULT_DCB).
  void OnMessage(int message);
  bool ReportView() const { return reportView_; }
  // The text of the report as last drawn.
  const std::string& ReportShown() const { return report_; }
  void RefreshReport();
  // Save As and Print without their dialogs.
  bool SaveTextTo(const wxString& path);
  bool PrintText(bool prompt);
  // The print settings Print starts from (tests print to a file).
  static wxPrintData& PrintSetup();
  // What Save As and Print take.
  std::string WindowText();
  // The waits of the PnP-ID and loopback tests; tests may shorten them.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Error bits of the last loopback test.
  int lastLoopbackErrors = -1;
  // The two halves of the ASCII transfers once their files are chosen.
  bool ReceiveAsciiInto(const wxString& path, bool showContents);
  bool SendAsciiFrom(const wxString& path);

  void SetRenderOptions(const RenderOptions& options) { settings_.render = options; }
  void SetLogToFile(bool on);

  PortIo& Io() { return *io_; }
  CPortEdit& Terminal() { return *edit_; }
  // No drawing of received data is pending.
  bool TerminalSynced() const { return !syncTimer_.IsRunning(); }
  bool ToolbarShown() const { return toolbarShown_; }
  bool StatusBarShown() const { return statusBarShown_; }

  // Message boxes go through here; tests answer them. Returns wxYES, wxNO, wxOK or wxCANCEL.
  using MessageBoxFn = std::function<int(const wxString& text, const wxString& caption, long style)>;
  MessageBoxFn messageBox;
  // What new windows start with (empty: wxMessageBox).
  static MessageBoxFn& DefaultMessageBox();

 private:
  class Bridge;
  void ShowWaiting();
  void SyncTerminal();
  void ConnectionLost();
  void OnConnected();
  void OnConnectFailed();
  void ErrorBox(const wxString& text, long code = 0);
  int Ask(const wxString& text, const wxString& caption, long style);
  bool NeedOpen(const wxString& failure);
  void OnSendAscii();
  void OnReceiveAscii();
  bool OnPortCommand(int id);
  void FlipLine(bool rts);
  void DriverCommand(uint32_t code, Pane pane, int value, const char* failure);
  void ApplyDcb(const Dcb& dcb, bool showFailure);
  // A box naming what of `asked` the port holds otherwise, when anything.
  void NameWhatWasNotTaken(const Dcb& asked);
  void ClosePort();
  void OnPortSettings();
  void OnPnpIdTest();
  void OnLoopbackTest();
  void OnSendString();
  void OnSaveAs();
  void OnPrint();
  void ChangeView();
  void NoteFlows();
  void Wait(int ms);

  PortWndHost& host_;
  PortWndSettings settings_;
  CPortEdit* edit_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<PortIo> io_;
  bool toolbarShown_ = true;
  bool statusBarShown_ = true;
  std::vector<std::string> chunks_;
  static constexpr std::chrono::milliseconds kSyncPeriod{10};
  wxTimer syncTimer_;
  std::chrono::steady_clock::time_point lastSync_{};
  wxTextCtrl* reportCtrl_ = nullptr;
  wxTimer reportTimer_;
  bool reportView_ = false;
  std::string report_;
  bool loopback_ = false;
  bool receiveWhenConnected_ = false;
  uint32_t txQueue_ = 4096, rxQueue_ = 4096;
  std::chrono::system_clock::time_point sendingSince_{}, receivingSince_{};
  bool wasSending_ = false, wasReceiving_ = false;
};

}  // namespace nubi2
