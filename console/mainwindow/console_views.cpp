/*
 * Builds and updates the two detail panes: a picture on top, a summary in the tree pane only, and
 * a notes box below. The base class does the layout, picture choice and drawing, while the derived
 * constructors create the text boxes. A pane becomes reachable through the file-level pointers
 * only in its deferred first update, and its destructor clears them again. Callers should set the
 * picture before the notes, because the list pane's notes box copies the picture's visibility.
 */
#include "mainwindow/console_views.hpp"

#include "core/views/detail_panes.hpp"
#include "shared/device_pictures.hpp"

#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

namespace lh::console {
namespace {

// Set in OnInitialUpdate and cleared in the destructor; the panes are owned by their parent
// windows, not by these pointers.
CLHTreeDetailsView* treePane = nullptr;
CLHListDetailsView* listPane = nullptr;

constexpr int kPictureId = 1003;
constexpr int kNotesId = 1112;
constexpr int kSummaryId = 1399;

wxBitmap BannerPicture(const wxSize& size) {
  // The minimum of 8 pixels keeps the bitmap valid when the control has almost no size.
  wxBitmap bmp(std::max(8, size.x), std::max(8, size.y), 24);
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(wxColour(28, 52, 84)));
  dc.Clear();
  const int r = std::max(4, std::min(size.y / 4, size.x / 10));
  dc.SetPen(wxPen(wxColour(240, 180, 60), 3));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawCircle(r + 8, size.y / 2, r);
  const int left = 2 * r + 16;
  const int room = std::max(8, size.x - left - 6);
  // The largest type at which each line fits the room beside the lantern.
  const auto fitted = [&dc, room](const wxString& text, int points, bool bold) {
    // Shrinks one point at a time and stops at 6, so in a very narrow pane the text may still be
    // wider than the room. The font set last stays in the device context for the DrawText that
    // follows.
    for (; points > 5; --points) {
      wxFontInfo info(points);
      info.Family(wxFONTFAMILY_SWISS).Bold(bold);
      dc.SetFont(wxFont(info));
      if (dc.GetTextExtent(text).x <= room) break;
    }
  };
  dc.SetTextForeground(*wxWHITE);
  fitted("Lanterhold", std::max(8, size.y / 6), true);
  dc.DrawText("Lanterhold", left, size.y / 2 - dc.GetCharHeight());
  fitted("Device management console", std::max(6, size.y / 12), false);
  dc.DrawText("Device management console", left, size.y / 2 + 4);
  // The bitmap has to be released from the device context before it is handed to a control.
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

// The texts are built with "\r\n" line ends; the text controls take "\n".
wxString BoxText(const std::string& text) {
  wxString s = wxString::FromUTF8(text);
  s.Replace("\r\n", "\n");
  return s;
}

}  // namespace

ConsoleViews& TheViews() {
  static ConsoleViews views;
  return views;
}

CLHTreeDetailsView* TheTreeDetailsView() { return treePane; }
CLHListDetailsView* TheListDetailsView() { return listPane; }

CDetailsPaneBase::CDetailsPaneBase(wxWindow* parent, bool listPane, const AppSettings* settings)
    : wxPanel(parent, wxID_ANY), listPane_(listPane), settings_(settings) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  const wxSize pic = ConvertDialogToPixels(wxSize(144, 85));
  picture_ = new wxStaticBitmap(this, kPictureId, wxBitmap(pic.x, pic.y, 24), wxPoint(0, 0), pic);
  // The pane lays its controls out itself; their first sizes are no minimum.
  picture_->SetMinSize(wxSize(1, 1));
  Bind(wxEVT_SIZE, &CDetailsPaneBase::OnSize, this);
  // The first update comes once the window exists; until then the main window's calls find no pane.
  CallAfter([this] { OnInitialUpdate(); });
}

CDetailsPaneBase::~CDetailsPaneBase() {
  // Only the pane's own registration is cleared, so destroying a pane that was never registered,
  // or has been replaced, leaves the current one in place.
  if (treePane == this) treePane = nullptr;
  if (listPane == this) listPane = nullptr;
}

wxTextCtrl* CDetailsPaneBase::MakeBox(const wxPoint& pos, const wxSize& size) {
  auto* box = new wxTextCtrl(this, wxID_ANY, "", pos, size, wxTE_MULTILINE | wxTE_READONLY);
  box->SetMinSize(wxSize(1, 1));
  // The boxes show no context menu.
  box->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  box->Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  box->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
  return box;
}

void CDetailsPaneBase::OnInitialUpdate() {
  // Guards the registration and the window growth against a second call.
  if (registered_) return;
  registered_ = true;
  if (settings_ && settings_->SaveSettingsOnExitAtStart) {
    if (wxWindow* top = wxGetTopLevelParent(this)) {
      // The layout must be current before sizes are compared. The window then grows by the
      // shortfall only: a pane needing 300 by 500 with 320 by 450 available adds nothing to the
      // width and 50 to the height.
      top->Layout();
      const wxSize need = GetBestSize();
      const wxSize have = GetClientSize();
      if (need.x > have.x || need.y > have.y) {
        wxSize grow = top->GetSize();
        grow.IncBy(std::max(0, need.x - have.x), std::max(0, need.y - have.y));
        top->SetSize(grow);
      }
    }
  }
  if (listPane_) {
    // The cast relies on each derived constructor passing the flag that matches its class.
    listPane = static_cast<CLHListDetailsView*>(this);
  } else {
    treePane = static_cast<CLHTreeDetailsView*>(this);
  }
}

