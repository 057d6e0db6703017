// The serial engine against ptys: our own (the master shows what the engine set) and socat
// pty pairs (bytes both ways, a peer that goes away).
#include "nubi2_fixtures.hpp"
#include "port_names.hpp"
#include "serial_port.hpp"
#include "termios_linux.hpp"

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;

// Gathers the codes a port reports. A running monitor may report while the test thread is looking,
// so the list is touched only under the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<int> codes;
  // The callback keeps a pointer to this recorder, so the recorder has to outlive the last code
  // the port can report: end the monitor, or destroy the port, first.
  void Attach(SerialPort& port) {
    port.SetCallback([this](SerialPort&, void*, int code) {
      std::lock_guard<std::mutex> lock(mutex);
      codes.push_back(code);
    });
  }
  // Swaps the list for an empty one under the lock, so a second call returns only the codes that
  // came after the first.
  std::vector<int> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(codes, {});
  }
};

// A failed ASSERT returns from this helper alone, not from the test that called it. Callers
// therefore wrap it in ASSERT_NO_FATAL_FAILURE, which stops them from going on with a closed port.
void OpenOn(const Pty& pty, SerialPort& port) {
  port.Init(pty.SlavePath(), DefaultDcb(), nullptr);
  ASSERT_EQ(port.Open(), OPEN_OK);
}

