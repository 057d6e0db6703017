/*
 * Opens one collector for each driver family and answers port searches across them.
 * CreateCollectors must run first; it fills collectors_ and records in active_ which drivers
 * opened. The searches and Poll go through the families in table order and pass over inactive
 * ones, so the first family that knows a port name wins.
 */
#include "collector_set.hpp"

#include <cstring>

#include <sys/utsname.h>

namespace lh::vexo2 {

const std::array<FamilyInfo, kFamilyCount>& Families() {
  // CollectorSet and the view index this table by enum value, so a new family needs its entry at
  // the matching position.
  static const std::array<FamilyInfo, kFamilyCount> table{{
      {Family::DeviceServer, "marvik", "marvikx64", "marvikia64", "/MARVIK", "KETTERLY / SAROVANE",
       "KETTERLY / SAROVANE"},
      {Family::SerialCard, "tessal", "tessalx64", "tessalia64", "/TESSAL", "TESSALINE / ORVANDEL",
       "TESSALINE / ORVANDEL"},
      {Family::VirtualSerial, "telviska", "telviska", "telviska", "/TELVISK", "TELVISKA", "TELVISK"},
      {Family::Wmi, "selbrand", "selbrand", "selbrand", "/HALCYRA", "TESSALINE HALCYRA / BRONDEL",
       "TESSALINE HALCYRA / BRONDEL"},
  }};
  return table;
}

SystemKind DetectSystemKind() {
  utsname u{};
  if (::uname(&u) == 0 && std::strcmp(u.machine, "ia64") == 0) return SystemKind::Itanium;
  // If uname fails or names another machine, the pointer size of this build decides: 8 bytes give
  // X64.
  return sizeof(void*) == 8 ? SystemKind::X64 : SystemKind::Bits32;
}

const char* DeviceNameFor(const FamilyInfo& family, SystemKind kind) {
  switch (kind) {
    case SystemKind::X64: return family.nameX64;
    case SystemKind::Itanium: return family.nameIa64;
    case SystemKind::Bits32: break;
  }
  return family.name32;
}

void CollectorSet::CreateCollectors(SystemKind kind, const SourceFactory& factory, CollectorOwner* owner,
                                    CollectorClock* clock) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    const FamilyInfo& info = Families()[i];
    const std::string name = DeviceNameFor(info, kind);
    collectors_[i] = std::make_unique<PortStatsCollector>(name, owner, factory(info, name), clock);
    PortStatsCollector& c = *collectors_[i];
    // A collector that fails to open stays in the array with its buffers freed, so callers must
    // test Active before relying on it.
    active_[i] = c.Open() == 1 && !c.GivenUp();
    if (active_[i]) {
      c.QueryNames();
      c.AllocateBuffers();
      c.QueryNames();
    } else {
      c.FreeBuffers();
    }
  }
}

RawPortStats* CollectorSet::FindRawStats(const std::string& portName) {
  for (std::size_t i = 0; i < kFamilyCount; ++i)
    if (active_[i])
      if (RawPortStats* r = collectors_[i]->FindRawStatsMutable(portName)) return r;
  return nullptr;
}

PortCounters* CollectorSet::FindCounters(const std::string& portName) {
  for (std::size_t i = 0; i < kFamilyCount; ++i)
    if (active_[i])
      if (PortCounters* c = collectors_[i]->FindCounters(portName)) return c;
  return nullptr;
}

bool CollectorSet::IsWmiPort(const std::string& portName) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (!active_[i] || !collectors_[i]->FindRawStats(portName)) continue;
    // The first active family that knows the port decides. A port known to both SerialCard and Wmi
    // is answered by SerialCard, in line with FindRawStats.
    return collectors_[i]->IsWmi();
  }
  return false;
}

void CollectorSet::Poll(int wmiMatchCount) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (!active_[i]) continue;
    PortStatsCollector& c = *collectors_[i];
    if (c.IsWmi() && wmiMatchCount <= 0) continue;
    c.Poll();
  }
}

}  // namespace lh::vexo2
