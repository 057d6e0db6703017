// The properties window under Xvfb: what it reads at opening, one window per device, the
// registered messages, the close question, a silent device, and the embedded browser.
#include "desktop_opener.hpp"
#include "fail_on_assert.hpp"
#include "properties_env.hpp"

#include "properties/web_control_page.hpp"
#include "registered_messages.hpp"
#include "xvfb.hpp"

#include <fstream>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

namespace msg = lh::msgbus::msg;

// Under Xvfb the browser has no GL to composite with (it paints the screen black), and its
// web process's sandbox cannot reach the test's X server from the test's namespaces.
const bool kWebKitUnderXvfb = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  return true;
}();

class PropertiesTest : public PropertiesEnv {
 protected:
  // A device server "A" and a second device of the given kind, both windows open and read.
  std::pair<CDeviceDlg*, CDeviceDlg*> TwoWindows(const std::string& second, int kind) {
    StartDevices({"version=V4.12", "version=V4.12"});
    MakeWindows();
    AddDevice("A", DeviceKind::DeviceServer, Address(1), "V4.12");
    AddDevice(second, kind, Address(2), "2.0");
    return {OpenReady("A"), OpenReady(second)};
  }
  // A device server "A" whose window is read, in front, with the focus on its Help button.
  CDeviceDlg* OneWindowInFront() {
    StartDevices({"version=V4.12"});
    MakeWindows();
    AddDevice("A", DeviceKind::DeviceServer, Address(1), "V4.12");
    CDeviceDlg* a = OpenReady("A");
    a->Raise();
    a->Button(CDeviceDlg::kHelp)->SetFocus();
    return a;
  }
};

struct OpeningCase {
  const char* spec;     // webdevsim device, without address
  const char* version;  // the row's software version
  int style;            // ConfigStyle after opening
  std::vector<std::string> captions;
  int minReads;  // READ requests of the opening
};

TEST_F(PropertiesTest, ADeviceServerWindowReadsTheConfigurationOnceInItsFirmwareStyle) {
  const std::vector<OpeningCase> cases = {
      {"version=Calvorin 8.10;ports=2", "Calvorin 8.10", 1, {"General", "Software Settings", "Web Interface"}, 5},
      {"version=Calvorin 10.2;ports=2", "Calvorin 10.2", 3, {"General", "Software Settings", "Web Interface"}, 1},
      {"version=PRT Modbus 4.1;ports=1", "PRT Modbus 4.1", 2, {"General", "Software Settings", "Web Interface"}, 2},
      // Neither firmware word: nothing is read, General and the web page only.
      {"version=V4.12;ports=2", "V4.12", 0, {"General", "Web Interface"}, 0},
      // Too few lines come back: no Software Settings page, style 0.
      {"version=Calvorin 10.2;ports=2;empty=READ", "Calvorin 10.2", 0, {"General", "Web Interface"}, 1},
  };
  std::vector<std::string> specs;
  for (const auto& c : cases) specs.push_back(c.spec);
  StartDevices(specs);
  MakeWindows();
  int before = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.spec);
    const std::string name = "Dev " + std::to_string(i + 1);
    AddDevice(name, DeviceKind::DeviceServer, Address(static_cast<int>(i) + 1), c.version);
    CDeviceDlg* w = OpenReady(name);
    EXPECT_EQ(w->ConfigStyle(), c.style);
    EXPECT_EQ(Captions(*w), c.captions);
    EXPECT_EQ(w->GetTitle(), name + " - Properties");
    EXPECT_EQ(w->ReachableAddress(), Address(static_cast<int>(i) + 1));
    ASSERT_NE(w->WebPage(), nullptr);
    EXPECT_EQ(w->WebPage()->Address(), "HTTP://" + Address(static_cast<int>(i) + 1));
    TestPage* general = dynamic_cast<TestPage*>(w->Pages().at(0));
    ASSERT_NE(general, nullptr);
    const auto& lines = c.style == 2 ? w->ProtocolStyleLines() : w->SettingsLines();
    if (c.style == 1 || c.style == 3) {
      EXPECT_EQ(general->networkLine, lines.at(0));
      EXPECT_FALSE(general->networkLine.empty());
    } else {
      EXPECT_EQ(general->networkLine, "");
    }
    if (c.style != 0) {
      auto* software = dynamic_cast<TestPage*>(w->Pages()[1]);
      ASSERT_NE(software, nullptr);
      EXPECT_EQ(software->style, c.style);
      EXPECT_EQ(software->editable, c.style != 2);
      EXPECT_EQ(software->lines, lines);
      EXPECT_EQ(software->ports, 32);  // the model is not in the tables
    }
    // Only this device's reads, all of them before the window was ready, none afterwards.
    const int reads = Requests("/goforms/READ");
    if (c.minReads == 0)
      EXPECT_EQ(reads, before);
    else
      EXPECT_GE(reads - before, c.minReads);
    lh::test::Pump(200ms);
    EXPECT_EQ(Requests("/goforms/READ"), reads);
    before = reads;
    w->Close(true);
  }
}

