// The main window's dialogs as real windows under Xvfb: Options on the running console, Add
// New Device, Assign IP and the other small dialogs, each one screenshotted.
#include "fail_on_assert.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "modal_answers.hpp"
#include "test_frame.hpp"
#include "xvfb.hpp"

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/new_device_dlg.hpp"
#include "mainwindow/scan_network_dlg.hpp"
#include "mainwindow/small_dialogs.hpp"
#include "message_bus.hpp"
#include "shared/command_ids.hpp"
#include "shared/gui_helpers.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <array>
#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

std::string Fixture(const std::string& name) { return std::string(LH_MAINWINDOW_FIXTURES) + "/" + name; }

// Builds an online OtherHardware record. The name, parent and address are the fields the tests
// care about: they decide where the device sits in the tree and which duplicates a dialog must
// refuse.
DeviceRecord Device(const std::string& name, const std::string& parent, const std::string& ip) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = DeviceKind::OtherHardware;
  r.ModelCode = "OTHER_HW";
  r.ParentName = parent;
  r.Status = DeviceStatus::OnLine;
  r.IpAddress = ip;
  r.InUse = 1;
  return r;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The log checks use it to prove that a line was written exactly once.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test its own temporary data folder, a saved session, a running bus and a shown main
// frame. Tests then drive a dialog in one of two ways. Shown modeless, its handlers are called
// straight from the test. Shown modal, the test thread is held inside ShowModal, so the input has
// to come from a ModalAnswers handler queued beforehand. Message boxes end up in boxes and yes/no
// questions in questions, where the tests read them back.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDataFolder(dir.Path().string());
    std::filesystem::copy_file(Fixture("LTHDCfg.ini"), dir.File("LTHDCfg.ini"));
    CUIStruct maker;
    maker.AddFolderNode("ROOT", "Plant A");
    maker.AddFolderNode("Plant A", "Line 1");
    maker.AddFolderNode("ROOT", "Annex");
    maker.AddDeviceNode(Device("Scale", "Line 1", "192.168.10.17"));
    // The session must be on disk, under the default name in the data folder, before the frame is
    // created; the tests expect its rows in globals.DeviceTable.
    ASSERT_EQ(maker.SaveSession(dir.File(kDefaultSessionName)), 1);
    WireConsoleGlobals(globals, &boxes);
    std::string error;
    ASSERT_TRUE(bus.Start(dir.File("bus"), &error)) << error;
    // Plain new without a delete: wxWidgets deletes a top-level window itself after Destroy, which
    // TearDown calls.
    frame = new CMainFrame(globals, TestFrameDeps(library, files, bus, boxes));
    ASSERT_TRUE(frame->OnCreate());
    frame->SetTitle("Lanterhold");
    frame->Show();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    lh::test::Pump(200ms);
    ask.boxes = &boxes;
    // Reads answer at the moment of the question, so a test can switch between Yes and No on the
    // same dialog. Just the title is recorded.
    ask.yesNo = [this](const std::string&, const std::string& title) {
      questions.push_back(title);
      return answer;
    };
  }
  void TearDown() override {
    // Destroy on a top-level window queues the deletion instead of doing it at once, so the list
    // can be walked meanwhile. The frame is left for last because the others may be its children.
    for (wxWindow* w : wxTopLevelWindows) {
      if (w != frame) w->Destroy();
    }
    if (CMainFrame* f = CMainFrame::Instance()) f->Destroy();
    // Lets the event loop carry out the queued deletions while the fixture's members, which the
    // frame was built on, still exist.
    lh::test::Pump(50ms);
    SetProgramDataFolder("");
  }
  // Shows the dialog as a user sees it and keeps the picture.
  void Screenshot(wxDialog* dlg, const std::string& name) {
    // Show, not ShowModal, so the test carries on and can call the dialog's methods directly. A
    // failed ASSERT in here leaves just this helper; the calling test continues.
    dlg->Show();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return dlg->IsShownOnScreen(); }));
    // Being shown does not mean being painted; the pause gives the contents time to be drawn
    // before the picture is taken.
    lh::test::Pump(250ms);
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/" + name + ".png"));
  }
  // The first field of an address entry given the focus, then the text typed through XTest.
  static void TypeInto(CIpAddressCtrl* ctrl, const std::string& text) {
    ctrl->FocusField(0);
    // Simulated keys go to whatever window has the focus, so typing waits up to two seconds for
    // the first field to get it. If it does not, the caller's comparison of the address fails.
    lh::test::PumpUntil([&] { return ctrl->Field(0)->HasFocus(); }, 2s);
    wxUIActionSimulator().Text(text.c_str());
    lh::test::Pump(100ms);
  }
  // Clicks the dialog's button; a dialog that stays open after it is cancelled.
  static void ClickToClose(wxDialog& dlg, int buttonId) {
    wxWindow* button = dlg.FindWindow(buttonId);
    wxUIActionSimulator sim;
    // The pointer works in screen coordinates, so the click goes to the button's screen corner
    // plus half its size: a button of 80 by 30 at (100, 200) is clicked at (140, 215).
    sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    sim.MouseClick();
    // Without this fallback a dialog that refuses the click would hold ShowModal forever.
    // Cancelling makes it return wxID_CANCEL, and the caller's check for wxID_OK fails instead.
    if (!lh::test::PumpUntil([&] { return !dlg.IsModal(); }, 3s)) dlg.EndModal(wxID_CANCEL);
  }
  // Calling back() on an empty vector is undefined, so no box yet reads as an empty title, which
  // then fails the comparison in the test.
  std::string LastBoxTitle() { return boxes.boxes.empty() ? std::string() : boxes.boxes.back().title; }
  // Types real keys rather than setting the value, so the edit's own handling of input takes part.
  static void Type(wxTextCtrl* edit, const char* text) {
    edit->SetFocus();
    lh::test::Pump(50ms);
    wxUIActionSimulator sim;
    sim.Text(text);
    lh::test::Pump(100ms);
  }

  // Declared first and so destroyed last: the folder outlives the bus started inside it and
  // everything else that uses its files.
  TempDir dir;
  ConsoleGlobals globals;
  RecordingBoxes boxes;
  msgbus::MessageBus bus;
  // Must stay above library and files, which are constructed from it.
  CallLog log;
  FakeLibrary library{log};
  FakeFiles files{log};
  // Not owned here; see TearDown.
  CMainFrame* frame = nullptr;
  DialogAsk ask;
  std::vector<std::string> questions;
  // No unless a test says otherwise.
  bool answer = false;
};

