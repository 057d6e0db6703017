// The device control block of a COM port, with the Windows field names the settings dialogs
// and the command line use, and the rest of the serial vocabulary the port window speaks.
#pragma once

#include <cstdint>
#include <string>

namespace nubi2 {

enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };

struct Dcb {
  uint32_t BaudRate = 115200;
  bool fBinary = true;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  uint8_t fDtrControl = DTR_CONTROL_ENABLE;
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  bool fErrorChar = false;
  bool fNull = false;
  uint8_t fRtsControl = RTS_CONTROL_ENABLE;
  bool fAbortOnError = false;
  uint16_t XonLim = 2048;
  uint16_t XoffLim = 512;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
};

// The default every port window starts from: 115,200 baud, 8N1, DTR and RTS on, no flow control.
inline Dcb DefaultDcb() { return Dcb{}; }

// Input parity checking is on: fParity with a parity other than none.
inline bool ParityChecked(const Dcb& dcb) { return dcb.fParity && dcb.Parity != NOPARITY; }

// What a driver can take at all: 5 to 8 data bits, a known parity and stop-bit code, a speed.
bool DcbIsValid(const Dcb& dcb);
// What Linux serial drivers can do: no output flow control by DSR, no DTR handshake, 1.5 stop
// bits only with 5 data bits (a UART sends 2 for them with more).
bool DcbSupported(const Dcb& dcb);
// One line ("Parity: Even (the port holds None)\n") for each setting the port holds other
// than asked; empty when it took them all.
std::string SettingsNotTaken(const Dcb& asked, const Dcb& held);

struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// Line-event bits of the event mask.
enum : uint32_t {
  EV_RXCHAR = 0x0001,
  EV_RXFLAG = 0x0002,
  EV_TXEMPTY = 0x0004,
  EV_CTS = 0x0008,
  EV_DSR = 0x0010,
  EV_RLSD = 0x0020,
  EV_BREAK = 0x0040,
  EV_ERR = 0x0080,
  EV_RING = 0x0100,
  EV_PERR = 0x0200,
  EV_RX80FULL = 0x0400,
  EV_EVENT1 = 0x0800,
  EV_EVENT2 = 0x1000,
};
// CTS, DSR, carrier detect and RING: always watched.
constexpr uint32_t kLineEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// Modem status bits.
enum : uint32_t { MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80 };

// Purge flags.
enum : uint32_t { PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4, PURGE_RXCLEAR = 0x8 };

struct ComStat {
  bool fCtsHold = false;
  bool fDsrHold = false;
  bool fRlsdHold = false;
  bool fXoffHold = false;
  bool fXoffSent = false;
  uint32_t cbInQue = 0;
  uint32_t cbOutQue = 0;
};

// The maker's private serial-driver requests (no input, no output).
enum : uint32_t {
  IOCTL_SERIAL_SET_LOOPBACK = 0x001B2014,
  IOCTL_SERIAL_CLEAR_LOOPBACK = 0x001B2018,
  IOCTL_SERIAL_SET_TOGGLE_LOW = 0x001B201C,
  IOCTL_SERIAL_CLEAR_TOGGLE_LOW = 0x001B2020,
};

}  // namespace nubi2
