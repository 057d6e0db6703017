// The main window's Properties command: it opens a window per selected device, flashes an
// open one instead of opening a second, and closing the console closes the windows.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "modal_answers.hpp"
#include "properties_env.hpp"
#include "screen_pixels.hpp"

#include "core/base/string_table.hpp"
#include "core/table/session_file.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "properties/web_control_page.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"
#include "xvfb.hpp"

#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

// From <gdk/gdkx.h>, whose X11 macros (Status, Above ...) would clash with the console's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace lh::console::test {
namespace {

class PropertiesCommandTest : public PropertiesEnv {
 protected:
  void SetUp() override {
    PropertiesEnv::SetUp();
    std::filesystem::copy_file(std::string(LH_MAINWINDOW_FIXTURES) + "/LTHDCfg.ini", dir.File("LTHDCfg.ini"));
  }

  void TearDown() override {
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    lh::test::Pump(50ms);
    SetPropertiesOpener(nullptr);
    PropertiesEnv::TearDown();
  }

  void WriteSession(const std::vector<DeviceRecord>& rows) {
    CUIStruct maker;
    for (const DeviceRecord& r : rows) ASSERT_GE(maker.AddDeviceNode(r), 0);
    ASSERT_EQ(maker.SaveSession(dir.File("LTHDDefSes.lhsx")), 1);
  }

  static DeviceRecord Row(const std::string& name, const std::string& ip, int status) {
    DeviceRecord r;
    r.Name = name;
    r.Kind = DeviceKind::DeviceServer;
    r.ParentName = "ROOT";
    r.Status = status;
    r.ModelCode = "KT-2400";
    r.IpAddress = ip;
    r.SubnetMask = "255.255.255.0";
    r.MacAddress = "00:C0:4E:10:20:" + ip.substr(ip.rfind('.') + 1);
    r.SoftwareVersion = "Calvorin 10.2";
    r.InUse = 1;
    return r;
  }

  // realQuestions: the frame asks through its own boxes, as the console does.
  CMainFrame* StartFrame(bool realQuestions = false) {
    MainFrameDeps deps;
    deps.library = &library;
    deps.files = &files;
    deps.bus = &bus;
    deps.boxes = &boxes;
    if (!realQuestions) deps.askYesNo = [](const std::string&, const std::string&) { return true; };
    deps.libraryPaths = {dir.File("libLHLib.so")};
    deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
    deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
    deps.timings.splashMs = 50;
    deps.timings.startupWait = 0ms;
    deps.timings.restartWait = 0ms;
    deps.timings.closeRetryMs = 50;
    auto* frame = new CMainFrame(globals, std::move(deps));
    EXPECT_TRUE(frame->OnCreate());
    frame->Show();
    frame->SetCurrentFolder("ROOT");
    frame->Core().OnRegisteredMessage({"Update the User Interface", 0, 0});
    lh::test::Pump(200ms);
    return frame;
  }

  // Properties windows with the console's own pages and boxes, opened by the main window.
  void MakeRealWindows() {
    PropertiesDeps d = Deps();
    d.pages = DefaultFamilyPages();
    d.boxes = &realBoxes;
    windows = std::make_unique<CPropertiesWindows>(d);
    SetPropertiesOpener(windows.get());
  }