TEST_F(DialogsTest, OptionsChangeTheRunningTimerAndAreLogged) {
  ASSERT_TRUE(frame->TimerRunning());
  // The starting interval must differ from 30000, or the wait below would succeed without the
  // dialog having done anything.
  ASSERT_EQ(frame->TimerInterval(), 60000);
  const std::string logPath = dir.File("LTHDLog.lhl");
  const std::string before = ReadFile(logPath);
  // The modal dialog is answered from its own loop: 30 seconds and "Always scan network".
  lh::test::ModalAnswers answers;
  // Queued before the command is sent, because once the modal dialog is open the test body cannot
  // act on it.
  answers.Then([](wxDialog& d) {
    auto* dlg = dynamic_cast<COptionsDlg*>(&d);
    if (dlg == nullptr) {
      // A wrong dialog is reported and cancelled, so that it does not stay open and block the run.
      ADD_FAILURE() << "not the options: " << d.GetTitle().utf8_string();
      return lh::test::ModalAnswers::Press(wxID_CANCEL)(d);
    }
    // The controls are reached by their numeric ids: 1068 takes the polling interval in seconds,
    // 1070 is the "Always scan network" check box.
    dynamic_cast<wxSpinCtrl*>(dlg->FindWindow(1068))->SetValue(30);
    dynamic_cast<wxCheckBox*>(dlg->FindWindow(1070))->SetValue(true);
    return lh::test::ModalAnswers::Press(wxID_OK)(d);
  });
  frame->PostCommand(cmd::kOptions);
  // The dialog takes seconds, while the timer and the settings hold milliseconds: 30 becomes
  // 30000.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->TimerInterval() == 30000; }));
  // Nothing left waiting shows that the queued answer was really used.
  EXPECT_EQ(answers.Waiting(), 0u);
  EXPECT_TRUE(frame->TimerRunning());
  EXPECT_EQ(globals.Settings.PollingInterval, 30000);
  EXPECT_EQ(globals.Settings.AlwaysScanNetwork, 1);
  const std::string after = ReadFile(logPath);
  // Has to be fatal: substr throws when its start lies beyond the end, which a shortened log would
  // cause.
  ASSERT_GT(after.size(), before.size());
  const std::string added = after.substr(before.size());
  // The two spaces before 30 belong to the logged text and must match.
  EXPECT_EQ(Count(after, "User Changed the Polling Interval to  30 seconds"), 1) << added;
  EXPECT_EQ(Count(after, "Enabled: \"Always Scan Network\""), 1) << added;
  // Looks for the bare prefix as well, so a second option wrongly logged as enabled would raise
  // the count to 2.
  EXPECT_EQ(Count(after, "Enabled: \""), 1) << added;

  // Interval 0 turns polling off; application events off: nothing more is logged.
  globals.Settings.LogApplicationEvents = 0;
  // This one is built directly on globals.Settings and not run modally; TakeValues stands in for
  // pressing OK.
  COptionsDlg dlg(frame, globals.Settings, &globals.EventLog, ask);
  Screenshot(&dlg, "console-options-dialog");
  dynamic_cast<wxSpinCtrl*>(dlg.FindWindow(1068))->SetValue(0);
  ASSERT_TRUE(dlg.TakeValues());
  EXPECT_EQ(globals.Settings.PollingInterval, 0);
  EXPECT_EQ(ReadFile(logPath), after);
  // Default Settings shows the defaults and stores nothing until OK.
  dlg.OnDefaults();
  EXPECT_EQ(dlg.ControlValues().pollingSeconds, 120);
  EXPECT_EQ(globals.Settings.PollingInterval, 0);
}

