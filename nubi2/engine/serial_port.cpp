#include "serial_port.hpp"

#include "port_names.hpp"
#include "termios_linux.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

// The serial core's internal-loopback line (asm-generic/termios.h, which glibc's headers hide).
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

namespace nubi2 {

namespace {

// TIOCMIWAIT sleeps until a line changes; this signal (with an empty handler, no restart)
// is how the monitor is woken to stop.
int WakeSignal() { return SIGRTMIN + 5; }

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(WakeSignal(), &sa, nullptr);
  });
}

constexpr int kNoIoctlCmd = 515;  // ENOIOCTLCMD leaking out of older drivers

uint32_t ToModemStatus(int tiocm) {
  uint32_t s = 0;
  if (tiocm & TIOCM_CTS) s |= MS_CTS_ON;
  if (tiocm & TIOCM_DSR) s |= MS_DSR_ON;
  if (tiocm & TIOCM_RNG) s |= MS_RING_ON;
  if (tiocm & TIOCM_CD) s |= MS_RLSD_ON;
  return s;
}

void Drain(int efd) {
  uint64_t v;
  while (read(efd, &v, sizeof v) > 0) {
  }
}

// Unix98 pty masters and slaves (128-143), and the old BSD ones (2, 3).
bool IsPtyMajor(unsigned int m) { return (m >= 128 && m <= 143) || m == 2 || m == 3; }

void Signal(int efd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(efd, &one, sizeof one);
}

}  // namespace

SerialPort::SerialPort() {
  InstallWakeHandler();
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  cancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  rxWakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  txWakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() { Shutdown(); }

void SerialPort::Init(int portNumber, const Dcb& dcb, void* owner) {
  portNumber_ = portNumber;
  devicePath_ = PortNameTable::Instance().DevicePathOf(portNumber);
  {
    std::lock_guard<std::mutex> lock(settings_);
    dcb_ = dcb;
  }
  owner_ = owner;
  ZeroCounters();
  xoffFlag_ = 1;
}

void SerialPort::Init(const std::string& portName, const Dcb& dcb, void* owner) {
  auto target = PortNameTable::Instance().Resolve(portName);
  Init(0, dcb, owner);
  if (target) {
    portNumber_ = target->number;
    devicePath_ = target->devicePath;
  }
}

void SerialPort::SetCallback(Callback callback) { callback_ = std::move(callback); }

void SerialPort::Notify(int code) {
  if (callback_) callback_(*this, owner_, code);
}

void SerialPort::ZeroCounters() {
  kbTransmitted_ = 0;
  kbReceived_ = 0;
  totalErrors_ = framingErrors_ = parityErrors_ = overrunErrors_ = 0;
}

void SerialPort::ResetReceiveCounts() {
  kbReceived_ = 0;
  totalErrors_ = framingErrors_ = parityErrors_ = overrunErrors_ = 0;
}

int SerialPort::Open() {
  Close();
  int code = OPEN_OK;
  if (devicePath_.empty()) {
    code = OPEN_BAD_PORT;
  } else {
    lineEventsEnabled_ = true;
    fd_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Exclusive, as a COM port is: other openers are refused while we hold it.
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      code = OPEN_DEVICE_FAILED;
    } else {
      ioctl(fd_, TIOCEXCL);
      rs485Ours_ = false;
      Dcb held;
      if (ApplyAll(GetDcb(), held) != 0) {
        code = OPEN_DCB_REFUSED;
      } else {
        {
          std::lock_guard<std::mutex> lock(settings_);
          dcb_ = held;
        }
        std::lock_guard<std::mutex> lock(filterLock_);
        filter_.Configure(held);
      }
    }
  }
  if (stopFd_ < 0 || cancelFd_ < 0 || rxWakeFd_ < 0 || txWakeFd_ < 0) code = OPEN_NO_EVENTS;
  if (code != OPEN_OK && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    FlushTty(fd_, true, true);
    // A loopback another program left on: what is sent from now on comes back.
    if (LoopbackOn()) NoteLoopbackStart();
    LineCounts ic;
    haveCounts_ = ReadCounts(ic);
    if (haveCounts_) {
      std::lock_guard<std::mutex> lock(errorsLock_);
      lastFrame_ = ic.frame;
      lastParity_ = ic.parity;
      lastOverrun_ = ic.overrun;
      lastBufOverrun_ = ic.bufOverrun;
    }
  }
  for (int efd : {cancelFd_, rxWakeFd_, txWakeFd_})
    if (efd >= 0) Drain(efd);
  transmitHeld_ = false;
  ZeroCounters();
  xoffFlag_ = 1;
  if (code == OPEN_OK) open_ = true;
  return code;
}

