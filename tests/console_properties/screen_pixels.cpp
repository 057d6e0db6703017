/*
 * Grabs a rectangle of the root window over its own short-lived X connection and counts the pixels
 * whose red, green and blue bytes satisfy a predicate.
 */
#include "screen_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lh::test {

int CountScreenPixels(const wxRect& rect, const std::function<bool(unsigned, unsigned, unsigned)>& pred) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return -1;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
  int count = img == nullptr ? -1 : 0;
  if (img != nullptr) {
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        // The shifts rely on 8 bits per channel with red on top: 0x009300 reaches pred as (0, 147,
        // 0).
        const unsigned long px = XGetPixel(img, x, y);
        if (pred((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF)) ++count;
      }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return count;
}

}  // namespace lh::test
