// The field selection dialog as a real window under Xvfb: the check-box rules, the returned
// items, and the wait window shown on the main thread for a worker.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "modal_answers.hpp"
#include "shared/field_selection_dlg.hpp"
#include "shared/gui_helpers.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

// Drives the field selection dialog as a live window: a test opens it on configuration lines held
// in memory, ticks boxes by slash-separated paths, then calls Done and reads the field codes left
// in result. The dialog gets pointers to the fixture's lines and result, so both must outlive it.
// Most ticks go through Click, which calls the dialog's rule handler directly. The last test needs
// the main thread to pump events, as its wait window is requested from worker threads.
std::vector<std::string> OldLines(int ports) {
  std::string portLine, rfcLine = "80,\"102\"";
  for (int n = 1; n <= ports; ++n) {
    char buf[160];
    // The port line starts empty, so only port 1 goes without the leading comma; port 2 adds
    // ,41_02,"RS-232",42_02,"9600",4E_02,"10002",5A_02,"1".
    std::snprintf(buf, sizeof buf, "%s41_%02d,\"RS-232\",42_%02d,\"9600\",4E_%02d,\"1000%d\",5A_%02d,\"1\"",
                  n == 1 ? "" : ",", n, n, n, n, n);
    portLine += buf;
    std::snprintf(buf, sizeof buf, ",81_%02d,\"T\"", n);
    rfcLine += buf;
  }
  return {"10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\"", "23,\"me\"", rfcLine, portLine, "A0,\"1\",A1,\"1\""};
}

class FieldDialogTest : public ::testing::Test {
 protected:
  // The list is copied because callers pass temporaries and the dialog gets only a pointer. The
  // inputs are set before InitDialog sends the init event. Show, unlike ShowModal, returns at
  // once, so the test can go on.
  void Open(int mode, int style, const std::vector<std::string>& l, int ports) {
    lines = l;
    dlg = new CSLConfigDlg(nullptr);
    dlg->mode = mode;
    dlg->style = style;
    dlg->portCount = ports;
    dlg->lines = &lines;
    dlg->result = &result;
    dlg->InitDialog();
    dlg->Show();
    test::Pump(150ms);
  }
  // Destroy only queues a top-level window for deletion; pumping lets that happen while lines and
  // result still exist. dlg is null in a test that never calls Open.
  void TearDown() override {
    if (dlg) dlg->Destroy();
    test::Pump(50ms);
  }
  // A missing path fails the test without stopping it, as a fatal assertion cannot be used in a
  // function that returns a value.
  wxTreeListItem Item(const std::string& path) {
    wxTreeListItem item = dlg->FindPath(path);
    EXPECT_TRUE(item.IsOk()) << path;
    return item;
  }
  // A box in the undetermined state counts as not checked.
  bool Checked(const std::string& path) { return dlg->Tree()->GetCheckedState(Item(path)) == wxCHK_CHECKED; }
  // A click on the box: the tree toggles it, then the dialog's rules run.
  void Click(const std::string& path) {
    const wxTreeListItem item = Item(path);
    // Read before CheckItem overwrites it, since HandleCheck needs the state from before the
    // click.
    const wxCheckBoxState old = dlg->Tree()->GetCheckedState(item);
    dlg->Tree()->CheckItem(item, old == wxCHK_CHECKED ? wxCHK_UNCHECKED : wxCHK_CHECKED);
    dlg->HandleCheck(item, old);
  }
  void Shot(const std::string& name) {
    dlg->Tree()->Expand(Item("All/Port Settings"));
    dlg->Tree()->Expand(Item("All/Port Settings/Port 02"));
    dlg->Tree()->Expand(Item("All/Port Settings/Port 02/Serial Configuration"));
    dlg->Raise();
    test::Pump(300ms);
    EXPECT_TRUE(test::SaveScreenshot(test::ArtifactDir() + "/" + name));
  }
  std::vector<std::string> lines;
  // The marker tells a result left alone, as after a cancel, from one that Done has set to an
  // empty list.
  std::vector<std::string> result = {"untouched"};
  CSLConfigDlg* dlg = nullptr;
};

