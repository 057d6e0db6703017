/*
 * Runs the client side of the device servers' TCP exchanges over the Network and Host interfaces.
 * The short requests build a message, open a connection, send it and, where one is expected, read
 * a reply, mostly through Exchange. The firmware load first queries the device, opens and checks
 * the file, resets the device if its information asks for that, then streams the image over a
 * fresh connection and ends with a GOTO. SendMessage and ReadReply each work against one deadline
 * taken from the host's clock.
 */
#include "lh_ip.hpp"

#include <algorithm>
#include <new>

namespace lhlib {
namespace {

// Milliseconds left, clamped to 32 bits: deadline 10000 at time 9400 gives 600. A deadline already
// reached gives 0, where a plain unsigned subtraction would wrap to a huge wait.
std::uint32_t Left(std::uint64_t deadline, std::uint64_t now) {
  return deadline > now ? static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, 0xFFFFFFFFu)) : 0;
}

}  // namespace

IpClient::IpClient(Network& network, Host& host, IpTimings timings) : network_(network), host_(host), t_(timings) {}

std::unique_ptr<TcpConnection> IpClient::Open(const std::uint8_t* address) {
  return network_.Connect(address, kDeviceTcpPort, t_.connectMs);
}

// The deadline is fixed before the first send, so a peer that accepts a few bytes at a time cannot
// stretch the time-out. An empty message succeeds without a send.
bool IpClient::SendMessage(TcpConnection& c, std::span<const std::uint8_t> message) {
  const std::uint64_t deadline = host_.NowMs() + t_.ioMs;
  while (!message.empty()) {
    const std::uint32_t left = Left(deadline, host_.NowMs());
    if (left == 0) return false;
    std::size_t sent = 0;
    if (c.Send(message, left, &sent) != NetResult::Ok) return false;
    message = message.subspan(std::min(sent, message.size()));
  }
  return true;
}

// A time-out or failure returns the bytes read so far with *complete false. If the peer closes
// after 200 of 532 bytes, the result is 200 with *complete true, so callers needing an exact
// length must compare the count too.
std::size_t IpClient::ReadReply(TcpConnection& c, std::span<std::uint8_t> buffer, bool* complete) {
  const std::uint64_t deadline = host_.NowMs() + t_.ioMs;
  std::size_t got = 0;
  *complete = false;
  while (got < buffer.size()) {
    const std::uint32_t left = Left(deadline, host_.NowMs());
    if (left == 0) return got;
    std::size_t n = 0;
    switch (c.Receive(buffer.subspan(got), left, &n)) {
      case NetResult::Ok: got += std::min(n, buffer.size() - got); break;
      case NetResult::Closed: *complete = true; return got;
      case NetResult::TimedOut:
      case NetResult::Failed: return got;
    }
  }
  *complete = true;
  return got;
}

// Success is judged by the count, not by complete, since a peer that closes early also sets
// complete. With an empty reply, success says only that the message was sent.
LhStatus IpClient::Exchange(const std::uint8_t* address, std::span<const std::uint8_t> message,
                            std::span<std::uint8_t> reply) {
  std::unique_ptr<TcpConnection> c = Open(address);
  if (!c || !SendMessage(*c, message)) return LH_STATUS_UNSUCCESSFUL;
  if (reply.empty()) return LH_STATUS_SUCCESS;
  bool complete = false;
  return ReadReply(*c, reply, &complete) == reply.size() ? LH_STATUS_SUCCESS : LH_STATUS_UNSUCCESSFUL;
}

LhStatus IpClient::GetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size, void* /*reserved*/) {
  if (!address || !buffer || size <= 0) return LH_STATUS_INVALID_PARAMETER;
  std::uint8_t message[kTcpHeaderLength];
  BuildTcpMessage(message, TCP_INFO, kTcpSingleSequence, 0, {});
  std::unique_ptr<TcpConnection> c = Open(address);
  if (!c || !SendMessage(*c, message)) return LH_STATUS_UNSUCCESSFUL;
  // Never asks for more than one reply's length, nor more than the caller's buffer holds: size 115
  // reads 115 bytes, size 1000 reads kLength.
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size), IpDeviceInfoReply::kLength);
  bool complete = false;
  const std::size_t got = ReadReply(*c, {buffer, want}, &complete);
  // A reply that stopped coming part-way is no reply: the caller reads fields by offset.
  return got > 0 && complete ? LH_STATUS_SUCCESS : LH_STATUS_UNSUCCESSFUL;
}

LhStatus IpClient::ResetDevice(const std::uint8_t* address) {
  if (!address) return LH_STATUS_INVALID_PARAMETER;
  std::uint8_t message[kTcpHeaderLength];
  BuildTcpMessage(message, TCP_RESET, kTcpSingleSequence, 0, {});
  return Exchange(address, message, {});
}