void SerialPort::Close() {
  // The monitor reads the descriptor; it ends before the descriptor goes.
  EndMonitor();
  if (fd_ >= 0) {
    LeaveLoopback();
    // What came in and was not read goes with the port, not to its next opener.
    FlushTty(fd_, true, false);
    ::close(fd_);
    fd_ = -1;
  }
  open_ = false;
  xoffFlag_ = 0;
}

void SerialPort::StartMonitor() {
  if (!open_ || monitor_.joinable()) return;
  ZeroCounters();
  stopMonitor_ = false;
  monitorEnded_ = false;
  if (stopFd_ >= 0) Drain(stopFd_);
  monitoring_ = true;
  monitor_ = std::thread([this] { MonitorLoop(); });
}

void SerialPort::EndMonitor() {
  monitoring_ = false;
  if (!monitor_.joinable()) return;
  stopMonitor_ = true;
  if (stopFd_ >= 0) Signal(stopFd_);
  // A TIOCMIWAIT in progress ends only with a signal; repeat it until the loop has seen the
  // stop flag, since a signal sent just before the call is lost.
  while (!monitorEnded_.load()) {
    pthread_kill(monitor_.native_handle(), WakeSignal());
    pollfd none{};
    poll(&none, 0, 2);
  }
  monitor_.join();
}

void SerialPort::Shutdown() {
  Close();
  for (int efd : {stopFd_, cancelFd_, rxWakeFd_, txWakeFd_})
    if (efd >= 0) ::close(efd);
  stopFd_ = cancelFd_ = rxWakeFd_ = txWakeFd_ = -1;
}

bool SerialPort::ReadCounts(LineCounts& counts) {
  if (countSource_) return countSource_(fd_, counts);
  struct serial_icounter_struct ic {};
  if (ioctl(fd_, TIOCGICOUNT, &ic) != 0) return false;
  counts = {ic.cts, ic.dsr, ic.rng, ic.dcd, ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
  return true;
}

ssize_t SerialPort::ReadRaw(uint8_t* buffer, std::size_t length) {
  // Under the lock with the count, so that the monitor sees every byte once: read or queued.
  std::lock_guard<std::mutex> lock(rxCountLock_);
  ssize_t n = ::read(fd_, buffer, length);
  if (n > 0) consumed_ += static_cast<uint64_t>(n);
  return n;
}

SerialPort::TickState SerialPort::StartTick() {
  TickState st;
  int inq = 0;
  {
    std::lock_guard<std::mutex> lock(rxCountLock_);
    if (ioctl(fd_, TIOCINQ, &inq) != 0) inq = 0;
    st.arrived = consumed_ + static_cast<uint64_t>(inq);
  }
  st.full = inq >= kInputQueueBytes * 8 / 10;
  st.written = written_.load();
  pendingEvents_ = 0;
  LineCounts c;
  st.haveCounts = ReadCounts(c);
  st.brk = c.brk;
  st.errors = c.frame + c.overrun + c.parity + c.bufOverrun;
  return st;
}

uint32_t SerialPort::TickEvents(TickState& st) {
  uint32_t ev = 0;
  int inq = 0;
  uint64_t arrived;
  {
    std::lock_guard<std::mutex> lock(rxCountLock_);
    if (ioctl(fd_, TIOCINQ, &inq) != 0) inq = 0;
    arrived = consumed_ + static_cast<uint64_t>(inq);
  }
  if (arrived != st.arrived) ev |= EV_RXCHAR;
  st.arrived = arrived;
  bool full = inq >= kInputQueueBytes * 8 / 10;
  if (full && !st.full) ev |= EV_RX80FULL;
  st.full = full;
  ev |= pendingEvents_.exchange(0);
  // Transmit queue empty: bytes were written since, and the driver holds none of them now.
  uint64_t written = written_.load();
  if (written != st.written) {
    int outq = 0, lsr = TIOCSER_TEMT;
    if (ioctl(fd_, TIOCOUTQ, &outq) != 0) outq = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) != 0) lsr = TIOCSER_TEMT;  // no shift register to ask
    if (outq == 0 && (lsr & TIOCSER_TEMT)) {
      ev |= EV_TXEMPTY;
      st.written = written;
    }
  }
  LineCounts c;
  if (ReadCounts(c)) {
    int errors = c.frame + c.overrun + c.parity + c.bufOverrun;
    if (st.haveCounts && c.brk != st.brk) ev |= EV_BREAK;
    if (st.haveCounts && errors != st.errors) ev |= EV_ERR;
    AbortOnNewErrors(errors);
    st.haveCounts = true;
    st.brk = c.brk;
    st.errors = errors;
  }
  return ev;
}

