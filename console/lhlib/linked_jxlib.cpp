/*
 * Fills a table of function pointers with the addresses of four linked JXLib functions.
 */
#include "lhlib/linked_jxlib.hpp"

namespace lh::console {

JxLibEntryPoints LinkedJxLibEntryPoints() {
  JxLibEntryPoints e;
  e.discovery = &JXDiscovery;
  e.setIpSettings = &JXSetIPSettings;
  e.reboot = &JXReboot;
  e.netRestart = &JXNetRestart;
  return e;
}

}  // namespace lh::console
