/*
 * Looks at the screen from outside the console, by asking the X server which windows are shown and
 * what colours are drawn. Both window searches hand a predicate to one walk over the root window's
 * children, and the resulting places can be passed on to the pixel counting. Each call opens and
 * closes its own display connection, so nothing is kept between calls. An unreachable display
 * gives an empty list or -1.
 */
#include "console_process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lh::console::test {

namespace {

// Shown top-level windows that `take` accepts.
template <typename Take>
std::vector<WindowPlace> ShownWindows(Take take) {
  std::vector<WindowPlace> found;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return found;
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      // Unmapped windows are skipped, so a window that exists but is hidden does not count as
      // found.
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      char* name = nullptr;
      // The title is copied before Xlib's buffer is freed; a window without one is offered with an
      // empty title.
      const std::string title = XFetchName(dpy, children[i], &name) && name != nullptr ? name : "";
      if (name != nullptr) XFree(name);
      // The parent is the root window, so x and y are screen coordinates, as DarkMenuPixels needs.
      const WindowPlace place{children[i], attrs.x, attrs.y, attrs.width, attrs.height};
      if (take(title, place)) found.push_back(place);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
}

}  // namespace

std::vector<WindowPlace> FindWindows(const std::string& title) {
  return ShownWindows([&](const std::string& name, const WindowPlace&) { return name == title; });
}

std::vector<WindowPlace> FindWindowsOfSize(int width, int height) {
  return ShownWindows([&](const std::string&, const WindowPlace& w) { return w.width == width && w.height == height; });
}

long ScreenPixel(int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return -1;
  long colour = -1;
  if (XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
    colour = static_cast<long>(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return colour;
}

// Pixels of a window's top strip (its menu bar) dark enough to be enabled menu text; a
// disabled window draws its menu titles grey.
int DarkMenuPixels(const WindowPlace& w, int strip) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return -1;
  int dark = 0;
  // Read from the screen, where the window is drawn.
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), w.x, w.y, static_cast<unsigned>(w.width),
                          static_cast<unsigned>(strip), AllPlanes, ZPixmap);
  // Keeps an unreadable strip apart from a readable one with no dark pixels, which gives 0.
  if (img == nullptr) dark = -1;
  if (img != nullptr) {
    for (int y = 0; y < strip; ++y) {
      for (int x = 0; x < w.width; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        // All three channels must be below 0x60: 0x505050 counts, while grey 0x808080 and pure
        // blue 0x0000FF do not.
        if (r < 0x60 && g < 0x60 && b < 0x60) ++dark;
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return dark;
}

}  // namespace lh::console::test