TEST_F(PropertiesTest, WithoutFamilyPagesTheWindowShowsWhatExistsAndNoAddressNoWebPage) {
  StartDevices({"version=Calvorin 10.2;ports=2"});
  MakeWindows(false);
  AddDevice("Plain", DeviceKind::DeviceServer, Address(1), "Calvorin 10.2");
  AddDevice("Nowhere", DeviceKind::DeviceServer, "0.0.0.0", "V4.12");
  CDeviceDlg* w = OpenReady("Plain");
  EXPECT_EQ(w->ConfigStyle(), 3);
  EXPECT_EQ(Captions(*w), std::vector<std::string>{"Web Interface"});
  // A folder has no window.
  ASSERT_EQ(globals.DeviceTable.AddFolderNode("ROOT", "Plant"), 1);
  windows->OpenProperties("Plant");
  EXPECT_EQ(FindPropertiesWindow("Plant"), nullptr);
  CDeviceDlg* none = OpenReady("Nowhere");
  EXPECT_TRUE(Captions(*none).empty());
  EXPECT_EQ(none->HelpContext(), 1014);
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-without-pages.png"));
}

TEST_F(PropertiesTest, TheConsolesOwnPagesForEachFamily) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  PropertiesDeps deps = Deps();
  deps.pages = DefaultFamilyPages();
  std::vector<std::string> reads;
  deps.ioLinkGetData = [&reads](const std::string& name, const std::string& path) {
    reads.push_back(name + " " + path);
    return name == "Master" ? std::string("{\n  \"deviceName\": \"m\"\n}\n") : std::string();
  };
  windows = std::make_unique<CPropertiesWindows>(std::move(deps));
  AddDevice("Server", DeviceKind::DeviceServer, Address(1), "Calvorin 8.10");
  AddDevice("Master", DeviceKind::IoLinkMaster, "0.0.0.0", "1.0");
  AddDevice("Silent master", DeviceKind::IoLinkMaster, "0.0.0.0", "1.0");
  AddDevice("Switch", DeviceKind::ManagedSwitch, "0.0.0.0", "1.0");
  AddDevice("Unit", DeviceKind::OtherHardware, "0.0.0.0", "");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Server", {"General", "Software Settings", "Web Interface"}},
      {"Master", {"General", "Software Settings"}},
      {"Silent master", {"General"}},  // no configuration text: no Software Settings page
      {"Switch", {"General"}},
      {"Unit", {"General"}},
  };
  for (const auto& [name, captions] : cases) {
    SCOPED_TRACE(name);
    CDeviceDlg* w = OpenReady(name);
    EXPECT_EQ(Captions(*w), captions);
    ASSERT_FALSE(w->Pages().empty());
    EXPECT_EQ(w->Pages()[0]->HasUnappliedChanges(), false);
    lh::test::Pump(300ms);
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '-');
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-own-pages-" + file + ".png"));
    w->Close(true);
    lh::test::Pump(50ms);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"Master /api/config/data", "Silent master /api/config/data"}));
}

