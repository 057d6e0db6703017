// The report view's text: times since opening, sending and receiving, the kilobytes moved and
// the line errors.
#pragma once

#include <chrono>
#include <string>

namespace nubi2 {

struct ReportFigures {
  std::chrono::seconds total{0}, sending{0}, receiving{0};
  double kbTransmitted = 0, kbReceived = 0;
  int totalErrors = 0, parityErrors = 0, framingErrors = 0, overrunErrors = 0;
};

// "days:hours:minutes:seconds", each at least two digits except the days.
std::string FormatSpan(std::chrono::seconds span);
std::string ReportText(const ReportFigures& f);
// Each "\n" made "\r\n" (Save As).
std::string WithCrLf(const std::string& text);

}  // namespace nubi2
