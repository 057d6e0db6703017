/*
 * Fills a table of function pointers with linked LHLib functions, so that its users can call them
 * through the table.
 */
#include "lhlib/linked_lhlib.hpp"

namespace lh::console {

LhLibEntryPoints LinkedLhLibEntryPoints() {
  LhLibEntryPoints e;
  // Keep each member paired with its namesake: swapping two functions of equal signature would
  // still compile.
  e.macGetAllInfoForAllDevices = &LHMacGetAllInfoForAllDevices;
  e.macGetDeviceInfo = &LHMacGetDeviceInfo;
  e.macGetDeviceIpInfo = &LHMacGetDeviceIpInfo;
  e.ipGetDeviceInfo = &LHIpGetDeviceInfo;
  e.macSetDeviceIpInfo = &LHMacSetDeviceIpInfo;
  e.macResetDevice = &LHMacResetDevice;
  e.ipResetDevice = &LHIpResetDevice;
  e.ipSetDeviceBootTimeout = &LHIpSetDeviceBootTimeout;
  e.macLoadFirmwareFileToDevice = &LHMacLoadFirmwareFileToDevice;
  e.ipLoadFirmwareFileToDevice = &LHIpLoadFirmwareFileToDevice;
  return e;
}

}  // namespace lh::console
