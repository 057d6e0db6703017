// The per-port records: `RawPortStats` as the serial drivers return them (20 bytes) and the
// derived `PortCounters` (224 bytes), both little-endian in these exact layouts because session
// files store them byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lh::vexo2 {

// Two 32-bit and six 16-bit fields: 8 + 12 = 20, with no gaps.
inline constexpr std::size_t kRawPortStatsSize = 20;
// The 42 fields of 32 bits and 7 of 16 bits take 182 bytes; the other 42 are the reserved gaps.
inline constexpr std::size_t kPortCountersSize = 224;

// Status flags of `RawPortStats`.
inline constexpr std::uint16_t kFlagOpen = 0x100;
// The bits combine freely in one word: 0x129 is open, CTS, CD and DTR together.
inline constexpr std::uint16_t kFlagCts = 0x20;
inline constexpr std::uint16_t kFlagDsr = 0x10;
inline constexpr std::uint16_t kFlagCd = 0x08;
inline constexpr std::uint16_t kFlagRts = 0x02;
inline constexpr std::uint16_t kFlagDtr = 0x01;

// The counters are running driver values, so the collector uses only their differences between
// polls. StatusFlags is the state at the moment of reading.
struct RawPortStats {
  std::uint32_t TxTotalRaw = 0;
  std::uint32_t RxTotalRaw = 0;
  std::uint16_t TxPackets = 0;
  std::uint16_t RxPackets = 0;
  std::uint16_t OverrunErrorsRaw = 0;
  std::uint16_t FramingErrorsRaw = 0;
  std::uint16_t ParityErrorsRaw = 0;
  std::uint16_t StatusFlags = 0;
  bool operator==(const RawPortStats&) const = default;
};

// Fields ending in Wrk gather the current minute, hour or day. A rollover hands them to the field
// of the same name without that ending and sets them back to 0. Fields starting with Prev keep the
// last reading, for the next comparison.
struct PortCounters {
  std::uint32_t PrevTxRaw = 0;
  std::uint32_t PrevRxRaw = 0;
  std::uint32_t TxTotal = 0;
  std::uint32_t RxTotal = 0;
  // The member order here is not the stored order, and this field is stored at offset 34. The
  // struct must go through the codecs and cannot be copied as raw bytes.
  std::uint16_t PrevFlags = 0;
  std::uint32_t TxDelta = 0;
  std::uint32_t TxMinuteCnt = 0;
  std::uint32_t TxHourCnt = 0;
  std::uint32_t TxDayCnt = 0;
  std::uint32_t RxDelta = 0;
  std::uint32_t RxMinuteCnt = 0;
  std::uint32_t RxHourCnt = 0;
  std::uint32_t RxDayCnt = 0;
  std::uint32_t TxMinuteCntWrk = 0;
  std::uint32_t TxHourCntWrk = 0;
  std::uint32_t TxDayCntWrk = 0;
  std::uint32_t RxMinuteCntWrk = 0;
  std::uint32_t RxHourCntWrk = 0;
  std::uint32_t RxDayCntWrk = 0;
  std::uint32_t TxCPSInst = 0;
  std::uint32_t TxCPSMinute = 0;
  std::uint32_t RxCPSInst = 0;
  std::uint32_t RxCPSMinute = 0;
  std::uint32_t TxCPSMinuteAvMax = 0;
  std::uint32_t TxCPSHourAvMax = 0;
  std::uint32_t TxCPSDayAvMax = 0;
  std::uint32_t RxCPSMinuteAvMax = 0;
  std::uint32_t RxCPSHourAvMax = 0;
  std::uint32_t RxCPSDayAvMax = 0;
  std::uint32_t TxCPSMinuteAvMaxWrk = 0;
  std::uint32_t TxCPSHourAvMaxWrk = 0;
  std::uint32_t TxCPSDayAvMaxWrk = 0;
  std::uint32_t RxCPSMinuteAvMaxWrk = 0;
  std::uint32_t RxCPSHourAvMaxWrk = 0;
  std::uint32_t RxCPSDayAvMaxWrk = 0;
  std::uint32_t CDRuns = 0;
  std::uint32_t CDDayRuns = 0;
  std::uint32_t CDDayRunsWrk = 0;
  // Sticks at its maximum after about 49.7 days of carrier, 4294967295 ms.
  std::uint32_t CDRunTime = 0;         // milliseconds
  std::uint32_t CDHourRunTime = 0;     // seconds
  std::uint32_t CDDayRunTime = 0;      // seconds
  std::uint32_t CDHourRunTimeWrk = 0;  // milliseconds
  std::uint32_t CDDayRunTimeWrk = 0;   // seconds
  // The collector stops these error sums at 65535 and does not let them wrap.
  std::uint16_t OverrunErrors = 0;
  std::uint16_t FramingErrors = 0;
  std::uint16_t ParityErrors = 0;
  std::uint16_t PrevOverrunRaw = 0;
  std::uint16_t PrevFramingRaw = 0;
  std::uint16_t PrevParityRaw = 0;
  bool operator==(const PortCounters&) const = default;
};

using RawPortStatsBytes = std::array<std::uint8_t, kRawPortStatsSize>;
using PortCountersBytes = std::array<std::uint8_t, kPortCountersSize>;

RawPortStatsBytes EncodeRawPortStats(const RawPortStats& raw);
RawPortStats DecodeRawPortStats(const std::uint8_t* bytes);
// Zero and reserved fields are written as 0 and ignored when read.
PortCountersBytes EncodePortCounters(const PortCounters& c);
PortCounters DecodePortCounters(const std::uint8_t* bytes);

// Little-endian helpers shared by the record and request codecs.
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  // The cast keeps the low byte, so 0x1234 is stored as 0x34, 0x12 on a host of either byte order.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a signed int, a top byte of 0x80 or more
  // would not fit after a shift by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace lh::vexo2