void SerialPort::AbortOnNewErrors(int driverErrors) {
  if (!GetDcb().fAbortOnError) return;
  std::lock_guard<std::mutex> lock(errorsLock_);
  if (!haveCounts_ || driverErrors == lastFrame_ + lastParity_ + lastOverrun_ + lastBufOverrun_) return;
  if (abortPending_.exchange(true)) return;
  // Errors not yet read: the read and write under way end, later ones fail until CheckErrors.
  ++rxAborts_;
  ++txAborts_;
  Signal(rxWakeFd_);
  Signal(txWakeFd_);
}

bool SerialPort::NeedsTicks() const { return (GetEventMask() & kTickedEvents) != 0 || GetDcb().fAbortOnError; }

void SerialPort::WakeMonitor() {
  if (!monitor_.joinable() || monitorEnded_.load()) return;
  // The monitor may sit in TIOCMIWAIT; signal it until it has looked at its settings again.
  reconfigure_ = true;
  for (int i = 0; i < 500 && reconfigure_.load() && !monitorEnded_.load(); ++i) {
    pthread_kill(monitor_.native_handle(), WakeSignal());
    pollfd none{};
    poll(&none, 0, 2);
  }
}

PortCaps SerialPort::Capabilities() {
  PortCaps caps;
  if (fd_ < 0) return caps;
  int tiocm = 0;
  caps.modemLines = ioctl(fd_, TIOCMGET, &tiocm) == 0;
  LineCounts c;
  caps.lineCounts = ReadCounts(c);
  return caps;
}

bool SerialPort::ReadLineCounts(uint32_t& status, int counts[4]) {
  int tiocm = 0;
  if (ioctl(fd_, TIOCMGET, &tiocm) != 0) return false;
  status = ToModemStatus(tiocm);
  LineCounts ic;
  if (ReadCounts(ic)) {
    counts[0] = ic.cts;
    counts[1] = ic.dsr;
    counts[2] = ic.rng;
    counts[3] = ic.dcd;
  } else {
    counts[0] = counts[1] = counts[2] = counts[3] = -1;
  }
  return true;
}

void SerialPort::MonitorLoop() {
  // The lines as they are when the monitor is reported started; changes count from there.
  uint32_t lastStatus = 0;
  int lastCounts[4] = {-1, -1, -1, -1};
  bool haveLines = ReadLineCounts(lastStatus, lastCounts);
  TickState tick = StartTick();
  bool wasTicking = true;
  Notify(PE_MONITOR_STARTED);
  bool useWait = haveLines && !preferPolling_;
  while (!stopMonitor_.load()) {
    // Line changes wake TIOCMIWAIT; everything else (received and sent bytes, breaks, line
    // errors) is looked at every tick.
    const bool ticking = NeedsTicks();
    if (ticking && !wasTicking) tick = StartTick();
    wasTicking = ticking;
    reconfigure_ = false;  // what the settings ask for counts from here
    if (useWait && !ticking) {
      if (ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOTTY || errno == kNoIoctlCmd) {
          useWait = false;
          continue;
        }
        break;  // the device went away
      }
    } else {
      pollfd p{stopFd_, POLLIN, 0};
      int ms = ticking || haveLines ? static_cast<int>(linePoll_.count()) : 250;
      if (poll(&p, 1, ms) != 0) continue;  // stop, or woken to look at the settings again
    }
    if (!lineEventsEnabled_.load()) continue;
    uint32_t changed = 0;
    uint32_t status = 0;
    int counts[4];
    if (ReadLineCounts(status, counts)) {
      haveLines = true;
      auto moved = [&](int i, uint32_t bit) {
        return counts[i] != lastCounts[i] || ((status ^ lastStatus) & bit) != 0;
      };
      if (moved(0, MS_CTS_ON)) changed |= EV_CTS;
      if (moved(1, MS_DSR_ON)) changed |= EV_DSR;
      if (moved(2, MS_RING_ON)) changed |= EV_RING;
      if (moved(3, MS_RLSD_ON)) changed |= EV_RLSD;
      lastStatus = status;
      std::copy(counts, counts + 4, lastCounts);
    }
    if (ticking) changed |= TickEvents(tick);
    changed &= GetEventMask();
    if (changed != 0) {
      lastEventMask_ = changed;
      DispatchEvents(changed);
    }
  }
  monitoring_ = false;
  Notify(PE_MONITOR_STOPPED);
  monitorEnded_ = true;
}

