// The device servers' TCP protocol on port 4606: information, reset, boot loader time-out and
// firmware load, one connection per export. Over the Network and Host interfaces of
// lh_driver.hpp, so tests run it over fakes and a virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lh_driver.hpp"
#include "lh_records.hpp"
#include "lh_tcp_frames.hpp"

namespace lhlib {

// Every wait of the TCP exports; tests shorten them.
struct IpTimings {
  std::uint32_t connectMs = 5000;
  std::uint32_t ioMs = 10000;        // each message sent, and each reply as a whole
  std::uint32_t loadPacingMs = 10;   // after each LOAD message, the transfer's only pacing
  std::uint32_t resetWaitMs = 1000;  // after resetting the device before a load
};

// Bytes of the information reply the firmware loader reads (up to the reset flag at 100).
inline constexpr std::size_t kLoaderInfoLength = 115;

class IpClient {
 public:
  IpClient(Network& network, Host& host, IpTimings timings = {});
  IpClient(const IpClient&) = delete;
  IpClient& operator=(const IpClient&) = delete;

  // ---- Exports (their C forms are in LHLib.h). address: 4 bytes, network order.
  // The reply is read to its full length (532 bytes, or size when smaller), or until the
  // device ends the stream; nothing past what came is written.
  LhStatus GetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size, void* reserved);
  LhStatus ResetDevice(const std::uint8_t* address);
  LhStatus GetDeviceBootTimeout(const std::uint8_t* address, std::uint8_t* value);
  LhStatus SetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value);
  // 0, an LhStatus failure, or the system's error code when the file cannot be opened.
  LhStatus LoadFirmwareFileToDevice(const std::uint8_t* address, const char* path, ProgressCallback callback);

  // ---- One connection.
  std::unique_ptr<TcpConnection> Open(const std::uint8_t* address);
  // The whole message, short sends completed, within one time-out.
  bool SendMessage(TcpConnection& c, std::span<const std::uint8_t> message);
  // Reads until buffer is full or the peer ends the stream, within one time-out that the
  // peer's traffic does not extend. The count read; *complete when it ended either way.
  std::size_t ReadReply(TcpConnection& c, std::span<std::uint8_t> buffer, bool* complete);

 private:
  // One request; a reply of exactly reply.size() bytes (none when empty).
  LhStatus Exchange(const std::uint8_t* address, std::span<const std::uint8_t> message, std::span<std::uint8_t> reply);

  Network& network_;
  Host& host_;
  IpTimings t_;
};

}  // namespace lhlib
