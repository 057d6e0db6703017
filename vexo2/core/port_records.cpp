/*
 * Converts the per-port records to and from fixed byte layouts. Tables pair each byte offset with
 * a pointer to the member stored there, and the encoder and decoder of a record walk the same
 * tables, so the two directions cannot drift apart. A new stored field therefore needs a struct
 * member and one table entry, at an offset that overlaps no other.
 */
#include "port_records.hpp"

#include <utility>

namespace lh::vexo2 {
namespace {

using C = PortCounters;

// Every stored field of the 224-byte layout with its offset; what is not listed is zero or
// reserved.
constexpr std::pair<std::size_t, std::uint32_t C::*> kCounter32[] = {
    {0, &C::PrevTxRaw},
    {4, &C::PrevRxRaw},
    {16, &C::TxTotal},
    {20, &C::RxTotal},
    {36, &C::TxDelta},
    {40, &C::TxMinuteCnt},
    {44, &C::TxHourCnt},
    {48, &C::TxDayCnt},
    {52, &C::RxDelta},
    {56, &C::RxMinuteCnt},
    {60, &C::RxHourCnt},
    {64, &C::RxDayCnt},
    {72, &C::TxMinuteCntWrk},
    {76, &C::TxHourCntWrk},
    {80, &C::TxDayCntWrk},
    {88, &C::RxMinuteCntWrk},
    {92, &C::RxHourCntWrk},
    {96, &C::RxDayCntWrk},
    {100, &C::TxCPSInst},
    {104, &C::TxCPSMinute},
    {116, &C::RxCPSInst},
    {120, &C::RxCPSMinute},
    {132, &C::TxCPSMinuteAvMax},
    {136, &C::TxCPSHourAvMax},
    {140, &C::TxCPSDayAvMax},
    {144, &C::RxCPSMinuteAvMax},
    {148, &C::RxCPSHourAvMax},
    {152, &C::RxCPSDayAvMax},
    {156, &C::TxCPSMinuteAvMaxWrk},
    {160, &C::TxCPSHourAvMaxWrk},
    {164, &C::TxCPSDayAvMaxWrk},
    {168, &C::RxCPSMinuteAvMaxWrk},
    {172, &C::RxCPSHourAvMaxWrk},
    {176, &C::RxCPSDayAvMaxWrk},
    {180, &C::CDRuns},
    {184, &C::CDDayRuns},
    {188, &C::CDDayRunsWrk},
    {192, &C::CDRunTime},
    {196, &C::CDHourRunTime},
    {200, &C::CDDayRunTime},
    {204, &C::CDHourRunTimeWrk},
    {208, &C::CDDayRunTimeWrk},
};

// PrevFlags sits among the 32-bit fields, in the last two bytes before offset 36. The other
// entries fill the tail, ending at 222 + 2 = 224.
constexpr std::pair<std::size_t, std::uint16_t C::*> kCounter16[] = {
    {34, &C::PrevFlags},       {212, &C::OverrunErrors},  {214, &C::FramingErrors}, {216, &C::ParityErrors},
    {218, &C::PrevOverrunRaw}, {220, &C::PrevFramingRaw}, {222, &C::PrevParityRaw},
};

using R = RawPortStats;
// The two 32-bit totals take bytes 0 to 7 and are handled by hand in both functions; these six
// fields fill bytes 8 to 19.
constexpr std::pair<std::size_t, std::uint16_t R::*> kRaw16[] = {
    {8, &R::TxPackets},         {10, &R::RxPackets},       {12, &R::OverrunErrorsRaw},
    {14, &R::FramingErrorsRaw}, {16, &R::ParityErrorsRaw}, {18, &R::StatusFlags},
};

}  // namespace

RawPortStatsBytes EncodeRawPortStats(const RawPortStats& raw) {
  RawPortStatsBytes b{};
  PutU32(&b[0], raw.TxTotalRaw);
  PutU32(&b[4], raw.RxTotalRaw);
  for (const auto& [off, field] : kRaw16) PutU16(&b[off], raw.*field);
  return b;
}

// No length is passed, so the caller must make sure that kRawPortStatsSize bytes can be read.
RawPortStats DecodeRawPortStats(const std::uint8_t* bytes) {
  RawPortStats raw;
  raw.TxTotalRaw = GetU32(bytes);
  raw.RxTotalRaw = GetU32(bytes + 4);
  for (const auto& [off, field] : kRaw16) raw.*field = GetU16(bytes + off);
  return raw;
}

PortCountersBytes EncodePortCounters(const PortCounters& c) {
  // The braces zero the array, which is what gives the gaps between table entries their 0.
  PortCountersBytes b{};
  for (const auto& [off, field] : kCounter32) PutU32(&b[off], c.*field);
  for (const auto& [off, field] : kCounter16) PutU16(&b[off], c.*field);
  return b;
}

// Needs kPortCountersSize readable bytes. Each member has a table entry, so decoding an encoded
// record gives back an equal one.
PortCounters DecodePortCounters(const std::uint8_t* bytes) {
  PortCounters c;
  for (const auto& [off, field] : kCounter32) c.*field = GetU32(bytes + off);
  for (const auto& [off, field] : kCounter16) c.*field = GetU16(bytes + off);
  return c;
}

}  // namespace lh::vexo2
