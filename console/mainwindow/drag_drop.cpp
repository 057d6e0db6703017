/*
 * Carries a drag of list rows or tree items from its start to the drop on a tree node. A start
 * method builds the picture, opens the popup that shows it, captures the mouse for the frame and
 * only then sets the members that make Dragging() true. From there the frame's motion events pick
 * and highlight a target, and the button release moves the selected nodes and refreshes list and
 * tree. A running drag finishes through EndDrag, which resets the shared state, and no new drag
 * starts before that.
 */
#include "mainwindow/drag_drop.hpp"

#include "mainwindow/main_frame.hpp"
#include "mainwindow/view_images.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/utils.h>

namespace lh::console {
namespace {

constexpr int kMultipleImageSize = 32;

// The image beside the pointer: a borderless window that draws one picture.
class DragImageWindow : public wxPopupWindow {
 public:
  DragImageWindow(wxWindow* parent, const wxBitmap& image) : wxPopupWindow(parent, wxBORDER_NONE), image_(image) {
    // wxAutoBufferedPaintDC needs this background style, and the paint handler therefore has to
    // fill the whole window itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetClientSize(image.GetSize());
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxAutoBufferedPaintDC dc(this);
      dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
      dc.Clear();
      dc.DrawBitmap(image_, 0, 0, true);
    });
  }

 private:
  wxBitmap image_;
};

// A picture and a label side by side, as a row or an item is drawn.
wxBitmap PictureWithLabel(const wxBitmap& picture, const wxString& label, const wxFont& font) {
  // A memory DC can measure text only with a bitmap selected into it; the size of this one does
  // not matter.
  wxBitmap probe(8, 8);
  wxMemoryDC measure(probe);
  measure.SetFont(font);
  const wxSize text = measure.GetTextExtent(label);
  measure.SelectObject(wxNullBitmap);
  // A picture 16 wide and 16 high with a label of 50 by 15 gives 16 + 4 + 50 + 2 = 72 by 16 + 2 =
  // 18. Without a valid picture the label starts at the left edge.
  const int pictureWidth = picture.IsOk() ? picture.GetWidth() + 4 : 0;
  const int height = std::max(text.y, picture.IsOk() ? picture.GetHeight() : 0) + 2;
  wxBitmap image(pictureWidth + text.x + 2, height, 24);
  wxMemoryDC dc(image);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  if (picture.IsOk()) dc.DrawBitmap(picture, 0, (height - picture.GetHeight()) / 2, true);
  dc.SetFont(font);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  dc.DrawText(label, pictureWidth, (height - text.y) / 2);
  dc.SelectObject(wxNullBitmap);
  return image;
}

// The views of the main window do not overlap, and nothing covers them during a drag.
bool Over(const wxWindow* view, const wxPoint& screen) {
  return view && view->IsShownOnScreen() && view->GetScreenRect().Contains(screen);
}

}  // namespace

wxBitmap MultipleItemsDragPicture() {
  // Three sheets one over another.
  wxBitmap image(kMultipleImageSize, kMultipleImageSize, 24);
  wxMemoryDC dc(image);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(wxPen(wxColour(44, 96, 140)));
  // Drawn from back to front, at offsets 12, 7 and 2, so that the front sheet covers the others.
  // The rearmost ends at 12 + 20 = 32, just inside the image's height.
  for (int i = 2; i >= 0; --i) {
    dc.SetBrush(wxBrush(i == 0 ? wxColour(255, 255, 240) : wxColour(210, 225, 240)));
    dc.DrawRectangle(2 + 5 * i, 2 + 5 * i, 18, 20);
  }
  dc.SetPen(wxPen(wxColour(120, 120, 120)));
  for (int y = 8; y <= 18; y += 4) dc.DrawLine(6, y, 16, y);
  dc.SelectObject(wxNullBitmap);
  // Pure white turns transparent; the front sheet is slightly off white and so stays opaque. The
  // bitmap must have left the DC before the mask is made from it.
  image.SetMask(new wxMask(image, *wxWHITE));
  return image;
}

CDragDrop::CDragDrop(CMainFrame& frame) : frame_(frame) {
  frame_.Bind(wxEVT_MOTION, &CDragDrop::OnFrameMotion, this);
  frame_.Bind(wxEVT_LEFT_UP, &CDragDrop::OnFrameLeftUp, this);
  frame_.Bind(wxEVT_MOUSE_CAPTURE_LOST, &CDragDrop::OnCaptureLost, this);
}