// COMn stands for /dev/ttyS(n-1) in either letter case, so COM12 gives ttyS11. A device path
// resolves to itself with number 0. Trailing characters, number 0, a missing number and one too
// large for an int are refused, not cut down to something that fits.
TEST(PortNames, ComNamesMapThroughTheTableAndPathsPassThrough) {
  PortNameTable table;
  struct Case {
    const char* name;
    bool ok;
    int number;
    const char* path;
  } cases[] = {
      {"COM1", true, 1, "/dev/ttyS0"},
      {"COM12", true, 12, "/dev/ttyS11"},
      {"com3", true, 3, "/dev/ttyS2"},
      {"/dev/ttyUSB0", true, 0, "/dev/ttyUSB0"},
      {"COM", false, 0, ""},
      {"COM0", false, 0, ""},
      {"COM1x", false, 0, ""},
      {"ttyS0", false, 0, ""},
      {"COM99999999999", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto t = table.Resolve(c.name);
    ASSERT_EQ(t.has_value(), c.ok) << c.name;
    // A refused name gives an empty optional, which must not be dereferenced below.
    if (!c.ok) continue;
    EXPECT_EQ(t->number, c.number) << c.name;
    EXPECT_EQ(t->devicePath, c.path) << c.name;
  }
  // An entry set by hand replaces the default and works in both directions: COM3 now gives the USB
  // path, and that path, which had number 0 above, now gives 3.
  table.Set(3, "/dev/ttyUSB0");
  EXPECT_EQ(table.Resolve("COM3")->devicePath, "/dev/ttyUSB0");
  EXPECT_EQ(table.Resolve("/dev/ttyUSB0")->number, 3);
  // An empty path takes the entry away again, so COM3 falls back to the computed default instead
  // of resolving to nothing.
  table.Set(3, "");
  EXPECT_EQ(table.Resolve("COM3")->devicePath, "/dev/ttyS2");
}

// The mask says which events happened, the status says how the lines stand now. A line event
// becomes its ON or OFF code by its status bit, in the fixed order CTS, DSR, RING, CD, whatever
// the order of the bits. With the whole line mask and only DSR and RLSD set, that gives CTS off,
// DSR on, RING off, CD on. Events that are not about lines ignore the status, and EV_RX80FULL has
// no code at all.
TEST(SerialEngine, EventCodesFollowTheDispatchOrder) {
  struct Case {
    uint32_t mask, status;
    std::vector<int> codes;
  } cases[] = {
      {EV_CTS, MS_CTS_ON, {PE_CTS_ON}},
      {EV_CTS, 0, {PE_CTS_OFF}},
      {kLineEventMask, MS_DSR_ON | MS_RLSD_ON, {PE_CTS_OFF, PE_DSR_ON, PE_RING_OFF, PE_CD_ON}},
      {EV_RING | EV_RLSD, MS_RING_ON, {PE_RING_ON, PE_CD_OFF}},
      {EV_RXCHAR | EV_ERR | EV_TXEMPTY | EV_RXFLAG | EV_BREAK | EV_PERR | EV_EVENT1 | EV_EVENT2,
       0,
       {PE_RXCHAR, PE_ERR, PE_TXEMPTY, PE_RXFLAG, PE_BREAK, PE_PERR, PE_EVENT1, PE_EVENT2}},
      {EV_RX80FULL, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialPort::EventCodes(c.mask, c.status), c.codes) << std::hex << c.mask;
}

TEST(SerialEngine, OpenResultCodes) {
  SerialPort port;
  // Number 0 names no port and gets its own code, unlike a path that can be named but not opened.
  port.Init(0, DefaultDcb(), nullptr);
  EXPECT_EQ(port.Open(), OPEN_BAD_PORT);
  port.Init("/nonexistent/tty", DefaultDcb(), nullptr);
  EXPECT_EQ(port.Open(), OPEN_DEVICE_FAILED);

  Pty pty;
  Dcb bad = DefaultDcb();
  // The device itself opens here; it is the settings block that is refused, and the port must not
  // stay open with settings nobody asked for.
  bad.ByteSize = 9;
  port.Init(pty.SlavePath(), bad, nullptr);
  EXPECT_EQ(port.Open(), OPEN_DCB_REFUSED);
  EXPECT_FALSE(port.IsOpen());

  // The same object on the same pty opens now, which shows that the refused attempt left nothing
  // behind that would block a later one.
  port.Init(pty.SlavePath(), DefaultDcb(), nullptr);
  ASSERT_EQ(port.Open(), OPEN_OK);
  EXPECT_TRUE(port.IsOpen());
  // A port another program holds.
  SerialPort other;
  other.Init(pty.SlavePath(), DefaultDcb(), nullptr);
  EXPECT_EQ(other.Open(), OPEN_DEVICE_FAILED);
  // Close has to give up the exclusive hold: the second port, initialised before and refused once,
  // then opens without a new Init.
  port.Close();
  EXPECT_EQ(other.Open(), OPEN_OK);
}

// On Linux a pty's master and slave share one set of line settings, so reading them through the
// master shows what the engine really set, independently of what the port object says about
// itself.
TEST(SerialEngine, SettingsAreSeenOnThePtyMaster) {
  struct Case {
    uint32_t baud;
    uint8_t bits, parity, stop;
    bool cts, outX, inX;
  } cases[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, false, false, false},
      {1200, 7, EVENPARITY, TWOSTOPBITS, false, true, true},
      {250000, 8, ODDPARITY, ONESTOPBIT, true, false, false},  // no standard speed: termios2
      {921600, 5, MARKPARITY, ONE5STOPBITS, false, false, false},
      {115200, 6, SPACEPARITY, ONESTOPBIT, false, false, false},
  };
  for (const auto& c : cases) {
    Pty pty;
    Dcb dcb = DefaultDcb();
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.bits;
    dcb.Parity = c.parity;
    // Parity names the kind and fParity turns checking on; the two are kept in step here so that a
    // case means one thing.
    dcb.fParity = c.parity != NOPARITY;
    dcb.StopBits = c.stop;
    dcb.fOutxCtsFlow = c.cts;
    dcb.fOutX = c.outX;
    dcb.fInX = c.inX;
    SerialPort port;
    port.Init(pty.SlavePath(), dcb, nullptr);
    ASSERT_EQ(port.Open(), OPEN_OK);
    TtyLineSettings seen;
    ASSERT_TRUE(ReadTtyLineSettings(pty.Master(), seen));
    EXPECT_EQ(seen.outputSpeed, c.baud);
    EXPECT_EQ(seen.inputSpeed, c.baud);
    // The pty driver forces 8 bits without parity (the UART test sees those two); with the
    // parity goes its checking, which would mark bytes of a line that has no parity.
    EXPECT_EQ(seen.dataBits, 8);
    EXPECT_EQ(seen.parity, 'N');
    EXPECT_FALSE(seen.parityCheck);
    EXPECT_FALSE(seen.parityMarks);
    // Linux has a single flag for more than one stop bit, so 1.5 and 2 look the same here. With 5
    // data bits a UART makes 1.5 of it, which is why the 1.5 case uses 5 bits.
    EXPECT_EQ(seen.twoStopBits, c.stop != ONESTOPBIT);
    EXPECT_EQ(seen.ctsRts, c.cts);
    EXPECT_EQ(seen.xonOut, c.outX);
    EXPECT_EQ(seen.xonIn, c.inX);
    // XON is 0x11 and XOFF 0x13, and both are expected even in the cases where software flow
    // control is off.
    EXPECT_EQ(seen.startChar, 0x11);
    EXPECT_EQ(seen.stopChar, 0x13);
    EXPECT_TRUE(seen.raw);
  }
}

TEST(SerialEngine, ReadTakesWhatIsQueuedAndCountsKilobytes) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  // One byte longer than the largest read below, because Read puts a zero after the bytes it
  // delivers. The 0xEE fill makes that zero visible.
  std::vector<uint8_t> buf(4097, 0xEE);
  // Starts at a wrong value so that the 0 expected from an empty queue must have been stored by
  // Read. An empty queue is a success with no bytes, not a failure.
  std::size_t n = 99;
  ASSERT_TRUE(port.Read(buf.data(), 4096, n));
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(WriteAll(pty.Master(), "0123456789"));
  ASSERT_TRUE(port.WaitReadable(2s));
  // WaitReadable may return at the first byte, and a read without time-outs takes only what is
  // queued by then. Waiting for all 10 makes the count below certain.
  ASSERT_TRUE(WaitFor([&] { return port.CheckErrors().cbInQue == 10; }));
  ASSERT_TRUE(port.Read(buf.data(), 4096, n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), "0123456789");
  // The terminator lands right behind the 10 bytes received, over the 0xEE that was there.
  EXPECT_EQ(buf[10], 0);

  // Drops the 10 bytes already counted; otherwise the figure below would be 2058 / 1024 and not
  // exactly 2.0.
  port.ResetReceiveCounts();
  ASSERT_TRUE(WriteAll(pty.Master(), std::string(2048, 'x')));
  ASSERT_TRUE(WaitFor([&] { return port.CheckErrors().cbInQue == 2048; }));
  ASSERT_TRUE(port.Read(buf.data(), 4096, n));
  EXPECT_EQ(n, 2048u);
  EXPECT_DOUBLE_EQ(port.KilobytesReceived(), 2.0);

  // 3072 bytes are 3 * 1024, so the transmit count must be exactly 3.0. It is kept apart from the
  // receive count.
  std::string block(3072, 'w');
  ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  EXPECT_DOUBLE_EQ(port.KilobytesTransmitted(), 3.0);
  EXPECT_EQ(ReadSome(pty.Master(), block.size()), block);
}

