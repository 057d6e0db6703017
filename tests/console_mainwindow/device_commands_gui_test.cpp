// The main window's device commands and the enabling of its toolbar and menus, under Xvfb on
// the fixture session. Devices answer through a recording family layer; boxes and dialogs
// are answered by the test.
#include "device_commands_fakes.hpp"
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "test_frame.hpp"
#include "views_test_util.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/family_layers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "desktop_opener.hpp"
#include "mainwindow/command_dialogs.hpp"
#include "mainwindow/device_commands.hpp"
#include "mainwindow/main_frame.hpp"
#include "message_bus.hpp"
#include "shared/gui_helpers.hpp"
#include "shared/properties_opener.hpp"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

using namespace lh::console::views_test;
namespace fs = std::filesystem;

// The device servers' layer: reboots answer from a table and are recorded.
class RecordingServers : public DeviceServerFamily {
 public:
  int LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int, std::vector<std::string>*,
                               std::vector<std::string>*) override {
    // Recorded before the answer is chosen, so the list also shows the attempts that fail. A
    // device without an entry in the table answers 0.
    loaded.push_back(name + "<" + path);
    return loadAnswers.count(name) ? loadAnswers[name] : 0;
  }
  int SaveDeviceConfigToFile(const std::string& name, const std::string& path) override {
    saved.push_back(name + ">" + path);
    return saveAnswer;
  }
  int RebootDevice(const std::string& name) override {
    rebooted.push_back(name);
    // The tests use 1 for a reboot the device accepted; 0, also the answer for a device not in the
    // table, ends as "Failed to reboot".
    return answers.count(name) ? answers[name] : 0;
  }
  int RefreshDevice(const std::string& name, int storedIp) override {
    // The suffix makes a refresh on the main thread visible: a test that expects plain "Pump
    // [A]/1" also proves that the call came from a worker.
    refreshed.push_back(name + "/" + std::to_string(storedIp) + (wxIsMainThread() ? " on the main thread" : ""));
    // The hook runs after the recording and may throw, which stands for a device layer that fails
    // halfway.
    if (duringRefresh) duringRefresh();
    return refreshAnswer;
  }

  std::map<std::string, int> answers;
  std::vector<std::string> rebooted;
  std::map<std::string, int> loadAnswers;
  std::vector<std::string> loaded;
  int saveAnswer = 0;
  std::vector<std::string> saved;
  std::vector<std::string> refreshed;
  int refreshAnswer = 0;
  std::function<void()> duringRefresh;
};

// Worker side: the text of the wait window the main thread shows now, asked of the main thread
// (which must not be blocked meanwhile).
// With a path, the screen is saved there too.
std::string WaitWindowTextSeenFromWorker(const std::string& screenshot = {}) {
  // Shared with the queued call, because this function can give up after five seconds while the
  // call is still waiting. The promise must then still exist when the main thread gets to it.
  auto text = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = text->get_future();
  // Windows may only be touched on the main thread, so the question is queued there and runs once
  // that thread handles events again.
  wxTheApp->CallAfter([text, screenshot] {
    if (!screenshot.empty()) lh::test::SaveScreenshot(screenshot);
    std::string shown = "(none)";
    for (wxWindow* w : wxTopLevelWindows) {
      if (auto* wait = dynamic_cast<CPleaseWaitDlg*>(w); wait && wait->IsShown()) shown = wait->GetText().utf8_string();
    }
    text->set_value(shown);
  });
  // Without a limit, a main thread that waits for the worker without handling events would leave
  // both waiting for each other. The text returned instead makes the comparison in the test fail.
  if (answer.wait_for(5s) != std::future_status::ready) return "(main thread blocked)";
  return answer.get();
}

