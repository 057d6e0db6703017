// The port window's commands on the open port: line controls, the drivers' requests, the
// settings dialogs, the send string, the PnP-ID and loopback tests, the report view, Save As
// and Print.
#include "dialogs.hpp"
#include "port_wnd.hpp"
#include "report_text.hpp"

#include <poll.h>
#include <unistd.h>
#include <wx/dc.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/print.h>
#include <wx/sizer.h>
#include <cerrno>
#include <cstring>

namespace nubi2 {

namespace {
void DebugOutput(const wxString& text) { wxLogTrace("nubi2", "%s", text); }
// Limits the terminal text that WindowText returns, and so what Save As and Print receive. The
// report text is not cut.
constexpr std::size_t kMaxWindowText = 102400;
}  // namespace

// Goes through the sleep hook when one is set, so the pauses of the two port tests can be
// replaced. Without it the calling thread blocks and handles no events meanwhile.
void CPortWnd::Wait(int ms) {
  if (sleep)
    sleep(std::chrono::milliseconds(ms));
  else
    wxMilliSleep(ms);
}

// Receives the ids that OnCommand does not handle itself. True means the id is known, even if the
// port was closed, the driver refused or the user cancelled; false is left for unknown ids.
bool CPortWnd::OnPortCommand(int id) {
  SerialPort& port = io_->Engine();
  switch (id) {
    case ID_RTS:
    case ID_DTR:
      if (NeedOpen("Port is not open!\t")) FlipLine(id == ID_RTS);
      return true;
    // A request code of 0 makes DriverCommand choose the port call from the pane and the value
    // instead of sending a driver request.
    case ID_BREAK_ON: DriverCommand(0, Pane::Brk, 1, "SET_BREAK failed!\t"); return true;
    case ID_BREAK_OFF: DriverCommand(0, Pane::Brk, 0, "CLEAR_BREAK failed!\t"); return true;
    case ID_SET_XON: DriverCommand(0, Pane::Xoff, 0, "SET_XON failed!\t"); return true;
    case ID_SET_XOFF: DriverCommand(0, Pane::Xoff, 1, "SET_XOFF failed!\t"); return true;
    case ID_SET_TOGGLE_LOW:
      DriverCommand(IOCTL_SERIAL_SET_TOGGLE_LOW, Pane::Tgl, 1, "SET_TOGGLE_LOW failed!\t");
      return true;
    case ID_CLEAR_TOGGLE_LOW:
      DriverCommand(IOCTL_SERIAL_CLEAR_TOGGLE_LOW, Pane::Tgl, 0, "CLEAR_TOGGLE_LOW failed!\t");
      return true;
    case ID_PURGE_TX_ABORT:
    case ID_PURGE_TX_CLEAR:
    case ID_PURGE_RX_ABORT:
    case ID_PURGE_RX_CLEAR: {
      static const uint32_t flags[] = {PURGE_TXABORT, PURGE_TXCLEAR, PURGE_RXABORT, PURGE_RXCLEAR};
      static const char* const texts[] = {"PURGE_TXABORT failed!\t", "PURGE_TXCLEAR failed!\t",
                                          "PURGE_RXABORT failed!\t", "PURGE_RXCLEAR failed!\t"};
      // The four purge ids are consecutive, so the distance from the first one indexes both
      // tables: 32820 - 32818 = 2 picks PURGE_RXABORT and its text. New or reordered ids must keep
      // the tables in step.
      int i = id - ID_PURGE_TX_ABORT;
      if (!NeedOpen(i == 0 || i == 3 ? "Port is not Open!\t" : "Port is not open!\t")) return true;
      if (!port.Purge(flags[i])) ErrorBox(texts[i], errno);
      return true;
    }
    case ID_LOOPBACK: {
      if (!NeedOpen("Port is not open!\t")) return true;
      bool on = !loopback_;
      if (!port.DriverRequest(on ? IOCTL_SERIAL_SET_LOOPBACK : IOCTL_SERIAL_CLEAR_LOOPBACK)) {
        ErrorBox("LoopBack failed!\t", errno);
        return true;
      }
      // The flag and the pane change only after the driver has accepted the request, so a refusal
      // leaves both at the former state and the next command tries the same change again.
      loopback_ = on;
      host_.SetPane(Pane::Lpbk, on ? 1 : 0);
      return true;
    }
    case ID_SEND_IMMEDIATE: {
      if (!NeedOpen("Port is not Open!\t")) return true;
      // Ahead of the send thread's queue; a port held by flow control refuses it at once.
      const char c = 0x40;
      pollfd p{port.Handle(), POLLOUT, 0};
      if (port.Handle() < 0 || poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT) || ::write(port.Handle(), &c, 1) != 1)
        ErrorBox("SEND_IMMEDIATE_CHAR failed!\t", errno);
      return true;
    }
    case ID_PORT_SETTINGS:
      if (NeedOpen("Port is not open!\t")) OnPortSettings();
      return true;
    case ID_TIMEOUTS: {
      if (!NeedOpen("Port is not open!\t")) return true;
      CommTimeouts t = port.GetTimeouts();
      CTimeoutSettingsDlg dlg(this, t);
      if (RunDialog(dlg) == wxID_OK && !port.SetTimeouts(t)) ErrorBox("Port failed to accept new timeouts!", errno);
      return true;
    }
    case ID_EVENTS: {
      if (!NeedOpen("Port is not open!\t")) return true;
      uint32_t mask = port.GetEventMask();
      CEventSettingsDlg dlg(this, mask, port.Capabilities());
      // The bits of kLineEventMask are put back whatever was chosen in the dialog, so the user's
      // choice cannot switch them off.
      if (RunDialog(dlg) == wxID_OK && !port.SetEventMask(mask | kLineEventMask))
        ErrorBox("Port failed to accept new mask!\t", errno);
      return true;
    }
    case ID_MISC_SETTINGS: {
      if (!NeedOpen("Port is not open!\t")) return true;
      Dcb d = port.GetDcb();
      CMiscSettingsDlg dlg(this, d, port.Capabilities());
      if (RunDialog(dlg) != wxID_OK) return true;
      // An accepted DCB may still have been taken only in part, so success leads to a comparison
      // with what the port reports afterwards.
      if (!port.SetDcb(d))
        ErrorBox("Port failed to accept new misc.settings!\t", errno);
      else
        NameWhatWasNotTaken(d);
      return true;
    }
    case ID_QUEUE_SIZE: {
      if (!NeedOpen("Port is not open!\t")) return true;
      uint32_t tx = txQueue_, rx = rxQueue_;
      CQSettingsDlg dlg(this, tx, rx);
      if (RunDialog(dlg) == wxID_OK) {
        txQueue_ = tx;
        rxQueue_ = rx;
      }
      return true;
    }
    case ID_PNP_ID_TEST:
      if (NeedOpen("Port is not open!\t")) OnPnpIdTest();
      return true;
    case ID_LOOPBACK_TEST:
      if (NeedOpen("Port is not open!\t")) OnLoopbackTest();
      return true;
    case ID_SEND_STRING:
      if (NeedOpen("Port is not Open!\t")) OnSendString();
      return true;
    case ID_CHANGE_VIEW: ChangeView(); return true;
    case ID_SAVE_AS: OnSaveAs(); return true;
    case ID_PRINT: OnPrint(); return true;
    default: return false;
  }
}

