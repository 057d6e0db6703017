// The port monitor's window under Xvfb against the stand-in driver service: the command line's
// ports, traffic reaching the right cells and the bar, colours on the screen's pixels, ports
// and columns added and removed, settings across a restart, a printed PDF, and the dialogs'
// refusals.
#include "driver_service_source.hpp"
#include "gui_util.hpp"
#include "help_pages.hpp"
#include "main_frame.hpp"
#include "modal_answers.hpp"
#include "port_input.hpp"
#include "process.hpp"
#include "toolkit_complaints.hpp"
#include "vexo2_fakes.hpp"
#include "vexo_boxes.hpp"
#include "vexo_dialogs.hpp"
#include "vexo_ids.hpp"
#include "vexo_print.hpp"
#include "view_text.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/cmndata.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/gtk/print.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/print.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lh::vexo2::test {
namespace {

using namespace std::chrono_literals;
using lh::test::ModalAnswers;
using lh::test::Pump;
using lh::test::PumpUntil;

// Returns what the command writes to its standard output, read until the pipe ends. The exit
// status is dropped and a failed start gives an empty string, so callers judge by the text alone.
// Error output is included only where the command redirects it itself.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// One message box caught by the fixture's override. It is filled by position, text before title,
// so the order of the two members matters.
struct Box {
  std::string text, title;
};

// Compares channel by channel, both ends included: with tolerance 8 a green of 128 matches 120 to
// 136. The coordinates must lie inside the image; Count checks that before it calls here.
bool Near(const wxImage& img, int x, int y, const wxColour& c, int tolerance = 24) {
  return std::abs(img.GetRed(x, y) - c.Red()) <= tolerance && std::abs(img.GetGreen(x, y) - c.Green()) <= tolerance &&
         std::abs(img.GetBlue(x, y) - c.Blue()) <= tolerance;
}

// Pixels of the rectangle that are near the colour.
int Count(const wxImage& img, const wxRect& r, const wxColour& c, int tolerance = 24) {
  // Parts of the rectangle outside the image are skipped, so a cell that is off the screen counts
  // 0 instead of reading past the pixels.
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (x >= 0 && y >= 0 && x < img.GetWidth() && y < img.GetHeight() && Near(img, x, y, c, tolerance)) ++n;
  return n;
}

// Gives each test its own driver service process, a folder for the sockets, a folder for settings
// and sessions, and a message box override that records instead of showing. No window exists until
// the test calls Open, and a test may open several in turn as long as it destroys the previous one
// first.
class VexoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("LH_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    binDir = bin;
    // COM100 to COM609 are 510 ports. With the four of the other two families the service knows
    // 514, two more than the table's 512 rows, which the test of the full table needs.
    std::string many;
    for (int n = 100; n < 610; ++n) many += (many.empty() ? "COM" : ",COM") + std::to_string(n);
    const std::string ready = sockets / "ready";
    sim = lh::test::Process::Start(
        {binDir + "/bin/vexodrvsim", "--dir", sockets.Path(), "--family", "marvik=COM3,COM4", "--family",
         "tessal=COM5,COM12", "--family", "telviska=" + many, "--ready-file", ready},
        sockets / "sim.log");
    // The service is started in the background. Waiting for its ready file keeps a test from
    // connecting before the control and port sockets can answer.
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ready); }, 10s));
    // Returns at once, so code that asks a question goes on without a modal loop. The lambda
    // refers to this fixture and has to be cleared before the fixture ends. Tests that want the
    // real boxes set the override to nullptr themselves.
    MessageBoxOverride() = [this](const wxString& text, const wxString& title, long) {
      boxes.push_back({text.utf8_string(), title.utf8_string()});
      return answer;
    };
    // Image handlers are kept for the whole process, so only the first test adds this one. wxImage
    // owns the handler afterwards. Without it the screenshots could not be read back as PNG.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  }
  // Destroy on a top-level window only schedules the deletion; the pump lets it happen while the
  // override and the folders still exist. Tests whose window has already gone must have set frame
  // to nullptr, or it would be destroyed a second time here.
  void TearDown() override {
    if (frame) frame->Destroy();
    Pump(50ms);
    MessageBoxOverride() = nullptr;
  }

  FrameOptions Options(const std::string& commandLine) {
    // Copied into the factory below, so that the frame can create sources without reaching back
    // into the fixture.
    const std::string dir = sockets.Path();
    return {commandLine, data.Path(), data / "config/Vexo2.conf",
            [dir](const FamilyInfo& info, const std::string& device) -> std::unique_ptr<CounterSource> {
              // The Wmi family talks to its own kind of source; every other family shares
              // DriverServiceSource. Both connect to the socket named after the device in the
              // service's folder.
              if (info.family == Family::Wmi) return std::make_unique<WmiServiceSource>(dir + "/" + device);
              return std::make_unique<DriverServiceSource>(dir + "/" + device);
            }};
  }
  // Overwrites the frame pointer, so an earlier window must be destroyed or closed before. The
  // window is put at the screen's corner with a fixed size, which keeps screenshots and the cells'
  // screen rectangles comparable between runs.
  CMainFrame* Open(const std::string& commandLine) {
    frame = new CMainFrame(Options(commandLine));
    frame->SetPosition(wxPoint(0, 0));
    frame->SetSize(wxSize(1100, 500));
    frame->Show();
    Pump(100ms);
    return frame;
  }
  CVexoView& View() { return *frame->View(); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int r = 0; r < View().GetNumberRows(); ++r) names.push_back(View().GetCellValue(r, 0).utf8_string());
    return names;
  }
  std::vector<std::string> Headers() {
    std::vector<std::string> names;
    for (int c = 0; c < View().GetNumberCols(); ++c) names.push_back(View().GetColLabelValue(c).utf8_string());
    return names;
  }
  // A snapshot of the table's texts by row and column. Tests compare two of them to see which
  // cells a tick changed, or compare one with the printed page.
  std::vector<std::vector<std::string>> Cells() {
    std::vector<std::vector<std::string>> all;
    for (int r = 0; r < View().GetNumberRows(); ++r) {
      all.emplace_back();
      for (int c = 0; c < View().GetNumberCols(); ++c) all.back().push_back(View().GetCellValue(r, c).utf8_string());
    }
    return all;
  }
  // Gives the position at this moment, or -1 when the column is not shown. Adding or removing
  // columns shifts positions, so an index must be looked up again after such a change.
  int HeaderIndex(const std::string& name) {
    for (int c = 0; c < View().GetNumberCols(); ++c)
      if (View().GetColLabelValue(c) == name) return c;
    return -1;
  }
  std::string Ctl(const std::string& command) { return StandInControl(sockets.Path(), command); }
  // The screen as an image, kept for a reviewer.
  wxImage Screen(const std::string& name) {
    // The repaint has to reach the X server before the picture is taken, hence the pump after the
    // update. The picture covers the whole screen, so its pixel coordinates are screen
    // coordinates, as ScreenRect gives them.
    frame->Refresh();
    frame->Update();
    Pump(200ms);
    const std::string path = lh::test::ArtifactDir() + "/" + name;
    EXPECT_TRUE(lh::test::SaveScreenshot(path));
    return wxImage(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
  }
  // The cell's rectangle on the screen.
  wxRect ScreenRect(int row, int col) {
    // CellToRect answers in the grid's unscrolled coordinates. CalcScrolledPosition takes the
    // scroll offset off, and the conversion goes through the inner grid window because the origin
    // of the view itself lies above the column headers.
    wxRect r = View().CellToRect(row, col);
    r.SetPosition(View().GetGridWindow()->ClientToScreen(View().CalcScrolledPosition(r.GetPosition())));
    return r;
  }

  // Picks a command from its menu as a click on the item does, once the item is there and
  // enabled; returns when the command is done, its dialogs answered.
  void PickMenu(int id) {
    wxMenu* menu = nullptr;
    // A failed ASSERT in this helper leaves only the helper; the test that called it goes on with
    // its next line.
    wxMenuItem* item = frame->GetMenuBar()->FindItem(id, &menu);
    ASSERT_NE(item, nullptr) << id;
    // Enabled states are refreshed by update events. Running them now makes the check below see
    // the state that fits the present table rather than that of the last idle time.
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(item->IsEnabled()) << item->GetItemLabelText().utf8_string();
    // Activation runs the command's handler before it returns. If that handler opens a modal
    // dialog, its answer must have been queued before PickMenu is called.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->GetMenuItem()));
    Pump(50ms);
  }
  // The widest run of bar pixels on any line inside the throughput cell's frame (2 pixels in,
  // then 1), and the width inside the frame.
  std::pair<int, int> BarPixels(const wxImage& img, int row, int barColumn) {
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // Deflating leaves the inside of the frame, yet the scan below covers the cell's full width
    // again. A cell 100 pixels wide has 94 inside, and each line is counted over 100, so a bar
    // painted over its frame would come out wider than the returned width and fail the comparison.
    wxRect cell = ScreenRect(row, barColumn);
    cell.Deflate(3, 2);
    int most = 0;
    for (int y = cell.y - 3; y < cell.GetBottom() + 3; ++y)
      most = std::max(most, Count(img, wxRect(cell.x - 3, y, cell.width + 6, 1), highlight, 4));
    return std::make_pair(most, cell.width);
  }

  // Declared before sim, so the folders are destroyed after the process object and the frame's
  // files stay in place until TearDown is done.
  TempDir sockets, data;
  std::string binDir;
  lh::test::Process sim;
  CMainFrame* frame = nullptr;
  std::vector<Box> boxes;
  // What the overridden box returns to each question. The default agrees to whatever is asked; a
  // test sets wxNO to see a command refused.
  int answer = wxYES;
};

