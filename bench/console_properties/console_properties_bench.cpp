// Time to first paint of the device-server Software Settings page for a 32-port old-style
// configuration (the web simulator's, about 1,500 values): from the lines handed to the page
// until the tree has painted once. Also the entries alone (no widgets), and the first paint
// with every category open. Needs a display (e.g. xvfb-run) for the page figures.
// Usage: console_properties_bench [iterations]   (default 30)
#include "core/deviceserver/settings_entries.hpp"
#include "properties/ky_software_page.hpp"
#include "properties/tree_list_ctrl.hpp"
#include "sim_lines.hpp"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/notebook.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace lh::console;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median and worst of the runs.
void Report(const char* what, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  std::printf("%-50s %3zu runs  median %8.3f ms  max %8.3f ms\n", what, runs.size(), runs[runs.size() / 2],
              runs.back());
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// From SetData until the tree's rows have been painted; expandAll opens every category first.
double FirstPaint(const std::vector<std::string>& lines, bool expandAll) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1000, 700));
  auto* book = new wxNotebook(frame, wxID_ANY);
  auto* page = new CKYSoftwarePage(book);
  book->AddPage(page, page->Caption());
  frame->Show();
  for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
  // The tree is the toolkit's own view: its drawing is seen through the toolkit's signal.
  bool painted = false;
  const auto onDraw = +[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return FALSE;
  };
  const gulong handler = g_signal_connect_after(page->Tree()->GtkGetTreeView(), "draw", G_CALLBACK(onDraw), &painted);
  const auto t0 = Clock::now();
  page->SetData(1, 32, true, lines);
  if (expandAll) {
    for (const wxDataViewItem& item : page->Tree()->AllItems())
      if (page->Tree()->ItemHasChildren(item)) page->Tree()->Expand(item);
  }
  page->Tree()->GetMainWindow()->Refresh();
  while (!painted) wxTheApp->Yield(true);
  const double ms = Ms(Clock::now() - t0);
  g_signal_handler_disconnect(page->Tree()->GtkGetTreeView(), handler);
  frame->Destroy();
  wxTheApp->Yield(true);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const auto lines = lh::test::SimulatedLines(devsim::web::Style::kOld, 32);
  const auto entries = BuildSettingsEntries(1, lines, 32);
  const auto values = std::count_if(entries.begin(), entries.end(), [](const SettingsEntry& e) { return !e.category; });
  std::printf("old-style configuration, 32 ports: %zu entries, %ld values\n", entries.size(),
              static_cast<long>(values));
  std::vector<double> build;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    BuildSettingsEntries(1, lines, 32);
    build.push_back(Ms(Clock::now() - t0));
  }
  Report("entries from the lines (no widgets)", build);

  wxApp::SetInstance(new BenchApp);
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::printf("-- page: no display (run under xvfb-run for these figures) --\n");
    return 0;
  }
  std::printf("-- page (wxWidgets %s) --\n", wxVERSION_NUM_DOT_STRING);
  std::fflush(stdout);
  std::vector<double> first, open;
  for (int i = 0; i < n; ++i) first.push_back(FirstPaint(lines, false));
  Report("lines to first paint (goal < 100 ms)", first);
  for (int i = 0; i < std::max(1, n / 5); ++i) open.push_back(FirstPaint(lines, true));
  Report("lines to first paint, every category open", open);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
