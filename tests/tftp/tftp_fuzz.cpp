// Arbitrary datagrams as a server's reply, read as an acknowledgement and as data.
#include "tftp_client.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the block the client expects; the rest is the datagram.
  const std::uint16_t block = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  TftpPacket p;
  p.AddBytes(data + 2, static_cast<int>(std::min<std::size_t>(size - 2, kTftpPacketSize)));
  char text[kTftpPacketSize];
  std::memset(text, 'Z', sizeof text);
  text[0] = '\0';
  if (ReadTftpAck(p, block, text) == TftpAckReading::kError) {
    if (std::memchr(text, '\0', sizeof text) == nullptr) std::abort();
    if (text[0] != '#' && std::strcmp(text, "No ACK found.") != 0) std::abort();
  }
  const TftpDataReading d = ReadTftpData(p, block);
  if (d == TftpDataReading::kExpected && (p.length < 4 || p.length > 4 + kTftpBlockSize)) std::abort();
  return 0;
}