std::vector<int> SerialPort::EventCodes(uint32_t mask, uint32_t status) {
  std::vector<int> codes;
  if (mask & EV_CTS) codes.push_back(status & MS_CTS_ON ? PE_CTS_ON : PE_CTS_OFF);
  if (mask & EV_DSR) codes.push_back(status & MS_DSR_ON ? PE_DSR_ON : PE_DSR_OFF);
  if (mask & EV_RING) codes.push_back(status & MS_RING_ON ? PE_RING_ON : PE_RING_OFF);
  if (mask & EV_RLSD) codes.push_back(status & MS_RLSD_ON ? PE_CD_ON : PE_CD_OFF);
  const std::pair<uint32_t, int> rest[] = {{EV_RXCHAR, PE_RXCHAR}, {EV_ERR, PE_ERR},      {EV_TXEMPTY, PE_TXEMPTY},
                                           {EV_RXFLAG, PE_RXFLAG}, {EV_BREAK, PE_BREAK},  {EV_PERR, PE_PERR},
                                           {EV_EVENT1, PE_EVENT1}, {EV_EVENT2, PE_EVENT2}};
  for (auto [bit, code] : rest)
    if (mask & bit) codes.push_back(code);
  return codes;
}

void SerialPort::DispatchEvents(uint32_t mask) {
  uint32_t status = 0;
  GetModemStatus(status);
  for (int code : EventCodes(mask, status)) Notify(code);
}

ComStat SerialPort::CheckErrors() {
  ComStat stat;
  if (fd_ < 0) return stat;
  LineCounts ic;
  // Ptys and some adapters keep no counts; asking them on every read only costs.
  if (haveCounts_ && !ReadCounts(ic)) haveCounts_ = false;
  if (haveCounts_) {
    std::lock_guard<std::mutex> lock(errorsLock_);
    framingErrors_ += ic.frame - lastFrame_;
    parityErrors_ += ic.parity - lastParity_;
    overrunErrors_ += (ic.overrun - lastOverrun_) + (ic.bufOverrun - lastBufOverrun_);
    lastFrame_ = ic.frame;
    lastParity_ = ic.parity;
    lastOverrun_ = ic.overrun;
    lastBufOverrun_ = ic.bufOverrun;
    totalErrors_ = framingErrors_ + overrunErrors_ + parityErrors_;
    // The errors are read: I/O aborted by them may go on.
    abortPending_ = false;
  }
  int n = 0;
  if (ioctl(fd_, TIOCINQ, &n) == 0) stat.cbInQue = static_cast<uint32_t>(n);
  if (ioctl(fd_, TIOCOUTQ, &n) == 0) stat.cbOutQue = static_cast<uint32_t>(n);
  stat.fXoffHold = transmitHeld_.load();
  if (callback_) {
    int expected = 1;
    if (stat.fXoffHold && xoffFlag_.compare_exchange_strong(expected, 0)) Notify(PE_XOFF_HELD);
    expected = 0;
    if (!stat.fXoffHold && xoffFlag_.compare_exchange_strong(expected, 1)) Notify(PE_XOFF_RELEASED);
  }
  return stat;
}

