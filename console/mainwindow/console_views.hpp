// The four views of the main window's splitter. The detail panes are empty places, and the
// tree and the list show the device table plainly, until their own controls replace them.
#pragma once

#include "app_settings.hpp"

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include <string>

namespace lh::console {

class CUIStruct;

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

// Upper right pane: "ROOT" with the folders and devices below it.
class CLHTreeView : public wxTreeCtrl {
 public:
  explicit CLHTreeView(wxWindow* parent);
  void Rebuild(const CUIStruct& table, const std::string& currentItem);
};

// Lower right pane: the devices of the current item, one row each.
class CLHListView : public wxListCtrl {
 public:
  static constexpr int kColumns = 6;
  explicit CLHListView(wxWindow* parent);
  // Returns the number of rows.
  int Rebuild(const CUIStruct& table, const std::string& currentItem);
  // The column widths as the settings read and write them.
  SettingsListView* Columns() { return &columns_; }

 private:
  class ColumnWidths : public SettingsListView {
   public:
    explicit ColumnWidths(CLHListView& list) : list_(list) {}
    int GetColumnWidth(int column) const override { return list_.GetColumnWidth(column); }
    void SetColumnWidth(int column, int width) override { list_.SetColumnWidth(column, width); }

   private:
    CLHListView& list_;
  };
  ColumnWidths columns_{*this};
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
