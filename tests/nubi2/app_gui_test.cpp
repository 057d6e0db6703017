// The terminal as a user runs it, under Xvfb: the frame with port pages opened from the command
// line, the line controls, the loopback test over a pty pair wired back to itself, the settings
// dialogs seen from the other side of a pty (stty), the report view after a scripted exchange,
// Save As and Print to PDF.
#include "gui_util.hpp"
#include "help_pages.hpp"
#include "main_frame.hpp"
#include "modal_answers.hpp"
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "port_names.hpp"
#include "termios_linux.hpp"
#include "toolkit_complaints.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/ioctl.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/generic/prntdlgg.h>
#include <wx/menu.h>
#include <wx/print.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <linux/serial.h>
#include <climits>
#include <fstream>
#include <map>
#include <set>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;
using lh::test::Pump;
using lh::test::PumpUntil;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

void Shot(const std::string& name) {
  Pump(150ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/" + name));
}

// Presses a dialog's button as a click would.
void Click(wxDialog& d, int id) {
  wxWindow* b = d.FindWindow(id);
  ASSERT_NE(b, nullptr) << id;
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(e);
}

template <class T>
T* Control(wxDialog& d, int id) {
  return dynamic_cast<T*>(d.FindWindow(id));
}

struct App {
  App() {
    dir = MakeTempDir("app");
    state.configPath = dir + "/nubi2.conf";
    state.dataFolder = dir;
    auto box = [this](const wxString& text, const wxString&, long) {
      boxes.push_back(text);
      return answer;
    };
    DialogBoxHook() = box;
    CPortWnd::DefaultMessageBox() = box;
    // Each dialog runs modally; `fill` fills it in and presses its buttons.
    DialogRunner() = [this](wxDialog& d) {
      d.CallAfter([this, &d] {
        Pump(150ms);
        if (!shot.empty()) Shot(shot);
        shot.clear();
        if (fill) fill(d);
        if (d.IsModal()) d.EndModal(wxID_CANCEL);
      });
      return d.ShowModal();
    };
    frame = new CMainFrame(state);
    frame->SetSize(1120, 720);
    frame->Show();
    Pump(100ms);
  }
  ~App() {
    frame->Destroy();
    Pump(50ms);
    DialogBoxHook() = nullptr;
    CPortWnd::DefaultMessageBox() = nullptr;
    DialogRunner() = nullptr;
    for (int n = 1; n <= 9; ++n) PortNameTable::Instance().Set(n, "");
    std::filesystem::remove_all(dir);
  }
  CPortMDIChildWnd* Child(const wxString& title) {
    for (auto* c : frame->Children())
      if (c->Title() == title) return c;
    return nullptr;
  }
  std::string Text(CPortMDIChildWnd* c) {
    return std::string(c->PortWnd()->Terminal().GetValue().mb_str(wxConvISO8859_1));
  }
  std::string dir;
  AppState state;
  CMainFrame* frame;
  std::vector<wxString> boxes;
  int answer = wxYES;
  std::function<void(wxDialog&)> fill;
  std::string shot;
};

TEST(Nubi2App, CommandLineOpensTheNamedPorts) {
  App app;
  SocatPair three(app.dir);
  PortNameTable::Instance().Set(3, three.A());
  Pty seven;
  PortNameTable::Instance().Set(7, seven.SlavePath());
  ASSERT_TRUE(app.frame->HandleCommandLine("com3,com7,COM900 /p9600,8,n,1 /wc"));
  ASSERT_EQ(app.frame->Children().size(), 2u);
  auto* c3 = app.Child("COM3");
  auto* c7 = app.Child("COM7");
  ASSERT_TRUE(c3 && c7);
  EXPECT_TRUE(PumpUntil([&] { return c3->PaneText(Pane::Open) == "OPEN" && c7->PaneText(Pane::Open) == "OPEN"; }));
  EXPECT_TRUE(PumpUntil([&] { return c3->PaneText(Pane::State) == "Receiving..."; }));
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], "\"COM900\" is not a port name (COM1 to COM256).\n");
  // The settings of /P reached the port: the other side of the pty says so.
  std::string stty = Shell("stty -a -F " + seven.SlavePath());
  EXPECT_NE(stty.find("speed 9600 baud"), std::string::npos) << stty;
  EXPECT_NE(stty.find("-cstopb"), std::string::npos) << stty;

  int peer = open(three.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WriteAll(peer, "Hello from the peer of COM3\r\n"));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c3) == "Hello from the peer of COM3\n"; })) << app.Text(c3);
  app.frame->Command(ID_WINDOW_TILE_VERT);
  Shot("nubi2-frame-two-ports.png");

  // Nonsense and the help.
  app.boxes.clear();
  EXPECT_TRUE(app.frame->HandleCommandLine("/X"));
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], " Invalid Parameter! ");
  EXPECT_FALSE(app.frame->HandleCommandLine("/?"));
  EXPECT_TRUE(app.boxes.back().StartsWith("Nubi2  [<Port Names>]"));
  EXPECT_EQ(app.frame->Children().size(), 2u);

  // Broadcasts: Send ( All ), then Shift+F6 (Stop Sending ( All )).
  app.frame->Command(32826);
  EXPECT_TRUE(PumpUntil([&] { return c3->PaneText(Pane::State) == "Sending & Receiving..."; }));
  EXPECT_TRUE(PumpUntil([&] { return c7->PaneText(Pane::State) == "Sending & Receiving..."; }));
  app.frame->Command(57681);
  EXPECT_TRUE(PumpUntil([&] { return c3->PaneText(Pane::State) == "Receiving..."; }));
  EXPECT_TRUE(PumpUntil([&] { return c7->PaneText(Pane::State) == "Receiving..."; }));
  // Toolbars of all windows flip.
  bool shown = c3->ToolBar()->IsShown();
  app.frame->Command(57670);
  EXPECT_TRUE(PumpUntil([&] { return c3->ToolBar()->IsShown() != shown && c7->ToolBar()->IsShown() != shown; }));
  Shot("nubi2-child-toolbars.png");
  // Close All, answered yes.
  app.frame->Command(32796);
  EXPECT_TRUE(app.frame->Children().empty());
  close(peer);
}

TEST(Nubi2App, LineControlsOnAPty) {
  App app;
  SocatPair pair(app.dir);
  PortNameTable::Instance().Set(4, pair.A());
  ASSERT_TRUE(app.frame->OpenChild("COM4"));
  auto* c = app.Child("COM4");
  ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  int peer = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  // A pty has no modem lines: the driver refuses RTS, DTR, the maker's requests.
  struct Case {
    int id;
    const char* box;
  } refused[] = {{ID_RTS, "Port can't override the RTS!\t\n\n(error code: 25)"},
                 {ID_DTR, "Port can't override the DTR!\t\n\n(error code: 25)"},
                 {ID_SET_TOGGLE_LOW, "SET_TOGGLE_LOW failed!\t\n\n(error code: 25)"},
                 {ID_CLEAR_TOGGLE_LOW, "CLEAR_TOGGLE_LOW failed!\t\n\n(error code: 25)"},
                 {ID_LOOPBACK, "LoopBack failed!\t\n\n(error code: 25)"},
                 // The kernel takes a pty's TIOCSBRK and sends nothing.
                 {ID_BREAK_ON, "SET_BREAK failed!\t\n\n(error code: 25)"},
                 {ID_BREAK_OFF, "CLEAR_BREAK failed!\t\n\n(error code: 25)"}};
  for (const Case& k : refused) {
    app.boxes.clear();
    EXPECT_TRUE(c->RouteCommand(k.id));
    ASSERT_EQ(app.boxes.size(), 1u) << k.id;
    EXPECT_EQ(app.boxes[0], k.box);
  }
  Pump(50ms);
  EXPECT_EQ(c->PaneText(Pane::Tgl), "");
  EXPECT_EQ(c->PaneText(Pane::Lpbk), "");
  EXPECT_EQ(c->PaneText(Pane::Brk), "");
  // What the pty takes.
  app.boxes.clear();
  c->RouteCommand(ID_SET_XOFF);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Xoff) == "XOFF"; }));
  c->RouteCommand(ID_SET_XON);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Xoff) == ""; }));
  c->RouteCommand(ID_PURGE_RX_CLEAR);
  c->RouteCommand(ID_SEND_IMMEDIATE);
  EXPECT_EQ(ReadSome(peer, 1), "@");
  // A purge with an abort ends what is under way, not the port: typing and receiving go on.
  c->RouteCommand(ID_PURGE_TX_ABORT);
  c->RouteCommand(ID_PURGE_RX_ABORT);
  EXPECT_TRUE(c->PortWnd()->Io().SendByte('k'));
  EXPECT_EQ(ReadSome(peer, 1), "k");
  ASSERT_TRUE(WriteAll(peer, "back"));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "back"; })) << app.Text(c);
  EXPECT_TRUE(app.boxes.empty()) << app.boxes[0];
  // Closed, the commands say so.
  c->RouteCommand(ID_OPEN_CLOSE);
  for (auto [id, text] : std::initializer_list<std::pair<int, const char*>>{{ID_RTS, "Port is not open!\t"},
                                                                            {ID_SET_TOGGLE_LOW, "Port is not Open!\t"},
                                                                            {ID_PORT_SETTINGS, "Port is not open!\t"},
                                                                            {ID_SEND_STRING, "Port is not Open!\t"}}) {
    app.boxes.clear();
    c->RouteCommand(id);
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0], text);
  }
  close(peer);
}

TEST(Nubi2App, LoopbackTestOverWiredAndUnwiredPtys) {
  App app;
  // The plug: whatever the port sends comes back.
  std::string plug = app.dir + "/plug";
  auto wired = lh::test::Process::Start({"socat", "pty,raw,echo=0,link=" + plug, "PIPE"});
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(plug); }));
  SocatPair unwired(app.dir);
  PortNameTable::Instance().Set(1, plug);
  PortNameTable::Instance().Set(2, unwired.A());
  ASSERT_TRUE(app.frame->OpenChild("COM1"));
  ASSERT_TRUE(app.frame->OpenChild("COM2"));
  auto* c1 = app.Child("COM1");
  auto* c2 = app.Child("COM2");
  ASSERT_TRUE(PumpUntil([&] { return c1->PaneText(Pane::Open) == "OPEN" && c2->PaneText(Pane::Open) == "OPEN"; }));
  app.answer = wxOK;
  c1->RouteCommand(ID_LOOPBACK_TEST);
  EXPECT_EQ(c1->PortWnd()->lastLoopbackErrors, 0);
  ASSERT_EQ(app.boxes.size(), 2u);
  EXPECT_EQ(app.boxes[0], "Place the loopback plug on the port.");
  EXPECT_TRUE(app.boxes[1].StartsWith("Port passed the loopback test.")) << app.boxes[1];
  app.boxes.clear();
  c2->RouteCommand(ID_LOOPBACK_TEST);
  EXPECT_EQ(c2->PortWnd()->lastLoopbackErrors, 0x10);
  ASSERT_EQ(app.boxes.size(), 2u);
  EXPECT_EQ(app.boxes[1], "Loopback Test failed!\t");
  // Cancelled at its question, the test does nothing.
  app.answer = wxCANCEL;
  app.boxes.clear();
  c2->PortWnd()->lastLoopbackErrors = -1;
  c2->RouteCommand(ID_LOOPBACK_TEST);
  EXPECT_EQ(c2->PortWnd()->lastLoopbackErrors, -1);
  EXPECT_EQ(app.boxes.size(), 1u);
}

