/*
 * Turns one row of port statistics into the fixed-width fields of the text report, and gives the
 * table its column widths and counter fields. A numeric column id ties everything together: it
 * indexes the column table, selects the case in the value formatter and, less 22, indexes the list
 * of counter members. Header and value fields take their width from the same table entry and share
 * their alignment rule, so that they line up. The functions keep no state between calls, and they
 * index by id without a range check, so callers must pass ids that exist.
 */
#include "columns.hpp"

#include <cstdio>
#include <cstring>

namespace lh::vexo2 {
namespace {

// The position in this array is the column id, so a row can't be moved or inserted without also
// changing the cases of ReportValueField, kCounterColumns and the offset 22. A row left out would
// leave a null name at the end, which ColumnWidth would then compare with.
const ColumnInfo kColumns[kColumnCount] = {
    {"Port Name", 75, "Port#", 10},
    {"Status", 50, "Status", 7},
    {"CTS", 35, "CTS", 5},
    {"DSR", 35, "DSR", 5},
    {"CD", 35, "CD", 5},
    {"RTS", 35, "RTS", 5},
    {"DTR", 35, "DTR", 5},
    {"Actual Throughput", 150, "Throughput", 11},
    {"TxTotal", 75, "TxTotal", 12},
    {"RxTotal", 75, "RxTotal", 12},
    {"Total Errors", 75, "T.Err", 6},
    {"OverrunErrors", 100, "OErr", 5},
    {"FramingErrors", 100, "FErr", 5},
    {"ParityErrors", 75, "PErr", 5},
    {"Status Flags", 75, "Flags", 6},
    {"TxPackets", 75, "TxPackets", 10},
    {"RxPackets", 75, "RxPackets", 10},
    {"TxTotalRaw", 75, "TxTotalRaw", 11},
    {"RxTotalRaw", 75, "RxTotalRaw", 11},
    {"OverrunErrorsRaw", 100, "OERaw", 6},
    {"FramingErrorsRaw", 100, "FERaw", 6},
    {"ParityErrorsRaw", 100, "PERaw", 6},
    {"TxCPSInst", 75, "TxCPSInst", 10},
    {"RxCPSInst", 75, "RxCPSInst", 10},
    {"TxCPSMinute", 75, "TxMinCPS", 10},
    {"RxCPSMinute", 75, "RxMinCPS", 10},
    {"TxCPSMinuteAvMax", 100, "TxCPSMMax", 10},
    {"TxCPSHourAvMax", 100, "TxCPSHMax", 10},
    {"TxCPSDayAvMax", 100, "TxCPSDMax", 10},
    {"RxCPSMinuteAvMax", 100, "RxCPSMMax", 10},
    {"RxCPSHourAvMax", 100, "RxCPSHMax", 12},
    {"RxCPSDayAvMax", 100, "RxCPSDMax", 12},
    {"TxMinuteCnt", 75, "TxMinCnt", 10},
    {"TxHourCnt", 75, "TxHourCnt", 12},
    {"TxDayCnt", 75, "TxDayCnt", 12},
    {"RxMinuteCnt", 75, "RxMinCnt", 10},
    {"RxHourCnt", 75, "RxHourCnt", 12},
    {"RxDayCnt", 75, "RxDayCnt", 12},
    {"TxMinuteCntWrk", 100, "TxMCntWrk", 10},
    {"TxHourCntWrk", 100, "TxHCntWrk", 12},
    {"TxDayCntWrk", 100, "TxDCntWrk", 12},
    {"RxMinuteCntWrk", 100, "RxMCntWrk", 10},
    {"RxHourCntWrk", 100, "RxHCntWrk", 12},
    {"RxDayCntWrk", 100, "RxDCntWrk", 12},
    {"TxCPSMinuteAvMaxWrk", 100, "TxCPSMMWrk", 11},
    {"TxCPSHourAvMaxWrk", 100, "TxCPSHMWrk", 11},
    {"TxCPSDayAvMaxWrk", 100, "TxCPSDMWrk", 11},
    {"RxCPSMinuteAvMaxWrk", 100, "RxCPSMMWrk", 11},
    {"RxCPSHourAvMaxWrk", 100, "RxCPSHMWrk", 11},
    {"RxCPSDayAvMaxWrk", 100, "RxCPSDMWrk", 11},
    {"CDRuns", 75, "CDRuns", 10},
    {"CDDayRuns", 75, "CDDayRuns", 10},
    {"CDDayRunsWrk", 100, "CDDRunWrk", 10},
    {"CDRunTime", 75, "CDRunTime", 10},
    {"CDHourRunTime", 100, "CDHRTime", 9},
    {"CDDayRunTime", 100, "CDDRTime", 9},
    {"CDHourRunTimeWrk", 100, "CDHRTWrk", 9},
    {"CDDayRunTimeWrk", 100, "CDDRTWrk", 9},
};

using C = PortCounters;
// Ids 22 to 52 in order: the counter fields of the same names.
constexpr std::uint32_t C::*kCounterColumns[] = {
    &C::TxCPSInst,        &C::RxCPSInst,           &C::TxCPSMinute,         &C::RxCPSMinute,
    &C::TxCPSMinuteAvMax, &C::TxCPSHourAvMax,      &C::TxCPSDayAvMax,       &C::RxCPSMinuteAvMax,
    &C::RxCPSHourAvMax,   &C::RxCPSDayAvMax,       &C::TxMinuteCnt,         &C::TxHourCnt,
    &C::TxDayCnt,         &C::RxMinuteCnt,         &C::RxHourCnt,           &C::RxDayCnt,
    &C::TxMinuteCntWrk,   &C::TxHourCntWrk,        &C::TxDayCntWrk,         &C::RxMinuteCntWrk,
    &C::RxHourCntWrk,     &C::RxDayCntWrk,         &C::TxCPSMinuteAvMaxWrk, &C::TxCPSHourAvMaxWrk,
    &C::TxCPSDayAvMaxWrk, &C::RxCPSMinuteAvMaxWrk, &C::RxCPSHourAvMaxWrk,   &C::RxCPSDayAvMaxWrk,
    &C::CDRuns,           &C::CDDayRuns,           &C::CDDayRunsWrk,
};

// The width is a minimum: shorter text is padded with spaces, on the right when left is set, and
// longer text is kept whole up to the 63 characters the buffer holds. Fixed("CTS", 5, true) gives
// "CTS" and two spaces.
std::string Fixed(const char* text, int width, bool left) {
  char buf[64];
  std::snprintf(buf, sizeof buf, left ? "%-*s" : "%*s", width, text);
  return buf;
}

// Right-aligned, and a value with more digits than the width widens its field instead of losing
// digits: 123456 in a width of 5 comes out as 6 characters and shifts the rest of the line.
std::string Number(std::uint64_t v, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(v));
  return buf;
}

// The open flag is tested first, so a closed port reads OFF even if a line bit is still set in its
// flags.
const char* OnOff(const RawPortStats& raw, std::uint16_t flag) {
  return (raw.StatusFlags & kFlagOpen) && (raw.StatusFlags & flag) ? "ON" : "OFF";
}

}  // namespace

