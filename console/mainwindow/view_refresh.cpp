/*
 * Redraws the folder tree and the device list from snapshots of the device table and feeds the two
 * detail panes. RefreshTree throws the items away and builds them anew, while UpdateTreeCounts
 * walks the existing items and rewrites what differs, which keeps their ids valid. The views are
 * looked up at each call and a missing one ends the call quietly. During a rebuild reselectName_
 * and reselectItem_ carry the current item from RefreshTree through AddTreeItems and back.
 */
#include "mainwindow/view_refresh.hpp"

#include "core/views/dialog_checks.hpp"

#include "core/files/profile_file.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/status_bar.hpp"
#include "mainwindow/tree_view.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/thread.h>

#include <unordered_map>

namespace lh::console {

CViewRefresh::CViewRefresh(ConsoleGlobals& globals, FrameServices& frame) : globals_(globals), frame_(frame) {}

// On a true result the caller must return at once: the same operation runs again from its start on
// the main thread. It takes a member function without arguments, which is why UpdateTreeCounts
// does its own hand-over.
bool CViewRefresh::HandOver(void (CViewRefresh::*op)()) {
  if (wxIsMainThread()) return false;
  // Pending calls die with this handler, so none runs after the views are gone.
  CallAfter([this, op] { (this->*op)(); });
  return true;
}

void CViewRefresh::RefreshTree() {
  if (HandOver(&CViewRefresh::RefreshTree)) return;
  CLHTreeView* tree = TheTreeView();
  if (!tree) return;
  // The old id dies with the items deleted below, so it is cleared first; it stays invalid when no
  // new item bears the current name.
  reselectItem_ = wxTreeItemId();
  reselectName_ = TrimLeadingBlanks(frame_.CurrentItem());
  {
    // Without this the deletions and expansions of the rebuild would be reported like a user's.
    // The block ends the quiet spell before the caret is marked.
    CLHTreeView::Quiet quiet(*tree);
    tree->Freeze();
    tree->DeleteChildren(tree->GetRootItem());
    BuildTreeBranch(tree->GetRootItem(), kRootName);
    tree->Thaw();
  }
  tree->MarkRebuiltCaret(reselectItem_);
}

// Appends without clearing, so a parent that still has its children would get them twice;
// RefreshTree empties the root first.
void CViewRefresh::BuildTreeBranch(const wxTreeItemId& parent, const std::string& parentName) {
  if (!TheTreeView() || !parent.IsOk()) return;
  AddTreeItems(parent, BuildTreeItems(globals_.DeviceTable.Snapshot(), TrimLeadingBlanks(parentName)));
}

void CViewRefresh::AddTreeItems(const wxTreeItemId& parent, const std::vector<TreeItemView>& items) {
  CLHTreeView* tree = TheTreeView();
  CLHTreeView::Quiet quiet(*tree);
  for (const TreeItemView& view : items) {
    const wxTreeItemId item = tree->AppendNodeItem(parent, view);
    // Each match overwrites the one before, so when two items bear the name, the last in display
    // order is selected again.
    if (view.name == reselectName_) reselectItem_ = item;
    AddTreeItems(item, view.children);
    if (view.expanded) tree->Expand(item);
  }
}

void CViewRefresh::UpdateTreeCounts(const wxTreeItemId& item) {
  if (!wxIsMainThread()) {
    // Another thread cannot hold on to a tree item: it rewrites the whole tree's labels.
    CallAfter([this] { UpdateTreeCounts(); });
    return;
  }
  CLHTreeView* tree = TheTreeView();
  if (!tree) return;
  const std::vector<DeviceRecord> rows = globals_.DeviceTable.Snapshot();
  // The pointers lead into rows, which therefore has to stay unchanged as long as the map is used.
  std::unordered_map<std::string, const DeviceRecord*> byName;
  for (const DeviceRecord& r : rows) {
    if (r.InUse == 1) byName.emplace(r.Name, &r);  // the first row of a name, as a lookup finds it
  }
  // The starting item itself keeps its label; the walk touches what lies below it. The order of
  // the stack does not matter, as each item is written on its own.
  std::vector<wxTreeItemId> stack{item.IsOk() ? item : tree->GetRootItem()};
  while (!stack.empty()) {
    const wxTreeItemId parent = stack.back();
    stack.pop_back();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie)) {
      // An item without a row in use keeps its text and image, yet its children are still visited.
      const auto found = byName.find(tree->NodeNameOfItem(child));
      if (found != byName.end()) {
        const wxString label = wxString::FromUTF8(TreeItemLabel(*found->second));
        const int image = TreeItemImage(found->second->Kind, found->second->Status);
        // Only what changed is written, so the tree does not flicker.
        if (tree->GetItemText(child) != label) tree->SetItemText(child, label);
        if (tree->GetItemImage(child) != image) {
          tree->SetItemImage(child, image, wxTreeItemIcon_Normal);
          tree->SetItemImage(child, image, wxTreeItemIcon_Selected);
        }
      }
      if (tree->ItemHasChildren(child)) stack.push_back(child);
    }
  }
}

