// Messages between lhdrvd and its clients over one SOCK_SEQPACKET connection (one
// connection is one open handle). Every request carries a tag chosen by the client; the
// reply to it carries the same tag, so reads stay pending while other requests complete.
// All fields little-endian. The first message of a connection is the service's hello
// (tag 0): status 0 when the peer may use the device, else access denied, then closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace lhdrv::wire {

enum class Op : uint32_t {
  kControl = 1,  // a = control code, b = output length, payload = input
  kRead = 2,     // b = read length
  kWrite = 3,    // payload = whole frame
  kCancel = 4,   // a = tag of the request to cancel, 0 = every request of the handle
};

constexpr uint32_t kProtocolVersion = 1;
constexpr size_t kHeaderSize = 16;
// Largest payload of one message and largest output or read length a request may ask for.
constexpr uint32_t kMaxData = 65536;
constexpr size_t kMaxMessage = kHeaderSize + kMaxData;

struct Request {
  Op op;
  uint32_t tag;
  uint32_t a;
  uint32_t b;
  std::span<const uint8_t> payload;
};

struct Reply {
  uint32_t tag;
  uint32_t status;
  uint32_t information;
  std::span<const uint8_t> data;
};

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline std::vector<uint8_t> EncodeRequest(Op op, uint32_t tag, uint32_t a, uint32_t b,
                                          std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> m(kHeaderSize + payload.size());
  PutU32(m.data(), static_cast<uint32_t>(op));
  PutU32(m.data() + 4, tag);
  PutU32(m.data() + 8, a);
  PutU32(m.data() + 12, b);
  if (!payload.empty()) std::memcpy(m.data() + kHeaderSize, payload.data(), payload.size());
  return m;
}

// A message shorter than the header, longer than the limit or of an unknown kind is none.
inline std::optional<Request> DecodeRequest(std::span<const uint8_t> m) {
  if (m.size() < kHeaderSize || m.size() > kMaxMessage) return std::nullopt;
  const uint32_t op = GetU32(m.data());
  if (op < static_cast<uint32_t>(Op::kControl) || op > static_cast<uint32_t>(Op::kCancel)) return std::nullopt;
  return Request{static_cast<Op>(op), GetU32(m.data() + 4), GetU32(m.data() + 8), GetU32(m.data() + 12),
                 m.subspan(kHeaderSize)};
}

inline std::vector<uint8_t> EncodeReply(uint32_t tag, uint32_t status, uint32_t information,
                                        std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> m(kHeaderSize + data.size());
  PutU32(m.data(), tag);
  PutU32(m.data() + 4, status);
  PutU32(m.data() + 8, information);
  PutU32(m.data() + 12, 0);
  if (!data.empty()) std::memcpy(m.data() + kHeaderSize, data.data(), data.size());
  return m;
}

inline std::optional<Reply> DecodeReply(std::span<const uint8_t> m) {
  if (m.size() < kHeaderSize || m.size() > kMaxMessage) return std::nullopt;
  return Reply{GetU32(m.data()), GetU32(m.data() + 4), GetU32(m.data() + 8), m.subspan(kHeaderSize)};
}

}  // namespace lhdrv::wire