// Escape on a question takes the command back (Confirm Delete keeps the devices): it answers
// No, or Cancel where the box has one, never the affirmative button. A real key on the box.
TEST_F(DialogsTest, EscapeOnAQuestionNeverAnswersYes) {
  const struct {
    long style;
    int answer;
  } cases[] = {
      {wxYES_NO | wxICON_QUESTION, wxID_NO},
      {wxYES_NO | wxCANCEL | wxICON_QUESTION, wxID_CANCEL},
  };
  for (const auto& c : cases) {
    bool closed = false;
    lh::test::ModalAnswers answers;
    // Runs while the box is modal. The box is raised first because the Escape key goes to the
    // window that has the focus.
    answers.Then(lh::test::ModalAnswers::While([&closed](wxDialog& box) {
      box.Raise();
      lh::test::Pump(100ms);
      wxUIActionSimulator sim;
      sim.Char(WXK_ESCAPE);
      closed = lh::test::PumpUntil([&box] { return !box.IsModal(); }, 3s);
      // wxID_ABORT equals neither expected answer, so the comparison below fails too.
      if (!closed) box.EndModal(wxID_ABORT);  // a box deaf to Escape fails the case, not the run
    }));
    // This local answer hides the fixture's member of that name. AskBox is called directly here
    // and does not go through ask.
    const int answer =
        AskBox(frame, "Are you sure you want to DELETE the selected item(s) and all of their attachments?",
               "Confirm Delete....", c.style);
    EXPECT_TRUE(closed) << c.style;
    EXPECT_EQ(answer, c.answer) << c.style;
    EXPECT_EQ(answers.Waiting(), 0u);
  }
}