  CallLog log;
  WxMessageBoxService realBoxes;
  FakeLibrary library{log};
  FakeFiles files{log};
};

TEST_F(PropertiesCommandTest, PropertiesOpensOneWindowPerSelectedDeviceAndFlashesAnOpenOne) {
  StartDevices({"version=Calvorin 10.2;ports=2", "version=Calvorin 10.2;ports=2"});
  WriteSession({Row("Press 7", Address(1), DeviceStatus::OnLine), Row("Oven 2", Address(2), DeviceStatus::OffLine)});
  globals.Settings.EnableLogging = 1;
  globals.Settings.LogApplicationEvents = 1;
  MakeWindows();
  SetPropertiesOpener(windows.get());
  CMainFrame* frame = StartFrame();
  CLHListView* list = frame->Views().list;
  ASSERT_EQ(list->Rows().size(), 2u);
  list->SetFocus();
  list->SelectRows({0, 1});
  ASSERT_EQ(list->SelectedNames().size(), 2u);

  frame->PostCommand(cmd::kProperties);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return PropertiesWindows().size() == 2 && PropertiesWindows()[1]->Ready(); }));
  CDeviceDlg* press = FindPropertiesWindow("Press 7");
  CDeviceDlg* oven = FindPropertiesWindow("Oven 2");
  ASSERT_TRUE(press && oven);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return press->Ready(); }));
  EXPECT_EQ(press->ConfigStyle(), 3);
  EXPECT_EQ(press->GetTitle(), "Press 7 - Properties");
  press->Raise();
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-from-main-window.png"));

  // Again, with one row: the open window comes forward, no second one is made.
  list->SetFocus();
  list->UnselectAll();
  for (std::size_t i = 0; i < list->Rows().size(); ++i)
    if (list->Rows()[i].cells[0] == "Oven 2") list->SelectRows({static_cast<int>(i)});
  ASSERT_EQ(list->SelectedNames(), std::vector<std::string>{"Oven 2"});
  frame->PostCommand(cmd::kProperties);
  lh::test::Pump(300ms);
  EXPECT_EQ(PropertiesWindows().size(), 2u);
  EXPECT_EQ(globals.FlashTargetName, "Oven 2");
  EXPECT_EQ(oven->FlashCount(), 1);
  EXPECT_EQ(press->FlashCount(), 0);
  const std::string events = ReadFile(dir.File("LTHDLog.lhl"));
  EXPECT_NE(events.find("Opening device properties window for device \"Press 7\""), std::string::npos);
  EXPECT_NE(events.find("Opening device properties window for device \"Oven 2\""), std::string::npos);
  // Only the device that is on line is refreshed first.
  EXPECT_NE(events.find("Refreshing device \"Press 7\""), std::string::npos);
  EXPECT_EQ(events.find("Refreshing device \"Oven 2\""), std::string::npos);

  // Closing the console closes every properties window.
  frame->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 5s));
  EXPECT_TRUE(lh::test::PumpUntil([] { return PropertiesWindows().empty(); }, 2s));
  EXPECT_EQ(windows->RunningWork(), 0u);
}

// The window manager the harness runs on the test's display, as the user has one: it raises a
// dialog's owner with it and gives the focus back to the owner when the dialog closes.
class WindowManager {
 public:
  bool Running() const { return lh::test::RunningWindowManager() == "Openbox"; }
  // The managed windows, bottom to top.
  static std::vector<unsigned long> Stacking() {
    std::string out;
    if (lh::test::Run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &out) != 0) return {};
    std::vector<unsigned long> ids;
    const std::size_t hash = out.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(out.substr(hash + 1));
    for (std::string id; std::getline(in, id, ',');) {
      const std::size_t hex = id.find("0x");
      if (hex != std::string::npos) ids.push_back(std::stoul(id.substr(hex), nullptr, 16));
    }
    return ids;
  }
  // The window the window manager gives the focus to.
  static unsigned long Active() {
    std::string out;
    if (lh::test::Run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, &out) != 0) return 0;
    const std::size_t hex = out.find("0x");
    return hex == std::string::npos ? 0 : std::stoul(out.substr(hex), nullptr, 16);
  }
  static unsigned long Id(wxWindow* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(w->GetHandle())); }
  // Whether a is stacked above b.
  static bool StackedOver(wxWindow* a, wxWindow* b) {
    const std::vector<unsigned long> ids = Stacking();
    const auto at = [&](wxWindow* w) { return std::find(ids.begin(), ids.end(), Id(w)) - ids.begin(); };
    return at(a) > at(b);
  }
};

