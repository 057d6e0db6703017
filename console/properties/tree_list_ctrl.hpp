// A tree with resizable value columns: column 0 holds the category or parameter name as a
// tree, the further columns their values. Every item keeps all its column texts in one text,
// separated by tabs. A value ending with " *" (edited, not yet applied) is drawn in green. A
// double click on an item without children reaches the parent window as
// EVT_TREELIST_LEAF_ACTIVATED (the item in the event's client data); on a category it opens
// or closes it.
#pragma once

#include <wx/dataview.h>

#include <memory>
#include <vector>

namespace lh::console {

wxDECLARE_EVENT(EVT_TREELIST_LEAF_ACTIVATED, wxCommandEvent);

// The colour of edited values.
wxColour EditedValueColour();

class CTreeListModel;

class CTreeListCtrl : public wxDataViewCtrl {
 public:
  static constexpr int kMinFirstColumnWidth = 100;

  CTreeListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
  ~CTreeListCtrl() override;

  // Appends a column (index is its position: the columns are inserted left to right);
  // format wxALIGN_LEFT, wxALIGN_RIGHT or wxALIGN_CENTER.
  void InsertColumn(int index, const wxString& heading, int format, int width);

  // A new last child of parent (the invisible root when parent is not ok); text holds the
  // column texts separated by tabs.
  wxDataViewItem InsertItem(const wxString& text, const wxDataViewItem& parent = wxDataViewItem());
  void DeleteAllItems();
  // While filling, the view is told once at the end instead of once per item.
  void BeginFill();
  void EndFill();

  wxString GetItemText(const wxDataViewItem& item, int column) const;
  void SetItemText(const wxDataViewItem& item, int column, const wxString& text);

  wxDataViewItem GetParentItem(const wxDataViewItem& item) const;
  std::vector<wxDataViewItem> GetChildren(const wxDataViewItem& item) const;
  bool ItemHasChildren(const wxDataViewItem& item) const;
  // Every item depth first, in order.
  std::vector<wxDataViewItem> AllItems() const;
  // Expands every ancestor of the item.
  void MakeVisible(const wxDataViewItem& item);

  // The item under a point in this control's client coordinates (not ok when none).
  wxDataViewItem ItemAtPoint(const wxPoint& point) const;
  // The rectangle of one cell in client coordinates (empty when the item is not shown).
  wxRect CellRect(const wxDataViewItem& item, int column) const;

 private:
  void OnActivated(wxDataViewEvent& event);

  CTreeListModel* model_ = nullptr;
};

}  // namespace lh::console
