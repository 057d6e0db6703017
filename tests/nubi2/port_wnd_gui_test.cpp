// The port window under Xvfb in a stand-in for its child frame (a frame with the twelve panes):
// a COM window on a socat pty pair receiving data, a TCP window against socat in a network
// namespace, a window that cannot open, and windows closed while data flows.
#include "gui_util.hpp"
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "port_wnd.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/statusbr.h>

#include <vector>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;
using lh::test::PumpUntil;

const char* const kPaneTexts[] = {"OPEN", "CTS", "DSR", "CD", "RTS", "DTR", "RING", "LPBK", "BRK", "XOFF", "TGL"};
const char* const kStateTexts[] = {"Not Ready",
                                   "Ready",
                                   "Sending...",
                                   "Receiving...",
                                   "Sending & Receiving...",
                                   "Sending ASCII File...",
                                   "Receiving ASCII File...",
                                   "Sending & Receiving ASCII Files...",
                                   "Receiving ASCII File... & Sending...",
                                   "Sending ASCII File... & Receiving..."};

// The child frame's part: panes shown as they are reported.
class ChildFrame : public wxFrame, public PortWndHost {
 public:
  explicit ChildFrame(const wxString& title) : wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), wxSize(760, 520)) {
    bar_ = CreateStatusBar(1);
  }
  // As the program's frame: only the panes that are on are fields, then the state text (a
  // field of width 0 would be drawn as a negative rectangle).
  void SetPane(Pane pane, int value) override {
    values[static_cast<int>(pane)] = value;
    std::vector<int> widths;
    std::vector<wxString> texts;
    for (int k = 0; k < 11; ++k) {
      if (values[k] <= 0) continue;
      widths.push_back(bar_->GetTextExtent(kPaneTexts[k]).x + 16);
      texts.emplace_back(kPaneTexts[k]);
    }
    const int state = values[static_cast<int>(Pane::State)];
    widths.push_back(-1);
    texts.emplace_back(state >= 0 && state <= 9 ? kStateTexts[state] : "");
    bar_->SetFieldsCount(static_cast<int>(widths.size()), widths.data());
    for (size_t k = 0; k < texts.size(); ++k) bar_->SetStatusText(texts[k], static_cast<int>(k));
  }
  void ShowToolbar(bool shown) override { toolbarShown = shown; }
  void ShowStatusBar(bool shown) override { bar_->Show(shown); }
  void FrameCommand(int id) override { commands.push_back(id); }

  int values[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool toolbarShown = true;
  std::vector<int> commands;

 private:
  wxStatusBar* bar_;
};

struct Window {
  explicit Window(const std::string& title, PortWndSettings settings = {}) {
    frame = new ChildFrame(title);
    // Boxes are answered "yes" and noted, from the first one the window shows.
    CPortWnd::DefaultMessageBox() = [this](const wxString& text, const wxString&, long) {
      boxes.push_back(text);
      return wxYES;
    };
    wnd = new CPortWnd(frame, *frame, title, settings);
    CPortWnd::DefaultMessageBox() = nullptr;
    frame->Show();
    lh::test::Pump(100ms);
  }
  ~Window() {
    frame->Destroy();
    lh::test::Pump(20ms);
  }
  std::string Text() const { return std::string(wnd->Terminal().GetValue().mb_str(wxConvISO8859_1)); }
  ChildFrame* frame;
  CPortWnd* wnd;
  std::vector<wxString> boxes;
};

TEST(PortWndGui, ComWindowShowsWhatThePeerSends) {
  std::string dir = MakeTempDir("gui");
  SocatPair pair(dir);
  int peer = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  PortWndSettings settings;
  settings.childToolbar = true;
  Window w(pair.A(), settings);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Open)], 1);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::State)], STATE_RECEIVING);
  EXPECT_TRUE(w.frame->toolbarShown);

  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "Line " + std::to_string(i) + " from the peer at 115200 baud\r\n";
  ASSERT_TRUE(WriteAll(peer, lines));
  std::string expected;
  for (int i = 1; i <= 12; ++i) expected += "Line " + std::to_string(i) + " from the peer at 115200 baud\n";
  EXPECT_TRUE(PumpUntil([&] { return w.Text() == expected; })) << w.Text();
  // A lone CR, then text that overwrites the start of the line.
  ASSERT_TRUE(WriteAll(peer, "progress 10%"));
  ASSERT_TRUE(PumpUntil([&] { return w.Text() == expected + "progress 10%"; })) << w.Text();
  ASSERT_TRUE(WriteAll(peer, "\r"));
  lh::test::Pump(100ms);
  ASSERT_TRUE(WriteAll(peer, "PROGRESS 99"));
  EXPECT_TRUE(PumpUntil([&] { return w.Text() == expected + "PROGRESS 99%"; })) << w.Text();
  ASSERT_TRUE(WriteAll(peer, std::string("\n\x01\x02 control bytes\n")));
  EXPECT_TRUE(PumpUntil([&] { return w.Text().find("<0x01><0x02> control bytes") != std::string::npos; }));

  // Typed keys go to the peer and are not shown.
  wxKeyEvent key(wxEVT_CHAR);
  key.m_keyCode = 'q';
  w.wnd->OnKey(key);
  key.m_keyCode = WXK_BACK;
  w.wnd->OnKey(key);
  EXPECT_EQ(ReadSome(peer, 2), "q\b");
  key.m_keyCode = 'C';
  key.SetControlDown(true);
  key.SetRawControlDown(true);
  w.wnd->OnKey(key);
  EXPECT_EQ(w.frame->commands, std::vector<int>{ID_WINDOW_CASCADE});

  lh::test::Pump(200ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/nubi2-com-window.png"));

  w.wnd->OnCommand(ID_CLEAR_SCREEN);
  EXPECT_EQ(w.Text(), "");
  // Line events: the line panes follow, the other events are named in the terminal.
  for (int code : {PE_CTS_ON, PE_DSR_ON, PE_XOFF_HELD, PE_BREAK, PE_ERR, PE_EVENT2, PE_MONITOR_STOPPED})
    w.wnd->OnPortEvent(code);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Cts)], 1);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Dsr)], 1);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Xoff)], 1);
  EXPECT_EQ(w.Text(), "<EV_BREAK><EV_ERR><EV_EVENT2>");
  w.wnd->OnPortEvent(PE_CTS_OFF);
  w.wnd->OnPortEvent(PE_XOFF_RELEASED);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Cts)], 0);
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::Xoff)], 0);
  w.wnd->OnCommand(ID_OPEN_CLOSE);
  EXPECT_TRUE(PumpUntil([&] { return w.frame->values[static_cast<int>(Pane::Open)] == 0; }));
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::State)], STATE_NOT_READY);
  close(peer);
  std::filesystem::remove_all(dir);
}

