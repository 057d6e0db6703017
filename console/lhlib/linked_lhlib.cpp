#include "linked_lhlib.hpp"

namespace lh::console {

LhLibEntryPoints LinkedLhLibEntryPoints() {
  LhLibEntryPoints e;
  e.macGetAllInfoForAllDevices = &LHMacGetAllInfoForAllDevices;
  e.macGetDeviceInfo = &LHMacGetDeviceInfo;
  e.macGetDeviceIpInfo = &LHMacGetDeviceIpInfo;
  e.ipGetDeviceInfo = &LHIpGetDeviceInfo;
  e.macSetDeviceIpInfo = &LHMacSetDeviceIpInfo;
  return e;
}

}  // namespace lh::console