void CViewRefresh::RebuildDeviceList() {
  if (HandOver(&CViewRefresh::RebuildDeviceList)) return;
  CLHListView* list = TheListView();
  if (!list) return;
  UpdateSortArrows();
  CUIStruct& table = globals_.DeviceTable;
  std::vector<ListRowView> rows =
      BuildListRows(table.Snapshot(), frame_.CurrentItem(), frame_.SortColumn(), frame_.SortAscending(),
                    [&table](const std::string& name, const std::string& ip) { return table.IsIpUnique(name, ip); });
  // ShowRows keeps the selection by the devices' names.
  list->ShowRows(std::move(rows));
  // Read after ShowRows, since row numbers may have moved with the new order. One selected row
  // fills the panes; none or several look up kNoSelectionName and empty the notes.
  const std::vector<int> selected = list->SelectedRows();
  if (selected.size() == 1) {
    const std::string& name = list->Rows()[selected[0]].name;
    ShowListItemDetails(name);
    ShowListItemNotes(name);
  } else {
    ShowListItemDetails(kNoSelectionName);
    ShowListItemNotes("");
  }
  frame_.SetStatusPaneText(kPaneDeviceCount, std::to_string(list->Rows().size()), false);
  frame_.SetStatusPaneText(kPaneSelectedCount, std::to_string(selected.size()), false);
}

void CViewRefresh::UpdateSortArrows() {
  if (CLHListView* list = TheListView()) list->SetSortArrow(frame_.SortColumn(), frame_.SortAscending());
}

// A click on the sorted column flips the direction, one on another column starts ascending: with
// column 2 ascending, clicking 2 gives descending, and clicking 4 then gives 4 ascending.
void CViewRefresh::OnListColumnClick(int column) {
  if (column == frame_.SortColumn()) {
    frame_.SetSortState(column, !frame_.SortAscending());
  } else {
    frame_.SetSortState(column, true);
  }
  RebuildDeviceList();
}

void CViewRefresh::RouteViewCommand(int commandId, int helpCommandId) {
  if (commandId == helpCommandId) {
    OpenHelpTopic(static_cast<unsigned long>(helpCommandId), true, HelpCommand::kContext);
    return;
  }
  frame_.PostCommand(commandId);
}

std::string CViewRefresh::ReadNotes(const std::string& name) {
  // Notes run to 2047 characters, longer than a profile value is read to.
  return ReadStoredNotes(globals_.NotesFile, name);
}

void CViewRefresh::ShowListItemDetails(const std::string& name) {
  DetailPaneSink* pane = frame_.ListDetailsPane();
  if (!pane) return;
  const CUIStruct& t = globals_.DeviceTable;
  pane->ShowPicture(t.GetNodeModel(name), t.GetNodeSerialNumber(name), t.GetNodeKind(name));
}

void CViewRefresh::ShowListItemNotes(const std::string& name) {
  if (DetailPaneSink* pane = frame_.ListDetailsPane()) pane->ShowNotes(ReadNotes(name));
}

void CViewRefresh::ShowTreeItemDetails(const std::string& name) {
  DetailPaneSink* pane = frame_.TreeDetailsPane();
  if (!pane) return;
  const std::string n = TrimLeadingBlanks(name);
  const CUIStruct& t = globals_.DeviceTable;
  pane->ShowPicture(t.GetNodeModel(n), t.GetNodeSerialNumber(n), t.GetNodeKind(n));
}

void CViewRefresh::ShowTreeItemSummary(const std::string& name) {
  DetailPaneSink* pane = frame_.TreeDetailsPane();
  if (!pane) return;
  const std::string n = TrimLeadingBlanks(name);
  pane->ShowSummary(n.empty() ? std::nullopt : globals_.DeviceTable.GetNode(n));
}

void CViewRefresh::ShowTreeItemNotes(const std::string& name) {
  if (DetailPaneSink* pane = frame_.TreeDetailsPane()) pane->ShowNotes(ReadNotes(name));
}

void CViewRefresh::GetSelectedTreeItemNames(std::vector<std::string>& names) const {
  names.clear();
  const CLHTreeView* tree = TheTreeView();
  if (!tree) return;
  for (wxTreeItemId i = GetFirstSelectedTreeItem(); i.IsOk(); i = GetNextSelectedTreeItem(i)) {
    names.push_back(tree->NodeNameOfItem(i));
  }
}

// Tests each child before what lies below it, so the first match in display order wins. The
// starting item is not tested, so asking for the root's own name does not return the root.
wxTreeItemId CViewRefresh::FindTreeItemByName(const std::string& name, const wxTreeItemId& parent) const {
  const CLHTreeView* tree = TheTreeView();
  if (!tree) return {};
  const std::string want = TrimLeadingBlanks(name);
  const wxTreeItemId start = parent.IsOk() ? parent : tree->GetRootItem();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(start, cookie); child.IsOk();
       child = tree->GetNextChild(start, cookie)) {
    if (tree->NodeNameOfItem(child) == want) return child;
    const wxTreeItemId below = FindTreeItemByName(want, child);
    if (below.IsOk()) return below;
  }
  return {};
}

}  // namespace lh::console
