// The tree-list control under Xvfb: column texts, edited values in green on screen, double
// clicks on categories and parameters, the first column's minimum width.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "screen_pixels.hpp"

#include "properties/tree_list_ctrl.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

// Gives each test a real window with one expanded category, a plain parameter and an edited one.
// The raw pointers own nothing: the tree is a child of the frame and goes with it.
class TreeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "tree list", wxPoint(0, 0), wxSize(600, 400));
    tree = new CTreeListCtrl(frame);
    tree->InsertColumn(0, "Category / Parameter", wxALIGN_LEFT, 250);
    tree->InsertColumn(1, "Value", wxALIGN_LEFT, 250);
    category = tree->InsertItem("Port Settings");
    plain = tree->InsertItem("Baud Rate\t9600", category);
    edited = tree->InsertItem("Parity\tEven *", category);
    // Records the client data of each activation, which the tests compare with the item's ID.
    frame->Bind(EVT_TREELIST_LEAF_ACTIVATED, [this](wxCommandEvent& e) { activated.push_back(e.GetClientData()); });
    frame->Show();
    tree->Expand(category);
    // Showing and expanding take effect through events, so cells have no dependable place on
    // screen until these have run.
    test::Pump(150ms);
  }
  void TearDown() override {
    // Destroy puts off deleting a top-level window until the event loop is idle, hence the pump
    // after it.
    frame->Destroy();
    test::Pump(20ms);
  }
  // CellRect is relative to the window that holds the rows, not to the control, so the conversion
  // goes through GetMainWindow.
  wxRect ScreenCell(const wxDataViewItem& item, int column) {
    wxRect r = tree->CellRect(item, column);
    r.SetPosition(tree->GetMainWindow()->ClientToScreen(r.GetPosition()));
    return r;
  }
  void DoubleClick(const wxDataViewItem& item) {
    const wxRect r = ScreenCell(item, 0);
    wxUIActionSimulator sim;
    // Aims near the right end of the first column, away from the expander at its left.
    sim.MouseMove(r.x + r.width - 20, r.y + r.height / 2);
    test::Pump(50ms);
    sim.MouseDblClick();
    test::Pump(200ms);
  }

  wxFrame* frame = nullptr;
  CTreeListCtrl* tree = nullptr;
  wxDataViewItem category, plain, edited;
  std::vector<void*> activated;
};

TEST_F(TreeListTest, ColumnTextsAreTabFields) {
  EXPECT_EQ(tree->GetItemText(plain, 0), "Baud Rate");
  EXPECT_EQ(tree->GetItemText(plain, 1), "9600");
  EXPECT_EQ(tree->GetItemText(category, 1), "");
  tree->SetItemText(plain, 1, "19200 *");
  EXPECT_EQ(tree->GetItemText(plain, 0), "Baud Rate");
  EXPECT_EQ(tree->GetItemText(plain, 1), "19200 *");
  // The category has only one field, yet a later field can be set; fields it lacks read as empty.
  tree->SetItemText(category, 2, "x");
  EXPECT_EQ(tree->GetItemText(category, 2), "x");
  EXPECT_EQ(tree->AllItems(), (std::vector<wxDataViewItem>{category, plain, edited}));
}

TEST_F(TreeListTest, OnlyEditedValuesAreGreenOnScreen) {
  ASSERT_TRUE(tree->IsExpanded(category));
  const int green = test::CountScreenPixels(ScreenCell(edited, 1), test::IsEditedGreen);
  const int plainGreen = test::CountScreenPixels(ScreenCell(plain, 1), test::IsEditedGreen);
  // A failed screen read returns -1, which fails this check and the comparison with 0 below alike.
  EXPECT_GT(green, 5);
  EXPECT_EQ(plainGreen, 0);
  // The name column of the edited row is not green either.
  EXPECT_EQ(test::CountScreenPixels(ScreenCell(edited, 0), test::IsEditedGreen), 0);
  tree->SetItemText(plain, 1, "19200 *");
  test::Pump(100ms);
  EXPECT_GT(test::CountScreenPixels(ScreenCell(plain, 1), test::IsEditedGreen), 5);
}

TEST_F(TreeListTest, DoubleClickOpensParametersOnlyAndTogglesCategories) {
  DoubleClick(plain);
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0], plain.GetID());
  DoubleClick(category);
  EXPECT_EQ(activated.size(), 1u);
  // SetUp expanded the category, so one toggle must leave it collapsed.
  EXPECT_FALSE(tree->IsExpanded(category));
}

TEST_F(TreeListTest, FirstColumnKeepsItsMinimumWidth) {
  EXPECT_EQ(tree->GetColumn(0)->GetMinWidth(), CTreeListCtrl::kMinFirstColumnWidth);
  // 40 pixels is meant to be below the minimum; the pump gives the control time to correct it.
  tree->GetColumn(0)->SetWidth(40);
  test::Pump(50ms);
  EXPECT_GE(tree->GetColumn(0)->GetWidth(), CTreeListCtrl::kMinFirstColumnWidth);
}

TEST_F(TreeListTest, PointsFindTheirRows) {
  const wxRect r = tree->CellRect(edited, 1);
  wxPoint inMain(r.x + 5, r.y + r.height / 2);
  // HitTest takes the control's client coordinates, the rectangles are the rows' window's.
  const wxPoint inCtrl = tree->ScreenToClient(tree->GetMainWindow()->ClientToScreen(inMain));
  EXPECT_EQ(tree->ItemAtPoint(inCtrl), edited);
}

}  // namespace
}  // namespace lh::console