// The console's own pages of an IO-Link master, a device server and a switch, opened as a user
// opens them: each window stands inside the display's work area, and at every size from its
// smallest to the whole area no widget is laid out below its own size (the toolkit would say
// so, which fails the test).
TEST_F(PropertiesTest, WindowsFitTheWorkAreaAndLayOutAtEverySize) {
  StartDevices({"version=Calvorin 10.2;ports=8"});
  PropertiesDeps deps = Deps();
  deps.pages = DefaultFamilyPages();
  std::string config =
      "// Jaxter IO-Link master configuration\n{\n  \"deviceName\": \"IOLM\",\n  \"model\": "
      "\"Jaxter IO-Link Master 8 EtherNet/IP\",\n  \"ports\": [\n";
  for (int port = 1; port <= 8; ++port)
    config += "    { \"port\": " + std::to_string(port) + ", \"mode\": \"IO-Link\" }" + (port < 8 ? ",\n" : "\n");
  config += "  ]\n}\n";
  deps.ioLinkGetData = [config](const std::string&, const std::string&) { return config; };
  windows = std::make_unique<CPropertiesWindows>(std::move(deps));
  AddDevice("Server", DeviceKind::DeviceServer, Address(1), "Calvorin 10.2");
  AddDevice("Switch", DeviceKind::ManagedSwitch, "0.0.0.0", "1.0.0");
  DeviceRecord master = *globals.DeviceTable.GetNode("Switch");
  master.Name = "Master";
  master.Kind = DeviceKind::IoLinkMaster;
  master.ModelCode = "Jaxter IO-Link Master 8 EtherNe";  // the long name as JXLib's field holds it
  master.SerialNumber = "71020002";
  master.MacAddress = "02:5A:C7:90:00:02";
  ASSERT_GE(globals.DeviceTable.AddDeviceNode(master), 0);
  for (const char* name : {"Master", "Server", "Switch"}) {
    SCOPED_TRACE(name);
    CDeviceDlg* w = OpenReady(name);
    lh::test::Pump(200ms);
    const wxRect area = wxDisplay(static_cast<unsigned>(std::max(0, wxDisplay::GetFromWindow(w)))).GetClientArea();
    EXPECT_TRUE(area.Contains(w->GetScreenRect())) << w->GetScreenRect().width << "x" << w->GetScreenRect().height;
    const wxSize smallest = w->GetMinSize();
    for (const wxSize& size : {smallest, wxSize(smallest.x, area.height), wxSize(area.width, smallest.y),
                               (smallest + area.GetSize()) / 2, area.GetSize()}) {
      w->SetSize(size);
      for (int page = 0; page < static_cast<int>(w->Pages().size()); ++page) {
        SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << " page " << page);
        w->Sheet()->SetSelection(static_cast<size_t>(page));
        lh::test::Pump(80ms);
      }
      w->Sheet()->SetSelection(0);
    }
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

// Every control a page shows, with its position when the page has been scrolled (as far as it
// scrolls) to bring it to the top left.
struct Reached {
  std::string what;
  wxRect rect;  // on the screen
};
void CollectFields(wxWindow* parent, std::vector<wxWindow*>& out) {
  for (wxWindow* child : parent->GetChildren()) {
    if (!child->IsShown() || child->IsTopLevel()) continue;
    // A group's frame is no field; the fields inside it are.
    if (dynamic_cast<wxControl*>(child) != nullptr && dynamic_cast<wxStaticBox*>(child) == nullptr)
      out.push_back(child);
    CollectFields(child, out);
  }
}
std::vector<Reached> ScrollToEachField(wxWindow* page) {
  std::vector<wxWindow*> fields;
  CollectFields(page, fields);
  std::vector<Reached> out;
  auto* scroll = dynamic_cast<wxScrollHelper*>(page);
  for (wxWindow* field : fields) {
    if (scroll) {
      const wxPoint at = scroll->CalcUnscrolledPosition(page->ScreenToClient(field->GetScreenPosition()));
      int unitX = 0, unitY = 0;
      scroll->GetScrollPixelsPerUnit(&unitX, &unitY);
      scroll->Scroll(unitX > 0 ? at.x / unitX : 0, unitY > 0 ? at.y / unitY : 0);
      lh::test::Pump(20ms);
    }
    const wxString label = field->GetLabel();
    out.push_back(
        {wxString(field->GetClassInfo()->GetClassName()).utf8_string() + " " + label.utf8_string().substr(0, 24),
         field->GetScreenRect()});
  }
  if (scroll) scroll->Scroll(0, 0);
  return out;
}

// At the window's least size every page of every family shows each of its fields whole inside
// the window, scrolled to where it must.
TEST_F(PropertiesTest, EveryFieldOfEveryPageIsReachableAtTheLeastSize) {
  StartDevices({"version=Calvorin 10.2;ports=2"});
  PropertiesDeps deps = Deps();
  deps.pages = DefaultFamilyPages();
  deps.ioLinkGetData = [](const std::string&, const std::string&) {
    return std::string("// Jaxter IO-Link master configuration\n{\n  \"deviceName\": \"IOLM\"\n}\n");
  };
  windows = std::make_unique<CPropertiesWindows>(std::move(deps));
  AddDevice("Server", DeviceKind::DeviceServer, Address(1), "Calvorin 10.2");
  AddDevice("Managed", DeviceKind::ManagedSwitch, "0.0.0.0", "1.0.0");
  AddDevice("Unmanaged", DeviceKind::UnmanagedSwitch, "0.0.0.0", "1.0.0");
  AddDevice("Master", DeviceKind::IoLinkMaster, "0.0.0.0", "1.0");
  AddDevice("Unit", DeviceKind::OtherHardware, "0.0.0.0", "");
  for (const char* name : {"Managed", "Unmanaged", "Server", "Master", "Unit"}) {
    SCOPED_TRACE(name);
    CDeviceDlg* w = OpenReady(name);
    w->SetSize(w->GetMinSize());
    lh::test::Pump(200ms);
    ASSERT_EQ(w->GetSize(), w->GetMinSize());
    for (int page = 0; page < static_cast<int>(w->Pages().size()); ++page) {
      PropertyPage* p = w->Pages()[static_cast<std::size_t>(page)];
      SCOPED_TRACE(p->Caption().utf8_string());
      w->Sheet()->SetSelection(static_cast<size_t>(page));
      lh::test::Pump(150ms);
      const wxRect window = w->GetScreenRect();
      const wxRect shown(p->ClientToScreen(wxPoint(0, 0)), p->GetClientSize());
      const std::vector<Reached> fields = ScrollToEachField(p);
      EXPECT_GE(fields.size(), 1u);
      for (const Reached& f : fields) {
        // A control larger than the page (a tree, the browser, a centred title) fills it.
        wxRect whole = f.rect;
        if (whole.width > shown.width) whole.SetLeft(shown.x), whole.width = shown.width;
        if (whole.height > shown.height) whole.SetTop(shown.y), whole.height = shown.height;
        EXPECT_TRUE(window.Contains(whole) && shown.Contains(whole) && f.rect.Intersects(shown))
            << f.what << " at " << f.rect.x << "," << f.rect.y << " " << f.rect.width << "x" << f.rect.height
            << " outside the page's " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
      }
    }
    if (std::string(name) == "Managed") {
      // The lowest field scrolled into view, as the user sees it.
      w->Sheet()->SetSelection(0);
      if (auto* scroll = dynamic_cast<wxScrollHelper*>(w->Pages()[0])) scroll->Scroll(0, 1000);
      lh::test::Pump(200ms);
      EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-switch-general-least-size.png"));
    }
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

TEST_F(PropertiesTest, TwoWindowsAreIndependentAndOpeningAnOpenOneMakesNoSecond) {
  auto [a, b] = TwoWindows("B", DeviceKind::OtherHardware);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->DeviceFamily(), CDeviceDlg::Family::kOther);
  EXPECT_TRUE(globals.DeviceTable.IsPropertiesWindowOpen("A"));
  EXPECT_TRUE(globals.DeviceTable.IsPropertiesWindowOpen("B"));

  windows->OpenProperties("A");
  EXPECT_EQ(PropertiesWindows().size(), 2u);
  EXPECT_EQ(FindPropertiesWindow("A"), a);
  EXPECT_EQ(a->FlashCount(), 1);

  a->Close();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return FindPropertiesWindow("A") == nullptr; }));
  EXPECT_FALSE(globals.DeviceTable.IsPropertiesWindowOpen("A"));
  EXPECT_TRUE(globals.DeviceTable.IsPropertiesWindowOpen("B"));
  EXPECT_EQ(FindPropertiesWindow("B"), b);
  EXPECT_TRUE(b->IsShown());
  // A window opened again after closing is a new one, read again.
  CDeviceDlg* again = OpenReady("A");
  EXPECT_TRUE(again->Ready());
  EXPECT_EQ(PropertiesWindows().size(), 2u);
}