// Inverts the state that io_ has noted for the line, not one freshly read from the driver.
// NoteLines takes both lines, so the other one is passed on as it was: turning RTS on notes (true,
// DtrOn()).
void CPortWnd::FlipLine(bool rts) {
  SerialPort& port = io_->Engine();
  bool on = !(rts ? io_->RtsOn() : io_->DtrOn());
  if (rts ? port.SetRts(on) : port.SetDtr(on)) {
    io_->NoteLines(rts ? on : io_->RtsOn(), rts ? io_->DtrOn() : on);
    host_.SetPane(rts ? Pane::Rts : Pane::Dtr, on ? 1 : 0);
    return;
  }
  // The code is taken before DebugOutput runs, because logging may change errno.
  long code = errno;
  DebugOutput(rts ? "Nubi2 can't change the RTS!\n" : "Nubi2 can't change the DTR!\n");
  ErrorBox(rts ? "Port can't override the RTS!\t" : "Port can't override the DTR!\t", code);
}

// Runs one request and shows its value in the pane only if it succeeded. A non-zero code goes to
// the driver as it is; with code 0, Pane::Brk means SetBreak and any other pane means XON/XOFF, so
// a new code-0 command for another pane needs its own branch.
void CPortWnd::DriverCommand(uint32_t code, Pane pane, int value, const char* failure) {
  if (!NeedOpen("Port is not Open!\t")) return;
  SerialPort& port = io_->Engine();
  bool ok = false;
  if (code)
    ok = port.DriverRequest(code);
  else if (pane == Pane::Brk)
    ok = port.SetBreak(value != 0);
  else
    ok = value ? port.SetXoff() : port.SetXon();
  if (!ok) {
    ErrorBox(failure, errno);
    return;
  }
  host_.SetPane(pane, value);
}

