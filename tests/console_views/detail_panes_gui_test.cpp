// The two detail panes of the main window under Xvfb: picture, summary and notes of the tree's
// and the list's selection, following real clicks.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "test_frame.hpp"
#include "views_test_util.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/model_tables.hpp"
#include "core/table/session_file.hpp"
#include "core/views/dialog_checks.hpp"
#include "core_test_util.hpp"
#include "mainwindow/console_views.hpp"
#include "mainwindow/main_frame.hpp"
#include "message_bus.hpp"

#include <gtest/gtest.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using namespace lh::console::views_test;

// Builds the real main window over a temporary data folder, clicks in its tree and list, and reads
// back what the two detail panes show. SetUp has a fixed order: the data folder first, then the
// session file written under it, the globals and the bus, and last the frame that is built from
// them. The window updates through its event loop, so the tests pump events until a state is
// reached before they check it. The second test adds a list pane in a frame of its own and follows
// which pane TheListDetailsView() returns.
class DetailPanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    WriteFixtureSession(GetProgramPath(kDefaultSessionName));
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    // A failed assertion leaves SetUp at once with frame still null. The test body is then
    // skipped, but TearDown still runs.
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    frame = new CMainFrame(globals, TestFrameDeps(library, files, bus, boxes));
    ASSERT_TRUE(frame->OnCreate());
    frame->SetTitle("Lanterhold");
    frame->SetSize(0, 0, 1240, 720);
    frame->Show();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    lh::test::Pump(300ms);
    // These pointers are borrowed: the views belong to the window and go when it is destroyed.
    tree = frame->Views().tree;
    list = frame->Views().list;
    treePane = frame->Views().treeDetails;
    listPane = frame->Views().listDetails;
  }
  void TearDown() override {
    // Asks for the live instance instead of using frame, so a SetUp that stopped early has nothing
    // to destroy. Destroy() on a top-level window is deferred, and the pump lets the deletion run
    // while the globals, bus and fakes still exist.
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }
  // Gives the row in the current display order, or -1. Look it up again after the tree selection
  // changes, because the list is then filled anew.
  int ListRow(const std::string& name) {
    for (std::size_t i = 0; i < list->Rows().size(); ++i) {
      if (list->Rows()[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  // Reading line by line shows how stored notes were split: "first line$<x = [1]" must come back
  // as two entries, without the "$<".
  static std::vector<std::string> Lines(wxTextCtrl* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->GetNumberOfLines(); ++i) out.push_back(box->GetLineText(i).utf8_string());
    return out;
  }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  // Declared before the two fakes, which are constructed with a reference to it and must be
  // destroyed first.
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  CMainFrame* frame = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
  CLHTreeDetailsView* treePane = nullptr;
  CLHListDetailsView* listPane = nullptr;
};

TEST_F(DetailPanesTest, FollowTheSelection) {
  // Registered at their first update, with the empty summary and the default note.
  ASSERT_EQ(TheTreeDetailsView(), treePane);
  ASSERT_EQ(TheListDetailsView(), listPane);
  EXPECT_EQ(treePane->PictureShown(), -1);
  EXPECT_TRUE(treePane->Picture()->IsShown());
  EXPECT_FALSE(listPane->Picture()->IsShown());
  EXPECT_FALSE(listPane->NotesBox()->IsShown());

  globals.DeviceTable.ModifyNode("Press 2", [](DeviceRecord& r) { r.ModelCode = "DS-4"; });
  ASSERT_TRUE(WriteStoredNotes(globals.NotesFile, "Hall A", "first line$<x = [1]"));
  // Notes longer than a profile value is read to come back whole.
  const std::string longNotes = std::string(300, 'a') + "$<" + std::string(300, 'b');
  // The stored text has 602 characters, 300 + 2 + 300, and must come back as two lines of 300
  // each.
  ASSERT_TRUE(WriteStoredNotes(globals.NotesFile, "Press 2", longNotes));

  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
  EXPECT_EQ(treePane->PictureShown(), -1);  // a folder: the banner
  EXPECT_EQ(treePane->SummaryBox()->GetValue(), "Name : Hall A");
  EXPECT_EQ(Lines(treePane->NotesBox()), (std::vector<std::string>{"first line", "x = [1]"}));
  EXPECT_FALSE(listPane->Picture()->IsShown());  // nothing selected in the list

  const int press = ListRow("Press 2");
  ASSERT_GE(press, 0);
  Click(ListCellPoint(*list, press, 1));
  // The list pane follows the click later, through the event loop, so its picture is waited for
  // before its contents are read.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return listPane->Picture()->IsShown(); }, 3s));
  EXPECT_EQ(listPane->PictureShown(), 2009);
  EXPECT_TRUE(listPane->NotesBox()->IsShown());
  EXPECT_EQ(Lines(listPane->NotesBox()), (std::vector<std::string>{std::string(300, 'a'), std::string(300, 'b')}));
  lh::test::Pump(200ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-detail-panes.png"));

  // A device at the top: its picture (a model no table holds: the family's default) and summary.
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Gateway"));
  EXPECT_EQ(treePane->PictureShown(), picture::kDeviceServerGeneral);
  EXPECT_EQ(treePane->SummaryBox()->GetValue(),
            "Name : Gateway\nDevice Model : KX-100\nMAC Address : 00:0A:5E:00:00:17\nIP Address : 10.0.1.1\n"
            "Software : V 2.4");
  EXPECT_EQ(treePane->NotesBox()->GetValue(), "Use menu or toolbar to add notes in this area.");
  // The list now shows Gateway's children, none selected: the list pane shows nothing.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !listPane->Picture()->IsShown(); }, 3s));
  EXPECT_FALSE(listPane->NotesBox()->IsShown());

  const int scale = ListRow("Scale");
  ASSERT_GE(scale, 0);
  Click(ListCellPoint(*list, scale, 1));
  ASSERT_TRUE(lh::test::PumpUntil([&] { return listPane->Picture()->IsShown(); }, 3s));
  EXPECT_EQ(listPane->PictureShown(), picture::kOtherHardware);
  EXPECT_EQ(listPane->NotesBox()->GetValue(), "Use menu or toolbar to add notes in this area.");
}

TEST_F(DetailPanesTest, NoPaneBeforeItsFirstUpdate) {
  auto* host = new wxFrame(nullptr, wxID_ANY, "panes");
  // The pane is a child of host, so host->Destroy() deletes it as well.
  auto* pane = new CLHListDetailsView(host);
  EXPECT_FALSE(pane->Registered());
  EXPECT_EQ(TheListDetailsView(), listPane);  // still the main window's
  host->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return pane->Registered(); }, 3s));
  EXPECT_EQ(TheListDetailsView(), pane);
  host->Destroy();
  lh::test::Pump(100ms);
  // The main window still has its own list pane, but destroying the newer one does not hand the
  // registration back: the global stays null.
  EXPECT_EQ(TheListDetailsView(), nullptr);
}

}  // namespace
}  // namespace lh::console::test
