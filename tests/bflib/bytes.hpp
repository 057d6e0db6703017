// Byte strings for the switch library's tests: literal arrays, and records built at literal
// offsets (so the tests pin the layout independently of the struct).
#pragma once

#include "BFLib.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace bftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One item written out: type and length as four big-endian bytes each, then the value.
inline Bytes Item(std::uint32_t type, const Bytes& value) {
  const auto n = static_cast<std::uint32_t>(value.size());
  Bytes b = {static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
             static_cast<std::uint8_t>(type >> 8),  static_cast<std::uint8_t>(type),
             static_cast<std::uint8_t>(n >> 24),    static_cast<std::uint8_t>(n >> 16),
             static_cast<std::uint8_t>(n >> 8),     static_cast<std::uint8_t>(n)};
  return b + value;
}
inline Bytes Item(std::uint32_t type, const std::string& text) { return Item(type, Text(text)); }

using RecordBytes = std::array<std::uint8_t, 144>;

inline void Put(RecordBytes& r, std::size_t offset, const Bytes& value) {
  std::memcpy(r.data() + offset, value.data(), value.size());
}
inline void Put(RecordBytes& r, std::size_t offset, const std::string& text) { Put(r, offset, Text(text)); }

inline RecordBytes BytesOf(const SwitchRecord& record) {
  RecordBytes b;
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}

inline SwitchRecord RecordFrom(const RecordBytes& b) {
  SwitchRecord r;
  std::memcpy(&r, b.data(), sizeof r);
  return r;
}

inline std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
template <std::size_t N>
inline std::string Hex(const std::array<std::uint8_t, N>& b) {
  return Hex(b.data(), N);
}

// A command record as the console builds it: maker's vendor name, model, MAC, IP.
inline SwitchRecord CommandRecord(const std::string& model, const Bytes& mac, const Bytes& ip) {
  RecordBytes b{};
  Put(b, 0, BF_VENDOR_MAKER);
  Put(b, 32, model);
  Put(b, 64, mac);
  Put(b, 71, ip);
  return RecordFrom(b);
}

}  // namespace bftest
