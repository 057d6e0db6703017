// The properties window of a device server: the time from the Properties command to the
// window shown with its configuration read (the simulator answering at once), against the
// same HTTP requests replayed one by one on a plain keep-alive client; and the main loop's
// longest stall, its timer ticks and repaints a second while a window waits for a slow device. Run as root with a
// display, e.g.
//   sudo scripts/in-netns.sh xvfb-run -a build/rel/bin/properties_window_bench [runs]
#include "core/base/console_helpers.hpp"
#include "properties/device_dlg.hpp"
#include "properties/properties_windows.hpp"
#include "shared/console_globals.hpp"
#include "sim_helpers.hpp"
#include "web_log.hpp"

#include <httplib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace lh::console;
using Clock = std::chrono::steady_clock;

namespace {

// Times a properties window against its own HTTP traffic: a run opens the fast device's window,
// finds in the simulator's log which requests that caused, and sends them again on one plain
// client. Afterwards StallMeter measures the main loop twice, once idle and once while the slow
// device's window loads. It is all driven from the main thread, where main relies on PumpUntil to
// let timers, paints and window updates run. The simulator must be ready before the first window
// opens, and the windows must be gone before wxWidgets is shut down.
constexpr const char* kFast = "10.99.0.21";
constexpr const char* kSlow = "10.99.0.22";
// Serves both as the simulator's delay for the slow device and as the length of the idle
// measurement.
constexpr int kSlowMs = 1500;

// The window's first page, as the device servers' General page will be.
class GeneralPage : public PropertyPage {
 public:
  explicit GeneralPage(wxWindow* parent) : PropertyPage(parent) {}
  wxString Caption() const override { return "General"; }
  bool HasUnappliedChanges() const override { return false; }
  int HelpContext(const DeviceRecord&) const override { return 292; }
};

// Creates no window of its own; main calls OnInit by hand and pumps events itself instead of
// entering the application's main loop.
class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Tests done before the time limit, so a condition that already holds returns true without
// handling events. The limit is looked at only between two yields, so a long event handler can
// overrun it. The 1 ms sleep keeps the loop from spinning and bounds how finely callers can time a
// change.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    wxTheApp->Yield(true);
    wxMilliSleep(1);
  }
  return true;
}

// The name is what main later passes to OpenProperties and FindPropertiesWindow; the address
// decides which simulated device answers.
void AddDevice(CUIStruct& table, const std::string& name, const char* ip) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = DeviceKind::DeviceServer;
  r.ParentName = "ROOT";
  r.Status = DeviceStatus::OnLine;
  r.ModelCode = "KT-2400";
  r.IpAddress = ip;
  r.SubnetMask = "255.255.255.0";
  r.SoftwareVersion = "Calvorin 10.2";
  r.InUse = 1;
  table.AddDeviceNode(r);
}

