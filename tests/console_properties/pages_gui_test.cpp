// The device-server pages under Xvfb, hosted in a plain notebook: the simulator's
// configurations of each style as category trees, an edited value in green on screen and
// Undo, the value editor's refusals, the General page's fields and network line, and "What's
// this?" on the drawn connectors of the device picture.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "screen_pixels.hpp"
#include "sim_lines.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/model_tables.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/ky_software_page.hpp"
#include "properties/modify_value_dlg.hpp"
#include "properties/tree_list_ctrl.hpp"
#include "shared/device_pictures.hpp"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

using devsim::web::Style;

// Drives the two device-server pages without a properties window or a device. The tests hand the
// shared record or ready-made settings lines to a page with SetData, then act on it through its
// controls, its replaceable callbacks or simulated mouse input, and read the outcome from the tree
// text, the change flags, the lines the page builds and the pixels on screen. A page needs its
// data first, and the event loop must be pumped before pixels are counted or the mouse is used.
// The closing test stands outside the fixture and checks the picture control against an image it
// writes itself.
class PagesTest : public ::testing::Test {
 protected:
  // The order of AddPage fixes the indexes used later: 0 is the General page and 1 the Software
  // Settings page, both for SetSelection and for the tab hit test. The frame owns the notebook and
  // the notebook owns the pages, so nothing here is deleted by hand.
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Device Properties", wxPoint(0, 0), wxSize(1000, 720));
    book = new wxNotebook(frame, wxID_ANY);
    general = new CKYGeneralPage(book);
    software = new CKYSoftwarePage(book);
    book->AddPage(general, general->Caption());
    book->AddPage(software, software->Caption());
    record.Name = "KS-Line-3";
    record.ModelCode = "KC-8";
    record.IpMode = 2;
    record.IpAddress = "10.0.0.21";
    record.SubnetMask = "255.255.255.0";
    record.DefaultGateway = "10.0.0.1";
    record.MacAddress = "02:5A:C7:03:00:15";
    record.SoftwareVersion = "Sarovane V5.2";
    record.SerialNumber = "1234";
    record.Status = 1;
    frame->Show();
  }
  // Destroy on a top-level window defers the deletion to the event loop. The pump lets it happen
  // before the next test puts its own frame at the same place on the screen.
  void TearDown() override {
    frame->Destroy();
    test::Pump(20ms);
  }
  // Returns the first child whose text in column 0 equals name, or an invalid item. The invalid
  // item also stands for the root, so a nested lookup whose outer name is missing goes on
  // searching at the top level. Check IsOk where that matters.
  wxDataViewItem Child(const wxDataViewItem& parent, const std::string& name) {
    for (const auto& c : software->Tree()->GetChildren(parent))
      if (software->Tree()->GetItemText(c, 0) == name) return c;
    return {};
  }
  std::vector<std::string> ChildNames(const wxDataViewItem& parent) {
    std::vector<std::string> names;
    for (const auto& c : software->Tree()->GetChildren(parent))
      names.push_back(software->Tree()->GetItemText(c, 0).ToStdString());
    return names;
  }
  // CellRect is relative to the tree's main window, while the pixel counter and the mouse
  // simulator work in screen coordinates. The row has to be expanded and scrolled into view before
  // the rectangle is of use.
  wxRect ScreenCell(const wxDataViewItem& item, int column) {
    wxRect r = software->Tree()->CellRect(item, column);
    r.SetPosition(software->Tree()->GetMainWindow()->ClientToScreen(r.GetPosition()));
    return r;
  }
  // The third argument of SetData is false for the protocol style, which makes the tree read-only.
  // The lines come from the simulator's configuration for the same port count, not from the record
  // of the fixture.
  void ShowSoftware(Style style, int ports) {
    software->SetData(static_cast<int>(style), ports, style != Style::kProtocol, test::SimulatedLines(style, ports));
    book->SetSelection(1);
    test::Pump(100ms);
  }

  wxFrame* frame = nullptr;
  wxNotebook* book = nullptr;
  CKYGeneralPage* general = nullptr;
  CKYSoftwarePage* software = nullptr;
  DeviceRecord record;
};

