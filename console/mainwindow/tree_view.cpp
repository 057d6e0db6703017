#include "mainwindow/tree_view.hpp"

#include "mainwindow/status_bar.hpp"
#include "mainwindow/view_images.hpp"
#include "mainwindow/view_refresh.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace lh::console {

namespace {

CLHTreeView* gTreeView = nullptr;

constexpr int kOnItem = wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMSTATEICON;
constexpr int kBesideItem = wxTREE_HITTEST_ONITEMBUTTON | wxTREE_HITTEST_ONITEMINDENT;

}  // namespace

CLHTreeView* TheTreeView() { return gTreeView; }

CLHTreeView::CLHTreeView(wxWindow* parent, CViewRefresh& refresh, wxWindowID id)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_MULTIPLE),
      refresh_(refresh) {
  AddRoot(kRootName, -1, -1, new NodeItemData(kRootName));

  Bind(wxEVT_LEFT_DOWN, &CLHTreeView::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CLHTreeView::OnLeftUp, this);
  Bind(wxEVT_RIGHT_DOWN, &CLHTreeView::OnRightDown, this);
  Bind(wxEVT_RIGHT_UP, &CLHTreeView::OnRightUp, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &CLHTreeView::OnSelChanged, this);
  Bind(wxEVT_TREE_ITEM_EXPANDED, &CLHTreeView::OnExpansion, this);
  Bind(wxEVT_TREE_ITEM_COLLAPSED, &CLHTreeView::OnExpansion, this);
  Bind(wxEVT_TREE_ITEM_ACTIVATED, &CLHTreeView::OnActivated, this);
  Bind(wxEVT_MOTION, &CLHTreeView::OnMotion, this);
  Bind(wxEVT_KEY_DOWN, &CLHTreeView::OnKeyDown, this);
  Bind(wxEVT_SET_FOCUS, &CLHTreeView::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CLHTreeView::OnFocus, this);
  Bind(wxEVT_TREE_DELETE_ITEM, &CLHTreeView::OnDeleteItem, this);
  Bind(wxEVT_MENU, &CLHTreeView::OnMenu, this);
}

CLHTreeView::~CLHTreeView() {
  if (gTreeView == this) gTreeView = nullptr;
  if (FolderTreeControl() == this) SetFolderTreeControl(nullptr);
  // The control's own destruction deletes the items and reports it; nothing of this class
  // may answer then.
  Unbind(wxEVT_TREE_SEL_CHANGED, &CLHTreeView::OnSelChanged, this);
  Unbind(wxEVT_TREE_ITEM_EXPANDED, &CLHTreeView::OnExpansion, this);
  Unbind(wxEVT_TREE_ITEM_COLLAPSED, &CLHTreeView::OnExpansion, this);
  Unbind(wxEVT_TREE_DELETE_ITEM, &CLHTreeView::OnDeleteItem, this);
  Unbind(wxEVT_SET_FOCUS, &CLHTreeView::OnFocus, this);
  Unbind(wxEVT_KILL_FOCUS, &CLHTreeView::OnFocus, this);
}

void CLHTreeView::InitialUpdate() {
  gTreeView = this;
  SetFolderTreeControl(this);
  auto* images = new wxImageList(kTreeImageWidth, kImageHeight, true, kTreeImageCount);
  for (int i = 0; i < kTreeImageCount; ++i) images->Add(TreePicture(i), PictureTransparentColour());
  AssignImageList(images);
  SetBackgroundColour(wxColour(kBackground, kBackground, kBackground));
  UpdateSelection();
}

std::string CLHTreeView::NodeNameOfItem(const wxTreeItemId& item) const {
  if (!item.IsOk()) return {};
  const auto* data = dynamic_cast<const NodeItemData*>(GetItemData(item));
  return data ? data->Name() : std::string();
}

wxTreeItemId CLHTreeView::AppendNodeItem(const wxTreeItemId& parent, const TreeItemView& view) {
  return AppendItem(parent, wxString::FromUTF8(view.label), view.image, view.image, new NodeItemData(view.name));
}

void CLHTreeView::SetSelectedMark(const wxTreeItemId& item, bool selected) {
  if (!item.IsOk() || IsSelected(item) == selected) return;
  Quiet quiet(*this);
  // Selecting also moves the control's focus: put it back, so a mark is only a mark. (The
  // control's SetFocusedItem selects the item, so it must not be used for that.)
  const wxTreeItemId focused = GetFocusedItem();
  SelectItem(item, selected);
  if (selected && focused.IsOk() && focused != item && IsSelected(focused)) FocusSelected(focused);
}