const ColumnInfo& Column(int id) { return kColumns[id]; }

// Valid for ids 22 to 52 alone: 22 maps to entry 0 (TxCPSInst) and 52 to entry 30 (CDDayRunsWrk).
std::uint32_t PortCounters::*CounterField(int id) { return kCounterColumns[id - 22]; }

// Compares the table header names exactly, case included, and not the report labels: "Total
// Errors" gives 75, while "T.Err" falls through to 100.
int ColumnWidth(const std::string& name) {
  for (const ColumnInfo& c : kColumns)
    if (name == c.name) return c.width;
  return 100;
}

std::uint64_t Throughput(const PortCounters& c, std::uint32_t pollingIntervalMs) {
  // Whole seconds only, so 1999 ms counts as 1 second and 999 ms as 0, which must return early to
  // avoid a division by zero.
  const std::uint64_t seconds = pollingIntervalMs / 1000;
  if (seconds == 0) return 0;
  // An idle row counts as one direction, again to keep the divisor above zero. With both
  // directions active the result is their average: deltas of 960 and 480 over 2000 ms give 1440 *
  // 10 / (2 * 2) = 3600.
  const std::uint64_t directions = (c.TxDelta == 0 && c.RxDelta == 0) ? 1 : (c.TxDelta != 0) + (c.RxDelta != 0);
  // The cast comes before the addition, so neither the sum nor the multiplication by 10 can wrap
  // at 32 bits.
  return (static_cast<std::uint64_t>(c.TxDelta) + c.RxDelta) * 10 / (seconds * directions);
}

