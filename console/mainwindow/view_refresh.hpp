// The main window's redraw of the folder tree and the device list from the device table,
// and the detail lookups behind the two detail panes. The views hold no data of their own:
// after every change of the table these operations bring them in line with it.
//
// Main thread only for the views; a call from another thread (the polling worker at the end
// of a cycle) is carried over to the main thread and runs there.
#pragma once

#include "core/views/view_presenter.hpp"
#include "mainwindow/view_services.hpp"
#include "shared/console_globals.hpp"

#include <wx/event.h>
#include <wx/treebase.h>

#include <string>
#include <vector>

namespace lh::console {

class CViewRefresh : public wxEvtHandler {
 public:
  CViewRefresh(ConsoleGlobals& globals, FrameServices& frame);
  CViewRefresh(const CViewRefresh&) = delete;
  CViewRefresh& operator=(const CViewRefresh&) = delete;

  ConsoleGlobals& Globals() { return globals_; }
  FrameServices& Frame() { return frame_; }

  // Rebuilds the whole tree and selects the current item again.
  void RefreshTree();
  // Inserts the children of the node below the tree item, recursively.
  void BuildTreeBranch(const wxTreeItemId& parent, const std::string& parentName);
  // Rewrites labels and images of the items below item (the top level when not given).
  void UpdateTreeCounts(const wxTreeItemId& item = wxTreeItemId());
  // The list of the current item's children, in place, and panes 190 and 191.
  void RebuildDeviceList();
  void UpdateSortArrows();
  void OnListColumnClick(int column);

  // A command that reached a view: its own help page, or the main window's command.
  void RouteViewCommand(int commandId, int helpCommandId);

  int SortColumn() const { return frame_.SortColumn(); }
  bool SortAscending() const { return frame_.SortAscending(); }

  void ShowListItemDetails(const std::string& name);
  void ShowListItemNotes(const std::string& name);
  void ShowTreeItemDetails(const std::string& name);
  void ShowTreeItemSummary(const std::string& name);
  void ShowTreeItemNotes(const std::string& name);

  // The node names of the selected tree items, first to last.
  void GetSelectedTreeItemNames(std::vector<std::string>& names) const;
  // Depth-first below parent (the tree's root when not given); none when no item bears the name.
  wxTreeItemId FindTreeItemByName(const std::string& name, const wxTreeItemId& parent = wxTreeItemId()) const;

 private:
  // True when the call was handed to the main thread.
  bool HandOver(void (CViewRefresh::*op)());
  void AddTreeItems(const wxTreeItemId& parent, const std::vector<TreeItemView>& items);
  std::string ReadNotes(const std::string& name);

  ConsoleGlobals& globals_;
  FrameServices& frame_;
  std::string reselectName_;
  wxTreeItemId reselectItem_;
};

}  // namespace lh::console