TEST(Nubi2App, SettingsDialogsChangeThePort) {
  App app;
  Pty pty;
  PortNameTable::Instance().Set(6, pty.SlavePath());
  ASSERT_TRUE(app.frame->OpenChild("COM6"));
  auto* c = app.Child("COM6");
  ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  auto stty = [&] { return Shell("stty -a -F " + pty.SlavePath()); };
  EXPECT_NE(stty().find("speed 115200 baud"), std::string::npos);

  // Cancel changes nothing.
  app.fill = [](wxDialog& d) {
    Control<wxComboBox>(d, 301)->SetValue("1200");
    Click(d, wxID_CANCEL);
  };
  c->RouteCommand(ID_PORT_SETTINGS);
  EXPECT_NE(stty().find("speed 115200 baud"), std::string::npos);

  app.shot = "nubi2-port-settings.png";
  app.fill = [](wxDialog& d) {
    EXPECT_EQ(Control<wxComboBox>(d, 301)->GetValue(), "115200");
    EXPECT_EQ(Control<wxComboBox>(d, 354)->GetValue(), "None");
    EXPECT_FALSE(Control<wxComboBox>(d, 309)->IsEnabled());
    Control<wxComboBox>(d, 301)->SetValue("19200");
    Control<wxComboBox>(d, 305)->SetValue("7 bits");
    Control<wxComboBox>(d, 306)->SetValue("Even");
    Control<wxComboBox>(d, 307)->SetValue("2");
    Control<wxComboBox>(d, 354)->SetSelection(1);
    Click(d, wxID_OK);
  };
  app.boxes.clear();
  c->RouteCommand(ID_PORT_SETTINGS);
  // The panes show the lines the driver reads back: a pty has none, so none goes on.
  Pump(50ms);
  EXPECT_EQ(c->PaneText(Pane::Rts), "");
  EXPECT_EQ(c->PaneText(Pane::Dtr), "");
  // A pty keeps 8 data bits and no parity whatever it is given, and says so; the rest shows.
  EXPECT_EQ(app.boxes, (std::vector<wxString>{"The port did not take all of the new settings:\t\n\n"
                                              "Data Bits: 7 (the port holds 8)\n"
                                              "Parity: Even (the port holds None)"}));
  std::string s = stty();
  for (const char* want : {"speed 19200 baud", " cs8", "-parenb ", " cstopb", " ixon", " ixoff"})
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;

  // Advanced: no DSR send flow; DTR "Auto" is refused in the dialog; RTS "Toggle" by the
  // driver (a pty has no RS-485 mode), and the port keeps what it had.
  app.boxes.clear();
  app.fill = [](wxDialog& d) {
    Control<wxComboBox>(d, 354)->SetSelection(3);
    wxCommandEvent e(wxEVT_COMBOBOX, 354);
    d.FindWindow(354)->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(Control<wxComboBox>(d, 309)->IsEnabled());
    EXPECT_FALSE(Control<wxCheckBox>(d, 299)->IsEnabled());
    Shot("nubi2-port-settings-advanced.png");
    Control<wxComboBox>(d, 308)->SetValue("Auto");
    Click(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
    Control<wxComboBox>(d, 308)->SetValue("Set");
    Control<wxComboBox>(d, 309)->SetValue("Toggle");
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_PORT_SETTINGS);
  EXPECT_EQ(app.boxes, (std::vector<wxString>{"DTR handshake (\"Auto\") is not available on this system.",
                                              "Port failed to accept new settings!\t\n\n(error code: 25)"}));
  EXPECT_EQ(c->PortWnd()->Io().Engine().GetDcb().fRtsControl, RTS_CONTROL_ENABLE);

  // Miscellaneous: the XON character.
  app.shot = "nubi2-misc-settings.png";
  app.fill = [](wxDialog& d) {
    EXPECT_EQ(Control<wxTextCtrl>(d, 338)->GetValue(), "17");
    // What Linux fixes, and DSR sensitivity on a port without modem lines, is grayed.
    for (int id : {342, 340, 341, 345, 344}) EXPECT_FALSE(d.FindWindow(id)->IsEnabled()) << id;
    EXPECT_TRUE(Control<wxCheckBox>(d, 345)->GetValue());
    Control<wxTextCtrl>(d, 338)->SetValue("21");
    Control<wxCheckBox>(d, 337)->SetValue(true);
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_MISC_SETTINGS);
  EXPECT_NE(stty().find("start = ^U"), std::string::npos) << stty();
  // fNull Strip: the NUL bytes received are dropped, not shown as <0x00>.
  ASSERT_TRUE(WriteAll(pty.Master(), std::string("n\0u\0l", 5)));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "nul"; })) << app.Text(c);
  c->RouteCommand(ID_CLEAR_SCREEN);
  // A value out of range keeps the dialog open and the port as it was.
  app.boxes.clear();
  app.fill = [](wxDialog& d) {
    Control<wxTextCtrl>(d, 338)->SetValue("300");
    Click(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
  };
  c->RouteCommand(ID_MISC_SETTINGS);
  const std::vector<wxString> outOfRange{"Please enter an unsigned number from 0 to 255."};
  EXPECT_EQ(app.boxes, outOfRange);
  EXPECT_NE(stty().find("start = ^U"), std::string::npos);

  // Queue sizes cannot reach a tty: the fields are greyed and say why.
  app.shot = "nubi2-queue-settings.png";
  bool queueGreyed = false;
  app.fill = [&](wxDialog& d) {
    queueGreyed = !Control<wxTextCtrl>(d, 361)->IsEnabled() && !Control<wxTextCtrl>(d, 360)->IsEnabled();
    bool said = false;
    for (wxWindow* w : d.GetChildren())
      if (auto* t = dynamic_cast<wxStaticText*>(w)) said |= t->GetLabel().Contains("not available on this system");
    EXPECT_TRUE(said);
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_QUEUE_SIZE);
  EXPECT_TRUE(queueGreyed);

  app.shot = "nubi2-timeouts.png";
  app.fill = [](wxDialog& d) {
    Control<wxTextCtrl>(d, 314)->SetValue("250");
    Control<wxTextCtrl>(d, 315)->SetValue("40");
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_TIMEOUTS);
  EXPECT_EQ(c->PortWnd()->Io().Engine().GetTimeouts().ReadTotalTimeoutConstant, 250u);
  EXPECT_EQ(c->PortWnd()->Io().Engine().GetTimeouts().WriteTotalTimeoutConstant, 40u);
  // A read interval time-out gathers what comes with short gaps into one read: "abc", a lone
  // CR and "X" are drawn as one chunk (the CR drawn as nothing), not as an overwrite.
  app.fill = [](wxDialog& d) {
    Control<wxTextCtrl>(d, 312)->SetValue("400");
    Control<wxTextCtrl>(d, 314)->SetValue("0");
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_TIMEOUTS);
  for (const char* part : {"abc", "\r", "X"}) {
    ASSERT_TRUE(WriteAll(pty.Master(), part));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "abcX"; })) << app.Text(c);

  app.shot = "nubi2-events.png";
  app.fill = [](wxDialog& d) {
    // The lines are always watched; printer and driver events do not exist here, and a pty
    // counts no breaks or line errors: those boxes are grayed.
    for (int id : {320, 321, 322, 325}) {
      EXPECT_FALSE(Control<wxCheckBox>(d, id)->IsEnabled()) << id;
      EXPECT_TRUE(Control<wxCheckBox>(d, id)->GetValue()) << id;
    }
    for (int id : {323, 324, 326, 332, 333}) EXPECT_FALSE(Control<wxCheckBox>(d, id)->IsEnabled()) << id;
    Click(d, 335);
    EXPECT_EQ(d.FindWindow(335)->GetLabel(), "All Off");
    EXPECT_FALSE(Control<wxCheckBox>(d, 326)->GetValue());
    Click(d, 335);
    EXPECT_TRUE(Control<wxCheckBox>(d, 320)->GetValue());
    Control<wxCheckBox>(d, 317)->SetValue(true);
    Control<wxCheckBox>(d, 319)->SetValue(true);
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_EVENTS);
  EXPECT_EQ(c->PortWnd()->Io().Engine().GetEventMask(), EV_RXCHAR | EV_TXEMPTY | kLineEventMask);
  // The events reach the terminal: bytes received, and the output drained after a key.
  ASSERT_TRUE(WriteAll(pty.Master(), "z"));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c).find("<EV_RXCHAR>") != std::string::npos; })) << app.Text(c);
  EXPECT_TRUE(c->PortWnd()->Io().SendByte('k'));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c).find("<EV_TXEMPTY>") != std::string::npos; })) << app.Text(c);
  EXPECT_EQ(ReadSome(pty.Master(), 1), "k");

  // OK on the greyed sizes closes the dialog and leaves the port as it was.
  app.shot = "nubi2-queue-size.png";
  const std::string before = stty();
  int queueAnswer = 0;
  app.fill = [&](wxDialog& d) {
    Click(d, wxID_OK);
    queueAnswer = d.IsModal() ? 0 : d.GetReturnCode();
  };
  c->RouteCommand(ID_QUEUE_SIZE);
  EXPECT_EQ(queueAnswer, wxID_OK);
  EXPECT_EQ(stty(), before);
  EXPECT_EQ(app.boxes, outOfRange);

  // "Apply new settings to all active ports": the default DCB, applied to every port.
  app.fill = [](wxDialog& d) {
    Control<wxComboBox>(d, 301)->SetValue("57600");
    Control<wxCheckBox>(d, 362)->SetValue(true);
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_PORT_SETTINGS);
  EXPECT_TRUE(PumpUntil([&] { return stty().find("speed 57600 baud") != std::string::npos; })) << stty();
  EXPECT_EQ(app.state.defaultDcb.BaudRate, 57600u);
  // The only box of the test since the misc. settings is still the one of the value out of range.
  EXPECT_EQ(app.boxes, outOfRange);
}

TEST(Nubi2App, ReportViewSaveAsAndPrint) {
  App app;
  SocatPair pair(app.dir);
  PortNameTable::Instance().Set(8, pair.A());
  ASSERT_TRUE(app.frame->OpenChild("COM8"));
  auto* c = app.Child("COM8");
  ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  int peer = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::string block;
  for (int i = 0; i < 100; ++i) block += "line " + std::to_string(1000 + i) + " of the exchange 0123456789\r\n";
  ASSERT_EQ(block.size(), 3800u);
  ASSERT_TRUE(WriteAll(peer, block));
  ASSERT_TRUE(PumpUntil([&] { return app.Text(c).size() == 3700; })) << app.Text(c).size();

  // Send string: a HEX string, saved in the list; then one too long to send.
  app.shot = "nubi2-send-string.png";
  app.fill = [](wxDialog& d) {
    Control<wxComboBox>(d, 1010)->SetValue("48454C4C4F");
    EXPECT_TRUE(d.FindWindow(1011)->IsEnabled());
    Click(d, 1011);
    EXPECT_FALSE(d.FindWindow(1011)->IsEnabled());
    EXPECT_TRUE(d.FindWindow(1012)->IsEnabled());
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_SEND_STRING);
  EXPECT_EQ(ReadSome(peer, 5), "HELLO");
  EXPECT_EQ(Slurp(app.dir + "/HexAsciiStrings.txt"), "48454C4C4F\n");
  app.boxes.clear();
  app.fill = [](wxDialog& d) {
    Control<wxRadioButton>(d, 1007)->SetValue(true);
    Control<wxRadioButton>(d, 1008)->SetValue(false);
    Control<wxComboBox>(d, 1010)->SetValue(std::string(300, 'x'));
    Click(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
  };
  c->RouteCommand(ID_SEND_STRING);
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], "The string is longer than 256 bytes and cannot be sent.\t");
  EXPECT_EQ(ReadSome(peer, 1, 300ms), "");

  c->RouteCommand(ID_CHANGE_VIEW);
  ASSERT_TRUE(c->PortWnd()->ReportView());
  std::string report = c->PortWnd()->ReportShown();
  EXPECT_NE(report.find("Total Bytes Transfered: 0.00488281K\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Total Bytes Received  : 3.71094K\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Total time : 0:00:00:0"), std::string::npos) << report;
  EXPECT_NE(report.find("Total Errors     : 0\n"), std::string::npos) << report;
  Shot("nubi2-report-view.png");

  ASSERT_TRUE(c->PortWnd()->SaveTextTo(wxString::FromUTF8(app.dir + "/report.txt")));
  std::string saved = Slurp(app.dir + "/report.txt");
  EXPECT_NE(saved.find("Total Bytes Received  : 3.71094K\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("K\n"), std::string::npos);
  app.boxes.clear();
  EXPECT_FALSE(c->PortWnd()->SaveTextTo(wxString::FromUTF8(app.dir + "/no/such/folder/report.txt")));
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], "No such file or directory");

  // Print the terminal's text (two pages of 72 lines) to a PDF file and look at it.
  c->RouteCommand(ID_CHANGE_VIEW);
  ASSERT_FALSE(c->PortWnd()->ReportView());
  // GTK's printing needs a print service; the test prints through wxWidgets' PostScript
  // printer into a file and makes a PDF of that.
  std::string ps = app.dir + "/print.ps", pdf = app.dir + "/print.pdf";
  wxPrintFactory::SetPrintFactory(new wxNativePrintFactory);
  CPortWnd::PrintSetup() = wxPrintData();
  CPortWnd::PrintSetup().SetPrintMode(wxPRINT_MODE_FILE);
  CPortWnd::PrintSetup().SetFilename(wxString::FromUTF8(ps));
  app.boxes.clear();
  EXPECT_TRUE(c->PortWnd()->PrintText(false)) << wxPrinter::GetLastError();
  EXPECT_TRUE(app.boxes.empty());
  Shell("ps2pdf " + ps + " " + pdf);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0; }));
  std::string info = Shell("pdfinfo " + pdf);
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  std::string text = Shell("pdftotext -layout " + pdf + " -");
  EXPECT_NE(text.find("line 1000 of the exchange"), std::string::npos) << text;
  EXPECT_NE(text.find("line 1099 of the exchange"), std::string::npos) << text;
  Shell("pdftoppm -png -r 60 -f 1 -l 1 " + pdf + " " + lh::test::ArtifactDir() + "/nubi2-print");
  close(peer);
}

