// lh-screenshot: the whole screen of an X display as a PNG, for looking at the demo's console
// on its private Xvfb.  lh-screenshot [--display :N] FILE.png
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// PNG stores its integers with the high byte first: 0x01020304 goes out as 01 02 03 04.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Writes one PNG chunk: length, four-letter type, data and CRC. The length counts the data alone,
// so an empty chunk still takes 12 bytes.
void Chunk(std::FILE* f, const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> buf;
  Put32(buf, static_cast<std::uint32_t>(data.size()));
  buf.insert(buf.end(), type, type + 4);
  buf.insert(buf.end(), data.begin(), data.end());
  // The CRC covers the type and data but not the length, hence the start at byte 4 and the 4 extra
  // bytes.
  Put32(buf, static_cast<std::uint32_t>(crc32(0, buf.data() + 4, static_cast<uInt>(data.size() + 4))));
  std::fwrite(buf.data(), 1, buf.size(), f);
}

}  // namespace

// Exits with 2 for wrong usage and 1 for a failure. If several file names are given, the last one
// counts.
int main(int argc, char** argv) {
  std::string display, path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
      display = argv[++i];
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: lh-screenshot [--display :N] FILE.png\n");
    return 2;
  }
  // A null name makes Xlib use the DISPLAY environment variable.
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) {
    std::fprintf(stderr, "lh-screenshot: cannot open display %s\n", display.c_str());
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) {
    std::fprintf(stderr, "lh-screenshot: cannot read the screen\n");
    XCloseDisplay(dpy);
    return 1;
  }
  const auto w = static_cast<std::size_t>(attrs.width), h = static_cast<std::size_t>(attrs.height);
  std::vector<unsigned char> raw;
  // Each row is one filter byte plus three bytes per pixel; 1920 by 1080 gives 1080 * 5761 =
  // 6221880 bytes.
  raw.reserve(h * (1 + 3 * w));
  for (std::size_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (std::size_t x = 0; x < w; ++x) {
      // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x336699 becomes 33
      // 66 99.
      const unsigned long px = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      raw.push_back(static_cast<unsigned char>(px >> 16));
      raw.push_back(static_cast<unsigned char>(px >> 8));
      raw.push_back(static_cast<unsigned char>(px));
    }
  }
  XDestroyImage(img);
  XCloseDisplay(dpy);

  // Starts as the worst-case size for the buffer; compress then replaces it with the size really
  // used, and the buffer is cut to that.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return 1;
  packed.resize(packedSize);

  // Opened only once the picture is captured and packed, so an earlier failure leaves an existing
  // file untouched.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return 1;
  }
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::fwrite(kSignature, 1, sizeof kSignature, f);
  std::vector<unsigned char> header;
  Put32(header, static_cast<std::uint32_t>(w));
  Put32(header, static_cast<std::uint32_t>(h));
  // Bit depth 8, colour type 2, then compression, filter and interlace methods 0. With width and
  // height this makes the 13 bytes IHDR must have.
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(f, "IHDR", header);
  Chunk(f, "IDAT", packed);
  Chunk(f, "IEND", {});
  const bool ok = std::fclose(f) == 0;
  return ok ? 0 : 1;
}
