/*
 * Judges a control block before it is applied and compares it with what the port holds afterwards.
 * SerialPort tests validity before support, to tell a bad value from an unsupported one, and takes
 * an empty SettingsNotTaken as "nothing to correct".
 */
#include "dcb.hpp"

#include <string>

namespace nubi2 {

bool DcbIsValid(const Dcb& dcb) {
  return dcb.BaudRate > 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY &&
         dcb.StopBits <= TWOSTOPBITS && dcb.fDtrControl <= DTR_CONTROL_HANDSHAKE &&
         dcb.fRtsControl <= RTS_CONTROL_TOGGLE;
}

// Ranges are not checked again here: 9 data bits with one stop bit would pass.
bool DcbSupported(const Dcb& dcb) {
  return !dcb.fOutxDsrFlow && dcb.fDtrControl != DTR_CONTROL_HANDSHAKE &&
         (dcb.StopBits != ONE5STOPBITS || dcb.ByteSize == 5);
}

std::string SettingsNotTaken(const Dcb& asked, const Dcb& held) {
  static const char* const kParity[] = {"None", "Odd", "Even", "Mark", "Space"};
  static const char* const kStop[] = {"1", "1.5", "2"};
  auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
  std::string out;
  auto line = [&](const char* what, const std::string& a, const std::string& h) {
    // Compares the printed texts, so RTS enabled against RTS disabled gives no line: both read
    // "off".
    if (a != h) out += std::string(what) + ": " + a + " (the port holds " + h + ")\n";
  };
  line("Baud Rate", std::to_string(asked.BaudRate), std::to_string(held.BaudRate));
  line("Data Bits", std::to_string(asked.ByteSize), std::to_string(held.ByteSize));
  // The remainder keeps an unknown code inside the table; 7 would print as Even.
  line("Parity", kParity[asked.Parity % 5], kParity[held.Parity % 5]);
  line("Stop Bits", kStop[asked.StopBits % 3], kStop[held.StopBits % 3]);
  line("CTS/RTS flow control", onOff(asked.fOutxCtsFlow || asked.fRtsControl == RTS_CONTROL_HANDSHAKE),
       onOff(held.fOutxCtsFlow || held.fRtsControl == RTS_CONTROL_HANDSHAKE));
  line("Send XON/XOFF", onOff(asked.fOutX), onOff(held.fOutX));
  line("Rec. XON/XOFF", onOff(asked.fInX), onOff(held.fInX));
  // Through unsigned char, 0xFF prints as 255 even where char is signed.
  auto code = [](char c) { return std::to_string(static_cast<unsigned char>(c)); };
  line("XonChar", code(asked.XonChar), code(held.XonChar));
  line("XoffChar", code(asked.XoffChar), code(held.XoffChar));
  return out;
}

}  // namespace nubi2
