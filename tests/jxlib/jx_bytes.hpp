// Literal messages shared by the JXLib tests.
#pragma once

#include "JXLib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace jxtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}

// `size` zero bytes with the given bytes put at their offsets.
inline Bytes Image(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& parts) {
  Bytes r(size, 0);
  for (const auto& [offset, value] : parts) std::copy(value.begin(), value.end(), r.begin() + offset);
  return r;
}

inline Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

inline Bytes Counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Header of a request from 10.1.2.99, process 0x12345678, counter 0x0102.
inline Bytes Header(std::uint8_t command) {
  return {0xA9, 0x8D, 0xFD, 0x53, 0x02, 0x63, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01, command, 0x00};
}

// A discovery reply carrying every item, written out by hand.
inline Bytes FullDiscoveryReply() {
  return Concat({
      Header(2),
      {17, 1, 1},
      {16, 6, 'J', 'X', '0', '0', '4', '2'},
      {18, 4, 'I', 'O', 'L', 'M'},
      {19, 9, 'I', 'O', 'L', 'M', ' ', '8', '-', 'P', 'L'},
      {20, 5, '2', '.', '1', '.', '3'},
      {22, 6, 0x00, 0xC0, 0x4E, 0x60, 0x00, 0x2A},
      {23, 4, 10, 1, 2, 3},
      {24, 4, 255, 255, 255, 0},
      {25, 4, 10, 1, 2, 1},
      {26, 1, 1},
      {27, 1, 1},
      {28, 4, 10, 1, 2, 30},
      {29, 4, 255, 255, 0, 0},
      {30, 4, 10, 1, 0, 1},
      {34, 1, 0x05},
      {35, 6, 'L', 'i', 'n', 'e', ' ', '4'},
      {36, 32},
      Counting(32),
      {99, 3, 'x', 'y', 'z'},  // unknown: skipped by its length
      {0x00},
  });
}

// The 320 bytes FullDiscoveryReply must give, laid out by offset.
inline Bytes FullDiscoveryRecordImage() {
  return Image(320, {
                        {0, {1}},
                        {4, Counting(32)},
                        {36, Text("JX0042")},
                        {68, Text("IOLM")},
                        {100, Text("IOLM 8-PL")},
                        {132, Text("2.1.3")},
                        {196, {0x00, 0xC0, 0x4E, 0x60, 0x00, 0x2A}},
                        {203, {10, 1, 2, 3}},
                        {208, {255, 255, 255, 0}},
                        {213, {10, 1, 2, 1}},
                        {220, {1}},
                        {224, {1}},
                        {228, {10, 1, 2, 30}},
                        {233, {255, 255, 0, 0}},
                        {238, {10, 1, 0, 1}},
                        {284, {5}},
                        {288, Text("Line 4")},
                    });
}

// An IP settings record; addresses of up to four bytes, the text cut to fit its field.
inline JxIpSettings Settings(const Bytes& ip, const Bytes& mask, const Bytes& gateway, std::int32_t dhcp,
                             std::int32_t second, const char* text) {
  JxIpSettings s{};
  std::copy_n(ip.begin(), std::min<std::size_t>(ip.size(), 4), s.IpAddress);
  std::copy_n(mask.begin(), std::min<std::size_t>(mask.size(), 4), s.SubnetMask);
  std::copy_n(gateway.begin(), std::min<std::size_t>(gateway.size(), 4), s.DefaultGateway);
  s.Dhcp = dhcp;
  s.SecondFlag = second;
  std::strncpy(s.TextSetting, text, sizeof s.TextSetting - 1);
  return s;
}

}  // namespace jxtest
