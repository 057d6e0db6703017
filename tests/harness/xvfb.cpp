#include "xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/image.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace lh::test {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Xvfb writes the display number it picked to -displayfd; the descriptor must survive exec.
  const std::string fdArg = std::to_string(fds[1]);
  server_ = Process::Start({"Xvfb", "-displayfd", fdArg, "-nolisten", "tcp", "-screen", "0", "1280x800x24",
                            "-noreset"});
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() { server_.Stop(); }

bool SaveScreenshot(const std::string& pngPath) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  bool ok = false;
  if (img != nullptr) {
    wxImage out(attrs.width, attrs.height);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        out.SetRGB(x, y, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
      }
    }
    XDestroyImage(img);
    std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
    wxInitAllImageHandlers();
    ok = out.SaveFile(pngPath, wxBITMAP_TYPE_PNG);
  }
  XCloseDisplay(dpy);
  return ok;
}

std::string ArtifactDir() {
  const char* bin = std::getenv("LH_BINARY_DIR");
  std::filesystem::path dir = bin ? std::filesystem::path(bin) / "test-artifacts" : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace lh::test