// Runs a real main window over a fake library, fake files and a recording device layer. Tests
// choose rows or tree items with mouse clicks, run a command by its id and then look at the fakes,
// the list cells, the status bar and the event log. The dialogs and message boxes are answered at
// once, so no command stops to wait for a user.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the paths below are asked for, so that the session and settings files land in
    // this test's own folder.
    SetProgramDataFolder(dir.Path().string());
    WriteFixtureSession(GetProgramPath(kDefaultSessionName));
    WriteFile(GetProgramPath("LTHDCfg.ini"), "[SETTINGS]\nShowDefaultApps=0\n");
    WireConsoleGlobals(globals, &boxes);
    SetHelperMessageBoxes(&boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    fs::create_directories(dir.File("bin"));
    fs::create_directories(dir.File("path"));

    MainFrameDeps deps = TestFrameDeps(library, files, bus, boxes);
    deps.dialogs = &dialogs;
    // Neither folder holds a putty yet. A test writes a recorder into "bin" for the program
    // folder's client or into "path" for the one found on PATH.
    deps.builtInPrograms.programFolder = dir.File("bin");
    deps.builtInPrograms.telnetClient = dir.File("path/putty");
    frame = new CMainFrame(globals, std::move(deps));
    ShowTestFrame(frame);
    // A failed ASSERT inside ShowTestFrame only leaves that helper, so the failure has to be
    // checked here before the window is used.
    if (HasFatalFailure()) return;
    // The device commands belong to the frame, so their dialogs can be replaced only after it has
    // been built.
    frame->DeviceCommands().SetDialogs(&telnet);
    FamilyLayers layers;
    layers.deviceServers = &servers;
    globals.DeviceTable.SetFamilyLayers(layers);
    tree = frame->Views().tree;
    list = frame->Views().list;
    ASSERT_TRUE(tree && list);
    globals.Settings.EnableLogging = 1;
    globals.Settings.LogApplicationEvents = 1;
    globals.EventLog.SetFileName(dir.File("events.lhl"));
    // Selecting the folder fills the list with its devices and leaves the tree as the active view,
    // which is where each test starts.
    ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Hall A"));
    lh::test::Pump(100ms);
  }
  void TearDown() override {
    globals.DeviceTable.SetFamilyLayers({});
    // The instance is asked for instead of using the frame member, because a test may have closed
    // the window already and the member would then point to a deleted object.
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    // Destroy only schedules the deletion of a top-level window. Handling events here lets it
    // happen while the table, bus and fakes that the window uses still exist.
    lh::test::Pump(50ms);
    SetHelperMessageBoxes(nullptr);
    SetProgramDataFolder("");
  }

  void Command(int id) { RunFrameCommand(*frame, id); }
  int RowOf(const std::string& name) { return ListRowOf(*list, name); }
  void SelectRows(const std::vector<std::string>& names) {
    // The first click has no modifier and replaces the old selection; the others hold Ctrl and add
    // to it. Names must be in the list, or row 0 is clicked.
    for (std::size_t i = 0; i < names.size(); ++i)
      Click(ListCellPoint(*list, RowOf(names[i]), 1), i == 0 ? 0 : wxMOD_CONTROL);
    lh::test::Pump(100ms);
    // These checks end only this helper, not the test that called it. They catch a click that
    // missed its row before a command is run on the wrong devices.
    ASSERT_EQ(frame->ActiveView(), list);
    ASSERT_EQ(list->SelectedNames().size(), names.size());
  }
  // The toolbar button and the main menu's item, after the idle updates ran.
  bool ToolOn(int id) {
    // Enabling is normally worked out in idle time. Forcing the update makes the answer fit the
    // present selection rather than the last idle moment.
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return frame->ToolBar()->GetToolEnabled(cmd::ToWx(id));
  }
  bool MenuOn(int id) {
    frame->DoMenuUpdates();
    return frame->GetMenuBar()->IsEnabled(cmd::ToWx(id));
  }
  // Column 5 holds the status text and column 2, used by other tests, the address. The row is
  // looked up anew on each call because rows can move when the list is rebuilt.
  std::string Status(const std::string& name) { return list->Rows()[RowOf(name)].cells[5]; }
  static int WaitWindows() {
    int n = 0;
    // A window that has been told to destroy itself can stay in the list until the next idle time,
    // so it is not counted.
    for (wxWindow* w : wxTopLevelWindows) n += dynamic_cast<CPleaseWaitDlg*>(w) != nullptr && !w->IsBeingDeleted();
    return n;
  }
  bool Logged(const std::string& text) { return ReadFile(dir.File("events.lhl")).find(text) != std::string::npos; }

  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  // Declared before the library and the files, which are constructed with it; members are
  // initialised in the order of their declaration.
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  YesDialogs dialogs;
  FakeDeviceDialogs telnet;
  RecordingServers servers;
  // Not deleted by the fixture: the window toolkit owns the frame and frees it after Destroy.
  CMainFrame* frame = nullptr;
  CLHTreeView* tree = nullptr;
  CLHListView* list = nullptr;
};