TEST_F(PagesTest, CategoryTreeOfEachStyle) {
  // The same page is filled three times in a row. Since the category lists are compared as a
  // whole, a node left over from the previous style would fail the next comparison, so this also
  // checks that SetData replaces the tree.
  ShowSoftware(Style::kOld, 4);
  EXPECT_EQ(ChildNames({}), (std::vector<std::string>{"Network Settings", "Email Settings", "RFC1006 Settings",
                                                      "Port Settings", "Security Settings"}));
  const auto port2 = Child(Child({}, "Port Settings"), "Port 02");
  EXPECT_EQ(ChildNames(port2), (std::vector<std::string>{"Serial Configuration", "TCP Connection Configuration",
                                                         "UDP Connection Configuration"}));
  EXPECT_EQ(software->Tree()->GetItemText(Child(Child(port2, "Serial Configuration"), "Baud Rate"), 1), "9600");
  EXPECT_TRUE(software->IsInitialised());
  EXPECT_FALSE(software->HasUnappliedChanges());

  ShowSoftware(Style::kNew, 2);
  // The new style has one top-level category per port, so two ports give SERIAL1 and SERIAL2,
  // where the old style collects its ports under Port Settings with two-digit names such as Port
  // 02.
  EXPECT_EQ(ChildNames({}), (std::vector<std::string>{"NETWORK", "SERIAL1", "SERIAL2", "SECURITY"}));
  EXPECT_EQ(software->Tree()->GetItemText(Child(Child({}, "NETWORK"), "Ipv4Addr"), 1), "10.0.0.21");

  ShowSoftware(Style::kProtocol, 2);
  EXPECT_EQ(ChildNames({}), (std::vector<std::string>{"Protocol Settings"}));
  EXPECT_EQ(ChildNames(Child({}, "Protocol Settings")),
            (std::vector<std::string>{"MODBUS", "SERIAL PORT 1", "SERIAL PORT 2", "NETWORK"}));
  EXPECT_EQ(software->Tree()->GetItemText(Child(Child(Child({}, "Protocol Settings"), "MODBUS"), "Mode"), 1), "RTU");
}

TEST_F(PagesTest, EditedValueIsGreenOnScreenAndUndoRestores) {
  ShowSoftware(Style::kOld, 4);
  const auto baud = Child(Child(Child(Child({}, "Port Settings"), "Port 01"), "Serial Configuration"), "Baud Rate");
  ASSERT_TRUE(baud.IsOk());
  // The callback takes the place of the modal editor, which would otherwise block the test. It
  // receives the entry and its text and returns the new value; an empty optional stands for a
  // cancelled dialog.
  software->editValue = [](const SettingsEntry& e, const std::string& shown) -> std::optional<std::string> {
    EXPECT_EQ(e.id, "42_01");
    EXPECT_EQ(shown, "9600");
    return "19200";
  };
  ASSERT_TRUE(software->EditItem(baud));
  EXPECT_EQ(software->Tree()->GetItemText(baud, 1), "19200 *");
  EXPECT_TRUE(software->HasUnappliedChanges());
  EXPECT_FALSE(software->IsRebootNeeded());
  std::vector<std::string> lines;
  software->CollectValues(lines);
  // The asterisk belongs to the tree text alone. The closing quote right after 19200 in the
  // searched text proves that the marker does not get into the line for the device.
  EXPECT_NE(lines[3].find("42_01,\"19200\""), std::string::npos);

  software->Tree()->MakeVisible(baud);
  software->Tree()->EnsureVisible(baud);
  test::Pump(150ms);
  EXPECT_GT(test::CountScreenPixels(ScreenCell(baud, 1), test::IsEditedGreen), 5);
  test::SaveScreenshot(test::ArtifactDir() + "/software_page_edited.png");

  software->Reset();
  test::Pump(150ms);
  // The item is looked up afresh, because a handle taken before Reset need not belong to a node of
  // the tree shown after it.
  const auto again = Child(Child(Child(Child({}, "Port Settings"), "Port 01"), "Serial Configuration"), "Baud Rate");
  EXPECT_EQ(software->Tree()->GetItemText(again, 1), "9600");
  EXPECT_FALSE(software->HasUnappliedChanges());
  software->Tree()->MakeVisible(again);
  test::Pump(100ms);
  EXPECT_EQ(test::CountScreenPixels(ScreenCell(again, 1), test::IsEditedGreen), 0);
  // The vector still holds the lines from before Reset. Were CollectValues to append, lines[3]
  // would keep 19200 and the next check would fail, so the call has to replace the old contents.
  software->CollectValues(lines);
  EXPECT_NE(lines[3].find("42_01,\"9600\""), std::string::npos);
}

