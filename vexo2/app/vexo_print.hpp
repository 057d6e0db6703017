// The printed report of the statistics table, on wxWidgets' printing framework: the title
// "Ellisward Report", the table's lines wrapped to the page, and "page / pages" at the foot.
#pragma once

#include <wx/prntbase.h>

#include <string>
#include <vector>

namespace lh::vexo2 {

class CVexoPrintout : public wxPrintout {
 public:
  explicit CVexoPrintout(std::vector<std::string> lines);
  void OnPreparePrinting() override;
  bool HasPage(int page) override;
  void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
  bool OnPrintPage(int page) override;
  int Pages() const { return pages_; }

 private:
  void Layout(wxDC& dc);
  std::vector<std::string> lines_;
  std::vector<std::string> wrapped_;
  int linesPerPage_ = 1;
  int lineHeight_ = 1;
  int margin_ = 10;
  int pages_ = 1;
};

}  // namespace lh::vexo2
