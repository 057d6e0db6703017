/*
 * Turns counter records into the texts, bar widths and colours of the view, and lays out the same
 * texts for printing. The cell text carries its own meaning: CellText() marks throughput with a
 * suffix that IsBarText() and PrintLines() look for, and ColourOfText() compares the state words,
 * so these must change together. Printing runs in two steps, first PrintLines() to align the
 * columns, then WrapLines() to fit the lines to the page. Apart from the reset functions, which
 * write to the counters passed in, nothing here keeps or changes state.
 */
#include "view_text.hpp"

#include "columns.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lh::vexo2 {
namespace {

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

// A port that is not open shows "OFF" even if the flag's bit is still set.
const char* OnOff(const RawPortStats& raw, std::uint16_t flag) {
  return (raw.StatusFlags & kFlagOpen) && (raw.StatusFlags & flag) ? "ON" : "OFF";
}

}  // namespace

std::string CellText(int id, const std::string& portName, const RawPortStats& raw, const PortCounters& c,
                     std::uint32_t pollingIntervalMs) {
  switch (id) {
    case 0: return portName;
    case 1: return raw.StatusFlags & kFlagOpen ? "OPEN" : "CLOSED";
    case 2: return OnOff(raw, kFlagCts);
    case 3: return OnOff(raw, kFlagDsr);
    case 4: return OnOff(raw, kFlagCd);
    case 5: return OnOff(raw, kFlagRts);
    case 6: return OnOff(raw, kFlagDtr);
    // A throughput of 9600 gives "9600*$", which IsBarText() takes apart again.
    case 7: return Decimal(Throughput(c, pollingIntervalMs)) + kBarMarker;
    case 8: return Decimal(c.TxTotal);
    case 9: return Decimal(c.RxTotal);
    // The total is computed from columns 11 to 13 and not stored, which is why resetting column 10
    // has to zero all three.
    case 10: return Decimal(static_cast<std::uint32_t>(c.OverrunErrors) + c.FramingErrors + c.ParityErrors);
    case 11: return Decimal(c.OverrunErrors);
    case 12: return Decimal(c.FramingErrors);
    case 13: return Decimal(c.ParityErrors);
    case 14: return Decimal(raw.StatusFlags);
    case 15: return Decimal(raw.TxPackets);
    case 16: return Decimal(raw.RxPackets);
    case 17: return Decimal(raw.TxTotalRaw);
    case 18: return Decimal(raw.RxTotalRaw);
    case 19: return Decimal(raw.OverrunErrorsRaw);
    case 20: return Decimal(raw.FramingErrorsRaw);
    case 21: return Decimal(raw.ParityErrorsRaw);
    // This value and that of column 56 are divided by 1000 before formatting, while the other
    // three durations are passed as they are; the fields do not share one unit.
    case 53: return FormatDuration(c.CDRunTime / 1000, false);
    case 54: return FormatDuration(c.CDHourRunTime, false);
    case 55: return FormatDuration(c.CDDayRunTime, false);
    case 56: return FormatDuration(c.CDHourRunTimeWrk / 1000, false);
    case 57: return FormatDuration(c.CDDayRunTimeWrk, false);
    default: break;
  }
  // These ids map to a member pointer through CounterField(), the same one ResetColumn() writes
  // through. An id outside the table gives an empty text.
  if (id >= 22 && id <= 52) return Decimal(c.*CounterField(id));
  return {};
}