// Does nothing, without a message, on a closed port or a TCP connection. With showFailure false
// both a refusal and a partly taken DCB stay silent, which suits the default settings and the
// restoring after the tests.
void CPortWnd::ApplyDcb(const Dcb& dcb, bool showFailure) {
  if (!io_->IsOpen() || io_->IsTcp()) return;
  if (!io_->Engine().SetDcb(dcb)) {
    if (showFailure) ErrorBox("Port failed to accept new settings!\t", errno);
    return;
  }
  if (showFailure) NameWhatWasNotTaken(dcb);
  // The panes show the lines as the driver has them now; a port without modem lines has none on.
  bool rts = false, dtr = false;
  io_->Engine().GetOutputLines(rts, dtr);
  io_->NoteLines(rts, dtr);
  host_.SetPane(Pane::Dtr, dtr ? 1 : 0);
  host_.SetPane(Pane::Rts, rts ? 1 : 0);
  // Without XON/XOFF on output there is no held state to show. The test reads the DCB back from
  // the port, since the driver may not have taken the one asked for.
  if (!io_->Engine().GetDcb().fOutX) host_.SetPane(Pane::Xoff, 0);
}

// Compares the settings asked for with those the port now reports and shows a box only if
// something differs. It must run after SetDcb, before another change to the port.
void CPortWnd::NameWhatWasNotTaken(const Dcb& asked) {
  std::string notTaken = SettingsNotTaken(asked, io_->Engine().GetDcb());
  if (!notTaken.empty())
    ErrorBox("The port did not take all of the new settings:\t\n\n" + wxString::FromUTF8(notTaken).Trim());
}

void CPortWnd::OnPortSettings() {
  Dcb d = io_->Engine().GetDcb();
  if (!d.fOutX) host_.SetPane(Pane::Xoff, 0);
  CPortSettingsDlg dlg(this, d, true);
  if (RunDialog(dlg) != wxID_OK) return;
  // With applyToAll the host distributes the settings and this method does not apply them itself.
  // Otherwise they go to this port alone, with failures shown.
  if (dlg.applyToAll)
    host_.ApplySettingsAll(d);
  else
    ApplyDcb(d, true);
}

