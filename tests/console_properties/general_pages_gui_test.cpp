// The General pages of IO-Link masters, switches and hand-recorded hardware on real windows
// under Xvfb: which fields each kind may edit, the pictures and titles, the change flags, the
// record operations, the discard question and the address checks.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "properties/general_pages.hpp"
#include "screen_pixels.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <memory>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

DeviceRecord Record(std::int32_t kind, const std::string& model, std::int32_t ipMode) {
  DeviceRecord r;
  r.Name = "Line 3 unit";
  r.ModelCode = model;
  r.Kind = kind;
  r.IpMode = ipMode;
  r.IpAddress = "10.1.2.3";
  r.SubnetMask = "255.255.255.0";
  r.DefaultGateway = "10.1.2.1";
  r.MacAddress = "02:5A:C7:80:00:01";
  r.SerialNumber = "72020017";
  r.Status = DeviceStatus::OnLine;
  // The switch page shows 3 as "RING"; the topology test depends on that.
  r.NetworkTopology = 3;
  return r;
}

// Selects the page class that Open() constructs. It is independent of the record's kind, so each
// caller has to pass a matching pair.
enum class Page { kJx, kBf, kOther };

// Holds one page in a real frame together with the record that the page points to. Open() has to
// run before a test touches a control.
class GeneralPagesTest : public ::testing::Test {
 protected:
  // The question handler is static and outlives the test, so it is cleared here; otherwise a
  // lambda with references to a finished test's locals would stay installed. Destroying a frame is
  // deferred in wxWidgets, hence the pump that lets the deletion take place.
  void TearDown() override {
    PropertyPage::SetQuestionHandler(nullptr);
    if (frame_) frame_->Destroy();
    test::Pump(20ms);
  }