void CLHTreeView::FocusSelected(const wxTreeItemId& item) {
  if (!item.IsOk() || GetFocusedItem() == item) return;
  Quiet quiet(*this);
  // Selecting an item is the control's one way to focus it without touching other marks.
  SelectItem(item, false);
  SelectItem(item, true);
}

void CLHTreeView::MoveCaret(const wxTreeItemId& item, bool keepOldSelected) {
  const wxTreeItemId old = caret_;
  if (old.IsOk() && old != item && !keepOldSelected) SetSelectedMark(old, false);
  if (!item.IsOk()) {
    caret_ = wxTreeItemId();
    return;
  }
  SetSelectedMark(item, true);
  FocusSelected(item);
  if (old == item) return;
  caret_ = item;
  OnCaretChanged(item);
}

void CLHTreeView::MarkRebuiltCaret(const wxTreeItemId& item) {
  // The old caret's item went with the rebuild: it must not be touched, and the same node
  // marked again is no change of the caret, so the panes keep what the commands wrote there.
  caret_ = wxTreeItemId();
  if (!item.IsOk()) return;
  SetSelectedMark(item, true);
  FocusSelected(item);
  caret_ = item;
}

std::vector<wxTreeItemId> CLHTreeView::VisibleItems() const {
  std::vector<wxTreeItemId> items;
  // Depth first, descending only into expanded items; the hidden root is not shown.
  std::vector<wxTreeItemId> stack;
  auto pushChildren = [&](const wxTreeItemId& parent) {
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = GetFirstChild(parent, cookie); c.IsOk(); c = GetNextChild(parent, cookie)) {
      children.push_back(c);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  };
  pushChildren(GetRootItem());
  while (!stack.empty()) {
    const wxTreeItemId item = stack.back();
    stack.pop_back();
    items.push_back(item);
    if (IsExpanded(item)) pushChildren(item);
  }
  return items;
}

void CLHTreeView::ClearSelection() {
  for (const wxTreeItemId& item : VisibleItems()) SetSelectedMark(item, false);
}

void CLHTreeView::SelectRange(const wxTreeItemId& anchor, const wxTreeItemId& item) {
  const std::vector<wxTreeItemId> visible = VisibleItems();
  const auto indexOf = [&](const wxTreeItemId& i) -> int {
    if (!i.IsOk()) return -1;
    const auto it = std::find(visible.begin(), visible.end(), i);
    return it == visible.end() ? -1 : static_cast<int>(it - visible.begin());
  };
  const int a = indexOf(anchor);
  const int b = indexOf(item);
  if (a < 0 && b < 0) return;
  MoveCaret(item, true);
  // From the first of the two to the second; to the last visible item when one is hidden.
  const int last = static_cast<int>(visible.size()) - 1;
  const int from = a < 0 ? b : b < 0 ? a : std::min(a, b);
  const int to = (a < 0 || b < 0) ? last : std::max(a, b);
  for (int k = 0; k <= last; ++k) SetSelectedMark(visible[k], k >= from && k <= to);
  FocusSelected(item);
}

CLHTreeView::ClickResult CLHTreeView::ClickLogic(const wxTreeItemId& item, bool shift, bool ctrl) {
  if (shift) {
    if (!anchor_.IsOk()) anchor_ = Caret();
    SelectRange(anchor_, item);
    return ClickResult::kStop;
  }
  if (ctrl) {
    const wxTreeItemId oldCaret = Caret();
    const bool oldCaretSelected = oldCaret.IsOk() && IsSelected(oldCaret);
    ClickResult result;
    if (IsSelected(item)) {
      SetSelectedMark(item, false);
      result = ClickResult::kGoOn;
    } else {
      MoveCaret(item, oldCaretSelected);
      result = ClickResult::kStop;
    }
    if (!anchor_.IsOk()) anchor_ = item;
    return result;
  }
  ClearSelection();
  SetSelectedMark(item, true);
  anchor_ = item;
  return ClickResult::kGoOn;
}