// The frame must still be alive here: ending the drag releases its mouse capture and reads its
// tree.
CDragDrop::~CDragDrop() {
  EndDrag(true);
  frame_.Unbind(wxEVT_MOTION, &CDragDrop::OnFrameMotion, this);
  frame_.Unbind(wxEVT_LEFT_UP, &CDragDrop::OnFrameLeftUp, this);
  frame_.Unbind(wxEVT_MOUSE_CAPTURE_LOST, &CDragDrop::OnCaptureLost, this);
}

wxWindow* CDragDrop::ImageWindow() const { return imageWindow_; }

void CDragDrop::StartImage(const wxBitmap& image, const wxPoint& screen) {
  image_ = image;
  // EndDrag(false) leaves its window open, so one from an earlier drag may still be here.
  if (imageWindow_) imageWindow_->Destroy();
  imageWindow_ = new DragImageWindow(&frame_, image);
  imageWindow_->Move(screen + wxPoint(kDragImageOffsetX, 0));
  imageWindow_->Show();
}

// With the capture held, motion and release reach the frame's handlers even when the pointer is
// over a child view or outside the window.
void CDragDrop::Capture() {
  if (!frame_.HasCapture()) frame_.CaptureMouse();
  captured_ = true;
}

void CDragDrop::BeginListDrag() {
  CLHListView* list = frame_.Views().list;
  if (!list || Dragging()) return;
  const std::vector<int> rows = list->SelectedRows();
  if (rows.empty()) return;
  wxBitmap image;
  if (rows.size() == 1) {
    const ListRowView& row = list->Rows()[rows.front()];
    const auto& pictures = list->Pictures();
    const wxBitmap picture =
        row.image >= 0 && row.image < static_cast<int>(pictures.size()) ? pictures[row.image] : wxBitmap();
    image = PictureWithLabel(picture, wxString::FromUTF8(row.name), list->GetFont());
  } else {
    image = MultipleItemsDragPicture();
  }
  StartImage(image, wxGetMousePosition());
  Capture();
  listDrag_ = true;
}

void CDragDrop::BeginTreeDrag() {
  CLHTreeView* tree = frame_.Views().tree;
  if (!tree || Dragging()) return;
  wxTreeItemId item = tree->Caret();
  // The caret may sit on an unselected item, while the drag moves the selection; the item taken
  // here supplies the picture for a single name.
  if (!item.IsOk() || !tree->IsSelected(item)) item = GetFirstSelectedTreeItem();
  if (!item.IsOk()) return;
  std::vector<std::string> names;
  frame_.ViewRefresh().GetSelectedTreeItemNames(names);
  if (names.empty()) return;
  wxBitmap image;
  if (names.size() == 1) {
    const wxImageList* images = tree->GetImageList();
    const int index = tree->GetItemImage(item);
    const wxBitmap picture =
        images && index >= 0 && index < images->GetImageCount() ? images->GetBitmap(index) : wxBitmap();
    image = PictureWithLabel(picture, tree->GetItemText(item), tree->GetFont());
  } else {
    image = MultipleItemsDragPicture();
  }
  if (!image.IsOk()) return;
  StartImage(image, wxGetMousePosition());
  frame_.SetFocus();
  wxRect rect;
  if (tree->GetBoundingRect(item, rect)) tree->RefreshRect(rect);
  Capture();
  draggedTreeItem_ = item;
  // Only folders may be dropped on empty tree space (they go to the top).
  bool foldersOnly = true;
  for (const std::string& name : names) {
    if (frame_.ViewRefresh().Globals().DeviceTable.GetNodeKind(name) != DeviceKind::Folder) foldersOnly = false;
  }
  // In a tree drag this flag means that the drop needs a target node. A folder dragged together
  // with a device sets it, so a release on empty tree space with no target moves nothing.
  listDrag_ = !foldersOnly;
}

bool CDragDrop::OverTree(const wxPoint& screen) const { return Over(frame_.Views().tree, screen); }

bool CDragDrop::OverList(const wxPoint& screen) const { return Over(frame_.Views().list, screen); }

