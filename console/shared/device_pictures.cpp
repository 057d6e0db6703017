/*
 * Supplies a bitmap for a picture id, from a PNG file if one loads and otherwise by drawing the
 * unit. Drawing works from the outside in: the body rectangle comes from the bitmap size, the name
 * band from the body, and the connector grid from what is left below the band. All of it is
 * integer arithmetic with lower limits, so tiny sizes still give positive widths and heights.
 */
#include "shared/device_pictures.hpp"

#include "core/base/console_helpers.hpp"

#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>

namespace lh::console {
namespace {

wxColour BodyColour(PictureFamily family) {
  switch (family) {
    case PictureFamily::kDeviceServer: return wxColour(40, 70, 110);
    case PictureFamily::kAmbrelle: return wxColour(100, 60, 120);
    case PictureFamily::kSwitch: return wxColour(30, 100, 70);
    case PictureFamily::kIoLink: return wxColour(200, 110, 20);
    case PictureFamily::kOtherHardware: return wxColour(100, 100, 100);
  }
  // Reached only by a value outside the cases above; it gets the same grey as other hardware.
  return wxColour(100, 100, 100);
}

wxRect BodyRect(const wxSize& size) {
  // The margin is a twentieth of the shorter side but at least 2: a 200 x 100 picture gets 5, so
  // its body is 190 x 90 at (5, 5).
  const int margin = std::max(2, std::min(size.x, size.y) / 20);
  return wxRect(margin, margin, std::max(1, size.x - 2 * margin), std::max(1, size.y - 2 * margin));
}

// Text band at the top of the body for the name.
int NameBandHeight(const wxRect& body) { return std::max(10, body.height / 4); }

}  // namespace

wxColour PictureConnectorColour() { return wxColour(20, 20, 20); }

std::vector<wxRect> PictureConnectorRects(const PictureSubject& subject, const wxSize& size) {
  std::vector<wxRect> rects;
  // The general view shows no connectors whatever the port count, and a negative count is treated
  // as zero.
  const int count = subject.view == PictureView::kGeneral ? 0 : std::max(0, subject.portCount);
  if (count == 0) return rects;
  const wxRect body = BodyRect(size);
  const int band = NameBandHeight(body);
  const wxRect area(body.x + 4, body.y + band + 2, body.width - 8, body.height - band - 6);
  const int rows = count > 8 ? 2 : 1;
  // Rounds up, so an odd count leaves the gap at the end of the second row: 9 ports give 5
  // columns, with 5 connectors above and 4 below.
  const int cols = (count + rows - 1) / rows;
  const int cellW = std::max(3, area.width / cols);
  const int cellH = std::max(3, area.height / rows);
  // Connectors keep a gap between them so each one stands alone.
  const int w = std::max(2, std::min(cellW * 3 / 4, cellH * 3 / 2));
  // Height never exceeds width. For 16 ports at 200 x 100 the area is 182 x 62, the cells are 22 x
  // 31 and each connector is 16 x 16, the first at (12, 36).
  const int h = std::max(2, std::min(cellH * 3 / 4, w));
  for (int i = 0; i < count; ++i) {
    const int r = i / cols;
    const int c = i % cols;
    const int x = area.x + c * cellW + (cellW - w) / 2;
    const int y = area.y + r * cellH + (cellH - h) / 2;
    rects.emplace_back(x, y, w, h);
  }
  return rects;
}

wxBitmap DrawDevicePicture(const PictureSubject& subject, const wxSize& size) {
  wxBitmap bmp(std::max(8, size.x), std::max(8, size.y), 24);
  wxMemoryDC dc(bmp);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();

  const wxRect body = BodyRect(bmp.GetSize());
  dc.SetPen(wxPen(BodyColour(subject.family), 2));
  dc.SetBrush(wxBrush(wxColour(225, 228, 232)));
  dc.DrawRoundedRectangle(body, std::min(body.width, body.height) / 12.0);

  dc.SetPen(wxPen(PictureConnectorColour(), 1));
  dc.SetBrush(wxBrush(PictureConnectorColour()));
  // The rectangles are computed from the bitmap's real size, which is at least 8 x 8, and not from
  // the size asked for, so they match the body drawn above.
  for (const wxRect& r : PictureConnectorRects(subject, bmp.GetSize())) {
    switch (subject.family) {
      case PictureFamily::kIoLink:
        dc.DrawEllipse(r);  // M12 sockets
        break;
      case PictureFamily::kDeviceServer:
      case PictureFamily::kAmbrelle: {
        // D-sub serial connectors: a trapezoid.
        const int inset = r.width / 8;
        const wxPoint pts[] = {{r.x, r.y},
                               {r.x + r.width - 1, r.y},
                               {r.x + r.width - 1 - inset, r.y + r.height - 1},
                               {r.x + inset, r.y + r.height - 1}};
        dc.DrawPolygon(4, pts);
        break;
      }
      default:
        dc.DrawRectangle(r);  // RJ45 jacks
        break;
    }
  }

  const int band = NameBandHeight(body);
  const int room = body.width - 8;
  dc.SetTextForeground(BodyColour(subject.family));
  // The long name in the largest font that fits the band, down to a readable size; else the
  // model code; only a code that still does not fit is shortened.
  const int largest = std::max(6, band * 2 / 3);
  // A small band can push the largest size below 9, and then only that size is tried: a band of 22
  // tries 14 down to 9, a band of 10 only 6.
  const int smallest = std::min(9, largest);
  // Leaves its last font selected in the DC, the one that fits or else the smallest. The
  // shortening loop and the final DrawText rely on that.
  const auto fits = [&](const wxString& text) {
    for (int points = largest; points >= smallest; --points) {
      dc.SetFont(wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS).Bold()));
      if (dc.GetTextExtent(text).x <= room) return true;
    }
    return false;
  };
  wxString label = wxString::FromUTF8(subject.longName);
  if (label.empty() || !fits(label)) {
    label = wxString::FromUTF8(subject.code.empty() ? subject.longName : subject.code);
    if (!fits(label)) {
      while (label.length() > 1 && dc.GetTextExtent(label).x > room) label.RemoveLast();
    }
  }
  dc.DrawText(label, body.x + 4, body.y + std::max(1, (band - dc.GetCharHeight()) / 2 + 1));
  // Takes the bitmap out of the DC before it is handed back, so the finished picture is no longer
  // tied to a drawing context.
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

wxBitmap LoadDevicePicture(int pictureId, const wxSize& size, const std::string& pictureFolder) {
  const std::string folder = pictureFolder.empty() ? ProgramFolder() + "/pictures" : pictureFolder;
  const wxString file = wxString::FromUTF8(folder) + wxString::Format("/%d.png", pictureId);
  if (wxFileName::FileExists(file)) {
    // The PNG handler is registered only if absent, so repeated calls do not add it again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage img;
    // A file that exists but does not load falls through to the drawn picture. A width or height
    // of zero or less keeps the file's own size.
    if (img.LoadFile(file, wxBITMAP_TYPE_PNG) && img.IsOk()) {
      if (size.x > 0 && size.y > 0 && img.GetSize() != size) img.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
      return wxBitmap(img);
    }
  }
  PictureSubject subject;
  if (!DescribePicture(pictureId, &subject)) return wxNullBitmap;
  return DrawDevicePicture(subject, size);
}

}  // namespace lh::console