// Moves RTS and DTR in a fixed sequence and then looks whether anything arrived. Both flows are
// stopped so that a reply stays in the driver's input queue, where CheckErrors can count it. The
// bytes are counted but not read or interpreted.
void CPortWnd::OnPnpIdTest() {
  SerialPort& port = io_->Engine();
  // Noted before the stops, because afterwards both would read false and restoreFlows would
  // restart nothing.
  bool sending = io_->IsSending(), receiving = io_->IsReceiving();
  io_->StopSending();
  io_->StopReceiving();
  auto restoreFlows = [&] {
    if (sending) io_->StartSending();
    if (receiving) io_->StartReceiving();
    NoteFlows();
  };
  if (Ask("This will toggle RTS,DTR to retrieve PnP ID.", "Nubi2", wxOK | wxCANCEL | wxICON_QUESTION) != wxOK) {
    restoreFlows();
    return;
  }
  // Internal loopback is ended so that the lines and the data are those of the attached device. If
  // the driver refuses, the flag and the pane keep showing it as on.
  if (loopback_ && port.DriverRequest(IOCTL_SERIAL_CLEAR_LOOPBACK)) {
    loopback_ = false;
    host_.SetPane(Pane::Lpbk, 0);
  }
  // Empties the queues first, because a single old byte left in the input queue would count as PnP
  // data below.
  port.Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  Wait(200);
  Dcb saved = port.GetDcb();
  bool restore = false;
  // Under handshake or toggle control the driver moves the lines by itself, which would disturb
  // the sequence. They are put under manual control, and restore is set only if the port accepted
  // that, so an unchanged port is not written back later.
  if (saved.fDtrControl == DTR_CONTROL_HANDSHAKE || saved.fRtsControl == RTS_CONTROL_HANDSHAKE ||
      saved.fRtsControl == RTS_CONTROL_TOGGLE) {
    Dcb d = saved;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    restore = port.SetDcb(d);
  }
  // Read again because the step above may have changed the settings. The question is skipped if
  // the port already runs at 1200,7,n,1.
  Dcb now = port.GetDcb();
  if (!(now.BaudRate == 1200 && now.ByteSize == 7 && now.StopBits == ONESTOPBIT && now.Parity == NOPARITY) &&
      Ask("Setup to 1200,7,n,1?", "Nubi2", wxYES_NO | wxICON_QUESTION) == wxYES) {
    now.BaudRate = 1200;
    now.ByteSize = 7;
    now.StopBits = ONESTOPBIT;
    now.Parity = NOPARITY;
    now.fParity = false;
    // The copy to be restored gets the new speed and format too. For example, 9600-8-N-1 with RTS
    // handshake comes back as 1200-7-N-1 with RTS handshake. If nothing is to be restored, the new
    // settings stay without this.
    if (port.SetDcb(now) && restore) {
      saved.BaudRate = 1200;  // the 1200-7-N-1 stays
      saved.ByteSize = 7;
      saved.StopBits = ONESTOPBIT;
      saved.Parity = NOPARITY;
      saved.fParity = false;
    }
  }
  // A line that does not move asks the device for nothing: the result says so.
  int stuck = 0;
  auto line = [&](bool rts, bool on) {
    if (rts ? port.SetRts(on) : port.SetDtr(on)) {
      io_->NoteLines(rts ? on : io_->RtsOn(), rts ? io_->DtrOn() : on);
      host_.SetPane(rts ? Pane::Rts : Pane::Dtr, on ? 1 : 0);
    } else if (!stuck) {
      // Keeps the first failure only. Since 0 means that the lines moved, a failure with errno 0
      // is recorded as EIO.
      stuck = errno ? errno : EIO;
    }
  };
  // The sequence is both lines low for 1000 ms, DTR high with RTS low for 200 ms, then both high
  // for 200 ms. The settings must be final before it starts, because SetDcb can move the lines.
  line(true, false);
  line(false, false);
  Wait(1000);
  line(true, false);
  line(false, true);
  Wait(200);
  line(true, true);
  line(false, true);
  Wait(200);
  ComStat stat = port.CheckErrors();
  wxString note;
  if (stuck) note = wxString::Format("\t\n\n(RTS and DTR could not be moved, error code: %d)", stuck);
  // One waiting byte is enough to pass.
  if (stat.cbInQue > 0) {
    messageBox("PnP ID Test passed." + note, "Nubi2", wxOK | wxICON_INFORMATION);
    // The reply is removed before receiving starts again, so that it does not appear in the
    // terminal.
    port.Purge(PURGE_RXCLEAR);
  } else {
    messageBox("No PnP data received!" + note, "Nubi2", wxOK | wxICON_ERROR);
  }
  // Restored before the flows restart, so that they run under the final settings. ApplyDcb also
  // sets the RTS and DTR panes from the driver again.
  if (restore) ApplyDcb(saved, false);
  restoreFlows();
}