TEST_F(FieldDialogTest, CheckingAGroupChecksItsPortsAndSettingsButNoClonePort) {
  Open(0, 1, OldLines(5), 8);
  EXPECT_EQ(dlg->GetTitle(), "Load Configuration ...");
  EXPECT_EQ(dlg->Prompt()->GetLabel(), "Please select the fields you want to Load.");
  Click("All/Port Settings");
  EXPECT_TRUE(Checked("All/Port Settings/Port 03"));
  EXPECT_TRUE(Checked("All/Port Settings/Port 03/Serial Configuration/Baud Rate"));
  EXPECT_TRUE(Checked("All/Port Settings/Port 05/UDP Connection Configuration/Serial To Ethernet"));
  EXPECT_FALSE(Checked("All/Port Settings/Port 03/Clone Port"));
  EXPECT_FALSE(Checked("All"));
  // Unchecking one setting unchecks its port, the group and All, nothing else.
  Click("All/Port Settings/Port 03/Serial Configuration/Baud Rate");
  EXPECT_FALSE(Checked("All/Port Settings/Port 03/Serial Configuration"));
  EXPECT_FALSE(Checked("All/Port Settings/Port 03"));
  EXPECT_FALSE(Checked("All/Port Settings"));
  EXPECT_TRUE(Checked("All/Port Settings/Port 03/Serial Configuration/Mode"));
  EXPECT_TRUE(Checked("All/Port Settings/Port 04/Serial Configuration/Baud Rate"));
  Shot("field-selection-load.png");
  dlg->Done();
  EXPECT_FALSE(dlg->IsShown());
  // Five ports with the codes 41, 42, 4E and 5A make 20, less the unchecked 42_03.
  ASSERT_EQ(result.size(), 5u * 4u - 1u);
  EXPECT_EQ(result[0], "41_01");
  EXPECT_EQ(std::count(result.begin(), result.end(), "42_03"), 0);
}

TEST_F(FieldDialogTest, OneClonePortAtMostAndItNarrowsThePortSettings) {
  Open(0, 1, OldLines(5), 8);
  Click("All/Port Settings/Port 05/Clone Port");
  Click("All/Port Settings/Port 02/Clone Port");
  EXPECT_FALSE(Checked("All/Port Settings/Port 05/Clone Port"));
  EXPECT_TRUE(Checked("All/Port Settings/Port 02/Clone Port"));
  Click("All/Port Settings/Port 02/Serial Configuration");
  Click("All/Port Settings/Port 04/Serial Configuration/Baud Rate");
  Click("All/RFC1006 Settings/Port 04/Local TSAP");
  // Unchecking the clone port leaves its ancestors alone.
  Click("All/Port Settings/Port 05/Clone Port");
  // The click before ticked Port 05 and so cleared Port 02; this one unticks Port 05, leaving no
  // clone port until Port 02 is ticked again.
  Click("All/Port Settings/Port 05/Clone Port");
  EXPECT_FALSE(Checked("All/Port Settings/Port 02/Clone Port"));
  Click("All/Port Settings/Port 02/Clone Port");
  dlg->Done();
  // 40_02 stands for the clone port. With it set, the ticked baud rate of Port 04 (42_04) is
  // dropped, while 81_04 stays because the RFC1006 settings are not narrowed.
  EXPECT_EQ(result, (std::vector<std::string>{"81_04", "40_02", "41_02", "42_02"}));
}

TEST_F(FieldDialogTest, ProtocolSaveStartsAllCheckedAndReturnsNetworkAndSection) {
  Open(1, 2, {"10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\"", "[MODBUS],Mode=RTU"}, 1);
  EXPECT_EQ(dlg->GetTitle(), "Save Configuration ...");
  EXPECT_EQ(dlg->Prompt()->GetLabel(), "Please select the fields you want to save.");
  EXPECT_TRUE(Checked("All"));
  EXPECT_TRUE(Checked("All/Protocol Settings"));
  test::Pump(200ms);
  EXPECT_TRUE(test::SaveScreenshot(test::ArtifactDir() + "/field-selection-protocol-save.png"));
  dlg->Done();
  EXPECT_EQ(result,
            (std::vector<std::string>{"10", "11", "12", std::string(ProtocolSectionTag) + "Protocol Settings"}));
}

