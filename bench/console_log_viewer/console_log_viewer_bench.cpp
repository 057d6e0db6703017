// Opening a 10 MB event log (about 100,000 entries) in the Log File Viewer: the time from
// "View Log / Refresh View" until the text is shown, against one sequential read of the file
// (both from the page cache), and the viewer's text alone without the window.
// Usage: console_log_viewer_bench [runs]   (default 5; needs a display, e.g. under xvfb-run)
#include "core/base/console_helpers.hpp"
#include "core/views/event_log_dialogs.hpp"
#include "mainwindow/log_dialogs.hpp"
#include "shared/console_globals.hpp"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace lh::console;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The list must not be empty, which holds because at least one run is made. An even number of
// values gives the upper of the middle two.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Exists only so that wx has an application object. OnInit opens no window, and main pumps events
// with Yield instead of entering a main loop.
class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Entries as the console writes them, about 100 bytes each.
void WriteLog(const std::string& path, int entries) {
  std::string text = "[Events]\nEvents Count=" + std::to_string(entries) + "\nOV Event=0\n";
  // Reserves 110 bytes an entry, 11 MB for 100,000, so the text is not moved again and again while
  // it grows.
  text.reserve(static_cast<std::size_t>(entries) * 110);
  char line[256];
  for (int i = 1; i <= entries; ++i) {
    // Every third entry is a DEVICE line and the others are APP lines, so both kinds are parsed.
    // Entry 3, for example, gets day 04, time 03:03:21 and the type DEVICE padded to seven
    // characters.
    const bool device = i % 3 == 0;
    std::snprintf(line, sizeof line, "Event%d=12/%02d/26 %02d:%02d:%02d   %-7s\t  %s %d%s\n", i, 1 + i % 28, i % 24,
                  i % 60, (i * 7) % 60, device ? "DEVICE" : "APP",
                  device ? "Device server KT-2400 at 192.168.10.17 changed status to" : "Polling ... cycle number", i,
                  device ? " ON-LINE (answered on layer 2)" : " of the default session");
    text += line;
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before main asks for its size.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Drops this one file's pages from the page cache (nothing else's), so the next read is
// from the disk.
void DropFromCache(const std::string& path) {
  // The data is synced first because POSIX_FADV_DONTNEED leaves dirty pages in the cache, and a
  // log just written would otherwise still be read from memory.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double SequentialRead(const std::string& path) {
  // Allocated before the clock starts, so the time covers only open, read and close.
  std::vector<char> buf(1 << 20);
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t total = 0;
  // Ends at 0 (end of file) and also at -1 (error), so a failed open gives a total of 0, reported
  // below.
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  const double ms = Ms(Clock::now() - t0);
  if (total == 0) std::printf("read nothing\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string dir = (std::filesystem::temp_directory_path() / "lh-log-viewer-bench").string();
  std::filesystem::create_directories(dir);
  SetProgramDataFolder(dir);
  const std::string path = dir + "/LTHDLog.lhl";
  WriteLog(path, 100000);
  std::printf("log: %s, %.1f MB, 100000 entries\n", path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);

  std::vector<double> reads, coldReads, texts, shown, coldShown;
  // Dropped before every read, since each read fills the cache again.
  for (int i = 0; i < runs; ++i) {
    DropFromCache(path);
    coldReads.push_back(SequentialRead(path));
  }
  for (int i = 0; i < runs + 1; ++i) {
    const double r = SequentialRead(path);
    if (i > 0) reads.push_back(r);  // the first run warms the cache
  }
  std::tm now{};
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    // Needs no window, so it is measured before wx is started and gives a figure even without a
    // display.
    const LogViewText t = BuildLogViewText(path, {}, now);
    texts.push_back(Ms(Clock::now() - t0));
    if (t.count != 100000) std::printf("count %ld?\n", t.count);
  }
  std::printf("one sequential read of the file        median %8.2f ms (from the disk %.2f ms)\n", Median(reads),
              Median(coldReads));
  std::printf("viewer text alone (parse, filter, cut) median %8.2f ms\n", Median(texts));

  // Must be set before wxEntryStart, which uses the application object it finds.
  wxApp::SetInstance(new BenchApp);
  // The tests run from left to right: without DISPLAY the toolkit is never started. The results
  // printed so far stand, so this still returns 0.
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::printf("-- viewer window: no display (run under xvfb-run) --\n");
    return 0;
  }
  {
    ConsoleGlobals g;
    WireConsoleGlobals(g, nullptr);
    g.Settings.LogFilename = path;
    auto* viewer = new CLogViewDlg(nullptr, g, nullptr);
    viewer->Show();
    // Lets the events of the first showing, such as sizing and painting, run before anything is
    // timed.
    for (int i = 0; i < 50; ++i) wxTheApp->Yield(true);
    // The cold runs come first: the last of them leaves the file in the cache for the warm runs.
    for (bool cold : {true, false}) {
      for (int i = 0; i < runs; ++i) {
        if (cold) DropFromCache(path);
        const auto t0 = Clock::now();
        // The read goes on after this call returns, so events are pumped until Reading() turns
        // false. The loop does not sleep, which would add its own delay to the time.
        viewer->OnViewLog();
        while (viewer->Reading()) wxTheApp->Yield(true);
        viewer->Update();  // the text painted
        (cold ? coldShown : shown).push_back(Ms(Clock::now() - t0));
      }
    }
    std::printf("View Log until the text is shown       median %8.2f ms  (%zu characters shown)\n", Median(shown),
                viewer->ShownText().size());
    // The share of the text control: the same text set into it again.
    auto* text = dynamic_cast<wxTextCtrl*>(viewer->FindWindow(1083));
    // Converted once outside the clock, so the figure below leaves out the UTF-8 decoding.
    const wxString again = wxString::FromUTF8(viewer->ShownText());
    std::vector<double> sets;
    for (int i = 0; i < runs; ++i) {
      // Emptied before the clock starts, so each run fills an empty control. ChangeValue, unlike
      // SetValue, sends no text event.
      text->Clear();
      const auto t0 = Clock::now();
      text->ChangeValue(again);
      viewer->Update();
      sets.push_back(Ms(Clock::now() - t0));
    }
    std::printf("of which the text control takes        median %8.2f ms\n", Median(sets));
    std::printf("View Log, the file read from the disk  median %8.2f ms\n", Median(coldShown));
    // Cold is divided by cold and cached by cached: 20 ms shown against a 5 ms read prints 4.0x.
    std::printf("ratio to one sequential read           %8.1fx from the cache, %.1fx from the disk (goal under 5x)\n",
                Median(shown) / Median(reads), Median(coldShown) / Median(coldReads));
    // Destroy only queues a top-level window for deletion. The yields let wx delete it while g,
    // which it was given, is still in scope.
    viewer->Destroy();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
  }
  // Done by hand, in this order, because wxEntry, which would normally do it, is not used.
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
