// SerialPort: the engine of one COM port. Opens the tty with a device control block, watches
// the modem lines on a thread of its own and reports them through the callback, reads what
// the input queue holds, writes blocks, counts line errors and the kilobytes moved.
#pragma once

#include "dcb.hpp"

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nubi2 {

// Callback codes.
enum PortEventCode : int {
  PE_MONITOR_STARTED = 0,
  PE_MONITOR_STOPPED = 1,
  PE_XOFF_RELEASED = 2,
  PE_XOFF_HELD = 3,
  PE_RING_ON = 4,
  PE_RING_OFF = 5,
  PE_CD_ON = 6,
  PE_CD_OFF = 7,
  PE_CTS_OFF = 8,
  PE_CTS_ON = 9,
  PE_DSR_OFF = 10,
  PE_DSR_ON = 11,
  PE_BREAK = 12,
  PE_RXCHAR = 13,
  PE_RXFLAG = 14,
  PE_ERR = 15,
  PE_PERR = 16,
  PE_TXEMPTY = 17,
  PE_EVENT1 = 18,
  PE_EVENT2 = 19,
};

// Open results.
enum : int {
  OPEN_OK = 0,
  OPEN_MASK_REFUSED = 1,
  OPEN_TIMEOUTS_REFUSED = 2,
  OPEN_DCB_REFUSED = 4,
  OPEN_DEVICE_FAILED = 8,
  OPEN_BAD_PORT = 16,
  OPEN_NO_EVENTS = 32,
};

// The driver's line counts (TIOCGICOUNT); tests may stand in for the driver.
struct LineCounts {
  int cts = 0, dsr = 0, rng = 0, dcd = 0;
  int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};
using CountSource = std::function<bool(int fd, LineCounts& counts)>;
// Stands in for the driver in the requests that change a port's settings (the tty settings,
// RS-485 mode, the modem lines): tests give a port a driver with an RS-485 mode or one that
// refuses a request. Returns what ioctl would, with errno set.
using DriverHook = std::function<int(int fd, unsigned long request, void* arg)>;

// What a port's driver can do beyond reading and writing.
struct PortCaps {
  bool modemLines = false;  // CTS, DSR, CD, RING readable; RTS, DTR settable
  bool lineCounts = false;  // breaks and line errors counted
};

// Events the monitor looks for every tick rather than waiting on the lines.
constexpr uint32_t kTickedEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_BREAK | EV_ERR | EV_RX80FULL;
// Events no Linux driver reports.
constexpr uint32_t kUnavailableEvents = EV_PERR | EV_EVENT1 | EV_EVENT2;
// The line discipline's input buffer (N_TTY_BUF_SIZE); EV_RX80FULL is 80 % of it.
constexpr int kInputQueueBytes = 4096;

// What the control block asks of received bytes: errors marked by the line discipline
// (PARMRK) replaced by ErrorChar when fErrorChar is on, else passed as received; NUL bytes
// dropped with fNull. Keeps a mark that spans two reads.
class ReceiveFilter {
 public:
  void Configure(const Dcb& dcb);
  // Filters data in place; the bytes kept.
  std::size_t Apply(uint8_t* data, std::size_t n);
  bool DsrSensitive() const { return dsrSensitive_; }
  uint8_t EventChar() const { return eventChar_; }

 private:
  bool marked_ = false, replace_ = false, stripNul_ = false, dsrSensitive_ = false;
  uint8_t errorChar_ = 0, eventChar_ = 0;
  int state_ = 0;  // 1 after 0xFF, 2 after 0xFF 0x00
};

// How a read runs under the port's time-outs, as the Win32 COMMTIMEOUTS have them.
struct ReadPlan {
  bool immediate = false;                             // what is queued, at once (no read time-outs)
  bool firstBytesEnd = false;                         // the first bytes that come end the read
  std::optional<std::chrono::milliseconds> total;     // from the start of the read
  std::optional<std::chrono::milliseconds> interval;  // between two bytes, once one came
};
ReadPlan PlanRead(const CommTimeouts& timeouts, std::size_t length);
// The write total time-out for count bytes; none when both write values are 0.
std::optional<std::chrono::milliseconds> WriteLimit(const CommTimeouts& timeouts, std::size_t count);
// Time-outs are bounded by this (about 24 days, what poll can wait).
constexpr std::chrono::milliseconds kLongestWait{0x7FFFFFFF};

class SerialPort {
 public:
  using Callback = std::function<void(SerialPort& port, void* owner, int code)>;

  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // A COM number resolved through the port-name table.
  void Init(int portNumber, const Dcb& dcb, void* owner);
  // A COM name or a device path; an unknown name leaves the engine without a device.
  void Init(const std::string& portName, const Dcb& dcb, void* owner);
  void SetCallback(Callback callback);

  int Open();
  // Ends the internal loopback first (once what was sent has come back), so that the next
  // program on the port does not talk to itself.
  void Close();
  void StartMonitor();
  void EndMonitor();
  void Shutdown();

  // Clears and counts line errors, reports XOFF changes; the queue counts.
  ComStat CheckErrors();
  // At most length bytes; buffer needs length + 1 bytes. Without read time-outs, what the
  // input queue holds; with them, what comes until the time-outs end the read (PlanRead). A
  // read ended by a purge abort or CancelIo fails with ECANCELED.
  bool Read(uint8_t* buffer, std::size_t length, std::size_t& bytesRead);
  // Waits until input is queued, CancelIo is called or the time runs out.
  bool WaitReadable(std::chrono::milliseconds timeout);
  // Waits until all is written, or the write time-out ends it (true, LastWritten() less than
  // count); a purge abort fails it with ECANCELED.
  bool Write(const uint8_t* data, std::size_t count);
  std::size_t LastWritten() const { return lastWritten_.load(); }
  // Wakes a Write or WaitReadable in progress and makes further ones return at once, until
  // the next Open (the port is closing). Purge's aborts end only the operations under way.
  void CancelIo();

  // Line controls and port settings (the port window's commands). Each returns false with
  // errno set when the driver refuses.
  bool GetModemStatus(uint32_t& status);
  // RTS and DTR as the driver has them.
  bool GetOutputLines(bool& rts, bool& dtr);
  bool SetRts(bool on);
  bool SetDtr(bool on);
  // A pty's driver takes TIOCSBRK without sending anything: refused there with ENOTTY.
  bool SetBreak(bool on);
  // Acts as if XON / XOFF was received.
  bool SetXon();
  bool SetXoff();
  bool Purge(uint32_t flags);
  // Applies the block to an open port, the RTS and DTR lines with it (fRtsControl,
  // fDtrControl; RTS toggle through the driver's RS-485 mode, refused with the driver's error
  // where it has none), all or nothing: a refused part puts back what was changed before it.
  // A closed port keeps it for the next Open. What no Linux port does (DSR output flow, DTR
  // handshake, 1.5 stop bits with more than 5 data bits) is refused with EOPNOTSUPP.
  bool SetDcb(const Dcb& dcb);
  // The block as the port holds it since the last Open or SetDcb: what its driver did not
  // take (SettingsNotTaken) is not in it.
  Dcb GetDcb() const;
  bool SetTimeouts(const CommTimeouts& timeouts);
  CommTimeouts GetTimeouts() const;
  // The events the monitor reports: the lines (CTS, DSR, CD, RING) on their changes; bytes
  // received (EV_RXCHAR), the event character read (EV_RXFLAG), the output drained
  // (EV_TXEMPTY), breaks and line errors (EV_BREAK, EV_ERR: the driver's counts) and the input
  // queue 80 % full (EV_RX80FULL, no callback code) at the monitor's ticks.
  bool SetEventMask(uint32_t mask);
  uint32_t GetEventMask() const;
  uint32_t LastEventMask() const { return lastEventMask_.load(); }
  PortCaps Capabilities();
  void SetCountSource(CountSource source) { countSource_ = std::move(source); }
  void SetDriverHook(DriverHook hook) { driverHook_ = std::move(hook); }
  // The maker's private driver requests: loopback is the serial core's TIOCM_LOOP; the
  // others fail as with a driver that does not know them.
  bool DriverRequest(uint32_t code);
  bool LoopbackOn();

  // Code list of a line-event mask with the modem status, in dispatch order.
  static std::vector<int> EventCodes(uint32_t eventMask, uint32_t modemStatus);
  void DispatchEvents(uint32_t eventMask);

  // The poll period for drivers without TIOCMIWAIT (ptys, some USB adapters).
  void SetLinePollInterval(std::chrono::milliseconds interval) { linePoll_ = interval; }
  // Polls the lines even where TIOCMIWAIT exists (a UART in loopback raises no line interrupts).
  void PreferLinePolling(bool on) { preferPolling_ = on; }

  bool IsOpen() const { return open_.load(); }
  bool IsMonitoring() const { return monitoring_.load(); }
  int PortNumber() const { return portNumber_; }
  const std::string& DevicePath() const { return devicePath_; }
  int Handle() const { return fd_; }

  double KilobytesTransmitted() const { return kbTransmitted_.load(); }
  double KilobytesReceived() const { return kbReceived_.load(); }
  void ResetKilobytesTransmitted() { kbTransmitted_ = 0; }
  void ResetReceiveCounts();
  int TotalErrors() const { return totalErrors_.load(); }
  int FramingErrors() const { return framingErrors_.load(); }
  int ParityErrors() const { return parityErrors_.load(); }
  int OverrunErrors() const { return overrunErrors_.load(); }

 private:
  void MonitorLoop();
  void Notify(int code);
  bool ReadLineCounts(uint32_t& status, int counts[4]);
  bool ReadCounts(LineCounts& counts);
  ssize_t ReadRaw(uint8_t* buffer, std::size_t length);
  struct TickState {
    uint64_t arrived = 0, written = 0;
    bool full = false, haveCounts = false;
    int brk = 0, errors = 0;
  };
  TickState StartTick();
  uint32_t TickEvents(TickState& state);
  bool NeedsTicks() const;
  void WakeMonitor();
  void AbortOnNewErrors(int driverErrors);
  bool ReadTimed(const ReadPlan& plan, uint64_t generation, uint8_t* buffer, std::size_t length, std::size_t& got);
  void ZeroCounters();
  int Driver(unsigned long request, void* arg);
  int ApplyAll(const Dcb& asked, Dcb& held);
  int ApplyLines(const Dcb& dcb);
  // Ends the internal loopback once every byte sent inside it has come back; false (errno)
  // when the port refuses.
  bool LeaveLoopback();
  void NoteLoopbackStart();

  int portNumber_ = 0;
  std::string devicePath_;
  Dcb dcb_;
  CommTimeouts timeouts_;
  uint32_t eventMask_ = kLineEventMask;
  void* owner_ = nullptr;
  Callback callback_;
  mutable std::mutex settings_;

  int fd_ = -1;
  int stopFd_ = -1;    // wakes the monitor
  int cancelFd_ = -1;  // wakes reads and writes
  // Purge's aborts: each wakes the read or write under way, which fails when the count moved.
  int rxWakeFd_ = -1, txWakeFd_ = -1;
  std::atomic<uint64_t> rxAborts_{0}, txAborts_{0};
  std::atomic<std::size_t> lastWritten_{0};
  CountSource countSource_;
  DriverHook driverHook_;
  std::mutex rxCountLock_;
  uint64_t consumed_ = 0;  // bytes read from the driver, under rxCountLock_
  std::atomic<uint64_t> written_{0};
  // The UART's transmit and receive counts when the internal loopback went on: every byte sent
  // since comes back, so the receive count catching up tells that the last one has.
  bool loopCountsKnown_ = false;
  int loopTx_ = 0, loopRx_ = 0;
  std::atomic<uint32_t> pendingEvents_{0};
  std::atomic<bool> reconfigure_{false};
  std::mutex filterLock_;
  ReceiveFilter filter_;  // under filterLock_
  std::atomic<bool> abortPending_{false};
  bool rs485Ours_ = false;  // RTS toggle (RS-485 mode) set by us
  std::thread monitor_;
  std::atomic<bool> open_{false};
  std::atomic<bool> monitoring_{false};
  std::atomic<bool> stopMonitor_{false};
  std::atomic<bool> monitorEnded_{false};
  std::atomic<bool> lineEventsEnabled_{false};
  std::atomic<bool> transmitHeld_{false};
  std::atomic<int> xoffFlag_{1};
  std::atomic<uint32_t> lastEventMask_{0};
  std::chrono::milliseconds linePoll_{50};
  bool preferPolling_ = false;

  std::atomic<double> kbTransmitted_{0};
  std::atomic<double> kbReceived_{0};
  std::atomic<int> totalErrors_{0}, framingErrors_{0}, parityErrors_{0}, overrunErrors_{0};
  // Error counts of the driver when last looked at.
  int lastFrame_ = 0, lastParity_ = 0, lastOverrun_ = 0, lastBufOverrun_ = 0;
  std::atomic<bool> haveCounts_{false};
  std::mutex errorsLock_;
};

}  // namespace nubi2
