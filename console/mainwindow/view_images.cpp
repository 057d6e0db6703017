/*
 * Paints the device, folder and sort-arrow pictures with plain shapes into memory bitmaps, so no
 * image resource is loaded. A device picture is two layers on a white ground: the glyph of its
 * family in columns 0 to 31 and the mark of its state from column 32 on. The tree takes a list
 * picture and cuts the mark off, so both views show the same glyph. White stands for transparent
 * until WithWhiteMask turns it into a real mask.
 */
#include "mainwindow/view_images.hpp"

#include <wx/dcmemory.h>
#include <wx/image.h>

namespace lh::console {

namespace {

enum class Family { kDeviceServer, kSwitch, kAmbrelle, kIoLinkMaster, kOther };
enum class Mark { kOnLine, kOffLine, kSecured, kFlashing };

struct ListPictureSpec {
  Family family;
  Mark mark;
};

// In the order of the list's image list.
constexpr ListPictureSpec kListPictures[kListImageCount] = {
    {Family::kDeviceServer, Mark::kOnLine},   {Family::kDeviceServer, Mark::kOffLine},
    {Family::kDeviceServer, Mark::kSecured},  {Family::kSwitch, Mark::kOnLine},
    {Family::kSwitch, Mark::kOffLine},        {Family::kAmbrelle, Mark::kOnLine},
    {Family::kAmbrelle, Mark::kOffLine},      {Family::kIoLinkMaster, Mark::kOnLine},
    {Family::kIoLinkMaster, Mark::kOffLine},  {Family::kOther, Mark::kOnLine},
    {Family::kOther, Mark::kOffLine},         {Family::kSwitch, Mark::kFlashing},
    {Family::kIoLinkMaster, Mark::kFlashing},
};

// Tree index to the list picture whose left part it shows (index 0, the folder, has none).
constexpr int kTreeToList[kTreeImageCount] = {-1, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10};

const wxColour kPortColour(250, 250, 250);  // near white: white itself is transparent
const wxColour kOffBody(150, 150, 150);
const wxColour kOffDetail(110, 110, 110);

wxColour BodyColour(Family f, bool off) {
  if (off) return kOffBody;
  switch (f) {
    case Family::kDeviceServer: return {0, 90, 170};
    case Family::kSwitch: return {80, 80, 90};
    case Family::kAmbrelle: return {225, 125, 0};
    case Family::kIoLinkMaster: return {0, 120, 120};
    case Family::kOther: return {120, 60, 150};
  }
  return kOffBody;
}

// Pen and brush get the same colour, so a shape has no outline of another tint. Both stay set on
// the dc until they are set again, so each change of colour needs its own call.
void Fill(wxDC& dc, const wxColour& c) {
  dc.SetPen(wxPen(c));
  dc.SetBrush(wxBrush(c));
}

void DrawGlyph(wxDC& dc, Family f, bool off) {
  const wxColour body = BodyColour(f, off);
  switch (f) {
    case Family::kDeviceServer:
      Fill(dc, body);
      dc.DrawRoundedRectangle(2, 3, 27, 10, 2);
      Fill(dc, kPortColour);
      dc.DrawRectangle(20, 6, 3, 4);
      dc.DrawRectangle(25, 6, 3, 4);
      Fill(dc, off ? kOffDetail : wxColour(0, 200, 0));
      dc.DrawRectangle(5, 6, 2, 2);
      break;
    case Family::kSwitch:
      Fill(dc, body);
      dc.DrawRectangle(1, 4, 30, 8);
      Fill(dc, off ? kOffDetail : wxColour(120, 220, 120));
      // Ports 3 wide at a step of 4 leave a gap of one column. x runs 4, 8 and so on to 28, which
      // makes seven ports, the last ending with the body at column 30.
      for (int x = 4; x < 30; x += 4) dc.DrawRectangle(x, 6, 3, 4);
      break;
    case Family::kAmbrelle:
      Fill(dc, body);
      dc.DrawEllipse(4, 2, 24, 12);
      Fill(dc, kPortColour);
      dc.DrawEllipse(13, 6, 6, 4);
      break;
    case Family::kIoLinkMaster:
      Fill(dc, body);
      dc.DrawRectangle(3, 2, 26, 12);
      Fill(dc, off ? kOffDetail : wxColour(240, 200, 0));
      for (int x = 6; x < 28; x += 6) dc.DrawCircle(x + 1, 8, 2);
      break;
    case Family::kOther:
      Fill(dc, body);
      dc.DrawRectangle(6, 2, 20, 12);
      Fill(dc, kPortColour);
      dc.DrawRectangle(10, 5, 12, 2);
      dc.DrawRectangle(10, 9, 8, 2);
      break;
  }
  if (off) {
    // A red cross over the glyph, so the tree (which shows only this part) tells OFF-LINE apart.
    dc.SetPen(wxPen(wxColour(200, 0, 0), 2));
    dc.DrawLine(22, 3, 30, 13);
    dc.DrawLine(30, 3, 22, 13);
  }
}

// Everything here stays at column 32 or beyond, since TreePicture keeps columns 0 to 31 and a mark
// reaching into them would show up in the tree.
void DrawMark(wxDC& dc, Mark m) {
  switch (m) {
    case Mark::kOnLine:
      Fill(dc, wxColour(0, 160, 0));
      dc.DrawCircle(39, 8, 5);
      break;
    case Mark::kOffLine:
      Fill(dc, wxColour(200, 0, 0));
      dc.DrawCircle(39, 8, 5);
      break;
    case Mark::kSecured:
      dc.SetPen(wxPen(wxColour(150, 110, 0), 2));
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.DrawEllipticArc(35, 2, 8, 8, 0, 180);
      Fill(dc, wxColour(210, 160, 0));
      dc.DrawRectangle(34, 7, 10, 8);
      break;
    case Mark::kFlashing:
      dc.SetPen(wxPen(wxColour(230, 180, 0)));
      dc.DrawLine(39, 0, 39, 16);
      dc.DrawLine(32, 8, 47, 8);
      dc.DrawLine(34, 3, 45, 14);
      dc.DrawLine(45, 3, 34, 14);
      Fill(dc, wxColour(255, 220, 0));
      dc.DrawCircle(39, 8, 4);
      break;
  }
}

wxBitmap Blank(int width, int height) {
  wxBitmap bmp(width, height, 24);
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(*wxWHITE));
  dc.Clear();
  return bmp;
}

}  // namespace

