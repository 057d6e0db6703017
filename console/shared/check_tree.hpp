// Check-box trees shared by the dialogs that pick items from a tree (the log settings' device
// tree, the field selection of a configuration save or load).
#pragma once

#include <wx/treelist.h>

namespace lh::console {

// Sets the check box of every ancestor of item, up to the top level, to state: an item that is
// no longer checked means its parents no longer stand for everything below them. The item's
// own box and its descendants are left alone. No check events are sent.
void CheckAncestors(wxTreeListCtrl& tree, wxTreeListItem item, wxCheckBoxState state);

}  // namespace lh::console
