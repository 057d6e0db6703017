// Times of the folder tree's and the device list's redraw from a full device table (512 rows:
// one folder holding 511 devices, all shown in the list):
//  - the presenter alone: tree items and list rows worked out from the table;
//  - the real controls (needs a display, e.g. under xvfb-run): the whole tree rebuilt, the
//    list filled, and the refresh a polling cycle makes when one device changed status
//    (table recount, tree labels, list rebuild) and the whole repaint that follows.
// Usage: console_views_bench [iterations] [list]   (default 50; "list": only the list's repaint
// against the stock control, e.g. for a profile). With LH_BENCH_SCREENSHOT=file.png the screen
// is saved at the end, both lists with three rows selected, to compare how they look.
#include "core/base/console_helpers.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/tree_view.hpp"
#include "mainwindow/view_refresh.hpp"
#include "shared/console_globals.hpp"

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/splitter.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace lh::console;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool gQuiet = false;  // figures not reported

void Report(const char* what, std::vector<double> v) {
  if (gQuiet) return;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("%-58s median %8.3f ms  mean %8.3f ms  max %8.3f ms\n", what, v[v.size() / 2],
              sum / static_cast<double>(v.size()), v.back());
}

std::vector<double> Time(int n, const std::function<void()>& before, const std::function<void()>& work) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    if (before) before();
    const auto t0 = Clock::now();
    work();
    out.push_back(Ms(Clock::now() - t0));
  }
  return out;
}

void FillTable(CUIStruct& table) {
  table.AddFolderNode("ROOT", "Plant");
  table.SetNodeExpanded("Plant", true);
  for (int i = 1; i < kTableRows; ++i) {
    DeviceRecord r;
    r.Name = "Device " + std::to_string(i);
    r.ModelCode = i % 4 == 0 ? "BF-8T" : "KS-2100";
    r.Kind = i % 4 == 0 ? DeviceKind::ManagedSwitch : DeviceKind::DeviceServer;
    r.IpAddress = "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:0A:BC:00:%02X:%02X", i / 256, i % 256);
    r.MacAddress = mac;
    r.SoftwareVersion = "Calvorin 9.01 (build 77)";
    r.Status = i % 3 == 0 ? DeviceStatus::OffLine : DeviceStatus::OnLine;
    r.ParentName = "Plant";
    table.AddDeviceNode(r);
  }
  table.RecountChildDevices();
}

class BenchFrame : public wxFrame, public FrameServices {
 public:
  explicit BenchFrame(ConsoleGlobals& g)
      : wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1000, 700)), refresh(g, *this) {
    auto* splitter = new wxSplitterWindow(this);
    tree = new CLHTreeView(splitter, refresh);
    list = new CLHListView(splitter, refresh);
    splitter->SplitVertically(tree, list, 300);
  }
  void SetStatusPaneText(int, const std::string&, bool) override {}
  void SetCurrentFolder(const std::string& name) override { current = TrimLeadingBlanks(name); }
  std::string CurrentItem() const override { return current; }
  int SortColumn() const override { return 0; }
  bool SortAscending() const override { return true; }
  void SetSortState(int, bool) override {}
  void PostCommand(int) override {}
  MessageBoxService* Boxes() override { return nullptr; }

  CViewRefresh refresh;
  CLHTreeView* tree;
  CLHListView* list;
  std::string current = "Plant";
};