TEST_F(PropertiesTest, RegisteredMessagesLockFlashRenameAndTheButtons) {
  auto [a, s] = TwoWindows("S", DeviceKind::ManagedSwitch);
  // The bus of this test is not the console's: post through it like another console would.
  const auto send = [&](std::string_view text) {
    bus.Broadcast(msgbus::BusMessage{std::string(text), 0, 0});
    lh::test::Pump(150ms);
  };

  send(msg::kLockUserAccess);
  EXPECT_FALSE(a->IsEnabled());
  EXPECT_FALSE(s->IsEnabled());
  send(msg::kUnlockUserAccess);
  EXPECT_TRUE(a->IsEnabled());
  EXPECT_TRUE(s->IsEnabled());

  globals.FlashTargetName = "S";
  send(msg::kFlashWindowTitle);
  EXPECT_EQ(s->FlashCount(), 1);
  EXPECT_EQ(a->FlashCount(), 0);

  ASSERT_EQ(globals.DeviceTable.RenameNode("A", "A renamed"), 1);
  send(msg::kUpdateWindowName);
  EXPECT_EQ(a->GetTitle(), "A renamed - Properties");
  EXPECT_EQ(a->WorkingCopy().Name, "A renamed");
  EXPECT_EQ(dynamic_cast<TestPage*>(a->Pages()[0])->nameField, "A renamed");
  EXPECT_EQ(s->GetTitle(), "S - Properties");
  EXPECT_EQ(FindPropertiesWindow("A renamed"), a);

  // Button messages posted to one window reach that window only.
  PostRegisteredMessage(a, msg::kShowSaveLoad);
  PostRegisteredMessage(a, msg::kHideApplyUndo);
  lh::test::Pump(100ms);
  EXPECT_TRUE(a->Button(CDeviceDlg::kSave)->IsShown());
  EXPECT_TRUE(a->Button(CDeviceDlg::kLoad)->IsShown());
  EXPECT_FALSE(a->Button(CDeviceDlg::kApply)->IsShown());
  EXPECT_FALSE(a->Button(CDeviceDlg::kUndo)->IsShown());
  EXPECT_FALSE(s->Button(CDeviceDlg::kSave)->IsShown());
  EXPECT_TRUE(s->Button(CDeviceDlg::kApply)->IsShown());
  PostRegisteredMessage(a, msg::kHideSaveLoad);
  PostRegisteredMessage(a, msg::kShowApplyUndo);
  lh::test::Pump(100ms);
  EXPECT_FALSE(a->Button(CDeviceDlg::kSave)->IsShown());
  EXPECT_TRUE(a->Button(CDeviceDlg::kApply)->IsShown());

  // The toggle returns a switch to its General page; a device server ignores it.
  a->Sheet()->SetSelection(1);
  s->Sheet()->ChangeSelection(1);
  PostRegisteredMessage(a, msg::kToggleBrowserTab);
  PostRegisteredMessage(s, msg::kToggleBrowserTab);
  lh::test::Pump(100ms);
  EXPECT_EQ(a->Sheet()->GetSelection(), 1);
  EXPECT_EQ(s->Sheet()->GetSelection(), 0);
}

