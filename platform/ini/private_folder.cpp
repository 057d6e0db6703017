/*
 * Creates the missing folders of an absolute path, then opens the last one and judges it through
 * its descriptor: type, owner and mode come from one fstat, so they describe the same object. An
 * existing folder is not repaired, just refused with a reason in *error, which may be null. The
 * home lookup stands apart and keeps no state.
 */
#include "ini/private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::ini {
namespace {

std::string Errno(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Grows the path part by part: /a/b/c makes /a, /a/b, then /a/b/c. EEXIST also comes back for a
// file or a link, so success here does not prove a folder is there; the open in
// EnsurePrivateFolder decides that.
bool MakeMissingFolders(const std::string& path, std::string* error) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = Errno("cannot create", part, errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "a private folder must be an absolute path: \"" + path + "\"";
    return false;
  }
  if (!MakeMissingFolders(path, error)) return false;
  // What is checked is what is there, not what a link points at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (error) *error = err == ELOOP || err == ENOTDIR ? path + " is not a folder" : Errno("cannot open", path, err);
    return false;
  }
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!statted) {
    if (error) *error = Errno("cannot read", path, err);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = path + " is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (error) *error = path + " belongs to another user";
    return false;
  }
  // Mode 0750 & 077 gives 050 and is refused; 0700 gives 0 and passes.
  if ((st.st_mode & 077) != 0) {
    if (error) *error = path + " is open to other users";
    return false;
  }
  return true;
}

std::string UserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace lh::ini