TEST_F(DeviceCommandsTest, SelectionDrivesToolbarAndMenuEnabling) {
  // The tree is active on a folder: nothing to reboot, and the folder has no properties.
  ASSERT_EQ(frame->ActiveView(), tree);
  EXPECT_FALSE(ToolOn(cmd::kReboot));
  EXPECT_FALSE(ToolOn(cmd::kProperties));
  EXPECT_FALSE(MenuOn(cmd::kChangeDetectionType));
  EXPECT_TRUE(MenuOn(cmd::kAddDevice));

  // One device server in the list.
  SelectRows({"Pump [A]"});
  EXPECT_TRUE(ToolOn(cmd::kReboot));
  EXPECT_TRUE(ToolOn(cmd::kUploadFirmware));
  EXPECT_TRUE(ToolOn(cmd::kProperties));
  EXPECT_TRUE(MenuOn(cmd::kChangeDetectionType));
  EXPECT_TRUE(MenuOn(cmd::kTelnetSsh));
  // Assigning several addresses needs more than one device, so it stays off here and comes on for
  // the two device servers further down.
  EXPECT_FALSE(MenuOn(cmd::kAssignMultipleIp));
  EXPECT_FALSE(MenuOn(cmd::kAddDevice));
  EXPECT_FALSE(MenuOn(cmd::kTrackerOn));

  // A device server and a switch: two kinds.
  SelectRows({"Pump [A]", "Line switch"});
  EXPECT_FALSE(ToolOn(cmd::kReboot));
  EXPECT_FALSE(ToolOn(cmd::kUploadFirmware));
  EXPECT_FALSE(MenuOn(cmd::kChangeDetectionType));
  EXPECT_FALSE(MenuOn(cmd::kTelnetSsh));
  // Properties stays on for a mixed selection, unlike the commands that need all the chosen
  // devices to be of one kind.
  EXPECT_TRUE(ToolOn(cmd::kProperties));
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/device-commands-two-kinds.png"));

  // Two device servers: one kind again.
  SelectRows({"Pump [A]", "Press 2"});
  EXPECT_TRUE(ToolOn(cmd::kReboot));
  EXPECT_TRUE(MenuOn(cmd::kChangeDetectionType));
  EXPECT_TRUE(MenuOn(cmd::kAssignMultipleIp));

  // One device whose capability byte has 0x08: no reboot, no upload.
  ASSERT_TRUE(globals.DeviceTable.ModifyNode("Pump [A]", [](DeviceRecord& r) { r.CapabilityFlags = 0x08; }));
  SelectRows({"Pump [A]"});
  EXPECT_FALSE(ToolOn(cmd::kReboot));
  EXPECT_FALSE(ToolOn(cmd::kUploadFirmware));
  EXPECT_TRUE(ToolOn(cmd::kProperties));
}

TEST_F(DeviceCommandsTest, RebootOfTwoRowsSetsTheirStatusCells) {
  // One success and one failure in the same run show that each row gets its own result and that a
  // failure does not stop the loop.
  servers.answers = {{"Pump [A]", 1}, {"Press 2", 0}};
  // Taken before the command, so that the later comparison shows a row outside the selection was
  // left alone.
  const std::string untouched = Status("Line switch");
  ASSERT_FALSE(untouched.empty());
  SelectRows({"Press 2", "Pump [A]"});
  Command(cmd::kReboot);
  ASSERT_EQ(dialogs.asked,
            std::vector<std::string>{"Confirm Reboot ...|Are you sure you want to REBOOT the selected device(s)?"});
  EXPECT_EQ(servers.rebooted, (std::vector<std::string>{"Press 2", "Pump [A]"}));
  EXPECT_EQ(Status("Pump [A]"), "Rebooting");
  EXPECT_EQ(Status("Press 2"), "Failed to reboot");
  EXPECT_EQ(Status("Line switch"), untouched);
  EXPECT_TRUE(Logged("User issued the \"Reboot\" command for device \"Pump [A]\""));
  EXPECT_TRUE(Logged("User issued the \"Reboot\" command for device \"Press 2\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneMessages), "");

  // No at the question: nothing is sent.
  dialogs.yes = false;
  // Cleared because the first run left two names in it; only an empty list then proves that
  // nothing was sent.
  servers.rebooted.clear();
  SelectRows({"Press 2", "Pump [A]"});
  Command(cmd::kReboot);
  EXPECT_TRUE(servers.rebooted.empty());
}

// The status cells a command writes leave the user's selection and focus row as they were:
// the commands stay enabled for the next step.
TEST_F(DeviceCommandsTest, RebootKeepsTheSelectionTheFocusRowAndTheCommands) {
  servers.answers = {{"Pump [A]", 1}, {"Press 2", 0}};
  SelectRows({"Press 2", "Pump [A]"});
  const wxDataViewItem focused = list->GetCurrentItem();
  ASSERT_TRUE(focused.IsOk());
  // Remembered by name, not by item, so that the comparison still holds if the rows are made anew
  // while the statuses are written.
  const std::string focusName = list->Rows()[list->RowOf(focused)].name;
  ASSERT_TRUE(ToolOn(cmd::kReboot));
  Command(cmd::kReboot);
  ASSERT_EQ(servers.rebooted, (std::vector<std::string>{"Press 2", "Pump [A]"}));
  EXPECT_EQ(Status("Pump [A]"), "Rebooting");
  EXPECT_EQ(list->SelectedNames(), (std::vector<std::string>{"Press 2", "Pump [A]"}));
  ASSERT_TRUE(list->GetCurrentItem().IsOk());
  EXPECT_EQ(list->Rows()[list->RowOf(list->GetCurrentItem())].name, focusName);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneSelectedCount), "2");
  for (int id : {cmd::kReboot, cmd::kProperties, cmd::kUploadFirmware}) EXPECT_TRUE(ToolOn(id)) << id;
  EXPECT_TRUE(MenuOn(cmd::kAssignMultipleIp));
  EXPECT_TRUE(lh::test::SaveSettledScreenshot(lh::test::ArtifactDir() + "/device-commands-after-reboot.png"));

  // And a second Reboot goes to the same devices.
  servers.rebooted.clear();
  Command(cmd::kReboot);
  EXPECT_EQ(servers.rebooted, (std::vector<std::string>{"Press 2", "Pump [A]"}));
}

