// The four driver families in lookup order and the view-level searches over their collectors.
#pragma once

#include "port_stats_collector.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace lh::vexo2 {

enum class Family { DeviceServer, SerialCard, VirtualSerial, Wmi };
inline constexpr std::size_t kFamilyCount = 4;

struct FamilyInfo {
  Family family;
  const char* name32;             // device name on a 32-bit system
  const char* nameX64;            // on a 64-bit system
  const char* nameIa64;           // on Itanium
  const char* switchText;         // command-line switch
  const char* commandLineDriver;  // driver named in the command line's message
  const char* addPortsDriver;     // driver named in the Add Ports message
};

// In lookup order.
const std::array<FamilyInfo, kFamilyCount>& Families();

enum class SystemKind { Bits32, X64, Itanium };
// From the running machine: a 64-bit machine takes the x64 names, ia64 the Itanium ones.
SystemKind DetectSystemKind();
const char* DeviceNameFor(const FamilyInfo& family, SystemKind kind);

// Makes the counter source of a family from its device name.
using SourceFactory = std::function<std::unique_ptr<CounterSource>(const FamilyInfo&, const std::string& deviceName)>;

class CollectorSet {
 public:
  // Creates the four collectors and opens them; an active one reads its names twice around
  // the allocation of its buffers, an inactive one frees them.
  void CreateCollectors(SystemKind kind, const SourceFactory& factory, CollectorOwner* owner, CollectorClock* clock);

  bool Active(Family f) const { return active_[static_cast<std::size_t>(f)]; }
  PortStatsCollector* Collector(Family f) { return collectors_[static_cast<std::size_t>(f)].get(); }
  // The first match among the active collectors, in lookup order.
  RawPortStats* FindRawStats(const std::string& portName);
  PortCounters* FindCounters(const std::string& portName);
  bool IsWmiPort(const std::string& portName);
  // One polling tick: every active collector; the WMI one only while rows are matched to it.
  void Poll(int wmiMatchCount);

 private:
  std::array<std::unique_ptr<PortStatsCollector>, kFamilyCount> collectors_;
  std::array<bool, kFamilyCount> active_{};
};

}  // namespace lh::vexo2