// Three forms of command line: a list of ports, family names after slashes, and text that is
// neither. Each is opened in a fresh window.
TEST_F(VexoWindow, TheCommandLineNamesThePorts) {
  // Lower case and unsorted on purpose: the table shows the names in capitals and ordered by
  // number, not by text, which would put COM12 first.
  Open("com12,com3,com99");
  // COM99 is no driver's port; COM12 sorts after COM3.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM12"}));
  EXPECT_EQ(Headers().size(), 14u);
  EXPECT_EQ(frame->PollingPaneText(), "Polling timer is ON");
  EXPECT_TRUE(View().TimerRunning());
  Screen("vexo2-command-line.png");
  // Another window follows in the same test, so the pointer is cleared right after the destruction
  // is scheduled. TearDown then only sees the last window.
  frame->Destroy();
  frame = nullptr;

  Open("/tessal/marvik/halcyra");
  // The ports of two families are merged in number order. The third name has no driver service
  // behind it and costs one warning, while the other two are still listed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4", "COM5", "COM12"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to communicate with TESSALINE HALCYRA / BRONDEL driver!\t");
  EXPECT_EQ(boxes[0].title, "Vexo2 - Warning...");
  frame->Destroy();
  frame = nullptr;

  boxes.clear();
  // An unreadable command line still opens the window, with an empty table and exactly one
  // message.
  Open("ports please");
  EXPECT_TRUE(Names().empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, " Invalid Parameter! ");
}

// "/?" (and Help, Contents) opens the monitor's own pages beside the program; an opener that
// fails is reported with its reason.
TEST_F(VexoWindow, HelpOpensTheMonitorsOwnPages) {
  const std::string opened = data / "opened.txt";
  // With sh -c the first argument after the script becomes $0, so the page's path, appended by the
  // help code, ends up as a line in the file.
  lh::help::SetPageOpener({"/bin/sh", "-c", "echo \"$0\" >> '" + opened + "'"});
  // Gives an empty string as long as the file does not exist, which makes it usable as the
  // condition to wait on.
  auto slurp = [&] {
    std::ifstream in(opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Open("/?");
  ASSERT_TRUE(PumpUntil([&] { return !slurp().empty(); }));
  std::string page = slurp();
  // Drops the newline that echo adds; otherwise the path would name no existing file.
  page.pop_back();
  EXPECT_EQ(std::filesystem::path(page).parent_path().filename(), "vexo2");
  std::ifstream in(page);
  std::string index((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(index.find("<h1>Vexo2 - Port Monitor</h1>"), std::string::npos) << index;
  // Each page has to be both linked from the index and present beside it, so a page that is
  // renamed on one side only is noticed.
  for (const char* linked :
       {"main_window.html", "dialogs.html", "sessions_reports.html", "command_line.html", "linux.html"}) {
    EXPECT_NE(index.find(linked), std::string::npos) << linked;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(page).parent_path() / linked)) << linked;
  }
  EXPECT_TRUE(boxes.empty());
  // This opener starts but ends with an error. The failure is reported some time after OnHelp
  // returns, hence the wait for the box.
  lh::help::SetPageOpener({"/bin/sh", "-c", "exit 3"});
  View().OnHelp();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].text,
            "Unable to launch the Help File!\t\n\nNo program to show web pages was found (install a web browser).");
  // The opener is set by a free function and not held by the fixture, so it is emptied here to
  // keep the failing command out of later tests.
  lh::help::SetPageOpener({});
}

TEST_F(VexoWindow, ALongCommandLineStopsAt512Rows) {
  // 4 names plus 510 make 514, all known to the service. The table stops at 512 and says so once,
  // not once for each port left out.
  std::string line = "COM3,COM4,COM5,COM12";
  for (int n = 100; n < 610; ++n) line += ",COM" + std::to_string(n);
  Open(line);
  EXPECT_EQ(View().GetNumberRows(), 512);
  EXPECT_EQ(Names().front(), "COM3");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kTableFullText);
  // The table is full: more ports are refused the same way, and nothing else changes.
  boxes.clear();
  // The ports kept are the first in number order: COM3, COM4, COM5 and COM12 take 4 rows, and the
  // other 508 run from COM100 to COM607.
  EXPECT_EQ(Names().back(), "COM607");
  // Both ports are known to a driver, so the refusal is about room and not about unknown ports.
  View().AddPortsResult({608, 609});
  EXPECT_EQ(View().GetNumberRows(), 512);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kTableFullText);
  View().AddPortsResult({3});  // already shown: nothing to refuse
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(VexoWindow, TrafficChangesOnlyItsCellsAndTheBar) {
  Open("com3,com4");
  // One tick before the snapshot, so that the first poll's own changes are not mistaken for the
  // effect of the traffic added below.
  View().OnTimerTick();
  const auto before = Cells();
  // A running count of writes. Only differences from this point are compared, so what opening the
  // window wrote does not matter.
  const std::size_t writes = View().CellWrites();
  ASSERT_EQ(Ctl("add COM3 tx=11520"), "ok");
  View().OnTimerTick();
  const auto after = Cells();
  const int tx = HeaderIndex("TxTotal"), bar = HeaderIndex("Actual Throughput");
  for (std::size_t r = 0; r < after.size(); ++r)
    for (std::size_t c = 0; c < after[r].size(); ++c) {
      // The flag is compared with whether the text changed, which checks both directions: TxTotal
      // and the throughput of COM3 must change, and no other cell may.
      const bool expected = r == 0 && (static_cast<int>(c) == tx || static_cast<int>(c) == bar);
      EXPECT_EQ(before[r][c] != after[r][c], expected) << "row " << r << " column " << Headers()[c];
    }
  EXPECT_EQ(after[0][tx], "11520");
  // 11520 bytes in a 2-second tick, one direction: 57600, half the default full scale.
  EXPECT_EQ(after[0][bar], "57600*$");
  EXPECT_EQ(View().CellWrites() - writes, 2u);
  // Nothing new: nothing written but the throughput falling back to 0.
  View().OnTimerTick();
  // Two writes from the traffic plus one for the throughput. TxTotal keeps its value and so is not
  // written again.
  EXPECT_EQ(View().CellWrites() - writes, 3u);
  EXPECT_EQ(View().GetCellValue(0, bar), "0*$");
}

// Checks painted pixels instead of cell texts: COM3 is open and half loaded, COM4 is left
// untouched, COM5 is overloaded.
TEST_F(VexoWindow, StateColoursAndTheBarOnTheScreen) {
  Open("com3,com4,com5");
  ASSERT_EQ(Ctl("set COM3 flags=0x120"), "ok");  // open, CTS on
  View().OnTimerTick();
  ASSERT_EQ(Ctl("add COM3 tx=11520"), "ok");
  ASSERT_EQ(Ctl("add COM5 tx=99999999"), "ok");  // far above the full scale
  View().OnTimerTick();
  const wxImage img = Screen("vexo2-colours.png");
  ASSERT_TRUE(img.IsOk());
  const int status = HeaderIndex("Status"), cts = HeaderIndex("CTS"), dsr = HeaderIndex("DSR");
  const int bar = HeaderIndex("Actual Throughput");
  const wxColour green(0, 0x80, 0), darkRed(0x93, 0, 0), blue(0, 0, 0xFF), grey(0x7F, 0x7F, 0x7F);
  // Smoothed letters have few pixels of the pure colour, so a handful is enough, while the tight
  // tolerance of 8 keeps the blended edges out. Counting the opposite colour as 0 shows that the
  // state was not painted twice.
  EXPECT_GT(Count(img, ScreenRect(0, status), green, 8), 3);
  EXPECT_EQ(Count(img, ScreenRect(0, status), darkRed, 8), 0);
  EXPECT_GT(Count(img, ScreenRect(1, status), darkRed, 8), 3);
  EXPECT_GT(Count(img, ScreenRect(0, cts), blue, 8), 3);
  // CTS was set and DSR was not, so the same row shows both the blue and the grey form of a
  // signal.
  EXPECT_GT(Count(img, ScreenRect(0, dsr), grey, 8), 3);
  EXPECT_EQ(Count(img, ScreenRect(0, dsr), blue, 8), 0);

  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  auto barPixels = [&](int row) { return BarPixels(img, row, bar); };
  const auto [half, width] = barPixels(0);
  // Checked twice: against BarWidth, which ties the painting to the program's own arithmetic, and
  // against half the width, which would also catch an error inside BarWidth.
  EXPECT_NEAR(half, BarWidth(57600, width, 115200), 1);
  EXPECT_NEAR(half, width / 2, 2);
  EXPECT_EQ(barPixels(1).first, 0);
  // Above the full scale the bar fills its cell and stops at the frame.
  EXPECT_EQ(barPixels(2).first, width);
  // GetRight is the cell's last pixel, so the strip starts one further on, in the neighbouring
  // area, and is 4 pixels wide. No highlight colour may have spilled into it.
  const wxRect full = ScreenRect(2, bar);
  EXPECT_EQ(Count(img, wxRect(full.GetRight() + 1, full.y + 2, 4, full.height - 4), highlight, 4), 0);
}

