// The folder tree and the device list under Xvfb, driven by real mouse and key input,
// showing a session loaded from a file. They sit in a test frame that stands in for the
// main window: it records what the views ask of it.
#include "core/base/console_helpers.hpp"
#include "core/files/profile_file.hpp"
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/status_bar.hpp"
#include "mainwindow/tree_view.hpp"
#include "mainwindow/view_images.hpp"
#include "mainwindow/view_refresh.hpp"
#include "shared/console_globals.hpp"
#include "shared/gui_helpers.hpp"
#include "views_test_util.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace lh::console;
using namespace lh::console::views_test;
using namespace std::chrono_literals;

namespace {

struct ShownBox {
  std::string text, title;
  BoxIcon icon;
};

class RecordingBoxes : public MessageBoxService {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override {
    boxes.push_back({text, title, icon});
  }
  std::vector<ShownBox> boxes;
};

class RecordingPane : public DetailPaneSink {
 public:
  void ShowPicture(const std::string& model, const std::string&, std::int32_t kind) override {
    pictures.push_back(model + "/" + std::to_string(kind));
  }
  void ShowNotes(const std::string& text) override { notes.push_back(text); }
  void ShowSummary(const std::optional<DeviceRecord>& row) override { summaries.push_back(row ? row->Name : "-"); }
  std::vector<std::string> pictures, notes, summaries;
};

// Stands in for the main window: status panes, current item, commands, boxes, detail panes.
class TestFrame : public wxFrame, public FrameServices {
 public:
  explicit TestFrame(ConsoleGlobals& globals)
      : wxFrame(nullptr, wxID_ANY, "Lanterhold views", wxPoint(0, 0), wxSize(1240, 520)), refresh(globals, *this) {
    auto* splitter = new wxSplitterWindow(this);
    tree = new CLHTreeView(splitter, refresh);
    list = new CLHListView(splitter, refresh);
    splitter->SplitVertically(tree, list, 260);
    bar = CreateStatusBar(3);
  }

  void SetStatusPaneText(int pane, const std::string& text, bool) override {
    panes[pane] = text;
    if (pane == kPaneDeviceCount) bar->SetStatusText("Devices: " + text, 1);
    if (pane == kPaneSelectedCount) bar->SetStatusText("Selected: " + text, 2);
  }
  void SetCurrentFolder(const std::string& name) override {
    const std::string n = TrimLeadingBlanks(name);
    currentItem = n.empty() ? std::string(kRootName) : n;
  }
  std::string CurrentItem() const override { return currentItem; }
  int SortColumn() const override { return sortColumn; }
  bool SortAscending() const override { return sortAscending; }
  void SetSortState(int column, bool ascending) override {
    sortColumn = column;
    sortAscending = ascending;
  }
  void PostCommand(int id) override { commands.push_back(id); }
  MessageBoxService* Boxes() override { return &boxes; }
  DetailPaneSink* ListDetailsPane() override { return &listPane; }
  DetailPaneSink* TreeDetailsPane() override { return &treePane; }