// Hours are not folded into days: 90000 seconds gives "25:00:00". Padding reserves two digits for
// the hours and a space at each end, so 3725 seconds becomes 10 characters, while 100 hours or
// more lengthen the field.
std::string FormatDuration(std::uint32_t seconds, bool pad) {
  char buf[48];
  std::snprintf(buf, sizeof buf, pad ? " %2u:%02u:%02u " : "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return buf;
}

// Ids 0 to 6 are the text columns, left-aligned here as ReportValueField aligns their values;
// changing one side alone would put headers and values out of line.
std::string ReportHeaderField(int id) { return Fixed(kColumns[id].label, kColumns[id].textWidth, id <= 6); }

// Ids 22 to 52 have no case of their own and reach the default branch, which reads the member
// through kCounterColumns. CDRunTime and CDHourRunTimeWrk are divided by 1000 before formatting,
// and the other run times are passed on unchanged.
std::string ReportValueField(int id, const std::string& portName, const RawPortStats& raw, const PortCounters& c,
                             std::uint32_t pollingIntervalMs) {
  const int w = kColumns[id].textWidth;
  switch (id) {
    case 0: return Fixed(portName.c_str(), w, true);
    case 1: return Fixed(raw.StatusFlags & kFlagOpen ? "OPEN" : "CLOSED", w, true);
    case 2: return Fixed(OnOff(raw, kFlagCts), w, true);
    case 3: return Fixed(OnOff(raw, kFlagDsr), w, true);
    case 4: return Fixed(OnOff(raw, kFlagCd), w, true);
    case 5: return Fixed(OnOff(raw, kFlagRts), w, true);
    case 6: return Fixed(OnOff(raw, kFlagDtr), w, true);
    case 7: return Number(Throughput(c, pollingIntervalMs), w);
    case 8: return Number(c.TxTotal, w);
    case 9: return Number(c.RxTotal, w);
    case 10: return Number(static_cast<std::uint32_t>(c.OverrunErrors) + c.FramingErrors + c.ParityErrors, w);
    case 11: return Number(c.OverrunErrors, w);
    case 12: return Number(c.FramingErrors, w);
    case 13: return Number(c.ParityErrors, w);
    case 14: return Number(raw.StatusFlags, w);
    case 15: return Number(raw.TxPackets, w);
    case 16: return Number(raw.RxPackets, w);
    case 17: return Number(raw.TxTotalRaw, w);
    case 18: return Number(raw.RxTotalRaw, w);
    case 19: return Number(raw.OverrunErrorsRaw, w);
    case 20: return Number(raw.FramingErrorsRaw, w);
    case 21: return Number(raw.ParityErrorsRaw, w);
    case 53: return FormatDuration(c.CDRunTime / 1000, true);
    case 54: return FormatDuration(c.CDHourRunTime, true);
    case 55: return FormatDuration(c.CDDayRunTime, true);
    case 56: return FormatDuration(c.CDHourRunTimeWrk / 1000, true);
    case 57: return FormatDuration(c.CDDayRunTimeWrk, true);
    default: return Number(c.*kCounterColumns[id - 22], w);
  }
}

}  // namespace lh::vexo2