  CGeneralPageBase* Open(Page which, DeviceRecord record) {
    // The record moves into the member first because the page is handed its address below. A
    // pointer to the parameter would dangle as soon as this method returned.
    record_ = std::move(record);
    // A top-level window is released through Destroy() and not with delete, which is why a raw
    // pointer is kept. The frame in turn deletes the page, its child.
    frame_ = new wxFrame(nullptr, wxID_ANY, "page", wxDefaultPosition, wxSize(1000, 720));
    CGeneralPageBase* page = nullptr;
    switch (which) {
      case Page::kJx: page = new CJXGeneralPage(frame_); break;
      case Page::kBf: page = new CBFGeneralPage(frame_); break;
      case Page::kOther: page = new COtherGeneralPage(frame_); break;
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND makes the page fill the frame, so the checks on screen see it at
    // the size the frame gives it.
    sizer->Add(page, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    page->SetData(&record_);
    frame_->Show();
    frame_->Layout();
    // Lets the pending size and paint events run before the test looks at the controls or at what
    // has been drawn.
    test::Pump(50ms);
    return page;
  }

  // The user picks an entry of a combo box.
  static void Choose(wxChoice* combo, const wxString& text) {
    // Setting the selection from code sends no event in wxWidgets, so the page would not notice
    // it. The choice event a user would cause is therefore built by hand and processed before this
    // method returns.
    combo->SetStringSelection(text);
    wxCommandEvent event(wxEVT_CHOICE, combo->GetId());
    event.SetEventObject(combo);
    event.SetInt(combo->GetSelection());
    combo->GetEventHandler()->ProcessEvent(event);
  }

  // Null before Open() and after a test has destroyed its own frame; TearDown() checks for that.
  wxFrame* frame_ = nullptr;
  // The page keeps working on this record through a pointer, so it has to live as long as the page
  // does.
  DeviceRecord record_;
};

// One kind of device in one IP mode, with the fields its page should leave open to the user. The
// text in "what" becomes part of the test's name, so it has to be unique and made of letters and
// digits.
struct EnablingCase {
  const char* what;
  Page page;
  std::int32_t kind;
  std::int32_t ipMode;
  // "mac" means enabled and editable at once, while the others mean enabled only. "addresses"
  // covers IP address, subnet mask and gateway, which are expected to switch together.
  bool mac, serial, status, ipModeCombo, addresses;
  // The text in the MAC field, which can differ from the record: it is empty for the unmanaged
  // switch although the record carries an address.
  const char* macShown;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, beside the one that comes through the fixture.
class GeneralPageEnabling : public GeneralPagesTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(GeneralPageEnabling, FieldsEachKindMayEdit) {
  const EnablingCase& c = GetParam();
  CGeneralPageBase* page = Open(c.page, Record(c.kind, "BMS-16T", c.ipMode));
  EXPECT_TRUE(page->NameEdit()->IsEnabled());
  // Being enabled is not enough for this field: on a managed switch it is enabled but read-only,
  // which has to count as not editable.
  EXPECT_EQ(page->MacEdit()->IsEnabled() && page->MacEdit()->IsEditable(), c.mac) << "MAC";
  EXPECT_EQ(page->SerialEdit()->IsEnabled(), c.serial) << "serial";
  EXPECT_EQ(page->StatusCombo()->IsEnabled(), c.status) << "status";
  EXPECT_EQ(page->IpModeCombo()->IsEnabled(), c.ipModeCombo) << "IP mode";
  for (wxTextCtrl* field : {page->IpAddressEdit(), page->SubnetMaskEdit(), page->GatewayEdit()}) {
    EXPECT_EQ(field->IsEnabled(), c.addresses) << "address fields";
  }
  EXPECT_EQ(page->MacEdit()->GetValue(), c.macShown);
}

// The two master rows differ only in the IP mode, and with it in the address fields: Static opens
// them and Dhcp closes them, while the mode combo stays usable in both.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GeneralPageEnabling,
    ::testing::Values(EnablingCase{"MasterStatic", Page::kJx, DeviceKind::IoLinkMaster, IpMode::Static, false, false,
                                   false, true, true, "02:5A:C7:80:00:01"},
                      EnablingCase{"MasterDhcp", Page::kJx, DeviceKind::IoLinkMaster, IpMode::Dhcp, false, false, false,
                                   true, false, "02:5A:C7:80:00:01"},
                      // A managed switch's MAC is shown read-only; its status comes from the device.
                      EnablingCase{"ManagedSwitch", Page::kBf, DeviceKind::ManagedSwitch, IpMode::Static, false, true,
                                   false, true, true, "02:5A:C7:80:00:01"},
                      EnablingCase{"UnmanagedSwitch", Page::kBf, DeviceKind::UnmanagedSwitch, IpMode::Static, false,
                                   true, true, false, false, ""},
                      EnablingCase{"OtherHardwareStatic", Page::kOther, DeviceKind::OtherHardware, IpMode::Static, true,
                                   true, true, true, true, "02:5A:C7:80:00:01"},
                      // At opening the address fields follow the IP mode; later mode changes leave them be.
                      EnablingCase{"OtherHardwareDhcp", Page::kOther, DeviceKind::OtherHardware, IpMode::Dhcp, true,
                                   true, true, true, false, "02:5A:C7:80:00:01"}),
    [](const ::testing::TestParamInfo<EnablingCase>& info) { return std::string(info.param.what); });

// A model, the title its page should show, and the expected picture numbers for the upper and the
// right position.
struct PictureCase {
  const char* what;
  Page page;
  std::int32_t kind;
  const char* model;
  const char* serial;
  const char* title;
  int upper, right;
  // True if the upper picture carries the clickable connectors, false if the right one does.
  bool upperHotspots;
};

class GeneralPagePictures : public GeneralPagesTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(GeneralPagePictures, TitleAndPictures) {
  const PictureCase& c = GetParam();
  DeviceRecord r = Record(c.kind, c.model, IpMode::Static);
  r.SerialNumber = c.serial;
  CGeneralPageBase* page = Open(c.page, r);
  EXPECT_EQ(page->Title(), c.title);
  EXPECT_EQ(page->UpperPictureId(), c.upper);
  EXPECT_EQ(page->RightPictureId(), c.right);
  EXPECT_EQ(page->UpperTakesHotspots(), c.upperHotspots);
}

// An unknown model gets the same picture in both places, 730 for a master and 322 for a switch.
// Other hardware keeps its code as the title even for "BMS-8T", which the switch page would turn
// into a full product name.
INSTANTIATE_TEST_SUITE_P(
    Models, GeneralPagePictures,
    ::testing::Values(
        // Side by side: the upper picture shows the second one and takes the hotspots.
        PictureCase{"MasterByCode", Page::kJx, DeviceKind::IoLinkMaster, "JX-8PN", "99990001",
                    "Jaxter IO-Link Master 8 PROFINET", 780, 703, true},
        PictureCase{"MasterBySerialPrefix", Page::kJx, DeviceKind::IoLinkMaster, "JX-??", "72010005",
                    "Jaxter IO-Link Master 4 PROFINET", 780, 702, true},
        PictureCase{"MasterUnknown", Page::kJx, DeviceKind::IoLinkMaster, "JX-NEW", "99990001", "JX-NEW", 730, 730,
                    true},
        PictureCase{"SwitchSideBySide", Page::kBf, DeviceKind::ManagedSwitch, "BMS-8T", "1",
                    "Brightfell BMS-8T Managed Switch", 770, 196, true},
        // Not side by side: the right picture takes the hotspots and shows the second one.
        PictureCase{"SwitchStacked", Page::kBf, DeviceKind::ManagedSwitch, "BMS-16T", "1",
                    "Brightfell BMS-16T Managed Switch", 201, 771, false},
        PictureCase{"SwitchUnknown", Page::kBf, DeviceKind::ManagedSwitch, "BMS-99", "1", "BMS-99", 322, 322, true},
        PictureCase{"OtherKeepsModelCode", Page::kOther, DeviceKind::OtherHardware, "BMS-8T", "1", "BMS-8T", 300, 755,
                    true}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.what); });

TEST_F(GeneralPagesTest, MasterIpModeAndNameFlags) {
  // Open() returns the base type; the cast holds because Page::kJx constructs a CJXGeneralPage.
  auto* page =
      static_cast<CJXGeneralPage*>(Open(Page::kJx, Record(DeviceKind::IoLinkMaster, "JX-8PN", IpMode::Static)));
  EXPECT_FALSE(page->HasUnappliedChanges());
  // A text change that leaves the name as recorded sets nothing.
  page->NameEdit()->SetValue("Line 3 unit");
  EXPECT_FALSE(page->Modified());
  // On a master a change of mode acts at once: DHCP closes the address fields and sets both flags,
  // and going back to static opens the fields again.
  Choose(page->IpModeCombo(), "DHCP IP");
  EXPECT_FALSE(page->IpAddressEdit()->IsEnabled());
  EXPECT_FALSE(page->GatewayEdit()->IsEnabled());
  EXPECT_TRUE(page->Modified());
  EXPECT_TRUE(page->IpSettingsChanged());
  Choose(page->IpModeCombo(), "Static IP");
  EXPECT_TRUE(page->IpAddressEdit()->IsEnabled());

  // Both flags stay set until they are cleared, so they are reset here to show what the next edit
  // alone does.
  page->SetModified(false);
  page->SetIpSettingsChanged(false);
  // The name is not an IP setting, so it raises the general flag only; the subnet mask further
  // down raises both.
  page->NameEdit()->SetValue("Renamed");
  EXPECT_TRUE(page->Modified());
  EXPECT_FALSE(page->IpSettingsChanged());
  page->NameEdit()->SetValue("Line 3 unit");  // typing the name back does not clear the flag
  EXPECT_TRUE(page->Modified());
  page->SetModified(false);
  page->SubnetMaskEdit()->SetValue("255.255.0.0");
  EXPECT_TRUE(page->Modified());
  EXPECT_TRUE(page->IpSettingsChanged());
}

// The page opens with a static address and is then switched to DHCP. Unlike the master's page, it
// leaves the address fields enabled, and the address is still read back afterwards.
TEST_F(GeneralPagesTest, OtherHardwareDhcpKeepsAddressesEnabled) {
  CGeneralPageBase* page = Open(Page::kOther, Record(DeviceKind::OtherHardware, "PLC-7", IpMode::Static));
  Choose(page->IpModeCombo(), "DHCP IP");
  EXPECT_TRUE(page->Modified());
  EXPECT_TRUE(page->IpAddressEdit()->IsEnabled());
  // Cleared so that the next expectation proves the status combo sets the flag by itself.
  page->SetModified(false);
  Choose(page->StatusCombo(), "OFF-LINE");
  EXPECT_TRUE(page->Modified());
  // Starts from a default record, so the values checked below were put there by ReadIntoRecord()
  // and do not come from the record the page was opened with.
  DeviceRecord out;
  page->ReadIntoRecord(out);
  EXPECT_EQ(out.Status, DeviceStatus::OffLine);
  EXPECT_EQ(out.IpMode, IpMode::Dhcp);
  EXPECT_EQ(out.IpAddress, "10.1.2.3");
}

// The combo shows OnLineTcp as plain "ON-LINE", so what the page shows no longer equals what the
// record holds. Opening the page does not set the flag; the difference counts from the first edit
// event on, even if that event leaves the name as it was.
TEST_F(GeneralPagesTest, SwitchShownOnLineButOnLineTcpCountsAsChanged) {
  DeviceRecord r = Record(DeviceKind::ManagedSwitch, "BMS-8T", IpMode::Static);
  r.Status = DeviceStatus::OnLineTcp;
  CGeneralPageBase* page = Open(Page::kBf, r);
  EXPECT_EQ(page->StatusCombo()->GetStringSelection(), "ON-LINE");
  EXPECT_FALSE(page->Modified());
  page->NameEdit()->SetValue("Line 3 unit");  // unchanged name, but the status shown differs
  EXPECT_TRUE(page->Modified());
}

// For this one model code the page hides the IP mode and the gateway but keeps the IP address and
// the subnet mask. The same test follows the topology both ways: 3 is shown as "RING", and
// choosing "STAR" is read back as 4.
TEST_F(GeneralPagesTest, SwitchTopologyAndHiddenIpMode) {
  auto* page = static_cast<CBFGeneralPage*>(
      Open(Page::kBf, Record(DeviceKind::ManagedSwitch, CBFGeneralPage::kIpModeHiddenModelCode, IpMode::Static)));
  EXPECT_EQ(page->TopologyCombo()->GetStringSelection(), "RING");
  EXPECT_FALSE(page->IpModeCombo()->IsShown());
  EXPECT_FALSE(page->GatewayEdit()->IsShown());
  EXPECT_TRUE(page->IpAddressEdit()->IsShown());
  EXPECT_TRUE(page->SubnetMaskEdit()->IsShown());
  Choose(page->TopologyCombo(), "STAR");
  EXPECT_TRUE(page->Modified());
  DeviceRecord out;
  page->ReadIntoRecord(out);
  EXPECT_EQ(out.NetworkTopology, 4);
  EXPECT_EQ(out.Status, -1);  // managed: the status is the device's, Apply leaves it alone
}

// The record handed in has a MAC and an IP address, yet both are read back empty for an unmanaged
// switch. The status, in contrast, comes from the combo.
TEST_F(GeneralPagesTest, UnmanagedSwitchStatusIsTheUsersChoice) {
  CGeneralPageBase* page = Open(Page::kBf, Record(DeviceKind::UnmanagedSwitch, "BUS-8T", IpMode::Static));
  Choose(page->StatusCombo(), "OFF-LINE");
  DeviceRecord out;
  page->ReadIntoRecord(out);
  EXPECT_EQ(out.Status, DeviceStatus::OffLine);
  EXPECT_EQ(out.MacAddress, "");
  EXPECT_EQ(out.IpAddress, "");
}

TEST_F(GeneralPagesTest, FillFromRecordThenReadGivesThatRecordWithThePagesStatus) {
  for (const Page which : {Page::kJx, Page::kOther}) {
    DeviceRecord own =
        Record(which == Page::kJx ? DeviceKind::IoLinkMaster : DeviceKind::OtherHardware, "JX-8PN", IpMode::Static);
    // Differs on purpose from the on-line status of the other record below; with equal values the
    // last check could not tell which of the two was kept.
    own.Status = DeviceStatus::OffLine;
    CGeneralPageBase* page = Open(which, own);
    // Each field checked below differs from the page's own record, so a field that
    // FillFromRecord() skipped would show up.
    DeviceRecord other = Record(own.Kind, "JX-8PN", IpMode::Dhcp);
    other.Name = "Other name";
    other.IpAddress = "192.168.7.9";
    other.SubnetMask = "255.255.0.0";
    other.DefaultGateway = "192.168.0.1";
    other.MacAddress = "02:00:00:00:00:09";
    other.SerialNumber = "72020099";
    other.Status = DeviceStatus::OnLine;
    page->FillFromRecord(&other);
    page->FillFromRecord(nullptr);  // no record: nothing changes
    DeviceRecord out;
    page->ReadIntoRecord(out);
    EXPECT_EQ(out.Name, other.Name);
    EXPECT_EQ(out.IpMode, IpMode::Dhcp);
    EXPECT_EQ(out.IpAddress, other.IpAddress);
    EXPECT_EQ(out.SubnetMask, other.SubnetMask);
    EXPECT_EQ(out.DefaultGateway, other.DefaultGateway);
    EXPECT_EQ(out.MacAddress, other.MacAddress);
    EXPECT_EQ(out.SerialNumber, other.SerialNumber);
    EXPECT_EQ(out.Status, DeviceStatus::OffLine);  // the page's own record's status
    // The next round's Open() overwrites frame_, and TearDown() would then no longer reach this
    // frame. Setting the pointer to null keeps TearDown() from destroying the last one twice.
    frame_->Destroy();
    frame_ = nullptr;
    test::Pump(20ms);
  }
}

TEST_F(GeneralPagesTest, LeavingAMasterPageAfterAnEditAsksToDiscard) {
  auto* page =
      static_cast<CJXGeneralPage*>(Open(Page::kJx, Record(DeviceKind::IoLinkMaster, "JX-8PN", IpMode::Static)));
  EXPECT_TRUE(page->CanLeave());  // nothing edited: no question
  std::string asked;
  // The handler captures this by reference, so changing it later changes the reply without
  // installing a new handler.
  bool answer = false;
  PropertyPage::SetQuestionHandler([&](const std::string& text, const std::string& title) {
    asked = title + "|" + text;
    return answer;
  });
  EXPECT_TRUE(asked.empty());
  page->NameEdit()->SetValue("Edited");
  // Answering no keeps the user on the page with the edit intact. Answering yes, further down,
  // puts the recorded name back and clears the flag.
  EXPECT_FALSE(page->CanLeave());
  EXPECT_EQ(asked, "Discard Changes?|Your have not applied your latest changes yet!\nWould you like to discard them?");
  EXPECT_EQ(page->NameEdit()->GetValue(), "Edited");
  answer = true;
  EXPECT_TRUE(page->CanLeave());
  EXPECT_EQ(page->NameEdit()->GetValue(), "Line 3 unit");
  EXPECT_FALSE(page->Modified());
}

// Address texts typed into a page and whether they pass. "named" is read only for refused texts.
struct AddressCase {
  const char* what;
  Page page;
  const char* ip;
  const char* mask;
  bool accepted;
  const char* named;  // the field the refusal names
};

class GeneralPageAddresses : public GeneralPagesTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(GeneralPageAddresses, CheckedBeforeApply) {
  const AddressCase& c = GetParam();
  // A master needs an address and other hardware does not, so the kind has to follow the page.
  const std::int32_t kind = c.page == Page::kJx ? DeviceKind::IoLinkMaster : DeviceKind::OtherHardware;
  CGeneralPageBase* page = Open(c.page, Record(kind, "JX-8PN", IpMode::Static));
  page->IpAddressEdit()->SetValue(c.ip);
  page->SubnetMaskEdit()->SetValue(c.mask);
  // An empty result means accepted; otherwise it is the message for the user.
  const std::string refusal = page->CheckAddresses();
  EXPECT_EQ(refusal.empty(), c.accepted) << refusal;
  // The check is limited to refusals because an empty "named" would be found in any text.
  if (!c.accepted) {
    EXPECT_NE(refusal.find(c.named), std::string::npos) << refusal;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GeneralPageAddresses,
    ::testing::Values(AddressCase{"Valid", Page::kJx, "10.1.2.4", "255.255.255.0", true, ""},
                      AddressCase{"OctetTooLarge", Page::kJx, "10.1.2.300", "255.255.255.0", false, "IP Address"},
                      AddressCase{"ThreeOctets", Page::kJx, "10.1.2", "255.255.255.0", false, "IP Address"},
                      AddressCase{"LeadingBlank", Page::kJx, " 10.1.2.4", "255.255.255.0", false, "IP Address"},
                      AddressCase{"TextInMask", Page::kJx, "10.1.2.4", "255.255.x.0", false, "Subnet Mask"},
                      AddressCase{"EmptyOnMaster", Page::kJx, "", "255.255.255.0", false, "IP Address"},
                      AddressCase{"EmptyOnOtherHardware", Page::kOther, "", "", true, ""},
                      AddressCase{"BadOnOtherHardware", Page::kOther, "1.2.3.4.5", "", false, "IP Address"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.what); });

// Adds to a model the help context its connectors should report and the file name that context
// should resolve to.
struct PictureHelpCase {
  const char* what;
  Page page;
  std::int32_t kind;
  const char* model;
  bool upperTakesHotspots;
  int context;
  const char* helpPage;
};

class GeneralPagePictureHelp : public GeneralPagesTest, public ::testing::WithParamInterface<PictureHelpCase> {};

// A right click on a connector of the picture that takes the hotspots offers "What's this?",
// which opens the connector's help page; the other picture and the room between connectors
// offer nothing.
TEST_P(GeneralPagePictureHelp, RightClickOnAConnectorOpensItsTopic) {
  const PictureHelpCase& c = GetParam();
  CGeneralPageBase* page = Open(c.page, Record(c.kind, c.model, IpMode::Static));
  // The simulated clicks go to whatever window lies at that point of the screen, so the frame has
  // to be on top.
  frame_->Raise();
  test::Pump(150ms);
  // Stops the test on a mismatch, because the choice of the two pictures below is built on this
  // value.
  ASSERT_EQ(page->UpperTakesHotspots(), c.upperTakesHotspots);
  CLHStatic* hot = c.upperTakesHotspots ? page->UpperPicture() : page->RightPicture();
  CLHStatic* other = c.upperTakesHotspots ? page->RightPicture() : page->UpperPicture();
  EXPECT_EQ(hot->Role(), PictureRole::kModel);
  EXPECT_EQ(other->Role(), PictureRole::kOther);
  EXPECT_EQ(hot->PictureId(), c.upperTakesHotspots ? page->UpperPictureId() : page->RightPictureId());
  // front() is called on this list further down, which is undefined for an empty one.
  ASSERT_FALSE(hot->DrawnHotspots().empty());

  std::vector<wxString> offered;
  std::vector<int> topics;
  for (CLHStatic* picture : {hot, other}) {
    // Stands in for the popup, which would block until somebody closed it. It notes the first
    // entry's label and then sends the menu event that picking that entry would cause.
    picture->showMenu = [&offered, picture](wxMenu& menu) {
      offered.push_back(menu.FindItemByPosition(0)->GetItemLabelText());
      wxCommandEvent pick(wxEVT_MENU, menu.FindItemByPosition(0)->GetId());
      picture->ProcessWindowEvent(pick);
    };
    // Collects the context number in place of opening a help page.
    picture->openTopic = [&topics](int context) { topics.push_back(context); };
  }
  wxUIActionSimulator sim;
  const auto rightClick = [&](CLHStatic* picture, const wxPoint& at) {
    // The simulator works in screen coordinates. The pump after the move lets the pointer's new
    // position arrive before the button is pressed.
    sim.MouseMove(picture->ClientToScreen(at));
    test::Pump(50ms);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
  };
  const Hotspot& first = hot->DrawnHotspots().front();
  // Aims at the middle of the connector: one reaching from 10 to 30 is clicked at 20.
  rightClick(hot, wxPoint((first.left + first.right) / 2, (first.top + first.bottom) / 2));
  // The click comes back through the event loop, so the test waits up to two seconds for it. It
  // must not go on without a topic, since topics[0] is read below.
  ASSERT_TRUE(test::PumpUntil([&] { return !topics.empty(); }, 2s));
  EXPECT_EQ(offered, std::vector<wxString>{"What's this?"});
  EXPECT_EQ(topics, std::vector<int>{c.context});
  // Only the file name is compared, so the place of the help folder does not matter.
  EXPECT_EQ(std::filesystem::path(ResolveHelpPage(LH_HELP_FOLDER, HelpCommand::kContext, topics[0])).filename(),
            c.helpPage);
  // Outside every connector: no menu.
  rightClick(hot, wxPoint(1, 1));
  // A menu that must not appear cannot be waited for, so a fixed time passes before the count is
  // checked again.
  test::Pump(200ms);
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(hot->HelpContext(), 0);
}

// "SwitchStacked" is the row in which the right picture takes the hotspots; in the others it is
// the upper one.
INSTANTIATE_TEST_SUITE_P(
    Pages, GeneralPagePictureHelp,
    ::testing::Values(PictureHelpCase{"MasterSideBySide", Page::kJx, DeviceKind::IoLinkMaster, "JX-8PN", true,
                                      help_context::kIoLinkConnector, "iolink_connector.html"},
                      PictureHelpCase{"SwitchSideBySide", Page::kBf, DeviceKind::ManagedSwitch, "BMS-8T", true,
                                      help_context::kEthernetConnector, "ethernet_connector.html"},
                      PictureHelpCase{"SwitchStacked", Page::kBf, DeviceKind::ManagedSwitch, "BMS-16T", false,
                                      help_context::kEthernetConnector, "ethernet_connector.html"},
                      PictureHelpCase{"OtherHardware", Page::kOther, DeviceKind::OtherHardware, "PLC-7", true,
                                      help_context::kEthernetConnector, "ethernet_connector.html"}),
    [](const ::testing::TestParamInfo<PictureHelpCase>& info) { return std::string(info.param.what); });

// A switch's MAC address may be selected but not edited: it is drawn grey like the master's
// disabled one, not white like the name the user may change.
TEST_F(GeneralPagesTest, ReadOnlyMacFieldIsNotDrawnAsEditable) {
  CGeneralPageBase* page = Open(Page::kBf, Record(DeviceKind::ManagedSwitch, "BMS-16T", IpMode::Static));
  frame_->Raise();
  test::Pump(200ms);
  ASSERT_TRUE(test::SaveScreenshot(test::ArtifactDir() + "/general_page_switch.png"));
  // The right end of a field, inside its frame, where no text stands.
  const auto inside = [](wxTextCtrl* field) {
    // A strip 28 pixels wide that starts 34 pixels left of the field's right edge, with 6 pixels
    // left out above and below. A field 26 pixels high gives 28 by 14, or 392 pixels.
    const wxRect r = field->GetScreenRect();
    return wxRect(r.GetRight() - 34, r.y + 6, 28, r.height - 12);
  };
  const auto white = [](unsigned r, unsigned g, unsigned b) { return r > 250 && g > 250 && b > 250; };
  const wxRect name = inside(page->NameEdit());
  // Nine tenths leaves room for a few pixels of another shade: of 392 pixels at least 353 have to
  // be white. The MAC field must not have a single white one.
  EXPECT_GT(test::CountScreenPixels(name, white), name.width * name.height * 9 / 10);
  EXPECT_EQ(test::CountScreenPixels(inside(page->MacEdit()), white), 0);
  // Shows that the grey comes from the field being read-only and not from its being disabled.
  EXPECT_TRUE(page->MacEdit()->IsEnabled());
  EXPECT_FALSE(page->MacEdit()->IsEditable());
}

TEST_F(GeneralPagesTest, MasterPageOnScreen) {
  CGeneralPageBase* page = Open(Page::kJx, Record(DeviceKind::IoLinkMaster, "JX-8PN", IpMode::Static));
  frame_->Raise();
  test::Pump(200ms);
  const std::string png = test::ArtifactDir() + "/general_page_master.png";
  ASSERT_TRUE(test::SaveScreenshot(png));
  // Every field fits the page: none is cut off by its right or bottom edge.
  const wxSize size = page->GetClientSize();
  // The element type is spelled out because the list mixes text fields and a combo box, from which
  // it could not be deduced.
  for (wxWindow* field : std::initializer_list<wxWindow*>{page->NameEdit(), page->IpModeCombo(), page->GatewayEdit()}) {
    // Going through screen coordinates gives the position relative to the page, whichever window
    // is the field's direct parent.
    const wxRect r(page->ScreenToClient(field->GetScreenPosition()), field->GetSize());
    EXPECT_LE(r.GetRight(), size.x);
    EXPECT_LE(r.GetBottom(), size.y);
    // A field squeezed to almost nothing would pass both edge checks, so a minimum width is
    // required as well.
    EXPECT_GT(r.width, 80);
  }
}

}  // namespace
}  // namespace lh::console