// Save Settings to a File from a properties window, under a window manager: the chooser, the
// field selection and the box belong to the properties window, the main window stays below it,
// and the focus comes back to it.
TEST_F(PropertiesCommandTest, SaveSettingsDialogsBelongToThePropertiesWindowAndGiveTheFocusBack) {
  StartDevices({"version=Calvorin 10.2;ports=2"});
  WriteSession({Row("Press 7", Address(1), DeviceStatus::OnLine)});
  MakeRealWindows();
  CMainFrame* frame = StartFrame();
  CDeviceDlg* press = OpenReady("Press 7");
  ASSERT_NE(press, nullptr);
  WindowManager wm;
  ASSERT_TRUE(wm.Running()) << "no openbox on the display";
  ASSERT_TRUE(lh::test::PumpUntil([&] { return press->IsShownOnScreen() && WindowManager::Stacking().size() >= 2; }));
  // Save Settings to a File shows with the Software Settings page.
  press->Sheet()->SetSelection(1);
  wxWindow* save = press->FindWindow(CDeviceDlg::kSave);
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return save->IsShownOnScreen() && save->IsEnabled(); }));
  lh::test::Pump(300ms);

  std::vector<wxWindow*> parents;
  bool mainBelowDuringSelection = false;
  lh::test::ModalAnswers answers;
  answers.Then(lh::test::ModalAnswers::While([&](wxDialog& chooser) {
    parents.push_back(chooser.GetParent());
    lh::test::ModalAnswers::Press(wxID_CANCEL)(chooser);
  }));
  // The user clicks Save Settings to a File.
  const auto click = [&] {
    wxUIActionSimulator sim;
    sim.MouseMove(save->GetScreenRect().GetPosition() + wxPoint(save->GetSize().x / 2, save->GetSize().y / 2));
    sim.MouseClick();
  };
  click();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Waiting() == 0 && answers.Seen().size() == 1; }, 10s));
  lh::test::Pump(300ms);

  // Again, a file chosen this time: the field selection (nothing picked) and its warning box.
  answers.Then(lh::test::ModalAnswers::ChooseFile(dir.File("press")))
      .Then(lh::test::ModalAnswers::While([&](wxDialog& selection) {
        parents.push_back(selection.GetParent());
        mainBelowDuringSelection = WindowManager::StackedOver(press, frame);
        EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-save-settings-selection.png"));
        lh::test::ModalAnswers::Press(wxID_OK)(selection);
      }))
      .Then(lh::test::ModalAnswers::While([&](wxDialog& box) {
        parents.push_back(box.GetParent());
        EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-save-settings-box.png"));
        lh::test::ModalAnswers::Press(wxID_OK)(box);
      }));
  click();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Waiting() == 0 && answers.Seen().size() == 4; }, 10s));
  EXPECT_EQ(answers.Seen()[2].title, "Save Configuration ...");
  EXPECT_EQ(answers.Seen()[3].title, "Save Settings to a File ...");
  EXPECT_EQ(parents, (std::vector<wxWindow*>{press, press, press}));
  EXPECT_TRUE(mainBelowDuringSelection);

  // The focus comes back to the properties window, still above the main window.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return WindowManager::Active() == WindowManager::Id(press); }, 5s))
      << std::hex << WindowManager::Active() << " main " << WindowManager::Id(frame) << " properties "
      << WindowManager::Id(press);
  EXPECT_TRUE(WindowManager::StackedOver(press, frame));
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/properties-after-save-settings.png"));
}