TEST_F(PropertiesTest, EnterAndEscapeDoNotCloseTheWindow) {
  CDeviceDlg* a = OneWindowInFront();
  for (int key : {WXK_ESCAPE, WXK_RETURN}) {
    wxKeyEvent key_event(wxEVT_CHAR_HOOK);
    key_event.m_keyCode = key;
    key_event.SetEventObject(a);
    a->GetEventHandler()->ProcessEvent(key_event);
    // Swallowed: not skipped on to the controls.
    EXPECT_FALSE(key_event.GetSkipped()) << key;
  }
  wxKeyEvent letter(wxEVT_CHAR_HOOK);
  letter.m_keyCode = 'A';
  a->GetEventHandler()->ProcessEvent(letter);
  EXPECT_TRUE(letter.GetSkipped());
  lh::test::Pump(100ms);
  EXPECT_EQ(FindPropertiesWindow("A"), a);
}

// Escape is no close key, but an open menu of the window still takes it: the Tools and the
// Documentation menus, opened by a click on their titles or by their mnemonics, close on
// Escape and the window stays.
TEST_F(PropertiesTest, EscapeClosesAnOpenMenuAndLeavesTheWindowOpen) {
  CDeviceDlg* a = OneWindowInFront();
  wxMenu* shown = nullptr;
  a->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    shown = e.GetMenu();
    e.Skip();
  });
  a->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
    if (e.GetMenu() == shown) shown = nullptr;
    e.Skip();
  });
  wxUIActionSimulator sim;
  sim.MouseMove(a->GetScreenPosition() + wxPoint(200, 200));
  lh::test::Pump(200ms);
  wxMenuBar* bar = a->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  // The titles' middles: the bar pads each title by 8 pixels on either side.
  const int toolsWidth = bar->GetTextExtent("Tools").x;
  const wxPoint barAt = bar->GetScreenPosition();
  struct MenuCase {
    std::string title;
    int key;        // its mnemonic, with Alt
    wxPoint click;  // or a click on its title
  };
  const int middle = bar->GetSize().y / 2;
  const std::vector<MenuCase> menus = {
      {"Tools", 't', {}},
      {"Documentation", 'd', {}},
      {"Tools", 0, barAt + wxPoint(8 + toolsWidth / 2, middle)},
      {"Documentation", 0, barAt + wxPoint(toolsWidth + 24 + bar->GetTextExtent("Documentation").x / 2, middle)},
  };
  for (const auto& [title, key, click] : menus) {
    SCOPED_TRACE(title + (key ? " by its mnemonic" : " by a click"));
    if (key) {
      sim.Char(key, wxMOD_ALT);
    } else {
      sim.MouseMove(click);
      lh::test::Pump(100ms);
      sim.MouseClick();
    }
    ASSERT_TRUE(lh::test::PumpUntil([&] { return shown != nullptr; }, 3s));
    EXPECT_EQ(shown, bar->GetMenu(bar->FindMenu(title)));
    lh::test::Pump(200ms);
    if (key) {
      EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-menu-" + title + ".png"));
    }
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(lh::test::PumpUntil([&] { return shown == nullptr; }, 3s));
    if (shown) {
      // Left open: a click elsewhere closes it before the next case.
      sim.MouseMove(a->GetScreenPosition() + wxPoint(200, 200));
      lh::test::Pump(100ms);
      sim.MouseClick();
      lh::test::PumpUntil([&] { return shown == nullptr; }, 3s);
    }
    lh::test::Pump(100ms);
    EXPECT_EQ(FindPropertiesWindow("A"), a);
    EXPECT_TRUE(a->IsShown());
    sim.MouseMove(a->GetScreenPosition() + wxPoint(200, 200));
    lh::test::Pump(100ms);
  }
}

