/*
 * Translates a device control block into the kernel's termios2 settings and back, so that a port
 * can be set, checked against what its driver really took, and put back. A change runs as SaveTty,
 * then ApplyDcbToTty, with RestoreTty if a later step fails; ReadTtyLineSettings and DcbHeldByTty
 * then turn the resulting state into a block again. Nothing is kept between calls: the state lives
 * in the tty and in the caller's structures. Failures come back as errno values, except from
 * ReadTtyLineSettings, which returns false.
 */
#include "termios_linux.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <cerrno>

namespace nubi2 {

namespace {
// The standard speeds keep their Bnnn codes, so that tools using the old termios (stty,
// other programs on the same port) see them; any other speed goes through BOTHER.
tcflag_t SpeedCode(uint32_t baud) {
  // 9600 gives B9600; 250000 is not listed and gives BOTHER, which makes the kernel take the
  // number from c_ispeed and c_ospeed.
  static const struct {
    uint32_t baud;
    tcflag_t code;
  } table[] = {{50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
               {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
               {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
               {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
               {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (const auto& e : table)
    if (e.baud == baud) return e.code;
  return BOTHER;
}

int Request(int fd, const TtyIoctl& io, unsigned long request, void* arg) {
  return io ? io(request, arg) : ioctl(fd, request, arg);
}
}  // namespace

unsigned long TtySetRequest() { return TCSETS2; }

// The kernel writes a whole termios2 into raw, so a larger structure would overrun the snapshot.
static_assert(sizeof(termios2) <= sizeof(TtySnapshot::raw));

int SaveTty(int fd, TtySnapshot& out, const TtyIoctl& io) { return Request(fd, io, TCGETS2, out.raw) == 0 ? 0 : errno; }

int RestoreTty(int fd, const TtySnapshot& saved, const TtyIoctl& io) {
  // The request takes a non-const pointer, hence the copy.
  TtySnapshot copy = saved;
  return Request(fd, io, TCSETS2, copy.raw) == 0 ? 0 : errno;
}

int ApplyDcbToTty(int fd, const Dcb& dcb, const TtyIoctl& io) {
  // Both checks come before the first request, so a refused block leaves the tty untouched.
  if (!DcbIsValid(dcb)) return EINVAL;
  if (!DcbSupported(dcb)) return EOPNOTSUPP;
  struct termios2 t {};
  // Starting from the current settings keeps the line discipline and the control characters not
  // set below.
  if (Request(fd, io, TCGETS2, &t) != 0) return errno;
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  const tcflag_t speed = SpeedCode(dcb.BaudRate);
  // The shifted code sets the input speed alike. CLOCAL keeps a dropped carrier from hanging up
  // the port.
  t.c_cflag = CREAD | CLOCAL | speed | (speed << IBSHIFT);
  switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // With 5 data bits the UART gives 1.5 stop bits for CSTOPB (DcbSupported allows 1.5 only there).
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  // One flag switches both directions, so asking for either CTS output flow or RTS handshake turns
  // on both.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
  // Bytes with errors come marked (0xFF 0x00 c), so that the engine can pass them as received
  // or put ErrorChar in their place.
  if (ParityChecked(dcb))
    t.c_iflag |= INPCK | PARMRK;
  else
    t.c_iflag |= IGNPAR;
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  // With both at 0 a read returns at once with what is queued; waiting is left to the caller.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  t.c_ispeed = dcb.BaudRate;
  t.c_ospeed = dcb.BaudRate;
  // Success does not prove that every setting was taken, which is why the settings are read back.
  if (Request(fd, io, TCSETS2, &t) != 0) return errno;
  return 0;
}

bool ReadTtyLineSettings(int fd, TtyLineSettings& out) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  out.inputSpeed = t.c_ispeed;
  out.outputSpeed = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: out.dataBits = 5; break;
    case CS6: out.dataBits = 6; break;
    case CS7: out.dataBits = 7; break;
    default: out.dataBits = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    out.parity = 'N';
  else if (t.c_cflag & CMSPAR)
    out.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
  else
    out.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  out.ctsRts = (t.c_cflag & CRTSCTS) != 0;
  out.xonOut = (t.c_iflag & IXON) != 0;
  out.xonIn = (t.c_iflag & IXOFF) != 0;
  out.parityCheck = (t.c_iflag & INPCK) != 0;
  out.parityMarks = (t.c_iflag & PARMRK) != 0;
  out.startChar = t.c_cc[VSTART];
  out.stopChar = t.c_cc[VSTOP];
  out.raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST);
  return true;
}

Dcb DcbHeldByTty(const Dcb& asked, const TtyLineSettings& seen) {
  Dcb held = asked;
  held.BaudRate = seen.outputSpeed;
  held.ByteSize = static_cast<uint8_t>(seen.dataBits);
  switch (seen.parity) {
    case 'O': held.Parity = ODDPARITY; break;
    case 'E': held.Parity = EVENPARITY; break;
    case 'M': held.Parity = MARKPARITY; break;
    case 'S': held.Parity = SPACEPARITY; break;
    default: held.Parity = NOPARITY; break;
  }
  if (held.Parity == NOPARITY && asked.Parity != NOPARITY) held.fParity = false;
  // CSTOPB stands for both 1.5 and 2 stop bits. Asked for 1.5 with 5 data bits, the block keeps
  // 1.5; if the driver shows 8 data bits, it becomes 2.
  if (!seen.twoStopBits)
    held.StopBits = ONESTOPBIT;
  else
    held.StopBits = held.ByteSize == 5 && asked.StopBits == ONE5STOPBITS ? ONE5STOPBITS : TWOSTOPBITS;
  // When the flag is set, the asked CTS and RTS fields stand, since the tty cannot tell which of
  // them wanted it.
  if (!seen.ctsRts) {
    held.fOutxCtsFlow = false;
    if (held.fRtsControl == RTS_CONTROL_HANDSHAKE) held.fRtsControl = RTS_CONTROL_ENABLE;
  }
  held.fOutX = seen.xonOut;
  held.fInX = seen.xonIn;
  held.XonChar = static_cast<char>(seen.startChar);
  held.XoffChar = static_cast<char>(seen.stopChar);
  return held;
}

int FlushTty(int fd, bool input, bool output) {
  int what = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, what) == 0 ? 0 : errno;
}

// TCOOFF and TCOON act on our output alone and send no flow character to the other end.
int TtyFlow(int fd, bool resume) { return ioctl(fd, TCXONC, resume ? TCOON : TCOOFF) == 0 ? 0 : errno; }

}  // namespace nubi2
