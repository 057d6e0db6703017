// Moving devices and folders by dragging rows of the device list or items of the folder tree
// onto a node of the tree. The views report the start; the main window then owns the drag:
// it holds the mouse, shows the drag image beside the pointer, highlights the target in the
// tree and, on release, moves every dragged node through the device table, whose placement
// rules decide what may go where.
#pragma once

#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/treebase.h>

class wxFrame;
class wxMouseEvent;
class wxMouseCaptureLostEvent;
class wxPopupWindow;
class wxWindow;

namespace lh::console {

class CMainFrame;

// Offset of the drag image from the pointer: the image's left edge lies this far right of it.
inline constexpr int kDragImageOffsetX = 200;

// The picture of a drag of several items.
wxBitmap MultipleItemsDragPicture();

class CDragDrop {
 public:
  explicit CDragDrop(CMainFrame& frame);
  ~CDragDrop();
  CDragDrop(const CDragDrop&) = delete;
  CDragDrop& operator=(const CDragDrop&) = delete;

  void BeginListDrag();
  void BeginTreeDrag();
  // Mouse positions in screen coordinates.
  void OnMouseMove(const wxPoint& screen);
  void OnLButtonUp(const wxPoint& screen);
  void DropOnTree(const wxPoint& screen);
  void EndDrag(bool finishImage);

  bool Dragging() const { return draggedTreeItem_.IsOk() || listDrag_; }
  bool ListDrag() const { return listDrag_; }
  wxTreeItemId DraggedTreeItem() const { return draggedTreeItem_; }
  // The tree item highlighted as the drop target; none while there is none.
  wxTreeItemId DropTarget() const { return dropTarget_; }
  // The image shown beside the pointer (null while no drag runs).
  wxWindow* ImageWindow() const;
  wxBitmap Image() const { return image_; }

 private:
  void StartImage(const wxBitmap& image, const wxPoint& screen);
  void Capture();
  // The window under the point is the tree, or the list.
  bool OverTree(const wxPoint& screen) const;
  bool OverList(const wxPoint& screen) const;
  void OnFrameMotion(wxMouseEvent& event);
  void OnFrameLeftUp(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);

  CMainFrame& frame_;
  wxTreeItemId draggedTreeItem_;
  wxTreeItemId dropTarget_;
  bool listDrag_ = false;
  bool captured_ = false;
  wxBitmap image_;
  wxPopupWindow* imageWindow_ = nullptr;
};

}  // namespace lh::console