TEST(Nubi2App, PreferencesAndDialogsOfTheFrame) {
  App app;
  // Default Settings sets the child toolbar even though the first start has it off.
  app.shot = "nubi2-preferences.png";
  app.fill = [](wxDialog& d) {
    EXPECT_FALSE(Control<wxCheckBox>(d, 1013)->GetValue());
    Click(d, 3);
    EXPECT_TRUE(Control<wxCheckBox>(d, 1013)->GetValue());
    Control<wxCheckBox>(d, 1006)->SetValue(false);
    Click(d, wxID_OK);
  };
  app.frame->Command(57686);
  EXPECT_EQ(app.state.prefs.childToolbar, 1);
  EXPECT_EQ(app.state.prefs.saveSettingsOnExit, 0);
  // With "Save Settings On Exit" 0 only that value is written; the others keep what was stored.
  {
    std::ofstream out(app.state.configPath);
    out << "[Software/Vardane Corporation/Nubi2/Settings]\nChild Toolbar=0\nReport View=1\n";
  }
  app.state.prefs.confirmationOnExit = 0;
  ASSERT_TRUE(app.frame->CloseFrame());
  Preferences back;
  back.reportView = 0;
  ASSERT_TRUE(LoadSettings(app.state.configPath, back));
  EXPECT_EQ(back.saveSettingsOnExit, 0);
  EXPECT_EQ(back.childToolbar, 0);
  EXPECT_EQ(back.reportView, 1);
  app.state.prefs.saveSettingsOnExit = 1;
  ASSERT_TRUE(SaveSettings(app.state.configPath, app.state.prefs));
  ASSERT_TRUE(LoadSettings(app.state.configPath, back));
  EXPECT_EQ(back.childToolbar, 1);
  EXPECT_NE(Slurp(app.state.configPath).find("Save\\ Settings\\ On\\ Exit=1"), std::string::npos)
      << Slurp(app.state.configPath);

  // Open Ports: a range of the table, refused ranges and addresses keep the dialog open.
  app.shot = "nubi2-open-ports.png";
  app.fill = [&](wxDialog& d) {
    Control<wxRadioButton>(d, 1002)->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, 1002);
    d.FindWindow(1002)->GetEventHandler()->ProcessEvent(e);
    Control<wxTextCtrl>(d, 1004)->SetValue("3-");
    Click(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
    Control<wxTextCtrl>(d, 1004)->SetValue("250-300");
    Click(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
    Click(d, wxID_CANCEL);
  };
  app.boxes.clear();
  app.frame->Command(ID_OPEN_PORT);
  EXPECT_EQ(app.boxes, (std::vector<wxString>{"Invalid Range of Ports!", "Invalid Range of Ports!"}));
  EXPECT_TRUE(app.frame->Children().empty());

  app.shot = "nubi2-about.png";
  app.fill = [](wxDialog& d) { Click(d, wxID_OK); };
  app.frame->Command(57664);
}

// A device path is taken wherever a COM name is: in the Open Ports range and on the command line.
TEST(Nubi2App, DevicePathsInOpenPortsAndOnTheCommandLine) {
  App app;
  Pty one, two;
  app.fill = [&](wxDialog& d) {
    Control<wxRadioButton>(d, 1002)->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, 1002);
    d.FindWindow(1002)->GetEventHandler()->ProcessEvent(e);
    Control<wxTextCtrl>(d, 1004)->SetValue(wxString::FromUTF8(one.SlavePath()));
    Click(d, wxID_OK);
  };
  app.boxes.clear();
  app.frame->Command(ID_OPEN_PORT);
  EXPECT_TRUE(app.boxes.empty()) << app.boxes[0];
  auto* c = app.Child(wxString::FromUTF8(one.SlavePath()));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  ASSERT_TRUE(WriteAll(one.Master(), "through the path\r\n"));
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "through the path\n"; })) << app.Text(c);

  ASSERT_TRUE(app.frame->HandleCommandLine(two.SlavePath() + " /P9600,8,N,1"));
  EXPECT_TRUE(app.boxes.empty()) << app.boxes[0];
  auto* c2 = app.Child(wxString::FromUTF8(two.SlavePath()));
  ASSERT_NE(c2, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return c2->PaneText(Pane::Open) == "OPEN"; }));
  EXPECT_NE(Shell("stty -a -F " + two.SlavePath()).find("speed 9600 baud"), std::string::npos);
  Shot("nubi2-device-path-pages.png");
}

TEST(Nubi2App, TcpPageAgainstAPeerInANamespace) {
  LH_REQUIRE_ROOT();
  lh::test::Topology topo;
  auto& ns = topo.AddNs("nubi2app");
  lh::test::NsGuard guard(ns);
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Echo);
  App app;
  app.fill = [&](wxDialog& d) {
    Control<wxRadioButton>(d, 1005)->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, 1005);
    d.FindWindow(1005)->GetEventHandler()->ProcessEvent(e);
    Control<wxTextCtrl>(d, 1006)->SetValue("127.0.0.1");
    Control<wxTextCtrl>(d, 1007)->SetValue(std::to_string(peer.Port()));
    Click(d, wxID_OK);
  };
  app.frame->Command(ID_OPEN_PORT);
  ASSERT_EQ(app.frame->Children().size(), 1u);
  auto* c = app.frame->Children()[0];
  EXPECT_EQ(c->Title(), wxString::Format("127.0.0.1:%d", peer.Port()));
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  EXPECT_FALSE(c->ToolBar()->IsShown());
  app.fill = [](wxDialog& d) {
    Control<wxRadioButton>(d, 1007)->SetValue(true);
    Control<wxRadioButton>(d, 1008)->SetValue(false);
    Control<wxComboBox>(d, 1010)->SetValue("ping\r\n");
    Click(d, wxID_OK);
  };
  c->RouteCommand(ID_SEND_STRING);
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "ping\n"; })) << app.Text(c);

  // A host that does not answer: the page opens at once and shows that it connects; Open /
  // Close cancels the connection.
  DropSyns(ns, 4009);
  app.fill = [&](wxDialog& d) {
    Control<wxRadioButton>(d, 1005)->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, 1005);
    d.FindWindow(1005)->GetEventHandler()->ProcessEvent(e);
    Control<wxTextCtrl>(d, 1006)->SetValue("127.0.0.1");
    Control<wxTextCtrl>(d, 1007)->SetValue("4009");
    Click(d, wxID_OK);
  };
  auto t0 = std::chrono::steady_clock::now();
  app.frame->Command(ID_OPEN_PORT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  auto* quiet = app.Child("127.0.0.1:4009");
  ASSERT_NE(quiet, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return quiet->PaneText(Pane::State) == "Connecting..."; }));
  EXPECT_EQ(quiet->PaneText(Pane::Open), "");
  Shot("nubi2-tcp-connecting.png");
  quiet->RouteCommand(ID_OPEN_CLOSE);
  EXPECT_TRUE(PumpUntil([&] { return quiet->PaneText(Pane::State) == "Not Ready"; }));
  EXPECT_FALSE(quiet->PortWnd()->Io().IsConnecting());
  EXPECT_EQ(app.Text(quiet), "");
}

// ---- Every command of every menu and toolbar ----

// Ends every modal dialog as soon as it shows (file choosers and the print dialog included) and
// keeps its title.

// Where a command comes from.
enum class From { Menu, FrameTool, PageTool, ContextMenu };

// Right-clicks the page's terminal; `inside` runs while its context menu is up.
void WithContextMenu(CPortMDIChildWnd* c, const std::function<void(wxMenu*)>& inside) {
  CPortWnd* w = c->PortWnd();
  bool opened = false;
  auto onOpen = [&](wxMenuEvent& e) {
    e.Skip();
    wxMenu* m = e.GetMenu();
    if (!m || opened) return;
    opened = true;
    w->CallAfter([m, &inside] { inside(m); });
  };
  w->Bind(wxEVT_MENU_OPEN, onOpen);
  CPortEdit& edit = w->Terminal();
  wxContextMenuEvent e(wxEVT_CONTEXT_MENU, edit.GetId(), edit.ClientToScreen(wxPoint(40, 40)));
  e.SetEventObject(&edit);
  edit.HandleWindowEvent(e);
  w->Unbind(wxEVT_MENU_OPEN, onOpen);
  EXPECT_TRUE(opened);
}

// Sends commands as their controls do, and keeps account of what the controls offer.
struct Commands {
  explicit Commands(App& a) : app(a) {}
  App& app;
  std::set<std::pair<From, int>> offered, sent;

  void Collect(CPortMDIChildWnd* c) {
    std::function<void(wxMenu*)> walk = [&](wxMenu* m) {
      for (wxMenuItem* item : m->GetMenuItems()) {
        if (item->IsSubMenu())
          walk(item->GetSubMenu());
        else if (!item->IsSeparator())
          offered.insert({From::Menu, CommandOf(item->GetId())});
      }
    };
    wxMenuBar* bar = app.frame->GetMenuBar();
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) walk(bar->GetMenu(i));
    wxToolBar* tb = app.frame->GetToolBar();
    for (size_t i = 0; i < tb->GetToolsCount(); ++i) {
      const wxToolBarToolBase* t = tb->GetToolByPos(static_cast<int>(i));
      if (!t->IsSeparator()) offered.insert({From::FrameTool, CommandOf(t->GetId())});
    }
    for (wxWindow* w : c->ToolBar()->GetChildren())
      if (dynamic_cast<wxButton*>(w)) offered.insert({From::PageTool, CommandOf(w->GetId())});
    WithContextMenu(c, [&](wxMenu* m) {
      for (wxMenuItem* item : m->GetMenuItems())
        if (!item->IsSeparator()) offered.insert({From::ContextMenu, CommandOf(item->GetId())});
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->m_menu));
    });
  }

  void Send(From from, int command, CPortMDIChildWnd* c) {
    sent.insert({from, command});
    const int id = WxId(command);
    switch (from) {
      case From::Menu: {
        wxMenu* menu = nullptr;
        wxMenuItem* item = app.frame->GetMenuBar()->FindItem(id, &menu);
        ASSERT_TRUE(item && menu) << command;
        ASSERT_TRUE(item->IsEnabled()) << command;
        // As GTK activates an item: a check item flips, then the menu sends the event.
        if (item->IsCheckable()) item->Check(!item->IsChecked());
        menu->SendEvent(id, item->IsCheckable() ? item->IsChecked() : -1);
        break;
      }
      case From::FrameTool: {
        wxToolBar* tb = app.frame->GetToolBar();
        ASSERT_TRUE(tb->FindById(id) && tb->GetToolEnabled(id)) << command;
        tb->OnLeftClick(id, false);
        break;
      }
      case From::PageTool: {
        auto* b = dynamic_cast<wxButton*>(c->ToolBar()->FindWindow(id));
        ASSERT_TRUE(b && b->IsEnabled() && b->IsShownOnScreen()) << command;
        wxCommandEvent e(wxEVT_BUTTON, id);
        e.SetEventObject(b);
        b->HandleWindowEvent(e);
        break;
      }
      case From::ContextMenu: {
        bool chosen = false;
        WithContextMenu(c, [&](wxMenu* m) {
          wxMenuItem* item = m->FindItem(id);
          if (item && item->IsEnabled()) {
            chosen = true;
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(m->m_menu), item->GetMenuItem(), TRUE);
          } else {
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->m_menu));
          }
        });
        ASSERT_TRUE(chosen) << command;
        break;
      }
    }
    Pump(5ms);
  }
};