// The reference: a stock wxDataViewCtrl with the same rows, the text colours the list gives
// its cells and grey odd rows, all as per-cell attributes, drawn by the stock renderers.
class StockModel : public wxDataViewVirtualListModel {
 public:
  // With pictures, the name cells show the device's picture as the list's do.
  StockModel(std::vector<ListRowView> rows, std::vector<wxBitmapBundle> pictures)
      : wxDataViewVirtualListModel(static_cast<unsigned>(rows.size())),
        rows_(std::move(rows)),
        pictures_(std::move(pictures)) {}
  unsigned GetColumnCount() const override { return kListColumnCount; }
  wxString GetColumnType(unsigned column) const override { return column == 0 ? "wxDataViewIconText" : "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
    const wxString text = wxString::FromUTF8(rows_[row].cells[column]);
    const int image = rows_[row].image;
    if (column == 0)
      value << wxDataViewIconText(text, image >= 0 && image < static_cast<int>(pictures_.size())
                                            ? pictures_[static_cast<std::size_t>(image)]
                                            : wxBitmapBundle());
    else
      value = text;
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }
  bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override {
    if (row % 2 == 1) attr.SetBackgroundColour(wxColour(220, 220, 220));
    static const wxColour kColours[] = {*wxBLACK,      *wxWHITE,    {147, 0, 0}, {255, 215, 0},
                                        {139, 139, 0}, {0, 128, 0}, {0, 0, 170}};
    const CellColour c = StatusCellColour(rows_[row].cells[column], false);
    if (c != CellColour::kWindowText) attr.SetColour(kColours[static_cast<int>(c)]);
    return true;
  }
  // One cell changes, as one status change makes it.
  void Flip(unsigned row, unsigned column) {
    std::string& cell = rows_[row].cells[column];
    cell = cell == "ON-LINE" ? "OFF-LINE" : "ON-LINE";
    RowValueChanged(row, column);
  }

 private:
  std::vector<ListRowView> rows_;
  std::vector<wxBitmapBundle> pictures_;
};

class StockFrame : public wxFrame {
 public:
  // rowHeight 0: the control's own.
  StockFrame(std::vector<ListRowView> rows, const std::vector<int>& widths, std::vector<wxBitmapBundle> pictures,
             int rowHeight, wxPoint where)
      : wxFrame(nullptr, wxID_ANY, "stock", where, wxSize(1000, 700)) {
    auto* splitter = new wxSplitterWindow(this);
    auto* left = new wxPanel(splitter);
    list = new wxDataViewCtrl(splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_MULTIPLE);
    model = new StockModel(std::move(rows), std::move(pictures));
    list->AssociateModel(model);
    model->DecRef();
    for (int c = 0; c < kListColumnCount; ++c) {
      wxDataViewRenderer* r =
          c == 0 ? static_cast<wxDataViewRenderer*>(new wxDataViewIconTextRenderer) : new wxDataViewTextRenderer;
      list->AppendColumn(new wxDataViewColumn("Column", r, c, widths.at(static_cast<std::size_t>(c)), wxALIGN_LEFT,
                                              wxDATAVIEW_COL_RESIZABLE));
    }
    splitter->SplitVertically(left, list, 300);
    if (rowHeight > 0) SetCellHeight(rowHeight);
  }
  // The toolkit sizes rows by their cells; every cell asks for this height.
  void SetCellHeight(int height) {
    for (unsigned c = 0; c < list->GetColumnCount(); ++c) {
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(list->GetColumn(c)->GetGtkHandle()));
      for (GList* l = cells; l != nullptr; l = l->next) {
        gtk_cell_renderer_set_fixed_size(GTK_CELL_RENDERER(l->data), -1, height);
      }
      g_list_free(cells);
    }
  }
  int RowHeight() const { return list->GetItemRect(model->GetItem(0), list->GetColumn(1)).height; }
  wxDataViewCtrl* list;
  StockModel* model;
};