TEST_F(PagesTest, DoubleClickOnAParameterOpensTheEditor) {
  ShowSoftware(Style::kNew, 1);
  const auto network = Child({}, "NETWORK");
  software->Tree()->Expand(network);
  test::Pump(100ms);
  const auto host = Child(network, "HostName");
  std::vector<std::string> opened;
  software->editValue = [&](const SettingsEntry& e, const std::string&) -> std::optional<std::string> {
    opened.push_back(e.name);
    return std::nullopt;
  };
  const wxRect r = ScreenCell(host, 0);
  wxUIActionSimulator sim;
  // Aims 30 pixels left of the name cell's right edge at half the row's height: a cell at x 100
  // that is 200 wide is hit at x 270. The pump that follows lets the tree see the pointer there
  // before the double click.
  sim.MouseMove(r.x + r.width - 30, r.y + r.height / 2);
  test::Pump(50ms);
  sim.MouseDblClick();
  ASSERT_TRUE(test::PumpUntil([&] { return !opened.empty(); }, 2s));
  EXPECT_EQ(opened, std::vector<std::string>{"HostName"});
}

TEST_F(PagesTest, EditingRules) {
  software->SetData(3, 0, true, {"", "[A],sep,MAC_INFLASH=1,Enable SNMP=1,Mode=RS-232,Host=x"});
  const auto a = Child({}, "A");
  // The callback captures typed by reference, so each step sets the next answer by assigning to
  // it. The first answer, 0, differs from the values of the three items tried with it, so their
  // refusal comes from the kind of item and not from an unchanged value.
  std::string typed = "0";
  software->editValue = [&](const SettingsEntry&, const std::string&) -> std::optional<std::string> { return typed; };
  EXPECT_FALSE(software->EditItem(Child(a, "sep")));          // separator value
  EXPECT_FALSE(software->EditItem(Child(a, "MAC_INFLASH")));  // read-only by name
  EXPECT_FALSE(software->EditItem(a));                        // a category
  typed = "RS-232";
  EXPECT_FALSE(software->EditItem(Child(a, "Mode")));  // the same value changes nothing
  EXPECT_FALSE(software->IsChanged());
  typed = "RS-485,Evil=1";  // would add an item to the line
  EXPECT_FALSE(software->EditItem(Child(a, "Mode")));
  EXPECT_EQ(software->Tree()->GetItemText(Child(a, "Mode"), 1), "RS-232");
  typed = "RS-485";
  EXPECT_TRUE(software->EditItem(Child(a, "Mode")));
  // Mode is edited before Enable SNMP because the reboot flag covers the whole page: once an edit
  // has set it, a later edit that needs no reboot could not be told apart.
  EXPECT_FALSE(software->IsRebootNeeded());
  typed = "0";
  EXPECT_TRUE(software->EditItem(Child(a, "Enable SNMP")));
  EXPECT_TRUE(software->IsRebootNeeded());
  std::vector<std::string> lines;
  software->CollectValues(lines);
  // Items keep their order when the line is put together again, and the separator without a value
  // and the read-only item are written back too. The leading comma is part of the expected form,
  // although the line loaded above has none.
  EXPECT_EQ(lines[1], ",[A],sep,MAC_INFLASH=1,Enable SNMP=0,Mode=RS-485,Host=x");

  // Protocol style is read-only here.
  software->SetData(2, 0, false, {"", "[A],,Mode=RTU"});
  EXPECT_FALSE(software->EditItem(Child(Child({}, "Protocol Settings"), "A").IsOk()
                                      ? Child(Child(Child({}, "Protocol Settings"), "A"), "Mode")
                                      : wxDataViewItem()));
  // The edits made before the second SetData must not carry over: newly loaded settings start
  // unchanged.
  EXPECT_FALSE(software->IsChanged());
}

