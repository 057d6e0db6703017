// The descriptor owner the package reader and the HTTP session use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/unique_fd.hpp"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverPathTheOwnerTakes) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    lh::UniqueFd a(raw);
    lh::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), raw);
    lh::UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));  // closed by the last owner only

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  lh::UniqueFd d(raw);
  EXPECT_EQ(d.Close(), 0);
  EXPECT_FALSE(d.Valid());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(d.Close(), 0);  // nothing left to close

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  lh::UniqueFd e(raw);
  const int kept = e.Release();
  EXPECT_FALSE(e.Valid());
  EXPECT_TRUE(IsOpen(kept));
  close(kept);
}

}  // namespace