TEST_F(VexoWindow, PortsAndColumnsAreAddedAndRemoved) {
  Open("com3");
  // Out of order, one port twice and one unknown. The result is sorted, COM5 appears once, and the
  // unknown port costs a message without stopping the others.
  View().AddPortsResult({12, 5, 5, 99});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM5", "COM12"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "COM99 was not added: no driver knows this port.");
  boxes.clear();
  // A family code stands for all ports of that driver. COM4 joins the table; COM3 belongs to it
  // too but is already shown and is not doubled.
  View().AddPortsResult({FamilyCode(Family::DeviceServer)});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4", "COM5", "COM12"}));
  // No service answers for this family, so the table stays as it is and the driver's warning
  // appears.
  View().AddPortsResult({FamilyCode(Family::Wmi)});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to communicate with TESSALINE HALCYRA / BRONDEL driver!\t");

  // Four ids, yet only two columns come: 8 is among the defaults already shown and 0 is the port
  // name. 14 plus 2 gives 16, with the new ones at the end in the order of their ids.
  View().AddColumns({15, 8, 0, 57});
  EXPECT_EQ(Headers().size(), 16u);
  EXPECT_EQ(Headers()[14], "TxPackets");
  EXPECT_EQ(Headers()[15], "CDDayRunTimeWrk");
  EXPECT_EQ(View().GetCellValue(0, 15), "0:00:00");  // filled at once
  // Takes off TxPackets and Status and ignores 0. That leaves 14 again, the same number as the
  // defaults, so the checks below look at names and not just at the count.
  View().RemoveColumns({15, 1, 0});
  EXPECT_EQ(Headers().size(), 14u);
  EXPECT_EQ(Headers()[0], "Port Name");
  EXPECT_EQ(HeaderIndex("Status"), -1);
  View().RemoveColumnAt(HeaderIndex("CTS"));
  EXPECT_EQ(HeaderIndex("CTS"), -1);
  View().RemoveColumnAt(0);  // the port names stay
  EXPECT_EQ(Headers()[0], "Port Name");
  // By now CTS and Status are gone and one extra column is still there. The defaults bring back
  // the first two and drop the extra one.
  View().DefaultColumns();
  EXPECT_EQ(Headers().size(), 14u);
  EXPECT_EQ(Headers()[1], "Status");

  boxes.clear();
  View().ClearSelection();
  View().RemoveSelectedPorts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No port is selected!");
  // Rows 1 and 3 hold COM4 and COM12. Removing the first shifts the second up by one, so the
  // result also shows that the rows were not taken by stale positions.
  View().SelectRow(1);
  View().SelectRow(3, true);
  View().RemoveSelectedPorts();
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM5"}));
  EXPECT_EQ(frame->PollingPaneText(), "Polling timer is ON");
}

// Chooses an entry of the popup menu that opens next, as a user's click would, after noting
// its entries and a screenshot of it.
struct PopupDriver {
  // Compared with the entry's text without its underscores. If no entry matches, the menu is
  // cancelled, so a wrong text never leaves it open.
  std::string choose;
  std::string screenshot;
  // The empty initialiser lets a driver be built from just the two texts above.
  std::vector<std::string> labels{};
  bool done = false;
  // Runs as a GLib timeout inside the popup's own event loop, where the test itself cannot act. It
  // asks to be called again until a menu is mapped, then handles that menu once and removes
  // itself.
  static gboolean Tick(gpointer self) {
    auto* d = static_cast<PopupDriver*>(self);
    // Only the list belongs to the caller, not the windows in it, so g_list_free is enough.
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* menu = nullptr;
    for (GList* w = windows; w && !menu; w = w->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      // A popup is a top-level window whose child is a GtkMenu, which sets it apart from the frame
      // and its dialogs. One that exists but is not yet mapped is left for a later tick.
      if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = child;
    }
    g_list_free(windows);
    if (!menu) return G_SOURCE_CONTINUE;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* target = nullptr;
    for (GList* i = items; i; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data) || !gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) continue;
      std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      // GTK marks the shortcut letter with an underscore in the label. Without them the entries
      // compare with the plain texts the tests expect.
      std::erase(label, '_');
      d->labels.push_back(label);
      if (label == d->choose) target = GTK_WIDGET(i->data);
    }
    g_list_free(items);
    lh::test::SaveScreenshot(d->screenshot);
    // Both ways close the menu. If neither ran, the popup's loop would not end and the event
    // handler that opened it would not return.
    if (target)
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), target, TRUE);
    else
      gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
    d->done = true;
    return G_SOURCE_REMOVE;
  }
};