// No monitor runs here, so the codes come out of CheckErrors itself. It reports a change of the
// held state, not the state: the second call after SetXoff and after SetXon must add nothing.
TEST(SerialEngine, XoffHeldAndReleasedIsReportedOnceEach) {
  Pty pty;
  SerialPort port;
  Recorder rec;
  rec.Attach(port);
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  // A port that was never held has no release to report either.
  port.CheckErrors();
  EXPECT_TRUE(rec.Take().empty());
  ASSERT_TRUE(port.SetXoff());
  port.CheckErrors();
  port.CheckErrors();
  ASSERT_TRUE(port.SetXon());
  port.CheckErrors();
  port.CheckErrors();
  EXPECT_EQ(rec.Take(), (std::vector<int>{PE_XOFF_HELD, PE_XOFF_RELEASED}));
}

TEST(SerialEngine, MonitorOnAPtyStartsAndStopsPromptly) {
  Pty pty;
  SerialPort port;
  Recorder rec;
  rec.Attach(port);
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  port.StartMonitor();
  EXPECT_TRUE(port.IsMonitoring());
  auto t0 = std::chrono::steady_clock::now();
  // The stop code must already be recorded when EndMonitor returns, since the list is compared
  // below without waiting. The exact comparison also shows that a pty brings no line events of its
  // own.
  port.EndMonitor();
  // A bound that catches a hang; the time itself is in nubi2_throughput_bench.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(port.IsMonitoring());
  EXPECT_EQ(rec.Take(), (std::vector<int>{PE_MONITOR_STARTED, PE_MONITOR_STOPPED}));
}

TEST(SerialEngine, PrivateRequestsFailOnAPtyAsWithAnUnknownDriver) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  for (uint32_t code : {IOCTL_SERIAL_SET_LOOPBACK, IOCTL_SERIAL_CLEAR_LOOPBACK, IOCTL_SERIAL_SET_TOGGLE_LOW,
                        IOCTL_SERIAL_CLEAR_TOGGLE_LOW}) {
    // Cleared first, so that a value found afterwards was set by this request and is not left over
    // from an earlier call.
    errno = 0;
    EXPECT_FALSE(port.DriverRequest(code)) << std::hex << code;
    EXPECT_NE(errno, 0) << std::hex << code;
  }
  // The kernel takes a pty's TIOCSBRK and sends nothing: the break is refused, not pretended.
  for (bool on : {true, false}) {
    errno = 0;
    EXPECT_FALSE(port.SetBreak(on)) << on;
    EXPECT_EQ(errno, ENOTTY) << on;
  }
}

TEST(SerialEngine, BlockedWriteEndsWithCancel) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  // Nobody reads the master: the write fills the pty and waits.
  std::string big(1 << 20, 'b');
  // The result starts as true, so the false expected at the end can only come from Write.
  std::atomic<bool> done{false}, result{true};
  std::thread writer([&] {
    result = port.Write(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    done = true;
  });
  // Time for the writer to fill the pty and block. If Write were already back, CancelIo would have
  // nothing to end and the test would prove nothing.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  port.CancelIo();
  // Returns only once Write has ended, so a cancel that fails to wake the writer shows as a hang
  // here. After the join the result is final.
  writer.join();
  EXPECT_FALSE(result.load());
}

