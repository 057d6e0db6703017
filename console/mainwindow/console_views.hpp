// The four views of the main window's splitter: the two detail panes on the left, the tree and
// the list (tree_view.hpp, list_view.hpp) on the right.
#pragma once

#include "core/files/app_settings.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/tree_view.hpp"
#include "mainwindow/view_services.hpp"

#include <wx/panel.h>

class wxStaticBitmap;
class wxTextCtrl;

namespace lh::console {

// What both detail panes share: the picture at the top and the notes box at the bottom.
class CDetailsPaneBase : public wxPanel, public DetailPaneSink {
 public:
  void ShowPicture(const std::string& model, const std::string& serial, std::int32_t kind) override;
  void ShowNotes(const std::string& storedText) override;

  wxStaticBitmap* Picture() const { return picture_; }
  wxTextCtrl* NotesBox() const { return notes_; }
  // The picture id shown; 0 for none, -1 for the product banner.
  int PictureShown() const { return pictureShown_; }
  bool Registered() const { return registered_; }
  ~CDetailsPaneBase() override;

 protected:
  // settings: SaveSettingsOnExitAtStart asks the main window to grow to fit the pane.
  CDetailsPaneBase(wxWindow* parent, bool listPane, const AppSettings* settings);
  // The framework's first update: the pane becomes reachable.
  virtual void OnInitialUpdate();
  void OnSize(wxSizeEvent& event);
  // The picture of pictureShown_ at the picture control's size.
  void RenderPicture();
  virtual wxTextCtrl* SummaryControl() const { return nullptr; }
  wxTextCtrl* MakeBox(const wxPoint& pos, const wxSize& size);

  bool listPane_;
  const AppSettings* settings_;
  bool registered_ = false;
  int pictureShown_ = 0;
  wxStaticBitmap* picture_ = nullptr;
  wxTextCtrl* notes_ = nullptr;
};

// Upper left pane: picture, summary and notes of the tree's selection.
class CLHTreeDetailsView : public CDetailsPaneBase {
 public:
  explicit CLHTreeDetailsView(wxWindow* parent, const AppSettings* settings = nullptr);
  void ShowSummary(const std::optional<DeviceRecord>& row) override;
  wxTextCtrl* SummaryBox() const { return summary_; }

 protected:
  void OnInitialUpdate() override;
  wxTextCtrl* SummaryControl() const override;

 private:
  wxTextCtrl* summary_ = nullptr;
};

// Lower left pane: picture and notes of the list's selection.
class CLHListDetailsView : public CDetailsPaneBase {
 public:
  explicit CLHListDetailsView(wxWindow* parent, const AppSettings* settings = nullptr);
};

// The process-wide references the rest of the console reaches the views through.
struct ConsoleViews {
  CLHTreeDetailsView* treeDetails = nullptr;
  CLHListDetailsView* listDetails = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
};
ConsoleViews& TheViews();

// The detail panes once they had their first update; null before (and after they are gone).
CLHTreeDetailsView* TheTreeDetailsView();
CLHListDetailsView* TheListDetailsView();

}  // namespace lh::console
