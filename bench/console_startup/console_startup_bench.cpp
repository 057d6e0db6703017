// Time from the start of the lthd process to its main window shown, splash off ("-Embedding"),
// with a default session of 512 rows and, for comparison, with none.
//
// lthd runs from a program folder of its own (the program and its libraries hard-linked next
// to the bench's files, so the session and settings are the bench's), with a private
// raw-frame service, on $DISPLAY or on a private Xvfb. Loading LHLib starts the service, so
// run it as root inside a namespace:  sudo scripts/in-netns.sh build/rel/bin/console_startup_bench [rounds]
//
// The start-up sequence holds a fixed wait of 3000 ms; the figures are printed with and
// without it.
#include "core/table/device_table.hpp"
#include "core/table/session_file.hpp"

#include <X11/Xlib.h>
#undef Status  // Xlib's macro would rename the device record's field

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFixedWaitMs = 3000.0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string OwnFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    if (keepFd != 1) dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// A private X server; its display number comes back through a pipe.
pid_t StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

bool MainWindowShown(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned count = 0;
  bool shown = false;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attrs;
      char* name = nullptr;
      if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
          XFetchName(dpy, children[i], &name) && name != nullptr) {
        shown = std::strcmp(name, "Lanterhold") == 0;
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  return shown;
}

// One start: from fork to the mapped main window, then the console is asked to end.
double TimeOneStart(const std::string& lthd, Display* dpy) {
  const auto start = Clock::now();
  const pid_t pid = Spawn({lthd, "-Embedding"});
  double shownMs = -1;
  while (Ms(Clock::now() - start) < 60000) {
    if (MainWindowShown(dpy)) {
      shownMs = Ms(Clock::now() - start);
      break;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Wait until the window is gone, so the next round starts from an empty screen.
  while (MainWindowShown(dpy)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return shownMs;
}

void WriteSession(const std::string& path, int rows) {
  lh::console::CUIStruct table;
  const int folders = rows / 16;
  for (int f = 0; f < folders; ++f) table.AddFolderNode("ROOT", "Hall " + std::to_string(f));
  for (int i = 0; table.GetCount() < rows; ++i) {
    lh::console::DeviceRecord d;
    d.Name = "Device " + std::to_string(i);
    d.Kind = lh::console::DeviceKind::DeviceServer;
    d.ParentName = folders ? "Hall " + std::to_string(i % folders) : "ROOT";
    d.Status = i % 3 ? lh::console::DeviceStatus::OnLine : lh::console::DeviceStatus::OffLine;
    d.ModelCode = "KT-2400";
    d.IpAddress = "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    d.MacAddress = "00:C0:4E:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 90);
    d.SoftwareVersion = "Calvorin 9.02";
    d.InUse = 1;
    table.AddDeviceNode(d);
  }
  if (table.SaveSession(path) != 1) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

struct Stats {
  double median, min, max;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string bin = OwnFolder();
  const fs::path work = fs::path(bin).parent_path() / "console-startup-bench";
  fs::remove_all(work);
  fs::create_directories(work / "run");
  chmod((work / "run").c_str(), 0700);
  for (const char* file : {"lthd", "libLHLib.so", "libBFLib.so", "libJXLib.so", "lhdrvctl", "lhdrvd"}) {
    std::error_code ec;
    if (!fs::exists(fs::path(bin) / file)) continue;
    fs::create_hard_link(fs::path(bin) / file, work / file, ec);
    if (ec) fs::copy_file(fs::path(bin) / file, work / file, ec);
  }
  setenv("LHDRV_SOCKET", (work / "lhdrv.sock").c_str(), 1);
  setenv("LHDRV_PIDFILE", (work / "lhdrvd.pid").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
  pid_t xvfb = -1;
  if (std::getenv("DISPLAY") == nullptr && (xvfb = StartXvfb()) < 0) {
    std::fprintf(stderr, "no DISPLAY and Xvfb did not start\n");
    return 1;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cannot open display %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  // The service runs through all rounds, as it would for a console started on a running system.
  const pid_t ctl = Spawn({(work / "lhdrvctl").string(), "start"});
  waitpid(ctl, nullptr, 0);

  const std::string lthd = (work / "lthd").string();
  const std::string session = (work / lh::console::kDefaultSessionName).string();
  std::printf("console start-up to main window shown (splash off), %d rounds each\n", rounds);
  std::printf("%-26s %10s %10s %10s %14s\n", "default session", "median ms", "min ms", "max ms", "beyond wait ms");
  double base = 0;
  for (int rows : {0, 512}) {
    fs::remove(session);
    fs::remove(work / "LTHDCfg.ini");
    if (rows > 0) WriteSession(session, rows);
    TimeOneStart(lthd, dpy);  // warm the page cache
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      if (rows > 0) WriteSession(session, rows);  // the close of the last round rewrote it
      const double t = TimeOneStart(lthd, dpy);
      if (t < 0) {
        std::fprintf(stderr, "lthd did not show its window\n");
        return 1;
      }
      times.push_back(t);
      // The console saves the table it loaded when it closes: the rows must all be there.
      const auto expected = static_cast<std::uintmax_t>(rows) * lh::console::kSessionRecordSize + 4;
      if (rows > 0 && fs::file_size(session) != expected) {
        std::fprintf(stderr, "the console did not load the %d-row session\n", rows);
        return 1;
      }
    }
    const Stats s = Summarise(times);
    const std::string label = rows ? std::to_string(rows) + " rows" : "none";
    std::printf("%-26s %10.1f %10.1f %10.1f %14.1f\n", label.c_str(), s.median, s.min, s.max, s.median - kFixedWaitMs);
    if (rows == 0)
      base = s.median;
    else
      std::printf("the 512-row session adds %.1f ms (median against median)\n", s.median - base);
  }

  const pid_t stop = Spawn({(work / "lhdrvctl").string(), "stop"});
  waitpid(stop, nullptr, 0);
  XCloseDisplay(dpy);
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return 0;
}