  CViewRefresh refresh;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
  wxStatusBar* bar = nullptr;
  std::map<int, std::string> panes;
  std::string currentItem = kRootName;
  int sortColumn = 0;
  bool sortAscending = true;
  std::vector<int> commands;
  RecordingBoxes boxes;
  RecordingPane listPane, treePane;
};

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (std::filesystem::temp_directory_path() / ("lhviews." + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    SetProgramDataFolder(dir);
    globals = std::make_unique<ConsoleGlobals>();
    WireConsoleGlobals(*globals, nullptr);
    globals->NotesFile.SetFileName(dir + "/LTHDDefSes.lhnx");
    globals->NotesFile.WriteValue(kNotesSection, "Gateway", "Rack 4$<top shelf");
    WriteFixtureSession(dir + "/plant.lhsx");
    ASSERT_EQ(globals->DeviceTable.LoadSession(dir + "/plant.lhsx"), 1);
    globals->DeviceTable.RecountChildDevices();

    frame = new TestFrame(*globals);
    frame->tree->InitialUpdate();
    frame->list->InitialUpdate();
    frame->Show();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    frame->refresh.RefreshTree();
    lh::test::Pump(200ms);
  }
  void TearDown() override {
    frame->Destroy();
    lh::test::Pump(50ms);
    globals.reset();
    SetProgramDataFolder("");
    std::filesystem::remove_all(dir);
  }

  std::vector<std::pair<std::string, std::string>> TopItems() { return TopTreeItems(*frame->tree); }
  std::vector<std::string> ListColumn(int column) { return ListColumnTexts(*frame->list, column); }
  void ClickTreeItem(const wxTreeItemId& item, int modifiers = 0) { ClickTreeItemLabel(*frame->tree, item, modifiers); }
  wxPoint ListCell(int row, int column) { return ListCellPoint(*frame->list, row, column); }
  wxPoint Header(int column) { return HeaderPoint(*frame->list, column); }
  // Whether the in-place editor of a row's name is open.
  bool NameEditorOpen() { return frame->list->ColumnOf(listcol::kName)->GetRenderer()->GetEditorCtrl() != nullptr; }
  // Long enough for a click to count as no part of a double click.
  static std::chrono::milliseconds ClickSettle() {
    int doubleClick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
    if (doubleClick <= 0) doubleClick = 400;
    return std::chrono::milliseconds(doubleClick + 300);
  }

  std::string dir;
  std::unique_ptr<ConsoleGlobals> globals;
  TestFrame* frame = nullptr;
};

TEST_F(ViewsTest, FixtureSessionShowsFoldersAndDevices) {
  EXPECT_EQ(TheTreeView(), frame->tree);
  EXPECT_EQ(TheListView(), frame->list);
  EXPECT_EQ(FolderTreeControl(), frame->tree);

  using Item = std::pair<std::string, std::string>;
  EXPECT_EQ(TopItems(),
            (std::vector<Item>{
                {" Hall A [3 / 4]", "Hall A"}, {" Hall B [1 / 1]", "Hall B"}, {"Gateway [1 / 1]", "Gateway"}}));
  const wxTreeItemId hallA = frame->refresh.FindTreeItemByName("Hall A");
  const wxTreeItemId hallB = frame->refresh.FindTreeItemByName(" Hall B");
  ASSERT_TRUE(hallA.IsOk() && hallB.IsOk());
  EXPECT_TRUE(frame->tree->IsExpanded(hallA));  // as the session recorded it
  EXPECT_FALSE(frame->tree->IsExpanded(hallB));
  const wxTreeItemId pump = frame->refresh.FindTreeItemByName("Pump [A]");
  ASSERT_TRUE(pump.IsOk());
  EXPECT_EQ(frame->tree->GetItemText(pump), "Pump [A]");
  EXPECT_EQ(frame->tree->NodeNameOfItem(pump), "Pump [A]");
  EXPECT_EQ(frame->tree->GetItemImage(pump), 1);
  EXPECT_EQ(frame->tree->GetItemImage(frame->refresh.FindTreeItemByName("Press 2")), 2);

  // At the start the list shows the top-level devices.
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"Gateway"}));
  EXPECT_EQ(frame->panes[kPaneDeviceCount], "1");

  // A click on the folder makes it the current item and lists its devices.
  ClickTreeItem(hallA);
  EXPECT_EQ(frame->currentItem, "Hall A");
  EXPECT_EQ(frame->tree->Caret(), hallA);
  EXPECT_EQ(frame->tree->SelectionKinds, "3,");
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"Conveyor IO", "Line switch", "Press 2", "Pump [A]"}));
  EXPECT_EQ(ListColumn(2), (std::vector<std::string>{"10.0.0.9 *", "10.0.0.100", "10.0.0.10", "10.0.0.9 *"}));
  EXPECT_EQ(ListColumn(5), (std::vector<std::string>{"Rebooting", "ON-LINE (TCP)", "OFF-LINE", "ON-LINE"}));
  // The tree's selection summary leaves the device count empty and counts selected items.
  EXPECT_EQ(frame->panes[kPaneDeviceCount], "");
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
  ASSERT_FALSE(frame->treePane.summaries.empty());
  EXPECT_EQ(frame->treePane.summaries.back(), "Hall A");

  // Each cell takes the colour of its text: marked addresses dark red, statuses by text.
  const wxImage screen = Screen();
  // The text's part of a cell: texts are left-aligned, and the last column may be stretched.
  const auto cellRect = [&](int row, int column) {
    const wxRect r = frame->list->GetItemRect(frame->list->ItemAt(row), frame->list->ColumnOf(column));
    const wxPoint left = frame->list->ClientToScreen(wxPoint(r.x, r.y + r.height / 2));
    return wxRect(left.x + 2, left.y - 7, 80, 14);
  };
  EXPECT_GT(CountColour(screen, cellRect(0, 2), wxColour(147, 0, 0)), 5);
  EXPECT_EQ(CountColour(screen, cellRect(1, 2), wxColour(147, 0, 0)), 0);
  EXPECT_GT(CountColour(screen, cellRect(2, 5), wxColour(147, 0, 0)), 5);
  EXPECT_GT(CountColour(screen, cellRect(3, 5), wxColour(0, 128, 0)), 5);
  EXPECT_GT(CountColour(screen, cellRect(1, 5), wxColour(0, 0, 170)), 5);
  // Odd rows are grey.
  EXPECT_GT(CountColour(screen, cellRect(1, 4), wxColour(220, 220, 220)), 200);

  // A device with attached hardware lists it.
  ClickTreeItem(frame->refresh.FindTreeItemByName("Gateway"));
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"Scale"}));
  EXPECT_EQ(frame->treePane.notes.back(), "Rack 4$<top shelf");
  ClickTreeItem(hallA);
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_views.png"));
}

