// The ancestor routine of the check-box trees on a real wxTreeListCtrl under Xvfb.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"

#include "shared/check_tree.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

// Each test gets the same tree of two top-level branches, All > Port Settings > Port 03 > Baud
// Rate and Parity, plus Other, with all six boxes ticked. A box found clear afterwards was
// therefore cleared by the routine under test.
class CheckTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "tree", wxDefaultPosition, wxSize(400, 300));
    tree = new wxTreeListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTL_CHECKBOX);
    tree->AppendColumn("Name");
    const wxTreeListItem root = tree->GetRootItem();
    all = tree->AppendItem(root, "All");
    group = tree->AppendItem(all, "Port Settings");
    port = tree->AppendItem(group, "Port 03");
    leaf = tree->AppendItem(port, "Baud Rate");
    sibling = tree->AppendItem(port, "Parity");
    other = tree->AppendItem(root, "Other");
    tree->CheckItemRecursively(all, wxCHK_CHECKED);
    // Other sits beside All, not below it, so the recursive tick above does not reach it.
    tree->CheckItem(other, wxCHK_CHECKED);
    frame->Show();
    test::Pump(50ms);
  }
  void TearDown() override {
    // Destroy only queues a top-level window for deletion, so events are pumped afterwards. The
    // tree is a child of the frame and goes with it.
    frame->Destroy();
    test::Pump(20ms);
  }
  bool Checked(wxTreeListItem item) const { return tree->GetCheckedState(item) == wxCHK_CHECKED; }

  wxFrame* frame = nullptr;
  wxTreeListCtrl* tree = nullptr;
  wxTreeListItem all, group, port, leaf, sibling, other;
};

TEST_F(CheckTreeTest, ClearsEveryAncestorAndNothingElse) {
  // The walk upward from the leaf passes port, group and all, in that order.
  CheckAncestors(*tree, leaf, wxCHK_UNCHECKED);
  EXPECT_FALSE(Checked(port));
  EXPECT_FALSE(Checked(group));
  EXPECT_FALSE(Checked(all));
  // The item itself, its siblings and other top-level items keep their boxes.
  EXPECT_TRUE(Checked(leaf));
  EXPECT_TRUE(Checked(sibling));
  EXPECT_TRUE(Checked(other));
}

TEST_F(CheckTreeTest, MiddleItemLeavesItsDescendants) {
  CheckAncestors(*tree, port, wxCHK_UNCHECKED);
  EXPECT_FALSE(Checked(group));
  EXPECT_FALSE(Checked(all));
  EXPECT_TRUE(Checked(port));
  EXPECT_TRUE(Checked(leaf));
  EXPECT_TRUE(Checked(sibling));
}

TEST_F(CheckTreeTest, TopLevelItemAndInvalidItemChangeNothing) {
  // The parent of a top-level item is the invisible root, which leaves no ancestor box to clear.
  CheckAncestors(*tree, all, wxCHK_UNCHECKED);
  // A default-constructed item refers to no row, so there is no parent to start from.
  CheckAncestors(*tree, wxTreeListItem(), wxCHK_UNCHECKED);
  for (wxTreeListItem item : {all, group, port, leaf, sibling, other}) EXPECT_TRUE(Checked(item));
}

}  // namespace
}  // namespace lh::console
