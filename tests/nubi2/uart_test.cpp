// The engine on the machine's 16550 UART, only ever in internal loopback: TIOCM_LOOP is set
// and read back before the first byte, so nothing leaves the port. Skipped without a UART.
#include "nubi2_fixtures.hpp"
#include "serial_port.hpp"
#include "termios_linux.hpp"

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <mutex>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;

bool HaveUart(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct ss{};
  bool ok = ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
  close(fd);
  return ok;
}

// Opens COM1 with dcb and turns the internal loopback on before anything is written; false
// (with the reason) when there is no UART or it cannot be had.
bool OpenInLoopback(SerialPort& port, const Dcb& dcb, std::string& why) {
  if (!HaveUart("/dev/ttyS0")) {
    why = "no 16550 UART at /dev/ttyS0";
    return false;
  }
  port.Init("COM1", dcb, nullptr);
  int rc = port.Open();
  if (rc != OPEN_OK) {
    why = "/dev/ttyS0 did not open (" + std::to_string(rc) + "), held by another program?";
    return false;
  }
  if (!port.DriverRequest(IOCTL_SERIAL_SET_LOOPBACK) || !port.LoopbackOn()) {
    port.Close();
    why = "the driver does not keep the internal loopback";
    return false;
  }
  return true;
}

// Takes the port out of the loopback at the end of a test, once the transmitter holds nothing
// (every byte written came back); otherwise the loopback stays, so that nothing leaves.
struct LeaveLoopback {
  SerialPort& port;
  ~LeaveLoopback() {
    if (!port.IsOpen() || !port.LoopbackOn()) return;
    bool idle = WaitFor(
        [&] {
          int outq = -1, lsr = 0;
          return ioctl(port.Handle(), TIOCOUTQ, &outq) == 0 && outq == 0 &&
                 ioctl(port.Handle(), TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT);
        },
        std::chrono::seconds(2));
    if (idle) port.DriverRequest(IOCTL_SERIAL_CLEAR_LOOPBACK);
  }
};

// Writes the bytes and reads what comes back, until as many came or 5 s passed.
std::string SendAndReadBack(SerialPort& port, const std::string& sent) {
  if (!port.Write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size())) return "(not written)";
  std::string got;
  uint8_t buf[4097];
  WaitFor(
      [&] {
        std::size_t n = 0;
        port.WaitReadable(50ms);
        if (port.Read(buf, 4096, n)) got.append(reinterpret_cast<char*>(buf), n);
        return got.size() >= sent.size();
      },
      5s);
  return got;
}

#define OPEN_IN_LOOPBACK(port, dcb)                                       \
  std::string why_##port;                                                 \
  if (!OpenInLoopback(port, dcb, why_##port)) GTEST_SKIP() << why_##port; \
  LeaveLoopback leave_##port { port }

TEST(Uart, AppliedControlBlockMovesRtsAndDtr) {
  SerialPort port;
  OPEN_IN_LOOPBACK(port, DefaultDcb());
  struct Case {
    uint8_t rts, dtr;
    bool rtsOn, dtrOn;
  } cases[] = {{RTS_CONTROL_DISABLE, DTR_CONTROL_DISABLE, false, false},
               {RTS_CONTROL_ENABLE, DTR_CONTROL_DISABLE, true, false},
               {RTS_CONTROL_DISABLE, DTR_CONTROL_ENABLE, false, true},
               {RTS_CONTROL_HANDSHAKE, DTR_CONTROL_ENABLE, true, true},
               {RTS_CONTROL_DISABLE, DTR_CONTROL_DISABLE, false, false}};
  for (const Case& c : cases) {
    Dcb dcb = DefaultDcb();
    dcb.fRtsControl = c.rts;
    dcb.fDtrControl = c.dtr;
    ASSERT_TRUE(port.SetDcb(dcb)) << strerror(errno);
    bool rts = !c.rtsOn, dtr = !c.dtrOn;
    ASSERT_TRUE(port.GetOutputLines(rts, dtr));
    EXPECT_EQ(rts, c.rtsOn) << int(c.rts) << "/" << int(c.dtr);
    EXPECT_EQ(dtr, c.dtrOn) << int(c.rts) << "/" << int(c.dtr);
    // In loopback RTS drives CTS and DTR drives DSR: the lines really moved.
    uint32_t status = 0;
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ((status & MS_CTS_ON) != 0, c.rtsOn);
    EXPECT_EQ((status & MS_DSR_ON) != 0, c.dtrOn);
  }
}

TEST(Uart, BytesLoopedBackRaiseReceiveAndTransmitEmptyEvents) {
  SerialPort port;
  OPEN_IN_LOOPBACK(port, DefaultDcb());
  std::mutex m;
  std::vector<int> codes;
  port.SetCallback([&](SerialPort&, void*, int code) {
    std::lock_guard<std::mutex> lock(m);
    codes.push_back(code);
  });
  port.SetLinePollInterval(5ms);
  ASSERT_TRUE(port.SetEventMask(kLineEventMask | EV_RXCHAR | EV_TXEMPTY | EV_BREAK | EV_ERR));
  port.StartMonitor();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return !codes.empty();
  }));  // started: what is written from here is seen
  EXPECT_TRUE(port.Capabilities().modemLines);
  EXPECT_TRUE(port.Capabilities().lineCounts);
  const std::string sent = "loopback events";
  ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()));
  auto count = [&](int code) {
    std::lock_guard<std::mutex> lock(m);
    return std::count(codes.begin(), codes.end(), code);
  };
  EXPECT_TRUE(WaitFor([&] { return count(PE_RXCHAR) > 0 && count(PE_TXEMPTY) > 0; }, 3s))
      << ::testing::PrintToString(codes);
  EXPECT_EQ(count(PE_BREAK) + count(PE_ERR), 0);
  port.EndMonitor();
}

