// Shared literals and helpers of the frame codec tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lh_frames.hpp"

namespace lhtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr lhlib::Mac kLocal = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
// Fourth byte 0x25: a model row with its own boot load base and entry.
inline constexpr lhlib::Mac kDevice = {0x02, 0x5A, 0xC7, 0x25, 0x34, 0x56};
inline constexpr lhlib::Mac kOther = {0x02, 0x5A, 0xC7, 0x25, 0x34, 0x57};

// A copy in a heap block of exactly its size, so that ASan reports any read past the end.
inline Bytes Exact(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes MacBytes(const lhlib::Mac& mac) { return Bytes(mac.begin(), mac.end()); }

// Identity reply from kDevice to kLocal, one application entry, written out by hand:
// frame offsets 0-19 header, 20-45 fixed fields, 46-68 items.
inline Bytes IdReplyLiteral() {
  return Concat({
      MacBytes(kLocal),
      MacBytes(kDevice),
      {0x11, 0xFE, 0xAA, 0x00, 0x01, 0x31, 0x00, 0x03},
      MacBytes(kDevice),                            // 20 HubMac
      {0x01},                                       // 26 Flags: application runs
      {0x00, 0x00},                                 // 27 not interpreted
      {0x01},                                       // 29 hardware line
      {0x00, 0x00, 0x12, 0x34},                     // 30 ModelId
      {0x07, 0x04},                                 // 34 ArchId, NumPorts
      {0x00, 0x02},                                 // 36 ProgramId
      {0x03, 0x02, 0x05},                           // 38 BoardRev, BootMajor, BootMinor
      {0x01},                                       // 41 NumApp
      {0x00, 0x01, 0x04, 0x09},                     // 42 AppId, AppMajor, AppMinor
      {0x01, 0x06, 'K', 'S', '-', '4', '1', 0x00},  // 46 name
      {0x02, 0x01, 0x0C},                           // capability flags
      {0x03, 0x01, 0x0A},                           // boot loader time-out
      {0x07, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
      {0x00},
  });
}

inline lhlib::IdReplyFields IdReplyLiteralFields() {
  lhlib::IdReplyFields f;
  f.HubMac = kDevice;
  f.Flags = 0x01;
  f.HardwareLine = 1;
  f.ModelId = 0x1234;
  f.ArchId = 7;
  f.NumPorts = 4;
  f.ProgramId = 2;
  f.BoardRev = 3;
  f.BootMajor = 2;
  f.BootMinor = 5;
  f.Apps = {{1, 4, 9}};
  return f;
}

// An identity reply from kDevice with one application entry and the given raw item bytes.
inline Bytes IdReplyWithItems(const Bytes& items) {
  Bytes frame(lhlib::kMaxFrameLength);
  const std::size_t n = lhlib::BuildIdReply(frame, kLocal, kDevice, IdReplyLiteralFields(), items);
  frame.resize(n);
  return frame;
}

}  // namespace lhtest