const char* Name(From f) {
  switch (f) {
    case From::Menu: return "menu";
    case From::FrameTool: return "frame toolbar";
    case From::PageTool: return "page toolbar";
    case From::ContextMenu: return "context menu";
  }
  return "";
}

TEST(Nubi2App, EveryCommandOfEveryMenuAndToolbarTakesEffect) {
  App app;
  lh::test::ModalAnswers dialogs;
  // GTK's print dialog runs a loop of its own that no modal hook reaches; wxWidgets' own does.
  wxPrintFactory::SetPrintFactory(new wxNativePrintFactory);
  DialogRunner() = nullptr;
  app.state.prefs.childToolbar = 1;
  Pty p5, p6, p7;
  PortNameTable::Instance().Set(5, p5.SlavePath());
  PortNameTable::Instance().Set(6, p6.SlavePath());
  PortNameTable::Instance().Set(7, p7.SlavePath());
  ASSERT_TRUE(app.frame->OpenChild("COM7"));
  ASSERT_TRUE(app.frame->OpenChild("COM6"));
  ASSERT_TRUE(app.frame->OpenChild("COM5"));
  auto* c = app.Child("COM5");
  ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::State) == "Receiving..."; }));
  ASSERT_EQ(app.frame->ActiveChild(), c);
  Pump(100ms);
  Commands cmds(app);
  cmds.Collect(c);
  const int master = p5.Master();
  auto state = [&] { return c->PaneText(Pane::State); };
  using Titles = std::vector<wxString>;
  auto boxesOf = [&](From f, int id) {
    app.boxes.clear();
    cmds.Send(f, id, c);
    return app.boxes;
  };
  // Each command's one dialog, closed by its close box.
  auto dialogOf = [&](From f, int id) {
    const std::size_t before = dialogs.Seen().size();
    dialogs.Then(lh::test::ModalAnswers::Dismiss());
    cmds.Send(f, id, c);
    EXPECT_TRUE(PumpUntil([&] { return dialogs.Waiting() == 0; })) << "no dialog from " << id;
    Titles titles;
    for (std::size_t i = before; i < dialogs.Seen().size(); ++i)
      titles.push_back(wxString::FromUTF8(dialogs.Seen()[i].title));
    return titles;
  };
  const wxString pty = "\t\n\n(error code: 25)";

  // Dialogs.
  for (From f : {From::Menu, From::FrameTool}) EXPECT_EQ(dialogOf(f, ID_OPEN_PORT), Titles{"Open Ports ..."});
  for (From f : {From::Menu, From::PageTool}) {
    EXPECT_EQ(dialogOf(f, ID_SAVE_AS), Titles{"Save As"}) << Name(f);
    Titles t = dialogOf(f, ID_PRINT);
    ASSERT_EQ(t.size(), 1u) << Name(f);
    EXPECT_TRUE(t[0].Contains("Print")) << t[0];
  }
  EXPECT_EQ(dialogOf(From::Menu, 57686), Titles{"Nubi2 Preferences ..."});
  EXPECT_EQ(dialogOf(From::Menu, ID_SEND_STRING), Titles{"Send ASCII / HEX String"});
  EXPECT_EQ(dialogOf(From::Menu, ID_SEND_ASCII), Titles{"Select an ASCII file to read from..."});
  EXPECT_EQ(dialogOf(From::Menu, ID_RECEIVE_ASCII), Titles{"Select an ASCII file to save to..."});
  for (From f : {From::Menu, From::ContextMenu}) EXPECT_EQ(dialogOf(f, ID_PORT_SETTINGS), Titles{"Port Settings"});
  EXPECT_EQ(dialogOf(From::Menu, ID_MISC_SETTINGS), Titles{"Miscellaneous Settings"});
  EXPECT_EQ(dialogOf(From::Menu, ID_TIMEOUTS), Titles{"Timeout Settings"});
  EXPECT_EQ(dialogOf(From::Menu, ID_EVENTS), Titles{"Events Setup"});
  EXPECT_EQ(dialogOf(From::Menu, ID_QUEUE_SIZE), Titles{"Queue Settings"});
  for (From f : {From::Menu, From::FrameTool}) EXPECT_EQ(dialogOf(f, 57664), Titles{"About Nubi2 ..."});

  // Questions, answered so that nothing more happens.
  app.answer = wxNO;
  EXPECT_EQ(boxesOf(From::Menu, 57665), Titles{"Are you sure you want to exit?\t"});
  EXPECT_TRUE(app.frame->IsShown());
  app.answer = wxCANCEL;
  EXPECT_EQ(boxesOf(From::Menu, ID_PNP_ID_TEST), Titles{"This will toggle RTS,DTR to retrieve PnP ID."});
  EXPECT_EQ(boxesOf(From::Menu, ID_LOOPBACK_TEST), Titles{"Place the loopback plug on the port."});
  app.answer = wxYES;
  const std::string opened = app.dir + "/opened.txt";
  lh::help::SetPageOpener({"/bin/sh", "-c", "echo \"$0\" >> '" + opened + "'"});
  EXPECT_EQ(boxesOf(From::Menu, 32804), Titles{});
  EXPECT_TRUE(PumpUntil([&] { return Slurp(opened).find("/help/nubi2/index.html\n") != std::string::npos; }))
      << Slurp(opened);
  lh::help::SetPageOpener({});

  // The application's toggles.
  struct Toggle {
    int id;
    std::function<bool()> value;
  } toggles[] = {{57677, [&] { return app.state.prefs.logToFile != 0; }},
                 {32799, [&] { return app.state.prefs.showCrLf != 0; }},
                 {57689, [&] { return app.state.lineFeeds; }},
                 {57687, [&] { return app.state.hexDisplay; }},
                 {59392, [&] { return app.frame->GetToolBar()->IsShown(); }},
                 {59393, [&] { return app.frame->GetStatusBar()->IsShown(); }}};
  for (const Toggle& t : toggles) {
    bool before = t.value();
    cmds.Send(From::Menu, t.id, c);
    EXPECT_NE(t.value(), before) << t.id;
    cmds.Send(From::Menu, t.id, c);
    EXPECT_EQ(t.value(), before) << t.id;
  }

  // Sending and receiving, per page and for all pages.
  for (From f : {From::PageTool, From::ContextMenu}) {
    cmds.Send(f, ID_SEND, c);
    EXPECT_TRUE(PumpUntil([&] { return state() == "Sending & Receiving..."; })) << Name(f);
    cmds.Send(f, ID_SEND, c);
    cmds.Send(f, ID_RECEIVE, c);
    EXPECT_TRUE(PumpUntil([&] { return state() == "Ready"; })) << Name(f);
    cmds.Send(f, ID_RECEIVE, c);
    EXPECT_TRUE(PumpUntil([&] { return state() == "Receiving..."; })) << Name(f);
  }
  cmds.Send(From::FrameTool, 32826, c);
  EXPECT_TRUE(PumpUntil([&] { return state() == "Sending & Receiving..."; }));
  cmds.Send(From::FrameTool, 57681, c);
  cmds.Send(From::FrameTool, 57682, c);
  EXPECT_TRUE(PumpUntil([&] { return state() == "Ready"; }));
  cmds.Send(From::FrameTool, 32825, c);
  EXPECT_TRUE(PumpUntil([&] { return state() == "Receiving..."; }));
  cmds.Send(From::Menu, 57684, c);
  EXPECT_TRUE(PumpUntil([&] { return state() == "Sending & Receiving..."; }));
  cmds.Send(From::Menu, 57684, c);
  EXPECT_TRUE(PumpUntil([&] { return state() == "Ready"; }));
  cmds.Send(From::FrameTool, 32825, c);
  ASSERT_TRUE(PumpUntil([&] { return state() == "Receiving..."; }));
  std::string drained;
  while (!(drained = ReadSome(master, 65536, 100ms)).empty()) {
  }

  // Clearing the screen, one page and all of them.
  auto shown = [&](const std::string& text) {
    EXPECT_TRUE(WriteAll(master, text));
    EXPECT_TRUE(PumpUntil([&] { return app.Text(c).find(text) != std::string::npos; })) << text;
  };
  for (From f : {From::PageTool, From::ContextMenu}) {
    shown("to be cleared");
    cmds.Send(f, ID_CLEAR_SCREEN, c);
    EXPECT_EQ(app.Text(c), "") << Name(f);
  }
  shown("to be cleared");
  EXPECT_EQ(boxesOf(From::FrameTool, 32827), Titles{"Are you sure you want to clear all the windows?"});
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c).empty(); }));

  // The report view, the toolbars and status bars.
  for (From f : {From::Menu, From::PageTool, From::ContextMenu, From::FrameTool}) {
    int id = f == From::FrameTool ? 32829 : ID_CHANGE_VIEW;
    cmds.Send(f, id, c);
    EXPECT_TRUE(PumpUntil([&] { return c->PortWnd()->ReportView(); })) << Name(f);
    cmds.Send(f, id, c);
    EXPECT_TRUE(PumpUntil([&] { return !c->PortWnd()->ReportView(); })) << Name(f);
  }
  for (auto [f, id, bar] : {std::tuple{From::ContextMenu, int(ID_VIEW_TOOLBAR), c->ToolBar()},
                            std::tuple{From::FrameTool, 57670, c->ToolBar()},
                            std::tuple{From::ContextMenu, int(ID_VIEW_STATUS_BAR), (wxWindow*)c->StatusBar()},
                            std::tuple{From::FrameTool, 57672, (wxWindow*)c->StatusBar()}}) {
    cmds.Send(f, id, c);
    EXPECT_TRUE(PumpUntil([&] { return !bar->IsShown(); })) << id;
    cmds.Send(From::FrameTool, id == 57670 || id == ID_VIEW_TOOLBAR ? 57670 : 57672, c);
    EXPECT_TRUE(PumpUntil([&] { return bar->IsShown(); })) << id;
  }

  // Line controls: a pty takes XON/XOFF, and refuses the modem lines, the break (which its
  // kernel driver would not send) and the maker's requests.
  cmds.Send(From::Menu, ID_SET_XOFF, c);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Xoff) != ""; }));
  cmds.Send(From::Menu, ID_SET_XON, c);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Xoff) == ""; }));
  EXPECT_EQ(boxesOf(From::Menu, ID_BREAK_ON), Titles{"SET_BREAK failed!" + pty});
  EXPECT_EQ(boxesOf(From::Menu, ID_BREAK_OFF), Titles{"CLEAR_BREAK failed!" + pty});
  EXPECT_EQ(c->PaneText(Pane::Brk), "");
  EXPECT_EQ(boxesOf(From::Menu, ID_SET_TOGGLE_LOW), Titles{"SET_TOGGLE_LOW failed!" + pty});
  EXPECT_EQ(boxesOf(From::Menu, ID_CLEAR_TOGGLE_LOW), Titles{"CLEAR_TOGGLE_LOW failed!" + pty});
  for (From f : {From::PageTool, From::ContextMenu}) {
    EXPECT_EQ(boxesOf(f, ID_LOOPBACK), Titles{"LoopBack failed!" + pty}) << Name(f);
    EXPECT_EQ(boxesOf(f, ID_DTR), Titles{"Port can't override the DTR!" + pty}) << Name(f);
    EXPECT_EQ(boxesOf(f, ID_RTS), Titles{"Port can't override the RTS!" + pty}) << Name(f);
  }
  cmds.Send(From::Menu, ID_SEND_IMMEDIATE, c);
  EXPECT_EQ(ReadSome(master, 1), "@");

  // Purging the input: what waits in the queue while nobody reads it is gone.
  SerialPort& engine = c->PortWnd()->Io().Engine();
  cmds.Send(From::PageTool, ID_RECEIVE, c);
  ASSERT_TRUE(PumpUntil([&] { return state() == "Ready"; }));
  for (int id : {ID_PURGE_RX_CLEAR, ID_PURGE_RX_ABORT}) {
    // The receive thread may take a first write on its way out; what comes after it waits.
    bool queued = false;
    for (int attempt = 0; attempt < 3 && !queued; ++attempt) {
      ASSERT_TRUE(WriteAll(master, "queued"));
      queued = PumpUntil([&] { return engine.CheckErrors().cbInQue >= 6; }, 2s);
    }
    EXPECT_TRUE(queued) << id;
    EXPECT_EQ(boxesOf(From::Menu, id), Titles{}) << id;
    EXPECT_EQ(engine.CheckErrors().cbInQue, 0u) << id;
  }

  // Open / Close; closed, the output purges (whose effect a pty cannot show) say so.
  for (From f : {From::PageTool, From::ContextMenu}) {
    cmds.Send(f, ID_OPEN_CLOSE, c);
    EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "" && state() == "Not Ready"; })) << Name(f);
    if (f == From::PageTool) {
      EXPECT_EQ(boxesOf(From::Menu, ID_PURGE_TX_ABORT), Titles{"Port is not Open!\t"});
      EXPECT_EQ(boxesOf(From::Menu, ID_PURGE_TX_CLEAR), Titles{"Port is not open!\t"});
    }
    cmds.Send(f, ID_OPEN_CLOSE, c);
    EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN" && state() == "Ready"; })) << Name(f);
  }

  // Arranging the pages: side by side, one above the other, all in one place.
  auto* c6 = app.Child("COM6");
  auto at = [](wxWindow* w) { return w->GetScreenPosition(); };
  cmds.Send(From::Menu, ID_WINDOW_TILE_VERT, c);
  EXPECT_TRUE(PumpUntil([&] { return c6->IsShown() && at(c).x != at(c6).x && at(c).y == at(c6).y; }));
  cmds.Send(From::Menu, ID_WINDOW_TILE_HORZ, c);
  EXPECT_TRUE(PumpUntil([&] { return c6->IsShown() && at(c).x == at(c6).x && at(c).y != at(c6).y; }));
  for (int id : {int(ID_WINDOW_CASCADE), 57649}) {
    cmds.Send(From::Menu, ID_WINDOW_TILE_VERT, c);
    ASSERT_TRUE(PumpUntil([&] { return c6->IsShown() && at(c).x != at(c6).x; }));
    cmds.Send(From::Menu, id, c);
    EXPECT_TRUE(PumpUntil([&] { return c->IsShown() != c6->IsShown(); })) << id;
  }

  // Closing: the page of the context menu, the active page, then all.
  auto* c7 = app.Child("COM7");
  cmds.Send(From::ContextMenu, ID_CLOSE, c7);
  EXPECT_TRUE(PumpUntil([&] { return app.Child("COM7") == nullptr; }));
  app.frame->Notebook()->SetSelection(static_cast<size_t>(app.frame->Notebook()->GetPageIndex(c6)));
  cmds.Send(From::Menu, ID_CLOSE, c6);
  EXPECT_TRUE(PumpUntil([&] { return app.Child("COM6") == nullptr; }));
  app.answer = wxNO;
  EXPECT_EQ(boxesOf(From::Menu, 32796), Titles{"Are you sure you want to close all the windows?"});
  EXPECT_EQ(app.frame->Children().size(), 1u);
  app.answer = wxYES;
  cmds.Send(From::Menu, 32796, c);
  EXPECT_TRUE(app.frame->Children().empty());

  for (const auto& [from, id] : cmds.offered)
    EXPECT_TRUE(cmds.sent.count({from, id})) << "command " << id << " of the " << Name(from) << " was not tried";
}