TEST(Uart, DsrSensitivityDropsWhatComesWhileDsrIsOff) {
  Dcb dcb = DefaultDcb();
  dcb.fDsrSensitivity = true;
  SerialPort port;
  OPEN_IN_LOOPBACK(port, dcb);
  auto loop = [&](const std::string& sent) {
    EXPECT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()));
    // Wait until the bytes came back into the input queue, then read them.
    WaitFor([&] { return port.CheckErrors().cbInQue >= sent.size(); }, 3s);
    uint8_t buf[4097];
    std::size_t n = 0;
    EXPECT_TRUE(port.Read(buf, 4096, n));
    return std::string(reinterpret_cast<char*>(buf), n);
  };
  ASSERT_TRUE(port.SetDtr(false));  // in loopback DTR drives DSR
  EXPECT_EQ(loop("dropped"), "");
  ASSERT_TRUE(port.SetDtr(true));
  EXPECT_EQ(loop("kept"), "kept");
}

TEST(Uart, RtsToggleIsTheDriversRs485ModeOrRefusedWithItsError) {
  SerialPort port;
  OPEN_IN_LOOPBACK(port, DefaultDcb());
  Dcb toggle = DefaultDcb();
  toggle.fRtsControl = RTS_CONTROL_TOGGLE;
  errno = 0;
  serial_rs485 rs{};
  if (port.SetDcb(toggle)) {
    ASSERT_EQ(ioctl(port.Handle(), TIOCGRS485, &rs), 0);
    EXPECT_TRUE(rs.flags & SER_RS485_ENABLED);
    EXPECT_TRUE(rs.flags & SER_RS485_RTS_ON_SEND);
    ASSERT_TRUE(port.SetDcb(DefaultDcb()));
    ASSERT_EQ(ioctl(port.Handle(), TIOCGRS485, &rs), 0);
    EXPECT_FALSE(rs.flags & SER_RS485_ENABLED);
  } else {
    EXPECT_NE(errno, 0);
    EXPECT_EQ(port.GetDcb().fRtsControl, RTS_CONTROL_ENABLE);
  }
}

