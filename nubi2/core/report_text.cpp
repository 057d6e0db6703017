/*
 * Formats durations and counters into one fixed text, FormatSpan serving the three time lines of
 * ReportText; WithCrLf separately converts the line ends of a finished text. Nothing is kept
 * between calls.
 */
#include "report_text.hpp"

#include <cstdio>

namespace nubi2 {

std::string FormatSpan(std::chrono::seconds span) {
  // A negative span is shown as zero.
  long long s = span.count() < 0 ? 0 : span.count();
  char buf[64];
  // Days are not wrapped, the smaller units are: 90061 seconds gives 1:01:01:01.
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld:%02lld", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
  return buf;
}

std::string ReportText(const ReportFigures& f) {
  char buf[1024];
  // The temporary strings behind c_str() live until this call ends.
  std::snprintf(buf, sizeof buf,
                "Total time : %s\nTotal time sending  : %s\nTotal time receiving: %s\n"
                "___________________________\nTotal Bytes Transfered: %gK\nTotal Bytes Received  : %gK\n"
                "___________________________\nTotal Errors     : %d\nParity Errors    : %d\nFraming Errors: %d\n"
                "Overrun Errors: %d\n",
                FormatSpan(f.total).c_str(), FormatSpan(f.sending).c_str(), FormatSpan(f.receiving).c_str(),
                f.kbTransmitted, f.kbReceived, f.totalErrors, f.parityErrors, f.framingErrors, f.overrunErrors);
  return buf;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace nubi2