void CLHTreeView::UpdateSelection() {
  std::vector<std::string> names;
  for (wxTreeItemId i = GetFirstSelectedTreeItem(); i.IsOk(); i = GetNextSelectedTreeItem(i)) {
    names.push_back(NodeNameOfItem(i));
  }
  if (names.size() == 1) {
    refresh_.ShowTreeItemDetails(names[0]);
    refresh_.ShowTreeItemSummary(names[0]);
    refresh_.ShowTreeItemNotes(names[0]);
  } else {
    refresh_.ShowTreeItemDetails(kNoSelectionName);
    refresh_.ShowTreeItemSummary("");
    refresh_.ShowTreeItemNotes("");
  }
  std::vector<std::int32_t> kinds;
  for (const std::string& name : names) kinds.push_back(refresh_.Globals().DeviceTable.GetNodeKind(name));
  SelectionKinds = SelectionKindsText(kinds);
  refresh_.Frame().SetStatusPaneText(kPaneDeviceCount, "", true);
  refresh_.Frame().SetStatusPaneText(kPaneSelectedCount, std::to_string(names.size()), true);
}

void CLHTreeView::OnCaretChanged(const wxTreeItemId& item) {
  const std::string name = NodeNameOfItem(item);
  refresh_.ShowTreeItemDetails(name);
  refresh_.ShowTreeItemSummary(name);
  refresh_.ShowTreeItemNotes(name);
  refresh_.Frame().SetCurrentFolder(name);
  refresh_.RebuildDeviceList();
  UpdateSelection();
}

bool CLHTreeView::OnItem(const wxPoint& point, wxTreeItemId* item, int* flags) const {
  int f = 0;
  *item = HitTest(point, f);
  if (flags) *flags = f;
  return item->IsOk() && (f & kOnItem) != 0;
}

void CLHTreeView::OnLeftDown(wxMouseEvent& event) {
  refresh_.Frame().ViewActivated(this);
  wxTreeItemId item;
  int flags = 0;
  if (!OnItem(event.GetPosition(), &item, &flags)) {
    if (item.IsOk() && (flags & kBesideItem) != 0) {
      event.Skip();  // the expand button and the indent stay the control's
      return;
    }
    // Empty space, or right of a label: nothing selected, "ROOT" is the current folder. The
    // control does not see the click: it would select the row.
    SetFocus();
    ClearSelection();
    MoveCaret(wxTreeItemId(), false);
    refresh_.Frame().SetCurrentFolder(kRootName);
    UpdateSelection();
    return;
  }
  SetFocus();
  clickedItem_ = item;
  buttonDownPoint_ = event.GetPosition();
  if (!IsSelected(item)) {
    if (ClickLogic(item, event.ShiftDown(), event.ControlDown()) == ClickResult::kGoOn) MoveCaret(item, false);
    buttonDownOnSelected_ = false;
    UpdateSelection();
    return;
  }
  // On a selected item the click takes effect at the release, so that a drag of the whole
  // selection can begin first.
  buttonDownOnSelected_ = true;
  buttonDownPoint_ = event.GetPosition();
  if (Caret() != item) MoveCaret(item, true);
}

void CLHTreeView::OnLeftUp(wxMouseEvent& event) {
  const bool handled = clickedItem_.IsOk();
  if (buttonDownOnSelected_ && clickedItem_.IsOk()) {
    ClickLogic(clickedItem_, event.ShiftDown(), event.ControlDown());
    UpdateSelection();
  }
  buttonDownOnSelected_ = false;
  clickedItem_ = wxTreeItemId();
  if (!handled) event.Skip();
}

void CLHTreeView::OnRightDown(wxMouseEvent&) {
  // Handled at the release; the control's own right-click selection stays out.
}

void CLHTreeView::OnRightUp(wxMouseEvent& event) {
  refresh_.Frame().ViewActivated(this);
  wxTreeItemId item;
  if (OnItem(event.GetPosition(), &item, nullptr)) {
    if (!IsSelected(item)) MoveCaret(item, false);
    const std::string name = NodeNameOfItem(Caret());
    refresh_.Frame().SetCurrentFolder(name);
    refresh_.ShowTreeItemDetails(name);
    refresh_.ShowTreeItemSummary(name);
    refresh_.ShowTreeItemNotes(name);
  } else {
    MoveCaret(wxTreeItemId(), false);
    refresh_.Frame().SetCurrentFolder(kRootName);
    refresh_.ShowTreeItemDetails(kNoSelectionName);
    refresh_.ShowTreeItemSummary("");
    refresh_.ShowTreeItemNotes("");
  }
  std::unique_ptr<wxMenu> menu(MakeContextMenu());
  PopupMenu(menu.get());
}

void CLHTreeView::OnSelChanged(wxTreeEvent& event) {
  if (quiet_ > 0) return;
  const wxTreeItemId item = event.GetItem();
  if (!item.IsOk() || !IsSelected(item) || item == caret_) return;
  caret_ = item;
  OnCaretChanged(item);
}