// The modal lines, the internal loopback and Send Immediate Char on the machine's UART, only ever in
// internal loopback: the toolbar's Loopback goes first and TIOCM_LOOP is read back before any byte.
TEST(Nubi2App, LineCommandsOnTheUartInInternalLoopback) {
  constexpr int kLoop = 0x8000;  // TIOCM_LOOP, which the C library's headers leave out
  const std::string path = "/dev/ttyS0";
  int probe = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  serial_struct ss{};
  if (probe < 0 || ioctl(probe, TIOCGSERIAL, &ss) != 0 || ss.type == PORT_UNKNOWN) {
    if (probe >= 0) close(probe);
    GTEST_SKIP() << "no UART at " << path;
  }
  App app;
  app.state.prefs.childToolbar = 1;
  PortNameTable::Instance().Set(1, "");
  ASSERT_TRUE(app.frame->OpenChild("COM1"));
  auto* c = app.Child("COM1");
  if (!PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; })) {
    close(probe);
    GTEST_SKIP() << path << " cannot be opened";
  }
  auto lines = [&] {
    int m = 0;
    ioctl(probe, TIOCMGET, &m);
    return m;
  };
  Commands cmds(app);
  cmds.Send(From::PageTool, ID_LOOPBACK, c);
  if (!(lines() & kLoop)) {
    app.frame->CloseAll(false);
    close(probe);
    GTEST_SKIP() << "the driver does not keep the internal loopback";
  }
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Lpbk) == "LPBK"; }));
  // In loopback DTR drives DSR and RTS drives CTS.
  ASSERT_EQ(lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
  for (From f : {From::PageTool, From::ContextMenu}) {
    cmds.Send(f, ID_DTR, c);
    EXPECT_TRUE(PumpUntil([&] { return !(lines() & TIOCM_DTR) && !(lines() & TIOCM_DSR); })) << Name(f);
    EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Dtr) == ""; }));
    cmds.Send(f, ID_RTS, c);
    EXPECT_TRUE(PumpUntil([&] { return !(lines() & TIOCM_RTS) && !(lines() & TIOCM_CTS); })) << Name(f);
    cmds.Send(f, ID_DTR, c);
    cmds.Send(f, ID_RTS, c);
    EXPECT_TRUE(PumpUntil([&] { return (lines() & (TIOCM_DTR | TIOCM_RTS)) == (TIOCM_DTR | TIOCM_RTS); }));
    EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Rts) == "RTS" && c->PaneText(Pane::Dtr) == "DTR"; }));
  }
  cmds.Send(From::Menu, ID_SEND_IMMEDIATE, c);
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == "@"; })) << app.Text(c);
  Shot("nubi2-uart-loopback.png");
  // The loopback ends only once nothing is left to send.
  cmds.Send(From::ContextMenu, ID_LOOPBACK, c);
  EXPECT_FALSE(lines() & kLoop);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Lpbk) == ""; }));
  cmds.Send(From::PageTool, ID_OPEN_CLOSE, c);
  EXPECT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == ""; }));
  close(probe);
}

// A TCP page offers none of the commands of a serial line, in the menus or its context menu;
// what a connection can do stays. Switching pages switches what is offered.
TEST(Nubi2App, TcpPagesOfferOnlyWhatWorks) {
  LH_REQUIRE_ROOT();
  lh::test::Topology topo;
  auto& ns = topo.AddNs("nubi2tcp");
  auto guard = std::make_unique<lh::test::NsGuard>(ns);
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Echo);
  App app;
  Pty pty;
  PortNameTable::Instance().Set(4, pty.SlavePath());
  ASSERT_TRUE(app.frame->OpenChild("COM4"));
  const wxString title = wxString::Format("127.0.0.1:%d", peer.Port());
  ASSERT_TRUE(app.frame->OpenChild(title));
  auto* tcp = app.Child(title);
  auto* com = app.Child("COM4");
  ASSERT_TRUE(PumpUntil([&] { return tcp->PaneText(Pane::Open) == "OPEN" && com->PaneText(Pane::Open) == "OPEN"; }));
  const int comOnly[] = {ID_PNP_ID_TEST,      ID_LOOPBACK_TEST,  ID_SEND_IMMEDIATE, ID_SET_XON,
                         ID_SET_XOFF,         ID_BREAK_ON,       ID_BREAK_OFF,      ID_SET_TOGGLE_LOW,
                         ID_CLEAR_TOGGLE_LOW, ID_PURGE_TX_ABORT, ID_PURGE_TX_CLEAR, ID_PURGE_RX_ABORT,
                         ID_PURGE_RX_CLEAR,   ID_PORT_SETTINGS,  ID_MISC_SETTINGS,  ID_TIMEOUTS,
                         ID_EVENTS,           ID_QUEUE_SIZE};
  // Log To File, the rendering toggles, the send string and the file transfer work on both.
  const int both[] = {57677,          32799,      57689,    ID_SEND_STRING, 57684, ID_SEND_ASCII, ID_RECEIVE_ASCII,
                      ID_CHANGE_VIEW, ID_SAVE_AS, ID_PRINT, ID_CLOSE};
  auto enabled = [&](int id) {
    wxMenuItem* item = app.frame->GetMenuBar()->FindItem(WxId(id));
    EXPECT_NE(item, nullptr) << id;
    return item && item->IsEnabled();
  };
  auto select = [&](CPortMDIChildWnd* c) {
    app.frame->Notebook()->SetSelection(static_cast<size_t>(app.frame->Notebook()->GetPageIndex(c)));
    Pump(20ms);
    ASSERT_EQ(app.frame->ActiveChild(), c);
  };
  for (int round = 0; round < 2; ++round) {
    select(tcp);
    for (int id : comOnly) EXPECT_FALSE(enabled(id)) << id;
    for (int id : both) EXPECT_TRUE(enabled(id)) << id;
    select(com);
    for (int id : comOnly) EXPECT_TRUE(enabled(id)) << id;
    for (int id : both) EXPECT_TRUE(enabled(id)) << id;
  }
  // The context menus: the serial line's items grayed on the TCP page only.
  for (auto* c : {tcp, com}) {
    std::map<int, bool> items;
    WithContextMenu(c, [&](wxMenu* m) {
      for (wxMenuItem* item : m->GetMenuItems())
        if (!item->IsSeparator()) items[CommandOf(item->GetId())] = item->IsEnabled();
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->m_menu));
    });
    const bool isCom = c == com;
    for (int id :
         {int(ID_VIEW_TOOLBAR), int(ID_LOOPBACK), int(ID_OPEN_CLOSE), int(ID_RTS), int(ID_DTR), int(ID_PORT_SETTINGS)})
      EXPECT_EQ(items.at(id), isCom) << id;
    for (int id : {ID_VIEW_STATUS_BAR, ID_SEND, ID_RECEIVE, ID_CLEAR_SCREEN, ID_CHANGE_VIEW, ID_CLOSE})
      EXPECT_TRUE(items.at(id)) << id;
  }
  select(tcp);
  // The screen is reached from the machine's namespace; the connection stays.
  guard.reset();
  Shot("nubi2-tcp-page.png");
}