TEST_F(PagesTest, LoadMarksOnlyDifferingValuesAndShowsThem) {
  ShowSoftware(Style::kNew, 2);
  auto loaded = test::SimulatedLines(Style::kNew, 2);
  // Both ports hold the same text, so the search starts at the SERIAL2 heading; from the start of
  // the line it would hit SERIAL1. If the heading is missing, the inner npos makes the outer
  // search fail as well and the assertion below stops the test.
  const std::size_t at = loaded[1].find("BaudRate=9600", loaded[1].find("[SERIAL2]"));
  ASSERT_NE(at, std::string::npos);
  loaded[1].replace(at, 13, "BaudRate=4800");
  // The loaded lines are compared with the values from SetData and the differing ones become
  // unapplied edits. Passing them to SetData instead would make 4800 the starting value, with no
  // mark.
  software->BuildSettingsTree(loaded, false);
  const auto serial2 = Child({}, "SERIAL2");
  EXPECT_EQ(software->Tree()->GetItemText(Child(serial2, "BaudRate"), 1), "4800 *");
  EXPECT_EQ(software->Tree()->GetItemText(Child(Child({}, "SERIAL1"), "BaudRate"), 1), "9600");
  EXPECT_TRUE(software->Tree()->IsExpanded(serial2));
  EXPECT_FALSE(software->Tree()->IsExpanded(Child({}, "SERIAL1")));
}

TEST_F(PagesTest, ValueEditorRefusals) {
  struct Case {
    int style;
    std::string id, current, typed;
    bool accepted;
  };
  // Style 1 judges by id: an address needs four parts, a port stays within 65535, and text may
  // hold commas and brackets because it is quoted, but no quote, which would end the value early.
  // Styles 2 and 3 write values unquoted, so commas and brackets are refused. With the same id
  // SERIAL1, a current 9600 demands a number while a current RS-232 admits other text.
  const Case cases[] = {
      {1, "10", "10.0.0.21", "10.0.0.22", true},  {1, "10", "10.0.0.21", "10.0.0", false},
      {1, "4E_01", "10001", "70000", false},      {1, "24", "hi", "Hello, [all]", true},
      {1, "24", "hi", "say \"x\",13,\"1", false}, {3, "SERIAL1", "9600", "fast", false},
      {3, "SERIAL1", "RS-232", "RS-485", true},   {3, "SERIAL1", "RS-232", "a,b", false},
      {2, "MODBUS", "RTU", "[X]", false},
  };
  for (const Case& c : cases) {
    SettingsEntry e{2, false, c.id, "Param", c.current};
    CModifyValueDlg dlg(frame, c.style, e, c.current);
    EXPECT_EQ(dlg.GetTitle(), "Modify  ...");
    EXPECT_EQ(dlg.ValueEdit()->GetValue(), c.current);
    dlg.ValueEdit()->ChangeValue(wxString::FromUTF8(c.typed));
    EXPECT_EQ(dlg.TryAccept(), c.accepted) << c.typed;
    EXPECT_EQ(dlg.Refusal().empty(), c.accepted) << c.typed;
    // After a refusal Value still gives the old value, so a caller that reads it regardless does
    // not get the refused text.
    EXPECT_EQ(dlg.Value(), c.accepted ? c.typed : c.current);
  }
  // How a refusal looks to the user: OK pressed on a port out of range leaves the dialog
  // open, the reason in red under the field.
  SettingsEntry port{4, false, "4E_01", "Port (Listen)", "10001"};
  CModifyValueDlg shown(frame, 1, port, "10001");
  shown.Show();
  // Waiting for dark text first makes the next check meaningful: a dialog that has not been
  // painted yet would contain no red either.
  ASSERT_TRUE(
      test::PumpUntil([&] { return test::CountScreenPixels(shown.GetScreenRect(), test::IsDarkText) > 100; }, 5s));
  EXPECT_EQ(test::CountScreenPixels(shown.GetScreenRect(), test::IsRefusalRed), 0);
  shown.ValueEdit()->ChangeValue("70000");
  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  ok.SetEventObject(shown.FindWindow(wxID_OK));
  shown.FindWindow(wxID_OK)->ProcessWindowEvent(ok);
  EXPECT_FALSE(shown.Refusal().empty());
  EXPECT_TRUE(shown.IsShown());
  // The reason is drawn inside the dialog, above its buttons.
  wxRect above = shown.GetScreenRect();
  // The rectangle ends one pixel above the OK button, so red drawn beside or below the buttons
  // would not count.
  above.SetBottom(shown.FindWindow(wxID_OK)->GetScreenRect().GetTop() - 1);
  EXPECT_TRUE(test::PumpUntil([&] { return test::CountScreenPixels(above, test::IsRefusalRed) > 40; }, 5s))
      << test::CountScreenPixels(shown.GetScreenRect(), test::IsRefusalRed);
  test::SaveScreenshot(test::ArtifactDir() + "/modify_value_refused.png");
}