void CDragDrop::OnMouseMove(const wxPoint& screen) {
  if (!Dragging()) return;
  if (imageWindow_) imageWindow_->Move(screen + wxPoint(kDragImageOffsetX, 0));
  CLHTreeView* tree = frame_.Views().tree;
  if (!tree) return;
  if (OverTree(screen) || (listDrag_ && OverList(screen))) {
    wxSetCursor(*wxSTANDARD_CURSOR);
    int flags = 0;
    const wxTreeItemId item = tree->HitTest(tree->ScreenToClient(screen), flags);
    constexpr int kOnItem = wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL;
    // Selected items are passed over, so a dragged tree item never becomes its own target. The
    // last highlighted item stays the target until another replaces it or the drag ends.
    if (item.IsOk() && (flags & kOnItem) != 0 && !tree->IsSelected(item) && item != dropTarget_) {
      if (dropTarget_.IsOk()) tree->SetItemDropHighlight(dropTarget_, false);
      tree->SetItemDropHighlight(item, true);
      dropTarget_ = item;
    }
  } else {
    wxSetCursor(wxCursor(wxCURSOR_NO_ENTRY));
    // Beyond the tree's edge the tree scrolls towards the pointer.
    const wxRect area = tree->GetScreenRect();
    // One line per motion event, so a resting pointer does not scroll. For a tree at y 100 with
    // height 200, GetBottom() is 299: a pointer beside it scrolls down from 299 and up from 99.
    if (screen.y >= area.GetBottom())
      tree->ScrollLines(1);
    else if (screen.y < area.GetTop())
      tree->ScrollLines(-1);
  }
}

void CDragDrop::OnLButtonUp(const wxPoint& screen) {
  if (Dragging()) DropOnTree(screen);
}

void CDragDrop::DropOnTree(const wxPoint& screen) {
  CLHTreeView* tree = frame_.Views().tree;
  const wxTreeItemId target = dropTarget_;
  if (tree && dropTarget_.IsOk()) tree->SetItemDropHighlight(dropTarget_, false);
  dropTarget_ = wxTreeItemId();
  // Without a target only a folders-only drag goes on, and its nodes go to the root. Any other
  // release just ends the drag below.
  if (tree && OverTree(screen) && (target.IsOk() || !listDrag_)) {
    const std::string targetName = target.IsOk() ? tree->NodeNameOfItem(target) : std::string(kRootName);
    std::vector<std::string> names;
    // The names are read at the drop, not at the start, from the view the drag came from; a valid
    // dragged item marks a tree drag.
    if (draggedTreeItem_.IsOk())
      frame_.ViewRefresh().GetSelectedTreeItemNames(names);
    else if (frame_.Views().list)
      names = frame_.Views().list->SelectedNames();
    CUIStruct& table = frame_.ViewRefresh().Globals().DeviceTable;
    for (const std::string& name : names) table.MoveNode(targetName, name);
    table.RecountChildDevices();
    // The rebuild deletes the items the drag holds: the drag ends first.
    EndDrag(true);
    frame_.ViewRefresh().RebuildDeviceList();
    frame_.ViewRefresh().RefreshTree();
  }
  // Does nothing after a drop, which has already ended the drag; it serves the releases that moved
  // nothing.
  EndDrag(true);
  frame_.Refresh(true);
  frame_.Update();
}

// Repeated calls are harmless, because the first one clears both members that Dragging() reads.
void CDragDrop::EndDrag(bool finishImage) {
  if (!Dragging()) return;
  if (finishImage && imageWindow_) {
    imageWindow_->Destroy();
    imageWindow_ = nullptr;
  }
  // wxWidgets allows a release only by the window that holds the capture, hence the second test.
  if (captured_ && frame_.HasCapture()) frame_.ReleaseMouse();
  captured_ = false;
  wxSetCursor(wxNullCursor);
  draggedTreeItem_ = wxTreeItemId();
  listDrag_ = false;
  if (CLHTreeView* tree = frame_.Views().tree; tree && dropTarget_.IsOk())
    tree->SetItemDropHighlight(dropTarget_, false);
  dropTarget_ = wxTreeItemId();
}

void CDragDrop::OnFrameMotion(wxMouseEvent& event) {
  // The event's own position is relative to the frame's client area, while OnMouseMove expects
  // screen coordinates.
  if (Dragging()) OnMouseMove(wxGetMousePosition());
  event.Skip();
}

void CDragDrop::OnFrameLeftUp(wxMouseEvent& event) {
  if (Dragging()) {
    OnLButtonUp(wxGetMousePosition());
    return;
  }
  event.Skip();
}

void CDragDrop::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Another program took the mouse: the drag ends without a move.
  captured_ = false;
  // With captured_ already cleared, EndDrag does not try to release a capture that is gone.
  EndDrag(true);
}

}  // namespace lh::console
