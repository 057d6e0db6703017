/*
 * Copies an item's check state to each ancestor by following parent links, stopping before the
 * hidden root; siblings are not consulted.
 */
#include "check_tree.hpp"

namespace lh::console {

void CheckAncestors(wxTreeListCtrl& tree, wxTreeListItem item) {
  if (!item.IsOk()) return;
  const wxCheckBoxState state = tree.GetCheckedState(item);
  const wxTreeListItem root = tree.GetRootItem();
  for (wxTreeListItem parent = tree.GetItemParent(item); parent.IsOk() && parent != root;
       parent = tree.GetItemParent(parent))
    tree.CheckItem(parent, state);
}

}  // namespace lh::console