// A text wider than its column ends in an ellipsis, so the cut shows: at the text's right end
// only dots on the baseline, no cut letter.
TEST_F(ViewsTest, ATextWiderThanItsColumnEndsInAnEllipsis) {
  DeviceRecord master;
  master.Name = "Master 8";
  master.Kind = DeviceKind::IoLinkMaster;
  master.ParentName = " Hall B";
  master.ModelCode = "Jaxter IOLM 8-Port";
  master.IpAddress = "10.0.0.77";
  master.Status = DeviceStatus::OnLine;
  master.InUse = 1;
  ASSERT_EQ(globals->DeviceTable.AddDeviceNode(master), 1);
  ClickTreeItem(frame->refresh.FindTreeItemByName(" Hall B"));
  const std::vector<std::string> names = ListColumn(0);
  const auto found = std::find(names.begin(), names.end(), "Master 8");
  ASSERT_NE(found, names.end());
  const int row = static_cast<int>(found - names.begin());
  frame->list->UnselectAll();
  lh::test::Pump(200ms);
  const wxRect cell = frame->list->GetItemRect(frame->list->ItemAt(row), frame->list->ColumnOf(1));
  ASSERT_GT(frame->list->GetTextExtent(master.ModelCode).x, cell.width);
  const wxImage screen = Screen();
  const wxPoint origin = frame->list->GetMainWindow()->ClientToScreen(cell.GetPosition());
  // The text's dark pixels: their rows and their rightmost column.
  int top = cell.height, bottom = -1, right = -1;
  const auto dark = [&](int x, int y) {
    const int sx = origin.x + x, sy = origin.y + y;
    return screen.GetRed(sx, sy) < 110 && screen.GetGreen(sx, sy) < 110 && screen.GetBlue(sx, sy) < 110;
  };
  for (int y = 0; y < cell.height; ++y)
    for (int x = 0; x < cell.width - 1; ++x)
      if (dark(x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        right = std::max(right, x);
      }
  ASSERT_GT(right, 0) << "no text in the cell";
  for (int x = right - 3; x <= right; ++x)
    for (int y = top; y < top + (bottom - top) / 2; ++y)
      EXPECT_FALSE(dark(x, y)) << "a cut letter at " << x << "," << y;
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_views_ellipsis.png"));
}

TEST_F(ViewsTest, ClickSelectsARowAndTheCountPaneShowsIt) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  ASSERT_EQ(frame->list->Rows().size(), 4u);
  Click(ListCell(2, 1));
  EXPECT_EQ(frame->list->SelectedRows(), (std::vector<int>{2}));
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
  EXPECT_EQ(frame->panes[kPaneDeviceCount], "4");
  EXPECT_EQ(frame->list->SelectionKinds, "1,");
  EXPECT_EQ(frame->listPane.pictures.back(), "KX-100/1");

  // Ctrl adds the IO-Link master and the switch: details go to "NONE".
  Click(ListCell(0, 1), wxMOD_CONTROL);
  Click(ListCell(1, 1), wxMOD_CONTROL);
  EXPECT_EQ(frame->list->SelectedRows(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "3");
  EXPECT_EQ(frame->list->SelectionKinds, "8,4,1,");
  EXPECT_EQ(frame->listPane.pictures.back(), "/0");
  EXPECT_EQ(frame->listPane.notes.back(), "");
  // On a selected row the marked address turns gold; OFF-LINE on an unselected row stays dark red.
  lh::test::Pump(200ms);
  const wxImage screen = Screen();
  const wxPoint marked = ListCell(0, 2);
  EXPECT_GT(CountColour(screen, wxRect(marked.x - 40, marked.y - 7, 80, 14), wxColour(255, 215, 0)), 5);
  EXPECT_EQ(CountColour(screen, wxRect(marked.x - 40, marked.y - 7, 80, 14), wxColour(147, 0, 0)), 0);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_views_selection.png"));

  // A rebuild after one selected row went keeps the others selected.
  ASSERT_EQ(globals->DeviceTable.DeleteDeviceNode("Line switch"), 1);
  frame->refresh.RebuildDeviceList();
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"Conveyor IO", "Press 2", "Pump [A]"}));
  EXPECT_EQ(frame->list->SelectedNames(), (std::vector<std::string>{"Conveyor IO", "Press 2"}));
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "2");

  // Double click: Properties; Delete key: the Delete command.
  Click(ListCell(2, 1));
  frame->commands.clear();
  wxUIActionSimulator sim;
  sim.MouseDblClick();
  lh::test::Pump(200ms);
  sim.Char(WXK_DELETE);
  lh::test::Pump(200ms);
  EXPECT_EQ(frame->commands, (std::vector<int>{cmd::kProperties, cmd::kDelete}));
}

