// The family pages of the properties window, one place per family. A family whose pages are
// not built yet has none here, and its window shows the web page alone.
#include "properties_deps.hpp"

namespace lh::console {

FamilyPageFactory DefaultFamilyPages() {
  // Device servers: CKYGeneralPage(parent) + SetData(workingCopy, networkLine) as
  // deviceServerGeneral, CKYSoftwarePage(parent) + SetData(style, portCount, editable, lines)
  // as deviceServerSoftware. Switches, IO-Link masters and other hardware likewise.
  return FamilyPageFactory{};
}

}  // namespace lh::console
