/*
 * Finds the user's data folder, turns a window title into a file name and keeps one append-only
 * log file per open port. PortLog::Open claims a name by holding an exclusive flock on it for as
 * long as the descriptor is open, and moves on to a numbered name when another holder has it.
 * Write needs a successful Open before it; Close gives up the lock.
 */
#include "port_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nubi2 {

namespace {
std::mutex folderLock;
std::string folderOverride;

// Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash. EEXIST is also returned for a plain file, hence the final directory check.
bool MakeDirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void SetUserDataFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderLock);
  folderOverride = folder;
}

std::string UserDataFolder() {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(folderLock);
    base = folderOverride;
  }
  if (base.empty()) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative value is passed over and HOME is tried instead, so the folder never depends on
    // the current directory.
    if (xdg && xdg[0] == '/')
      base = std::string(xdg) + "/nubi2";
    else if (home && home[0] == '/')
      base = std::string(home) + "/.local/share/nubi2";
    else
      return {};
  }
  return MakeDirs(base) ? base : std::string();
}

std::string LogFileName(std::string_view title) {
  std::string name;
  // unsigned char keeps bytes above 127 positive, so 0xE9 becomes "%E9". "/dev/ttyS0" gives
  // "%2Fdev%2FttyS0.TXT".
  for (unsigned char c : title) {
    if (c == 'C') c = 'K';
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
                 c == '-' || c == '_';
    if (plain) {
      name.push_back(static_cast<char>(c));
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      name += esc;
    }
  }
  // "." and ".." are no file names of their own.
  if (name.find_first_not_of('.') == std::string::npos) name.insert(0, "%2E");
  return name + ".TXT";
}

PortLog::~PortLog() { Close(); }

bool PortLog::Open(const std::string& folder, std::string_view title) {
  if (fd_ >= 0) return true;
  if (folder.empty()) return false;
  std::string stem = LogFileName(title);
  stem.resize(stem.size() - 4);  // ".TXT"
  // Tries KOM3.TXT, then KOM3-2.TXT up to KOM3-99.TXT. Only a lock held elsewhere leads to the
  // next name; any other error ends the search. flock belongs to the opened file, so a second
  // PortLog in this process is refused as well.
  for (int n = 1; n < 100; ++n) {
    std::string name = n > 1 ? stem + "-" + std::to_string(n) + ".TXT" : stem + ".TXT";
    std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      path_ = path;
      return true;
    }
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return false;
  }
  return false;
}

bool PortLog::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// path_ is kept, so Path still names the last log after closing.
void PortLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace nubi2