TEST_F(PagesTest, GeneralPageFieldsAndNetworkLine) {
  record.BootTimeout = 5;
  // The record says 5 and item 15 of the line says 7. The field is expected to show 7, so the
  // value in the line wins over the one in the record.
  general->SetData(&record, "10,\"10.0.0.21\",11,\"255.255.255.0\",12,\"10.0.0.1\",15,\"7\"");
  book->SetSelection(0);
  test::Pump(100ms);
  EXPECT_TRUE(general->IsInitialised());
  EXPECT_FALSE(general->HasUnappliedChanges());
  EXPECT_EQ(general->NameEdit()->GetValue(), "KS-Line-3");
  EXPECT_TRUE(general->BootTimeoutEdit()->IsShown());
  EXPECT_TRUE(general->BootTimeoutEdit()->IsEnabled());  // new-style firmware
  EXPECT_EQ(general->BootTimeoutEdit()->GetValue(), "7");
  // The built line has an empty item before 15 that the loaded line lacks, so the two cannot be
  // compared with each other directly.
  EXPECT_EQ(general->BuildNetworkLine(), "10,\"10.0.0.21\",11,\"255.255.255.0\",12,\"10.0.0.1\",,15,\"7\"");
  test::SaveScreenshot(test::ArtifactDir() + "/general_page.png");

  // Disable IP, then Static again.
  general->IpModeChoice()->SetSelection(0);
  {
    // SetSelection on a wxChoice raises no event, so the handler that fills and disables the
    // address field runs only when the event is sent by hand.
    wxCommandEvent off(wxEVT_CHOICE, general->IpModeChoice()->GetId());
    general->IpModeChoice()->ProcessWindowEvent(off);
  }
  EXPECT_EQ(general->IpEdit()->GetValue(), "255.255.255.255");
  EXPECT_FALSE(general->IpEdit()->IsEnabled());
  EXPECT_TRUE(general->IsChanged());
  EXPECT_TRUE(general->IsAddressChanged());
  general->IpModeChoice()->SetSelection(2);
  wxCommandEvent pick(wxEVT_CHOICE, general->IpModeChoice()->GetId());
  general->IpModeChoice()->ProcessWindowEvent(pick);
  // While IP was disabled the field held 255.255.255.255. The earlier address has to come back
  // from what the page remembered, not from the field.
  EXPECT_EQ(general->IpEdit()->GetValue(), "10.0.0.21");

  general->Reset();
  EXPECT_FALSE(general->IsChanged());
  // A typed address that is no address is refused before Apply.
  general->IpEdit()->SetValue("10.0.0.300");
  // An invalid address still counts as a change. It is Refusal, and not this flag, that tells the
  // two typed addresses apart.
  EXPECT_TRUE(general->IsAddressChanged());
  EXPECT_FALSE(general->Refusal().empty());
  general->IpEdit()->SetValue("10.0.0.30");
  EXPECT_EQ(general->Refusal(), "");
}