void ReceiveFilter::Configure(const Dcb& dcb) {
  marked_ = ParityChecked(dcb);
  replace_ = dcb.fErrorChar;
  errorChar_ = static_cast<uint8_t>(dcb.ErrorChar);
  stripNul_ = dcb.fNull;
  dsrSensitive_ = dcb.fDsrSensitivity;
  eventChar_ = static_cast<uint8_t>(dcb.EvtChar);
  state_ = 0;
}

std::size_t ReceiveFilter::Apply(uint8_t* data, std::size_t n) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (marked_) {
      // PARMRK: 0xFF 0xFF is a 0xFF received; 0xFF 0x00 c is c received with a parity or
      // framing error (or a break, c = 0). A mark may span two reads.
      if (state_ == 0 && b == 0xFF) {
        state_ = 1;
        continue;
      }
      if (state_ == 1) {
        state_ = b == 0x00 ? 2 : 0;
        if (state_ == 2) continue;
        // 0xFF 0xFF, or (never from the line discipline) 0xFF and another byte: the byte.
      } else if (state_ == 2) {
        state_ = 0;
        if (replace_) b = errorChar_;
      }
    }
    if (stripNul_ && b == 0) continue;
    data[out++] = b;
  }
  return out;
}

ReadPlan PlanRead(const CommTimeouts& t, std::size_t length) {
  constexpr uint32_t kMax = 0xFFFFFFFFu;
  using ms = std::chrono::milliseconds;
  ReadPlan plan;
  const bool noTotal = t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  // All zero, or an interval of MAXDWORD alone: what is queued, at once.
  if (noTotal && (t.ReadIntervalTimeout == 0 || t.ReadIntervalTimeout == kMax)) {
    plan.immediate = true;
    return plan;
  }
  if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == kMax && t.ReadTotalTimeoutConstant != kMax) {
    // The first bytes end the read; without any it ends after the constant.
    plan.firstBytesEnd = true;
    if (t.ReadTotalTimeoutConstant != 0) plan.total = ms(t.ReadTotalTimeoutConstant);
    return plan;
  }
  if (!noTotal) {
    uint64_t total = uint64_t{t.ReadTotalTimeoutMultiplier} * length + t.ReadTotalTimeoutConstant;
    plan.total = ms(std::min<uint64_t>(total, kLongestWait.count()));
  }
  if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMax) plan.interval = ms(t.ReadIntervalTimeout);
  return plan;
}

std::optional<std::chrono::milliseconds> WriteLimit(const CommTimeouts& t, std::size_t count) {
  if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) return std::nullopt;
  uint64_t total = uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
  return std::chrono::milliseconds(std::min<uint64_t>(total, kLongestWait.count()));
}

bool SerialPort::Read(uint8_t* buffer, std::size_t length, std::size_t& bytesRead) {
  bytesRead = 0;
  if (fd_ < 0) return false;
  const uint64_t generation = rxAborts_.load();
  ComStat stat = CheckErrors();
  std::size_t got = 0;
  ReadPlan plan = PlanRead(GetTimeouts(), length);
  if (plan.immediate) {
    std::size_t want = std::min<std::size_t>(stat.cbInQue, length);
    if (want == 0) {
      // An empty queue, or a line that hung up.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) return false;
      buffer[0] = 0;
      return true;
    }
    ssize_t n = ReadRaw(buffer, want);
    if (n < 0) {
      if (errno == EAGAIN)
        n = 0;
      else
        return false;
    }
    got = static_cast<std::size_t>(n);
  } else if (!ReadTimed(plan, generation, buffer, length, got)) {
    return false;
  }
  bool dsrSensitive = false;
  uint8_t eventChar = 0;
  {
    std::lock_guard<std::mutex> lock(filterLock_);
    if (got > 0) got = filter_.Apply(buffer, got);
    dsrSensitive = filter_.DsrSensitive();
    eventChar = filter_.EventChar();
  }
  // fDsrSensitivity: bytes that come while DSR is off are dropped.
  uint32_t status = 0;
  if (got > 0 && dsrSensitive && GetModemStatus(status) && !(status & MS_DSR_ON)) got = 0;
  if (got > 0 && (GetEventMask() & EV_RXFLAG) && std::memchr(buffer, eventChar, got)) pendingEvents_ |= EV_RXFLAG;
  bytesRead = got;
  buffer[bytesRead] = 0;
  kbReceived_.fetch_add(static_cast<double>(bytesRead) / 1024.0);
  return true;
}

