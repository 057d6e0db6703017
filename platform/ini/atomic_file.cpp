/*
 * Replaces files through a temporary neighbour and a rename, and reads whole files up to a limit.
 * A writer is used in the order Open, Write, Commit: small pieces gather in buffer_, and Commit
 * writes out the rest, syncs, closes and renames. The first failure before the rename stays in
 * status_ and turns the later steps into no-ops, so checking Commit's result is enough.
 * FileIdentity values from writing, reading and IdentifyFile are built alike and can be compared.
 */
#include "ini/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::ini {
namespace {

std::atomic<bool> g_sync{true};

constexpr std::size_t kBufferSize = 256 * 1024;

std::string Describe(int err, const std::string& what) { return what + ": " + std::strerror(err); }

// Mode for a file that does not exist yet: what open(0666) would give under the umask.
mode_t NewFileMode() {
  // umask() can only be read by setting it, which would disturb other threads, so the mask is
  // taken from /proc, with 022 as the fallback. It is read once; later umask changes go unseen. A
  // mask of 027 gives 0666 & ~027 = 0640.
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<unsigned long long>(st.st_size);
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.mode = static_cast<unsigned>(st.st_mode & 07777);
  return id;
}

}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity* id) {
  struct stat st {};
  // lstat describes a link itself, not the file it points at.
  if (::lstat(path.c_str(), &st) != 0) return false;
  *id = IdentityOf(st);
  return true;
}

FileResult FileResult::Failure(int err, std::string what) {
  FileResult r;
  r.ok = false;
  r.error = err;
  r.message = Describe(err, what);
  return r;
}

void SetSyncWrites(bool on) { g_sync = on; }
bool SyncWrites() { return g_sync; }

AtomicFileWriter::AtomicFileWriter(std::string path, int mode) : target_(std::move(path)), mode_(mode) {}

AtomicFileWriter::~AtomicFileWriter() {
  // Also cleans up after a failed Commit: fd_ is already -1 if the close was reached, but the
  // temporary file is still there to remove.
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

FileResult AtomicFileWriter::Open() {
  if (target_.empty()) {
    status_ = FileResult::Failure(ENOENT, "no file to write");
    return status_;
  }
  const std::filesystem::path target(target_);
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  // The same folder keeps both names on one file system, which rename requires. "/a/b.ini" gives
  // "/a/.b.ini.XXXXXX", and mkostemp fills in the X's in the writable copy below.
  temp_ = dir + "/." + target.filename().string() + ".XXXXXX";
  std::vector<char> name(temp_.begin(), temp_.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    // No file was made, so the destructor must not unlink the bare template name.
    temp_.clear();
    status_ = FileResult::Failure(err, "cannot create a temporary file beside " + target_);
    return status_;
  }
  temp_.assign(name.data());
  // A link at the target is replaced, never followed: what it points at stays untouched.
  struct stat st {};
  // mkostemp creates the file with mode 0600, so each branch sets the final mode. A given mode is
  // cut to 0777, while a replaced plain file passes on its special bits too; a link or an absent
  // target gets the new-file mode.
  if (mode_ >= 0) {
    ::fchmod(fd_, static_cast<mode_t>(mode_) & 0777);
  } else if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::fchmod(fd_, st.st_mode & 07777);
    // Keeps the group; a file is never given to another user.
    if (st.st_uid == ::geteuid() && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Only a member of the group may keep it; the content matters more than the group.
    }
  } else {
    ::fchmod(fd_, NewFileMode());
  }
  buffer_.reserve(kBufferSize);
  return status_;
}