TEST_F(VexoWindow, ContextMenusActOnTheClickedRowAndColumn) {
  Open("com3,com4,com5");
  View().OnTimerTick();
  ASSERT_EQ(Ctl("add COM3 tx=500"), "ok");
  ASSERT_EQ(Ctl("add COM5 tx=700"), "ok");
  View().OnTimerTick();
  auto rightClick = [&](wxEventType type, int row, int col, PopupDriver& driver) {
    // Armed before the event is sent, because handling the event stays inside the popup until the
    // menu closes.
    const guint source = g_timeout_add(50, &PopupDriver::Tick, &driver);
    wxGridEvent event(View().GetId(), type, &View(), row, col, 10, 10);
    View().GetEventHandler()->ProcessEvent(event);
    Pump(100ms);
    // When no menu came the timeout is still active and holds a pointer to a driver that is about
    // to go out of scope, so it is removed here. After a handled menu it has already removed
    // itself, and a second removal would draw a GLib complaint.
    if (!driver.done) g_source_remove(source);
  };

  PopupDriver rowMenu{"Remove Row", lh::test::ArtifactDir() + "/vexo2-row-menu.png"};
  // Row 1 is COM4, while no row is selected: the menu has to act on the row of the click and not
  // on a selection. COM5 moves up to row 1 afterwards.
  rightClick(wxEVT_GRID_CELL_RIGHT_CLICK, 1, 2, rowMenu);
  EXPECT_EQ(rowMenu.labels, (std::vector<std::string>{"Remove Row", "Reset Row"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM5"}));

  const int tx = HeaderIndex("TxTotal");
  PopupDriver columnMenu{"Reset Column", lh::test::ArtifactDir() + "/vexo2-column-menu.png"};
  rightClick(wxEVT_GRID_LABEL_RIGHT_CLICK, -1, tx, columnMenu);
  EXPECT_EQ(columnMenu.labels, (std::vector<std::string>{"Remove Column", "Reset Column"}));
  // The two cells held 500 and 700, so the reset reached the whole column and not just one row.
  EXPECT_EQ(View().GetCellValue(0, tx), "0");
  EXPECT_EQ(View().GetCellValue(1, tx), "0");

  // The port names' header and the space beside the headers have no menu.
  for (int col : {0, -1}) {
    PopupDriver none{"", lh::test::ArtifactDir() + "/vexo2-no-menu.png"};
    rightClick(wxEVT_GRID_LABEL_RIGHT_CLICK, -1, col, none);
    // The driver never found a menu within the pump, which is the only sign that none was opened.
    EXPECT_FALSE(none.done) << col;
  }
  PopupDriver removeColumn{"Remove Column", lh::test::ArtifactDir() + "/vexo2-column-menu.png"};
  rightClick(wxEVT_GRID_LABEL_RIGHT_CLICK, -1, HeaderIndex("RxTotal"), removeColumn);
  EXPECT_EQ(HeaderIndex("RxTotal"), -1);
}

// Resets by column, by row and of everything, each checked for what it clears and for what it must
// leave alone.
TEST_F(VexoWindow, ResetsZeroTheirValuesAndRefuseStates) {
  Open("com3,com4");
  View().OnTimerTick();
  ASSERT_EQ(Ctl("add COM3 tx=500 rx=700 perr=2"), "ok");
  ASSERT_EQ(Ctl("add COM4 tx=100"), "ok");
  View().OnTimerTick();
  const int tx = HeaderIndex("TxTotal"), rx = HeaderIndex("RxTotal"), errors = HeaderIndex("Total Errors");
  ASSERT_EQ(View().GetCellValue(0, tx), "500");
  // Status is a state and not a counter, so its reset is answered with a refusal.
  View().ResetColumnAt(HeaderIndex("Status"));
  ASSERT_EQ(boxes.size(), 1u) << boxes[0].text << "|" << boxes[1].text;
  EXPECT_EQ(boxes[0].text, "Access is Denied!\t");
  View().ResetColumnAt(tx);
  EXPECT_EQ(View().GetCellValue(0, tx), "0");
  EXPECT_EQ(View().GetCellValue(1, tx), "0");
  // The neighbouring counter still shows 700: a column's reset stays within its column.
  EXPECT_EQ(View().GetCellValue(0, rx), "700");
  // Total Errors is a sum, and resetting it also clears the error columns that feed it;
  // ParityErrors had counted 2.
  View().ResetColumnAt(errors);
  EXPECT_EQ(View().GetCellValue(0, HeaderIndex("ParityErrors")), "0");

  View().SelectRow(0);
  View().ResetSelectedRows();
  EXPECT_EQ(View().GetCellValue(0, rx), "0");
  // The next poll goes on from the driver's counters, not from zero.
  ASSERT_EQ(Ctl("add COM3 rx=5"), "ok");
  View().OnTimerTick();
  // The driver's own counter stands at 705 by now. The row shows only the 5 that came after the
  // reset, neither 705 nor 0.
  EXPECT_EQ(View().GetCellValue(0, rx), "5");

  // Reset All asks first. With No the 5 stays, with Yes it becomes 0.
  answer = wxNO;
  View().ResetAllValues();
  EXPECT_EQ(View().GetCellValue(0, rx), "5");
  answer = wxYES;
  View().ResetAllValues();
  EXPECT_EQ(View().GetCellValue(0, rx), "0");
  EXPECT_EQ(boxes.back().title, "Vexo2 - Reset All ...");
}

TEST_F(VexoWindow, SettingsAndTheDefaultSessionLastAcrossARestart) {
  Open("com5,com3");
  frame->Settings().maximumBaudrate = "921600";
  // An interval of 0 means no polling; the next window has to start with its timer off.
  frame->Settings().pollingInterval = "0";
  frame->Settings().customReportInterval = "45";
  frame->Close();  // asks, writes the settings, saves the default session
  // The closed window deletes itself, so TearDown must not touch it.
  frame = nullptr;
  Pump(100ms);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Are you sure you want to exit?\t\t");

  // An empty command line brings up the default session, which is where COM3 and COM5 come from
  // here.
  Open("");
  EXPECT_EQ(frame->Settings().maximumBaudrate, "921600");
  EXPECT_EQ(View().MaximumBaudrate(), 921600u);
  EXPECT_EQ(frame->Settings().customReportInterval, "45");
  EXPECT_FALSE(View().TimerRunning());
  EXPECT_EQ(frame->PollingPaneText(), "Polling timer is OFF");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM5"}));

  // File, Exit leaves as the close box does: the settings are written too.
  frame->Settings().maximumBaudrate = "19200";
  PickMenu(ID_APP_EXIT);
  frame = nullptr;
  Pump(100ms);
  EXPECT_EQ(ReadSettings(data / "config/Vexo2.conf").maximumBaudrate, "19200");

  // Without "Save Settings On Exit" only that value is written.
  std::filesystem::remove(data / "config/Vexo2.conf");
  Open("");
  frame->Settings().saveSettingsOnExit = 0;
  frame->Settings().maximumBaudrate = "19200";
  // Closing writes the settings first and asks afterwards. Answering No keeps the window, and the
  // file can be read while it is still open.
  answer = wxNO;  // the window stays, the settings are already written
  frame->Close();
  Pump(100ms);
  EXPECT_TRUE(frame->IsShown());
  // With empty application and vendor names wxFileConfig takes only the given local file, so
  // nothing from a user's own configuration is mixed in.
  wxFileConfig written(wxEmptyString, wxEmptyString, wxString::FromUTF8(data / "config/Vexo2.conf"));
  written.SetPath("/Vardane Corporation/Vexo2/Settings");
  EXPECT_EQ(written.Read("Save Settings On Exit", "missing"), "0");
  EXPECT_FALSE(written.HasEntry("Maximum Baudrate"));
  // The tick itself must be stored even when it is off, or the next start would not know about it.
  // The count shows that nothing else went along.
  EXPECT_EQ(written.GetNumberOfEntries(), 1u);
}

TEST_F(VexoWindow, OpenedSessionsStayInTheRecentFiles) {
  Open("com3,com4");
  ASSERT_TRUE(View().SaveSession(data / "week1.vxs"));
  // COM5 is added after saving. Opening the session replaces the table instead of merging, so COM5
  // has to be gone again.
  View().AddPortsResult({5});
  ASSERT_TRUE(View().OpenSession(wxString::FromUTF8(data / "week1.vxs")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(frame->GetTitle(), "week1 - Quillan");
  // The values stay as saved: polling is off until the settings are confirmed.
  EXPECT_FALSE(View().TimerRunning());
  // The pane follows the timer's state with a delay, so it is waited for and not read at once.
  EXPECT_TRUE(PumpUntil([&] { return frame->PollingPaneText() == "Polling timer is OFF"; }));
  // Destroyed without the closing question, so the recent file is found at the next start even
  // though the normal way out was not taken.
  frame->Destroy();
  frame = nullptr;
  Pump(50ms);
  Open("com5");
  ASSERT_EQ(frame->RecentFiles().GetCount(), 1u);
  EXPECT_EQ(frame->RecentFiles().GetHistoryFile(0), wxString::FromUTF8(data / "week1.vxs"));
}

// The file is written by hand, because the dialogs would not let such values in. A value that is
// too long falls back to its default, and one that just fits is kept to the last digit.
TEST_F(VexoWindow, StoredValuesLongerThanTheirFieldAreRefused) {
  std::filesystem::create_directories(data / "config");
  std::ofstream(data / "config/Vexo2.conf") << "[Vardane Corporation/Vexo2/Settings]\n"
                                               "Maximum Baudrate=12345678901234567890\n"
                                               "Polling Interval=1234567890123456789\n"
                                               "Custom Report Interval=$HOME\n"
                                               "Toolbar=0\n";
  const VexoSettings s = ReadSettings(data / "config/Vexo2.conf");
  EXPECT_EQ(s.maximumBaudrate, "115200");               // 20 characters: refused, not cut
  EXPECT_EQ(s.pollingInterval, "1234567890123456789");  // 19 fit
  // wxConfig normally replaces names like this one by the environment's value; the settings must
  // return the text unchanged.
  EXPECT_EQ(s.customReportInterval, "$HOME");           // taken as it stands
  EXPECT_EQ(s.toolbar, 0);
  // 86400000 is 24 x 60 x 60 x 1000. The 19-digit text is kept as it was stored, and only the
  // value for the timer is cut to a day.
  EXPECT_EQ(s.PollingIntervalMs(), 86400000u);  // a timer of at most a day
  Open("com3");
  EXPECT_FALSE(frame->GetToolBar()->IsShown());
}

// GTK's print dialog answered as a user would: once "Print to File" is its printer, a picture
// of it, then Print.
ModalAnswers::Answer PrintToFile(std::string screenshot) {
  // Shared, because the answer's function object may be copied between ticks and all copies have
  // to see that the dialog has had its extra tick.
  auto drawn = std::make_shared<bool>(false);
  return ModalAnswers::OnGtkDialog([screenshot, drawn](GtkWidget* dialog) {
    // Any other dialog is cancelled after the failure is noted, since an unanswered one would keep
    // the modal loop and the test waiting.
    if (!GTK_IS_PRINT_UNIX_DIALOG(dialog)) {
      ADD_FAILURE() << "\"" << gtk_window_get_title(GTK_WINDOW(dialog)) << "\" is not the print dialog";
      return ModalAnswers::Press(wxID_CANCEL)(dialog);
    }
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog));
    // Returning false means "not yet": the printers are filled in after the dialog opens, and none
    // may be selected on the first calls.
    if (printer == nullptr || std::string(gtk_printer_get_name(printer)) != "Print to File") return false;
    // One more tick so that the dialog has drawn its printer.
    if (!*drawn) {
      *drawn = true;
      return false;
    }
    EXPECT_TRUE(lh::test::SaveScreenshot(screenshot));
    return ModalAnswers::Press(wxID_OK)(dialog);
  });
}

// Print data that GTK's dialog opens on "Print to File", writing the PDF at path; only the
// file backend, so no print server is asked for its printers.
void PrintToPdf(const std::string& pdf, wxPrintData* printData) {
  // A setting of the whole process, so it also holds for print dialogs opened later by the same
  // test program.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  printData->SetPrinterName("Print to File");
  printData->SetFilename(wxString::FromUTF8(pdf));
  printData->SetPrintMode(wxPRINT_MODE_FILE);
  // The wx data alone does not carry the output address and format to the dialog, so they go into
  // GTK's settings beneath it. Callers wrap this function in ASSERT_NO_FATAL_FAILURE, because an
  // ASSERT here would not stop them.
  auto* native = dynamic_cast<wxGtkPrintNativeData*>(printData->GetNativeData());
  ASSERT_NE(native, nullptr);
  GtkPrintSettings* config = native->GetPrintConfig();
  gtk_print_settings_set_printer(config, "Print to File");
  // The path must be absolute for this conversion. The settings keep their own copy of the
  // address, so it is freed right after.
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  gtk_print_settings_set(config, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(config, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
}

TEST_F(VexoWindow, PrintsAPdfThroughGtk) {
  Open("com3,com4,com5,com12");
  View().AddColumns({15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  View().OnTimerTick();
  ASSERT_EQ(Ctl("add COM3 tx=11520"), "ok");
  View().OnTimerTick();
  const std::string pdf = lh::test::ArtifactDir() + "/vexo2-report.pdf";
  // The artifact folder outlives a run. A leftover file would satisfy the wait below before
  // anything was printed.
  std::filesystem::remove(pdf);

  wxPrintData printData;
  ASSERT_NO_FATAL_FAILURE(PrintToPdf(pdf, &printData));
  wxPrintDialogData dialogData(printData);
  wxPrinter printer(&dialogData);
  CVexoPrintout printout(View().PrintText());
  ModalAnswers answers;
  // Queued before Print is called, because that call stays in the dialog until it is answered.
  answers.Then(PrintToFile(lh::test::ArtifactDir() + "/vexo2-print-dialog.png"));
  const bool printed = printer.Print(frame, &printout, true);
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Print"});
  ASSERT_TRUE(printed) << wxPrinter::GetLastError();
  // The file may appear before its content does, so its size is checked along with its existence.
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0; }, 10s));

  const std::string text = Shell("pdftotext -layout '" + pdf + "' -");
  EXPECT_NE(text.find("Ellisward Report"), std::string::npos) << text;
  EXPECT_NE(text.find("COM12"), std::string::npos) << text;
  EXPECT_NE(text.find("57600"), std::string::npos) << text;
  // The footer's page number can come out with blanks between its parts. Without them "1 / 1" and
  // "1/1" look the same.
  std::string packed = text;
  std::erase(packed, ' ');
  EXPECT_NE(packed.find("1/1"), std::string::npos) << text;
  EXPECT_EQ(text.find("*$"), std::string::npos) << text;
  // The first page as a picture: dark text on white.
  const std::string png = lh::test::ArtifactDir() + "/vexo2-report";
  Shell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf + "' '" + png + "'");
  const wxImage page(png + ".png", wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(page.IsOk());
  // A rough check at 60 dots per inch: more than 200 dark pixels means there is text, and less
  // than a quarter of the page means it is not a black area.
  const int dark = Count(page, wxRect(0, 0, page.GetWidth(), page.GetHeight()), *wxBLACK, 90);
  EXPECT_GT(dark, 200);
  EXPECT_LT(dark, page.GetWidth() * page.GetHeight() / 4);
}

// One way of filling the Add Ports dialog and what must come of it. Result is compared only when
// the dialog accepts.
struct AddPortCase {
  CAddPortDlg::Mode mode;
  std::vector<int> listRows;  // selected entries of the list
  const char* range;
  std::vector<int> drivers;  // checked boxes
  const char* refusal;       // nullptr: accepted
  std::vector<unsigned> result;
};

TEST_F(VexoWindow, DialogsRefuseWhatTheyCannotTake) {
  Open("com3");
  // List rows count from 0, so rows 2 and 998 are COM3 and COM999. A backward range such as 5-3 is
  // accepted and gives no ports. 4294967300 is 2 to the 32nd plus 4; cut to 32 bits it would read
  // as 4 and pass as the range 2-4, so the bounds must be checked on the full number.
  const std::vector<AddPortCase> cases = {
      {CAddPortDlg::Ports, {}, "", {}, "No port is selected!", {}},
      {CAddPortDlg::Ports, {2, 998}, "", {}, nullptr, {3, 999}},
      {CAddPortDlg::Range, {}, "3-15,21,45,51-56,74", {}, nullptr, {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                                    14, 15, 21, 45, 51, 52, 53, 54, 55, 56, 74}},
      {CAddPortDlg::Range, {}, "3 - 5", {}, nullptr, {3, 4, 5}},
      {CAddPortDlg::Range, {}, "5-3", {}, nullptr, {}},
      {CAddPortDlg::Range, {}, "3-", {}, "Invalid Range of Ports!", {}},
      {CAddPortDlg::Range, {}, "-5", {}, "Invalid Range of Ports!", {}},
      {CAddPortDlg::Range, {}, "3,,5", {}, "Invalid Range of Ports!", {}},
      {CAddPortDlg::Range, {}, "3;5", {}, "Invalid Range of Ports!", {}},
      {CAddPortDlg::Range, {}, "1001", {}, kRangeBoundsText, {}},
      {CAddPortDlg::Range, {}, "0-4", {}, kRangeBoundsText, {}},
      {CAddPortDlg::Range, {}, "2-4294967300", {}, kRangeBoundsText, {}},
      {CAddPortDlg::Driver, {}, "", {}, "No Driver is selected!", {}},
      {CAddPortDlg::Driver, {}, "", {0, 2, 3}, nullptr, {1004, 1001, 1003}},
  };
  for (const AddPortCase& c : cases) {
    boxes.clear();
    // A new dialog for each case, so no selection or text is carried over. It is never shown:
    // TryAccept runs the checks of the OK button directly.
    CAddPortDlg dlg(frame);
    dlg.ChooseMode(c.mode);
    for (int row : c.listRows) dlg.portList->SetSelection(row);
    dlg.rangeEdit->ChangeValue(c.range);
    for (int i : c.drivers) dlg.drivers[i]->SetValue(true);
    const bool accepted = dlg.TryAccept();
    // A refused case must name its reason in one box, and an accepted one must show none.
    EXPECT_EQ(accepted, c.refusal == nullptr) << c.range;
    if (c.refusal) {
      ASSERT_EQ(boxes.size(), 1u) << c.range;
      EXPECT_EQ(boxes[0].text, c.refusal);
      EXPECT_EQ(boxes[0].title, "Data Error...");
    } else {
      EXPECT_TRUE(boxes.empty()) << c.range;
      EXPECT_EQ(dlg.Result(), c.result) << c.range;
    }
  }

  boxes.clear();
  CSelectColumnDlg columns(frame, "Add Columns");
  // The list leaves out the port name, whose id is 0, so entry 0 is id 1 and entry 14 is id 15.
  // The two are selected in reverse order below and still come back ascending.
  EXPECT_EQ(columns.columnList->GetCount(), 57u);
  EXPECT_EQ(columns.columnList->GetString(0), "Status");
  EXPECT_FALSE(columns.TryAccept());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No Column is selected!");
  columns.columnList->SetSelection(14);
  columns.columnList->SetSelection(0);
  ASSERT_TRUE(columns.TryAccept());
  EXPECT_EQ(columns.Result(), (std::vector<int>{1, 15}));

  struct IntervalCase {
    const char* text;
    const char* refusal;
  };
  // A leading zero and zero itself are refused, an empty text is allowed. 19 characters fit and 20
  // are refused with a text of their own, the same limit as for values read from the file.
  const IntervalCase intervals[] = {
      {"05", "Invalid Report Interval !\t"},
      {"0", "Invalid Report Interval !\t"},
      {"45", nullptr},
      {"", nullptr},
      {"1234567890123456789", nullptr},
      {"12345678901234567890", kIntervalTooLongText},
  };
  VexoSettings stored;
  stored.maximumBaudrate = "460800";
  for (const IntervalCase& c : intervals) {
    boxes.clear();
    CSettingsDlg dlg(frame, stored);
    dlg.interval->ChangeValue(c.text);
    EXPECT_EQ(dlg.TryAccept(), c.refusal == nullptr) << c.text;
    if (c.refusal) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.refusal);
      // A refusal leaves the result at the values the dialog was opened with; nothing half entered
      // gets through.
      EXPECT_EQ(dlg.Result(), stored);
    } else {
      EXPECT_EQ(dlg.Result().customReportInterval, c.text);
      // Only the interval was edited, so the other stored settings have to come through unchanged.
      EXPECT_EQ(dlg.Result().maximumBaudrate, "460800");
    }
  }
  // Default Settings puts the defaults into the fields only.
  CSettingsDlg dlg(frame, stored);
  // The custom interval is switched on first. Otherwise the field would be disabled from the start
  // and the check after the defaults would prove nothing.
  dlg.custom->SetValue(true);
  dlg.interval->Enable();
  dlg.OnDefaultSettings();
  EXPECT_EQ(dlg.maximumBaudrate->GetStringSelection(), "115200");
  EXPECT_FALSE(dlg.interval->IsEnabled());
  EXPECT_EQ(dlg.Result(), stored);
  ASSERT_TRUE(dlg.TryAccept());
  EXPECT_EQ(dlg.Result(), VexoSettings{});
}

TEST_F(VexoWindow, TheDialogsOnTheScreen) {
  Open("com3,com4,com5,com12");
  // Each dialog is on the screen where it was put: its face and its texts drawn there.
  auto shot = [&](wxDialog& dlg, const std::string& name) {
    dlg.SetPosition(wxPoint(20, 20));
    dlg.Show();
    dlg.Raise();
    EXPECT_TRUE(PumpUntil([&] { return dlg.IsShownOnScreen(); })) << name;
    Pump(300ms);
    const std::string path = lh::test::ArtifactDir() + "/" + name;
    EXPECT_TRUE(lh::test::SaveScreenshot(path));
    const wxImage img(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(img.IsOk()) << name;
    const wxRect r = dlg.GetScreenRect();
    const int text = Count(img, r, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), 60);
    EXPECT_GT(text, 200) << name << ": its texts";
    // Gone again, the place shows the window behind: the dialog was what the screen showed.
    dlg.Hide();
    Pump(300ms);
    const std::string behindPath = lh::test::ArtifactDir() + "/behind-" + name;
    EXPECT_TRUE(lh::test::SaveScreenshot(behindPath));
    const wxImage behind(wxString::FromUTF8(behindPath), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(behind.IsOk());
    int changed = 0;
    for (int y = r.y; y < r.GetBottom(); ++y)
      for (int x = r.x; x < r.GetRight(); ++x)
        changed += !Near(img, x, y, wxColour(behind.GetRed(x, y), behind.GetGreen(x, y), behind.GetBlue(x, y)), 8);
    EXPECT_GT(changed, r.width * r.height / 10) << name << ": the dialog's pixels";
  };
  CAddPortDlg add(frame);
  add.ChooseMode(CAddPortDlg::Range);
  add.rangeEdit->ChangeValue("3-15,21");
  shot(add, "vexo2-add-ports.png");
  CSelectColumnDlg columns(frame, "Add Columns");
  shot(columns, "vexo2-select-columns.png");
  CSettingsDlg settings(frame, frame->Settings());
  shot(settings, "vexo2-settings.png");

  View().OnPrintPreview();
  // Left pointing at the shown preview when the wait succeeds. The cast also sets it to null for
  // windows of other types, so it is valid only after the condition has returned true.
  wxPreviewFrame* preview = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if ((preview = dynamic_cast<wxPreviewFrame*>(w)) && w->IsShown()) return true;
    return false;
  }));
  preview->SetPosition(wxPoint(0, 0));
  Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/vexo2-print-preview.png"));
  EXPECT_EQ(preview->GetTitle(), "Ellisward Report");
  // Forced, so the preview cannot refuse to close and stay over the following test's window.
  preview->Close(true);
  Pump(100ms);
}