TEST_F(DeviceCommandsTest, TelnetStartsTheClientWithItsArgumentVector) {
  const std::string onPath = WriteRecorder(dir.File("path/putty"));
  SelectRows({"Pump [A]"});
  // Read from the list, so the test compares the client's argument with the address that the user
  // sees.
  const std::string host = list->Rows()[RowOf("Pump [A]")].cells[2];
  telnet.choice = DeviceCommandDialogs::TelnetChoice{true, "2222"};
  Command(cmd::kTelnetSsh);
  // The client is a separate process, so its record appears some time after the command has
  // returned.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(onPath + ".args"); }));
  EXPECT_EQ(ReadFile(onPath + ".args"), "-ssh\n" + host + "\n-P\n2222\n");
  EXPECT_TRUE(Logged("Opened a Telnet/SSH Session for device \"Pump [A]\""));

  // A putty in the program folder wins over the one on PATH.
  const std::string own = WriteRecorder(dir.File("bin/putty"));
  telnet.choice = DeviceCommandDialogs::TelnetChoice{false, "23"};
  Command(cmd::kTelnetSsh);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return fs::exists(own + ".args"); }));
  EXPECT_EQ(ReadFile(own + ".args"), "-telnet\n" + host + "\n-P\n23\n");

  // Cancel starts nothing; a client that cannot start shows the box.
  fs::remove(own + ".args");
  telnet.choice.reset();
  Command(cmd::kTelnetSsh);
  // There is no event that says nothing was started, so the test gives a wrongly started client
  // time to leave its record.
  lh::test::Pump(200ms);
  EXPECT_FALSE(fs::exists(own + ".args"));
  EXPECT_TRUE(boxes.boxes.empty());
  // With both recorders gone neither place offers a program, which forces the failure that the box
  // reports.
  fs::remove(own);
  fs::remove(onPath);
  telnet.choice = DeviceCommandDialogs::TelnetChoice{false, "23"};
  Command(cmd::kTelnetSsh);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to open a Telnet/SSH Session!\t\n");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
}

TEST_F(DeviceCommandsTest, UploadListsTheFailedDeviceAndAlwaysUnlocksAndPollsAgain) {
  // An unusual value, so that the check at the end shows the timer was restarted with the setting
  // and not with some fixed interval.
  globals.Settings.PollingInterval = 4000;
  std::vector<std::string> sent;
  std::vector<bool> lockedDuring;
  frame->DeviceCommands().SetUploadCloseDelay(0ms);
  // This function replaces the real transfer and runs on a worker. It returns 1 for success and 0
  // for failure, and an exception must count as a failure of that device too.
  frame->DeviceCommands().SetFirmwareUpload([&](int kind, const std::string& path, const std::string& name) {
    // The lock broadcast reaches this window while the devices are worked on.
    lockedDuring.push_back(WaitOnWorker([&] { return !frame->IsEnabled(); }, 2s));
    sent.push_back(name + "/" + std::to_string(kind) + "/" + path);
    if (name == "Line switch") throw std::runtime_error("lost the switch");
    return name == "Press 2" ? 0 : 1;
  });
  telnet.file = dir.File("fw.vdpk");
  // One kind at a time, as the menu allows: two device servers, then the switch, whose
  // layer throws.
  SelectRows({"Press 2", "Pump [A]"});
  Command(cmd::kUploadFirmware);
  // The box with the outcome comes last, so waiting for it means that the devices have been dealt
  // with and the records can be compared.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(telnet.asked.front(),
            "Please locate the new firmware ...|Firmware (*.vdpk)|*.vdpk|Firmware (*.bin)|*.bin||");
  EXPECT_EQ(telnet.asked.at(1), "Upload Firmware ...|IMPORTANT NOTES :|" + std::to_string(int(BoxIcon::kWarning)));
  // In list order.
  EXPECT_EQ(sent, (std::vector<std::string>{"Press 2/1/" + *telnet.file, "Pump [A]/1/" + *telnet.file}));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Following device(s) failed the upload firmware process: \t\nPress 2\n");
  EXPECT_EQ(boxes.boxes[0].title, "Upload Firmware ...");
  // The unlock is also a broadcast and arrives through the event loop, so it is waited for. Until
  // then the window refuses the clicks of the next selection.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frame->IsEnabled(); }));
  boxes.boxes.clear();
  SelectRows({"Line switch"});
  Command(cmd::kUploadFirmware);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }));
  // The first upload left entries 0 and 1, so the file question of the second is entry 2. For the
  // switch, the filter offers only .bin files.
  EXPECT_EQ(telnet.asked.at(2), "Please locate the new firmware ...|Firmware (*.bin)|*.bin||");
  EXPECT_EQ(sent, (std::vector<std::string>{"Press 2/1/" + *telnet.file, "Pump [A]/1/" + *telnet.file,
                                            "Line switch/4/" + *telnet.file}));
  EXPECT_EQ(lockedDuring, (std::vector<bool>{true, true, true}));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Following device(s) failed the upload firmware process: \t\nLine switch\n");
  // The two device servers were handled by the first upload; their cells must have survived the
  // second one, which dealt only with the switch.
  EXPECT_EQ(Status("Pump [A]"), "Firmware uploaded");
  EXPECT_EQ(Status("Press 2"), "Failed to upload firmware");
  EXPECT_EQ(Status("Line switch"), "Failed to upload firmware");
  EXPECT_TRUE(Logged("User is sending new firmware, \"" + *telnet.file + "\", to device \"Pump [A]\""));
  // Unlocked, polling again, the busy flag free.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return frame->IsEnabled(); }));
  EXPECT_TRUE(frame->TimerRunning());
  EXPECT_EQ(frame->TimerInterval(), 4000);
  // A flag left set after the exception would keep later work from starting, so it is checked
  // after the run that threw.
  EXPECT_EQ(BusyFlag().load(), 0);
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");

  // All received: the information box.
  boxes.boxes.clear();
  SelectRows({"Pump [A]"});
  Command(cmd::kUploadFirmware);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kInformation);
  EXPECT_NE(boxes.boxes[0].text.find("it reads \"ON-LINE\""), std::string::npos);
}