// A real mouse click on a leaf's box clears it and, through the shared ancestor routine, the
// boxes above it.
TEST_F(FieldDialogTest, AMouseClickOnABoxRunsTheRules) {
  Open(1, 2, {"10,\"1.2.3.4\",11,\"255.0.0.0\",12,\"0.0.0.0\"", "[MODBUS],Mode=RTU"}, 1);
  dlg->Raise();
  test::Pump(200ms);
  wxDataViewCtrl* view = dlg->Tree()->GetDataView();
  const wxTreeListItem leaf = Item("All/Protocol Settings");
  const wxRect rect = view->GetItemRect(wxDataViewItem(leaf.GetID()), view->GetColumn(0));
  // A row that is not on show has an empty rectangle, and the clicks below would then miss the
  // box.
  ASSERT_GT(rect.height, 0);
  // The box sits left of the text; try points across the start of the row until it toggles.
  for (int x = rect.x + 2; x < rect.x + 120 && Checked("All/Protocol Settings"); x += 5) {
    wxUIActionSimulator sim;
    sim.MouseMove(view->GetMainWindow()->ClientToScreen(wxPoint(x, rect.y + rect.height / 2)));
    test::Pump(40ms);
    sim.MouseClick();
    // The loop reads the box again next, so the click must be handled by now, or another click
    // could tick it again.
    test::Pump(120ms);
  }
  EXPECT_FALSE(Checked("All/Protocol Settings"));
  EXPECT_FALSE(Checked("All"));
  EXPECT_TRUE(Checked("All/Network Settings"));
  EXPECT_TRUE(Checked("All/Network Settings/IP Address"));
  dlg->Done();
  EXPECT_EQ(result, (std::vector<std::string>{"10", "11", "12"}));
}

// Run modally as the configuration save runs it: Escape pressed on the tree, or the close box
// (the window manager's close request), ends it as cancelled with the result left alone,
// though everything was checked.
TEST_F(FieldDialogTest, EscapeOrTheCloseBoxCancels) {
  lines = OldLines(2);
  for (const std::string how : {"Escape", "close box"}) {
    SCOPED_TRACE(how);
    result = {"untouched"};
    CSLConfigDlg modal(nullptr);
    modal.mode = 1;
    modal.style = 1;
    modal.portCount = 2;
    modal.lines = &lines;
    modal.result = &result;
    // Still open long after the key: the harness ends it, so that the test fails instead of hanging.
    lh::test::ModalAnswers answers;
    // Queued before ShowModal, which blocks until the dialog ends; the callback runs inside its
    // event loop.
    answers.Then(lh::test::ModalAnswers::Closing([&](wxDialog&) {
      modal.Tree()->CheckItemRecursively(modal.FindPath("All"), wxCHK_CHECKED);
      if (how == "Escape") {
        wxWindow* rows = modal.Tree()->GetDataView()->GetMainWindow();
        rows->SetFocus();
        wxUIActionSimulator sim;
        sim.MouseMove(rows->ClientToScreen(wxPoint(40, 10)));
        test::Pump(100ms);
        sim.Char(WXK_ESCAPE);
      } else {
        modal.Close();
      }
    }));
    EXPECT_EQ(modal.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Waiting(), 0u);
    EXPECT_EQ(result, std::vector<std::string>{"untouched"});
  }
}

// With no lines there is not even an All entry, and Done replaces the marker with an empty list.
TEST_F(FieldDialogTest, AnEmptyFileOffersNothing) {
  Open(0, 1, {}, 4);
  EXPECT_FALSE(dlg->Tree()->GetFirstItem().IsOk());
  dlg->Done();
  EXPECT_TRUE(result.empty());
}

TEST(ConfigWaitWindow, AWorkerGetsItShownAndClosedOnTheMainThread) {
  WxConfigWait wait;
  auto waitWindows = [] {
    int n = 0;
    // A destroyed window stays in this global list until it is really deleted, hence the check for
    // one being deleted.
    for (wxWindow* w : wxTopLevelWindows)
      if (dynamic_cast<CPleaseWaitDlg*>(w) && !w->IsBeingDeleted()) ++n;
    return n;
  };
  // The main thread joins the worker before it pumps any events, so ShowWait must return without
  // waiting for the window; if it waited, the two would deadlock.
  std::thread worker([&] { wait.ShowWait("Restoring Factory Default Settings"); });
  worker.join();
  ASSERT_TRUE(test::PumpUntil([&] { return waitWindows() == 1; }));
  std::thread closer([&] { wait.CloseWait(); });
  closer.join();
  EXPECT_TRUE(test::PumpUntil([&] { return waitWindows() == 0; }));
}

}  // namespace
}  // namespace lh::console