// Every command of the menus, sent as GTK sends a picked menu item, with the real dialogs
// answered on the screen.
TEST_F(VexoWindow, EveryMenuCommandWorksFromItsMenu) {
  MessageBoxOverride() = nullptr;  // the real boxes
  ModalAnswers answers;
  // A default session with two ports: Save writes it back without asking for a name.
  {
    Open("com3,com4");
    ASSERT_TRUE(View().SaveSession(data / "VexoDefSes.vxs"));
    frame->Destroy();
    frame = nullptr;
    Pump(50ms);
  }
  Open("");
  // The ports come from the saved default session, since the command line is empty. The file is
  // then deleted, so finding it again after Save proves that Save wrote it.
  ASSERT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4"}));
  std::filesystem::remove(data / "VexoDefSes.vxs");
  using Titles = std::vector<std::string>;
  // Runs until the command is done, its dialogs answered (every answer given used); returns
  // the titles of the dialogs it showed.
  auto pick = [&](int id) {
    const std::size_t before = answers.Seen().size();
    wxMenu* menu = nullptr;
    EXPECT_NE(frame->GetMenuBar()->FindItem(id, &menu), nullptr) << id;
    if (menu != nullptr) menu->SendEvent(id);
    Pump(50ms);
    EXPECT_EQ(answers.Waiting(), 0u) << id;
    const Titles all = answers.Titles();
    return Titles(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  auto lastBox = [&] { return answers.Seen().empty() ? std::string() : answers.Seen().back().message; };

  EXPECT_EQ(pick(wxID_SAVE), Titles{});
  EXPECT_TRUE(std::filesystem::exists(data / "VexoDefSes.vxs"));

  answers.Then(ModalAnswers::Fill<CAddPortDlg>([](CAddPortDlg& dlg) {
    dlg.ChooseMode(CAddPortDlg::Range);
    dlg.rangeEdit->ChangeValue("5");
  }));
  EXPECT_EQ(pick(ID_ADD_PORTS), Titles{"Add Ports"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4", "COM5"}));

  View().ClearSelection();
  View().SelectRow(2);
  EXPECT_EQ(pick(ID_REMOVE_PORTS), Titles{});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4"}));

  ASSERT_EQ(Ctl("add COM3 tx=500"), "ok");
  View().OnTimerTick();
  View().OnTimerTick();
  const int tx = HeaderIndex("TxTotal");
  ASSERT_NE(View().GetCellValue(0, tx), "0");
  answers.Then(ModalAnswers::Press(wxID_YES));
  EXPECT_EQ(pick(ID_RESET_VALUES), Titles{"Vexo2 - Reset All ..."});
  EXPECT_EQ(lastBox(), "You requested to reset all the values to zero.\t\nAre you sure?");
  EXPECT_EQ(View().GetCellValue(0, tx), "0");

  // The column dialog: one column picked, then OK.
  auto column = [](std::string name) {
    // The name is taken by value, because the answer runs later, when this function has already
    // returned.
    return ModalAnswers::Fill<CSelectColumnDlg>(
        [name](CSelectColumnDlg& dlg) { dlg.columnList->SetSelection(dlg.columnList->FindString(name)); });
  };
  answers.Then(column("TxPackets"));
  EXPECT_EQ(pick(ID_ADD_COLUMNS), Titles{"Add Columns"});
  EXPECT_NE(HeaderIndex("TxPackets"), -1);
  answers.Then(column("TxTotal"));
  EXPECT_EQ(pick(ID_REMOVE_COLUMNS), Titles{"Remove Columns"});
  EXPECT_EQ(HeaderIndex("TxTotal"), -1);
  // The defaults undo both dialogs at once: TxPackets goes and TxTotal comes back.
  EXPECT_EQ(pick(ID_DEFAULT_COLUMNS), Titles{});
  EXPECT_EQ(HeaderIndex("TxPackets"), -1);
  EXPECT_NE(HeaderIndex("TxTotal"), -1);

  answers.Then(ModalAnswers::Fill<CSettingsDlg>([](CSettingsDlg& dlg) {
    dlg.maximumBaudrate->SetStringSelection("921600");
    dlg.pollingInterval->SetStringSelection("120");
  }));
  EXPECT_EQ(pick(ID_SETTINGS), Titles{"Settings"});
  EXPECT_EQ(frame->Settings().maximumBaudrate, "921600");
  // The view works with them at once: the timer ticks every 120 s, and the bar is measured
  // against the new full scale.
  EXPECT_EQ(View().PollingIntervalMs(), 120000u);
  EXPECT_TRUE(View().TimerRunning());
  EXPECT_TRUE(PumpUntil([&] { return frame->PollingPaneText() == "Polling timer is ON"; }));
  // 5529600 bytes in a 120-second tick, one direction: 460800, half of 921600.
  ASSERT_EQ(Ctl("add COM3 tx=5529600"), "ok");
  View().OnTimerTick();
  const int bar = HeaderIndex("Actual Throughput");
  // 5529600 bytes over 120 seconds are 46080 a second, which makes 460800 with ten bits to a byte.
  // With the former 2-second interval the same traffic would give a number 60 times as large.
  EXPECT_EQ(View().GetCellValue(0, bar).utf8_string(), "460800*$");
  {
    const auto [pixels, width] = BarPixels(Screen("vexo2-settings-full-scale.png"), 0, bar);
    EXPECT_NEAR(pixels, width / 2, 2) << width;
  }

  answers.Then(ModalAnswers::ChooseFile(data / "week1.vxs"));
  EXPECT_EQ(pick(wxID_SAVEAS), Titles{"Save Session As ..."});
  EXPECT_TRUE(std::filesystem::exists(data / "week1.vxs"));
  EXPECT_EQ(frame->GetTitle(), "week1 - Quillan");

  const Titles newSession{"Vexo2 - New Session ..."};
  // Only the answer No is tried: the table is emptied and the title goes back to Untitled all the
  // same.
  answers.Then(ModalAnswers::Press(wxID_NO));
  EXPECT_EQ(pick(wxID_NEW), newSession);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(frame->GetTitle(), "Untitled - Quillan");

  answers.Then(ModalAnswers::ChooseFile(data / "week1.vxs"));
  EXPECT_EQ(pick(wxID_OPEN), Titles{"Open Session ..."});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(frame->GetTitle(), "week1 - Quillan");

  // The recent files: the first entry opens its session; one that is gone leaves the list.
  std::filesystem::copy_file(data / "week1.vxs", data / "week2.vxs");
  // Opening week2 puts it at the top of the list and week1 second, so the second entry opens
  // week1. That moves week1 to the top in turn, and the second entry is then week2, whose file is
  // deleted before it is picked.
  ASSERT_TRUE(View().OpenSession(wxString::FromUTF8(data / "week2.vxs")));
  answers.Then(ModalAnswers::Press(wxID_NO));
  EXPECT_EQ(pick(wxID_NEW), newSession);
  ASSERT_EQ(frame->RecentFiles().GetCount(), 2u);
  EXPECT_EQ(pick(wxID_FILE2), Titles{});
  EXPECT_EQ(frame->GetTitle(), "week1 - Quillan");
  std::filesystem::remove(data / "week2.vxs");
  answers.Then(ModalAnswers::Press(wxID_OK));
  EXPECT_EQ(pick(wxID_FILE2), Titles{"Vexo2 - Warning..."});
  EXPECT_EQ(lastBox(), "Vexo2 Cannot open the selected file!\t");
  ASSERT_EQ(frame->RecentFiles().GetCount(), 1u);
  EXPECT_EQ(frame->RecentFiles().GetHistoryFile(0), wxString::FromUTF8(data / "week1.vxs"));

  std::filesystem::remove(data / "week1.txt");
  // Two dialogs follow each other in one command, so two answers are queued in that order: the
  // file to convert, then the closing message.
  answers.Then(ModalAnswers::ChooseFile(data / "week1.vxs")).Then(ModalAnswers::Press(wxID_OK));
  EXPECT_EQ(pick(ID_CONVERT), (Titles{"Select a .vxs file to be converted to .txt", "VEXO2 - File Conversion"}));
  EXPECT_EQ(lastBox(), "An ASCII copy of the selected file is now available in the same folder.");
  EXPECT_TRUE(std::filesystem::exists(data / "week1.txt"));

  // Help opens the monitor's own index page.
  const std::string opened = data / "opened.txt";
  lh::help::SetPageOpener({"/bin/sh", "-c", "echo \"$0\" >> '" + opened + "'"});
  EXPECT_EQ(pick(ID_HELP_CONTENTS), Titles{});
  EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(opened) && std::filesystem::file_size(opened) > 0; }));
  lh::help::SetPageOpener({});
  std::ifstream openedPage(opened);
  std::string page;
  // Reads the first line without its newline, so the path can be used as it is.
  std::getline(openedPage, page);
  EXPECT_EQ(std::filesystem::path(page).filename(), "index.html");
  EXPECT_EQ(std::filesystem::path(page).parent_path().filename(), "vexo2");

  answers.Then(ModalAnswers::Press(wxID_OK));
  EXPECT_EQ(pick(wxID_ABOUT), Titles{"About Vexo2 ..."});

  // Printing: GTK's dialogs come up (and are cancelled); the preview opens its window.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  answers.Then(ModalAnswers::Press(wxID_CANCEL));
  EXPECT_EQ(pick(wxID_PRINT_SETUP), Titles{"Page Setup"});
  answers.Then(ModalAnswers::Press(wxID_CANCEL));
  EXPECT_EQ(pick(wxID_PRINT), Titles{"Print"});
  EXPECT_EQ(pick(wxID_PREVIEW), Titles{});
  wxPreviewFrame* preview = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if ((preview = dynamic_cast<wxPreviewFrame*>(w)) && w->IsShown()) return true;
    return false;
  }));
  preview->Close(true);
  Pump(100ms);

  EXPECT_EQ(pick(ID_VIEW_TOOLBAR), Titles{});
  EXPECT_FALSE(frame->GetToolBar()->IsShown());
  EXPECT_EQ(pick(ID_VIEW_STATUS_BAR), Titles{});
  EXPECT_FALSE(frame->GetStatusBar()->IsShown());

  // Exit asks, saves the default session and ends the window.
  std::filesystem::remove(data / "VexoDefSes.vxs");
  answers.Then(ModalAnswers::Press(wxID_YES));
  // Becomes empty when the window is really deleted, which the plain frame pointer cannot tell.
  // Only then is frame cleared for TearDown.
  wxWeakRef<CMainFrame> alive(frame);
  EXPECT_EQ(pick(ID_APP_EXIT), Titles{"Vexo2 - Exit..."});
  EXPECT_EQ(lastBox(), "Are you sure you want to exit?\t\t");
  EXPECT_TRUE(PumpUntil([&] { return !alive; }));
  frame = nullptr;
  EXPECT_TRUE(std::filesystem::exists(data / "VexoDefSes.vxs"));
}

