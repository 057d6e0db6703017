// The folder tree below "ROOT": folders and devices, with a selection of several items that
// the plain tree lacks, the reactions to clicks, keys and expansion, the context menu and the
// selection summary. Built and labelled by the tree refresh (CViewRefresh). Every item
// carries its node's name as data; a name is never read back from a label.
#pragma once

#include "core/views/view_presenter.hpp"

#include <wx/treectrl.h>

#include <string>

class wxMenu;

namespace lh::console {

class CViewRefresh;

// The node name an item stands for.
class NodeItemData : public wxTreeItemData {
 public:
  explicit NodeItemData(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

class CLHTreeView : public wxTreeCtrl {
 public:
  static constexpr unsigned char kBackground = 230;

  CLHTreeView(wxWindow* parent, CViewRefresh& refresh, wxWindowID id = wxID_ANY);
  ~CLHTreeView() override;

  // The first update: registers the view and publishes its control for the selection walks.
  void InitialUpdate();

  std::string SelectionKinds;

  // "ROOT" for the hidden root; empty for no item.
  std::string NodeNameOfItem(const wxTreeItemId& item) const;
  wxTreeItemId AppendNodeItem(const wxTreeItemId& parent, const TreeItemView& view);

  // Changes made by the view itself or by the refresh report no selection or expansion while
  // one of these lives.
  class Quiet {
   public:
    explicit Quiet(CLHTreeView& tree) : tree_(tree) { ++tree_.quiet_; }
    ~Quiet() { --tree_.quiet_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    CLHTreeView& tree_;
  };

  // The caret (the item whose selection was last reported) and the selected marks.
  wxTreeItemId Caret() const { return caret_; }
  // Makes item the caret and marks it selected; the old caret keeps its mark only when asked.
  // A caret that changed is reported as the selection change.
  void MoveCaret(const wxTreeItemId& item, bool keepOldSelected);
  // After the items were rebuilt: the caret's node, as the new item, without a caret change.
  void MarkRebuiltCaret(const wxTreeItemId& item);
  void SetSelectedMark(const wxTreeItemId& item, bool selected);
  // Gives the control's focus to a selected item, leaving every mark as it is.
  void FocusSelected(const wxTreeItemId& item);
  void ClearSelection();
  void SelectRange(const wxTreeItemId& anchor, const wxTreeItemId& item);
  wxTreeItemId Anchor() const { return anchor_; }

  enum class ClickResult { kGoOn, kStop };
  ClickResult ClickLogic(const wxTreeItemId& item, bool shift, bool ctrl);

  // Details, SelectionKinds and panes 190 and 191 from the selected items.
  void UpdateSelection();
  // What the control reports when the caret moved to item.
  void OnCaretChanged(const wxTreeItemId& item);

  // The context menu (menu 263's first popup).
  static wxMenu* MakeContextMenu();

 private:
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnRightUp(wxMouseEvent& event);
  void OnSelChanged(wxTreeEvent& event);
  void OnDeleteItem(wxTreeEvent& event);
  void OnExpansion(wxTreeEvent& event);
  void OnActivated(wxTreeEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnMenu(wxCommandEvent& event);
  // The visible items (parents all expanded) in display order.
  std::vector<wxTreeItemId> VisibleItems() const;
  bool OnItem(const wxPoint& point, wxTreeItemId* item, int* flags) const;

  CViewRefresh& refresh_;
  int quiet_ = 0;
  bool buttonDownOnSelected_ = false;
  wxPoint buttonDownPoint_;
  wxTreeItemId clickedItem_;
  wxTreeItemId anchor_;
  wxTreeItemId caret_;
};

// The one folder tree, from its first update to its destruction; null otherwise.
CLHTreeView* TheTreeView();

}  // namespace lh::console
