// Any bytes as a driver's answer: a framed reply, a names or statistics buffer, WMI records.
#include "driver_request.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Feeds one input to two decoders, as a control frame whose buffer is then read as names and as
// statistics, and as WMI records, and aborts when an accepted result breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lh::vexo2::ControlFrame frame;
  if (lh::vexo2::DecodeControlFrame(data, size, &frame)) {
    for (const std::string& name : lh::vexo2::ParseNamesReply(frame.buffer))
      if (name.empty() || name.size() > 12) std::abort();
    std::vector<lh::vexo2::RawPortStats> stats;
    // The input also picks the record count, so count and buffer can disagree; the modulus keeps
    // it within 0 to 599.
    const std::size_t n = frame.second % 600;
    if (lh::vexo2::ParseStatsReply(frame.buffer, n, &stats) && stats.size() != n) std::abort();
  }
  for (const auto& in : lh::vexo2::ParseWmiInstances(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (in.properties.empty()) std::abort();
    (void)lh::vexo2::WmiRawStats(in);
    (void)lh::vexo2::WmiPortName(in);
  }
  return 0;
}