// File, Exit and the close box leave the same way: the settings changed in the dialog are
// there at the next start when "Save settings on exit" is ticked, and only that tick when not.
TEST_F(VexoWindow, ExitAndTheCloseBoxBothKeepTheChangedSettings) {
  MessageBoxOverride() = nullptr;  // the real boxes
  struct Case {
    bool menu;  // File, Exit; else the window's close box
    bool saveOnExit;
  };
  const std::string conf = data / "config/Vexo2.conf";
  // All four combinations of way out and tick. Each round starts without a settings file, so the
  // defaults apply and nothing from the round before can pass for a saved value.
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.menu ? "File, Exit" : "close box") + (c.saveOnExit ? ", ticked" : ", not ticked"));
    std::filesystem::remove(conf);
    Open("com3");
    {
      ModalAnswers answers;
      answers.Then(ModalAnswers::Fill<CSettingsDlg>([&](CSettingsDlg& dlg) {
        dlg.saveOnExit->SetValue(c.saveOnExit);
        dlg.maximumBaudrate->SetStringSelection("921600");
        dlg.pollingInterval->SetStringSelection("5");
      }));
      PickMenu(ID_SETTINGS);
      // The new interval of 5 seconds works at once in either case; the tick decides only about
      // what is written on the way out.
      ASSERT_EQ(View().PollingIntervalMs(), 5000u);
      answers.Then(ModalAnswers::Press(wxID_YES));
      wxWeakRef<CMainFrame> alive(frame);
      if (c.menu)
        PickMenu(ID_APP_EXIT);
      else
        gtk_window_close(GTK_WINDOW(frame->GetHandle()));  // as the window manager asks
      ASSERT_TRUE(PumpUntil([&] { return !alive; }));
      frame = nullptr;
      ASSERT_EQ(answers.Titles(), (std::vector<std::string>{"Settings", "Vexo2 - Exit..."}));
      EXPECT_EQ(answers.Seen()[1].message, "Are you sure you want to exit?\t\t");
    }
    wxFileConfig written(wxEmptyString, wxEmptyString, wxString::FromUTF8(conf));
    written.SetPath("/Vardane Corporation/Vexo2/Settings");
    EXPECT_EQ(written.Read("Save Settings On Exit", "missing"), c.saveOnExit ? "1" : "0");
    // Ticked, the full set of 12 entries is written; not ticked, only the tick.
    EXPECT_EQ(written.GetNumberOfEntries(), c.saveOnExit ? 12u : 1u);
    Open("");
    // Without the tick the next start is back at the defaults of 115200 and 2 seconds, although
    // the dialog's values had been in use.
    EXPECT_EQ(View().MaximumBaudrate(), c.saveOnExit ? 921600u : 115200u);
    EXPECT_EQ(View().PollingIntervalMs(), c.saveOnExit ? 5000u : 2000u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"COM3"}));  // the default session, saved on the way out
    frame->Destroy();
    frame = nullptr;
    Pump(50ms);
  }
}