bool SerialPort::ReadTimed(const ReadPlan& plan, uint64_t generation, uint8_t* buffer, std::size_t length,
                           std::size_t& got) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto lastByte = start;
  got = 0;
  while (got < length) {
    ssize_t n = ReadRaw(buffer + got, length - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      lastByte = clock::now();
      if (plan.firstBytesEnd) break;
      continue;
    }
    // Nothing queued reads as 0 (VMIN and VTIME are 0) or EAGAIN; a hang-up shows in poll.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return got > 0;
    // The nearer of the total and the interval (which counts from the last byte, once one came).
    auto now = clock::now();
    std::optional<clock::duration> left;
    if (plan.total) left = start + *plan.total - now;
    if (plan.interval && got > 0) {
      auto gap = lastByte + *plan.interval - now;
      left = left ? std::min(*left, gap) : gap;
    }
    if (left && *left <= clock::duration::zero()) break;
    int wait = left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
    pollfd p[3] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}, {rxWakeFd_, POLLIN, 0}};
    if (poll(p, 3, wait) < 0 && errno != EINTR) return false;
    if (p[1].revents != 0) {
      errno = ECANCELED;
      return false;
    }
    if (p[2].revents != 0) {
      Drain(rxWakeFd_);
      if (rxAborts_.load() != generation) {
        errno = ECANCELED;
        return false;
      }
    }
    if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[0].revents & POLLIN)) {
      errno = EIO;
      return got > 0;
    }
  }
  return true;
}

bool SerialPort::WaitReadable(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  pollfd p[3] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}, {rxWakeFd_, POLLIN, 0}};
  int r = poll(p, 3, static_cast<int>(timeout.count()));
  // A read abort ends this wait only; the next one waits again.
  if (r > 0 && p[2].revents != 0) Drain(rxWakeFd_);
  return r > 0 && p[1].revents == 0 && p[2].revents == 0 && p[0].revents != 0;
}

bool SerialPort::Write(const uint8_t* data, std::size_t count) {
  if (fd_ < 0) return false;
  const uint64_t generation = txAborts_.load();
  if (abortPending_.load()) {  // fAbortOnError: nothing goes until the errors are read
    errno = ECANCELED;
    return false;
  }
  // With a write time-out the write ends when it runs out, having sent what it could.
  const auto limit = WriteLimit(GetTimeouts(), count);
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    int wait = -1;
    if (limit) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait = static_cast<int>(left.count());
    }
    pollfd p[3] = {{fd_, POLLOUT, 0}, {cancelFd_, POLLIN, 0}, {txWakeFd_, POLLIN, 0}};
    if (poll(p, 3, wait) < 0 && errno != EINTR) return false;
    if (p[1].revents != 0) return false;
    if (p[2].revents != 0) {
      Drain(txWakeFd_);
      if (txAborts_.load() != generation) {
        errno = ECANCELED;
        return false;
      }
    }
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  lastWritten_ = done;
  kbTransmitted_.fetch_add(static_cast<double>(done) / 1024.0);
  return true;
}

void SerialPort::CancelIo() {
  if (cancelFd_ >= 0) Signal(cancelFd_);
}

bool SerialPort::GetModemStatus(uint32_t& status) {
  int tiocm = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (ioctl(fd_, TIOCMGET, &tiocm) != 0) return false;
  status = ToModemStatus(tiocm);
  return true;
}

bool SerialPort::GetOutputLines(bool& rts, bool& dtr) {
  int tiocm = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (ioctl(fd_, TIOCMGET, &tiocm) != 0) return false;
  rts = (tiocm & TIOCM_RTS) != 0;
  dtr = (tiocm & TIOCM_DTR) != 0;
  return true;
}

static bool SetLine(int fd, int bit, bool on) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::SetRts(bool on) { return SetLine(fd_, TIOCM_RTS, on); }
bool SerialPort::SetDtr(bool on) { return SetLine(fd_, TIOCM_DTR, on); }