// On a row's name a double click asks for Properties and opens no editor, whether the row was
// selected before or not; a slow second click on the selected name, and the Rename command,
// open the editor.
TEST_F(ViewsTest, DoubleClickOnANameAsksForPropertiesAndASlowSecondClickRenames) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  wxDataViewRenderer* name = frame->list->ColumnOf(listcol::kName)->GetRenderer();
  const auto editing = [&] { return NameEditorOpen(); };
  const auto settle = ClickSettle();
  wxUIActionSimulator sim;
  for (const bool selectedFirst : {false, true}) {
    SCOPED_TRACE(selectedFirst ? "selected first" : "not selected");
    frame->list->UnselectAll();
    if (selectedFirst) {
      Click(ListCell(1, listcol::kName));
      lh::test::Pump(settle);
    }
    frame->commands.clear();
    sim.MouseMove(ListCell(1, listcol::kName));
    lh::test::Pump(60ms);
    sim.MouseDblClick();
    lh::test::Pump(settle + settle);
    EXPECT_EQ(frame->commands, std::vector<int>{cmd::kProperties});
    EXPECT_FALSE(editing());
    EXPECT_EQ(frame->list->SelectedRows(), std::vector<int>{1});
  }

  // A click on the name of the selected row, well after the click that selected it.
  frame->commands.clear();
  const std::string old = frame->list->Rows()[2].name;
  Click(ListCell(2, listcol::kName));
  lh::test::Pump(settle);
  EXPECT_FALSE(editing());
  Click(ListCell(2, listcol::kName));
  ASSERT_TRUE(lh::test::PumpUntil(editing, 3s));
  EXPECT_TRUE(frame->commands.empty());
  EXPECT_TRUE(lh::test::PumpUntil([&] { return wxWindow::FindFocus() == name->GetEditorCtrl(); }, 3s));
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_views_slow_click_rename.png"));
  sim.Text("Pump B");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return globals->DeviceTable.FindNodeIndex("Pump B") >= 0; }, 3s));
  EXPECT_LT(globals->DeviceTable.FindNodeIndex(old), 0);

  // The Rename command opens the editor on the selected row; Escape leaves the name alone.
  frame->list->BeginRename();
  ASSERT_TRUE(lh::test::PumpUntil(editing, 3s));
  // The keys go to the editor once it has the focus.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return wxWindow::FindFocus() == name->GetEditorCtrl(); }, 3s));
  lh::test::Pump(100ms);
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return !editing(); }, 3s));
  EXPECT_GE(globals->DeviceTable.FindNodeIndex("Pump B"), 0);
}

// A slow second click on the selected name and then, before the rename begins, the Delete key:
// the key is the user's next step, so no editor opens under the Delete's question (where, left
// with the name as it was, it would end in a "Duplicate Name" box).
TEST_F(ViewsTest, AKeyAfterASlowSecondClickCancelsTheRename) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  const auto settle = ClickSettle();
  Click(ListCell(2, listcol::kName));
  lh::test::Pump(settle);
  frame->commands.clear();
  frame->boxes.boxes.clear();
  Click(ListCell(2, listcol::kName));
  wxUIActionSimulator().Char(WXK_DELETE);
  lh::test::Pump(settle + settle);
  EXPECT_EQ(frame->commands, std::vector<int>{cmd::kDelete});
  EXPECT_FALSE(NameEditorOpen());
  EXPECT_TRUE(frame->boxes.boxes.empty());
  EXPECT_EQ(frame->list->SelectedRows(), std::vector<int>{2});
}