TEST_F(DialogsTest, AddNewDeviceRefusesThenAddsOne) {
  DeviceRecord fresh;
  fresh.ParentName = "Line 1";
  CNewDeviceDlg dlg(frame, globals.DeviceTable, fresh, DeviceKind::Folder, ask);
  dlg.Show();
  ASSERT_EQ(dlg.TypeList()->GetCount(), 12u);
  EXPECT_FALSE(dlg.ModelList()->IsEnabled());

  // A device server: REMOTE, "IP", the maker's prefix in a disabled MAC edit.
  dlg.ChooseType(dlg.TypeList()->FindString("Ketterly DS / RTS"));
  EXPECT_TRUE(dlg.ModelList()->IsEnabled());
  EXPECT_EQ(dlg.MacEdit()->GetValue(), "02:5A:C7:");
  EXPECT_FALSE(dlg.MacEdit()->IsEnabled());
  EXPECT_EQ(dlg.DetectionList()->GetStringSelection(), "REMOTE");
  EXPECT_EQ(dlg.IdentificationList()->GetStringSelection(), "IP");
  EXPECT_FALSE(dlg.IdentificationList()->IsEnabled());
  dlg.ChooseModel(dlg.ModelList()->FindString("Ketterly DS-4"));

  // Refusals, each with its box; the table stays as it was.
  const struct {
    // Each row has one thing wrong: no name, no address, three parts instead of four, the
    // broadcast address, a half mask, then a name and an address that Scale already has. An empty
    // mask is no reason for refusal, as the rows that reach the duplicate checks show.
    const char* name;
    const char* ip;
    const char* mask;
    const char* title;
  } refused[] = {
      {"", "192.168.10.40", "", "Insufficient Data"},
      {"Oven", "", "", "Invalid Data ..."},
      {"Oven", "192.168.10", "", "Invalid Data ..."},
      {"Oven", "255.255.255.255", "", "Invalid Data ..."},
      {"Oven", "192.168.10.40", "255.255", "Invalid Data ..."},
      {"Scale", "192.168.10.40", "", "Duplicate Name ..."},
      {"Oven", "192.168.10.17", "", "Duplicate IP address ..."},
  };
  const int rows = globals.DeviceTable.GetCount();
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " " + c.ip);
    // ChangeValue sets the text without sending the text event that SetValue would send.
    dlg.NameEdit()->ChangeValue(c.name);
    dlg.IpCtrl()->SetAddress(c.ip);
    dlg.MaskCtrl()->SetAddress(c.mask);
    // A refusal returns false and leaves the dialog usable, which is why one dialog can serve all
    // the rows and then the successful add.
    EXPECT_FALSE(dlg.OnOk());
    EXPECT_EQ(LastBoxTitle(), c.title);
    EXPECT_EQ(globals.DeviceTable.GetCount(), rows);
  }
  // The leading blanks are dropped on the way in: the device is looked up as "Oven" below.
  dlg.NameEdit()->ChangeValue("  Oven");
  dlg.IpCtrl()->SetAddress("192.168.10.40");
  dlg.MaskCtrl()->SetAddress("255.255.255.0");
  dlg.SerialEdit()->ChangeValue("1234567");
  Screenshot(&dlg, "console-add-new-device");
  ASSERT_TRUE(dlg.OnOk());
  const auto added = globals.DeviceTable.GetNode("Oven");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->ParentName, "Line 1");
  EXPECT_EQ(added->ModelCode, "DS-4");
  EXPECT_EQ(added->IpAddress, "192.168.10.40");
  EXPECT_EQ(added->SubnetMask, "255.255.255.0");
  EXPECT_EQ(added->SerialNumber, "1234567");
  EXPECT_EQ(added->Kind, DeviceKind::DeviceServer);
  dlg.Hide();

  // The views show it under its folder.
  frame->SetCurrentFolder("Line 1");
  // The device is already in the table, but the list is refilled on this message. The folder is
  // chosen first because the list is expected to show that folder's contents.
  frame->Core().OnRegisteredMessage({"Update the User Interface", 0, 0});
  ASSERT_TRUE(lh::test::PumpUntil([&] {
    for (const auto& r : frame->Views().list->Rows()) {
      if (r.name == "Oven") return true;
    }
    return false;
  }));
}

TEST_F(DialogsTest, AddNewDeviceMacEditAndCancel) {
  DeviceRecord fresh;
  fresh.ParentName = "Scale";
  // Under a device only other hardware can be added.
  CNewDeviceDlg dlg(frame, globals.DeviceTable, fresh, DeviceKind::OtherHardware, ask);
  dlg.Show();
  // One type here against twelve under a folder: the parent's kind decides what is offered.
  ASSERT_EQ(dlg.TypeList()->GetCount(), 1u);
  dlg.ChooseType(0);
  ASSERT_EQ(dlg.ModelList()->GetCount(), 1u);
  EXPECT_EQ(dlg.ModelList()->GetString(0), "Serial/Ethernet Device");
  // Unlike the device server in the test above, other hardware has its MAC address typed by hand.
  ASSERT_TRUE(dlg.MacEdit()->IsEnabled());
  lh::test::PumpUntil([&] { return dlg.IsShownOnScreen(); });
  // Letters become capitals and a colon is put between pairs as the keys arrive: a1b2c3 turns into
  // A1:B2:C3, with no colon at the end.
  Type(dlg.MacEdit(), "a1b2c3");
  EXPECT_EQ(dlg.MacEdit()->GetValue(), "A1:B2:C3");
  // Cancel after a change asks; No closes without adding.
  answer = false;
  EXPECT_TRUE(dlg.OnCancel());
  EXPECT_EQ(questions, std::vector<std::string>{"Close Window ..."});
  // Still the four rows from SetUp.
  EXPECT_EQ(globals.DeviceTable.GetCount(), 4);
}