bool SerialPort::SetBreak(bool on) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // A pty's driver has no break: the kernel answers TIOCSBRK with success and sends nothing.
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && IsPtyMajor(major(st.st_rdev))) {
    errno = ENOTTY;
    return false;
  }
  return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool SerialPort::SetXon() {
  if (fd_ < 0 || TtyFlow(fd_, true) != 0) return false;
  transmitHeld_ = false;
  return true;
}

bool SerialPort::SetXoff() {
  if (fd_ < 0 || TtyFlow(fd_, false) != 0) return false;
  transmitHeld_ = true;
  return true;
}

bool SerialPort::Purge(uint32_t flags) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // An abort ends the operations under way, not the port: later ones run as before.
  if (flags & PURGE_TXABORT) {
    ++txAborts_;
    Signal(txWakeFd_);
  }
  if (flags & PURGE_RXABORT) {
    ++rxAborts_;
    Signal(rxWakeFd_);
  }
  bool in = flags & (PURGE_RXABORT | PURGE_RXCLEAR), out = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
  if (!in && !out) return true;
  int err = FlushTty(fd_, in, out);
  errno = err;
  return err == 0;
}

int SerialPort::Driver(unsigned long request, void* arg) {
  return driverHook_ ? driverHook_(fd_, request, arg) : ioctl(fd_, request, arg);
}

int SerialPort::ApplyLines(const Dcb& dcb) {
  // Ptys have no modem lines; that is no refusal of the settings. A port with lines that does
  // not move them refuses the block, with the line it left as it was.
  int before = 0;
  if (Driver(TIOCMGET, &before) != 0) return 0;
  int set = 0, clear = 0;
  (dcb.fDtrControl == DTR_CONTROL_DISABLE ? clear : set) |= TIOCM_DTR;
  (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? set : clear) |= TIOCM_RTS;
  if (Driver(TIOCMBIS, &set) != 0) return errno;
  if (Driver(TIOCMBIC, &clear) != 0) {
    int err = errno;
    int undo = set & ~before;
    Driver(TIOCMBIC, &undo);
    return err;
  }
  return 0;
}

int SerialPort::ApplyAll(const Dcb& asked, Dcb& held) {
  if (!DcbIsValid(asked)) return EINVAL;
  if (!DcbSupported(asked)) return EOPNOTSUPP;
  const TtyIoctl io = [this](unsigned long request, void* arg) { return Driver(request, arg); };
  TtySnapshot before;
  if (int err = SaveTty(fd_, before, io)) return err;
  if (int err = ApplyDcbToTty(fd_, asked, io)) return err;
  // What the driver made of it. Where it dropped something (a pty's parity), the tty is set
  // to what it holds, so that no flag of the dropped part (parity marks) stays behind.
  held = asked;
  TtyLineSettings seen;
  if (ReadTtyLineSettings(fd_, seen)) held = DcbHeldByTty(asked, seen);
  if (!SettingsNotTaken(asked, held).empty()) ApplyDcbToTty(fd_, held, io);
  // RTS toggle is the driver's RS-485 mode (RTS on while sending); one we did not set is left.
  const bool toggle = held.fRtsControl == RTS_CONTROL_TOGGLE;
  serial_rs485 rs{};
  serial_rs485 rsBefore{};
  bool rsChanged = false;
  if (toggle || rs485Ours_) {
    int err = 0;
    if (Driver(TIOCGRS485, &rs) != 0) {
      err = toggle ? errno : 0;  // a driver without the mode has none to end
    } else {
      rsBefore = rs;
      if (toggle)
        rs.flags = (rs.flags | SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND) & ~SER_RS485_RTS_AFTER_SEND;
      else
        rs.flags &= ~SER_RS485_ENABLED;
      err = Driver(TIOCSRS485, &rs) == 0 ? 0 : errno;
      rsChanged = err == 0;
    }
    if (err != 0) {
      RestoreTty(fd_, before, io);
      return err;
    }
  }
  if (int err = ApplyLines(held)) {
    if (rsChanged) Driver(TIOCSRS485, &rsBefore);
    RestoreTty(fd_, before, io);
    return err;
  }
  if (rsChanged) rs485Ours_ = toggle;
  return 0;
}