struct CloseCase {
  bool confirm, changed;
  CloseAnswer answer;
  bool asked, closed;
  int applied;
};

TEST_F(PropertiesTest, TheCloseQuestionFollowsTheSettingAndTheUnappliedChanges) {
  const std::vector<CloseCase> cases = {
      {true, true, CloseAnswer::kYes, true, true, 1},      {true, true, CloseAnswer::kNo, true, true, 0},
      {true, true, CloseAnswer::kCancel, true, false, 0},  {true, false, CloseAnswer::kCancel, false, true, 0},
      {false, true, CloseAnswer::kCancel, false, true, 0},
  };
  StartDevices({"version=V4.12"});
  MakeWindows();
  AddDevice("A", DeviceKind::DeviceServer, Address(1), "V4.12");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.confirm) + std::to_string(c.changed) + std::to_string(int(c.answer)));
    asked.clear();
    applied = 0;
    answer = c.answer;
    globals.Settings.ConfirmOnClosingPropertyWindow = c.confirm ? 1 : 0;
    CDeviceDlg* w = FindPropertiesWindow("A");
    if (!w) w = OpenReady("A");
    dynamic_cast<TestPage*>(w->Pages()[0])->changed = c.changed;
    w->Close();
    lh::test::Pump(100ms);
    EXPECT_EQ(!asked.empty(), c.asked);
    if (c.asked) {
      EXPECT_EQ(asked[0],
                "Close Window ...|Some of the settings have changed since you opened this window!\t\nDo you want to "
                "apply these settings to the device?");
    }
    EXPECT_EQ(FindPropertiesWindow("A") == nullptr, c.closed);
    EXPECT_EQ(globals.DeviceTable.IsPropertiesWindowOpen("A"), !c.closed);
    EXPECT_EQ(applied, c.applied);
  }
}

TEST_F(PropertiesTest, ASilentDeviceFreezesNeitherTheMainLoopNorOtherWindows) {
  // The first device answers after 20 s; the HTTP session gives up after 3 s.
  StartDevices({"version=Calvorin 10.2;slow_ms=20000", "version=V4.12"});
  MakeWindows();
  AddDevice("Silent", DeviceKind::DeviceServer, Address(1), "Calvorin 10.2");
  AddDevice("Other", DeviceKind::DeviceServer, Address(2), "V4.12");

  // The stand-in for the main window: a timer that polls and a window that repaints.
  wxFrame main(nullptr, wxID_ANY, "main");
  main.Show();
  int paints = 0;
  main.Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(&main);
    ++paints;
  });
  wxTimer poll;
  int ticks = 0;
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
    ++ticks;
    main.Refresh();
  });
  poll.Start(20);

  last = std::chrono::steady_clock::now();
  longest = {};
  CDeviceDlg* silent = windows->Open("Silent", false);
  CDeviceDlg* other = OpenReady("Other");
  EXPECT_TRUE(other->Ready());
  ticks = paints = 0;
  // The timer goes on and the window repaints while the silent device keeps its window waiting
  // (how fast: properties_window_bench).
  EXPECT_TRUE(lh::test::PumpUntil([&] { return ticks >= 20 && paints >= 5; }, 10s)) << ticks << " " << paints;
  EXPECT_FALSE(silent->Ready());
  // A loop that waited for the device would stand still until the HTTP session gives up.
  EXPECT_LT(longest, 2s);
  // The other window still answers while the first waits.
  PostRegisteredMessage(other, msg::kHideApplyUndo);
  lh::test::Pump(100ms);
  EXPECT_FALSE(other->Button(CDeviceDlg::kApply)->IsShown());

  // Closing the waiting window does not wait; the console's close waits for its work.
  const auto before = std::chrono::steady_clock::now();
  silent->Close();
  lh::test::Pump(50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(FindPropertiesWindow("Silent"), nullptr);
  EXPECT_EQ(windows->RunningWork(), 1u);
  windows->CloseAllProperties(10s);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return PropertiesWindows().empty(); }, 2s));
  lh::test::PumpUntil([&] { return windows->RunningWork() == 0; }, 2s);
  EXPECT_EQ(windows->RunningWork(), 0u);
  poll.Stop();
}

