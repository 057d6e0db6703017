#include "console_views.hpp"

#include "detail_panes.hpp"
#include "device_pictures.hpp"

#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

namespace lh::console {
namespace {

CLHTreeDetailsView* treePane = nullptr;
CLHListDetailsView* listPane = nullptr;

constexpr int kPictureId = 1003;
constexpr int kNotesId = 1112;
constexpr int kSummaryId = 1399;

wxBitmap BannerPicture(const wxSize& size) {
  wxBitmap bmp(std::max(8, size.x), std::max(8, size.y), 24);
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(wxColour(28, 52, 84)));
  dc.Clear();
  dc.SetPen(wxPen(wxColour(240, 180, 60), 3));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const int r = std::max(6, size.y / 4);
  dc.DrawCircle(r + 10, size.y / 2, r);
  dc.SetTextForeground(*wxWHITE);
  wxFont font(wxFontInfo(std::max(8, size.y / 6)).Family(wxFONTFAMILY_SWISS).Bold());
  dc.SetFont(font);
  dc.DrawText("Lanterhold", 2 * r + 20, size.y / 2 - dc.GetCharHeight());
  dc.SetFont(wxFontInfo(std::max(6, size.y / 12)).Family(wxFONTFAMILY_SWISS));
  dc.DrawText("Device management console", 2 * r + 20, size.y / 2 + 4);
  dc.SelectObject(wxNullBitmap);
  return bmp;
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
  Bind(wxEVT_SIZE, &CDetailsPaneBase::OnSize, this);
  // The first update comes once the window exists; until then the main window's calls find no pane.
  CallAfter([this] { OnInitialUpdate(); });
}

CDetailsPaneBase::~CDetailsPaneBase() {
  if (treePane == this) treePane = nullptr;
  if (listPane == this) listPane = nullptr;
}

wxTextCtrl* CDetailsPaneBase::MakeBox(const wxPoint& pos, const wxSize& size) {
  auto* box = new wxTextCtrl(this, wxID_ANY, "", pos, size, wxTE_MULTILINE | wxTE_READONLY);
  // The boxes show no context menu.
  box->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  box->Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  box->Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
  return box;
}

void CDetailsPaneBase::OnInitialUpdate() {
  if (registered_) return;
  registered_ = true;
  if (settings_ && settings_->SaveSettingsOnExitAtStart) {
    if (wxWindow* top = wxGetTopLevelParent(this)) {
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
    listPane = static_cast<CLHListDetailsView*>(this);
  } else {
    treePane = static_cast<CLHTreeDetailsView*>(this);
  }
}

void CDetailsPaneBase::ShowPicture(const std::string& model, const std::string& serial, std::int32_t kind) {
  const DetailPicture choice = ChooseDetailPicture(model, serial, kind);
  const wxSize size = picture_->GetSize();
  if (choice.banner && !listPane_) {
    picture_->SetBitmap(BannerPicture(size));
    pictureShown_ = -1;
  } else if (choice.id != 0) {
    wxBitmap bmp = LoadDevicePicture(choice.id, size);
    picture_->SetBitmap(bmp.IsOk() ? bmp : wxBitmap(size.x, size.y, 24));
    pictureShown_ = choice.id;
  } else {
    pictureShown_ = 0;
  }
  picture_->Show(!listPane_ || pictureShown_ != 0);
  Refresh();
}

void CDetailsPaneBase::ShowNotes(const std::string& storedText) {
  notes_->ChangeValue(wxString::FromUTF8(DetailNotesText(storedText)));
  if (listPane_) notes_->Show(picture_->IsShown());
}

void CDetailsPaneBase::OnSize(wxSizeEvent& event) {
  event.Skip();
  const wxSize client = GetClientSize();
  if (client.x <= 200 || !notes_) return;
  // The notes box keeps its top, left and width and reaches down to the pane's bottom.
  const wxRect r = notes_->GetRect();
  const int bottom = std::max(r.y + 100, client.y - 5);
  notes_->SetSize(r.x, r.y, r.width, bottom - r.y);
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
  picture_->SetBitmap(BannerPicture(pic));
  pictureShown_ = -1;
}

void CLHTreeDetailsView::OnInitialUpdate() {
  CDetailsPaneBase::OnInitialUpdate();
  summary_->ChangeValue("");
  ShowNotes("");
}

void CLHTreeDetailsView::ShowSummary(const std::optional<DeviceRecord>& row) {
  summary_->ChangeValue(wxString::FromUTF8(DetailSummaryText(row)));
}

CLHListDetailsView::CLHListDetailsView(wxWindow* parent, const AppSettings* settings)
    : CDetailsPaneBase(parent, true, settings) {
  const wxSize pic = picture_->GetSize();
  const wxSize pane = ConvertDialogToPixels(wxSize(144, 171));
  notes_ = MakeBox(wxPoint(0, pic.y + 2), wxSize(pic.x, pane.y - pic.y - 2));
  notes_->SetId(kNotesId);
  picture_->Hide();
  notes_->Hide();
}

}  // namespace lh::console
