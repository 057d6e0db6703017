// The folder tree and the device list in the console's main window under Xvfb: the window
// starts with the fixture session as its default session and is driven by real mouse and
// key input.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "test_frame.hpp"
#include "views_test_util.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "mainwindow/main_frame.hpp"
#include "message_bus.hpp"

#include <gtest/gtest.h>
#include <wx/uiaction.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using namespace lh::console::views_test;

class MainWindowViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    WriteFixtureSession(GetProgramPath(kDefaultSessionName));
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;

    frame = new CMainFrame(globals, TestFrameDeps(library, files, bus, boxes));
    ShowTestFrame(frame);
    if (HasFatalFailure()) return;
    // Commands the views send reach the window's command handler.
    frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      commands.push_back(cmd::FromWx(e.GetId()));
      e.Skip();
    });
    tree = frame->Views().tree;
    list = frame->Views().list;
    ASSERT_TRUE(tree && list);
  }
  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }

  std::string Pane(int id) { return frame->StatusBar()->PaneText(id); }
  std::vector<std::string> Column(int column) { return ListColumnTexts(*list, column); }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  CMainFrame* frame = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
  std::vector<int> commands;
};

TEST_F(MainWindowViewsTest, ShowsTheSessionSelectsSortsAndRenames) {
  EXPECT_EQ(TheTreeView(), tree);
  EXPECT_EQ(TheListView(), list);

  // The default session's folders and devices.
  using Item = std::pair<std::string, std::string>;
  EXPECT_EQ(TopTreeItems(*tree),
            (std::vector<Item>{
                {" Hall A [3 / 4]", "Hall A"}, {" Hall B [1 / 1]", "Hall B"}, {"Gateway [1 / 1]", "Gateway"}}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Gateway"}));
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
  EXPECT_EQ(frame->Core().CurrentItem(), "Hall A");
  EXPECT_EQ(Pane(kPaneCurrentItem), "Hall A");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Conveyor IO", "Line switch", "Press 2", "Pump [A]"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"10.0.0.9 *", "10.0.0.100", "10.0.0.10", "10.0.0.9 *"}));

  // A click on a row selects it; the selected-devices pane shows 1 and the devices pane 4.
  Click(ListCellPoint(*list, 2, 1));
  EXPECT_EQ(list->SelectedNames(), (std::vector<std::string>{"Press 2"}));
  EXPECT_EQ(Pane(kPaneSelectedCount), "1");
  EXPECT_EQ(Pane(kPaneDeviceCount), "4");
  EXPECT_EQ(list->SelectionKinds, "1,");
  lh::test::Pump(200ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console_views_main_window.png"));

  // Two clicks on the Status header: by status code, then descending with the downward triangle.
  Click(HeaderPoint(*list, listcol::kStatus));
  EXPECT_EQ(Column(5), (std::vector<std::string>{"OFF-LINE", "ON-LINE", "Rebooting", "ON-LINE (TCP)"}));
  Click(HeaderPoint(*list, listcol::kStatus));
  EXPECT_EQ(Column(5), (std::vector<std::string>{"ON-LINE (TCP)", "Rebooting", "ON-LINE", "OFF-LINE"}));
  EXPECT_EQ(frame->Core().SortColumn(), listcol::kStatus);
  EXPECT_FALSE(frame->Core().SortAscending());
  bool ascending = true;
  EXPECT_EQ(list->SortArrowColumn(&ascending), listcol::kStatus);
  EXPECT_FALSE(ascending);
  EXPECT_TRUE(list->ColumnOf(listcol::kStatus)->GetBitmap().IsOk());
  EXPECT_FALSE(list->ColumnOf(listcol::kName)->GetBitmap().IsOk());
  // The selection stayed with its device.
  EXPECT_EQ(list->SelectedNames(), (std::vector<std::string>{"Press 2"}));

  // A name of 121 characters typed in place: the warning, then the name cut to 120 and " ...".
  list->BeginRename();
  lh::test::Pump(200ms);
  wxUIActionSimulator sim;
  sim.Char('a', wxMOD_CONTROL);
  sim.Text(LongName().c_str());
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }, 10s));
  lh::test::Pump(200ms);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Invalid Data ...");
  EXPECT_EQ(boxes.boxes[0].text,
            "The length of the given name exceeds the maximum number of characters \"allowed!\t\nIt will be "
            "automatically truncated to meet the requirements.\n");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  const std::string cut = LongName().substr(0, 120) + " ...";
  EXPECT_EQ(globals.DeviceTable.FindNodeIndex("Press 2"), -1);
  EXPECT_EQ(globals.DeviceTable.GetNodeParent(cut), "Hall A");
  EXPECT_EQ(list->SelectedNames(), (std::vector<std::string>{cut}));
  const wxTreeItemId renamed = frame->ViewRefresh().FindTreeItemByName(cut);
  ASSERT_TRUE(renamed.IsOk());
  EXPECT_EQ(tree->GetItemText(renamed).utf8_string(), cut);

  // A double click asks the window for the device's properties.
  commands.clear();
  sim.MouseMove(ListCellPoint(*list, 0, 1));
  lh::test::Pump(60ms);
  sim.MouseClick();
  lh::test::Pump(200ms);
  sim.MouseDblClick();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !commands.empty(); }, 2s));
  EXPECT_EQ(commands, (std::vector<int>{cmd::kProperties}));
}

TEST_F(MainWindowViewsTest, UpdateTheUserInterfaceRedrawsFromTheTable) {
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
  // Another window changed the table and asks every window to redraw.
  DeviceRecord added = Device("Valve 9", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OffLine, "10.0.0.11");
  ASSERT_GE(globals.DeviceTable.AddDeviceNode(added), 0);
  globals.DeviceTable.RecountChildDevices();
  frame->Core().OnRegisteredMessage({"Update the User Interface", 0, 0});
  lh::test::Pump(200ms);
  EXPECT_EQ(TopTreeItems(*tree).front().first, " Hall A [3 / 5]");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Conveyor IO", "Line switch", "Press 2", "Pump [A]", "Valve 9"}));
  // The current item stays selected in the rebuilt tree.
  EXPECT_EQ(tree->NodeNameOfItem(tree->Caret()), "Hall A");
  EXPECT_EQ(Pane(kPaneDeviceCount), "5");
}

}  // namespace
}  // namespace lh::console::test
