// The device control block on a Linux tty: termios2 (any speed through BOTHER) and the
// modem-control lines. Kept apart because <asm/termbits.h> and <termios.h> cannot meet.
#pragma once

#include "dcb.hpp"

#include <cstdint>

namespace nubi2 {

// Applies speed, framing, parity, flow control and the flow characters; raw mode otherwise.
// Returns 0 or the errno of the refusing call.
int ApplyDcbToTty(int fd, const Dcb& dcb);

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

// Purges the queues (TCIFLUSH, TCOFLUSH or both).
int FlushTty(int fd, bool input, bool output);
// Suspends or resumes our output as an XOFF or XON received would.
int TtyFlow(int fd, bool resume);

}  // namespace nubi2
