/*
 * Builds the path of the bus folder from environment variables and creates and checks its levels
 * on the way. BusFolder turns the display into a tag, tries the runtime folder first and then the
 * cache folder, and keeps the reason of each failed attempt for the caller. Text from the
 * environment passes through FileNamePart before it becomes a folder name of its own.
 */
#include "private_folder.hpp"

#include "ini/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace lh::msgbus {
namespace {

// Reads at most 64 bytes and turns each byte outside the list into '_', so "a/b" becomes "a_b" and
// cannot add a path level. The '_' put in front keeps ".." from naming the parent folder (it
// becomes "_..") and an empty text from giving an empty name.
std::string FileNamePart(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 64)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out += ok ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so a name cut short still ends in the zero set
  // above.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Creates and checks base, then each of the names below it.
std::string PrivateChain(const std::string& base, const std::string& sub1, const std::string& sub2,
                         std::string* error) {
  std::string folder = base;
  if (!EnsurePrivateFolder(folder, error)) return {};
  for (const std::string* sub : {&sub1, &sub2}) {
    if (sub->empty()) continue;
    folder += "/" + *sub;
    if (!EnsurePrivateFolder(folder, error)) return {};
  }
  return folder;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path, std::string* error) { return ini::EnsurePrivateFolder(path, error); }

std::string DisplayTag() {
  if (const char* x = std::getenv("DISPLAY"); x != nullptr && x[0] != '\0') {
    const std::string display = x;
    // The last colon splits host from number: "unix:0.1" gives host "unix", which counts as local,
    // and number "0.1", cut to "0", so the tag is "x11-0".
    const std::size_t colon = display.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : display.substr(0, colon);
    std::string number = colon == std::string::npos ? display : display.substr(colon + 1);
    // The screen after the dot belongs to the same display.
    number = number.substr(0, number.find('.'));
    if (host == "unix") host.clear();
    return host.empty() ? "x11-" + FileNamePart(number) : "x11-" + FileNamePart(host) + "-" + FileNamePart(number);
  }
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w != nullptr && w[0] != '\0') {
    std::string name = w;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return "wayland-" + FileNamePart(name);
  }
  return "no-display";
}

std::string BusFolder(std::string* error) {
  std::string why;
  const std::string display = DisplayTag();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    // lstat comes first because EnsurePrivateFolder would create a missing folder.
    struct stat st {};
    // The runtime folder must be the user's own already; it is never made here.
    if (lstat(runtime, &st) == 0 && EnsurePrivateFolder(runtime, &why)) {
      std::string folder = PrivateChain(std::string(runtime) + "/lanterhold", display, {}, &why);
      if (!folder.empty()) return folder;
    } else if (why.empty()) {
      why = std::string(runtime) + " does not exist";
    }
  }
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const std::string home = ini::UserHomeFolder(); !home.empty()) {
    cache = home + "/.cache";
  }
  std::string fallbackWhy = "the user has no home folder for a cache folder";
  if (!cache.empty()) {
    // A cache in a home folder may be shared by several machines: each keeps its own sockets.
    std::string folder = PrivateChain(cache + "/lanterhold", "bus-" + FileNamePart(HostName()), display, &fallbackWhy);
    if (!folder.empty()) return folder;
  }
  // The first reason is empty when XDG_RUNTIME_DIR was unset or not an absolute path.
  if (error) *error = why.empty() ? fallbackWhy : why + "; " + fallbackWhy;
  return {};
}

}  // namespace lh::msgbus