TEST(Uart, InternalLoopbackReturnsTheBytesAndMovesTheCounts) {
  const std::string path = "/dev/ttyS0";
  if (!HaveUart(path)) GTEST_SKIP() << "no 16550 UART at " << path;
  Dcb dcb = DefaultDcb();
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.fParity = true;
  dcb.BaudRate = 115200;
  SerialPort port;
  std::mutex m;
  std::vector<int> codes;
  port.Init("COM1", dcb, nullptr);
  ASSERT_EQ(port.DevicePath(), path);
  port.SetCallback([&](SerialPort&, void*, int code) {
    std::lock_guard<std::mutex> lock(m);
    codes.push_back(code);
  });
  int rc = port.Open();
  if (rc == OPEN_DEVICE_FAILED) GTEST_SKIP() << path << " is held by another program";
  ASSERT_EQ(rc, OPEN_OK);
  ASSERT_TRUE(port.DriverRequest(IOCTL_SERIAL_SET_LOOPBACK)) << strerror(errno);
  if (!port.LoopbackOn()) GTEST_SKIP() << "the driver does not keep the internal loopback";

  TtyLineSettings seen;
  ASSERT_TRUE(ReadTtyLineSettings(port.Handle(), seen));
  EXPECT_EQ(seen.dataBits, 7);
  EXPECT_EQ(seen.parity, 'E');
  EXPECT_EQ(seen.outputSpeed, 115200u);

  // In loopback RTS drives CTS: the monitor reports it. A UART raises no line interrupts in
  // loopback (the emulated one here at least), so the monitor polls.
  port.PreferLinePolling(true);
  port.SetLinePollInterval(10ms);
  port.StartMonitor();
  auto saw = [&](int code) {
    return WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(m);
          return std::find(codes.begin(), codes.end(), code) != codes.end();
        },
        2s);
  };
  ASSERT_TRUE(saw(PE_MONITOR_STARTED));
  uint32_t status = 0;
  ASSERT_TRUE(port.GetModemStatus(status));
  EXPECT_TRUE(status & MS_CTS_ON);  // RTS is on after opening
  ASSERT_TRUE(port.SetRts(false));
  EXPECT_TRUE(saw(PE_CTS_OFF)) << ::testing::PrintToString(codes);
  ASSERT_TRUE(port.SetRts(true));
  EXPECT_TRUE(saw(PE_CTS_ON)) << ::testing::PrintToString(codes);
  port.EndMonitor();

  serial_icounter_struct before{}, after{};
  ioctl(port.Handle(), TIOCGICOUNT, &before);
  std::string sent;
  for (int i = 0; i < 600; ++i) sent.push_back(static_cast<char>(0x20 + i % 95));  // 7 bits
  EXPECT_EQ(SendAndReadBack(port, sent), sent);
  ioctl(port.Handle(), TIOCGICOUNT, &after);
  EXPECT_EQ(after.tx - before.tx, static_cast<int>(sent.size()));
  EXPECT_EQ(after.rx - before.rx, static_cast<int>(sent.size()));
  EXPECT_DOUBLE_EQ(port.KilobytesTransmitted(), sent.size() / 1024.0);
  EXPECT_DOUBLE_EQ(port.KilobytesReceived(), sent.size() / 1024.0);
  EXPECT_EQ(port.TotalErrors(), 0);
  // Everything came back, so the transmitter is idle: the loopback may go.
  EXPECT_TRUE(port.DriverRequest(IOCTL_SERIAL_CLEAR_LOOPBACK));
  EXPECT_FALSE(port.LoopbackOn());
  // The toggle-low requests are unknown to the serial core.
  EXPECT_FALSE(port.DriverRequest(IOCTL_SERIAL_SET_TOGGLE_LOW));
  EXPECT_EQ(errno, ENOTTY);
}

// Closing ends the internal loopback: the next program on the port does not talk to itself.
TEST(Uart, CloseEndsTheInternalLoopback) {
  SerialPort port;
  OPEN_IN_LOOPBACK(port, DefaultDcb());
  const std::string sent = "inside";
  ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()));
  port.Close();
  int fd = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int lines = 0;
  EXPECT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
  EXPECT_FALSE(lines & 0x8000);  // TIOCM_LOOP, which the C library's headers leave out
  close(fd);
}