TEST(SerialEngine, PurgeAbortEndsTheOperationUnderWayNotThePort) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  // A write held by XOFF waits; TX_ABORT ends it.
  ASSERT_TRUE(port.SetXoff());
  // Both values start as the opposite of what is expected, so they must be overwritten by the
  // writer thread.
  std::atomic<bool> done{false}, result{true};
  std::atomic<int> error{0};
  std::thread writer([&] {
    const uint8_t block[] = "held";
    result = port.Write(block, 4);
    // errno belongs to its thread, so it has to be copied here, straight after Write; the test
    // thread would read its own.
    error = errno;
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(port.Purge(PURGE_TXABORT));
  writer.join();
  EXPECT_FALSE(result.load());
  EXPECT_EQ(error.load(), ECANCELED);
  // A wait for input ends with RX_ABORT, well before its time.
  auto t0 = std::chrono::steady_clock::now();
  // The abort must come from another thread while this one sits in WaitReadable. The 50 ms delay
  // lets the wait begin first.
  std::thread aborter([&] {
    std::this_thread::sleep_for(50ms);
    port.Purge(PURGE_RXABORT);
  });
  EXPECT_FALSE(port.WaitReadable(5s));
  aborter.join();
  // The bound lies well under the 5 s the wait was given, so running out of time cannot pass for
  // an abort.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The port goes on: the next write and read work.
  ASSERT_TRUE(port.SetXon());
  // A purge with an abort ends only what was under way. Unlike a closed port or an unread error
  // under fAbortOnError, it needs no call to recover; only the XOFF set above had to be lifted.
  const uint8_t after[] = "after";
  EXPECT_TRUE(port.Write(after, 5));
  EXPECT_EQ(ReadSome(pty.Master(), 5), "after");
  ASSERT_TRUE(WriteAll(pty.Master(), "in"));
  EXPECT_TRUE(port.WaitReadable(2s));
  uint8_t buf[4097];
  std::size_t n = 0;
  ASSERT_TRUE(WaitFor([&] { return port.Read(buf, 4096, n) && n == 2; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "in");
}

// PlanRead turns the time-outs and a byte count into a plan without touching a port. All zeros, or
// the largest interval with zero totals, means take what is queued and return. The largest
// interval together with the largest multiplier means wait for the first bytes, for at most the
// constant, or without limit if the constant is 0.
TEST(SerialEngine, ReadAndWritePlansFollowTheTimeouts) {
  using ms = std::chrono::milliseconds;
  constexpr uint32_t kMax = 0xFFFFFFFFu;
  struct Case {
    CommTimeouts t;  // interval, total multiplier, total constant, write multiplier, write constant
    bool immediate, firstBytesEnd;
    // An empty optional means no limit of that kind. The total is multiplier * bytes + constant:
    // for 10 bytes with 2 and 100 it is 120 ms.
    std::optional<ms> total, interval;
  } cases[] = {
      {{0, 0, 0, 0, 0}, true, false, std::nullopt, std::nullopt},
      {{kMax, 0, 0, 0, 0}, true, false, std::nullopt, std::nullopt},
      {{50, 0, 0, 0, 0}, false, false, std::nullopt, ms(50)},
      {{0, 2, 100, 0, 0}, false, false, ms(2 * 10 + 100), std::nullopt},
      {{20, 0, 300, 0, 0}, false, false, ms(300), ms(20)},
      {{kMax, kMax, 250, 0, 0}, false, true, ms(250), std::nullopt},
      {{kMax, kMax, 0, 0, 0}, false, true, std::nullopt, std::nullopt},
      {{0, kMax, kMax, 0, 0}, false, false, kLongestWait, std::nullopt},
  };
  for (const Case& c : cases) {
    // Planned for 10 bytes. In the last case the sum is 4294967295 * 11, far beyond 32 bits; the
    // plan must give kLongestWait, not a wrapped and therefore short wait.
    ReadPlan p = PlanRead(c.t, 10);
    SCOPED_TRACE(::testing::Message() << c.t.ReadIntervalTimeout << "/" << c.t.ReadTotalTimeoutMultiplier << "/"
                                      << c.t.ReadTotalTimeoutConstant);
    EXPECT_EQ(p.immediate, c.immediate);
    EXPECT_EQ(p.firstBytesEnd, c.firstBytesEnd);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.interval, c.interval);
  }
  // With multiplier and constant both 0 a write has no limit, which is not the same as a limit of
  // 0 ms.
  EXPECT_EQ(WriteLimit({0, 0, 0, 0, 0}, 100), std::nullopt);
  // 3 ms for each of 100 bytes plus 40 ms gives 340 ms.
  EXPECT_EQ(WriteLimit({0, 0, 0, 3, 40}, 100), ms(340));
  EXPECT_EQ(WriteLimit({0, 0, 0, kMax, kMax}, 4096), kLongestWait);
}

TEST(SerialEngine, TimeoutsShapeReadsAndEndHeldWrites) {
  using clock = std::chrono::steady_clock;
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  uint8_t buf[4097];
  std::size_t n = 0;
  // Sends two bytes, pauses 80 ms and sends two more. Whether a read returns "ab" or "abcd" then
  // shows if it went on over the pause.
  auto feed = [&] {
    return std::thread([&] {
      WriteAll(pty.Master(), "ab");
      std::this_thread::sleep_for(80ms);
      WriteAll(pty.Master(), "cd");
    });
  };
  // Without time-outs a read takes what is queued: the first two bytes.
  std::thread t1 = feed();
  ASSERT_TRUE(port.WaitReadable(2s));
  ASSERT_TRUE(port.Read(buf, 4096, n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ab");
  t1.join();
  // Takes the late "cd" out of the queue, so that the next part starts empty and its "abcd" comes
  // from its own feed.
  ASSERT_TRUE(WaitFor([&] { return port.Read(buf, 4096, n) && n == 2; }));
  // An interval time-out keeps the read going while bytes come closer than it.
  ASSERT_TRUE(port.SetTimeouts({400, 0, 0, 0, 0}));
  std::thread t2 = feed();
  ASSERT_TRUE(port.WaitReadable(2s));
  // The 80 ms pause is shorter than the 400 ms interval, so the read goes on and returns only when
  // the line has been quiet for that long.
  ASSERT_TRUE(port.Read(buf, 4096, n));
  t2.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "abcd");
  // A total time-out ends a read that gets nothing, no sooner.
  ASSERT_TRUE(port.SetTimeouts({0, 0, 150, 0, 0}));
  auto t0 = clock::now();
  // Time running out is no error: Read succeeds with n at 0. The limit is 0 * 4096 + 150 ms, and
  // the lower bound leaves 5 ms for the clock.
  ASSERT_TRUE(port.Read(buf, 4096, n));
  EXPECT_EQ(n, 0u);
  EXPECT_GE(clock::now() - t0, 145ms);
  EXPECT_LT(clock::now() - t0, 3s);
  // A write held by XOFF ends with its total time-out, having written nothing.
  ASSERT_TRUE(port.SetTimeouts({0, 0, 0, 1, 100}));
  ASSERT_TRUE(port.SetXoff());
  const uint8_t block[] = "held back";
  t0 = clock::now();
  // The limit is 1 ms * 9 bytes + 100 ms = 109 ms. Running into it still returns true, so a caller
  // has to ask LastWritten how much went out; a cancelled write, by contrast, returns false.
  EXPECT_TRUE(port.Write(block, 9));
  EXPECT_GE(clock::now() - t0, 105ms);
  EXPECT_LT(clock::now() - t0, 3s);
  EXPECT_EQ(port.LastWritten(), 0u);
  EXPECT_DOUBLE_EQ(port.KilobytesTransmitted(), 0.0);
}

TEST(SerialEngine, EventsOfBytesBreaksAndErrorsFollowTheMask) {
  Pty pty;
  Recorder rec;
  // The driver's counts of breaks and line errors, as the test moves them.
  std::atomic<int> breaks{0}, framing{0};
  SerialPort port;  // after what its monitor calls, so that it ends first
  rec.Attach(port);
  // Takes the place of the driver's counters, which a pty does not offer. The monitor compares
  // counts, so raising a number by one stands for one new break or framing error.
  port.SetCountSource([&](int, LineCounts& c) {
    c = {};
    c.brk = breaks;
    c.frame = framing;
    return true;
  });
  Dcb dcb = DefaultDcb();
  // The '!' that ends "hi!" below is what raises PE_RXFLAG.
  dcb.EvtChar = '!';
  port.Init(pty.SlavePath(), dcb, nullptr);
  ASSERT_EQ(port.Open(), OPEN_OK);
  // Polling every 5 ms puts several polls inside the 60 ms pauses below, enough for an unwanted or
  // repeated code to show up.
  port.SetLinePollInterval(5ms);
  port.StartMonitor();
  // Waits for a code to appear and leaves it in the list, unlike Take, so that the counts at the
  // end still cover the whole test. The lock is taken anew for each look, which lets the monitor
  // add codes in between.
  auto saw = [&](int code) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(rec.mutex);
      return std::find(rec.codes.begin(), rec.codes.end(), code) != rec.codes.end();
    });
  };
  // Tells how often a code has come so far, without waiting, which suits checks that something did
  // not happen or happened once.
  auto seen = [&](int code) {
    std::lock_guard<std::mutex> lock(rec.mutex);
    return std::count(rec.codes.begin(), rec.codes.end(), code);
  };
  ASSERT_TRUE(saw(PE_MONITOR_STARTED));
  // The default mask watches the lines alone: bytes and counts pass unreported.
  ASSERT_TRUE(WriteAll(pty.Master(), "x"));
  breaks = 1;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(seen(PE_RXCHAR) + seen(PE_BREAK), 0);

  // The break counted under the old mask must not be reported late. Only the step from 1 to 2
  // below gives a PE_BREAK, hence the count of 1 at the end.
  ASSERT_TRUE(port.SetEventMask(kLineEventMask | kTickedEvents));
  ASSERT_TRUE(WriteAll(pty.Master(), "hi!"));
  EXPECT_TRUE(saw(PE_RXCHAR));
  uint8_t buf[4097];
  std::size_t n = 0;
  // The event character is noticed as bytes pass through Read, so PE_RXFLAG cannot be expected
  // before this read.
  ASSERT_TRUE(WaitFor([&] { return port.Read(buf, 4096, n) && n > 0; }));
  EXPECT_TRUE(saw(PE_RXFLAG));  // the event character was read
  const uint8_t out[] = "out";
  ASSERT_TRUE(port.Write(out, 3));
  EXPECT_TRUE(saw(PE_TXEMPTY));
  breaks = 2;
  EXPECT_TRUE(saw(PE_BREAK));
  framing = 1;
  EXPECT_TRUE(saw(PE_ERR));
  // 80 % of the input queue: in the event mask of the wait, with no callback code.
  ASSERT_TRUE(WriteAll(pty.Master(), std::string(kInputQueueBytes * 8 / 10 + 10, 'f')));
  // The block is ten bytes more than 80 % of the queue, and nothing reads it, so the level stays
  // above the mark until the monitor looks.
  EXPECT_TRUE(WaitFor([&] { return (port.LastEventMask() & EV_RX80FULL) != 0; }));
  // Each happening is told once.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(seen(PE_BREAK), 1);
  EXPECT_EQ(seen(PE_ERR), 1);
  EXPECT_EQ(seen(PE_TXEMPTY), 1);
  EXPECT_EQ(port.FramingErrors(), 0);  // the counts are the engine's once read
  // The monitor reported the framing error without adding it to the port's own total. CheckErrors
  // is what brings it in, so the total goes from 0 to 1 here.
  port.CheckErrors();
  EXPECT_EQ(port.FramingErrors(), 1);
  // The pty has no modem lines; the line counts are there because the installed source answers for
  // them.
  PortCaps caps = port.Capabilities();
  EXPECT_FALSE(caps.modemLines);
  EXPECT_TRUE(caps.lineCounts);
}

