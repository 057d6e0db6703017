/*
 * Walks from an item's parent up to the hidden root; an invalid or top-level item changes nothing.
 */
#include "shared/check_tree.hpp"

namespace lh::console {

void CheckAncestors(wxTreeListCtrl& tree, wxTreeListItem item, wxCheckBoxState state) {
  if (!item.IsOk()) return;
  const wxTreeListItem root = tree.GetRootItem();  // hidden, has no box
  for (wxTreeListItem parent = tree.GetItemParent(item); parent.IsOk() && parent != root;
       parent = tree.GetItemParent(parent)) {
    tree.CheckItem(parent, state);
  }
}

}  // namespace lh::console
