#include "view_text.hpp"

#include "columns.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lh::vexo2 {
namespace {

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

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
    case 7: return Decimal(Throughput(c, pollingIntervalMs)) + kBarMarker;
    case 8: return Decimal(c.TxTotal);
    case 9: return Decimal(c.RxTotal);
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
    case 53: return FormatDuration(c.CDRunTime / 1000, false);
    case 54: return FormatDuration(c.CDHourRunTime, false);
    case 55: return FormatDuration(c.CDDayRunTime, false);
    case 56: return FormatDuration(c.CDHourRunTimeWrk / 1000, false);
    case 57: return FormatDuration(c.CDDayRunTimeWrk, false);
    default: break;
  }
  if (id >= 22 && id <= 52) return Decimal(c.*CounterField(id));
  return {};
}

bool IsBarText(const std::string& text, std::uint64_t* value) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, kBarMarker) != 0) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

int BarWidth(std::uint64_t value, int cellWidth, std::uint64_t maximumBaudrate) {
  if (cellWidth <= 0 || maximumBaudrate == 0) return 0;
  if (value >= maximumBaudrate) return cellWidth;
  // value < maximum, so the product stays far inside 64 bits for any cell width.
  const std::uint64_t w = (value * static_cast<std::uint64_t>(cellWidth) + maximumBaudrate / 2) / maximumBaudrate;
  return static_cast<int>(std::min<std::uint64_t>(w, static_cast<std::uint64_t>(cellWidth)));
}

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
    default: c->*CounterField(id) = 0; break;
  }
  return true;
}

void ResetPortCounters(PortCounters* c) {
  for (int id = 8; id < kColumnCount; ++id)
    if (id < 14 || id > 21) ResetColumn(id, c);
}

std::vector<std::string> PrintLines(const std::vector<std::string>& header,
                                    const std::vector<std::vector<std::string>>& cells) {
  auto line = [](const std::vector<std::string>& fields) {
    std::string out;
    char buf[32];
    for (std::string f : fields) {
      if (f.size() >= 2 && f.compare(f.size() - 2, 2, kBarMarker) == 0) f.replace(f.size() - 2, 2, 9, ' ');
      if (f.size() < 8) {
        std::snprintf(buf, sizeof buf, "%8s", f.c_str());
        f = buf;
      }
      out += f + " ";
    }
    return out;
  };
  std::vector<std::string> lines{line(header), std::string()};
  for (const auto& row : cells) lines.push_back(line(row));
  return lines;
}

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, int charsPerLine) {
  const std::size_t n = static_cast<std::size_t>(std::max(charsPerLine, 1));
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.empty()) out.emplace_back();
    for (std::size_t at = 0; at < l.size(); at += n) out.push_back(l.substr(at, n));
  }
  return out;
}

}  // namespace lh::vexo2