// A recent session that cannot be opened changes nothing: the table stays and polling goes on
// as before. One that opens stops polling, its values staying as saved.
TEST_F(VexoWindow, ARecentSessionThatCannotBeOpenedLeavesPollingAsItWas) {
  MessageBoxOverride() = nullptr;
  // What lies at the recent file's path and which box must follow. The row count of 600 is refused
  // for being over the table's 512; the empty file is refused as corrupted.
  struct Case {
    const char* name;
    const char* content;  // nullptr: the file is gone
    const char* box;      // nullptr: it opens
  };
  const Case cases[] = {
      {"deleted.vxs", nullptr, "Vexo2 Cannot open the selected file!\t"},
      {"empty.vxs", "", "The selected file is corrupted!\t"},
      {"huge.vxs", " 600    1    0 ", "The selected file holds 600 rows; Vexo2 shows at most 512!\t"},
      {"good.vxs", "", nullptr},
  };
  const std::string conf = data / "config/Vexo2.conf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = data / c.name;
    std::filesystem::remove(path);
    if (c.content) std::ofstream(path) << c.content;
    std::filesystem::create_directories(data / "config");
    // Written before the window opens, because the frame takes its list of recent files from there
    // at the start.
    ASSERT_TRUE(WriteRecentFiles(conf, {path}));
    Open("com3,com4");
    if (!c.box) {
      // Replaces the empty file made above by a real session of the two ports now shown, so that
      // opening it succeeds.
      ASSERT_TRUE(View().SaveSession(path));
    }
    ASSERT_TRUE(View().TimerRunning());
    ASSERT_TRUE(PumpUntil([&] { return frame->PollingPaneText() == "Polling timer is ON"; }));
    ModalAnswers answers;
    // Queued only where a box is expected: a warning after a session that should open would find
    // no answer.
    if (c.box) answers.Then(ModalAnswers::Press(wxID_OK));
    PickMenu(wxID_FILE1);
    Pump(100ms);
    EXPECT_EQ(Names(), (std::vector<std::string>{"COM3", "COM4"}));
    if (!c.box) {
      EXPECT_TRUE(answers.Seen().empty());
      EXPECT_FALSE(View().TimerRunning());
      EXPECT_EQ(frame->PollingPaneText().utf8_string(), "Polling timer is OFF");
      EXPECT_EQ(frame->GetTitle().utf8_string(), "good - Quillan");
    } else {
      ASSERT_EQ(answers.Seen().size(), 1u);
      EXPECT_EQ(answers.Seen()[0].message, c.box);
      EXPECT_EQ(answers.Seen()[0].title, "Vexo2 - Warning...");
      // The entry leaves the list after each kind of failure, not only when the file is gone.
      EXPECT_EQ(frame->RecentFiles().GetCount(), 0u);
      EXPECT_EQ(frame->GetTitle().utf8_string(), "Untitled - Quillan");
      EXPECT_EQ(View().PollingIntervalMs(), 2000u);
      EXPECT_TRUE(View().TimerRunning());
      EXPECT_EQ(frame->PollingPaneText().utf8_string(), "Polling timer is ON");
      // The timer's own tick brings the traffic in.
      ASSERT_EQ(Ctl("add COM3 tx=500"), "ok");
      const int tx = HeaderIndex("TxTotal");
      // The test calls no tick itself. With a 2-second interval, 6 seconds leave room for the
      // running timer to bring the value in.
      EXPECT_TRUE(PumpUntil([&] { return View().GetCellValue(0, tx) == "500"; }, 6s));
      // The service runs on through all cases, so its counter is put back for the next window.
      ASSERT_EQ(Ctl("set COM3 tx=0"), "ok");
    }
    frame->Destroy();
    frame = nullptr;
    Pump(50ms);
  }
}

// Add Ports names the ports that no driver knows instead of passing over them in silence; the
// ports that a driver knows are added all the same.
TEST_F(VexoWindow, AddPortsSaysWhichPortsNoDriverKnows) {
  MessageBoxOverride() = nullptr;
  // A selection for Add Ports, the rows that must be shown afterwards and the message about the
  // rest. The table is kept between the cases: the first one brings in all four known ports, and
  // the later ones must not change the rows. Six unknown ports in sequence are named as a range,
  // COM6-COM11, while the pair 13 and 14 is listed singly.
  struct Case {
    const char* range;  // nullptr: COM7 and COM12 chosen in the list
    std::vector<std::string> rows;
    const char* box;  // nullptr: nothing to say
  };
  const std::vector<Case> cases = {
      {"2-5", {"COM3", "COM4", "COM5", "COM12"}, "COM2 was not added: no driver knows this port."},
      {"6-11,13,14,3",
       {"COM3", "COM4", "COM5", "COM12"},
       "COM6-COM11, COM13, COM14 were not added: no driver knows these ports."},
      {nullptr, {"COM3", "COM4", "COM5", "COM12"}, "COM7 was not added: no driver knows this port."},
      {"4,12", {"COM3", "COM4", "COM5", "COM12"}, nullptr},  // all shown already
  };
  Open("com12");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "list");
    ModalAnswers answers;
    answers.Then(ModalAnswers::Fill<CAddPortDlg>([&](CAddPortDlg& dlg) {
      if (c.range) {
        dlg.ChooseMode(CAddPortDlg::Range);
        dlg.rangeEdit->ChangeValue(c.range);
      } else {
        // Rows count from 0, so these are COM7 and COM12.
        dlg.portList->SetSelection(6);
        dlg.portList->SetSelection(11);
      }
    }));
    if (c.box) answers.Then(ModalAnswers::Press(wxID_OK));
    PickMenu(ID_ADD_PORTS);
    EXPECT_EQ(Names(), c.rows);
    if (!c.box) {
      EXPECT_EQ(answers.Titles(), (std::vector<std::string>{"Add Ports"}));
      // With only one title seen, there is no second dialog to look at below.
      continue;
    }
    ASSERT_EQ(answers.Titles(), (std::vector<std::string>{"Add Ports", "Vexo2 - Warning ..."}));
    EXPECT_EQ(answers.Seen()[1].message, c.box);
    EXPECT_TRUE(answers.Seen()[1].style & wxICON_WARNING);
  }
}

// A word and its box in points, with y growing down the page, so a smaller yMin is further up.
struct PdfWord {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
struct PdfPage {
  double width = 0, height = 0;
  std::vector<PdfWord> words;
};

// The words of each page with their boxes, as poppler reads them.
std::vector<PdfPage> PdfWords(const std::string& pdf) {
  const std::string html = Shell("pdftotext -bbox '" + pdf + "' -");
  static const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfPage> pages;
  std::istringstream in(html);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    // A page line opens a new entry, and the words that follow belong to it until the next page
    // line. Words before any page are dropped, as there would be nothing to add them to.
    if (std::regex_search(line, m, page)) pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
    if (std::regex_search(line, m, word) && !pages.empty())
      pages.back().words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return pages;
}

// The words of a page in printed lines, top to bottom, each line left to right.
std::vector<std::vector<PdfWord>> PdfLines(const PdfPage& page) {
  std::vector<PdfWord> words = page.words;
  std::sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) {
    // Words whose tops differ by no more than half a point count as one line and are ordered by x.
    // Tops at 100.0 and 100.2 share a line; 100.0 and 112.0 do not.
    return std::abs(a.yMin - b.yMin) > 0.5 ? a.yMin < b.yMin : a.xMin < b.xMin;
  });
  std::vector<std::vector<PdfWord>> lines;
  for (const PdfWord& w : words) {
    if (lines.empty() || std::abs(lines.back().front().yMin - w.yMin) > 0.5) lines.emplace_back();
    lines.back().push_back(w);
  }
  return lines;
}