// With parity marking, Linux sends FF 00 before a byte received with an error and doubles a real
// FF. The filter turns this back into plain data: FF FF becomes one FF, and FF 00 c becomes c, or
// ErrorChar if fErrorChar is set.
TEST(SerialEngine, ReceiveFilterUndoesMarksReplacesErrorsAndStripsNuls) {
  struct Case {
    bool parity, errorChar, strip;
    // Literals are split after a hex escape because a following b, c or d would be read as another
    // hex digit. Strings holding a NUL are given a length, since they would otherwise end at it.
    std::vector<std::string> reads;  // one Apply each, in order
    std::string want;
  } cases[] = {
      {true,
       false,
       false,
       {"a\xFF\xFF"
        "b"},
       "a\xFF"
       "b"},  // a 0xFF received
      {true,
       false,
       false,
       {std::string("\xFF\x00"
                    "c",
                    3)},
       "c"},  // an error: passed as received
      {true,
       true,
       false,
       {std::string("x\xFF\x00"
                    "cy",
                    5)},
       "x?y"},  // an error: ErrorChar
      {true,
       true,
       false,
       {"x\xFF", std::string("\x00"
                             "c",
                             2)},
       "x?"},  // a mark over two reads
      {true,
       true,
       false,
       {"\xFF",
        "\xFF"
        "d"},
       "\xFF"
       "d"},
      {false,
       true,
       false,
       {std::string("\xFF\x00"
                    "c",
                    3)},
       std::string("\xFF\x00"
                   "c",
                   3)},  // no marks
      {false,
       false,
       true,
       {std::string("\x00"
                    "n\x00"
                    "u\x00",
                    5)},
       "nu"},
      {true,
       false,
       true,
       {std::string("\xFF\x00\x00"
                    "z",
                    4)},
       "z"},  // a NUL with an error is stripped too
  };
  for (const Case& c : cases) {
    Dcb dcb = DefaultDcb();
    dcb.fParity = c.parity;
    // Parity stays the same throughout, so fParity alone decides whether marks are looked for.
    // Without it, FF 00 c is three data bytes and passes unchanged.
    dcb.Parity = EVENPARITY;
    dcb.fErrorChar = c.errorChar;
    dcb.ErrorChar = '?';
    dcb.fNull = c.strip;
    // The filter remembers a mark cut off at the end of a read, so each case gets a new one; the
    // reads within a case share it. For "x FF" and then "00 c", the first call gives x and the
    // second completes the mark and gives '?'.
    ReceiveFilter f;
    f.Configure(dcb);
    std::string got;
    // Apply rewrites the buffer in place and returns the new length, which can be 0. The loop
    // takes a copy of each string so that the case stays intact for the message below.
    for (std::string r : c.reads) got.append(r.data(), f.Apply(reinterpret_cast<uint8_t*>(r.data()), r.size()));
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.reads);
  }
}