TEST_F(DeviceCommandsTest, CloseDuringUploadWaitsForTheDevicesAndSaysSo) {
  frame->DeviceCommands().SetUploadCloseDelay(0ms);
  bool heldOff = false;
  std::atomic<bool> said = false;
  frame->DeviceCommands().SetFirmwareUpload([&](int, const std::string&, const std::string&) {
    // Queued, because the window has to be closed on the main thread while this function runs on
    // the worker.
    wxTheApp->CallAfter([this] { frame->OnCloseMainFrame(); });
    // True only if the close was noted and yet not carried out: the window must remain as long as
    // a device is being written to.
    heldOff = WaitOnWorker([&] { return frame->Core().ClosePending(); }, 2s) && !frame->Core().Closed();
    // The upload lasts until the window has said it will close after it.
    WaitOnWorker([&] { return said.load(); }, 10s);
    return 1;
  });
  telnet.file = dir.File("fw.vdpk");
  SelectRows({"Pump [A]"});
  // Command does not return until the upload is over, so the message can be seen only from inside.
  // A timer fires in the event loop that runs meanwhile and looks at the pane every 20 ms.
  wxTimer sampler;
  sampler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // The window may be gone by a later tick, so the instance is tested before the frame is
    // touched.
    if (CMainFrame::Instance() &&
        frame->StatusBar()->PaneText(kPaneMessages) == "Closing once the firmware upload has ended ...")
      said = true;
  });
  sampler.Start(20);
  // The upload waits at most 10 seconds for the message, so if it never appears the command still
  // ends and the checks below fail instead of the test hanging.
  Command(cmd::kUploadFirmware);
  sampler.Stop();
  EXPECT_TRUE(heldOff);
  EXPECT_TRUE(said);
  // Once the upload is over the window closes.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return CMainFrame::Instance() == nullptr; }));
  EXPECT_EQ(BusyFlag().load(), 0);
}

TEST_F(DeviceCommandsTest, LoadConfigurationOfAnOldFormatFileShowsTheConverterBox) {
  telnet.file = dir.File("old.dc");
  // -2 is the layer's answer for a file in the old format. Both devices give it, yet the user is
  // expected to see one box, not one for each device.
  servers.loadAnswers = {{"Press 2", -2}, {"Pump [A]", -2}};
  SelectRows({"Press 2", "Pump [A]"});
  Command(cmd::kLoadConfiguration);
  // The warning comes before the file question. Its recorded text is cut after 17 characters,
  // which is why it ends in the middle of a word.
  EXPECT_EQ(telnet.asked.at(0), "Warning ...|Please note: \n- T|" + std::to_string(int(BoxIcon::kWarning)));
  EXPECT_EQ(telnet.asked.at(1), "Load Configuration ...|Device Configuration Files (*.dc)|*.dc|All Files (*.*)|*.*||");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("old format which is no longer supported"), std::string::npos);
  EXPECT_NE(boxes.boxes[0].text.find("\"Convert Ketterly Configuration Files\" under \"File\" menu"),
            std::string::npos);
  EXPECT_EQ(boxes.boxes[0].title, "Load Configuration ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_TRUE(Logged("User issued the \"Load Configuration\" command for device \"Press 2\""));

  // A device that asks for a reboot gets it and shows it; -1 stops the loop at once.
  boxes.boxes.clear();
  servers.loaded.clear();
  // 2 means the settings were taken but need a reboot. -1 means no fields were chosen, which holds
  // for the whole command and not just for one device.
  servers.loadAnswers = {{"Press 2", 2}, {"Pump [A]", -1}};
  servers.answers = {{"Press 2", 1}};
  // A third device server after them in the list.
  globals.DeviceTable.AddDeviceNode(
      Device("Ventilator", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OnLine, "10.0.0.12"));
  // The table was changed directly, so the list has to be rebuilt before the new row can be
  // clicked.
  frame->ViewRefresh().RebuildDeviceList();
  lh::test::Pump(100ms);
  SelectRows({"Press 2", "Pump [A]", "Ventilator"});
  Command(cmd::kLoadConfiguration);
  // Ventilator was selected third, but the -1 from Pump [A] came before its turn, so it is missing
  // here.
  EXPECT_EQ(servers.loaded, (std::vector<std::string>{"Press 2<" + *telnet.file, "Pump [A]<" + *telnet.file}));
  EXPECT_EQ(servers.rebooted, std::vector<std::string>{"Press 2"});
  EXPECT_EQ(Status("Press 2"), "Rebooting");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You didn't select any fields!");
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");
}

