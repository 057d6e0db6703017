#include "linked_lhlib.hpp"

#include <dlfcn.h>

namespace lh::console {

LhLibEntryPoints LinkedLhLibEntryPoints() {
  LhLibEntryPoints e;
  e.macGetAllInfoForAllDevices = &LHMacGetAllInfoForAllDevices;
  e.macGetDeviceInfo = &LHMacGetDeviceInfo;
  e.macGetDeviceIpInfo = &LHMacGetDeviceIpInfo;
  // The TCP side, where the library has it.
  e.ipGetDeviceInfo = reinterpret_cast<decltype(e.ipGetDeviceInfo)>(dlsym(RTLD_DEFAULT, "LHIpGetDeviceInfo"));
  return e;
}

}  // namespace lh::console
