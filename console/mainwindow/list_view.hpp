// The device list: one row per device of the current folder, where the user selects devices
// for the main window's commands. Filled and ordered by the list rebuild (CViewRefresh); this
// class owns the control: columns, pictures, cell colours, in-place renaming, clicks, keys,
// the row-number tip and the selection summary.
#pragma once

#include "core/files/app_settings.hpp"
#include "core/views/view_presenter.hpp"

#include <wx/bitmap.h>
#include <wx/dataview.h>
#include <wx/timer.h>

#include <array>
#include <string>
#include <vector>

class wxMenu;

namespace lh::console {

class CViewRefresh;

// The rows the list shows, as the rebuild gave them.
class CDeviceListModel : public wxDataViewVirtualListModel {
 public:
  explicit CDeviceListModel(const std::vector<wxBitmap>& pictures);

  const std::vector<ListRowView>& Rows() const { return rows_; }
  // Shows `next`: emptied and filled when the number of rows changed, else only the changed
  // cells are rewritten.
  ListUpdate Show(std::vector<ListRowView> next);
  // The row now bears this name (an in-place rename).
  void RenameRow(int row, const std::string& name);

  unsigned GetColumnCount() const override { return kListColumnCount; }
  wxString GetColumnType(unsigned column) const override;
  void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override;
  bool SetValueByRow(const wxVariant& value, unsigned row, unsigned column) override;
  bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override;

 private:
  const std::vector<wxBitmap>& pictures_;
  mutable std::vector<wxBitmapBundle> bundles_;  // the pictures as the cells take them
  std::vector<ListRowView> rows_;
};

class CLHListView : public wxDataViewCtrl, public SettingsListView {
 public:
  struct ColumnSpec {
    const char* heading;
    int width;
  };
  static constexpr std::array<ColumnSpec, kListColumnCount> kColumns = {{{"Device Name", 130},
                                                                         {"Model", 85},
                                                                         {"IP Address", 90},
                                                                         {"MAC Address", 100},
                                                                         {"Software Version", 100},
                                                                         {"Status", 120}}};
  static constexpr int kTipMargin = 30;

  CLHListView(wxWindow* parent, CViewRefresh& refresh, wxWindowID id = wxID_ANY);
  ~CLHListView() override;

  // The first update: registers the view, makes its pictures and columns, applies the stored
  // column widths and fills the list.
  void InitialUpdate();

  // Kinds of the selected rows for the command enabling, e.g. "1,4,".
  std::string SelectionKinds;

  // What the rebuild reads and writes.
  const std::vector<ListRowView>& Rows() const { return model_->Rows(); }
  std::vector<int> SelectedRows() const;
  std::vector<std::string> SelectedNames() const;
  ListUpdate ShowRows(std::vector<ListRowView> rows);
  void SelectRows(const std::vector<int>& rows);
  // Header images: the triangle on the sort column, none on the others.
  void SetSortArrow(int column, bool ascending);
  // -1 when no header shows a triangle; else the column, with *ascending set.
  int SortArrowColumn(bool* ascending) const;
  wxDataViewColumn* ColumnOf(int modelColumn) const;
  int RowOf(const wxDataViewItem& item) const;
  wxDataViewItem ItemAt(int row) const;

  // Details, notes, SelectionKinds and panes 190 and 191 after the selection changed.
  void UpdateSelection();

  // Starts the in-place edit of the first selected row (the Rename command, the slow second
  // click on a selected name).
  void BeginRename();
  // The end of an in-place edit of the row that bore oldName, with the text typed.
  void EndRename(const std::string& oldName, const std::string& text);

  // A plain or modified left press on a row (-1: none), on its name or elsewhere, as the
  // toolkit reports it before it changes the selection; and the second press of a double click.
  void OnRowPress(int row, bool onName, bool modified);
  void OnRowDoubleClick();

  // The row-number tip for a point in the control's client coordinates.
  void UpdateRowTip(const wxPoint& point);
  const std::string& RowTip() const { return rowTip_; }

  // The context menu (menu 187's first popup).
  static wxMenu* MakeContextMenu();

  // SettingsListView: widths of the six columns by their number, in the units of the
  // settings file: pixels of the 8-point font the widths were made for. The list scales them
  // to its own font, so a file works the same on either system.
  int GetColumnWidth(int column) const override;
  void SetColumnWidth(int column, int width) override;
  // The list font's average character width over the file's font's.
  double ColumnWidthScale() const { return widthScale_; }

  const std::vector<wxBitmap>& Pictures() const { return pictures_; }
  const wxBitmap& HeaderTriangle(int index) const { return triangles_[index]; }

 private:
  void OnSelectionChanged(wxDataViewEvent& event);
  void OnHeaderClick(wxDataViewEvent& event);
  void OnActivated(wxDataViewEvent& event);
  void OnContextMenu(wxDataViewEvent& event);
  void OnStartEditing(wxDataViewEvent& event);
  void OnEditingDone(wxDataViewEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnBeginDrag(wxDataViewEvent& event);
  void OnMenu(wxCommandEvent& event);
  void Box(const std::string& text, const std::string& title);

  CViewRefresh& refresh_;
  CDeviceListModel* model_ = nullptr;
  std::vector<wxBitmap> pictures_;
  std::array<wxBitmap, 2> triangles_;
  std::string oldName_;
  bool editing_ = false;
  bool renameAsked_ = false;  // BeginRename is starting the editor
  // A click on the name of the one selected row renames it once no second click has made
  // it a double click.
  wxTimer slowClick_;
  std::string slowClickName_;
  std::vector<int> pressSelection_;  // the rows selected when a press on one of them began
  std::string rowTip_;
  int arrowColumn_ = -1;
  bool arrowAscending_ = true;
  // Pixels of the list's font for a stored width; never less than the heading needs.
  int ColumnPixels(int column, int stored) const;

  double widthScale_ = 1.0;
  std::array<int, kListColumnCount> stored_{};    // the widths in the file's units
  std::array<int, kListColumnCount> assigned_{};  // what they became, in pixels
};

// Average character width, in pixels, of the 8-point font the stored column widths are for.
inline constexpr double kSettingsFontCharWidth = 6.0;
// Room a heading takes beside its text: the header's margins and the sort triangle.
inline constexpr int kHeadingRoom = 44;

// A stored column width in the list's pixels, and back.
int ScaleColumnWidth(int stored, double scale);
int UnscaleColumnWidth(int pixels, double scale);

// The one device list, from its first update to its destruction; null otherwise.
CLHListView* TheListView();

}  // namespace lh::console