TEST(SerialEngine, ParityMarksAndNulStripOnAPty) {
  Pty pty;
  SerialPort port;
  Dcb dcb = DefaultDcb();
  dcb.Parity = EVENPARITY;
  dcb.fParity = true;
  port.Init(pty.SlavePath(), dcb, nullptr);
  ASSERT_EQ(port.Open(), OPEN_OK);
  TtyLineSettings seen;
  ASSERT_TRUE(ReadTtyLineSettings(pty.Master(), seen));
  // A pty holds no parity, so nothing is marked (the UART test sees the marks); every byte
  // value comes through as it was sent.
  EXPECT_FALSE(seen.parityMarks);
  // Includes 0xFF and 0x00, the two values the receive filter would change if it wrongly looked
  // for marks or stripped NULs here.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Reads until the wanted number of bytes has come or WaitFor gives up. Its result is not checked
  // because a short answer fails the comparison at the caller.
  auto receive = [&](const std::string& sent, std::size_t want) {
    EXPECT_TRUE(WriteAll(pty.Master(), sent));
    std::string got;
    uint8_t buf[4097];
    WaitFor([&] {
      std::size_t n = 0;
      // The short wait keeps the loop from spinning while nothing has arrived.
      port.WaitReadable(20ms);
      if (port.Read(buf, 4096, n)) got.append(reinterpret_cast<char*>(buf), n);
      return got.size() >= want;
    });
    return got;
  };
  EXPECT_EQ(receive(all, all.size()), all);
  // Stripping is switched on while the port is open, so SetDcb has to reach the receive filter
  // too. Three of the six bytes are NULs, which leaves "nul".
  dcb.fNull = true;
  ASSERT_TRUE(port.SetDcb(dcb));
  EXPECT_EQ(receive(std::string("n\0u\0\0l", 6), 3), "nul");
}