TEST_F(DeviceCommandsTest, SaveConfigurationBoxFollowsTheResult) {
  telnet.file = dir.File("pump.dc");
  SelectRows({"Pump [A]"});
  // The three possible answers of the layer, each with its own box: nothing chosen, file written,
  // file not written.
  const std::pair<int, std::string> cases[] = {{-1, "You didn't select any fields!"},
                                               {1, "A Device Configuration file was created for the selected device."},
                                               {0, "Unable to save the Device Configuration file!"}};
  for (const auto& [answer, text] : cases) {
    boxes.boxes.clear();
    servers.saveAnswer = answer;
    // The rows are selected only once, before the loop, so this also shows that saving leaves the
    // selection in place.
    Command(cmd::kSaveConfiguration);
    ASSERT_EQ(boxes.boxes.size(), 1u) << answer;
    EXPECT_EQ(boxes.boxes[0].text, text);
    EXPECT_EQ(boxes.boxes[0].title, "Save Configuration ...");
  }
  EXPECT_EQ(servers.saved.back(), "Pump [A]>" + *telnet.file);
  EXPECT_EQ(telnet.asked.back(),
            "Save Configuration As ...|Device Configuration Files (*.dc)|*.dc|All Files (*.*)|*.*|||dc");
}

TEST_F(DeviceCommandsTest, AssignIpForThreeLocalDevicesSkipsATakenAddressAndStopsBeforeTheBroadcast) {
  CUIStruct& table = globals.DeviceTable;
  table.AddDeviceNode(Device("Drill 3", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OnLine, "10.0.0.11"));
  // Another device already has the start address's next one.
  ASSERT_TRUE(table.ModifyNode("Spare", [](DeviceRecord& r) { r.IpAddress = "10.0.0.251"; }));
  frame->ViewRefresh().RebuildDeviceList();
  lh::test::Pump(100ms);
  std::vector<std::string> sent;
  // Only the first writer is filled in, so the selected devices must all be sent through it. It
  // reads the table when it is called, which shows that the new address and mask are stored before
  // they are sent.
  frame->DeviceCommands().SetIpWriters({[&](const std::string& name) {
                                          sent.push_back(name + "=" + table.GetNode(name)->IpAddress + "/" +
                                                         table.GetNode(name)->SubnetMask);
                                          return true;
                                        },
                                        nullptr});
  servers.answers = {{"Drill 3", 1}, {"Press 2", 1}, {"Pump [A]", 1}};
  // Counting starts at .250, which goes to Drill 3. Spare has .251, so Press 2 gets .252 and Pump
  // [A] gets .253.
  telnet.assign = DeviceCommandDialogs::AssignIpChoice{"10.0.0.250", "255.255.255.0", "", false};
  SelectRows({"Drill 3", "Press 2", "Pump [A]"});
  Command(cmd::kAssignMultipleIp);
  EXPECT_EQ(telnet.asked.back(), "assign ip for 3");
  EXPECT_EQ(sent, (std::vector<std::string>{"Drill 3=10.0.0.250/255.255.255.0", "Press 2=10.0.0.252/255.255.255.0",
                                            "Pump [A]=10.0.0.253/255.255.255.0"}));
  // Each device is rebooted after its address was sent, in the same order as the list.
  EXPECT_EQ(servers.rebooted, (std::vector<std::string>{"Drill 3", "Press 2", "Pump [A]"}));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(Logged("User sent the new IP information to device \"Press 2\""));
  EXPECT_EQ(frame->StatusBar()->PaneText(kPaneState), "Ready ");

  // From .253 only .253 and .254 are left: the third device keeps its address, and a box says why.
  sent.clear();
  telnet.assign = DeviceCommandDialogs::AssignIpChoice{"10.0.0.253", "", "", false};
  SelectRows({"Drill 3", "Press 2", "Pump [A]"});
  Command(cmd::kAssignMultipleIp);
  // Pump [A] has held .253 since the first run, so Drill 3 gets .254. The next address, .255, is
  // the broadcast address of this subnet, so Press 2 finds nothing and keeps .252.
  EXPECT_EQ(sent, (std::vector<std::string>{"Drill 3=10.0.0.254/255.255.255.0"}));
  EXPECT_EQ(table.GetNode("Press 2")->IpAddress, "10.0.0.252");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "No free address is left after 10.0.0.253 up to 10.0.0.254 in its subnet.\nThe "
            "devices that did not get an address were left unchanged.");
}