void SaveScreen(const std::string& path) {
  wxScreenDC screen;
  const wxSize size = screen.GetSize();
  wxBitmap shot(size);
  {
    wxMemoryDC mem(shot);
    mem.Blit(0, 0, size.x, size.y, &screen, 0, 0);
  }
  wxImage::AddHandler(new wxPNGHandler);
  if (!shot.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) std::printf("no screenshot written\n");
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Paints the whole window at once. The toolkit paints a change later, on its own clock; and
// after a change of one cell it paints every visible row of the list anyway, so the figure
// holds the whole repaint that follows a refresh.
void Paint(BenchFrame* f) {
  f->Refresh();
  f->Update();
  f->tree->Update();
  f->list->Update();
  wxTheApp->Yield(true);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const bool listOnly = argc > 2 && std::string(argv[2]) == "list";
  // The figures before the list's comparison; one unreported turn each in the "list" mode.
  const int others = listOnly ? 1 : n;
  gQuiet = listOnly;
  const std::string dir = (std::filesystem::temp_directory_path() / "lh-views-bench").string();
  std::filesystem::create_directories(dir);
  SetProgramDataFolder(dir);
  ConsoleGlobals g;
  WireConsoleGlobals(g, nullptr);
  FillTable(g.DeviceTable);
  CUIStruct& table = g.DeviceTable;
  const auto ipUnique = [&table](const std::string& name, const std::string& ip) { return table.IsIpUnique(name, ip); };

  std::printf("device table: %d rows (one folder, %d devices in it)\n", table.GetCount(), table.GetCount() - 1);
  if (!listOnly) std::printf("-- presenter only --\n");
  Report("tree items for the whole table", Time(others, nullptr, [&] { BuildTreeItems(table.Snapshot(), kRootName); }));
  Report("list rows, sorted by name",
         Time(others, nullptr, [&] { BuildListRows(table.Snapshot(), "Plant", 0, true, ipUnique); }));
  Report("list rows, sorted by IP address, descending",
         Time(others, nullptr, [&] { BuildListRows(table.Snapshot(), "Plant", 2, false, ipUnique); }));
  const auto shown = BuildListRows(table.Snapshot(), "Plant", 0, true, ipUnique);
  int flip = 0;
  Report(
      "one status changed: rows and the cells to rewrite",
      Time(
          others, [&] { table.SetNodeStatus("Device 7", (++flip % 2) ? DeviceStatus::OffLine : DeviceStatus::OnLine); },
          [&] { PlanListUpdate(shown, BuildListRows(table.Snapshot(), "Plant", 0, true, ipUnique)); }));

  wxApp::SetInstance(new BenchApp);
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::printf("-- controls: no display (run under xvfb-run for these figures) --\n");
    return 0;
  }
  {
    auto* frame = new BenchFrame(g);
    frame->tree->InitialUpdate();
    frame->list->InitialUpdate();
    frame->Show();
    for (int i = 0; i < 50; ++i) wxTheApp->Yield(true);

    if (!listOnly) std::printf("-- controls (wxWidgets %s) --\n", wxVERSION_NUM_DOT_STRING);
    Report("RefreshTree: whole tree rebuilt (512 items)", Time(others, nullptr, [&] { frame->refresh.RefreshTree(); }));
    Report("RebuildDeviceList: list emptied and filled (511 rows)",
           Time(
               others, [&] { frame->list->ShowRows({}); }, [&] { frame->refresh.RebuildDeviceList(); }));
    Report("RebuildDeviceList: nothing changed", Time(others, nullptr, [&] { frame->refresh.RebuildDeviceList(); }));
    Report("UpdateTreeCounts: nothing changed", Time(others, nullptr, [&] { frame->refresh.UpdateTreeCounts(); }));
    // What a polling cycle that saw one device change does, and the repaint it causes.
    const auto oneChange = [&] {
      table.SetNodeStatus("Device 7", (++flip % 2) ? DeviceStatus::OffLine : DeviceStatus::OnLine);
    };
    Report("one status changed: recount, tree labels, list rebuild", Time(others, oneChange, [&] {
             table.RecountChildDevices();
             frame->refresh.UpdateTreeCounts();
             frame->refresh.RebuildDeviceList();
           }));
    Report("one status changed: the same and the repaint", Time(others, oneChange, [&] {
             table.RecountChildDevices();
             frame->refresh.UpdateTreeCounts();
             frame->refresh.RebuildDeviceList();
             Paint(frame);
           }));
    Report("repaint alone, nothing changed", Time(others, nullptr, [&] { Paint(frame); }));
    Report("nothing changed: list rebuild and the repaint", Time(others, nullptr, [&] {
             frame->refresh.RebuildDeviceList();
             Paint(frame);
           }));
    Report("one status changed: tree labels and the repaint", Time(others, oneChange, [&] {
             table.RecountChildDevices();
             frame->refresh.UpdateTreeCounts();
             Paint(frame);
           }));
    Report("one status changed: list rebuild and the repaint", Time(others, oneChange, [&] {
             frame->refresh.RebuildDeviceList();
             Paint(frame);
           }));
    // The list's repaint after one status change, against the stock control's with the same
    // rows and column widths, in alternating turns of one run (the stock frames stand beside
    // ours and below: give the display room for all, e.g. xvfb-run -s "-screen 0 2100x1500x24").
    const auto paintList = [](wxWindow* list) {
      list->Refresh();
      list->Update();
      wxTheApp->Yield(true);
    };
    std::vector<int> widths;
    for (unsigned c = 0; c < frame->list->GetColumnCount(); ++c)
      widths.push_back(frame->list->GetColumn(c)->GetWidth());
    // The plain stock control has no pictures and rows of its own height, so fewer of them fit;
    // the second shows the same pictures in rows of the list's height, so both draw the same.
    auto* stock = new StockFrame(frame->list->Rows(), widths, {}, 0, wxPoint(1050, 0));
    std::vector<wxBitmapBundle> pictures(frame->list->Pictures().begin(), frame->list->Pictures().end());
    const int rowHeight = frame->list->GetItemRect(frame->list->ItemAt(0), frame->list->GetColumn(1)).height;
    auto* same = new StockFrame(frame->list->Rows(), widths, pictures, rowHeight, wxPoint(1050, 760));
    if (wxGetDisplaySize().y < 1460) std::printf("display too small: the second stock list is cut\n");
    stock->Show();
    same->Show();
    for (int i = 0; i < 50; ++i) wxTheApp->Yield(true);
    // The row holds its cells and some spacing: ask again for what is missing.
    same->SetCellHeight(2 * rowHeight - same->RowHeight());
    for (int i = 0; i < 50; ++i) wxTheApp->Yield(true);
    if (same->RowHeight() != rowHeight) std::printf("rows of %d pixels against %d\n", same->RowHeight(), rowHeight);
    gQuiet = false;
    std::vector<double> ours, theirs, sameRows;
    for (int i = 0; i < n; ++i) {
      oneChange();
      frame->refresh.RebuildDeviceList();
      ours.push_back(Time(1, nullptr, [&] { paintList(frame->list); })[0]);
      stock->model->Flip(static_cast<unsigned>(i % 7), kListColumnCount - 1);
      theirs.push_back(Time(1, nullptr, [&] { paintList(stock->list); })[0]);
      same->model->Flip(static_cast<unsigned>(i % 7), kListColumnCount - 1);
      sameRows.push_back(Time(1, nullptr, [&] { paintList(same->list); })[0]);
    }
    Report("device list repaint after one status change", ours);
    Report("stock wxDataViewCtrl, per-cell attributes, the same", theirs);
    Report("the same, with the pictures and the list's row height", sameRows);
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("ratio device list / stock: %.2f\n", median(ours) / median(theirs));
    std::printf("ratio device list / stock with pictures, same row height: %.2f\n", median(ours) / median(sameRows));
    if (const char* shot = std::getenv("LH_BENCH_SCREENSHOT")) {
      // Both lists with rows 1 to 3 selected, to look at.
      for (int row = 1; row <= 3; ++row) {
        frame->list->Select(frame->list->ItemAt(row));
        stock->list->Select(stock->model->GetItem(static_cast<unsigned>(row)));
        same->list->Select(same->model->GetItem(static_cast<unsigned>(row)));
      }
      paintList(frame->list);
      paintList(stock->list);
      paintList(same->list);
      for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
      SaveScreen(shot);
    }
    stock->Destroy();
    same->Destroy();
    frame->Destroy();
    wxTheApp->Yield(true);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  SetProgramDataFolder("");
  std::filesystem::remove_all(dir);
  return 0;
}