bool SerialPort::SetDcb(const Dcb& dcb) {
  Dcb held = dcb;
  if (fd_ >= 0) {
    // Refused as a whole: the port and the block stay as they were.
    if (int err = ApplyAll(dcb, held)) {
      errno = err;
      return false;
    }
  } else if (!DcbIsValid(dcb) || !DcbSupported(dcb)) {
    errno = DcbIsValid(dcb) ? EOPNOTSUPP : EINVAL;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(settings_);
    dcb_ = held;
  }
  {
    std::lock_guard<std::mutex> lock(filterLock_);
    filter_.Configure(held);
  }
  WakeMonitor();  // abort on error is watched at the ticks
  return true;
}

Dcb SerialPort::GetDcb() const {
  std::lock_guard<std::mutex> lock(settings_);
  return dcb_;
}

bool SerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(settings_);
  timeouts_ = timeouts;
  return true;
}

CommTimeouts SerialPort::GetTimeouts() const {
  std::lock_guard<std::mutex> lock(settings_);
  return timeouts_;
}

bool SerialPort::SetEventMask(uint32_t mask) {
  {
    std::lock_guard<std::mutex> lock(settings_);
    eventMask_ = mask;
  }
  WakeMonitor();
  return true;
}

uint32_t SerialPort::GetEventMask() const {
  std::lock_guard<std::mutex> lock(settings_);
  return eventMask_;
}

void SerialPort::NoteLoopbackStart() {
  serial_icounter_struct ic{};
  loopCountsKnown_ = ioctl(fd_, TIOCGICOUNT, &ic) == 0;
  loopTx_ = ic.tx;
  loopRx_ = ic.rx;
}

bool SerialPort::LeaveLoopback() {
  int tiocm = 0;
  if (ioctl(fd_, TIOCMGET, &tiocm) != 0) return false;
  if (!(tiocm & TIOCM_LOOP)) return SetLine(fd_, TIOCM_LOOP, false);
  // Nothing may leave the port that was sent inside it: what waits is dropped, and what the
  // transmitter already holds comes back before the loopback ends.
  FlushTty(fd_, false, true);
  const uint32_t baud = std::max<uint32_t>(GetDcb().BaudRate, 50);
  const auto charTime = std::chrono::microseconds(12 * 1000 * 1000 / baud);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500) + 80 * charTime;
  // The driver counts a byte received once it is in the tty's buffer, where a flush reaches it;
  // until every byte sent has been counted back, one is still in the UART.
  auto allBack = [&] {
    int lsr = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) return false;
    serial_icounter_struct ic{};
    if (!loopCountsKnown_ || ioctl(fd_, TIOCGICOUNT, &ic) != 0) return true;
    return static_cast<unsigned>(ic.rx) - static_cast<unsigned>(loopRx_) >=
           static_cast<unsigned>(ic.tx) - static_cast<unsigned>(loopTx_);
  };
  while (!allBack() && std::chrono::steady_clock::now() < deadline) {
    pollfd none{};
    poll(&none, 0, 2);
  }
  if (!loopCountsKnown_) {
    // Without the counts, the receiver's time-out (4 characters) and then some.
    pollfd none{};
    poll(&none, 0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(8 * charTime).count()) + 20);
  }
  loopCountsKnown_ = false;
  return SetLine(fd_, TIOCM_LOOP, false);
}

bool SerialPort::DriverRequest(uint32_t code) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (code == IOCTL_SERIAL_SET_LOOPBACK || code == IOCTL_SERIAL_CLEAR_LOOPBACK) {
    bool on = code == IOCTL_SERIAL_SET_LOOPBACK;
    const bool wasOn = LoopbackOn();
    if (!(on ? SetLine(fd_, TIOCM_LOOP, true) : LeaveLoopback())) return false;
    // A driver that takes the bit without acting on it does not have the loopback.
    int tiocm = 0;
    if (ioctl(fd_, TIOCMGET, &tiocm) != 0) return false;
    if (((tiocm & TIOCM_LOOP) != 0) != on) {
      errno = ENOTTY;
      return false;
    }
    if (on && !wasOn) NoteLoopbackStart();
    return true;
  }
  errno = ENOTTY;
  return false;
}

bool SerialPort::LoopbackOn() {
  int tiocm = 0;
  return fd_ >= 0 && ioctl(fd_, TIOCMGET, &tiocm) == 0 && (tiocm & TIOCM_LOOP) != 0;
}

}  // namespace nubi2
