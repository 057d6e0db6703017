// A tiny tmpfs mounted in a private mount namespace of the test process: a full disk on demand.
// Needs root; the mount vanishes with the process.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lh::test {

class SmallDisk {
 public:
  static constexpr unsigned long kPage = 4096;

  // Mounts a tmpfs of `size` (mount syntax, e.g. "64k") at `folder`/mnt. Call inside ASSERT_NO_FATAL_FAILURE.
  void Mount(const std::filesystem::path& folder, const std::string& size) {
    static const bool privateMounts = [] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    ASSERT_TRUE(privateMounts) << "no private mount namespace: " << std::strerror(errno);
    path_ = (folder / "mnt").string();
    std::filesystem::create_directory(path_);
    const std::string options = "size=" + size + ",mode=0755";
    ASSERT_EQ(::mount("lhtest", path_.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  const std::string& Path() const { return path_; }

  unsigned long long FreeBytes() const {
    struct statvfs v {};
    ::statvfs(path_.c_str(), &v);
    return static_cast<unsigned long long>(v.f_bfree) * v.f_frsize;
  }

  // Takes all free space but `leave` bytes (whole pages).
  void Fill(unsigned long long leave) const {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(kPage, 'f');
    while (FreeBytes() > leave) {
      if (::write(fd, page.data(), page.size()) < 0) break;
    }
    ::close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace lh::test
