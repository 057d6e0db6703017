// The 58 statistics columns: their names and widths in the table, and their fields in the
// fixed-width text report.
#pragma once

#include "port_records.hpp"

#include <cstdint>
#include <string>

namespace lh::vexo2 {

inline constexpr int kColumnCount = 58;
inline constexpr int kDefaultColumnCount = 14;  // ids 0 to 13

struct ColumnInfo {
  const char* name;   // header of the table
  int width;          // pixels
  const char* label;  // header of the text report
  int textWidth;      // characters of the report field
};

const ColumnInfo& Column(int id);  // id in 0..57
// The counter field of columns 22 to 52, which show one field each.
std::uint32_t PortCounters::*CounterField(int id);
// The width in pixels a column of that name gets (100 for any name not listed).
int ColumnWidth(const std::string& name);

// Actual throughput of a row: (transmitted + received delta) x 10 / (whole seconds of the
// polling interval x active directions), 0 when the interval is under a second.
std::uint64_t Throughput(const PortCounters& c, std::uint32_t pollingIntervalMs);

// "%u:%02u:%02u" of a duration; with pad, " %2u:%02u:%02u " as the text report writes it.
std::string FormatDuration(std::uint32_t seconds, bool pad);

// One field of the text report: the header label, or the row's value, in the column's width.
std::string ReportHeaderField(int id);
std::string ReportValueField(int id, const std::string& portName, const RawPortStats& raw, const PortCounters& c,
                             std::uint32_t pollingIntervalMs);

}  // namespace lh::vexo2