TEST_F(ViewsTest, TwoHeaderClicksSortDescending) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  bool ascending = false;
  EXPECT_EQ(frame->list->SortArrowColumn(&ascending), 0);
  EXPECT_TRUE(ascending);

  Click(Header(listcol::kIpAddress));
  EXPECT_EQ(frame->refresh.SortColumn(), listcol::kIpAddress);
  // Text order: .10 and .100 before .9; equal addresses keep table order.
  EXPECT_EQ(ListColumn(2), (std::vector<std::string>{"10.0.0.10", "10.0.0.100", "10.0.0.9 *", "10.0.0.9 *"}));

  Click(Header(listcol::kStatus));
  EXPECT_EQ(ListColumn(5), (std::vector<std::string>{"OFF-LINE", "ON-LINE", "Rebooting", "ON-LINE (TCP)"}));
  EXPECT_TRUE(frame->refresh.SortAscending());
  Click(Header(listcol::kStatus));
  EXPECT_FALSE(frame->refresh.SortAscending());
  EXPECT_EQ(ListColumn(5), (std::vector<std::string>{"ON-LINE (TCP)", "Rebooting", "ON-LINE", "OFF-LINE"}));
  EXPECT_EQ(frame->list->SortArrowColumn(&ascending), listcol::kStatus);
  EXPECT_FALSE(ascending);
  // The header shows the downward triangle; no other header shows one.
  const wxBitmap shown = frame->list->ColumnOf(listcol::kStatus)->GetBitmap();
  ASSERT_TRUE(shown.IsOk());
  const wxImage a = shown.ConvertToImage();
  const wxImage b = frame->list->HeaderTriangle(1).ConvertToImage();
  ASSERT_EQ(a.GetSize(), b.GetSize());
  EXPECT_EQ(0, memcmp(a.GetData(), b.GetData(), a.GetWidth() * a.GetHeight() * 3));
  EXPECT_FALSE(frame->list->ColumnOf(listcol::kIpAddress)->GetBitmap().IsOk());
}

// A rebuild that moves the rows (a sort, a device added or removed) leaves the focus row, where
// the keyboard goes on from, on its device: here one the user took out of the selection.
TEST_F(ViewsTest, ARebuildThatMovesTheRowsKeepsTheFocusRowOnItsDevice) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  ASSERT_EQ(ListColumn(0), (std::vector<std::string>{"Conveyor IO", "Line switch", "Press 2", "Pump [A]"}));
  Click(ListCell(2, 1));
  Click(ListCell(0, 1), wxMOD_CONTROL);
  lh::test::Pump(ClickSettle());
  Click(ListCell(0, 1), wxMOD_CONTROL);
  const auto focusName = [&] {
    const int row = frame->list->RowOf(frame->list->GetCurrentItem());
    return row >= 0 ? frame->list->Rows()[row].name : std::string("(none)");
  };
  ASSERT_EQ(frame->list->SelectedNames(), std::vector<std::string>{"Press 2"});
  ASSERT_EQ(focusName(), "Conveyor IO");

  struct Case {
    const char* what;
    std::function<void()> rebuild;
    std::vector<std::string> rows;  // each moves the focus row to another place
  };
  const std::vector<Case> cases = {
      {"sorted by a header click",
       [&] { Click(Header(listcol::kName)); },
       {"Pump [A]", "Press 2", "Line switch", "Conveyor IO"}},
      {"a device added",
       [&] {
         ASSERT_EQ(globals->DeviceTable.AddDeviceNode(
                       Device("Zone valve", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OnLine, "10.0.0.30")),
                   1);
         frame->refresh.RebuildDeviceList();
       },
       {"Zone valve", "Pump [A]", "Press 2", "Line switch", "Conveyor IO"}},
      {"a device removed",
       [&] {
         ASSERT_EQ(globals->DeviceTable.DeleteDeviceNode("Pump [A]"), 1);
         frame->refresh.RebuildDeviceList();
       },
       {"Zone valve", "Press 2", "Line switch", "Conveyor IO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.rebuild();
    lh::test::Pump(100ms);
    ASSERT_EQ(ListColumn(0), c.rows);
    EXPECT_EQ(frame->list->SelectedNames(), std::vector<std::string>{"Press 2"});
    EXPECT_EQ(focusName(), "Conveyor IO");
    EXPECT_FALSE(frame->list->IsSelected(frame->list->GetCurrentItem()));
    EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
  }
}

TEST_F(ViewsTest, RenameChecksAndTheEventLog) {
  globals->Settings.EnableLogging = 1;
  globals->Settings.LogApplicationEvents = 1;
  globals->EventLog.SetFileName(dir + "/log.lhl");
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));

  struct Case {
    std::string oldName, text;
    std::vector<std::string> titles;  // boxes shown, in order
    std::string nameAfter;            // the node's name afterwards
  };
  const Case cases[] = {
      {"Press 2", "Press 2", {"Duplicate Name ..."}, "Press 2"},  // its own name is taken
      {"Press 2", "Pump [A]", {"Duplicate Name ..."}, "Press 2"},
      {"Press 2", " ROOT", {"Duplicate Name ..."}, "Press 2"},
      {"Press 2", "   ", {}, "Press 2"},
      {"Press 2", "-- ! --", {}, "Press 2"},
      {"Press 2", std::string(120, 'q'), {}, std::string(120, 'q')},  // whole, without a box
      {"Conveyor IO", std::string(125, 'r'), {"Invalid Data ..."}, std::string(120, 'r') + " ..."},
      // Cut to the name another node already bears.
      {"Line switch", std::string(130, 'r'), {"Invalid Data ...", "Duplicate Name ..."}, "Line switch"},
      {"Line switch", "  Main switch", {}, "Main switch"},
  };
  for (const Case& c : cases) {
    frame->boxes.boxes.clear();
    frame->list->EndRename(c.oldName, c.text);
    std::vector<std::string> titles;
    for (const auto& b : frame->boxes.boxes) titles.push_back(b.title);
    EXPECT_EQ(titles, c.titles) << c.text;
    EXPECT_GE(globals->DeviceTable.FindNodeIndex(c.nameAfter), 0) << c.text;
  }
  EXPECT_EQ(frame->boxes.boxes.size(), 0u);
  const std::string log = [&] {
    std::ifstream in(dir + "/log.lhl");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(log.find("\"Line switch\" is renamed to \"Main switch\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Press 2\" is renamed to \"" + std::string(120, 'q') + "\""), std::string::npos);
}

