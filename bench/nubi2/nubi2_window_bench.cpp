// Throughput of a real port window (the panel and its GTK terminal, on the main thread)
// receiving from a local sender over TCP inside a network namespace made for the run, with
// its log on, against socat moving the same bytes into a file.
// Usage (root, with a display): xvfb-run -a scripts/in-netns.sh nubi2_window_bench [MiB] [rounds]
#include "bench_common.hpp"
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "port_wnd.hpp"
#include "process.hpp"

#include <sys/stat.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <algorithm>
#include <cstdio>

using namespace nubi2;
using namespace nubi2::test;
using namespace nubi2::bench;
using Clock = std::chrono::steady_clock;

namespace {

class App : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class Host : public PortWndHost {
 public:
  void SetPane(Pane, int) override {}
};

double Window(uint64_t bytes, const std::string& dir) {
  Sender sender(bytes);
  Host host;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 600));
  PortWndSettings settings;
  settings.logToFile = true;
  PortIoOptions options;
  options.logFolder = dir;
  auto* wnd = new CPortWnd(frame, host, "127.0.0.1:" + std::to_string(sender.Port()), settings, options);
  frame->Show();
  PortIo& io = wnd->Io();
  Clock::time_point first{};
  // The program's own event loop runs until everything was received, taken and drawn.
  wxGUIEventLoop loop;
  wxTimer check;
  check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (first == Clock::time_point{} && io.BytesReceived() > 0) first = Clock::now();
    if (io.BytesReceived() >= bytes && io.ShownWaiting() == 0 && wnd->TerminalSynced()) loop.Exit();
  });
  check.Start(2);
  loop.Run();
  check.Stop();
  double s = std::chrono::duration<double>(Clock::now() - first).count();
  std::string log = io.LogPath();
  if (FileSize(log) != bytes) std::fprintf(stderr, "log holds %llu bytes\n", (unsigned long long)FileSize(log));
  frame->Destroy();
  wxTheApp->Yield(true);
  std::remove(log.c_str());
  return bytes / 1e6 / s;
}

double Socat(uint64_t bytes, const std::string& dir) {
  Sender sender(bytes);
  std::string out = dir + "/socat.out";
  auto t0 = Clock::now();
  lh::test::Run({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(sender.Port()), "CREATE:" + out}, nullptr,
                std::chrono::minutes(5));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::remove(out.c_str());
  return bytes / 1e6 / s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!lh::test::IsRoot()) {
    std::fprintf(stderr, "nubi2_window_bench: needs root (network namespaces)\n");
    return 1;
  }
  uint64_t bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128) << 20;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int wxArgc = 1;
  wxApp::SetInstance(new App);
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "nubi2_window_bench: needs a display (xvfb-run -a)\n");
    return 1;
  }
  int rc = 0;
  {
    lh::test::Topology topo;
    auto& ns = topo.AddNs("nubi2win");
    lh::test::NsGuard guard(ns);
    std::vector<double> w, s;
    for (int r = 0; r < rounds; ++r) {
      w.push_back(Window(bytes, topo.TempDir()));
      s.push_back(Socat(bytes, topo.TempDir()));
    }
    std::printf(
        "TCP port window (GTK terminal), %llu MiB shown and logged: %.1f MB/s; socat to a file: %.1f MB/s; "
        "ratio %.2f\n",
        (unsigned long long)(bytes >> 20), Median(w), Median(s), Median(w) / Median(s));
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