TEST_F(DeviceCommandsTest, WebpageOpensTheDefaultBrowserWithTheDeviceAddress) {
  // The recorder takes the place of the browser. The two files below make it the program for http
  // links in a private desktop setup.
  const std::string browser = WriteRecorder(dir.File("bin/browser"));
  fs::create_directories(dir.File("xdg-config"));
  fs::create_directories(dir.File("xdg-data/applications"));
  WriteFile(dir.File("xdg-config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=rec.desktop\n");
  WriteFile(dir.File("xdg-data/applications/rec.desktop"), "[Desktop Entry]\nExec=" + browser + " %u\n");
  const std::string oldConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  const std::string oldData = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_CONFIG_HOME", dir.File("xdg-config").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.File("xdg-data").c_str(), 1);
  SelectRows({"Press 2"});
  Command(cmd::kWebpage);
  const bool started = lh::test::PumpUntil([&] { return fs::exists(browser + ".args"); });
  // Put back before the check below, because a failed ASSERT leaves the test at once and later
  // tests would then run with these folders.
  setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  setenv("XDG_DATA_HOME", oldData.c_str(), 1);
  ASSERT_TRUE(started);
  // The address replaces %u and is the sole argument, so the record is exactly one line.
  EXPECT_EQ(ReadFile(browser + ".args"), globals.DeviceTable.GetNodeBaseUrl("Press 2", false) + "\n");
  // The comparison above takes its expected value from the table. This one makes sure that the
  // address in it is really that of the device.
  EXPECT_NE(ReadFile(browser + ".args").find("10.0.0.10"), std::string::npos);
  EXPECT_TRUE(Logged("Opened the Webpage for device \"Press 2\""));
}

// No default browser: the desktop's opener takes the address. When it fails, the user is told
// in its words and the log says the page did not open.
TEST_F(DeviceCommandsTest, WebpageThatTheOpenerCannotOpenIsReportedNotLoggedAsOpened) {
  // Lives until the end of the test: its destructor restores PATH and the XDG variables, so the
  // opener can still be started while the command waits for it.
  DesktopWithoutBrowser desktop(dir.Path().string());
  const FailingOpenerOnPath& opener = desktop.Opener();
  SelectRows({"Press 2"});
  Command(cmd::kWebpage);
  // The opener is a separate process whose failure becomes known only when it ends, so the box can
  // come after the command has returned.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return !boxes.boxes.empty(); })) << opener.Calls();
  const std::string url = globals.DeviceTable.GetNodeBaseUrl("Press 2", false);
  // Exactly one line, so the opener was called once and was not tried again after it failed.
  EXPECT_EQ(opener.Calls(), url + "\n");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_NE(boxes.boxes[0].text.find("Unable to open the Webpage for device \"Press 2\""), std::string::npos)
      << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find(FailingOpenerOnPath::kComplaint + url), std::string::npos) << boxes.boxes[0].text;
  EXPECT_TRUE(Logged("Unable to open the Webpage for device \"Press 2\""));
  // Starting the opener is not yet success. The line for an opened page may be logged only when
  // the opener did not fail.
  EXPECT_FALSE(Logged("Opened the Webpage for device \"Press 2\""));
}