// F1 opens the terminal's own pages, which ship beside the program; an opener that fails is
// reported with its reason.
TEST(Nubi2App, HelpOpensTheTerminalsOwnPages) {
  App app;
  const std::string opened = app.dir + "/opened.txt";
  lh::help::SetPageOpener({"/bin/sh", "-c", "echo \"$0\" >> '" + opened + "'"});
  app.frame->Raise();
  app.frame->SetFocus();
  Pump(100ms);
  wxUIActionSimulator().Char(WXK_F1);
  ASSERT_TRUE(PumpUntil([&] { return !Slurp(opened).empty(); })) << "F1 opened nothing";
  std::string page = Slurp(opened);
  page.pop_back();
  EXPECT_EQ(std::filesystem::path(page).filename(), "index.html");
  EXPECT_EQ(std::filesystem::path(page).parent_path().filename(), "nubi2");
  // Its own pages, not the console's, and every page they link to is there.
  std::string index = Slurp(page);
  EXPECT_NE(index.find("<h1>Nubi2 - Test Terminal</h1>"), std::string::npos) << index;
  for (const char* linked : {"windows.html", "menus.html", "dialogs.html", "command_line.html", "linux.html"}) {
    EXPECT_NE(index.find(linked), std::string::npos) << linked;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(page).parent_path() / linked)) << linked;
  }

  struct Case {
    std::vector<std::string> opener;
    const char* reason;
  } cases[] = {
      {{"/bin/false"}, "did not understand its command line."},
      {{"/bin/sh", "-c", "exit 3"}, "No program to show web pages was found (install a web browser)."},
      {{"/bin/sh", "-c", "exit 4"}, "The program that shows web pages failed."},
      {{"/no/such/opener"}, "The program /no/such/opener that opens web pages was not found."},
  };
  for (const Case& k : cases) {
    lh::help::SetPageOpener(k.opener);
    app.boxes.clear();
    app.frame->Command(32804);
    ASSERT_TRUE(PumpUntil([&] { return !app.boxes.empty(); })) << k.reason;
    EXPECT_TRUE(app.boxes[0].StartsWith("Unable to open the help file!\t\n\n")) << app.boxes[0];
    EXPECT_TRUE(app.boxes[0].EndsWith(k.reason)) << app.boxes[0];
  }
  lh::help::SetPageOpener({});
}

// The lists of Port Settings take what is typed into them, as a drop-down list does: "Even"
// typed into Parity is Even parity, "A" into Flow Control enables the advanced controls.
TEST(Nubi2App, TypingIntoThePortSettingsListsChooses) {
  App app;
  Pty pty;
  PortNameTable::Instance().Set(6, pty.SlavePath());
  ASSERT_TRUE(app.frame->OpenChild("COM6"));
  auto* c = app.Child("COM6");
  ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
  app.fill = [](wxDialog& d) {
    d.Raise();
    auto type = [&](int id, const char* text) {
      d.FindWindow(id)->SetFocus();
      Pump(50ms);
      wxUIActionSimulator().Text(text);
      Pump(100ms);
    };
    type(306, "Even");
    EXPECT_EQ(Control<wxComboBox>(d, 306)->GetValue(), "Even");
    type(307, "2");
    EXPECT_EQ(Control<wxComboBox>(d, 307)->GetValue(), "2");
    type(354, "A");
    EXPECT_EQ(Control<wxComboBox>(d, 354)->GetValue(), "Advanced");
    EXPECT_TRUE(Control<wxComboBox>(d, 309)->IsEnabled());
    // Toggle needs the driver's RS-485 mode, which a pty has not: Auto is typed instead.
    type(309, "a");
    EXPECT_EQ(Control<wxComboBox>(d, 309)->GetValue(), "Auto");
    Shot("nubi2-port-settings-typed.png");
    Click(d, wxID_OK);
  };
  app.boxes.clear();
  c->RouteCommand(ID_PORT_SETTINGS);
  // What was typed reached the port: 2 stop bits, RTS/CTS handshake; the parity a pty drops,
  // and the box says so.
  std::string stty = Shell("stty -a -F " + pty.SlavePath());
  for (const char* want : {" cstopb", " crtscts", "-parenb "})
    EXPECT_NE(stty.find(want), std::string::npos) << want << "\n" << stty;
  EXPECT_EQ(app.boxes, (std::vector<wxString>{"The port did not take all of the new settings:\t\n\n"
                                              "Parity: Even (the port holds None)"}));
}

// COM6 on a pty of the test's own, open.
void OpenPtyPage(App& app, const Pty& pty, CPortMDIChildWnd*& c) {
  PortNameTable::Instance().Set(6, pty.SlavePath());
  ASSERT_TRUE(app.frame->OpenChild("COM6"));
  c = app.Child("COM6");
  ASSERT_TRUE(c && PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; }));
}

// COM1 on the machine's UART, only ever in internal loopback: the Loopback command goes first
// and TIOCM_LOOP is read back on a descriptor of the test's own before anything else is done.
struct UartPage {
  static constexpr int kLoop = 0x8000;  // TIOCM_LOOP, which the C library's headers leave out
  int probe = -1;
  CPortMDIChildWnd* c = nullptr;
  ~UartPage() {
    if (probe >= 0) close(probe);
  }
  int Lines() const {
    int m = 0;
    ioctl(probe, TIOCMGET, &m);
    return m;
  }
  uint32_t MaxBaud() const {
    serial_struct ss{};
    return ioctl(probe, TIOCGSERIAL, &ss) == 0 ? static_cast<uint32_t>(ss.baud_base) : 0;
  }
  // Empty when the page is open in loopback, else why not.
  std::string Open(App& app, Commands& cmds) {
    probe = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct ss{};
    if (probe < 0 || ioctl(probe, TIOCGSERIAL, &ss) != 0 || ss.type == PORT_UNKNOWN) return "no UART at /dev/ttyS0";
    PortNameTable::Instance().Set(1, "");
    if (!app.frame->OpenChild("COM1")) return "no page for COM1";
    c = app.Child("COM1");
    if (!c || !PumpUntil([&] { return c->PaneText(Pane::Open) == "OPEN"; })) return "/dev/ttyS0 cannot be opened";
    cmds.Send(From::ContextMenu, ID_LOOPBACK, c);
    if (!(Lines() & kLoop)) {
      app.frame->CloseAll(false);
      return "the driver does not keep the internal loopback";
    }
    return "";
  }
};

// Port Settings applied and read back from the port, on a pty and on the UART: what the port
// holds is in the port, in the dialog when it is opened again, and what it did not take is
// named in a box. 1.5 stop bits with 7 or 8 data bits no port takes: the dialog refuses them.
TEST(Nubi2App, PortSettingsShowWhatThePortHolds) {
  struct Case {
    const char *baud, *bits, *parity, *stop;
  } cases[] = {
      {"19200", "7 bits", "Even", "1"}, {"500000", "8 bits", "None", "1"}, {"3600", "8 bits", "Odd", "2"},
      {"300", "8 bits", "None", "1"},   {"9600", "8 bits", "None", "1.5"},
  };
  static const char* const kParity[] = {"None", "Odd", "Even", "Mark", "Space"};
  auto parityOf = [](char p) { return std::string(kParity[std::string("NOEMS").find(p)]); };
  // The dialog's four values, as it shows them when opened.
  auto shown = [](App& app, CPortMDIChildWnd* c) {
    std::vector<std::string> v;
    app.fill = [&](wxDialog& d) {
      for (int id : {301, 305, 306, 307}) v.emplace_back(Control<wxComboBox>(d, id)->GetValue().utf8_str());
      Click(d, wxID_CANCEL);
    };
    c->RouteCommand(ID_PORT_SETTINGS);
    return v;
  };
  // portFd: a descriptor of the port's tty; pty: a pty (8 bits, no parity); maxBaud: the
  // fastest the port makes.
  auto run = [&](App& app, CPortMDIChildWnd* c, int portFd, bool pty, uint32_t maxBaud) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(pty ? "pty " : "UART ") + k.baud + "," + k.bits + "," + k.parity + "," + k.stop);
      TtyLineSettings before, seen;
      ASSERT_TRUE(ReadTtyLineSettings(portFd, before));
      app.boxes.clear();
      app.fill = [&](wxDialog& d) {
        Control<wxComboBox>(d, 301)->SetValue(k.baud);
        Control<wxComboBox>(d, 305)->SetValue(k.bits);
        Control<wxComboBox>(d, 306)->SetValue(k.parity);
        Control<wxComboBox>(d, 307)->SetValue(k.stop);
        Click(d, wxID_OK);
        if (d.IsModal()) Click(d, wxID_CANCEL);
      };
      c->RouteCommand(ID_PORT_SETTINGS);
      ASSERT_TRUE(ReadTtyLineSettings(portFd, seen));
      if (std::string(k.stop) == "1.5") {
        EXPECT_EQ(
            app.boxes,
            (std::vector<wxString>{"1.5 stop bits exist only with 5 data bits: please choose 1 or 2 stop bits."}));
        EXPECT_EQ(seen.outputSpeed, before.outputSpeed);
        EXPECT_EQ(seen.twoStopBits, before.twoStopBits);
        continue;
      }
      const uint32_t baud = static_cast<uint32_t>(std::stoul(k.baud));
      const int bits = k.bits[0] - '0';
      const uint32_t heldBaud = baud <= maxBaud ? baud : before.outputSpeed;
      const int heldBits = pty ? 8 : bits;
      const std::string heldParity = pty ? "None" : k.parity;
      EXPECT_EQ(seen.outputSpeed, heldBaud);
      EXPECT_EQ(seen.dataBits, heldBits);
      EXPECT_EQ(parityOf(seen.parity), heldParity);
      EXPECT_EQ(seen.twoStopBits, std::string(k.stop) == "2");
      std::string notTaken;
      if (heldBaud != baud)
        notTaken += "Baud Rate: " + std::to_string(baud) + " (the port holds " + std::to_string(heldBaud) + ")\n";
      if (heldBits != bits)
        notTaken += "Data Bits: " + std::to_string(bits) + " (the port holds " + std::to_string(heldBits) + ")\n";
      if (heldParity != k.parity) notTaken += "Parity: " + std::string(k.parity) + " (the port holds None)\n";
      std::vector<wxString> boxes;
      if (!notTaken.empty()) {
        notTaken.pop_back();
        boxes.push_back("The port did not take all of the new settings:\t\n\n" + notTaken);
      }
      EXPECT_EQ(app.boxes, boxes);
      EXPECT_EQ(shown(app, c),
                (std::vector<std::string>{std::to_string(seen.outputSpeed), std::to_string(seen.dataBits) + " bits",
                                          parityOf(seen.parity), seen.twoStopBits ? "2" : "1"}));
    }
  };
  {
    App app;
    Pty pty;
    CPortMDIChildWnd* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenPtyPage(app, pty, c));
    run(app, c, pty.Master(), true, 4000000);
  }
  App app;
  Commands cmds(app);
  UartPage uart;
  if (std::string why = uart.Open(app, cmds); !why.empty()) GTEST_SKIP() << why;
  const uint32_t maxBaud = uart.MaxBaud();
  ASSERT_GT(maxBaud, 0u);
  run(app, uart.c, uart.probe, false, maxBaud);
  // Every rate the dialog offers reaches the UART as that rate (3600 and 7200 through BOTHER),
  // or, beyond what its clock makes, is named in a box while the port keeps its rate.
  std::vector<std::string> offered;
  app.fill = [&](wxDialog& d) {
    for (const wxString& r : Control<wxComboBox>(d, 301)->GetStrings()) offered.emplace_back(r.utf8_str());
    Click(d, wxID_CANCEL);
  };
  uart.c->RouteCommand(ID_PORT_SETTINGS);
  ASSERT_EQ(offered.size(), 15u);
  for (const std::string& rate : offered) {
    TtyLineSettings before, seen;
    ASSERT_TRUE(ReadTtyLineSettings(uart.probe, before));
    app.boxes.clear();
    app.fill = [&](wxDialog& d) {
      Control<wxComboBox>(d, 301)->SetValue(rate);
      Click(d, wxID_OK);
    };
    uart.c->RouteCommand(ID_PORT_SETTINGS);
    ASSERT_TRUE(ReadTtyLineSettings(uart.probe, seen));
    const uint32_t baud = static_cast<uint32_t>(std::stoul(rate));
    if (baud <= maxBaud) {
      EXPECT_EQ(seen.outputSpeed, baud) << rate;
      EXPECT_TRUE(app.boxes.empty()) << rate << ": " << app.boxes[0];
    } else {
      EXPECT_EQ(seen.outputSpeed, before.outputSpeed) << rate;
      EXPECT_EQ(app.boxes,
                (std::vector<wxString>{"The port did not take all of the new settings:\t\n\nBaud Rate: " + rate +
                                       " (the port holds " + std::to_string(before.outputSpeed) + ")"}));
    }
    EXPECT_EQ(shown(app, uart.c)[0], std::to_string(seen.outputSpeed)) << rate;
  }
  EXPECT_TRUE(uart.Lines() & UartPage::kLoop);
  app.frame->CloseAll(false);
}

