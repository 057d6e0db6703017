// What the statistics view shows, without its widgets: the text of each cell, the width of the
// throughput bar, the colour a state text is drawn in, and the lines of the printed report.
#pragma once

#include "port_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace lh::vexo2 {

// The cell of the throughput column ends in this marker; the view draws it as a bar.
inline constexpr const char* kBarMarker = "*$";

// The text of column id (0..57) for a row, as the table shows it.
std::string CellText(int id, const std::string& portName, const RawPortStats& raw, const PortCounters& c,
                     std::uint32_t pollingIntervalMs);

// True when the text is a throughput cell; *value is then its number.
bool IsBarText(const std::string& text, std::uint64_t* value);

// Pixels of a cell of this width that the bar of value fills at the given full scale: rounded,
// and never outside the cell (a value above the full scale fills it, a full scale of 0 none).
int BarWidth(std::uint64_t value, int cellWidth, std::uint64_t maximumBaudrate);

enum class StateColour { Normal, Grey, DarkRed, Blue, Green };
StateColour ColourOfText(const std::string& text);

// Zeroes what a column shows in a row ("Total Errors" zeroes the three error totals); false
// for the states and raw values (ids 0 to 7 and 14 to 21), which are not reset.
bool ResetColumn(int id, PortCounters* c);
// Zeroes every derived value a column shows; the previous raw values, flags and deltas stay.
void ResetPortCounters(PortCounters* c);

// The printed report: a line of the shown column names, an empty line, one line per row;
// each name and cell right-aligned in its column's width (its widest text, at least 8) and
// followed by a blank, the bar marker written as nine spaces.
std::vector<std::string> PrintLines(const std::vector<std::string>& header,
                                    const std::vector<std::vector<std::string>>& cells);
// The printed lines, each followed by its continuations, at most charsPerLine (at least 1)
// long: all lines are cut at the same places, between words.
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, int charsPerLine);

}  // namespace lh::vexo2