void CDetailsPaneBase::ShowPicture(const std::string& model, const std::string& serial, std::int32_t kind) {
  const DetailPicture choice = ChooseDetailPicture(model, serial, kind);
  // Only the tree pane draws the banner; for the same choice the list pane takes the picture id
  // instead.
  if (choice.banner && !listPane_) {
    pictureShown_ = -1;
  } else {
    pictureShown_ = choice.id;
  }
  RenderPicture();
  // The list pane hides its picture when the id is 0; the tree pane keeps its picture control
  // visible.
  picture_->Show(!listPane_ || pictureShown_ != 0);
  Refresh();
}

void CDetailsPaneBase::RenderPicture() {
  const wxSize size = picture_->GetSize();
  // Too small to draw in; OnSize renders again once the control's size changes.
  if (size.x < 8 || size.y < 8) return;
  if (pictureShown_ == -1) {
    picture_->SetBitmap(BannerPicture(size));
  } else if (pictureShown_ != 0) {
    wxBitmap bmp = LoadDevicePicture(pictureShown_, size);
    // A picture that cannot be loaded is replaced by a plain bitmap of the same size, so the
    // previous device's picture does not stay.
    picture_->SetBitmap(bmp.IsOk() ? bmp : wxBitmap(size.x, size.y, 24));
  }
}

void CDetailsPaneBase::ShowNotes(const std::string& storedText) {
  notes_->ChangeValue(BoxText(DetailNotesText(storedText)));
  // Follows the visibility ShowPicture has just set, so the list pane shows both or neither.
  if (listPane_) notes_->Show(picture_->IsShown());
}

void CDetailsPaneBase::OnSize(wxSizeEvent& event) {
  event.Skip();
  const wxSize client = GetClientSize();
  // Size events can arrive before the derived constructor has created the notes box.
  if (client.x < 8 || !notes_) return;
  // The picture fills the pane's width at the form's proportions, up to its own height.
  const wxSize form = ConvertDialogToPixels(wxSize(144, 85));
  // Width 288 gives 288 * 85 / 144 = 170 pixels, unless the form's own height is lower.
  const int picH = std::min(form.y, client.x * 85 / 144);
  if (picture_->GetSize() != wxSize(client.x, picH)) {
    picture_->SetSize(0, 0, client.x, picH);
    RenderPicture();
  }
  int top = picH + 2;
  if (wxTextCtrl* summary = SummaryControl()) {
    // The summary may take half of what is left below the picture, but at least three text lines;
    // the form height caps it after that.
    const int room = std::max(3 * GetCharHeight(), (client.y - top - 8) / 2);
    const int height = std::min(ConvertDialogToPixels(wxSize(0, 74)).y, room);
    summary->SetSize(0, top, client.x, height);
    top += height + 2;
  }
  // The notes box reaches down to the pane's bottom, never shorter than 100 pixels.
  if (client.x <= 200) return;
  // With top at 400, a pane 800 high gives 795 - 400 = 395 pixels; one 450 high gives the minimum
  // of 100, and the box then runs past the bottom edge.
  notes_->SetSize(0, top, client.x, std::max(top + 100, client.y - 5) - top);
}

CLHTreeDetailsView::CLHTreeDetailsView(wxWindow* parent, const AppSettings* settings)
    : CDetailsPaneBase(parent, false, settings) {
  const wxSize pic = picture_->GetSize();
  const wxSize sum = ConvertDialogToPixels(wxSize(144, 74));
  const wxSize notes = ConvertDialogToPixels(wxSize(144, 45));
  summary_ = MakeBox(wxPoint(0, pic.y + 2), sum);
  summary_->SetId(kSummaryId);
  notes_ = MakeBox(wxPoint(0, pic.y + sum.y + 4), notes);
  notes_->SetId(kNotesId);
  // The banner stands until the first ShowPicture call; -1 makes RenderPicture redraw it after a
  // resize.
  picture_->SetBitmap(BannerPicture(pic));
  pictureShown_ = -1;
}

wxTextCtrl* CLHTreeDetailsView::SummaryControl() const { return summary_; }

void CLHTreeDetailsView::OnInitialUpdate() {
  // The base registers the pane first; both boxes then start out empty.
  CDetailsPaneBase::OnInitialUpdate();
  summary_->ChangeValue("");
  ShowNotes("");
}

void CLHTreeDetailsView::ShowSummary(const std::optional<DeviceRecord>& row) {
  summary_->ChangeValue(BoxText(DetailSummaryText(row)));
}

CLHListDetailsView::CLHListDetailsView(wxWindow* parent, const AppSettings* settings)
    : CDetailsPaneBase(parent, true, settings) {
  const wxSize pic = picture_->GetSize();
  const wxSize pane = ConvertDialogToPixels(wxSize(144, 171));
  notes_ = MakeBox(wxPoint(0, pic.y + 2), wxSize(pic.x, pane.y - pic.y - 2));
  notes_->SetId(kNotesId);
  // Both controls stay hidden until ShowPicture finds a picture and ShowNotes follows it.
  picture_->Hide();
  notes_->Hide();
}

}  // namespace lh::console