// What was sent inside the loopback never reaches whoever opens the port next, however soon
// they open it: the port is closed right after the write, or the loopback is first turned off
// by its command. Repeated, since the bytes on their way back are a matter of timing.
TEST(Uart, NothingSentInTheLoopbackReachesTheNextOpener) {
  const struct Row {
    const char* name;
    bool commandFirst;  // IOCTL_SERIAL_CLEAR_LOOPBACK before Close
    std::size_t bytes;
  } rows[] = {
      {"closed right after the write", false, 6},
      {"closed after a FIFO's worth", false, 16},
      {"closed with more queued than the FIFO holds", false, 600},
      {"loopback turned off, then closed", true, 6},
      {"loopback turned off after a FIFO's worth, then closed", true, 16},
  };
  for (const Row& row : rows) {
    for (int round = 0; round < 10; ++round) {
      std::string sent;
      for (std::size_t i = 0; i < row.bytes; ++i) sent.push_back(static_cast<char>('a' + (round + i) % 26));
      {
        SerialPort port;
        OPEN_IN_LOOPBACK(port, DefaultDcb());
        ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size())) << row.name;
        if (row.commandFirst) {
          ASSERT_TRUE(port.DriverRequest(IOCTL_SERIAL_CLEAR_LOOPBACK)) << row.name;
          EXPECT_FALSE(port.LoopbackOn()) << row.name;
        }
        port.Close();
      }
      SerialPort next;
      next.Init("COM1", DefaultDcb(), nullptr);
      ASSERT_EQ(next.Open(), OPEN_OK) << row.name;
      int lines = 0;
      ASSERT_EQ(ioctl(next.Handle(), TIOCMGET, &lines), 0);
      ASSERT_FALSE(lines & 0x8000) << row.name;  // TIOCM_LOOP
      // Longer than any byte of the block takes to come back, even on a busy machine.
      std::string got;
      uint8_t buf[4096];
      const auto until = std::chrono::steady_clock::now() + 150ms;
      while (std::chrono::steady_clock::now() < until) {
        std::size_t n = 0;
        next.WaitReadable(10ms);
        if (next.Read(buf, sizeof buf, n)) got.append(reinterpret_cast<char*>(buf), n);
      }
      EXPECT_EQ(got, "") << row.name << ", round " << round;
      next.Close();
    }
  }
}

// With parity on the UART marks what it receives with errors, and doubles a 0xFF: every byte
// value comes back as it was sent.
TEST(Uart, EveryByteComesBackWithParityChecked) {
  Dcb dcb = DefaultDcb();
  dcb.Parity = EVENPARITY;
  dcb.fParity = true;
  SerialPort port;
  OPEN_IN_LOOPBACK(port, dcb);
  TtyLineSettings seen;
  ASSERT_TRUE(ReadTtyLineSettings(port.Handle(), seen));
  EXPECT_EQ(seen.parity, 'E');
  EXPECT_TRUE(seen.parityMarks);
  EXPECT_EQ(SettingsNotTaken(dcb, port.GetDcb()), "");
  // In blocks no larger than the UART's FIFO, so that nothing is lost to an overrun while the
  // machine is busy; 0xFF 0xFF ends one block.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t at = 0; at < all.size(); at += 16) {
    const std::string block = all.substr(at, 16);
    EXPECT_EQ(SendAndReadBack(port, block), block) << at;
  }
  EXPECT_EQ(SendAndReadBack(port, "\xFF\xFF"), "\xFF\xFF");
}

// A port with modem lines that does not move one refuses the block; the speed stays.
TEST(Uart, ALineNotMovedRefusesTheBlock) {
  SerialPort port;
  OPEN_IN_LOOPBACK(port, DefaultDcb());
  for (unsigned long refused : {static_cast<unsigned long>(TIOCMBIS), static_cast<unsigned long>(TIOCMBIC)}) {
    bool once = true;
    port.SetDriverHook([&](int fd, unsigned long request, void* arg) {
      if (request == refused && once) {
        once = false;
        errno = EIO;
        return -1;
      }
      return ioctl(fd, request, arg);
    });
    Dcb asked = DefaultDcb();
    asked.BaudRate = 9600;
    asked.fRtsControl = RTS_CONTROL_DISABLE;
    errno = 0;
    EXPECT_FALSE(port.SetDcb(asked)) << refused;
    EXPECT_EQ(errno, EIO);
    TtyLineSettings seen;
    ASSERT_TRUE(ReadTtyLineSettings(port.Handle(), seen));
    EXPECT_EQ(seen.outputSpeed, 115200u) << refused;
    bool rts = false, dtr = false;
    ASSERT_TRUE(port.GetOutputLines(rts, dtr));
    EXPECT_TRUE(rts && dtr) << refused;
    EXPECT_EQ(port.GetDcb().BaudRate, 115200u);
  }
  port.SetDriverHook({});
}

}  // namespace
}  // namespace nubi2::test
