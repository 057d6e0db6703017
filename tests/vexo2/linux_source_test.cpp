// The Linux serial core as a counter source, against real ttys: a socat pty pair (whose driver
// keeps no counters) and the machine's UART in internal loopback (skipped when there is none).
#include "linux_serial_source.hpp"
#include "vexo2_fakes.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace lh::vexo2::test {
namespace {

using Clock = std::chrono::steady_clock;

// The modem-control bit of the 8250 driver's internal loopback (asm-generic/termios.h, which
// clashes with glibc's termios.h).
constexpr int kTiocmLoop = 0x8000;

// Reads n bytes from fd within the deadline; the count read.
std::size_t ReadBytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t got = 0;
  char buf[256];
  while (got < n && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  return got;
}

RawPortStats Query(LinuxSerialSource& source, const std::string& name) {
  std::vector<RawPortStats> stats(1);
  int error = 0;
  EXPECT_EQ(source.QueryStats({name}, &stats, &error), StatsResult::Ok);
  return stats[0];
}

TEST(LinuxSerialPorts, UartsFromSysfsBecomeComNames) {
  TempDir sys;
  auto port = [&](const std::string& name, const char* type) {
    std::filesystem::create_directory(sys / name);
    if (type) std::ofstream(sys / name + "/type") << type << "\n";
  };
  port("ttyS0", "4");
  port("ttyS1", "0");  // no UART behind it
  port("ttyS10", "4");
  port("ttyS2", "15");
  port("tty0", nullptr);
  port("ttySX", "4");
  const std::vector<TtyPort> ports = DefaultTtyPorts(sys.Path());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].name, "COM1");
  EXPECT_EQ(ports[0].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].name, "COM3");
  EXPECT_EQ(ports[2].name, "COM11");
  EXPECT_EQ(ports[2].device, "/dev/ttyS10");
  EXPECT_FALSE(LinuxSerialSource({}).Open());
}

TEST(LinuxSerialPorts, PtyPairShowsOpenStateAndWhatItsDriverCannotCount) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  lh::test::Process socat =
      lh::test::Process::Start({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, dir / "socat.log");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((!std::filesystem::exists(a) || !std::filesystem::exists(b)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(a) && std::filesystem::exists(b)) << "socat did not make its ptys";

  LinuxSerialSource source({{"COM90", a}});
  ASSERT_TRUE(source.Open());
  std::vector<std::string> names;
  int error = 0;
  ASSERT_TRUE(source.QueryNames(512, &names, &error));
  EXPECT_EQ(names, std::vector<std::string>{"COM90"});

  // An application holds the port open and sends through it.
  const int app = ::open(a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(app, 0);
  const int peer = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  const RawPortStats before = Query(source, "COM90");
  EXPECT_TRUE(before.StatusFlags & kFlagOpen);
  const std::string data(100, 'x');
  ASSERT_EQ(::write(app, data.data(), data.size()), 100);
  ASSERT_EQ(ReadBytes(peer, 100, std::chrono::seconds(5)), 100u);
  const RawPortStats after = Query(source, "COM90");
  EXPECT_TRUE(after.StatusFlags & kFlagOpen);
  if (source.PortError(0) == 0) {
    // A pty driver that counts: the bytes show.
    EXPECT_GE(after.TxTotalRaw - before.TxTotalRaw, 100u);
  } else {
    // The pty driver has no counters: the error is kept for the port and the counts stay as
    // they were, so the collector adds nothing instead of a false jump.
    EXPECT_TRUE(source.PortError(0) == EINVAL || source.PortError(0) == ENOTTY) << source.PortError(0);
    EXPECT_EQ(after.TxTotalRaw, before.TxTotalRaw);
    EXPECT_EQ(after.RxTotalRaw, before.RxTotalRaw);
  }
  ::close(app);
  ::close(peer);
}

// The first UART of the machine, in internal loopback: TIOCM_LOOP is set and read back before
// any byte is written, so nothing leaves the port.
class UartLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TtyPort& p : DefaultTtyPorts()) {
      port = p;
      break;
    }
    if (port.device.empty()) GTEST_SKIP() << "no UART on this machine";
    fd = ::open(port.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) GTEST_SKIP() << port.device << ": " << std::strerror(errno);
    int loop = kTiocmLoop;
    int lines = 0;
    if (::ioctl(fd, TIOCMBIS, &loop) != 0 || ::ioctl(fd, TIOCMGET, &lines) != 0 || !(lines & kTiocmLoop)) {
      ::close(fd);
      fd = -1;
      GTEST_SKIP() << port.device << " has no internal loopback";
    }
    ASSERT_EQ(::tcgetattr(fd, &saved), 0);
    termios t = saved;
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::tcflush(fd, TCIOFLUSH);
  }
  void TearDown() override {
    if (fd < 0) return;
    ::tcdrain(fd);
    ::tcsetattr(fd, TCSANOW, &saved);  // the port as it was found
    int loop = kTiocmLoop;
    ::ioctl(fd, TIOCMBIC, &loop);
    ::close(fd);
  }
  // Writes only while the loopback is still on: another program may have turned it off.
  void WriteLooped(const std::string& data) {
    int lines = 0;
    ASSERT_EQ(::ioctl(fd, TIOCMGET, &lines), 0);
    ASSERT_TRUE(lines & kTiocmLoop) << "internal loopback went off; nothing written";
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  TtyPort port;
  int fd = -1;
  termios saved{};
};

TEST_F(UartLoopback, BytesWrittenShowInTheCounts) {
  LinuxSerialSource source({port});
  const RawPortStats before = Query(source, port.name);
  ASSERT_EQ(source.PortError(0), 0) << std::strerror(source.PortError(0));
  EXPECT_TRUE(before.StatusFlags & kFlagOpen);
  const std::string data(200, 'U');
  ASSERT_NO_FATAL_FAILURE(WriteLooped(data));
  ASSERT_EQ(::tcdrain(fd), 0);
  EXPECT_EQ(ReadBytes(fd, 200, std::chrono::seconds(5)), 200u);
  const RawPortStats after = Query(source, port.name);
  EXPECT_EQ(source.PortError(0), 0);
  // At least our bytes: the kernel console may share the port.
  EXPECT_GE(after.TxTotalRaw - before.TxTotalRaw, 200u);
  EXPECT_GE(after.RxTotalRaw - before.RxTotalRaw, 200u);
  EXPECT_TRUE(after.StatusFlags & kFlagOpen);
}

TEST(LinuxSerialPorts, APortNoOneHoldsIsClosedAndNotOpened) {
  const std::vector<TtyPort> uarts = DefaultTtyPorts();
  std::vector<dev_t> held = OpenCharDevices();
  for (const TtyPort& p : uarts) {
    struct stat st {};
    if (::stat(p.device.c_str(), &st) != 0 || std::binary_search(held.begin(), held.end(), st.st_rdev)) continue;
    LinuxSerialSource source({p});
    const RawPortStats raw = Query(source, p.name);
    EXPECT_EQ(raw.StatusFlags, 0u);
    EXPECT_EQ(source.PortError(0), 0);
    // Still not held: the source did not leave it open.
    held = OpenCharDevices();
    EXPECT_FALSE(std::binary_search(held.begin(), held.end(), st.st_rdev));
    return;
  }
  GTEST_SKIP() << "no idle UART on this machine";
}

}  // namespace
}  // namespace lh::vexo2::test