// The main window's own dialogs while properties windows are open, one of them showing its
// device's web page, under the window manager: each is drawn, not left one colour (black).
TEST_F(PropertiesCommandTest, MainWindowDialogsAreDrawnWhilePropertiesWindowsAreOpen) {
  StartDevices({"version=Calvorin 10.2;ports=2", "version=Calvorin 10.2;ports=2"});
  DeviceRecord lineSwitch = Row("Line switch", "0.0.0.0", DeviceStatus::OnLine);
  lineSwitch.Kind = DeviceKind::ManagedSwitch;
  lineSwitch.ModelCode = "";
  WriteSession(
      {Row("Press 7", Address(1), DeviceStatus::OnLine), Row("Oven 2", Address(2), DeviceStatus::OffLine), lineSwitch});
  MakeRealWindows();
  CMainFrame* frame = StartFrame(/*realQuestions=*/true);
  ASSERT_TRUE(WindowManager().Running()) << "no openbox on the display";
  CDeviceDlg* press = OpenReady("Press 7");
  CDeviceDlg* lineSwitchWindow = OpenReady("Line switch");
  ASSERT_TRUE(press && lineSwitchWindow);
  // The web page live in the device server's window.
  int web = -1;
  for (std::size_t i = 0; i < press->Pages().size(); ++i)
    if (press->Pages()[i]->Caption() == "Web Interface") web = static_cast<int>(i);
  ASSERT_GE(web, 0);
  press->Raise();
  press->Sheet()->SetSelection(web);
  EXPECT_TRUE(lh::test::PumpUntil([&] { return Requests("/") > 0; }, 10s)) << "the web view asked for no page";
  ASSERT_TRUE(lh::test::PumpUntil([&] { return press->WebPage()->IsShownOnScreen(); }));
  lh::test::Pump(500ms);

  // Oven 2, which has no properties window, selected in the main window's list.
  CLHListView* list = frame->Views().list;
  frame->Raise();
  list->SetFocus();
  for (std::size_t i = 0; i < list->Rows().size(); ++i)
    if (list->Rows()[i].cells[0] == "Oven 2") list->SelectRows({static_cast<int>(i)});
  ASSERT_EQ(list->SelectedNames(), std::vector<std::string>{"Oven 2"});
  lh::test::Pump(200ms);

  const struct {
    int command;
    std::string title;
    int answer;  // No at Confirm Delete: nothing is deleted
    std::string shot;
  } cases[] = {
      {cmd::kAbout, "About Lanterhold", wxID_OK, "about"},
      {cmd::kDelete, "Confirm Delete....", wxID_NO, "confirm-delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    wxMenuItem* item = frame->GetMenuBar()->FindItem(cmd::ToWx(c.command));
    ASSERT_NE(item, nullptr);
    item->GetMenu()->UpdateUI(frame);
    ASSERT_TRUE(item->IsEnabled());
    wxRect rect;
    int light = 0, dark = 0;
    std::set<unsigned> colours;
    lh::test::ModalAnswers answers;
    answers.Then(lh::test::ModalAnswers::While([&](wxDialog& dialog) {
      GdkWindow* drawn = gtk_widget_get_window(dialog.GetHandle());
      ASSERT_NE(drawn, nullptr);
      gdk_window_get_origin(drawn, &rect.x, &rect.y);
      rect.width = gdk_window_get_width(drawn);
      rect.height = gdk_window_get_height(drawn);
      const auto lightFace = [&] { return lh::test::CountScreenPixels(rect, lh::test::IsLightFace); };
      // Given a moment to draw itself; a dialog left black stays so.
      lh::test::PumpUntil([&] { return lightFace() > rect.width * rect.height / 2; }, 3s);
      lh::test::Pump(200ms);
      EXPECT_TRUE(
          lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/main-window-dialog-over-properties-" + c.shot + ".png"));
      light = lightFace();
      dark = lh::test::CountScreenPixels(rect, lh::test::IsDarkText);
      lh::test::CountScreenPixels(rect, [&](unsigned r, unsigned g, unsigned b) {
        colours.insert(r << 16 | g << 8 | b);
        return false;
      });
      lh::test::ModalAnswers::Press(c.answer)(dialog);
    }));
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, item->GetId()));
    ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Seen().size() == 1 && answers.Waiting() == 0; }, 10s));
    lh::test::Pump(200ms);
    EXPECT_EQ(answers.Titles(), std::vector<std::string>{c.title});
    ASSERT_GT(rect.width * rect.height, 0);
    EXPECT_GT(colours.size(), 10u) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    EXPECT_GT(light, rect.width * rect.height / 2);
    EXPECT_GT(dark, 20);
  }
  EXPECT_GE(globals.DeviceTable.FindNodeIndex("Oven 2"), 0);
  EXPECT_EQ(PropertiesWindows().size(), 2u);
}

}  // namespace
}  // namespace lh::console::test