TEST_F(DeviceCommandsTest, PropertiesRefreshesOnLineDevicesUnderTheWaitWindowThenOpensTheirWindows) {
  RecordingOpener opener;
  // The opener is a local object behind a global pointer, so the pointer has to be taken back
  // before the test ends, as is done after the command.
  SetPropertiesOpener(&opener);
  std::vector<std::string> waitTexts;
  // Runs on the worker in the middle of the refresh, the one moment when the wait window must be
  // on the screen and the main thread must still handle events.
  servers.duringRefresh = [&] {
    // The window paints meanwhile.
    std::this_thread::sleep_for(300ms);
    const std::string shot = lh::test::ArtifactDir() + "/device-commands-properties-wait.png";
    // Only the first call passes a path, so a second refresh would not overwrite the picture.
    waitTexts.push_back(WaitWindowTextSeenFromWorker(waitTexts.empty() ? shot : std::string()));
  };
  servers.refreshAnswer = 1;
  // A change the refresh made shows in the list once the command is done.
  ASSERT_TRUE(globals.DeviceTable.ModifyNode("Pump [A]", [](DeviceRecord& r) { r.IpAddress = "10.0.0.77"; }));
  // The list has not been rebuilt since the address was changed in the table, so its cell still
  // shows the old one until the command refreshes it.
  SelectRows({"Press 2", "Pump [A]"});
  Command(cmd::kProperties);
  SetPropertiesOpener(nullptr);
  // Only the device that is on line is read again, on a worker, while the wait window shows.
  EXPECT_EQ(servers.refreshed, std::vector<std::string>{"Pump [A]/1"});
  EXPECT_EQ(waitTexts, std::vector<std::string>{"Updating Device Information"});
  // Press 2 gets its window although it was not refreshed; its properties are shown from what the
  // table holds.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"Press 2", "Pump [A]"}));
  const std::string events = ReadFile(dir.File("events.lhl"));
  const auto refreshing = events.find("Refreshing device \"Pump [A]\"");
  const auto opening = events.find("Opening device properties window for device \"Pump [A]\"");
  ASSERT_NE(refreshing, std::string::npos);
  ASSERT_NE(opening, std::string::npos);
  // The order matters: the window must open on the values just read, not on those from before the
  // refresh.
  EXPECT_LT(refreshing, opening);
  EXPECT_NE(events.find("Opening device properties window for device \"Press 2\""), std::string::npos);
  EXPECT_EQ(events.find("Refreshing device \"Press 2\""), std::string::npos);
  EXPECT_EQ(list->Rows()[RowOf("Pump [A]")].cells[2], "10.0.0.77");
  // The wait window is gone.
  EXPECT_EQ(WaitWindows(), 0);

  // From the tree: its own log text; an open window is flashed, not refreshed nor opened.
  servers.refreshed.clear();
  // A refresh that answers 0 must not keep the window from opening, so the same expectation is
  // made with that answer.
  servers.refreshAnswer = 0;
  opener.opened.clear();
  SetPropertiesOpener(&opener);
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Pump [A]"));
  lh::test::Pump(100ms);
  ASSERT_EQ(frame->ActiveView(), tree);
  Command(cmd::kProperties);
  EXPECT_EQ(servers.refreshed, std::vector<std::string>{"Pump [A]/1"});
  EXPECT_EQ(opener.opened, std::vector<std::string>{"Pump [A]"});
  EXPECT_TRUE(Logged("Opening device properties window for Tree item \"Pump [A]\""));
  // The recording opener tells the table nothing, so the open window is marked by hand. From here
  // on the command must find the mark and only name the device to flash.
  ASSERT_TRUE(globals.DeviceTable.MarkPropertiesWindowOpen("Pump [A]"));
  servers.refreshed.clear();
  opener.opened.clear();
  ClickTreeItemLabel(*tree, frame->ViewRefresh().FindTreeItemByName("Pump [A]"));
  lh::test::Pump(100ms);
  Command(cmd::kProperties);
  SetPropertiesOpener(nullptr);
  EXPECT_TRUE(servers.refreshed.empty());
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(globals.FlashTargetName, "Pump [A]");
  globals.DeviceTable.MarkPropertiesWindowClosed("Pump [A]");
}

TEST_F(DeviceCommandsTest, PropertiesGoesOnWhenTheRefreshThrows) {
  RecordingOpener opener;
  SetPropertiesOpener(&opener);
  // Thrown on the worker. The exception has to be caught on the way, or the program would end and
  // neither the wait window nor the busy flag would be cleared.
  servers.duringRefresh = [] { throw std::runtime_error("lost the device"); };
  SelectRows({"Pump [A]"});
  Command(cmd::kProperties);
  SetPropertiesOpener(nullptr);
  // The window still opens after the failed refresh, with the values the table already had.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"Pump [A]"});
  EXPECT_EQ(WaitWindows(), 0);
  EXPECT_EQ(BusyFlag().load(), 0);
}

TEST(TelnetSshArguments, HostTextThatIsNoAddressStaysOneArgument) {
  // The host cell can hold words instead of an address. As one element of the vector the text
  // keeps its blank and cannot turn into two arguments.
  EXPECT_EQ(TelnetSshArguments("/usr/bin/putty", false, "Not available", "23"),
            (std::vector<std::string>{"/usr/bin/putty", "-telnet", "Not available", "-P", "23"}));
  // No shell takes these strings apart, so the semicolon and what follows it remain part of the
  // host name and are not run as a command.
  EXPECT_EQ(TelnetSshArguments("putty", true, "10.0.0.9; rm -rf /", "22"),
            (std::vector<std::string>{"putty", "-ssh", "10.0.0.9; rm -rf /", "-P", "22"}));
}

}  // namespace
}  // namespace lh::console::test