TEST_F(PropertiesTest, TheWebPageShowsTheDevicesPagesAndMovesBackAndForward) {
  StartDevices({"version=Calvorin 10.2;ports=4"});
  MakeWindows();
  AddDevice("Web", DeviceKind::DeviceServer, Address(1), "Calvorin 10.2");
  CDeviceDlg* w = OpenReady("Web");
  w->SetSize(900, 640);
  ASSERT_EQ(Captions(*w).back(), "Web Interface");
  w->Sheet()->SetSelection(w->Pages().size() - 1);
  lh::test::Pump(100ms);
  // The browser's buttons replace the regular ones while the page is active.
  EXPECT_TRUE(w->Button(CDeviceDlg::kBack)->IsShown());
  EXPECT_TRUE(w->Button(CDeviceDlg::kForward)->IsShown());
  EXPECT_FALSE(w->Button(CDeviceDlg::kApply)->IsShown());
  EXPECT_FALSE(w->Button(CDeviceDlg::kHelp)->IsShown());
  EXPECT_EQ(w->HelpContext(), 296);
  wxWebView* view = w->WebPage()->Browser();
  ASSERT_NE(view, nullptr);
  const std::string home = "http://" + Address(1) + "/";
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !view->IsBusy() && view->GetCurrentURL() == home; }, 20s))
      << view->GetCurrentURL();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return view->GetCurrentTitle() == "Device " + Address(1); }, 10s));
  lh::test::Pump(500ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-web-page.png"));

  view->LoadURL("http://" + Address(1) + "/status.html");
  ASSERT_TRUE(lh::test::PumpUntil([&] { return view->GetCurrentTitle() == "Port status"; }, 10s));
  const auto click = [&](int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(w->Button(id));
    w->Button(id)->GetEventHandler()->ProcessEvent(e);
  };
  click(CDeviceDlg::kBack);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return view->GetCurrentTitle() == "Device " + Address(1); }, 10s));
  click(CDeviceDlg::kForward);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return view->GetCurrentTitle() == "Port status"; }, 10s));

  // Leaving the page brings the regular buttons back; the browser is not navigated again.
  w->Sheet()->SetSelection(0);
  lh::test::Pump(100ms);
  EXPECT_FALSE(w->Button(CDeviceDlg::kBack)->IsShown());
  EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsShown());
  const int homeLoads = Requests("/");
  w->Sheet()->SetSelection(w->Pages().size() - 1);
  lh::test::Pump(300ms);
  EXPECT_EQ(Requests("/"), homeLoads);
  EXPECT_EQ(w->WebPage()->Browser(), view);
}

TEST_F(PropertiesTest, ASwitchsWebPageOpensTheOutsideBrowserAndReturnsToGeneral) {
  StartDevices({"version=V4.12"});
  MakeWindows();
  AddDevice("Sw", DeviceKind::ManagedSwitch, Address(1), "3.1");
  CDeviceDlg* w = OpenReady("Sw");
  ASSERT_EQ(Captions(*w), (std::vector<std::string>{"General", "Web Interface"}));
  w->Sheet()->SetSelection(1);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return w->Sheet()->GetSelection() == 0; }, 2s));
  EXPECT_EQ(outside, std::vector<std::string>{"HTTP://" + Address(1)});
  EXPECT_EQ(w->WebPage()->Browser(), nullptr);
  EXPECT_EQ(w->HelpContext(), 320);
}

