// The statistics view at its largest: 512 rows, 20 statistics that all change at every tick
// (Status, the five lines, throughput, totals, errors, flags, packets, raw counts), so each
// tick writes 10240 cells. Times, under a display (e.g. xvfb-run):
//  - the table refresh alone (cell texts worked out and written to the grid);
//  - the repaint that follows (the visible part of the grid, drawn before returning);
//  - a whole tick: the collector's poll, the refresh and the repaint;
// and the process's memory once the 512 rows are shown.
// Usage: vexo2_view_bench [ticks]   (default 50)
#include "main_frame.hpp"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace lh::vexo2;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("%-52s median %8.3f ms  mean %8.3f ms  max %8.3f ms\n", what, v[v.size() / 2],
              sum / static_cast<double>(v.size()), v.back());
}

// 512 ports whose every counter and line moves at each query.
class BusySource : public CounterSource {
 public:
  bool Open() override { return true; }
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int*) override {
    names->clear();
    for (std::size_t i = 0; i < std::min<std::size_t>(maxNames, 512); ++i)
      names->push_back("COM" + std::to_string(i + 1));
    return true;
  }
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int*) override {
    ++tick_;
    stats->resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      RawPortStats& r = (*stats)[i];
      r.TxTotalRaw += 1000 + tick_ + static_cast<std::uint32_t>(i);
      r.RxTotalRaw += 700 + tick_;
      r.TxPackets += 3;
      r.RxPackets += 2;
      r.OverrunErrorsRaw += 1;
      r.FramingErrorsRaw += 1;
      r.ParityErrorsRaw += 1;
      r.StatusFlags = tick_ % 2 ? 0x13F : 0x000;
    }
    return StatsResult::Ok;
  }

 private:
  std::uint32_t tick_ = 0;
};

class Missing : public CounterSource {
 public:
  bool Open() override { return false; }
  bool QueryNames(std::size_t, std::vector<std::string>*, int*) override { return false; }
  StatsResult QueryStats(const std::vector<std::string>&, std::vector<RawPortStats>*, int*) override {
    return StatsResult::Failed;
  }
};

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  wxApp::SetInstance(new BenchApp);
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::printf("-- no display (run under xvfb-run) --\n");
    return 0;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vexo2-view-bench";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "VexoDefSes.vxs");
  const long rssBefore = StatusKb("VmRSS:");
  FrameOptions options{"/TESSAL", dir.string(), (dir / "Vexo2.conf").string(),
                       [](const FamilyInfo& info, const std::string&) -> std::unique_ptr<CounterSource> {
                         if (info.family == Family::SerialCard) return std::make_unique<BusySource>();
                         return std::make_unique<Missing>();
                       }};
  auto* frame = new CMainFrame(options);
  frame->SetSize(1280, 1000);
  frame->Show();
  CVexoView& view = *frame->View();
  std::vector<int> columns;
  for (int id = 1; id <= 20; ++id) columns.push_back(id);
  view.AddColumns(columns);
  wxTheApp->Yield();
  view.OnTimerTick();
  frame->Update();
  std::printf("rows %d, columns %d (20 change every tick)\n", view.GetNumberRows(), view.GetNumberCols());
  std::printf("memory: VmRSS %ld kB with 512 rows (%ld kB before the window), VmHWM %ld kB\n", StatusKb("VmRSS:"),
              rssBefore, StatusKb("VmHWM:"));

  std::vector<double> refresh, repaint, whole;
  for (int i = 0; i < ticks; ++i) {
    const std::size_t writes = view.CellWrites();
    const auto t0 = Clock::now();
    view.Collectors().Poll(view.Table().WmiMatchCount());
    const auto t1 = Clock::now();
    view.RefreshTable();
    const auto t2 = Clock::now();
    frame->Update();
    const auto t3 = Clock::now();
    if (view.CellWrites() - writes < 512u * 20u)
      std::printf("tick %d wrote only %zu cells\n", i, view.CellWrites() - writes);
    refresh.push_back(Ms(t2 - t1));
    repaint.push_back(Ms(t3 - t2));
    whole.push_back(Ms(t3 - t0));
  }
  Report("RefreshTable: 10240 changed cells written", refresh);
  Report("repaint of the visible grid", repaint);
  Report("whole tick: poll + refresh + repaint (goal < 50 ms)", whole);
  frame->Destroy();
  wxTheApp->Yield();
  wxEntryCleanup();
  return 0;
}
