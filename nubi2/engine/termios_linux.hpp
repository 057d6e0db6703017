// The device control block on a Linux tty: termios2 (any speed through BOTHER) and the
// modem-control lines. Kept apart because <asm/termbits.h> and <termios.h> cannot meet.
#pragma once

#include "dcb.hpp"

#include <cstdint>
#include <functional>

namespace nubi2 {

// How the requests reach the driver: ioctl(fd, request, arg) unless a test stands in for it.
// Returns what ioctl returns, with errno set on failure.
using TtyIoctl = std::function<int(unsigned long request, void* arg)>;
// The request that sets a tty's settings (TCSETS2), for tests that make a driver refuse it.
unsigned long TtySetRequest();

// Applies speed, framing, parity, flow control and the flow characters; raw mode otherwise.
// Returns 0 or the errno of the refusing call.
int ApplyDcbToTty(int fd, const Dcb& dcb, const TtyIoctl& io = {});

// A tty's settings as they are, to be put back when a change cannot be completed.
struct TtySnapshot {
  alignas(8) unsigned char raw[64] = {};
};
int SaveTty(int fd, TtySnapshot& out, const TtyIoctl& io = {});
int RestoreTty(int fd, const TtySnapshot& saved, const TtyIoctl& io = {});

// What a tty is set to, as the other end of a pty (or any descriptor of the tty) sees it.
struct TtyLineSettings {
  uint32_t inputSpeed = 0;
  uint32_t outputSpeed = 0;
  int dataBits = 0;
  char parity = 'N';  // N, O, E, M, S
  bool twoStopBits = false;
  bool ctsRts = false;
  bool xonOut = false;  // IXON: our output obeys XOFF
  bool xonIn = false;   // IXOFF: we send XOFF
  bool parityCheck = false;
  bool parityMarks = false;  // PARMRK
  uint8_t startChar = 0;
  uint8_t stopChar = 0;
  bool raw = false;  // no echo, no canonical mode, no output processing
};
bool ReadTtyLineSettings(int fd, TtyLineSettings& out);
// The block as a port holds it after `asked` was applied: what the driver changed or dropped
// (a pty forces 8 data bits without parity, a UART keeps its old speed for one it cannot
// make) replaces what was asked; what a tty does not know of stays as asked.
Dcb DcbHeldByTty(const Dcb& asked, const TtyLineSettings& seen);

// Purges the queues (TCIFLUSH, TCOFLUSH or both).
int FlushTty(int fd, bool input, bool output);
// Suspends or resumes our output as an XOFF or XON received would.
int TtyFlow(int fd, bool resume);

}  // namespace nubi2
