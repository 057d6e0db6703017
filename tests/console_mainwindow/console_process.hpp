// lthd as a process of its own under Xvfb: a private program folder (the program and its
// libraries hard-linked into a folder of the test, so the console's files land there), a
// private raw-frame service, a private bus folder, a network namespace of its own, and its
// window found on the X server.
#pragma once

#include "netns.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lh::console::test {

namespace fs = std::filesystem;

inline std::string BinaryDir() { return std::string(std::getenv("LH_BINARY_DIR")) + "/bin"; }

// A folder under the build tree (hard links cannot leave the file system), emptied first.
inline std::string ConsoleFolder(const std::string& name) {
  const fs::path dir = fs::path(std::getenv("LH_BINARY_DIR")) / "test-consoles" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// The program folder of one console: lthd, the libraries and the service tools.
inline std::string MakeProgramFolder(const std::string& folder) {
  for (const char* file : {"lthd", "libLHLib.so", "libBFLib.so", "libJXLib.so", "lhdrvctl", "lhdrvd"}) {
    const fs::path from = fs::path(BinaryDir()) / file;
    if (!fs::exists(from)) continue;
    std::error_code ec;
    fs::create_hard_link(from, fs::path(folder) / file, ec);
    if (ec) fs::copy_file(from, fs::path(folder) / file, ec);
  }
  return folder + "/lthd";
}

// The raw-frame service and the bus of the consoles of one test, private to it. The consoles
// start the service when they load LHLib; whatever still runs at the end is stopped.
// The calling thread works in a network namespace of the test's own meanwhile, so the consoles,
// the service and the servers it starts reach no adapter of the machine (needs root).
class PrivateServices {
 public:
  explicit PrivateServices(const std::string& folder)
      : inside_(std::make_unique<lh::test::NsGuard>(topo_.AddNs("lthd"))) {
    setenv("LHDRV_SOCKET", (folder + "/lhdrv.sock").c_str(), 1);
    setenv("LHDRV_PIDFILE", (folder + "/lhdrvd.pid").c_str(), 1);
    setenv("LHDRV_GROUP", "root", 1);
    const std::string run = folder + "/run";
    fs::create_directories(run);
    chmod(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  ~PrivateServices() { lh::test::Run({BinaryDir() + "/lhdrvctl", "stop"}); }
  PrivateServices(const PrivateServices&) = delete;
  PrivateServices& operator=(const PrivateServices&) = delete;

 private:
  lh::test::Topology topo_;  // goes last: ends whatever still runs inside
  std::unique_ptr<lh::test::NsGuard> inside_;
};

struct WindowPlace {
  unsigned long id = 0;  // the X window
  int x = 0, y = 0, width = 0, height = 0;
};

// Shown top-level windows with this title, as the X server has them.
std::vector<WindowPlace> FindWindows(const std::string& title);
// Shown top-level windows of this size.
std::vector<WindowPlace> FindWindowsOfSize(int width, int height);
// The colour of a screen pixel as 0xRRGGBB; -1 when the screen cannot be read.
long ScreenPixel(int x, int y);

inline bool WaitForWindows(const std::string& title, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (FindWindows(title).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Pixels of a window's top strip (its menu bar) dark enough to be enabled menu text; a
// disabled window draws its menu titles grey. -1 when the window cannot be read.
int DarkMenuPixels(const WindowPlace& window, int strip = 26);

}  // namespace lh::console::test