bool IsBarText(const std::string& text, std::uint64_t* value) {
  // The length is tested first, as size() - 2 would wrap on a shorter text. On false *value is
  // left alone; on true the number is read up to the "*".
  if (text.size() < 2 || text.compare(text.size() - 2, 2, kBarMarker) != 0) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Adding half the full scale before dividing rounds to the nearest pixel: value 10 of 100 in a
// cell of 25 gives (250 + 50) / 100 = 3.
int BarWidth(std::uint64_t value, int cellWidth, std::uint64_t maximumBaudrate) {
  if (cellWidth <= 0 || maximumBaudrate == 0) return 0;
  if (value >= maximumBaudrate) return cellWidth;
  // value < maximum, so the product stays far inside 64 bits for any cell width.
  const std::uint64_t w = (value * static_cast<std::uint64_t>(cellWidth) + maximumBaudrate / 2) / maximumBaudrate;
  return static_cast<int>(std::min<std::uint64_t>(w, static_cast<std::uint64_t>(cellWidth)));
}

// Compares the whole text with exact case, so the words must match those CellText() returns.
StateColour ColourOfText(const std::string& text) {
  if (text == "OFF") return StateColour::Grey;
  if (text == "CLOSED") return StateColour::DarkRed;
  if (text == "ON") return StateColour::Blue;
  if (text == "OPEN") return StateColour::Green;
  return StateColour::Normal;
}

bool ResetColumn(int id, PortCounters* c) {
  if (id < 8 || (id >= 14 && id <= 21) || id >= kColumnCount) return false;
  switch (id) {
    case 8: c->TxTotal = 0; break;
    case 9: c->RxTotal = 0; break;
    case 10: c->OverrunErrors = c->FramingErrors = c->ParityErrors = 0; break;
    case 11: c->OverrunErrors = 0; break;
    case 12: c->FramingErrors = 0; break;
    case 13: c->ParityErrors = 0; break;
    case 53: c->CDRunTime = 0; break;
    case 54: c->CDHourRunTime = 0; break;
    case 55: c->CDDayRunTime = 0; break;
    case 56: c->CDHourRunTimeWrk = 0; break;
    case 57: c->CDDayRunTimeWrk = 0; break;
    // The check at the top leaves just the ids from 22 to 52 for this branch.
    default: c->*CounterField(id) = 0; break;
  }
  return true;
}

void ResetPortCounters(PortCounters* c) {
  // Steps over the raw values; column 10 clears the three error counts and 11 to 13 merely repeat
  // it.
  for (int id = 8; id < kColumnCount; ++id)
    if (id < 14 || id > 21) ResetColumn(id, c);
}

std::vector<std::string> PrintLines(const std::vector<std::string>& header,
                                    const std::vector<std::vector<std::string>>& cells) {
  // The width is measured after the marker is replaced, so "9600*$" counts as 13 characters.
  auto field = [](std::string f) {
    if (f.size() >= 2 && f.compare(f.size() - 2, 2, kBarMarker) == 0) f.replace(f.size() - 2, 2, 9, ' ');
    return f;
  };
  // Each column as wide as its widest text, at least 8: printed in a fixed-pitch font, the
  // names and the values of a column then end under each other.
  std::vector<std::size_t> widths(header.size(), 8);
  auto widen = [&](const std::vector<std::string>& fields) {
    // A row may have more cells than the header has names; the extra columns start at the minimum
    // width too.
    if (widths.size() < fields.size()) widths.resize(fields.size(), 8);
    for (std::size_t c = 0; c < fields.size(); ++c) widths[c] = std::max(widths[c], field(fields[c]).size());
  };
  widen(header);
  for (const auto& row : cells) widen(row);
  // Relies on widen() having seen these same fields: no field is then longer than its width, and
  // the subtraction cannot wrap.
  auto line = [&](const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const std::string f = field(fields[c]);
      out += std::string(widths[c] - f.size(), ' ') + f + ' ';
    }
    return out;
  };
  std::vector<std::string> lines{line(header), std::string()};
  for (const auto& row : cells) lines.push_back(line(row));
  return lines;
}

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, int charsPerLine) {
  // At least 1, so that each cut below moves forward and the loop ends.
  const std::size_t n = static_cast<std::size_t>(std::max(charsPerLine, 1));
  std::size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  // Every line is cut at the same places, where each has a blank or has ended: no word is cut
  // and the columns of the table stay under each other on the continued lines. Only where no
  // such place is left on a whole line are the lines cut at its end.
  auto blankBefore = [&](std::size_t at) {
    // The position is at least 1 here, since the search stops at the previous cut, so at - 1 stays
    // inside the line.
    return std::all_of(lines.begin(), lines.end(),
                       [at](const std::string& l) { return l.size() <= at || l[at - 1] == ' '; });
  };
  std::vector<std::size_t> cuts{0};
  // Two columns of width 8 give lines of 18 characters. At 10 per line, a value filling the second
  // column starts at 9, so the cut moves back from 10 to 9, and the remaining 9 characters fit.
  while (longest - cuts.back() > n) {
    std::size_t cut = cuts.back() + n;
    while (cut > cuts.back() && !blankBefore(cut)) --cut;
    cuts.push_back(cut > cuts.back() ? cut : cuts.back() + n);
  }
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    // The loop below yields nothing for an empty line, so the blank line after the header is kept
    // here.
    if (l.empty()) out.emplace_back();
    // A line that ends before a cut gives no further pieces, so short lines add no empty
    // continuations.
    for (std::size_t i = 0; i < cuts.size() && cuts[i] < l.size(); ++i)
      out.push_back(l.substr(cuts[i], i + 1 < cuts.size() ? cuts[i + 1] - cuts[i] : std::string::npos));
  }
  return out;
}

}  // namespace lh::vexo2