// Any run of blanks separates words, and leading or trailing blanks give no empty ones. A column
// name such as "Port Name" becomes two words, as it does in the PDF.
std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The printout on a landscape page, through File, Print and GTK's dialog: a fixed-pitch font,
// lines as long as the page is wide, cut between whole words, each value under its column's
// name on the continued lines too.
TEST_F(VexoWindow, ThePrintoutFillsTheLandscapePageWithWholeWordsInColumns) {
  Open("com3,com4,com5,com12");
  std::vector<int> more;
  // 19 more columns make 33 with the defaults, too many for one line even on a landscape page, so
  // that the continued lines are exercised.
  for (int id = 15; id <= 33; ++id) more.push_back(id);
  View().AddColumns(more);
  View().OnTimerTick();
  ASSERT_EQ(Ctl("add COM3 tx=11520 rx=333 oerr=7 perr=2"), "ok");
  ASSERT_EQ(Ctl("add COM12 rx=123456 ferr=12"), "ok");
  View().OnTimerTick();
  const std::string pdf = lh::test::ArtifactDir() + "/vexo2-report-landscape.pdf";
  std::filesystem::remove(pdf);
  // Fills the view's own print data, the one the Print command uses, and not a copy as the
  // portrait test does.
  ASSERT_NO_FATAL_FAILURE(PrintToPdf(pdf, &View().PrintData()));
  View().PrintData().SetOrientation(wxLANDSCAPE);  // as Print Setup keeps it
  ModalAnswers answers;
  answers.Then(PrintToFile(lh::test::ArtifactDir() + "/vexo2-print-dialog-landscape.png"));
  PickMenu(wxID_PRINT);
  ASSERT_EQ(answers.Waiting(), 0u);
  EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Print"});
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0; }, 10s));
  Shell("pdftoppm -png -r 100 -f 1 -l 1 -singlefile '" + pdf + "' '" + lh::test::ArtifactDir() +
        "/vexo2-report-landscape'");

  const std::vector<PdfPage> pages = PdfWords(pdf);
  ASSERT_EQ(pages.size(), 1u);
  const PdfPage& page = pages[0];
  EXPECT_GT(page.width, page.height);
  const auto lines = PdfLines(page);
  const std::vector<std::string> headers = Headers();
  const std::vector<std::vector<std::string>> cells = Cells();
  // Fixed pitch: a word's width is its characters times one pitch (and a little more), the
  // same for "0" as for "OverrunErrors".
  auto chars = [](const PdfWord& w) { return static_cast<double>(w.text.size()); };
  const auto [shortest, longest] = std::minmax_element(
      page.words.begin(), page.words.end(), [&](const PdfWord& a, const PdfWord& b) { return chars(a) < chars(b); });
  // The pitch below is divided by this difference, so the page must hold words of different
  // lengths.
  ASSERT_GT(chars(*longest), chars(*shortest));
  // Two unknowns from two words: width is characters times pitch plus a constant. If 1 character
  // is 6.2 wide and 13 are 78.2, the pitch is 72 / 12 = 6 and the constant 0.2. Each other word
  // must then fit within a tenth of the pitch, which a proportional font would not.
  const double pitch =
      ((longest->xMax - longest->xMin) - (shortest->xMax - shortest->xMin)) / (chars(*longest) - chars(*shortest));
  const double extra = (shortest->xMax - shortest->xMin) - chars(*shortest) * pitch;
  std::string offPitch;
  for (const PdfWord& w : page.words)
    if (std::abs(w.xMax - w.xMin - (chars(w) * pitch + extra)) > pitch * 0.1) offPitch += " " + w.text;
  EXPECT_EQ(offPitch, "") << "not of the pitch of the others";

  // Lines reach across the page, inside a margin on either side.
  const double mm = 72 / 25.4;
  double left = page.width, right = 0;
  for (const PdfWord& w : page.words) {
    left = std::min(left, w.xMin);
    right = std::max(right, w.xMax);
  }
  EXPECT_GE(left, 10 * mm);
  EXPECT_LE(right, page.width - 5 * mm);
  // On a page 842 points wide the longest line has to reach at least to 715.7. A text laid out for
  // portrait width would stop well before that.
  EXPECT_GE(right, page.width * 0.85) << "of " << page.width;

  // Whole words: nothing but the words of the title, the names, the cells and the footer.
  std::set<std::string> known{"Ellisward", "Report", "1", "/"};
  for (const std::string& h : headers)
    for (const std::string& w : SplitWords(h)) known.insert(w);
  for (const auto& row : cells)
    for (const std::string& c : row)
      for (const std::string& w : SplitWords(c.substr(0, c.find("*$")))) known.insert(w);
  std::string cut;
  for (const PdfWord& w : page.words)
    if (!known.count(w.text)) cut += " " + w.text;
  EXPECT_EQ(cut, "") << "no whole words";

  // The title, the header's lines, each row's as many, the footer.
  ASSERT_GE(lines.size(), 2u);
  // Without the title and the footer, the rest divides evenly among the header and the rows. With
  // 4 ports and 2 lines each that is 5 x 2 = 10, and 12 lines in all.
  const std::size_t tableLines = lines.size() - 2;
  ASSERT_EQ(tableLines % (cells.size() + 1), 0u) << tableLines;
  const std::size_t perRow = tableLines / (cells.size() + 1);
  EXPECT_GE(perRow, 2u);  // these columns do not fit one line

  // Each printed word is a word of a name or a cell, taken in order; and each
  // value ends where its column's name ends (the throughput's number stands before its bar's
  // blanks).
  auto take = [&](std::size_t firstLine, const std::vector<std::string>& fields, const char* what) {
    std::vector<std::pair<std::size_t, double>> ends;  // line within the row, right edge
    std::size_t line = 0, at = 0;
    for (const std::string& f : fields) {
      std::string text = f;
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "*$") == 0) text.resize(text.size() - 2);
      for (const std::string& expected : SplitWords(text)) {
        // The current line is used up, so the next word is looked for on the continued line. That
        // is allowed only at this point, between two words.
        while (line < perRow && at >= lines[firstLine + line].size()) {
          ++line;
          at = 0;
        }
        if (line == perRow) {
          // The row has run out of lines. The shortened list returned here also fails the size
          // check at the caller, which keeps the column comparison from running past its end.
          ADD_FAILURE() << what << ": \"" << expected << "\" is missing";
          return ends;
        }
        EXPECT_EQ(lines[firstLine + line][at].text, expected) << what;
        ++at;
      }
      ends.emplace_back(line, lines[firstLine + line][at - 1].xMax);
    }
    // Being on the last line with no word left over shows that nothing was printed beyond the
    // fields.
    EXPECT_EQ(line, perRow - 1) << what;
    EXPECT_EQ(at, lines[firstLine + line].size()) << what;
    return ends;
  };
  const auto headerEnds = take(1, headers, "header");
  const int bar = HeaderIndex("Actual Throughput");
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const auto rowEnds = take(1 + perRow * (r + 1), cells[r], cells[r][0].c_str());
    ASSERT_EQ(rowEnds.size(), headerEnds.size());
    for (std::size_t c = 0; c < rowEnds.size(); ++c) {
      // The throughput's number stands before the blanks of its bar, so its right edge does not
      // match the end of its column's name.
      if (static_cast<int>(c) == bar) continue;
      EXPECT_EQ(rowEnds[c].first, headerEnds[c].first) << cells[r][0] << " " << headers[c];
      // Values end where the name ends, within half a point, and on the same continued line as the
      // name.
      EXPECT_NEAR(rowEnds[c].second, headerEnds[c].second, 0.5) << cells[r][0] << " " << headers[c];
    }
  }
}

// The program as users start it, under openbox, on a default session beside it: the frame's
// first show and the table of the session give GTK and pixman nothing to complain of.
TEST_F(VexoWindow, TheProgramStartsOnItsDefaultSessionWithoutToolkitComplaints) {
  Open("com3,com4,com5,com12");
  // Serves as the program's own folder: the session, the copied program, its settings and its log
  // all go here and disappear with it.
  TempDir program;
  ASSERT_TRUE(View().SaveSession(program / "VexoDefSes.vxs"));
  // The default session keeps the window untitled.
  auto viewable = [] {
    return Shell("xwininfo -name 'Untitled - Quillan' 2>&1").find("IsViewable") != std::string::npos;
  };
  frame->Destroy();
  frame = nullptr;
  // The fixture's window has the same title. If it were still on the screen, the wait for the
  // program further down would succeed on the wrong window.
  ASSERT_TRUE(PumpUntil([&] { return !viewable(); }));
  // The program keeps its files beside it when that folder is its own.
  std::filesystem::copy_file(binDir + "/bin/vexo2", program / "vexo2");
  const std::string log = program / "vexo2.log";
  lh::test::Process vexo2 = lh::test::Process::Start(
      {"env", "HOME=" + program.Path(), "XDG_CONFIG_HOME=" + (program / "config"), program / "vexo2"}, log);
  ASSERT_TRUE(PumpUntil(viewable, 30s)) << Shell("xwininfo -root -tree") << Shell("cat " + log);
  const std::string png = lh::test::ArtifactDir() + "/vexo2-program.png";
  EXPECT_TRUE(PumpUntil([&] { return lh::test::SaveScreenshotOfDrawnWindows(png); }, 20s));
  // Still running after its window is drawn, so the program did not show it and then crash.
  EXPECT_TRUE(vexo2.Running());
  // Stopped before the log is read, so that nothing more is written to it during the check.
  vexo2.Stop();
  std::ifstream in(log);
  EXPECT_TRUE(lh::test::NoToolkitComplaints(std::string(std::istreambuf_iterator<char>(in), {})));
}

}  // namespace
}  // namespace lh::vexo2::test