TEST_F(DialogsTest, AssignIpChecks) {
  CAssignIPDlg dlg(frame, globals.DeviceTable, 5, ask);
  Screenshot(&dlg, "console-assign-ip");
  // Typed as one text: the dot moves to the next field, letters are dropped.
  dlg.StartCtrl()->FocusField(0);
  lh::test::Pump(50ms);
  wxUIActionSimulator().Text("10.0x.0.2");
  lh::test::Pump(150ms);
  EXPECT_EQ(dlg.StartCtrl()->Address(), "10.0.0.2");
  // Five addresses from .251 would end at .255, one past the last usable .254.
  dlg.StartCtrl()->SetAddress("10.0.0.251");
  EXPECT_FALSE(dlg.TakeValues());
  EXPECT_EQ(LastBoxTitle(), "IP Range Error ...");
  // The same-address box asks first; No leaves it unchecked.
  answer = false;
  dlg.SameBox()->SetValue(true);
  // Called by hand because SetValue on a check box sends no event.
  dlg.OnSameChecked();
  EXPECT_FALSE(dlg.SameBox()->GetValue());
  answer = true;
  dlg.SameBox()->SetValue(true);
  dlg.OnSameChecked();
  EXPECT_TRUE(dlg.SameBox()->GetValue());
  EXPECT_EQ(questions, (std::vector<std::string>{"Assign Duplicate IP?", "Assign Duplicate IP?"}));
  // A mask may be empty but not half filled. After the refusal the focus goes to its first field,
  // so the user can retype it.
  dlg.MaskCtrl()->SetAddress("255.255..");
  EXPECT_FALSE(dlg.TakeValues());
  EXPECT_EQ(boxes.boxes.back().text, "Invalid Subnet Mask!");
  EXPECT_TRUE(dlg.MaskCtrl()->Field(0)->HasFocus());
  dlg.MaskCtrl()->Clear();
  // The start is still .251 for five devices, which was refused above. It passes now because all
  // five share the one address, so no range is needed.
  ASSERT_TRUE(dlg.TakeValues());
  EXPECT_EQ(dlg.StartAddress(), "10.0.0.251");
  EXPECT_EQ(dlg.SubnetMask(), "");
  EXPECT_TRUE(dlg.SameAddress());

  // Three devices from .16 around the used .17: .16, .18 and .19 are free.
  CAssignIPDlg three(frame, globals.DeviceTable, 3, ask);
  three.StartCtrl()->SetAddress("192.168.10.16");
  three.GatewayCtrl()->SetAddress("192.168.10.1");
  ASSERT_TRUE(three.TakeValues());
  EXPECT_EQ(three.DefaultGateway(), "192.168.10.1");
  // Two from .253: only .253 and .254 remain, .17's range is not the matter.
  CAssignIPDlg tooFew(frame, globals.DeviceTable, 3, ask);
  tooFew.StartCtrl()->SetAddress("192.168.10.252");
  // Three devices from .252 take .252, .253 and .254 and just fit; from .253 the third would be
  // .255.
  EXPECT_TRUE(tooFew.TakeValues());
  tooFew.StartCtrl()->SetAddress("192.168.10.253");
  EXPECT_FALSE(tooFew.TakeValues());
  EXPECT_EQ(LastBoxTitle(), "IP Range Error ...");
}