LhStatus IpClient::GetDeviceBootTimeout(const std::uint8_t* address, std::uint8_t* value) {
  if (!address || !value) return LH_STATUS_INVALID_PARAMETER;
  std::uint8_t message[kTcpBootTimeoutMessage];
  const std::uint8_t zero = 0;
  BuildTcpMessage(message, TCP_GET_BOOT_TIMEOUT, kTcpSingleSequence, 0, {&zero, 1});
  std::uint8_t reply = 0;
  const LhStatus status = Exchange(address, message, {&reply, 1});
  // The caller's value is left untouched on failure.
  if (status == LH_STATUS_SUCCESS) *value = reply;
  return status;
}

LhStatus IpClient::SetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) {
  if (!address) return LH_STATUS_INVALID_PARAMETER;
  std::uint8_t message[kTcpBootTimeoutMessage];
  // Only the low byte travels, so 300 is sent as 44.
  const auto low = static_cast<std::uint8_t>(value);
  BuildTcpMessage(message, TCP_SET_BOOT_TIMEOUT, kTcpSingleSequence, 0, {&low, 1});
  std::uint8_t reply = 0;  // not interpreted
  // The device must still answer with one byte for the call to succeed.
  return Exchange(address, message, {&reply, 1});
}

LhStatus IpClient::LoadFirmwareFileToDevice(const std::uint8_t* address, const char* path, ProgressCallback callback) {
  if (!address || !path) return LH_STATUS_INVALID_PARAMETER;
  // Zeroed because a device may close after a shorter reply; the bytes it did not send then read
  // as 0.
  std::uint8_t info[kLoaderInfoLength] = {};
  if (GetDeviceInfo(address, info, sizeof info, nullptr) != LH_STATUS_SUCCESS) return LH_STATUS_UNSUCCESSFUL;
  ReportProgress(callback, ProgressCode::ResetDevice);

  // The file is opened before the device is reset: a missing file leaves the device running.
  int error = 0;
  std::unique_ptr<ReadFile> file = host_.OpenRead(path, &error);
  if (!file) return error != 0 ? static_cast<LhStatus>(error) : LH_STATUS_UNSUCCESSFUL;
  std::uint64_t size = 0;
  // Checked before the reset too, so an oversized or unmeasurable file also leaves the device
  // running.
  if (!file->Size(&size) || size > kMaxFirmwareImageBytes) return LH_STATUS_UNSUCCESSFUL;

  if (ResetBeforeLoadValue(info) != 0) {
    ResetDevice(address);  // it resets whether or not the message was complete
    ReportProgress(callback, ProgressCode::WaitForDevice);
    // Gives the device time to come back before the new connection is tried.
    host_.WaitMs(t_.resetWaitMs);
  }
  // Header and data share this buffer: the file is read straight in behind the space for the
  // header, and both go out as one message.
  std::unique_ptr<std::uint8_t[]> message(new (std::nothrow) std::uint8_t[kTcpMaxMessage]);
  if (!message) return LH_STATUS_INSUFFICIENT_RESOURCES;

  ReportProgress(callback, ProgressCode::Connect);
  std::unique_ptr<TcpConnection> c = Open(address);
  if (!c) return LH_STATUS_UNSUCCESSFUL;
  ReportProgress(callback, ProgressCode::SendImage);
  std::uint32_t offset = 0;
  std::uint8_t sequence = 0;  // counts LOAD messages modulo 256
  for (;;) {
    const std::int64_t n = file->Read({message.get() + kTcpHeaderLength, kTcpMaxLoadData});
    if (n < 0) return LH_STATUS_UNSUCCESSFUL;
    // End of file. GOTO takes the sequence number after the last LOAD: three LOADs numbered 0, 1
    // and 2 are followed by GOTO 3.
    if (n == 0) {
      PutTcpHeader(message.get(), GOTO, sequence, kTcpHeaderLength, 0);
      if (!SendMessage(*c, {message.get(), kTcpHeaderLength})) return LH_STATUS_UNSUCCESSFUL;
      ReportProgress(callback, ProgressCode::ImageSent);
      return LH_STATUS_SUCCESS;
    }
    const auto bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(n, kTcpMaxLoadData));
    // A file that grows while it is sent is not followed past the bound.
    if (std::uint64_t{offset} + bytes > kMaxFirmwareImageBytes) return LH_STATUS_UNSUCCESSFUL;
    // The 16-bit length covers header and data, so kTcpHeaderLength + kTcpMaxLoadData must stay
    // below 65536.
    PutTcpHeader(message.get(), LOAD, sequence, static_cast<std::uint16_t>(kTcpHeaderLength + bytes), offset);
    if (!SendMessage(*c, {message.get(), kTcpHeaderLength + bytes})) return LH_STATUS_UNSUCCESSFUL;
    // No reply to a LOAD is read, so success means the image was sent, not that the device
    // confirmed it.
    host_.WaitMs(t_.loadPacingMs);
    // Advances by the bytes really read, so short reads keep the image contiguous: reads of 1000
    // and 500 go out at offsets 0 and 1000.
    offset += bytes;
    ++sequence;
  }
}

}  // namespace lhlib