TEST_F(PagesTest, GeneralPageWithoutTimeoutItemOrMac) {
  record.MacAddress.clear();
  record.SoftwareVersion = "Calvorin 3.1";  // old-style firmware
  general->SetData(&record, "10,\"10.0.0.21\",11,\"255.255.255.0\",12,\"10.0.0.1\"");
  EXPECT_FALSE(general->BootTimeoutEdit()->IsShown());
  EXPECT_FALSE(general->DetectionChoice()->IsEnabled());
  EXPECT_EQ(general->Fields().bootTimeout, "");
  // With the item but old firmware the field shows, disabled.
  general->SetData(&record, "10,\"10.0.0.21\",15,\"7\"");
  EXPECT_TRUE(general->BootTimeoutEdit()->IsShown());
  EXPECT_FALSE(general->BootTimeoutEdit()->IsEnabled());
  // A line whose address equals the field does not count as an address change.
  general->ShowNetworkLine("10,\"10.0.0.21\"");
  EXPECT_FALSE(general->IsAddressChanged());
  general->ShowNetworkLine("10,\"10.0.0.99\"");
  EXPECT_TRUE(general->IsAddressChanged());
}

TEST_F(PagesTest, LeavingWithEditsAsksAndNoKeepsThePage) {
  general->SetData(&record, "");
  software->SetData(3, 0, true, {"", "[A],k=1"});
  book->SetSelection(0);
  test::Pump(50ms);
  general->NameEdit()->SetValue("Renamed");
  ASSERT_TRUE(general->HasUnappliedChanges());
  int asked = 0;
  bool answer = false;
  general->askDiscard = [&] {
    ++asked;
    return answer;
  };
  // The user clicks the second tab.
  wxPoint tab;
  // Tab positions depend on the theme, so a grid of points is probed until one lies on tab 1. The
  // click goes 10 pixels right and 3 down from that hit, away from the tab's edge: a hit at (85,
  // 5) gives (95, 8). A found point is never (0, 0), which therefore means not found.
  for (int x = 5; x < book->GetSize().x && tab == wxPoint(); x += 5)
    for (int y = 2; y < 40 && tab == wxPoint(); y += 3)
      if (book->HitTest(wxPoint(x, y)) == 1) tab = wxPoint(x + 10, y + 3);
  ASSERT_NE(tab, wxPoint());
  wxUIActionSimulator sim;
  sim.MouseMove(book->ClientToScreen(tab));
  test::Pump(50ms);
  sim.MouseClick();
  ASSERT_TRUE(test::PumpUntil([&] { return asked == 1; }, 2s));
  test::Pump(100ms);
  EXPECT_TRUE(general->IsShownOnScreen());
  EXPECT_FALSE(software->IsShownOnScreen());
  EXPECT_EQ(general->NameEdit()->GetValue(), "Renamed");
  answer = true;
  // The pointer still rests on the second tab, so another click repeats the attempt, now answered
  // with yes. The name goes back to the record's, as the edits are discarded on leaving.
  sim.MouseClick();
  ASSERT_TRUE(test::PumpUntil([&] { return software->IsShownOnScreen(); }, 2s));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(general->NameEdit()->GetValue(), "KS-Line-3");
  EXPECT_FALSE(general->HasUnappliedChanges());
}