// Addresses typed in one go into every address entry: a dot moves on whatever the field holds,
// a fourth digit starts the next field, letters are dropped.
TEST_F(DialogsTest, AddressesTypedInOneGo) {
  // The dot after a full field, as in "255.", must move on once and not skip a field. In
  // "1921680011" the digits alone fill the fields by threes, and "001" keeps its zeros. In
  // "1.2.3.4567" the last field has no successor, so the 7 is lost.
  const struct {
    const char* typed;
    std::array<const char*, 4> fields;
  } cases[] = {
      {"255.255.255.0", {"255", "255", "255", "0"}},
      {"192.168.1.1", {"192", "168", "1", "1"}},
      {"1.2.3.4", {"1", "2", "3", "4"}},
      {"10.20.30.40", {"10", "20", "30", "40"}},
      {"100.200.250.199", {"100", "200", "250", "199"}},
      {"1921680011", {"192", "168", "001", "1"}},
      {"10.0x.0.2", {"10", "0", "0", "2"}},
      {"1.2.3.4567", {"1", "2", "3", "456"}},
  };
  DeviceRecord fresh;
  fresh.ParentName = "Line 1";
  CNewDeviceDlg added(frame, globals.DeviceTable, fresh, DeviceKind::Folder, ask);
  added.ChooseType(added.TypeList()->FindString("Ketterly DS / RTS"));
  Screenshot(&added, "console-add-new-device-typed");
  for (CIpAddressCtrl* ctrl : {added.IpCtrl(), added.MaskCtrl(), added.GatewayCtrl()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(ctrl->GetId()) + " " + c.typed);
      // Without this, digits from the previous case could remain in the fields.
      ctrl->Clear();
      TypeInto(ctrl, c.typed);
      // Compared field by field, so a digit that lands in the wrong field is named in the failure.
      const IpFields f = ctrl->Fields();
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f.field[i], c.fields[i]) << "field " << i;
    }
  }
  // Takes this dialog off the screen before the next one needs the keyboard.
  added.Hide();
  CAssignIPDlg assign(frame, globals.DeviceTable, 5, ask);
  Screenshot(&assign, "console-assign-ip-typed");
  for (CIpAddressCtrl* ctrl : {assign.StartCtrl(), assign.MaskCtrl(), assign.GatewayCtrl()}) {
    SCOPED_TRACE(ctrl->GetId());
    TypeInto(ctrl, "255.255.255.0");
    EXPECT_EQ(ctrl->Address(), "255.255.255.0");
  }
}

// The user's way through Assign IP: three addresses typed, Proceed clicked.
TEST_F(DialogsTest, AssignIpProceedsWithTypedAddresses) {
  CAssignIPDlg dlg(frame, globals.DeviceTable, 3, ask);
  lh::test::ModalAnswers answers;
  // ShowModal below blocks the test body, so the typing and the click run from the dialog's own
  // loop.
  answers.Then(lh::test::ModalAnswers::While([&](wxDialog&) {
    TypeInto(dlg.StartCtrl(), "192.168.10.20");
    TypeInto(dlg.MaskCtrl(), "255.255.255.0");
    TypeInto(dlg.GatewayCtrl(), "192.168.10.1");
    // Taken before the click, since the click closes the dialog.
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-assign-ip-proceed.png"));
    ClickToClose(dlg, wxID_OK);
  }));
  EXPECT_EQ(dlg.ShowModal(), wxID_OK);
  // back() is reached just when the check fails, because the streamed text is evaluated only then,
  // and at that point there is a box.
  EXPECT_TRUE(boxes.boxes.empty()) << LastBoxTitle() << ": " << boxes.boxes.back().text;
  EXPECT_EQ(dlg.StartAddress(), "192.168.10.20");
  EXPECT_EQ(dlg.SubnetMask(), "255.255.255.0");
  EXPECT_EQ(dlg.DefaultGateway(), "192.168.10.1");
}