TEST_F(ViewsTest, RowNumberTipNearTheLeftEdge) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  const wxRect row = frame->list->GetItemRect(frame->list->ItemAt(2), frame->list->ColumnOf(0));
  const int y = row.y + row.height / 2;
  frame->list->UpdateRowTip(wxPoint(10, y));
  EXPECT_EQ(frame->list->RowTip(), "#3");
  EXPECT_EQ(frame->list->GetMainWindow()->GetToolTipText(), "#3");
  frame->list->UpdateRowTip(wxPoint(40, y));
  EXPECT_EQ(frame->list->RowTip(), "");
  frame->list->UpdateRowTip(wxPoint(10, y + 5 * row.height));  // below the last row
  EXPECT_EQ(frame->list->RowTip(), "");
  // Moving the real pointer there gives the same tip.
  wxUIActionSimulator sim;
  sim.MouseMove(frame->list->ClientToScreen(wxPoint(12, y)));
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->list->RowTip() == "#3"; }, 2s));
}

TEST_F(ViewsTest, TreeSelectsSeveralItemsAndRecordsExpansion) {
  const wxTreeItemId hallA = frame->refresh.FindTreeItemByName("Hall A");
  const wxTreeItemId pump = frame->refresh.FindTreeItemByName("Pump [A]");
  const wxTreeItemId press = frame->refresh.FindTreeItemByName("Press 2");
  const wxTreeItemId gateway = frame->refresh.FindTreeItemByName("Gateway");
  ClickTreeItem(pump);
  EXPECT_EQ(frame->currentItem, "Pump [A]");
  ClickTreeItem(gateway, wxMOD_CONTROL);
  std::vector<std::string> names;
  frame->refresh.GetSelectedTreeItemNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Pump [A]", "Gateway"}));
  EXPECT_EQ(frame->tree->SelectionKinds, "1,");
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "2");
  EXPECT_EQ(frame->panes[kPaneDeviceCount], "");
  EXPECT_EQ(frame->treePane.pictures.back(), "/0");  // "NONE"

  // Ctrl-click on a selected item takes it out at the release.
  ClickTreeItem(pump, wxMOD_CONTROL);
  frame->refresh.GetSelectedTreeItemNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Gateway"}));

  // Shift-click selects the range from the anchor.
  ClickTreeItem(hallA);
  ClickTreeItem(press, wxMOD_SHIFT);
  frame->refresh.GetSelectedTreeItemNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Hall A", "Conveyor IO", "Line switch", "Press 2"}));

  // Down with several selected leaves only the new caret.
  wxUIActionSimulator sim;
  sim.Char(WXK_DOWN);
  lh::test::Pump(200ms);
  frame->refresh.GetSelectedTreeItemNames(names);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names, (std::vector<std::string>{frame->tree->NodeNameOfItem(frame->tree->Caret())}));

  // Collapsing a folder is recorded in its row for the next session.
  frame->tree->Collapse(hallA);
  lh::test::Pump(100ms);
  EXPECT_EQ(globals->DeviceTable.GetNode("Hall A")->TreeExpanded, 0);
  frame->tree->Expand(hallA);
  lh::test::Pump(100ms);
  EXPECT_EQ(globals->DeviceTable.GetNode("Hall A")->TreeExpanded, 1);

  // A click on empty space below the items: nothing selected, "ROOT" current.
  const wxSize size = frame->tree->GetClientSize();
  Click(frame->tree->ClientToScreen(wxPoint(size.x / 2, size.y - 10)));
  frame->refresh.GetSelectedTreeItemNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(frame->currentItem, "ROOT");
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "0");
}

