#include "dcb.hpp"

namespace nubi2 {

bool DcbIsValid(const Dcb& dcb) {
  return dcb.BaudRate > 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY &&
         dcb.StopBits <= TWOSTOPBITS && dcb.fDtrControl <= DTR_CONTROL_HANDSHAKE &&
         dcb.fRtsControl <= RTS_CONTROL_TOGGLE;
}

bool DcbSupported(const Dcb& dcb) { return !dcb.fOutxDsrFlow && dcb.fDtrControl != DTR_CONTROL_HANDSHAKE; }

}  // namespace nubi2
