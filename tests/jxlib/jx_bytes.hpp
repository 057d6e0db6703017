// Literal messages shared by the JXLib tests.
#pragma once

#include "JXLib.h"

#include <cstdint>
#include <initializer_list>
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
      {36, 32, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
       0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
      {99, 3, 'x', 'y', 'z'},  // unknown: skipped by its length
      {0x00},
  });
}

// The 320 bytes FullDiscoveryReply must give, laid out by offset.
inline Bytes FullDiscoveryRecordImage() {
  Bytes r(320, 0);
  auto put = [&](std::size_t offset, Bytes value) { std::copy(value.begin(), value.end(), r.begin() + offset); };
  put(0, {1, 0, 0, 0});
  for (int i = 0; i < 32; ++i) r[4 + i] = static_cast<std::uint8_t>(i);
  put(36, {'J', 'X', '0', '0', '4', '2'});
  put(68, {'I', 'O', 'L', 'M'});
  put(100, {'I', 'O', 'L', 'M', ' ', '8', '-', 'P', 'L'});
  put(132, {'2', '.', '1', '.', '3'});
  put(196, {0x00, 0xC0, 0x4E, 0x60, 0x00, 0x2A});
  put(203, {10, 1, 2, 3});
  put(208, {255, 255, 255, 0});
  put(213, {10, 1, 2, 1});
  put(220, {1, 0, 0, 0});
  put(224, {1, 0, 0, 0});
  put(228, {10, 1, 2, 30});
  put(233, {255, 255, 0, 0});
  put(238, {10, 1, 0, 1});
  put(284, {5, 0, 0, 0});
  put(288, {'L', 'i', 'n', 'e', ' ', '4'});
  return r;
}

}  // namespace jxtest
