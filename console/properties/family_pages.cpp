// The family pages of the properties window, one place per family.
#include "properties/general_pages.hpp"
#include "properties/jx_software_page.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/ky_software_page.hpp"
#include "properties/properties_deps.hpp"

namespace lh::console {
namespace {

// For the pages whose SetData takes just the record. The data is handed over after construction
// because SetData calls the page's own Initialise, which the base constructor could not reach.
template <typename Page>
PropertyPage* GeneralPage(wxWindow* parent, DeviceRecord* workingCopy) {
  auto* page = new Page(parent);
  page->SetData(workingCopy);
  return page;
}

}  // namespace

// The three plain General pages share the template; the device server pages need more arguments
// and so have lambdas of their own. The parent window owns each page created here.
FamilyPageFactory DefaultFamilyPages() {
  FamilyPageFactory f;
  f.deviceServerGeneral = [](wxWindow* parent, DeviceRecord* workingCopy,
                             const std::string& networkLine) -> PropertyPage* {
    auto* page = new CKYGeneralPage(parent);
    page->SetData(workingCopy, networkLine);
    return page;
  };
  f.deviceServerSoftware = [](wxWindow* parent, int style, int portCount, bool editable,
                              const std::vector<std::string>& lines) -> PropertyPage* {
    auto* page = new CKYSoftwarePage(parent);
    page->SetData(style, portCount, editable, lines);
    return page;
  };
  f.switchGeneral = GeneralPage<CBFGeneralPage>;
  f.ioLinkGeneral = GeneralPage<CJXGeneralPage>;
  f.otherGeneral = GeneralPage<COtherGeneralPage>;
  f.ioLinkSoftware = [](wxWindow* parent, const std::string& configText) -> PropertyPage* {
    // Without a configuration text there is nothing to show, so no page is created and the caller
    // gets null.
    if (configText.empty()) return nullptr;
    auto* page = new CJXSoftwarePage(parent);
    page->SetData(configText);
    return page;
  };
  return f;
}

}  // namespace lh::console