// Dismisses the popup menu that the next call opens.
void EscapeSoon();

TEST_F(ViewsTest, PlainClicksAfterRightClicksAndClicksBesideLabelsSelectOneItem) {
  CLHTreeView& tree = *frame->tree;
  const wxTreeItemId pump = frame->refresh.FindTreeItemByName("Pump [A]");
  const wxTreeItemId press = frame->refresh.FindTreeItemByName("Press 2");
  const wxTreeItemId gateway = frame->refresh.FindTreeItemByName("Gateway");
  const wxTreeItemId hallB = frame->refresh.FindTreeItemByName("Hall B");
  std::vector<std::string> names;
  const auto selected = [&] {
    frame->refresh.GetSelectedTreeItemNames(names);
    return names;
  };
  const auto labelPoint = [&](const wxTreeItemId& item) {
    wxRect r;
    EXPECT_TRUE(tree.GetBoundingRect(item, r, true));
    return tree.ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
  };

  // A right click on one item, then a plain click on another: only the second is selected.
  ClickTreeItem(pump);
  EscapeSoon();
  Click(labelPoint(press), 0, wxMOUSE_BTN_RIGHT);
  lh::test::Pump(600ms);
  ClickTreeItem(gateway);
  EXPECT_EQ(selected(), std::vector<std::string>{"Gateway"});
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
  ClickTreeItem(pump);
  EXPECT_EQ(selected(), std::vector<std::string>{"Pump [A]"});
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");

  // A click in the indent left of an item (beside its label), then plain clicks.
  wxRect r;
  ASSERT_TRUE(tree.GetBoundingRect(press, r, true));
  Click(tree.ClientToScreen(wxPoint(std::max(2, r.x - 40), r.y + r.height / 2)));
  ClickTreeItem(gateway);
  EXPECT_EQ(selected(), std::vector<std::string>{"Gateway"});
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
  ClickTreeItem(hallB);
  EXPECT_EQ(selected(), std::vector<std::string>{"Hall B"});
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");

  // A click right of a label clears the selection: nothing selected, "ROOT" current.
  ASSERT_TRUE(tree.GetBoundingRect(gateway, r, true));
  Click(tree.ClientToScreen(wxPoint(std::min(tree.GetClientSize().x - 4, r.GetRight() + 40), r.y + r.height / 2)));
  EXPECT_TRUE(selected().empty()) << names.front();
  EXPECT_EQ(frame->currentItem, "ROOT");
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "0");
  // And the next plain click selects just its item.
  ClickTreeItem(press);
  EXPECT_EQ(selected(), std::vector<std::string>{"Press 2"});
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
}

void EscapeSoon() {
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer](wxTimerEvent&) {
    wxUIActionSimulator().Char(WXK_ESCAPE);
    timer->Stop();
    wxTheApp->CallAfter([timer] { delete timer; });
  });
  timer->StartOnce(400);
}

std::vector<std::string> MenuLabels(wxMenu* menu) {
  std::vector<std::string> out;
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) {
      out.push_back("-");
    } else if (item->IsSubMenu()) {
      std::string sub = item->GetItemLabel().utf8_string() + ":";
      for (const std::string& l : MenuLabels(item->GetSubMenu())) sub += " " + l;
      out.push_back(sub);
    } else {
      out.push_back(std::to_string(cmd::FromWx(item->GetId())) + " " + item->GetItemLabel().utf8_string() +
                    (item->IsEnabled() ? "" : " (grayed)"));
    }
  }
  return out;
}