// Closing a port ends its internal loopback, in the port and on the page: Open / Close, and the
// page closed.
TEST(Nubi2App, ClosingAPortEndsItsInternalLoopback) {
  for (auto [from, close] : {std::pair{From::ContextMenu, int(ID_OPEN_CLOSE)}, std::pair{From::Menu, int(ID_CLOSE)}}) {
    App app;
    Commands cmds(app);
    UartPage uart;
    if (std::string why = uart.Open(app, cmds); !why.empty()) GTEST_SKIP() << why;
    EXPECT_TRUE(PumpUntil([&] { return uart.c->PaneText(Pane::Lpbk) == "LPBK"; }));
    cmds.Send(from, close, uart.c);
    EXPECT_FALSE(uart.Lines() & UartPage::kLoop) << close;
    if (close == ID_OPEN_CLOSE) {
      EXPECT_TRUE(PumpUntil([&] { return uart.c->PaneText(Pane::Open) == ""; }));
      EXPECT_EQ(uart.c->PaneText(Pane::Lpbk), "");
      // Opened again, the Loopback command turns it on again (the page did not keep it as on).
      cmds.Send(From::ContextMenu, ID_OPEN_CLOSE, uart.c);
      ASSERT_TRUE(PumpUntil([&] { return uart.c->PaneText(Pane::Open) == "OPEN"; }));
      EXPECT_FALSE(uart.Lines() & UartPage::kLoop);
      cmds.Send(From::ContextMenu, ID_LOOPBACK, uart.c);
      EXPECT_TRUE(uart.Lines() & UartPage::kLoop);
      app.frame->CloseAll(false);
      EXPECT_FALSE(uart.Lines() & UartPage::kLoop);
    } else {
      EXPECT_TRUE(PumpUntil([&] { return app.Child("COM1") == nullptr; }));
    }
  }
}

// The PnP-ID test and the break say what the port did: on a pty the lines do not move and the
// kernel sends no break; the UART (in internal loopback) sends the break. (The PnP-ID test ends
// the internal loopback, so it never runs on the UART.)
TEST(Nubi2App, PnpIdTestAndBreakSayWhatThePortDid) {
  const wxString question = "This will toggle RTS,DTR to retrieve PnP ID.", setup = "Setup to 1200,7,n,1?";
  {
    App app;
    Pty pty;
    CPortMDIChildWnd* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenPtyPage(app, pty, c));
    c->PortWnd()->sleep = [](std::chrono::milliseconds) {};
    app.answer = wxOK;  // OK to the question; not wxYES, so no 1200,7,n,1
    c->RouteCommand(ID_PNP_ID_TEST);
    EXPECT_EQ(app.boxes,
              (std::vector<wxString>{question, setup,
                                     "No PnP data received!\t\n\n(RTS and DTR could not be moved, error code: 25)"}));
    app.boxes.clear();
    c->RouteCommand(ID_BREAK_ON);
    EXPECT_EQ(app.boxes, (std::vector<wxString>{"SET_BREAK failed!\t\n\n(error code: 25)"}));
    Pump(50ms);
    EXPECT_EQ(c->PaneText(Pane::Brk), "");
  }
  App app;
  Commands cmds(app);
  UartPage uart;
  if (std::string why = uart.Open(app, cmds); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(uart.Lines() & UartPage::kLoop);
  app.boxes.clear();
  cmds.Send(From::Menu, ID_BREAK_ON, uart.c);
  EXPECT_TRUE(PumpUntil([&] { return uart.c->PaneText(Pane::Brk) == "BRK"; }));
  cmds.Send(From::Menu, ID_BREAK_OFF, uart.c);
  EXPECT_TRUE(PumpUntil([&] { return uart.c->PaneText(Pane::Brk) == ""; }));
  EXPECT_TRUE(app.boxes.empty()) << app.boxes[0];
  app.frame->CloseAll(false);
}

// ---- The toolkit's own dialogs and boxes, answered through ModalAnswers ----

using lh::test::ModalAnswers;

// The frame as a user meets it: the real dialogs and message boxes, none of the hooks.
struct RealDialogsApp : App {
  RealDialogsApp() {
    DialogBoxHook() = nullptr;
    CPortWnd::DefaultMessageBox() = nullptr;
    DialogRunner() = nullptr;
  }
};

// One answer for a dialog that shows a box and stays open: each step in turn, on the dialog
// it is meant for (a step returns false to wait for its dialog); done after the last.
ModalAnswers::Answer Steps(std::vector<ModalAnswers::Answer> steps) {
  auto next = std::make_shared<std::size_t>(0);
  return [steps, next](wxDialog& d) {
    if (*next < steps.size() && steps[*next](d)) ++*next;
    return *next == steps.size();
  };
}

bool IsBox(wxDialog& d) { return dynamic_cast<wxMessageDialog*>(&d) != nullptr; }

// Clicks a button later, from the event loop: a box it opens runs its own modal loop, which
// must not run inside the tick of the answers' timer.
void ClickLater(wxDialog& d, int id) {
  d.CallAfter([&d, id] {
    if (auto* b = dynamic_cast<wxButton*>(d.FindWindow(id))) gtk_button_clicked(GTK_BUTTON(b->GetHandle()));
  });
}

// The send-string dialog filled in through the toolkit, then OK.
ModalAnswers::Answer SendStringTyped(bool hex, const std::string& utf8) {
  return [hex, utf8](wxDialog& d) {
    if (IsBox(d)) return false;
    auto* type = dynamic_cast<wxRadioButton*>(d.FindWindow(hex ? 1008 : 1007));
    auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(1010));
    if (!type || !combo) {
      ADD_FAILURE() << "not the send-string dialog: " << d.GetTitle();
      return true;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(type->GetHandle()), TRUE);
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo->GetHandle()))), utf8.c_str());
    ClickLater(d, wxID_OK);
    return true;
  };
}

// A message box answered; a picture of it kept first when named.
ModalAnswers::Answer BoxAnswered(int id, const std::string& shot = {}) {
  return [id, shot](wxDialog& d) {
    if (!IsBox(d)) return false;
    if (!shot.empty()) Shot(shot);
    return ModalAnswers::Press(id)(d);
  };
}

// COM8 opened from the command line on one end of a pty pair, receiving; the other end held
// as its peer.
struct PeerOfCom8 {
  explicit PeerOfCom8(App& app) : pair(app.dir) {
    PortNameTable::Instance().Set(8, pair.A());
    EXPECT_TRUE(app.frame->HandleCommandLine("COM8"));
    page = app.Child("COM8");
    const bool receiving = page && PumpUntil([&] { return page->PaneText(Pane::State) == "Receiving..."; });
    EXPECT_TRUE(receiving) << "COM8 did not open";
    fd = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PeerOfCom8() {
    if (fd >= 0) close(fd);
  }
  SocatPair pair;
  CPortMDIChildWnd* page = nullptr;
  int fd = -1;
};

// A character that has no Latin-1 byte is refused by name and the dialog stays; nothing
// reaches the peer until a text that has its bytes is sent.
TEST(Nubi2App, SendStringRefusesCharactersWithoutALatin1Byte) {
  RealDialogsApp app;
  PeerOfCom8 com8(app);
  CPortMDIChildWnd* c = com8.page;
  const int peer = com8.fd;
  ASSERT_TRUE(c && peer >= 0);
  Commands cmds(app);
  struct Case {
    bool hex;
    const char* typed;
    const char* named;
  } cases[] = {{false, "a\u20acb", "\"\u20ac\" (U+20AC)"},
               {true, "41\u20ac", "\"\u20ac\" (U+20AC)"},
               {false, "x\u4e2dy", "\"\u4e2d\" (U+4E2D)"},
               {false, "ok\U0001F600", "\"\U0001F600\" (U+1F600)"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    ModalAnswers answers;
    // Then a text of Latin-1 only: "é" goes out as its one byte.
    const std::string shot = &k == &cases[0] ? "nubi2-send-string-refused.png" : "";
    answers.Then(
        Steps({SendStringTyped(k.hex, k.typed), BoxAnswered(wxID_OK, shot), SendStringTyped(false, "\u00e9!")}));
    cmds.Send(From::Menu, ID_SEND_STRING, c);
    ASSERT_TRUE(PumpUntil([&] { return answers.Waiting() == 0; })) << "OK closed the dialog without a word";
    ASSERT_EQ(answers.Seen().size(), 2u);
    EXPECT_EQ(answers.Seen()[0].title, "Send ASCII / HEX String");
    EXPECT_NE(answers.Seen()[1].message.find(k.named), std::string::npos) << answers.Seen()[1].message;
    EXPECT_TRUE(answers.Seen()[1].style & wxICON_ERROR);
    EXPECT_EQ(ReadSome(peer, 2), "\xe9!");
  }
}

// What the process writes to stderr meanwhile, where pixman and the toolkit complain; passed on
// to the real stderr when taken.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Take(); }
  std::string Take() {
    if (saved_ < 0) return taken_;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    taken_ = Slurp(path_);
    if (!taken_.empty()) {
      EXPECT_TRUE(WriteAll(2, taken_));
    }
    return taken_;
  }

 private:
  std::string path_, taken_;
  int saved_ = -1;
};

// The Open Ports dialog given a range, then OK, all through the toolkit.
ModalAnswers::Answer OpenRange(const std::string& range) {
  return [range](wxDialog& d) {
    auto* radio = dynamic_cast<wxRadioButton*>(d.FindWindow(1002));
    auto* edit = dynamic_cast<wxTextCtrl*>(d.FindWindow(1004));
    if (!radio || !edit) {
      ADD_FAILURE() << "not the Open Ports dialog: " << d.GetTitle();
      return true;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio->GetHandle()), TRUE);
    gtk_entry_set_text(GTK_ENTRY(edit->GetHandle()), range.c_str());
    return ModalAnswers::Press(wxID_OK)(d);
  };
}

// Every page on the screen in a tile of its own, inside the notebook, the tiles of one size
// (within two pixels) and in page order: down the columns when side by side, along the rows
// when one above the other.
::testing::AssertionResult Tiled(CMainFrame* frame, bool oneAboveTheOther) {
  wxAuiNotebook* book = frame->Notebook();
  const wxRect area(book->GetScreenPosition(), book->GetClientSize());
  std::vector<wxRect> tiles;
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    wxWindow* page = book->GetPage(i);
    if (!page->IsShownOnScreen()) return ::testing::AssertionFailure() << "page " << i << " is not on the screen";
    tiles.emplace_back(page->GetScreenPosition(), page->GetSize());
  }
  std::string all;
  for (const wxRect& r : tiles)
    all += " " + std::to_string(r.width) + "x" + std::to_string(r.height) + "@" + std::to_string(r.x) + "," +
           std::to_string(r.y);
  auto order = [&](const wxRect& r) { return oneAboveTheOther ? std::pair(r.y, r.x) : std::pair(r.x, r.y); };
  for (size_t i = 0; i < tiles.size(); ++i) {
    const wxRect& t = tiles[i];
    if (t.width <= 0 || t.height <= 0 || !area.Contains(t) || (i > 0 && !(order(tiles[i - 1]) < order(t))))
      return ::testing::AssertionFailure() << "page " << i << " out of its place:" << all;
    for (size_t j = 0; j < i; ++j)
      if (tiles[j].Intersects(t))
        return ::testing::AssertionFailure() << "pages " << j << " and " << i << " overlap:" << all;
    if (std::abs(t.width - tiles[0].width) > 2 || std::abs(t.height - tiles[0].height) > 2)
      return ::testing::AssertionFailure() << "tiles of different sizes:" << all;
  }
  return ::testing::AssertionSuccess() << all;
}

