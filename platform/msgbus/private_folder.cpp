#include "private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::msgbus {
namespace {

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool CheckOwnPrivate(const struct stat& st, const std::string& path, std::string* error) {
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = path + " is not a folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (error) *error = path + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    if (error) *error = path + " is open to other users";
    return false;
  }
  return true;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "the bus folder must be an absolute path";
    return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = Errno("cannot create", path);
    return false;
  }
  // Checked through a descriptor opened without following a link, so what is checked is
  // what is there, not what a link points at.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = Errno("cannot open", path);
    return false;
  }
  struct stat st{};
  const bool statted = fstat(fd, &st) == 0;
  const int savedErrno = errno;
  close(fd);
  if (!statted) {
    errno = savedErrno;
    if (error) *error = Errno("cannot read", path);
    return false;
  }
  return CheckOwnPrivate(st, path, error);
}

std::string BusFolder(std::string* error) {
  std::string why;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat st{};
    if (lstat(runtime, &st) == 0 && CheckOwnPrivate(st, runtime, &why)) {
      std::string folder = std::string(runtime) + "/lanterhold";
      if (EnsurePrivateFolder(folder, &why)) return folder;
    }
  }
  std::string fallback = "/tmp/lanterhold-" + std::to_string(geteuid());
  if (EnsurePrivateFolder(fallback, error)) return fallback;
  if (error && !why.empty()) *error = why + "; " + *error;
  return {};
}

}  // namespace lh::msgbus