bool AtomicFileWriter::Flush() {
  if (!WriteAll(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool AtomicFileWriter::WriteAll(const char* data, std::size_t size) {
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from what was accepted; an
  // interrupted call is simply repeated.
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      status_ = FileResult::Failure(errno, "cannot write " + target_);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void AtomicFileWriter::Write(const char* data, std::size_t size) {
  if (!status_.ok || fd_ < 0) return;
  // Earlier bytes must reach the file before a piece that bypasses the buffer. With 200000 bytes
  // held, 100000 more exceed 262144, so the 200000 are flushed and the new piece is buffered.
  if (buffer_.size() + size > kBufferSize && !Flush()) return;
  if (size >= kBufferSize) {
    // Large pieces go straight from the caller's memory to the file.
    WriteAll(data, size);
    return;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

FileResult AtomicFileWriter::Commit() {
  // Reached without an Open, and also by a second Commit, since the first one closed the
  // descriptor.
  if (fd_ < 0 && status_.ok) status_ = FileResult::Failure(EBADF, "file not opened: " + target_);
  if (!status_.ok) return status_;
  if (!Flush()) return status_;
  // The content must be on disk before the rename; otherwise a crash could leave the target's name
  // on an incomplete file.
  if (g_sync && ::fsync(fd_) != 0) {
    status_ = FileResult::Failure(errno, "cannot flush " + target_);
    return status_;
  }
  struct stat st {};
  // Taken while the descriptor is open; the rename keeps device, inode, size and modification
  // time.
  if (::fstat(fd_, &st) == 0) identity_ = IdentityOf(st);
  if (::close(fd_) != 0) {
    // The descriptor counts as gone even when close fails; closing it again could hit a number
    // reused by another thread.
    fd_ = -1;
    status_ = FileResult::Failure(errno, "cannot close " + target_);
    return status_;
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    status_ = FileResult::Failure(errno, "cannot replace " + target_);
    return status_;
  }
  committed_ = true;
  if (g_sync) {
    std::string dir = std::filesystem::path(target_).parent_path().string();
    if (dir.empty()) dir = ".";
    // Syncing the folder makes the rename itself durable. Failures here are ignored because the
    // target has already been replaced.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return status_;
}

FileResult WriteFileAtomically(const std::string& path, std::string_view data, int mode) {
  AtomicFileWriter w(path, mode);
  if (auto r = w.Open(); !r) return r;
  // Write returns nothing; its failure comes out of Commit.
  w.Write(data);
  return w.Commit();
}

FileResult ReadWholeFile(const std::string& path, std::string* out, bool* missing, FileIdentity* id, int* keepOpen) {
  return ReadWholeFile(path, out, missing, kMaxWholeFileBytes, id, keepOpen);
}

FileResult ReadWholeFile(const std::string& path, std::string* out, bool* missing, std::size_t limit, FileIdentity* id,
                         int* keepOpen) {
  out->clear();
  if (missing) *missing = false;
  // Set first, so that every failure path leaves the caller with no descriptor to close.
  if (keepOpen) *keepOpen = -1;
  if (path.empty()) {
    if (missing) {
      *missing = true;
      return {};
    }
    return FileResult::Failure(ENOENT, "no file to read");
  }
  // No link is followed, and a fifo or device cannot block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // Without a missing pointer, an absent file is an ordinary ENOENT failure.
    if (err == ENOENT && missing) {
      *missing = true;
      return {};
    }
    return FileResult::Failure(err, (err == ELOOP ? "will not follow the link " : "cannot open ") + path);
  }
  struct stat st {};
  // Type, size and identity come from the open descriptor, so swapping the path meanwhile cannot
  // mix two files.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FileResult::Failure(err, "cannot read " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileResult::Failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a plain file: " + path);
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    return FileResult::Failure(EFBIG, path + " is larger than " + std::to_string(limit) + " bytes");
  }
  // Taken before the bytes are read, so a file that grows during the read no longer matches this
  // identity.
  if (id) *id = IdentityOf(st);
  // Read straight into the result, then on to the end in case the file grew meanwhile; never
  // past the limit.
  std::size_t have = 0;
  out->resize(static_cast<std::size_t>(st.st_size));
  char extra[16 * 1024];
  // If 100 bytes were expected and the file grew to 150, the first 100 land in place and the other
  // 50 arrive through extra. Appending keeps have equal to the size, so later reads use extra too.
  for (;;) {
    const bool inPlace = have < out->size();
    char* dst = inPlace ? out->data() + have : extra;
    const std::size_t room = inPlace ? out->size() - have : sizeof extra;
    const ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      out->clear();
      return FileResult::Failure(err, "cannot read " + path);
    }
    if (n == 0) break;
    if (!inPlace) out->append(extra, static_cast<std::size_t>(n));
    have += static_cast<std::size_t>(n);
    if (have > limit) {
      ::close(fd);
      out->clear();
      return FileResult::Failure(EFBIG, path + " is larger than " + std::to_string(limit) + " bytes");
    }
  }
  // Drops the unfilled tail when the file shrank after fstat.
  out->resize(have);
  // A descriptor handed over stands at the end of the file.
  if (keepOpen) {
    *keepOpen = fd;
  } else {
    ::close(fd);
  }
  return {};
}

}  // namespace lh::ini
