// The four views of the main window's splitter. The detail panes are empty places until
// their own controls replace them; the tree and the list are tree_view.hpp and list_view.hpp.
#pragma once

#include "list_view.hpp"
#include "tree_view.hpp"

#include <wx/panel.h>

namespace lh::console {

// Upper left pane: details of the tree's selection.
class CLHTreeDetailsView : public wxPanel {
 public:
  explicit CLHTreeDetailsView(wxWindow* parent);
};

// Lower left pane: details of the list's selection.
class CLHListDetailsView : public wxPanel {
 public:
  explicit CLHListDetailsView(wxWindow* parent);
};

// The process-wide references the rest of the console reaches the views through.
struct ConsoleViews {
  CLHTreeDetailsView* treeDetails = nullptr;
  CLHListDetailsView* listDetails = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
};
ConsoleViews& TheViews();

}  // namespace lh::console
