// Where a collector's raw counters come from: a serial driver family's request (the stand-in
// driver service), its WMI records, or the Linux serial core. One interface, so the collector
// is tested with a scripted fake.
#pragma once

#include "port_records.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace lh::vexo2 {

// A port name fills a 12-byte slot with its terminator.
inline constexpr std::size_t kPortNameMax = 11;

enum class StatsResult {
  Ok,
  Failed,   // the request failed; *error holds the system error code
  NoMatch,  // a WMI query that brought no instance for the collector's ports
};

class CounterSource {
 public:
  virtual ~CounterSource() = default;
  // Opens the driver's device (for WMI: checks that the class has at least one instance).
  virtual bool Open() = 0;
  // The port names in the driver's order, at most maxNames; false and *error on failure.
  virtual bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) = 0;
  // Fills stats (one per name, in the order of names). On failure stats stay as they were.
  virtual StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats,
                                 int* error) = 0;
  virtual bool IsWmi() const { return false; }
};

}  // namespace lh::vexo2