TEST_F(PagesTest, RightClickOnADrawnConnectorOffersWhatsThisAndItsTopic) {
  // An empty folder holds no image for the model, so the control draws the picture itself and has
  // drawn hotspots to test.
  const std::string noFiles = ::testing::TempDir() + "/no-pictures";
  std::filesystem::create_directories(noFiles);
  general->SetData(&record, "");
  general->ShowModelPictures(noFiles);
  book->SetSelection(0);
  test::Pump(150ms);
  CLHStatic* strip = general->Strip();  // KC-8: the model's rear picture across the top
  ASSERT_EQ(strip->Role(), PictureRole::kModel);
  ASSERT_EQ(strip->PictureId(), FindModelRow("KC-8")->RearPicture);
  ASSERT_TRUE(strip->IsDrawnPicture());
  ASSERT_EQ(strip->DrawnHotspots().size(), 8u);

  std::vector<wxString> offered;
  std::vector<int> topics;
  // Replaces the popup, which would wait for the user in a loop of its own. Sending the first
  // item's menu event has the same effect as choosing it.
  strip->showMenu = [&](wxMenu& menu) {
    offered.push_back(menu.FindItemByPosition(0)->GetItemLabelText());
    wxCommandEvent pick(wxEVT_MENU, menu.FindItemByPosition(0)->GetId());
    strip->ProcessWindowEvent(pick);
  };
  strip->openTopic = [&](int context) { topics.push_back(context); };

  const Hotspot& third = strip->DrawnHotspots()[2];
  const wxPoint centre((third.left + third.right) / 2, (third.top + third.bottom) / 2);
  const wxPoint onScreen = strip->ClientToScreen(centre);
  // The point lies on a connector as drawn on the screen.
  const wxColour connector = PictureConnectorColour();
  // A single pixel is compared with the exact connector colour, which ties the hotspot's
  // coordinates to what was really drawn there.
  EXPECT_EQ(test::CountScreenPixels(wxRect(onScreen, wxSize(1, 1)),
                                    [&](unsigned r, unsigned g, unsigned b) {
                                      return r == connector.Red() && g == connector.Green() && b == connector.Blue();
                                    }),
            1);
  wxUIActionSimulator sim;
  sim.MouseMove(onScreen);
  test::Pump(50ms);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(test::PumpUntil([&] { return !topics.empty(); }, 2s));
  EXPECT_EQ(offered, std::vector<wxString>{"What's this?"});
  EXPECT_EQ(topics, std::vector<int>{help_context::kSerialConnector});
  const std::string page = ResolveHelpPage(LH_HELP_FOLDER, HelpCommand::kContext, topics[0]);
  EXPECT_EQ(std::filesystem::path(page).filename(), "serial_connector.html");

  // Between two connectors, inside the picture: no menu.
  const Hotspot& fourth = strip->DrawnHotspots()[3];
  sim.MouseMove(strip->ClientToScreen(wxPoint((third.right + fourth.left) / 2, centre.y)));
  test::Pump(50ms);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  test::Pump(200ms);
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(strip->HelpContext(), 0);
}

}  // namespace
}  // namespace lh::console

namespace lh::console {
namespace {

TEST(PictureControl, ShippedImagesUseTheTableOfTheirRole) {
  const std::string folder = ::testing::TempDir() + "/pictures-700";
  std::filesystem::create_directories(folder);
  wxImage image(640, 120);
  image.SetRGB(wxRect(0, 0, 640, 120), 200, 200, 200);
  // Image handlers are registered for the whole process, so one is added only when no earlier code
  // has done so.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  ASSERT_TRUE(image.SaveFile(folder + "/700.png", wxBITMAP_TYPE_PNG));
  auto* frame = new wxFrame(nullptr, wxID_ANY, "picture", wxPoint(0, 0), wxSize(700, 200));
  auto* picture = new CLHStatic(frame, wxID_ANY, wxPoint(0, 0), wxSize(640, 120));
  // The role chooses the half of the pair: kModel shows 700, for which the file was just written,
  // and kOther shows 728. The same point (500, 50) then gives 884 in the first case and 0 in the
  // second.
  PicturePair pair{700, 728};
  picture->SetPictureSource(&pair, PictureRole::kModel);
  picture->ShowPicture(folder);
  EXPECT_FALSE(picture->IsDrawnPicture());
  EXPECT_EQ(picture->ContextAt(wxPoint(500, 50)), 884);
  EXPECT_EQ(picture->ContextAt(wxPoint(340, 70)), 0);
  // The other role shows 728, which has no rows.
  picture->SetPictureSource(&pair, PictureRole::kOther);
  picture->ShowPicture(folder);
  EXPECT_EQ(picture->ContextAt(wxPoint(500, 50)), 0);
  frame->Destroy();
  test::Pump(20ms);
}

}  // namespace
}  // namespace lh::console
