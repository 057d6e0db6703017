#include "vexo_print.hpp"

#include "view_text.hpp"

#include <wx/dc.h>
#include <wx/font.h>

#include <algorithm>

namespace lh::vexo2 {
namespace {

// Fixed pitch: the columns of the table stay under each other.
wxFont ReportFont() { return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_TELETYPE)); }

// Between the paper's edges and the lines: room for a printer's unprintable border (the
// origin is the paper's corner here, not the printable area's).
constexpr int kSideMarginMM = 15;

}  // namespace

CVexoPrintout::CVexoPrintout(std::vector<std::string> lines)
    : wxPrintout("Ellisward Report"), lines_(std::move(lines)) {}

void CVexoPrintout::Layout(wxDC& dc) {
  // Logical units of screen size, so the 8-point font keeps its look on every printer.
  MapScreenSizeToPage();
  dc.SetFont(ReportFont());
  const wxRect page = GetLogicalPageRect();
  wxCoord w = 0, h = 0, descent = 0, leading = 0;
  dc.GetTextExtent("Xg", &w, &h, &descent, &leading);
  lineHeight_ = std::max(h + leading, 1);
  linesPerPage_ = std::max(page.height / lineHeight_ - 10, 1);
  int widthMM = 0, heightMM = 0;
  GetPageSizeMM(&widthMM, &heightMM);
  margin_ = widthMM > 0 ? page.width * kSideMarginMM / widthMM : 10;
  // As many characters as the width between the margins holds, measured on a long run of them.
  const int usable = std::max(page.width - 2 * margin_, 1);
  constexpr int kSample = 100;
  const wxCoord sample = std::max(dc.GetTextExtent(wxString('0', kSample)).x, 1);
  int chars = std::max(static_cast<int>(static_cast<long long>(usable) * kSample / sample), 1);
  while (chars > 1 && dc.GetTextExtent(wxString('0', chars)).x > usable) --chars;
  wrapped_ = WrapLines(lines_, chars);
  pages_ = std::max(1, static_cast<int>((wrapped_.size() + linesPerPage_ - 1) / linesPerPage_));
}

void CVexoPrintout::OnPreparePrinting() {
  if (wxDC* dc = GetDC()) Layout(*dc);
}

bool CVexoPrintout::HasPage(int page) { return page >= 1 && page <= pages_; }

void CVexoPrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) {
  *minPage = *pageFrom = 1;
  *maxPage = *pageTo = pages_;
}

bool CVexoPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (!dc) return false;
  Layout(*dc);
  const wxRect area = GetLogicalPageRect();
  dc->SetTextForeground(*wxBLACK);
  const wxString title = GetTitle();
  const wxSize titleSize = dc->GetTextExtent(title);
  dc->DrawText(title, area.x + (area.width - titleSize.x) / 2, area.y + 20);
  const std::size_t first = static_cast<std::size_t>(page - 1) * linesPerPage_;
  for (int i = 0; i < linesPerPage_ && first + i < wrapped_.size(); ++i)
    dc->DrawText(wxString::FromUTF8(wrapped_[first + i]), area.x + margin_, area.y + (5 + i) * lineHeight_);
  const wxString footer = wxString::Format("%2d / %2d", page, pages_);
  const wxSize footerSize = dc->GetTextExtent(footer);
  dc->DrawText(footer, area.x + (area.width - footerSize.x) / 2, area.y + (linesPerPage_ + 8) * lineHeight_);
  return true;
}

}  // namespace lh::vexo2
