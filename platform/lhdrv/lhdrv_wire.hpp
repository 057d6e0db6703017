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

#include "lh_byte_order.hpp"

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

// The wire form is little-endian throughout.
using lh::GetLe32;
using lh::PutLe32;

inline std::vector<uint8_t> EncodeRequest(Op op, uint32_t tag, uint32_t a, uint32_t b,
                                          std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> m(kHeaderSize + payload.size());
  PutLe32(m.data(), static_cast<uint32_t>(op));
  PutLe32(m.data() + 4, tag);
  PutLe32(m.data() + 8, a);
  PutLe32(m.data() + 12, b);
  if (!payload.empty()) std::memcpy(m.data() + kHeaderSize, payload.data(), payload.size());
  return m;
}

// A message shorter than the header, longer than the limit or of an unknown kind is none.
inline std::optional<Request> DecodeRequest(std::span<const uint8_t> m) {
  if (m.size() < kHeaderSize || m.size() > kMaxMessage) return std::nullopt;
  const uint32_t op = GetLe32(m.data());
  if (op < static_cast<uint32_t>(Op::kControl) || op > static_cast<uint32_t>(Op::kCancel)) return std::nullopt;
  return Request{static_cast<Op>(op), GetLe32(m.data() + 4), GetLe32(m.data() + 8), GetLe32(m.data() + 12),
                 m.subspan(kHeaderSize)};
}

inline std::vector<uint8_t> EncodeReply(uint32_t tag, uint32_t status, uint32_t information,
                                        std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> m(kHeaderSize + data.size());
  PutLe32(m.data(), tag);
  PutLe32(m.data() + 4, status);
  PutLe32(m.data() + 8, information);
  PutLe32(m.data() + 12, 0);
  if (!data.empty()) std::memcpy(m.data() + kHeaderSize, data.data(), data.size());
  return m;
}

inline std::optional<Reply> DecodeReply(std::span<const uint8_t> m) {
  if (m.size() < kHeaderSize || m.size() > kMaxMessage) return std::nullopt;
  return Reply{GetLe32(m.data()), GetLe32(m.data() + 4), GetLe32(m.data() + 8), m.subspan(kHeaderSize)};
}

}  // namespace lhdrv::wire