// The main loop's gaps, measured by a 5 ms timer that also has a window repainted each tick,
// as the main window's polling does.
struct StallMeter {
  wxTimer timer;
  wxFrame window{nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(200, 100)};
  Clock::time_point started = Clock::now();
  Clock::time_point last = Clock::now();
  double longestMs = 0;
  int ticks = 0;
  int paints = 0;
  StallMeter() {
    window.Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      // A paint handler has to create this DC even if it draws nothing, or the area may stay
      // invalid and be painted again and again.
      wxPaintDC dc(&window);
      ++paints;
    });
    window.Show();
    timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      // The gap includes the timer's own 5 ms interval, so an undisturbed loop reads about 5 ms,
      // not 0. A stall is counted by the first tick after it.
      longestMs = std::max(longestMs, MsSince(last));
      last = Clock::now();
      ++ticks;
      // Only marks the window for painting; the paint event comes later from the event loop, and
      // several marks can merge into one paint.
      window.Refresh();
    });
  }
  void Start() {
    longestMs = 0;
    ticks = paints = 0;
    started = last = Clock::now();
    timer.Start(5);
  }
  // Leaves the counts and the start time alone, so the rates go on falling after it; callers read
  // them first.
  double Stop() {
    timer.Stop();
    return longestMs;
  }
  // Ticks and repaints a second since Start.
  double TicksPerSecond() const { return ticks * 1000.0 / MsSince(started); }
  double PaintsPerSecond() const { return paints * 1000.0 / MsSince(started); }
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number gives 0 and is raised to 1, which keeps the mean at the end from
  // dividing by zero.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (network namespaces)\n");
    return 1;
  }
  lh::test::Topology topo;
  auto& dev = topo.AddNs("dev");
  // The window's side stays in this namespace, where the display is reached.
  const std::string local = "lhb" + std::to_string(getpid() % 1000000);
  // The peer end is created directly inside the device namespace as eth0. The local name has at
  // most 9 characters, within Linux's limit of 15 for interface names.
  lh::test::RunChecked({"ip", "link", "add", local, "type", "veth", "peer", "name", "eth0", "netns", dev.Name()});
  lh::test::RunChecked({"ip", "addr", "add", "10.99.0.1/24", "dev", local});
  lh::test::RunChecked({"ip", "link", "set", local, "up"});
  dev.RunChecked({"ip", "link", "set", "eth0", "up"});
  for (const char* ip : {kFast, kSlow}) dev.RunChecked({"ip", "addr", "add", std::string(ip) + "/24", "dev", "eth0"});
  const std::string log = topo.TempDir() + "/web.jsonl";
  topo.Keep(dev.Spawn(
      {lh::test::BinDir() + "/webdevsim", "--log", log, "--ready-file", topo.TempDir() + "/ready", "--device",
       std::string("address=") + kFast + ";version=Calvorin 10.2;ports=32", "--device",
       std::string("address=") + kSlow + ";version=Calvorin 10.2;ports=32;slow_ms=" + std::to_string(kSlowMs)},
      topo.TempDir() + "/webdevsim.out"));
  if (!lh::test::WaitFor([&] { return std::ifstream(topo.TempDir() + "/ready").good(); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "webdevsim did not start\n");
    return 1;
  }

  wxApp::SetInstance(new BenchApp);
  // The checks run in this order, so wxWidgets is not started at all when DISPLAY is unset.
  if (std::getenv("DISPLAY") == nullptr || !wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "needs a display (xvfb-run)\n");
    return 1;
  }
  const std::string dir = (std::filesystem::temp_directory_path() / "lh-properties-bench").string();
  std::filesystem::create_directories(dir);
  SetProgramDataFolder(dir);
  int rc = 0;
  {
    // What this block declares is destroyed at its end, before OnExit and wxEntryCleanup. g is
    // declared before windows and so outlives it, which the pointer in deps needs.
    ConsoleGlobals g;
    WireConsoleGlobals(g, nullptr);
    AddDevice(g.DeviceTable, "Fast", kFast);
    AddDevice(g.DeviceTable, "Slow", kSlow);
    PropertiesDeps deps;
    deps.globals = &g;
    deps.pages.deviceServerGeneral = [](wxWindow* parent, DeviceRecord*, const std::string&) {
      return new GeneralPage(parent);
    };
    CPropertiesWindows windows(deps);
    httplib::Client plain(kFast, 80);
    plain.set_keep_alive(true);

    std::printf("run  requests  read_ms  open_ms  replay_sum_ms  ratio\n");
    double sumRatio = 0, best = 1e9;
    for (int run = 0; run < runs && rc == 0; ++run) {
      // The log still holds the entries of earlier runs, so the requests of this run are those
      // from this index on.
      const size_t before = lh::console::test::ReadWebLog(log).size();
      const auto t0 = Clock::now();
      windows.OpenProperties("Fast");
      CDeviceDlg* w = FindPropertiesWindow("Fast");
      double readMs = 0;
      if (!w ||
          !PumpUntil(
              [&] {
                // The condition is evaluated many times; the test for 0 keeps the first moment the
                // window was ready, while the wait goes on until it is also on screen.
                if (w->Ready() && readMs == 0) readMs = MsSince(t0);
                return w->Ready() && w->IsShownOnScreen();
              },
              std::chrono::seconds(10)) ||
          w->ConfigStyle() != 3) {
        std::fprintf(stderr, "the window did not read the configuration\n");
        rc = 1;
        break;
      }
      const double openMs = MsSince(t0);
      w->Close(true);
      // Lets the closed window disappear before the log is read and before the next run opens one
      // of the same name.
      PumpUntil([] { return PropertiesWindows().empty(); }, std::chrono::seconds(5));
      const auto entries = lh::console::test::ReadWebLog(log);
      double replay = 0;
      for (size_t i = before; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::string target = e.query.empty() ? e.path : e.path + "?" + e.query;
        // The clock starts after the target is put together, so the sum holds only the time of the
        // requests themselves.
        const auto t = Clock::now();
        auto res = e.verb == "GET" ? plain.Get(target) : plain.Post(target, e.body, "text/plain");
        replay += MsSince(t);
        // An empty result means no response came at all; an HTTP error status still counts as an
        // answer. The row is printed either way, then rc ends the loop and suppresses the mean.
        if (!res) rc = 1;
      }
      // Above 1 the window took longer than its bare requests: 30 ms against 24 ms gives 1.25.
      const double ratio = openMs / replay;
      sumRatio += ratio;
      best = std::min(best, ratio);
      std::printf("%3d  %8zu  %7.2f  %7.2f  %13.2f  %5.2f\n", run + 1, entries.size() - before, readMs, openMs, replay,
                  ratio);
    }
    if (rc == 0) std::printf("open vs requests: ratio mean %.2f, best %.2f\n", sumRatio / runs, best);

    StallMeter meter;
    meter.Start();
    // The condition is never true, so this pumps for the full 1500 ms; at 5 ms a tick that is at
    // most about 300 ticks.
    PumpUntil([] { return false; }, std::chrono::milliseconds(kSlowMs));
    const double idleTicks = meter.TicksPerSecond(), idlePaints = meter.PaintsPerSecond();
    const double idle = meter.Stop();
    // Started before OpenProperties, so time that call itself spends blocking the main thread
    // shows up as a gap too.
    meter.Start();
    const auto t0 = Clock::now();
    windows.OpenProperties("Slow");
    CDeviceDlg* slow = FindPropertiesWindow("Slow");
    // A missing window gives false without waiting; the result is only printed as not read and
    // leaves rc as it is.
    const bool read = slow && PumpUntil([&] { return slow->Ready(); }, std::chrono::seconds(30));
    const double waited = MsSince(t0);
    const double ticks = meter.TicksPerSecond(), paints = meter.PaintsPerSecond();
    const double longest = meter.Stop();
    std::printf("slow device (%d ms a reply): window ready after %.0f ms%s\n", kSlowMs, waited,
                read ? "" : " (not read)");
    std::printf("main loop longest stall: %.1f ms while the window waits (idle: %.1f ms), goal < 50 ms\n", longest,
                idle);
    std::printf("meanwhile: %.0f timer ticks/s (of %.0f/s idle; 200/s asked), %.0f repaints/s (%.0f/s idle)\n", ticks,
                idleTicks, paints, idlePaints);
    windows.CloseAllProperties(std::chrono::seconds(10));
    PumpUntil([] { return PropertiesWindows().empty(); }, std::chrono::seconds(5));
  }
  SetProgramDataFolder("");
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
