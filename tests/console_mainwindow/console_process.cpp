#include "console_process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lh::console::test {

// Shown top-level windows with this title, as the X server has them.
std::vector<WindowPlace> FindWindows(const std::string& title) {
  std::vector<WindowPlace> found;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return found;
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(dpy, children[i], &name) && name != nullptr) {
        if (title == name) found.push_back({children[i], attrs.x, attrs.y, attrs.width, attrs.height});
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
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
  if (img == nullptr) dark = -1;
  if (img != nullptr) {
    for (int y = 0; y < strip; ++y) {
      for (int x = 0; x < w.width; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        if (r < 0x60 && g < 0x60 && b < 0x60) ++dark;
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return dark;
}

}  // namespace lh::console::test