// Window > Tile Vertically and Tile Horizontally, from the menu and by their keys: every page
// gets a tile of one size, whatever the count, and nothing is drawn of a negative size.
TEST(Nubi2App, TilingGivesEveryPageATileOfOneSize) {
  RealDialogsApp app;
  constexpr int kMost = 18;
  std::vector<std::unique_ptr<Pty>> ptys;
  for (int n = 1; n <= kMost; ++n) {
    ptys.push_back(std::make_unique<Pty>());
    PortNameTable::Instance().Set(n, ptys.back()->SlavePath());
  }
  struct Reset {
    ~Reset() {
      for (int n = 1; n <= kMost; ++n) PortNameTable::Instance().Set(n, "");
    }
  } reset;
  Commands cmds(app);
  for (int count : {3, kMost}) {
    SCOPED_TRACE(count);
    StderrCapture err(app.dir + "/stderr.txt");
    ModalAnswers answers;
    answers.Then(OpenRange("1-" + std::to_string(count)));
    cmds.Send(From::Menu, ID_OPEN_PORT, nullptr);
    ASSERT_EQ(app.frame->Children().size(), static_cast<size_t>(count));
    for (CPortMDIChildWnd* c : app.frame->Children())
      ASSERT_TRUE(PumpUntil([&] { return c->PaneText(Pane::State) == "Receiving..."; })) << c->Title();
    // Open Ports tiles side by side.
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, false)); })) << Tiled(app.frame, false).message();
    cmds.Send(From::Menu, ID_WINDOW_TILE_HORZ, app.frame->ActiveChild());
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, true)); })) << Tiled(app.frame, true).message();
    Shot("nubi2-tile-horizontally-" + std::to_string(count) + ".png");
    cmds.Send(From::Menu, ID_WINDOW_CASCADE, app.frame->ActiveChild());
    app.frame->ActiveChild()->PortWnd()->Terminal().SetFocus();
    Pump(50ms);
    wxUIActionSimulator().Char('V', wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, false)); })) << Tiled(app.frame, false).message();
    Shot("nubi2-tile-vertically-" + std::to_string(count) + ".png");
    wxUIActionSimulator().Char('H', wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, true)); })) << Tiled(app.frame, true).message();
    // A page closed, the others share its room.
    cmds.Send(From::Menu, ID_CLOSE, app.frame->ActiveChild());
    ASSERT_EQ(app.frame->Children().size(), static_cast<size_t>(count - 1));
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, true)); })) << Tiled(app.frame, true).message();
    Shot("nubi2-tile-horizontally-" + std::to_string(count) + "-one-closed.png");
    Pump(100ms);
    const std::string said = err.Take();
    EXPECT_EQ(said.find("pixman"), std::string::npos) << said;
    app.frame->CloseAll(false);
  }
}

// The words pdftotext finds on the first page, with their boxes (points, y downwards).
struct PrintedWord {
  std::string text;
  double xMin, yMin, xMax, yMax;
};
std::vector<PrintedWord> PrintedWords(const std::string& pdf) {
  std::vector<PrintedWord> words;
  const std::string html = Shell("pdftotext -f 1 -l 1 -bbox " + pdf + " -");
  std::size_t at = 0;
  while ((at = html.find("<word ", at)) != std::string::npos) {
    PrintedWord w{};
    const std::size_t end = html.find("</word>", at);
    if (end == std::string::npos ||
        std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &w.xMin, &w.yMin,
                    &w.xMax, &w.yMax) != 4)
      break;
    const std::size_t text = html.find('>', at) + 1;
    w.text = html.substr(text, end - text);
    words.push_back(w);
    at = end;
  }
  return words;
}

// DEL and the C1 controls are named on the screen and in the printout alike; File > Print
// through its dialog puts the named line in its place among the others.
TEST(Nubi2App, ControlBytesAboveAsciiAreNamedOnScreenAndInPrint) {
  RealDialogsApp app;
  PeerOfCom8 com8(app);
  CPortMDIChildWnd* c = com8.page;
  const int peer = com8.fd;
  ASSERT_TRUE(c && peer >= 0);
  ASSERT_TRUE(WriteAll(peer,
                       "L01 before\r\nL02 before\r\nL03 DEL\x7f NEL\x85 \x9b\x9f"
                       " end\r\n"
                       "L04 after\r\nL05 after\r\n"));
  const std::string shown = "L01 before\nL02 before\nL03 DEL<0x7F> NEL<0x85> <0x9B><0x9F> end\nL04 after\nL05 after\n";
  EXPECT_TRUE(PumpUntil([&] { return app.Text(c) == shown; })) << app.Text(c);
  Shot("nubi2-control-bytes.png");

  // wxWidgets' PostScript printer: its dialog is a wxWidgets dialog, and its "printer" here a
  // copy of the document into a folder.
  wxPrintFactory::SetPrintFactory(new wxNativePrintFactory);
  const std::string printed = app.dir + "/printed";
  std::filesystem::create_directory(printed);
  CPortWnd::PrintSetup() = wxPrintData();
  CPortWnd::PrintSetup().SetFilename(wxString::FromUTF8(app.dir + "/print.ps"));
  auto* native = dynamic_cast<wxPostScriptPrintNativeData*>(CPortWnd::PrintSetup().GetNativeData());
  ASSERT_NE(native, nullptr);
  native->SetPrinterCommand("cp");
  native->SetPrinterOptions(wxString::FromUTF8("--target-directory=" + printed));
  ModalAnswers answers;
  answers.Then(ModalAnswers::Press(wxID_OK));
  Commands(app).Send(From::Menu, ID_PRINT, c);
  const std::string ps = printed + "/print.ps", pdf = app.dir + "/print.pdf";
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ps); })) << "nothing printed";
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Print"});
  Shell("ps2pdf " + ps + " " + pdf);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  Shell("pdftoppm -png -r 110 -f 1 -l 1 -W 700 -H 160 " + pdf + " " + lh::test::ArtifactDir() +
        "/nubi2-print-control-bytes");
  const std::string text = Shell("pdftotext -layout " + pdf + " -");
  EXPECT_NE(text.find("L03 DEL<0x7F> NEL<0x85> <0x9B><0x9F> end"), std::string::npos) << text;

  // Every word of a line on that line's place, the lines one step apart, no glyph taller
  // than the line's.
  const std::vector<PrintedWord> words = PrintedWords(pdf);
  std::map<int, double> lineTop;
  for (const PrintedWord& w : words)
    if (w.text.size() == 3 && w.text[0] == 'L') lineTop[std::stoi(w.text.substr(1))] = w.yMin;
  ASSERT_EQ(lineTop.size(), 5u) << text;
  const double step = lineTop[2] - lineTop[1];
  EXPECT_GT(step, 0);
  for (int k = 2; k <= 5; ++k) EXPECT_NEAR(lineTop[k] - lineTop[k - 1], step, 0.5) << "line " << k;
  for (const PrintedWord& w : words) {
    EXPECT_LE(w.yMax - w.yMin, step * 1.2) << w.text;
    bool onALine = false;
    for (const auto& [k, top] : lineTop) onALine |= std::abs(w.yMin - top) < 0.5;
    EXPECT_TRUE(onALine) << w.text << " at " << w.yMin;
  }
}

// The Open Ports dialog given a TCP connection, then OK, through the toolkit.
ModalAnswers::Answer OpenTcp(const std::string& address, int port) {
  return [address, port](wxDialog& d) {
    auto* radio = dynamic_cast<wxRadioButton*>(d.FindWindow(1005));
    auto* ip = dynamic_cast<wxTextCtrl*>(d.FindWindow(1006));
    auto* portEdit = dynamic_cast<wxTextCtrl*>(d.FindWindow(1007));
    if (!radio || !ip || !portEdit) {
      ADD_FAILURE() << "not the Open Ports dialog: " << d.GetTitle();
      return true;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio->GetHandle()), TRUE);
    gtk_entry_set_text(GTK_ENTRY(ip->GetHandle()), address.c_str());
    gtk_entry_set_text(GTK_ENTRY(portEdit->GetHandle()), std::to_string(port).c_str());
    return ModalAnswers::Press(wxID_OK)(d);
  };
}

// A TCP page that is still connecting: its context menu's Open / Close cancels the connection
// and keeps the page, Window > Close cancels it with the page; no attempt is left behind (no
// socket of ours waits for an answer from the host).
TEST(Nubi2App, CloseCancelsATcpPageStillConnecting) {
  LH_REQUIRE_ROOT();
  lh::test::Topology topo;
  auto& ns = topo.AddNs("nubi2cancel");
  lh::test::NsGuard guard(ns);
  constexpr int kPort = 4009;
  DropSyns(ns, kPort);
  RealDialogsApp app;
  Commands cmds(app);
  const std::string waiting = "ss -Htn state syn-sent '( dport = :" + std::to_string(kPort) + " )'";
  auto attempts = [&] {
    const std::string out = Shell(waiting);
    return std::count(out.begin(), out.end(), '\n');
  };
  ModalAnswers answers;
  answers.Then(OpenTcp("127.0.0.1", kPort));
  cmds.Send(From::Menu, ID_OPEN_PORT, nullptr);
  CPortMDIChildWnd* page = app.frame->ActiveChild();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return page->PaneText(Pane::State) == "Connecting..."; }));
  EXPECT_TRUE(PumpUntil([&] { return attempts() == 1; })) << Shell(waiting);
  // A TCP page has no Open / Close, not even while it connects.
  bool offered = true;
  WithContextMenu(page, [&](wxMenu* m) {
    Shot("nubi2-tcp-connecting-menu.png");
    wxMenuItem* item = m->FindItem(WxId(ID_OPEN_CLOSE));
    offered = item && item->IsEnabled();
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->m_menu));
  });
  EXPECT_FALSE(offered);
  cmds.Send(From::Menu, ID_CLOSE, page);
  EXPECT_TRUE(PumpUntil([&] { return app.frame->Children().empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return attempts() == 0; })) << Shell(waiting);
}

// The command line's /W arranges the pages as the program starts, before the frame has its
// size (a window manager gives it only once it has mapped the frame): the tiles are made once
// the frame has its size.
TEST(Nubi2App, TilingFromTheCommandLineAtStart) {
  RealDialogsApp app;
  app.frame->Destroy();
  Pump(50ms);
  std::vector<std::unique_ptr<Pty>> ptys;
  for (int n = 1; n <= 9; ++n) {
    ptys.push_back(std::make_unique<Pty>());
    PortNameTable::Instance().Set(n, ptys.back()->SlavePath());
  }
  for (auto [how, oneAboveTheOther] : {std::pair{'H', true}, std::pair{'V', false}}) {
    SCOPED_TRACE(how);
    StderrCapture err(app.dir + "/stderr.txt");
    app.frame = new CMainFrame(app.state);
    ASSERT_TRUE(app.frame->HandleCommandLine("COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9 /W" + std::string(1, how)));
    app.frame->Show();
    EXPECT_TRUE(PumpUntil([&] { return bool(Tiled(app.frame, oneAboveTheOther)); }))
        << Tiled(app.frame, oneAboveTheOther).message();
    Shot(std::string("nubi2-command-line-tiles-") + how + ".png");
    const std::string said = err.Take();
    EXPECT_EQ(said.find("pixman"), std::string::npos) << said;
    app.frame->CloseAll(false);
    app.frame->Destroy();
    Pump(50ms);
  }
  app.frame = new CMainFrame(app.state);
}

}  // namespace
// The program as users start it, under openbox: the frame's first show and the page of the port
// named on the command line give GTK and pixman nothing to complain of.
TEST(Nubi2Program, StartsAndOpensAPortWithoutToolkitComplaints) {
  const std::string dir = MakeTempDir("program");
  Pty port;
  const std::string log = dir + "/nubi2.log";
  lh::test::Process nubi2 =
      lh::test::Process::Start({"env", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                                std::string(std::getenv("LH_BINARY_DIR")) + "/bin/nubi2", port.SlavePath()},
                               log);
  auto viewable = [] {
    std::string info;
    lh::test::Run({"xwininfo", "-name", "Nubi2"}, &info, 10s);
    return info.find("IsViewable") != std::string::npos;
  };
  ASSERT_TRUE(PumpUntil(viewable, 30s)) << Slurp(log);
  ASSERT_TRUE(WriteAll(port.Master(), "opened\r\n"));
  const std::string png = lh::test::ArtifactDir() + "/nubi2-program.png";
  EXPECT_TRUE(PumpUntil([&] { return lh::test::SaveScreenshotOfDrawnWindows(png); }, 20s));
  EXPECT_TRUE(nubi2.Running());
  nubi2.Stop();
  EXPECT_TRUE(lh::test::NoToolkitComplaints(Slurp(log)));
}

}  // namespace nubi2::test