// Checks the plug's wiring through the modem lines first, then sends a text and compares what
// comes back. Failures gather as bits: 0x01 to 0x08 for the four line steps, 0x10 for the data.
// Afterwards the method leaves sending stopped and does not stop the receiving it started.
void CPortWnd::OnLoopbackTest() {
  SerialPort& port = io_->Engine();
  if (Ask("Place the loopback plug on the port.", "Nubi2", wxOK | wxCANCEL | wxICON_INFORMATION) != wxOK) return;
  io_->StopSending();
  NoteFlows();
  if (loopback_ && port.DriverRequest(IOCTL_SERIAL_CLEAR_LOOPBACK)) {
    loopback_ = false;
    host_.SetPane(Pane::Lpbk, 0);
  }
  port.Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
  io_->TakeShown(chunks_);  // what waited for the window is not the test's
  Wait(200);
  Dcb saved = port.GetDcb();
  bool restore = false;
  // As in the PnP test, the driver must not move the lines itself while they are set and read by
  // hand.
  if (saved.fDtrControl == DTR_CONTROL_HANDSHAKE || saved.fRtsControl == RTS_CONTROL_HANDSHAKE ||
      saved.fRtsControl == RTS_CONTROL_TOGGLE) {
    Dcb d = saved;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    restore = port.SetDcb(d);
  }
  int errors = 0, ring = 0;
  // A driver without modem lines (a pty) cannot show the plug's wiring: its data path is
  // tested alone.
  uint32_t status = 0;
  // Only ENOTTY and EINVAL count as having no modem lines. After any other failure the line steps
  // still run, so an error there can fail the test instead of skipping it.
  bool lines = port.GetModemStatus(status) || (errno != ENOTTY && errno != EINVAL);
  if (lines) {
    auto read = [&] {
      // Cleared before each reading so that bits of the previous step cannot pass for new ones. If
      // every reading left 0, the first step would pass and the next three fail, giving 0x02 +
      // 0x04 + 0x08 = 0x0E.
      status = 0;
      port.GetModemStatus(status);
      return status;
    };
    port.SetRts(false);
    port.SetDtr(false);
    Wait(200);
    uint32_t s = read();
    // With both outputs low, no input may be high. This bit alone does not fail the test in the
    // end.
    if (s & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) errors |= 0x01;
    // The ring value gets 1 if RING is low here and 2 if it is high once RTS is up, so 3 means
    // that RING came on with RTS. It only changes the wording of the result.
    if (!(s & MS_RING_ON)) ring |= 1;
    port.SetRts(true);
    Wait(200);
    s = read();
    // RTS alone must raise CTS and leave DSR low; a high DSR here would point to crossed or joined
    // lines.
    if (!((s & MS_CTS_ON) && !(s & MS_DSR_ON))) errors |= 0x02;
    if (s & MS_RING_ON) ring |= 2;
    port.SetRts(false);
    port.SetDtr(true);
    Wait(200);
    s = read();
    // The mirror of the step before: DTR alone must raise DSR, and CTS must have dropped again
    // with RTS.
    if (!((s & MS_DSR_ON) && !(s & MS_CTS_ON))) errors |= 0x04;
    port.SetRts(true);
    Wait(200);
    s = read();
    // With both outputs high all three inputs must be high. Carrier is tested only here and in the
    // first step.
    if ((s & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) != (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) errors |= 0x08;
    io_->NoteLines(true, true);
    host_.SetPane(Pane::Rts, 1);
    host_.SetPane(Pane::Dtr, 1);
  }
  // The data part runs under the port's own flow control again, so the settings go back before
  // receiving starts.
  if (restore) ApplyDcb(saved, false);
  // Capturing is switched on before receiving and writing, so that the first bytes of the reply
  // are not missed.
  io_->SetCapturing(true);
  io_->StartReceiving();
  NoteFlows();
  static const uint8_t kTesting[8] = {'T', 'E', 'S', 'T', 'I', 'N', 'G', 0};
  port.Write(kTesting, sizeof kTesting);
  Wait(200);
  std::string captured = io_->Capture();
  // Going through c_str() ends the comparison at the first zero byte, the one sent as the eighth.
  // "TESTING", a zero and further bytes pass; "TESTIN" or a byte in front of the text fails.
  if (std::string(captured.c_str()) != "TESTING") errors |= 0x10;
  io_->SetCapturing(false);
  lastLoopbackErrors = errors;
  // Inputs that stay high while both outputs are low are tolerated if all else works: 0x01 passes,
  // but 0x11 fails because the data did not return.
  if (errors == 0 || errors == 0x01) {
    wxString text = ring == 3 ? "Port passed the loopback test.\t\n\n(RING present)" : "Port passed the loopback test.";
    if (!lines) text += "\t\n\n(the port has no modem lines: data path only)";
    DebugOutput(text);
    messageBox(text, "Nubi2", wxOK | wxICON_INFORMATION);
  } else {
    DebugOutput(wxString::Format("Loopback Test failed! (Error code:%xH)", errors));
    messageBox("Loopback Test failed!\t", "Nubi2", wxOK | wxICON_ERROR);
  }
}

void CPortWnd::OnSendString() {
  CPatternDlg dlg(this, host_.SavedStringsPath());
  if (RunDialog(dlg) != wxID_OK) return;
  // The bytes take the same way as typed keys. The first refusal ends the loop, and the bytes
  // handed over before it are not taken back.
  for (char c : dlg.bytes) {
    if (!io_->SendByte(static_cast<uint8_t>(c))) {
      ErrorBox("Port is not Open!\t");
      return;
    }
  }
}

// Notes when a flow starts and leaves the time alone while it runs, so repeated calls do no harm.
// The start is the moment of the call, not of the real change, so it has to follow closely on
// anything that starts or stops a flow. A closed port counts as both stopped.
void CPortWnd::NoteFlows() {
  auto now = std::chrono::system_clock::now();
  bool s = io_->IsOpen() && io_->IsSending(), r = io_->IsOpen() && io_->IsReceiving();
  if (s && !wasSending_) sendingSince_ = now;
  if (r && !wasReceiving_) receivingSince_ = now;
  wasSending_ = s;
  wasReceiving_ = r;
}

// Brings the flow notes up to date first, because the durations rest on them. Figures of a closed
// port's or stopped flow's duration keep their defaults, and a TCP connection has no line errors
// to read. The text is kept in report_ for saving and printing.
void CPortWnd::RefreshReport() {
  NoteFlows();
  auto now = std::chrono::system_clock::now();
  auto secs = [&](std::chrono::system_clock::time_point since) {
    // The cast drops the fraction: 2.9 seconds are shown as 2.
    return std::chrono::duration_cast<std::chrono::seconds>(now - since);
  };
  ReportFigures f;
  if (io_->IsOpen()) f.total = secs(io_->OpenedAt());
  if (wasSending_) f.sending = secs(sendingSince_);
  if (wasReceiving_) f.receiving = secs(receivingSince_);
  SerialPort& port = io_->Engine();
  f.kbTransmitted = io_->KilobytesTransmitted();
  f.kbReceived = io_->KilobytesReceived();
  if (!io_->IsTcp()) {
    f.totalErrors = port.TotalErrors();
    f.parityErrors = port.ParityErrors();
    f.framingErrors = port.FramingErrors();
    f.overrunErrors = port.OverrunErrors();
  }
  report_ = ReportText(f);
  reportCtrl_->ChangeValue(wxString::FromUTF8(report_));
}

void CPortWnd::ChangeView() {
  reportView_ = !reportView_;
  io_->SetReportView(reportView_);
  if (reportView_) {
    // Filled at once, since the timer would leave the view empty or outdated for its first 2000
    // ms.
    RefreshReport();
    reportTimer_.Start(2000);
  } else {
    reportTimer_.Stop();
  }
  edit_->Show(!reportView_);
  reportCtrl_->Show(reportView_);
  Layout();
  // Once the terminal is visible again, it takes up what was waiting for it.
  if (!reportView_) SyncTerminal();
}

// Gives Save As and Print the view now shown. The terminal's text becomes one byte per character
// through ISO 8859-1, so the limit counts characters too, and a longer text keeps its beginning.
std::string CPortWnd::WindowText() {
  if (reportView_) return WithCrLf(report_);
  std::string text(edit_->GetValue().mb_str(wxConvISO8859_1));
  if (text.size() > kMaxWindowText) text.resize(kMaxWindowText);
  return text;
}

bool CPortWnd::SaveTextTo(const wxString& path) {
  std::string text = WindowText();
  wxFile file;
  // Keeps wxFile from showing its own messages, so that the user sees just the box below.
  wxLogNull quiet;
  // Cleared so that a non-zero value afterwards stems from the file calls. A short write may set
  // none, and EIO stands in for it.
  errno = 0;
  // The calls run in this order and stop at the first failure. Close is tested as well, because a
  // write error may be reported only then.
  if (!file.Create(path, true) || file.Write(text.data(), text.size()) != text.size() || !file.Close()) {
    int code = errno ? errno : EIO;
    messageBox(wxString::FromUTF8(std::strerror(code)), "Nubi2", wxOK | wxICON_ERROR);
    return false;
  }
  return true;
}

void CPortWnd::OnSaveAs() {
  wxFileDialog dlg(this, "Save As", wxEmptyString, "*.txt", "Text Files (*.txt)|*.txt|All Files (*.*)|*.*",
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  wxString path = dlg.GetPath();
  // Only the file name is searched for a dot: "/data.d/log" becomes "/data.d/log.txt", while
  // "/data/log.cap" stays as it is.
  if (!path.AfterLast('/').Contains(".")) path += ".txt";
  SaveTextTo(path);
}

namespace {

// Pages of 72 lines, drawn black into (50, 50)-(4900, 9950) of a 5000 by 10000 page.
class TextPrintout : public wxPrintout {
 public:
  explicit TextPrintout(std::vector<wxString> lines) : wxPrintout("Print"), lines_(std::move(lines)) {}
  bool HasPage(int page) override { return page >= 1 && page <= Pages(); }
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = *from = 1;
    *maxPage = *to = Pages();
  }
  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    if (!dc) return false;
    // From here on the coordinates are those of the 5000 by 10000 page, whatever the printer's
    // resolution.
    FitThisSizeToPage(wxSize(5000, 10000));
    dc->SetTextForeground(*wxBLACK);
    dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxFont font(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
    dc->SetFont(font);
    // Scale the font so that 72 lines fill the 9900 units of the rectangle.
    int h = dc->GetCharHeight();
    if (h > 0) {
      // Each line has 9900 / 72 = 137.5 units. If the 10 point font measures 110 units, it becomes
      // 10 * 137.5 / 110 = 12.5 points.
      double want = 9900.0 / kLinesPerPage;
      font.SetFractionalPointSize(10.0 * want / h);
      dc->SetFont(font);
    }
    dc->SetClippingRegion(50, 50, 4850, 9900);
    // Pages count from 1, so page 2 starts at index 72. Each line's height is worked out from its
    // index rather than added up, which keeps rounding from growing: the second line is drawn at
    // 187, the third at 325.
    std::size_t first = static_cast<std::size_t>(page - 1) * kLinesPerPage;
    for (std::size_t i = first; i < lines_.size() && i < first + kLinesPerPage; ++i)
      dc->DrawText(lines_[i], 50, 50 + static_cast<int>((i - first) * 9900 / kLinesPerPage));
    dc->DestroyClippingRegion();
    return true;
  }

 private:
  static constexpr int kLinesPerPage = 72;
  // Rounds up, so 72 lines take one page and 73 take two. An empty text still gives one blank
  // page.
  int Pages() const { return std::max<int>(1, (static_cast<int>(lines_.size()) + kLinesPerPage - 1) / kLinesPerPage); }
  std::vector<wxString> lines_;
};

}  // namespace

// One set of print data shared by all port windows, made at the first call. The reference lets a
// caller change it for later print jobs.
wxPrintData& CPortWnd::PrintSetup() {
  static wxPrintData data;
  return data;
}

// Prints the text of the current view, with the print dialog if prompt is set. Line ends are
// reduced to one character before splitting, and empty lines at the end are dropped so that they
// do not add pages.
bool CPortWnd::PrintText(bool prompt) {
  wxString text = wxString(WindowText().c_str(), wxConvISO8859_1);
  text.Replace("\r\n", "\n");
  std::vector<wxString> lines;
  // The zero escape character switches off wxSplit's default escaping, which would otherwise treat
  // backslashes in the text specially.
  for (const wxString& l : wxSplit(text, '\n', '\0')) lines.push_back(l);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  wxPrintDialogData data(PrintSetup());
  data.EnableSelection(false);
  data.EnablePrintToFile(false);
  wxPrinter printer(&data);
  TextPrintout printout(lines);
  if (printer.Print(this, &printout, prompt)) return true;
  // A cancelled dialog returns false like a failure but shows no error box.
  if (wxPrinter::GetLastError() == wxPRINTER_CANCELLED) return false;
  ErrorBox("Error in printing ...");
  return false;
}

void CPortWnd::OnPrint() { PrintText(true); }

}  // namespace nubi2

namespace nubi2 {

// Carries out the frame's messages to its port windows. Starting and stopping call io_ directly,
// because ID_SEND and ID_RECEIVE toggle and would stop a flow that already runs. A start refused
// because of a file transfer stays silent here.
void CPortWnd::OnMessage(int message) {
  switch (message) {
    case WM_TOGGLE_TOOLBAR: OnCommand(ID_VIEW_TOOLBAR); break;
    case WM_TOGGLE_STATUSBAR: OnCommand(ID_VIEW_STATUS_BAR); break;
    case WM_CLEAR_SCREEN: edit_->ClearScreen(); break;
    case WM_CHANGE_VIEW: ChangeView(); break;
    case WM_START_SENDING:
      if (io_->IsOpen() && !io_->IsSending()) io_->StartSending();
      break;
    case WM_STOP_SENDING: io_->StopSending(); break;
    case WM_START_RECEIVING:
      if (io_->IsOpen() && !io_->IsReceiving()) io_->StartReceiving();
      break;
    case WM_STOP_RECEIVING: io_->StopReceiving(); break;
    case WM_APPLY_DEFAULT_DCB: ApplyDcb(host_.DefaultSettings(), false); break;
    default: break;
  }
  NoteFlows();
}

}  // namespace nubi2