TEST(SerialEngine, AbortOnErrorStopsIoUntilTheErrorsAreRead) {
  Pty pty;
  std::atomic<int> framing{0};
  SerialPort port;
  port.SetCountSource([&](int, LineCounts& c) {
    c = {};
    c.frame = framing;
    return true;
  });
  Dcb dcb = DefaultDcb();
  dcb.fAbortOnError = true;
  port.Init(pty.SlavePath(), dcb, nullptr);
  ASSERT_EQ(port.Open(), OPEN_OK);
  // The monitor is what notices a new line error, so this interval decides how soon the held write
  // below is ended.
  port.SetLinePollInterval(5ms);
  port.StartMonitor();
  // A write held by XOFF ends when a line error comes.
  ASSERT_TRUE(port.SetXoff());
  std::atomic<bool> done{false}, result{true};
  std::thread writer([&] {
    const uint8_t block[] = "held";
    result = port.Write(block, 4);
    done = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done.load());
  // The next poll sees the count go from 0 to 1 and aborts the write, although XOFF still holds
  // the line.
  framing = 1;
  writer.join();
  EXPECT_FALSE(result.load());
  ASSERT_TRUE(port.SetXon());
  // Until the errors are read, writes fail at once.
  const uint8_t out[] = "out";
  // XOFF is lifted by now, so this failure comes from the unread error alone. ECANCELED tells it
  // from a failing device.
  EXPECT_FALSE(port.Write(out, 3));
  EXPECT_EQ(errno, ECANCELED);
  // Reading the errors is what lets I/O go on; the same write that just failed succeeds after it.
  port.CheckErrors();
  EXPECT_EQ(port.FramingErrors(), 1);
  EXPECT_TRUE(port.Write(out, 3));
  EXPECT_EQ(ReadSome(pty.Master(), 3), "out");
  // Without the flag an error stops nothing: once the monitor has seen the new count (its
  // EV_ERR), writes still go.
  dcb.fAbortOnError = false;
  ASSERT_TRUE(port.SetDcb(dcb));
  Recorder events;
  events.Attach(port);
  // EV_ERR has to be in the mask, since its code is the only sign that the monitor has seen the
  // new count. Writing before that would prove nothing about the flag.
  ASSERT_TRUE(port.SetEventMask(kLineEventMask | EV_ERR));
  framing = 2;
  std::vector<int> seen;
  EXPECT_TRUE(WaitFor([&] {
    // Take empties the recorder, so what each round finds is collected in a list that lasts over
    // the rounds.
    for (int code : events.Take()) seen.push_back(code);
    return std::find(seen.begin(), seen.end(), PE_ERR) != seen.end();
  })) << ::testing::PrintToString(seen);
  EXPECT_TRUE(port.Write(out, 3));
  EXPECT_EQ(ReadSome(pty.Master(), 3), "out");
  // Ends the monitor while the recorder still exists; it was declared after the port and is
  // therefore destroyed before it.
  port.EndMonitor();
}

// Settings Linux cannot express are refused by the engine with EOPNOTSUPP. RTS toggle does have a
// Linux form, the RS-485 mode, so there the refusal is the driver's own ENOTTY.
TEST(SerialEngine, WhatNoLinuxPortDoesIsRefusedNotDropped) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  struct Case {
    const char* what;
    std::function<void(Dcb&)> change;
    int error;
  } cases[] = {
      {"DSR output flow", [](Dcb& d) { d.fOutxDsrFlow = true; }, EOPNOTSUPP},
      {"DTR handshake", [](Dcb& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, EOPNOTSUPP},
      {"RTS toggle on a driver without RS-485", [](Dcb& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ENOTTY},
      // A UART gives 2 stop bits for them: the port would hold other than asked.
      {"1.5 stop bits with 8 data bits", [](Dcb& d) { d.StopBits = ONE5STOPBITS; }, EOPNOTSUPP},
      {"1.5 stop bits with 7 data bits",
       [](Dcb& d) {
         d.StopBits = ONE5STOPBITS;
         d.ByteSize = 7;
       },
       EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    Dcb d = DefaultDcb();
    // A speed the port would accept on its own. If it turned up afterwards, part of a refused
    // block would have been applied.
    d.BaudRate = 4800;
    c.change(d);
    errno = 0;
    EXPECT_FALSE(port.SetDcb(d)) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_EQ(port.GetDcb().BaudRate, 115200u) << c.what;  // nothing of it was taken
    TtyLineSettings seen;
    ASSERT_TRUE(ReadTtyLineSettings(pty.Master(), seen));
    EXPECT_EQ(seen.outputSpeed, 115200u) << c.what;
    // The same block is refused on the way through Open as well, on a fresh pty, so neither path
    // lets it in.
    SerialPort other;
    Pty second;
    other.Init(second.SlavePath(), d, nullptr);
    EXPECT_EQ(other.Open(), OPEN_DCB_REFUSED) << c.what;
  }
}

TEST(SerialEngine, SocatPairCarriesBytesBothWays) {
  std::string dir = MakeTempDir("engine");
  SocatPair pair(dir);
  SerialPort a, b;
  a.Init(pair.A(), DefaultDcb(), nullptr);
  b.Init(pair.B(), DefaultDcb(), nullptr);
  ASSERT_EQ(a.Open(), OPEN_OK);
  ASSERT_EQ(b.Open(), OPEN_OK);
  std::string all;
  // All 256 byte values, so that a line still translating, echoing or acting on control characters
  // would change the data and show.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  auto pass = [](SerialPort& from, SerialPort& to, const std::string& data) {
    EXPECT_TRUE(from.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    std::string got;
    uint8_t buf[4097];
    // One read may return only a part of what was sent, so the pieces are joined until the full
    // length is there.
    WaitFor([&] {
      std::size_t n = 0;
      to.WaitReadable(20ms);
      if (to.Read(buf, 4096, n)) got.append(reinterpret_cast<char*>(buf), n);
      return got.size() >= data.size();
    });
    return got;
  };
  EXPECT_EQ(pass(a, b, all), all);
  EXPECT_EQ(pass(b, a, all + all), all + all);
  std::filesystem::remove_all(dir);
}

TEST(SerialEngine, ClosedPeerFailsReadsAndWritesWithoutHanging) {
  std::string dir = MakeTempDir("engine-peer");
  SocatPair pair(dir);
  SerialPort a;
  a.Init(pair.A(), DefaultDcb(), nullptr);
  ASSERT_EQ(a.Open(), OPEN_OK);
  pair.Stop();
  uint8_t buf[4097];
  std::size_t n = 0;
  // Until the hangup is noticed a read can still succeed with no bytes, so the reads are repeated
  // until one fails. The 3 s limit is what turns a port that never notices into a failure.
  EXPECT_TRUE(WaitFor([&] { return !a.Read(buf, 4096, n); }, 3s));
  std::string data(100000, 'z');
  // With the peer gone the write has to fail by itself; no time-out is set and nobody cancels it.
  EXPECT_FALSE(a.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  std::filesystem::remove_all(dir);
}

// The block the engine keeps is what the port holds, read back after every change: what the
// driver drops is named, and not kept.
TEST(SerialEngine, TheBlockKeptIsWhatThePortHolds) {
  Pty pty;
  SerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
  struct Case {
    uint32_t baud;
    uint8_t bits, parity, stop;
    uint8_t heldBits, heldParity;  // a pty forces 8 bits, no parity
    const char* notTaken;
  } cases[] = {
      {19200, 7, EVENPARITY, ONESTOPBIT, 8, NOPARITY,
       "Data Bits: 7 (the port holds 8)\nParity: Even (the port holds None)\n"},
      {500000, 8, NOPARITY, ONESTOPBIT, 8, NOPARITY, ""},
      {3600, 8, ODDPARITY, TWOSTOPBITS, 8, NOPARITY, "Parity: Odd (the port holds None)\n"},
      {300, 8, NOPARITY, TWOSTOPBITS, 8, NOPARITY, ""},
  };
  // One open port goes through the cases in turn, so a setting left over from the case before
  // would show as a difference.
  for (const Case& c : cases) {
    Dcb asked = DefaultDcb();
    asked.BaudRate = c.baud;
    asked.ByteSize = c.bits;
    asked.Parity = c.parity;
    asked.fParity = c.parity != NOPARITY;
    asked.StopBits = c.stop;
    ASSERT_TRUE(port.SetDcb(asked)) << c.baud << ": " << strerror(errno);
    TtyLineSettings seen;
    ASSERT_TRUE(ReadTtyLineSettings(pty.Master(), seen));
    EXPECT_EQ(seen.outputSpeed, c.baud);
    EXPECT_EQ(seen.dataBits, c.heldBits) << c.baud;
    EXPECT_EQ(seen.twoStopBits, c.stop == TWOSTOPBITS) << c.baud;
    // GetDcb is compared with the master's view as well as with the table, so the kept block
    // cannot merely repeat what was asked.
    Dcb held = port.GetDcb();
    EXPECT_EQ(held.BaudRate, seen.outputSpeed);
    EXPECT_EQ(held.ByteSize, seen.dataBits) << c.baud;
    EXPECT_EQ(held.Parity, c.heldParity) << c.baud;
    EXPECT_EQ(held.StopBits, c.stop) << c.baud;
    // One line for each setting that differs between the two blocks, and an empty string when the
    // port took everything.
    EXPECT_EQ(SettingsNotTaken(asked, held), c.notTaken) << c.baud;
  }
}

// A driver standing in for one with an RS-485 mode and modem lines, refusing the next request
// of one kind.
struct FakeDriver {
  serial_rs485 rs{};
  int lines = TIOCM_RTS | TIOCM_DTR;
  // Holds the request to fail, or 0 for none. It works once and is then cleared, so the requests
  // that undo the earlier changes get through even if they are of the same kind.
  unsigned long refuse = 0;
  // Answers as ioctl does: 0, or -1 with errno set. The RS-485 and modem line requests work on the
  // two fields above.
  int Answer(int fd, unsigned long request, void* arg) {
    if (refuse != 0 && request == refuse) {
      refuse = 0;
      errno = EIO;
      return -1;
    }
    if (request == TIOCGRS485) {
      *static_cast<serial_rs485*>(arg) = rs;
    } else if (request == TIOCSRS485) {
      rs = *static_cast<serial_rs485*>(arg);
    } else if (request == TIOCMGET) {
      *static_cast<int*>(arg) = lines;
    } else if (request == TIOCMBIS) {
      // TIOCMBIS sets only the lines named in its argument and TIOCMBIC clears only those, so the
      // other lines keep their state.
      lines |= *static_cast<int*>(arg);
    } else if (request == TIOCMBIC) {
      lines &= ~*static_cast<int*>(arg);
    } else {
      // Everything else goes to the real pty, tty settings included, which is why the speed can
      // still be checked through the master.
      return ioctl(fd, request, arg);
    }
    return 0;
  }
};

// A block is applied as a whole or not at all: a request the driver refuses puts back the
// speed, the RS-485 mode and the lines changed before it, and the block kept stays as it was.
TEST(SerialEngine, ARefusedPartLeavesThePortAsItWas) {
  struct Case {
    const char* what;
    unsigned long refuse;
    bool ok;
  } cases[] = {
      {"tty settings refused", TtySetRequest(), false},
      {"RS-485 mode refused", TIOCSRS485, false},
      {"RTS not moved", TIOCMBIC, false},
      {"DTR not moved", TIOCMBIS, false},
      {"nothing refused", 0, true},
  };
  for (const Case& c : cases) {
    Pty pty;
    FakeDriver driver;
    SerialPort port;
    // The hook refers to the driver, which is declared before the port and so outlives it.
    port.SetDriverHook([&](int fd, unsigned long request, void* arg) { return driver.Answer(fd, request, arg); });
    ASSERT_NO_FATAL_FAILURE(OpenOn(pty, port));
    // Set only after the port is open, so that the refusal hits SetDcb and is not used up by the
    // requests Open makes.
    driver.refuse = c.refuse;
    // RTS toggle clears RTS; DTR goes from off to on.
    driver.lines = TIOCM_RTS;
    Dcb asked = DefaultDcb();
    asked.BaudRate = 4800;
    asked.fRtsControl = RTS_CONTROL_TOGGLE;
    errno = 0;
    EXPECT_EQ(port.SetDcb(asked), c.ok) << c.what;
    TtyLineSettings seen;
    ASSERT_TRUE(ReadTtyLineSettings(pty.Master(), seen));
    if (c.ok) {
      EXPECT_EQ(seen.outputSpeed, 4800u);
      EXPECT_TRUE(driver.rs.flags & SER_RS485_ENABLED);
      // Starting from RTS alone, the block clears RTS with TIOCMBIC and sets DTR with TIOCMBIS,
      // which leaves DTR alone. Both requests therefore have work to do, and refusing either one
      // is a real case.
      EXPECT_EQ(driver.lines, TIOCM_DTR);
      EXPECT_EQ(port.GetDcb().fRtsControl, RTS_CONTROL_TOGGLE);
      continue;
    }
    // The error of the refused request must survive the requests that put things back, so that the
    // caller learns why the block was refused.
    EXPECT_EQ(errno, EIO) << c.what;
    EXPECT_EQ(seen.outputSpeed, 115200u) << c.what;
    EXPECT_FALSE(driver.rs.flags & SER_RS485_ENABLED) << c.what;
    // Whichever request failed, the lines are back at RTS on and DTR off, and the kept block still
    // holds the values from the opening.
    EXPECT_EQ(driver.lines, TIOCM_RTS) << c.what;
    EXPECT_EQ(port.GetDcb().BaudRate, 115200u) << c.what;
    EXPECT_EQ(port.GetDcb().fRtsControl, RTS_CONTROL_ENABLE) << c.what;
  }
}

}  // namespace
}  // namespace nubi2::test