// Without a browser the desktop's opener gets the switch's address; when it opens nothing, a
// box says so in its words.
TEST_F(PropertiesTest, ASwitchsWebPageThatNothingOpensIsTold) {
  StartDevices({"version=V4.12"});
  DesktopWithoutBrowser desktop(dir.Path().string());
  const FailingOpenerOnPath& opener = desktop.Opener();
  PropertiesDeps deps = Deps();
  deps.openOutside = nullptr;  // the real outside browser
  windows = std::make_unique<CPropertiesWindows>(std::move(deps));
  AddDevice("Sw", DeviceKind::ManagedSwitch, Address(1), "3.1");
  CDeviceDlg* w = OpenReady("Sw");
  w->Sheet()->SetSelection(1);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }, 10s)) << opener.Calls();
  EXPECT_EQ(opener.Calls(), "http://" + Address(1) + "\n");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_EQ(boxes.boxes[0].text.rfind("Unable to open the Web Interface:", 0), 0u) << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find(std::string(FailingOpenerOnPath::kComplaint) + "http://" + Address(1)),
            std::string::npos)
      << boxes.boxes[0].text;
  EXPECT_EQ(w->Sheet()->GetSelection(), 0);
}

TEST_F(PropertiesTest, TheWebPageTrustsADevicesKeyOnFirstUseAndRefusesAChangedOne) {
  StartDevices({"version=V4.12;secure=1", "version=V4.12;secure=1"});
  MakeWindows();
  AddDevice("First", DeviceKind::OtherHardware, Address(1), "1.0");
  AddDevice("Changed", DeviceKind::OtherHardware, Address(2), "1.0");
  globals.DeviceTable.ModifyNode("First", [](DeviceRecord& r) { r.Status = DeviceStatus::OnLineSecured; });
  globals.DeviceTable.ModifyNode("Changed", [](DeviceRecord& r) { r.Status = DeviceStatus::OnLineSecured; });
  // Another key was trusted for the second device before.
  ASSERT_EQ(pins->Check(Address(2), 443, std::string(64, 'a')), CertPinStore::Verdict::FirstUse);

  for (const char* name : {"First", "Changed"}) {
    CDeviceDlg* w = OpenReady(name);
    ASSERT_EQ(w->WebPage()->Address().rfind("HTTPS://", 0), 0u) << w->WebPage()->Address();
    w->Sheet()->SetSelection(w->Pages().size() - 1);
  }
  wxWebView* first = FindPropertiesWindow("First")->WebPage()->Browser();
  wxWebView* changed = FindPropertiesWindow("Changed")->WebPage()->Browser();
  ASSERT_TRUE(first && changed);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return first->GetCurrentTitle() == "Device " + Address(1); }, 20s))
      << first->GetCurrentTitle();
  EXPECT_EQ(pins->Stored(Address(1), 443).size(), 64u);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return !notices.refused.empty(); }, 20s));
  EXPECT_EQ(notices.refused, std::vector<std::string>{Address(2)});
  lh::test::Pump(1s);
  EXPECT_NE(changed->GetCurrentTitle(), "Device " + Address(2));
  EXPECT_EQ(pins->Stored(Address(2), 443), std::string(64, 'a'));

  // Another port of the device's host is not the device's page: its certificate is neither
  // pinned nor allowed, and WebKit's own refusal stands.
  const std::string other = dir.File("other");
  lh::test::RunChecked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/CN=other", "-days", "2", "-keyout", other + ".key", "-out", other + ".crt"});
  std::ofstream(dir.File("other.html")) << "<html><head><title>Other service</title></head></html>";
  topo.Keep(devNs->Spawn({"sh", "-c",
                          "cd '" + dir.Path().string() + "' && exec openssl s_server -WWW -accept " + Address(1) +
                              ":8443 -cert other.crt -key other.key"},
                         dir.File("s_server.log")));
  ASSERT_TRUE(
      lh::test::PumpUntil([&] { return ReadFile(dir.File("s_server.log")).find("ACCEPT") != std::string::npos; }, 10s));
  first->LoadURL(wxString::FromUTF8("https://" + Address(1) + ":8443/other.html"));
  lh::test::PumpUntil([&] { return first->GetCurrentTitle() == "Other service"; }, 5s);
  EXPECT_NE(first->GetCurrentTitle(), "Other service") << first->GetCurrentURL();
  EXPECT_EQ(pins->Stored(Address(1), 8443), "");
}

}  // namespace
}  // namespace lh::console::test