// The user's way through Add New Device: the addresses typed, OK clicked, the device added.
TEST_F(DialogsTest, AddNewDeviceTakesTypedAddresses) {
  DeviceRecord fresh;
  fresh.ParentName = "Line 1";
  CNewDeviceDlg dlg(frame, globals.DeviceTable, fresh, DeviceKind::Folder, ask);
  dlg.ChooseType(dlg.TypeList()->FindString("Ketterly DS / RTS"));
  dlg.ChooseModel(dlg.ModelList()->FindString("Ketterly DS-4"));
  dlg.NameEdit()->ChangeValue("Press");
  lh::test::ModalAnswers answers;
  answers.Then(lh::test::ModalAnswers::While([&](wxDialog&) {
    TypeInto(dlg.IpCtrl(), "192.168.1.1");
    TypeInto(dlg.MaskCtrl(), "255.255.255.0");
    TypeInto(dlg.GatewayCtrl(), "192.168.1.254");
    // The OK button of this dialog has its own id, 1042, yet ShowModal still returns wxID_OK.
    ClickToClose(dlg, 1042);
  }));
  EXPECT_EQ(dlg.ShowModal(), wxID_OK);
  EXPECT_TRUE(boxes.boxes.empty()) << LastBoxTitle();
  // The dialog adds the device itself when OK is accepted; the test stores nothing after
  // ShowModal.
  const auto device = globals.DeviceTable.GetNode("Press");
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->IpAddress, "192.168.1.1");
  EXPECT_EQ(device->SubnetMask, "255.255.255.0");
  EXPECT_EQ(device->DefaultGateway, "192.168.1.254");
}

TEST_F(DialogsTest, SmallDialogs) {
  {
    CDetectionTypeDlg dlg(frame);
    EXPECT_FALSE(dlg.OkButton()->IsEnabled());
    dlg.List()->SetSelection(1);
    // SetSelection sends no event, so the choice event is built and delivered by hand; the OK
    // button is enabled in response to it.
    wxCommandEvent e(wxEVT_CHOICE, dlg.List()->GetId());
    e.SetInt(1);
    dlg.List()->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(dlg.OkButton()->IsEnabled());
    EXPECT_EQ(dlg.Selection(), 1);
    Screenshot(&dlg, "console-detection-type");
  }
  {
    CTelnetSshSettings dlg(frame, ask);
    Screenshot(&dlg, "console-telnet-ssh");
    dlg.PortEdit()->ChangeValue("2323");
    // Choosing a protocol overwrites the port: the 2323 entered before becomes 22. A custom port
    // therefore has to be set after the protocol, as done further down.
    dlg.ChooseProtocol(1);
    EXPECT_EQ(dlg.PortEdit()->GetValue(), "22");
    // 0 and 65536 lie just outside the valid ports 1 to 65535; an empty port is refused as well.
    for (const char* bad : {"0", "65536", ""}) {
      dlg.PortEdit()->ChangeValue(bad);
      EXPECT_FALSE(dlg.TakeValues()) << bad;
    }
    dlg.PortEdit()->ChangeValue("2222");
    ASSERT_TRUE(dlg.TakeValues());
    EXPECT_EQ(dlg.Port(), "2222");
    EXPECT_EQ(dlg.Protocol(), 1);
  }
  {
    CNewFolderDlg dlg(frame, globals.DeviceTable, {}, {}, {}, ask);
    Screenshot(&dlg, "console-new-folder");
    // Folders and devices share one set of names, so Scale is taken too, blanks in front or not.
    // ROOT is refused although it is not a row of the table.
    for (const char* taken : {"ROOT", "Line 1", "  Scale"}) {
      dlg.NameEdit()->ChangeValue(taken);
      EXPECT_FALSE(dlg.TakeValues()) << taken;
      EXPECT_EQ(LastBoxTitle(), "Duplicate Name ...");
    }
    dlg.NameEdit()->ChangeValue("Line 2");
    ASSERT_TRUE(dlg.TakeValues());
    EXPECT_EQ(dlg.Name(), "Line 2");
    dlg.Hide();
    CNewFolderDlg rename(frame, globals.DeviceTable, "Annex", "Rename ...",
                         "Please review and edit the name as you see fit.", ask);
    EXPECT_EQ(rename.GetTitle(), "Rename ...");
    EXPECT_EQ(rename.NameEdit()->GetValue(), "Annex");
    Screenshot(&rename, "console-rename");
  }
  {
    CTargetDlg dlg(frame, globals.DeviceTable, "Plant A", ask);
    std::vector<std::string> listed;
    for (unsigned i = 0; i < dlg.List()->GetCount(); ++i) listed.push_back(dlg.List()->GetString(i).utf8_string());
    // Plant A itself is left out, and so is Scale, which is a device and cannot hold others. The
    // order matters: index 1 is selected below.
    EXPECT_EQ(listed, (std::vector<std::string>{"Annex", "Line 1"}));
    // Nothing is selected yet, so there is no target to take.
    EXPECT_FALSE(dlg.TakeValues());
    EXPECT_EQ(LastBoxTitle(), "Warning ...");
    dlg.List()->SetSelection(1);
    ASSERT_TRUE(dlg.TakeValues());
    EXPECT_EQ(dlg.Target(), "Line 1");
    Screenshot(&dlg, "console-move-to");
  }
  {
    CEditNoteDlg dlg(frame, "Scale", "a = [1]$<b", true, ask);
    EXPECT_EQ(dlg.GetTitle(), "Edit Notes : Scale");
    // Stored notes mark a line break with "$<", so this text fills two lines in the edit.
    EXPECT_EQ(dlg.Edit()->GetNumberOfLines(), 2);
    Screenshot(&dlg, "console-edit-notes");
    ASSERT_TRUE(dlg.TakeValues());
    EXPECT_EQ(dlg.StoredNotes(), "a = [1]$<b");  // unchanged: no stamp
    dlg.Edit()->AppendText("\nc");
    answer = false;
    EXPECT_FALSE(dlg.MayDiscard());
    EXPECT_EQ(questions.back(), "Discard Changes?");
    ASSERT_TRUE(dlg.TakeValues());
    const std::string stored = dlg.StoredNotes();
    // rfind from position 0 tests for a prefix. A changed note gets a bracketed stamp on its own
    // line, "a = [1]$<b$<c$<[...]$<"; its content varies, so just the start and the end are
    // compared.
    EXPECT_EQ(stored.rfind("a = [1]$<b$<c$<[", 0), 0u) << stored;
    EXPECT_EQ(stored.substr(stored.size() - 3), "]$<");
  }
}

