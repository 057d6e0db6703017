#include "xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/image.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace lh::test {

namespace {

// True once the server answers on `display`.
bool Answers(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XCloseDisplay(dpy);
  return true;
}

}  // namespace

Xvfb::Xvfb() {
  // A display is claimed by its lock file, which Xvfb makes only for a number it is given
  // (with -displayfd it makes none). Tests in other network namespaces reach the server
  // through its socket file, and a server started without a lock in another namespace takes
  // over that file: so numbers are tried in turn, skipping any whose lock or socket exists.
  const int first = 200 + static_cast<int>(getpid() % 600);
  for (int n = first; n < first + 200; ++n) {
    const std::string number = std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists("/tmp/.X" + number + "-lock", ec) ||
        std::filesystem::exists("/tmp/.X11-unix/X" + number, ec))
      continue;
    server_ = Process::Start({"Xvfb", ":" + number, "-nolisten", "tcp", "-screen", "0", "1280x800x24", "-noreset"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A server that loses the race for the number ends at once.
    while (server_.Running() && !Answers(":" + number) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!server_.Running()) continue;
    if (!Answers(":" + number)) break;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return;
  }
  server_.Stop();
  throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
}

Xvfb::~Xvfb() { server_.Stop(); }

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A window property of type `type` as bytes; empty when the window or the property is missing.
std::string WindowProperty(Display* dpy, Window window, const char* name, Atom type) {
  std::string out;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1024, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items as longs.
    const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (actualType == type) out.assign(reinterpret_cast<const char*>(data), count * item);
    XFree(data);
  }
  return out;
}

Window WindowIn(const std::string& property) {
  return property.size() >= sizeof(long) ? static_cast<Window>(*reinterpret_cast<const long*>(property.data())) : None;
}

}  // namespace

std::string RunningWindowManager() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return {};
  // The check window may be gone between the two reads; that error is an answer, not a fault.
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  std::string name;
  const Window check = WindowIn(WindowProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW));
  // The manager proves it is alive by naming its own check window on that window too.
  if (check != None && WindowIn(WindowProperty(dpy, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)) == check) {
    name = WindowProperty(dpy, check, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False));
    if (name.empty()) name = "unnamed";
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return name;
}

WindowManager::WindowManager() {
  if (!RunningWindowManager().empty()) throw std::runtime_error("a window manager already runs on this display");
  // No session manager: the test's display has none.
  wm_ = Process::Start({"openbox", "--sm-disable"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RunningWindowManager().empty()) {
    if (!wm_.Running()) throw std::runtime_error("openbox did not start (is the openbox package installed?)");
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("openbox did not take the display");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WindowManager::~WindowManager() { wm_.Stop(); }

namespace {

// The whole screen of $DISPLAY; an empty image when the capture failed.
wxImage CaptureScreen() {
  wxImage out;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return out;
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (img != nullptr) {
    out.Create(attrs.width, attrs.height);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        out.SetRGB(x, y, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return out;
}

bool SavePng(const wxImage& image, const std::string& pngPath) {
  if (!image.IsOk()) return false;
  std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
  // Once: each further registration is logged as a duplicate handler.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  return image.SaveFile(pngPath, wxBITMAP_TYPE_PNG);
}

bool SameImage(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

}  // namespace

bool SaveScreenshot(const std::string& pngPath) { return SavePng(CaptureScreen(), pngPath); }

bool SaveSettledScreenshot(const std::string& pngPath, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  wxImage last = CaptureScreen();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wxImage next = CaptureScreen();
    const bool settled = SameImage(last, next);
    last = std::move(next);
    if (settled) break;
  }
  return SavePng(last, pngPath);
}

bool SaveScreenshotOfDrawnWindows(const std::string& pngPath, double share) {
  wxImage img;
  if (!SaveSettledScreenshot(pngPath) || !img.LoadFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG)) return false;
  long light = 0, all = 0;
  for (int y = 0; y < img.GetHeight(); y += 4) {
    for (int x = 0; x < img.GetWidth(); x += 4, ++all) light += img.GetRed(x, y) > 128;
  }
  return all > 0 && light >= share * static_cast<double>(all);
}

std::string ArtifactDir() {
  const char* bin = std::getenv("LH_BINARY_DIR");
  std::filesystem::path dir =
      bin ? std::filesystem::path(bin) / "test-artifacts" : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace lh::test