wxColour PictureTransparentColour() { return *wxWHITE; }

wxBitmap ListDevicePicture(int index) {
  wxBitmap bmp = Blank(kListImageWidth, kImageHeight);
  // An index outside the table gives the blank picture, which turns fully transparent once masked.
  if (index < 0 || index >= kListImageCount) return bmp;
  const ListPictureSpec& spec = kListPictures[index];
  wxMemoryDC dc(bmp);
  DrawGlyph(dc, spec.family, spec.mark == Mark::kOffLine);
  DrawMark(dc, spec.mark);
  // The bitmap is taken out of the dc before it is returned, as one still selected into a dc must
  // not be used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

wxBitmap TreePicture(int index) {
  // Index 0 is kept out, as its table entry of -1 is no list index. Index 2 leads to list picture
  // 1 and index 3 to list picture 3: list picture 2, the secured device server, has no tree form.
  if (index > 0 && index < kTreeImageCount) {
    return ListDevicePicture(kTreeToList[index]).GetSubBitmap(wxRect(0, 0, kTreeImageWidth, kImageHeight));
  }
  wxBitmap bmp = Blank(kTreeImageWidth, kImageHeight);
  if (index != 0) return bmp;
  wxMemoryDC dc(bmp);
  Fill(dc, wxColour(200, 150, 30));
  dc.DrawRectangle(4, 2, 10, 3);
  Fill(dc, wxColour(240, 200, 70));
  dc.DrawRectangle(4, 4, 24, 11);
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

wxBitmap SortTriangle(int index) {
  wxBitmap bmp = Blank(16, 16);
  wxMemoryDC dc(bmp);
  Fill(dc, wxColour(70, 70, 70));
  const wxPoint up[] = {{3, 11}, {12, 11}, {7, 4}, {8, 4}};
  const wxPoint down[] = {{3, 4}, {12, 4}, {8, 11}, {7, 11}};
  dc.DrawPolygon(4, index == 0 ? up : down);
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

// The mask takes exact white and nothing near it, so the ports at 250, 250, 250 stay opaque.
wxBitmap WithWhiteMask(const wxBitmap& picture) {
  wxImage img = picture.ConvertToImage();
  img.SetMaskColour(255, 255, 255);
  return wxBitmap(img);
}

}  // namespace lh::console