TEST_F(ViewsTest, ContextMenusDoubleClicksAndHiddenAnchors) {
  std::unique_ptr<wxMenu> listMenu(CLHListView::MakeContextMenu());
  EXPECT_EQ(MenuLabels(listMenu.get()),
            (std::vector<std::string>{"32803 Re&fresh Device", "32781 &Properties", "32863 &Edit Notes", "-",
                                      "32802 &Webpage", "32865 &Telnet / SSH Session", "-",
                                      "&Advanced: 32785 Re&boot 32784 &Upload Firmware - 1065 Change Detection T&ype "
                                      "32864 Assign &IP to Multiple Devices 32873 &Save Device Diagnostics Data",
                                      "&Configuration: 32782 &Load (grayed) 32783 &Save (grayed) 32876 &Reset to "
                                      "Factory Default",
                                      "&Tracker: 32874 ON 32875 OFF", "-", "32779 &Rename", "32806 &Move",
                                      "32780 &Delete", "-", "32798 &Help ..."}));
  std::unique_ptr<wxMenu> treeMenu(CLHTreeView::MakeContextMenu());
  EXPECT_EQ(MenuLabels(treeMenu.get()),
            (std::vector<std::string>{"32803 Re&fresh Device", "32781 &Properties", "32863 &Edit Notes", "-",
                                      "Add &New ...: 32778 &Device 32775 &Folder", "-", "32779 &Rename", "32806 &Move",
                                      "32780 &Delete", "-", "32797 &Help ..."}));

  // Double-clicking a folder only expands it; a device asks for its properties.
  const wxTreeItemId hallB = frame->refresh.FindTreeItemByName("Hall B");
  wxRect r;
  ASSERT_TRUE(frame->tree->GetBoundingRect(hallB, r, true));
  wxUIActionSimulator sim;
  sim.MouseMove(frame->tree->ClientToScreen(r.GetPosition() + wxPoint(r.width / 2, r.height / 2)));
  lh::test::Pump(60ms);
  sim.MouseDblClick();
  lh::test::Pump(300ms);
  EXPECT_TRUE(frame->commands.empty());
  EXPECT_TRUE(frame->tree->IsExpanded(hallB));
  ClickTreeItem(frame->refresh.FindTreeItemByName("Gateway"));
  ASSERT_TRUE(frame->tree->GetBoundingRect(frame->refresh.FindTreeItemByName("Gateway"), r, true));
  sim.MouseMove(frame->tree->ClientToScreen(r.GetPosition() + wxPoint(r.width / 2, r.height / 2)));
  lh::test::Pump(60ms);
  sim.MouseDblClick();
  lh::test::Pump(300ms);
  EXPECT_EQ(frame->commands, (std::vector<int>{cmd::kProperties}));

  // A Shift-click whose anchor went out of sight (its folder collapsed) selects the clicked
  // item and every visible item below it.
  ClickTreeItem(frame->refresh.FindTreeItemByName("Press 2"));
  frame->tree->Collapse(frame->refresh.FindTreeItemByName("Hall A"));
  lh::test::Pump(100ms);
  ClickTreeItem(hallB, wxMOD_SHIFT);
  std::vector<std::string> names;
  frame->refresh.GetSelectedTreeItemNames(names);
  // (Gateway was expanded by its double click.)
  EXPECT_EQ(names, (std::vector<std::string>{"Hall B", "Spare", "Gateway", "Scale"}));

  // A right click on empty space: "ROOT" current, no picture, an empty summary; the menu opens.
  const wxSize size = frame->tree->GetClientSize();
  EscapeSoon();
  Click(frame->tree->ClientToScreen(wxPoint(size.x / 2, size.y - 10)), 0, wxMOUSE_BTN_RIGHT);
  lh::test::Pump(600ms);
  EXPECT_EQ(frame->currentItem, "ROOT");
  EXPECT_EQ(frame->treePane.pictures.back(), "/0");
  EXPECT_EQ(frame->treePane.summaries.back(), "-");
  EXPECT_EQ(frame->treePane.notes.back(), "");

  // A right click on a row of the list opens its menu with the row's details.
  frame->refresh.RebuildDeviceList();
  EscapeSoon();
  Click(ListCell(0, 1), 0, wxMOUSE_BTN_RIGHT);
  lh::test::Pump(600ms);
  EXPECT_EQ(frame->list->SelectedNames(), (std::vector<std::string>{"Gateway"}));
  EXPECT_EQ(frame->panes[kPaneSelectedCount], "1");
}

TEST_F(ViewsTest, RefreshFromAnotherThreadAndCounts) {
  ClickTreeItem(frame->refresh.FindTreeItemByName("Hall A"));
  // A polling worker's change: one device goes OFF-LINE; the views follow on the main thread.
  std::thread worker([&] {
    globals->DeviceTable.SetNodeStatus("Pump [A]", DeviceStatus::OffLine);
    globals->DeviceTable.RecountChildDevices();
    frame->refresh.UpdateTreeCounts();
    frame->refresh.RebuildDeviceList();
  });
  worker.join();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListColumn(5).back() == "OFF-LINE"; }));
  EXPECT_EQ(frame->tree->GetItemText(frame->refresh.FindTreeItemByName("Hall A")), " Hall A [2 / 4]");
  EXPECT_EQ(frame->tree->GetItemImage(frame->refresh.FindTreeItemByName("Pump [A]")), 2);
  EXPECT_EQ(frame->list->Rows().back().image, 1);
}

}  // namespace
