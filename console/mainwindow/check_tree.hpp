// Check-box trees shared by the field selection dialog and the event-log settings dialog.
#pragma once

#include <wx/treelist.h>

namespace lh::console {

// Gives every ancestor of item (up to the tree's hidden root) the item's own check state:
// clearing a box clears the boxes of the groups above it.
void CheckAncestors(wxTreeListCtrl& tree, wxTreeListItem item);

}  // namespace lh::console