void CLHTreeView::OnDeleteItem(wxTreeEvent& event) {
  const wxTreeItemId item = event.GetItem();
  for (wxTreeItemId* held : {&caret_, &anchor_, &clickedItem_}) {
    if (*held == item) *held = wxTreeItemId();
  }
  event.Skip();
}

void CLHTreeView::OnExpansion(wxTreeEvent& event) {
  if (quiet_ > 0) return;
  const wxTreeItemId item = event.GetItem();
  refresh_.Globals().DeviceTable.SetNodeExpanded(NodeNameOfItem(item), IsExpanded(item));
}

void CLHTreeView::OnActivated(wxTreeEvent& event) {
  const wxTreeItemId first = GetFirstSelectedTreeItem();
  const std::string name = first.IsOk() ? NodeNameOfItem(first) : std::string(kRootName);
  const bool folder = name == kRootName || refresh_.Globals().DeviceTable.GetNodeKind(name) == DeviceKind::Folder;
  if (!folder) refresh_.Frame().PostCommand(cmd::kProperties);
  event.Skip();  // expands or collapses as usual
}

void CLHTreeView::OnMotion(wxMouseEvent& event) {
  // The control's own drag detection never sees the presses this view takes, so it would
  // report only the first drag: a press on an item that moves far enough starts one here.
  if (!event.Dragging() || !event.LeftIsDown() || !clickedItem_.IsOk()) {
    event.Skip();
    return;
  }
  const wxPoint moved = event.GetPosition() - buttonDownPoint_;
  const int dx = std::max(wxSystemSettings::GetMetric(wxSYS_DRAG_X, this), 3);
  const int dy = std::max(wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this), 3);
  if (std::abs(moved.x) <= dx && std::abs(moved.y) <= dy) return;
  clickedItem_ = wxTreeItemId();
  buttonDownOnSelected_ = false;
  // Once the control has finished with the mouse event: the main window takes the mouse.
  CallAfter([this] { refresh_.Frame().BeginTreeDrag(); });
}

void CLHTreeView::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  switch (key) {
    case WXK_DELETE:
      if (Caret().IsOk()) refresh_.Frame().PostCommand(cmd::kDelete);
      break;
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_UP:
    case WXK_DOWN: {
      if (event.ShiftDown()) break;
      if (GetSelectedTreeItemCount() > 1) ClearSelection();
      if (key == WXK_UP || key == WXK_DOWN) {
        const wxTreeItemId caret = Caret();
        const wxTreeItemId next =
            caret.IsOk() ? (key == WXK_UP ? GetPrevVisible(caret) : GetNextVisible(caret)) : wxTreeItemId();
        if (!next.IsOk() || next == GetRootItem()) return;  // no item that way: no effect
      }
      // The caret the key leaves becomes the anchor of the next Shift-click.
      CallAfter([this] { anchor_ = Caret(); });
      break;
    }
    default: break;
  }
  event.Skip();
}

void CLHTreeView::OnFocus(wxFocusEvent& event) {
  Refresh();
  event.Skip();
}

void CLHTreeView::OnMenu(wxCommandEvent& event) {
  refresh_.RouteViewCommand(cmd::FromWx(event.GetId()), cmd::kTreeHelp);
}

wxMenu* CLHTreeView::MakeContextMenu() {
  auto* menu = new wxMenu;
  menu->Append(cmd::ToWx(cmd::kRefreshDevice), "Re&fresh Device");
  menu->Append(cmd::ToWx(cmd::kProperties), "&Properties");
  menu->Append(cmd::ToWx(cmd::kEditNotes), "&Edit Notes");
  menu->AppendSeparator();
  auto* add = new wxMenu;
  add->Append(cmd::ToWx(cmd::kAddDevice), "&Device");
  add->Append(cmd::ToWx(cmd::kAddFolder), "&Folder");
  menu->AppendSubMenu(add, "Add &New ...");
  menu->AppendSeparator();
  menu->Append(cmd::ToWx(cmd::kRename), "&Rename");
  menu->Append(cmd::ToWx(cmd::kMove), "&Move");
  menu->Append(cmd::ToWx(cmd::kDelete), "&Delete");
  menu->AppendSeparator();
  menu->Append(cmd::ToWx(cmd::kTreeHelp), "&Help ...");
  return menu;
}

}  // namespace lh::console