TEST_F(DialogsTest, ScanNetworkDialogRunsTheCheckedFamilies) {
  std::vector<std::string> ran;
  ScanNetworkSteps steps;
  // The comma operator records the call and then returns 1 as the step's result.
  steps.deviceServers = [&] { return ran.push_back("servers"), 1; };
  steps.ambrelle = [&] { return ran.push_back("ambrelle"), 1; };
  steps.ioLinkMasters = [&] { return ran.push_back("iolink"), 1; };
  steps.switches = [&] { return ran.push_back("switches"), 1; };
  // 0x0D is 0x01 + 0x04 + 0x08, so the box for 0x02 starts unchecked.
  globals.Settings.ScanOptions = 0x0D;
  CScanNetworkDlg dlg(frame, globals.Settings, steps, nullptr, ask);
  EXPECT_TRUE(dlg.Box(0x01)->GetValue());
  EXPECT_FALSE(dlg.Box(0x02)->GetValue());
  EXPECT_FALSE(dlg.Box(0x02)->IsShown());
  EXPECT_TRUE(dlg.Box(0x04)->GetValue());
  EXPECT_TRUE(dlg.Box(0x08)->GetValue());
  Screenshot(&dlg, "console-scan-network");
  for (int bit : {0x01, 0x04, 0x08}) dlg.Box(bit)->SetValue(false);
  EXPECT_FALSE(dlg.OnScan());
  EXPECT_EQ(LastBoxTitle(), "Insufficient Data");
  // A refused scan must not store the empty choice; the old bits stay.
  EXPECT_EQ(globals.Settings.ScanOptions, 0x0D);
  EXPECT_TRUE(ran.empty());
  dlg.Box(0x08)->SetValue(true);
  ASSERT_TRUE(dlg.OnScan());
  // OnScan checks and stores the choice, RunChosenScans follows it. Over the two calls the chosen
  // step runs once.
  dlg.RunChosenScans();
  EXPECT_EQ(ran, std::vector<std::string>{"switches"});
  EXPECT_EQ(globals.Settings.ScanOptions, 0x08);

  // A hidden Ambrelle bit from the file is kept and its step runs.
  ran.clear();
  // 0x03 is 0x01 + 0x02.
  globals.Settings.ScanOptions = 0x03;
  CScanNetworkDlg again(frame, globals.Settings, steps, nullptr, ask);
  ASSERT_TRUE(again.OnScan());
  again.RunChosenScans();
  EXPECT_EQ(ran, (std::vector<std::string>{"servers", "ambrelle"}));
  EXPECT_EQ(globals.Settings.ScanOptions, 0x03);
}

}  // namespace
}  // namespace lh::console::test