TEST(PortWndGui, PortThatCannotOpenSaysSo) {
  Window w("COM200");
  EXPECT_EQ(w.Text(), "Nubi2 Can't open the port!\n");
  EXPECT_EQ(w.frame->values[static_cast<int>(Pane::State)], STATE_NOT_READY);
  Window t("127.0.0.1:40x1");
  EXPECT_EQ(t.Text(), "Nubi2 Can't open the port!\n");
  ASSERT_EQ(t.boxes.size(), 1u);
  EXPECT_EQ(t.boxes[0], "Invalid Socket Port!");
  EXPECT_FALSE(t.frame->toolbarShown);
  // Commands that need an open port say so.
  w.wnd->OnCommand(ID_SEND_ASCII);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Port is not open!\t");
}

TEST(PortWndGui, TcpWindowEchoesAndClosesWithItsPeer) {
  LH_REQUIRE_ROOT();
  lh::test::Topology topo;
  auto& ns = topo.AddNs("nubi2gui");
  lh::test::NsGuard guard(ns);
  auto& server = topo.Keep(ns.Spawn({"socat", "TCP-LISTEN:4001,bind=127.0.0.1,reuseaddr", "PIPE"}));
  std::unique_ptr<Window> w;
  ASSERT_TRUE(WaitFor([&] {
    w.reset();
    w = std::make_unique<Window>("127.0.0.1:4001");
    return w->frame->values[static_cast<int>(Pane::Open)] == 1;
  }));
  EXPECT_FALSE(w->frame->toolbarShown);
  wxKeyEvent key(wxEVT_CHAR);
  for (char c : std::string("echo me\r\n")) {
    key.m_keyCode = static_cast<unsigned char>(c);
    w->wnd->OnKey(key);
  }
  EXPECT_TRUE(PumpUntil([&] { return w->Text() == "echo me\n"; })) << w->Text();
  // The pattern comes back through the echo, drawn line by line.
  w->wnd->OnCommand(ID_SEND);
  EXPECT_TRUE(PumpUntil([&] { return w->frame->values[static_cast<int>(Pane::State)] == STATE_SENDING_RECEIVING; }));
  EXPECT_TRUE(PumpUntil([&] { return w->Text().find("ABCDEFGHIJKLMNOPQRSTUVWXYZ\n") != std::string::npos; }));
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/nubi2-tcp-window.png"));
  // socat without fork ends with its one connection: the window closes its side.
  server.Stop();
  EXPECT_TRUE(PumpUntil([&] { return w->frame->values[static_cast<int>(Pane::Open)] == 0; }));
  EXPECT_FALSE(w->wnd->Io().IsOpen());
}

TEST(PortWndGui, WindowsDestroyedWhileDataFlows) {
  std::string dir = MakeTempDir("gui-close");
  for (int round = 0; round < 5; ++round) {
    SocatPair pair(dir);
    int peer = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      std::string block(2048, 'd');
      block += "\r\n";
      char drain[4096];
      while (!stop) {
        [[maybe_unused]] ssize_t n = write(peer, block.data(), block.size());
        while (read(peer, drain, sizeof drain) > 0) {
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    auto w = std::make_unique<Window>(pair.A());
    EXPECT_TRUE(PumpUntil([&] { return !w->Text().empty(); })) << round;
    w->wnd->OnCommand(ID_SEND);
    lh::test::Pump(std::chrono::milliseconds(10 * round));
    w.reset();  // the frame and its panel go with data under way
    stop = true;
    writer.join();
    close(peer);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nubi2::test
