// Save Settings to a File and Load Settings from a File of the properties window under Xvfb:
// the file Save writes, and a saved file loaded into the pages and applied to the device
// (webdevsim for device servers, iolinksim for an IO-Link master).
#include "fail_on_assert.hpp"
#include "iolink_sim.hpp"
#include "modal_answers.hpp"
#include "properties_env.hpp"

#include "core/deviceserver/device_server_config.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/net/http_session.hpp"
#include "properties/jx_software_page.hpp"
#include "properties/ky_software_page.hpp"
#include "shared/field_selection_dlg.hpp"
#include "xvfb.hpp"

#include <wx/button.h>
#include <wx/notebook.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// Answers the field selection as the user would; records what it was shown.
struct AnsweringSelector : FieldSelector {
  // The answers are set per test before the window asks: save is returned for mode 1, load for any
  // other mode.
  std::vector<std::string> save, load;
  std::vector<std::string> shown;  // "mode style ports" and the lines it was given
  // Holds the lines of the latest call only, while shown gains one entry per call.
  std::vector<std::string> linesShown;
  // Runs inside the selection, before the answer is given, so a test can look at the state at
  // exactly that moment.
  std::function<void()> onShown;
  void SelectFields(int mode, int style, int ports, const std::vector<std::string>& lines,
                    std::vector<std::string>& result) override {
    shown.push_back(std::to_string(mode) + " " + std::to_string(style) + " " + std::to_string(ports));
    linesShown = lines;
    if (onShown) onShown();
    // The caller's list is replaced as a whole, so an empty answer means that the user chose
    // nothing.
    result = mode == 1 ? save : load;
  }
};

// Fixture for properties windows whose file dialog and field selection are answered from members.
// A test starts the simulated devices, builds the windows from FileDeps(), adds the device to the
// table and only then opens its window.
class SettingsFileTest : public PropertiesEnv {
 protected:
  // The callbacks hold the fixture, not copies of its members. A test can therefore change picked
  // or the selector's answers after the windows were built, and the next Save or Load uses the new
  // values.
  PropertiesDeps FileDeps() {
    PropertiesDeps d = Deps();
    d.pages = DefaultFamilyPages();
    // No pause after a write, so that applying to the simulator does not slow the tests down.
    d.settleAfterWrite = 0ms;
    d.fieldSelector = &selector;
    // Each request is logged as "save " or "open " plus the dialog title, also when it is then
    // cancelled.
    d.pickSettingsFile = [this](const std::string& title, bool save) -> std::optional<std::string> {
      dialogs.push_back(std::string(save ? "save " : "open ") + title);
      // An empty picked stands for a cancelled file dialog.
      if (picked.empty()) return std::nullopt;
      return picked;
    };
    return d;
  }

  // Makes the Software Settings page the current one; Load and Save show with it.
  static void ShowSoftwarePage(CDeviceDlg* w) {
    // Index 1 is the same page that Pages().at(1) returns below. The pump afterwards lets the
    // window react before buttons are checked.
    w->Sheet()->SetSelection(1);
    lh::test::Pump(100ms);
  }

  // Gives null when the page is of another class, as with an IO-Link master, whose second page is
  // a CJXSoftwarePage.
  static CKYSoftwarePage* Software(CDeviceDlg* w) { return dynamic_cast<CKYSoftwarePage*>(w->Pages().at(1)); }

  // Opens the window of the protocol-style device "Prt" (the first simulated one) and saves its
  // settings with `selection` into `file`. A warning must come first, before the fields are
  // chosen: its text.
  std::string SaveWarnsFirst(const std::string& file, std::vector<std::string> selection) {
    // StartDevices must have run already, with the PRT device as its first spec, because the
    // window reads the device at Address(1) when it opens.
    windows = std::make_unique<CPropertiesWindows>(FileDeps());
    AddServer("Prt", Address(1), "PRT Modbus 4.1");
    CDeviceDlg* w = OpenReady("Prt");
    ShowSoftwarePage(w);
    picked = dir.File(file);
    selector.save = std::move(selection);
    // A value that is neither 0 nor 1: if the field selection is never reached, the check for one
    // earlier box fails instead of passing by chance.
    std::size_t boxesAtSelection = 99;
    selector.onShown = [&] { boxesAtSelection = boxes.boxes.size(); };
    w->OnSaveSettings();
    // The callback refers to a local variable of this method, so it must not stay installed after
    // the return.
    selector.onShown = nullptr;
    EXPECT_EQ(boxesAtSelection, 1u);
    // Returning a marker text avoids indexing an empty list and makes the caller's comparison fail
    // readably.
    if (boxes.boxes.empty()) return "<no box>";
    EXPECT_EQ(boxes.boxes[0].title, "Save Configuration ...");
    EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
    return boxes.boxes[0].text;
  }

  // Edits the setting `id` (old style) or `name` in the group `id` (new style).
  static void Edit(CDeviceDlg* w, const std::string& id, const std::string& name, const std::string& value) {
    // The edit goes through the page's own EditItem, with editValue standing in for what the user
    // types, so marks and checks happen as in real use.
    CKYSoftwarePage* page = Software(w);
    ASSERT_NE(page, nullptr);
    // Category rows are skipped since they carry no value. An empty name matches on the id alone,
    // which suits the old style, where a key such as "42_02" is already unique; in the new style
    // the id is the group and the name picks the row.
    const auto& entries = page->Entries();
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SettingsEntry& e) {
      return !e.category && e.id == id && (name.empty() || e.name == name);
    });
    ASSERT_NE(it, entries.end()) << id << " " << name;
    page->editValue = [value](const SettingsEntry&, const std::string&) { return std::optional<std::string>(value); };
    // Entries and list items are numbered separately, so the entry's index is translated before
    // the edit.
    ASSERT_TRUE(page->EditItem(page->ItemOfEntry(static_cast<std::size_t>(it - entries.begin()))));
  }

  // Looks rows up by the same rule as Edit. A missing row gives "?", which makes the comparison in
  // the test fail without stopping it.
  static std::string Value(CDeviceDlg* w, const std::string& id, const std::string& name = {}) {
    for (const SettingsEntry& e : Software(w)->Entries())
      if (!e.category && e.id == id && (name.empty() || e.name == name)) return e.value;
    return "?";
  }

  // Apply works in the background: it is finished only when the window is no longer applying and
  // its worker is idle. A timeout ends this helper, not the calling test, but is still recorded as
  // a failure.
  static void ApplyAndWait(CDeviceDlg* w) {
    w->OnApplyChanges();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !w->Applying() && !w->Work()->Busy(); }, 10s));
  }

 public:
  using PropertiesEnv::globals;
  // The simulator's log lines from line `from` on that hold the text.
  std::vector<std::string> LogLinesWith(const std::string& text, std::size_t from) {
    // Lines count from 0 and the file is read anew on each call. An empty text matches every line,
    // which LogSize() relies on.
    std::ifstream in(LogPath());
    std::vector<std::string> out;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
      if (n >= from && line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // The line count is also the index of the next line to be written: with 40 lines logged,
  // LogLinesWith(text, 40) sees only what comes later. These helpers are public because the case
  // callbacks use them through a SettingsFileTest reference, where a derived test class has no
  // protected access.
  std::size_t LogSize() { return LogLinesWith("", 0).size(); }

 protected:
  // The gateway and serial number are fixed here because they appear word for word in the expected
  // files.
  void AddServer(const std::string& name, const std::string& ip, const std::string& version) {
    AddDevice(name, DeviceKind::DeviceServer, ip, version);
    globals.DeviceTable.ModifyNode(name, [](DeviceRecord& r) {
      r.DefaultGateway = "0.0.0.0";
      r.SerialNumber = "S-1";
    });
  }

  AnsweringSelector selector;
  std::vector<std::string> dialogs;
  std::string picked;
};

// One table drives three settings styles through the same round: edit, save, undo, load, apply.
// Each case supplies its edits, selections, expected file and checks; the loop at the end holds
// the order of the steps.
TEST_F(SettingsFileTest, ADeviceServersSavedSettingsLoadBackAndApplyToTheDevice) {
  struct Case {
    const char* what;
    const char* spec;
    const char* version;
    // The settings style the field selection must be told, as its second number.
    int style;
    std::function<void(CDeviceDlg*)> edit;
    std::vector<std::string> save, load;  // the user's selections
    // Takes the address because some of the saved files contain the device's own.
    std::function<std::string(const std::string& ip)> file;
    // Called twice, with "loaded" before Apply and "applied" after it, since the edited mark is
    // expected only the first time.
    std::function<void(CDeviceDlg*, const std::string& when)> showsSaved;
    // logFrom is the log length taken just before loading, so earlier writes do not count.
    std::function<void(SettingsFileTest&, std::size_t logFrom)> applied;
    std::function<void(SettingsFileTest&, const std::string& name)> afterSave;  // the device changes meanwhile
  };
  const std::vector<Case> cases = {
      {"old style: the selected keys in their sections",
       "version=Calvorin 8.10;ports=2",
       "Calvorin 8.10",
       1,
       [](CDeviceDlg* w) {
         // Two device-wide keys and one of port 2, so that the file needs both a network and a
         // port section.
         Edit(w, "13", "", "30");
         Edit(w, "11", "", "255.255.0.0");
         Edit(w, "42_02", "", "19200");
       },
       {"11", "13", "42_02", "A1"},
       // The mask without the address: the row keeps the device's until Apply.
       {"11", "13", "42_02"},
       [](const std::string&) {
         // A1 was selected but not edited, so it is written with the value read from the device.
         // Port 1's baud rate was not selected and must not appear.
         return "[Device ID]\n"
                "Device Name=Old\n"
                "MAC Address=00:C0:4E:21:00:10\n"
                "Serial Number=S-1\n"
                "Device Model=KT-2400\n"
                "Software Version=Calvorin 8.10\n"
                "[Network Settings]\n"
                "Subnet Mask=255.255.0.0\n"
                "TCP Keepalive Timeout=30\n"
                "[Port 02 Settings]\n"
                "Baud Rate=19200\n"
                "[Security Settings]\n"
                "Enable SNMP=1\n";
       },
       [](CDeviceDlg* w, const std::string& when) {
         // A loaded value differs from the device's and carries the mark, as in "30 *"; once
         // applied it reads plain "30".
         const std::string mark = when == "loaded" ? " *" : "";
         EXPECT_EQ(Value(w, "13"), "30" + mark);
         EXPECT_EQ(Value(w, "11"), "255.255.0.0" + mark);
         EXPECT_EQ(Value(w, "42_02"), "19200" + mark);
         // Port 1 is the control: the same setting on the other port keeps its value and gets no
         // mark.
         EXPECT_EQ(Value(w, "42_01"), "9600");
       },
       [](SettingsFileTest& t, std::size_t from) {
         // The requests are joined before searching, so the check does not depend on how the
         // values are spread over them.
         const std::vector<std::string> writes = t.LogLinesWith("/goforms/WRITE", from);
         std::string all;
         for (const std::string& l : writes) all += l;
         for (const char* sent : {"11=255.255.0.0", "13=30", "42_02=19200"})
           EXPECT_NE(all.find(sent), std::string::npos) << sent << " in " << all;
       },
       nullptr},
      {"new style: the whole block under its header",
       "version=Calvorin 10.2;ports=1",
       "Calvorin 10.2",
       3,
       [](CDeviceDlg* w) { Edit(w, "SERIAL1", "BaudRate", "19200"); },
       {"10", "NSECT,SERIAL1"},
       {"NSECT,SERIAL1"},
       [](const std::string& ip) {
         // Only key 10 and SERIAL1 were selected, yet NETWORK and SECURITY are expected too: this
         // style saves its block whole. BaudRate is the edited 19200, not the device's value.
         return "[Device ID]\n"
                "Device Name=New\n"
                "MAC Address=00:C0:4E:21:00:11\n"
                "Serial Number=S-1\n"
                "Device Model=KT-2400\n"
                "Software Version=Calvorin 10.2\n"
                "\n"
                "[Calvorin Settings]\n"
                "\n"
                "***NETWORK***\n"
                "Ipv4Addr=" +
                ip +
                "\n"
                "Ipv4Mask=255.255.255.0\n"
                "Ipv4Gate=0.0.0.0\n"
                "HostName=KX-" +
                ip +
                "\n"
                "\n"
                "***SERIAL1***\n"
                "Mode=RS-232\n"
                "BaudRate=19200\n"
                "Parity=None\n"
                "DataBits=8\n"
                "ListenPort=10001\n"
                "\n"
                "***SECURITY***\n"
                "Telnet=1\n"
                "SNMP=1\n";
       },
       [](CDeviceDlg* w, const std::string& when) {
         // Parity comes from the same loaded section, but equals the device's value and so stays
         // unmarked.
         EXPECT_EQ(Value(w, "SERIAL1", "BaudRate"), when == "loaded" ? "19200 *" : "19200");
         EXPECT_EQ(Value(w, "SERIAL1", "Parity"), "None");
       },
       [](SettingsFileTest& t, std::size_t from) { EXPECT_EQ(t.LogLinesWith("/goforms/WRITE", from).size(), 1u); },
       nullptr},
      {"protocol style: the address fields and the block",
       "version=PRT Modbus 4.1;ports=1",
       "PRT Modbus 4.1",
       2,
       [](CDeviceDlg*) {},
       {"10", "11", "12", "PSECT,MODBUS"},
       {"PSECT,MODBUS"},
       [](const std::string& ip) {
         // The three address fields get their own section in front. The protocol block is again
         // complete, though only MODBUS was selected.
         return "[Device ID]\n"
                "Device Name=Prt\n"
                "MAC Address=00:C0:4E:21:00:12\n"
                "Serial Number=S-1\n"
                "Device Model=KT-2400\n"
                "Software Version=PRT Modbus 4.1\n"
                "[Network Settings]\n"
                "IP Address=" +
                ip +
                "\n"
                "Subnet Mask=255.255.255.0\n"
                "Default Gateway=0.0.0.0\n"
                "\n"
                "[Protocol Settings]\n"
                "\n"
                "\n"
                "***MODBUS***\n"
                "Mode=RTU\n"
                "Timeout=1000\n"
                "UnitId=1\n"
                "***SERIAL PORT 1***\n"
                "Baud=9600\n"
                "Parity=None\n"
                "***NETWORK***\n"
                "DHCP=0\n"
                "Hostname=PRT-" +
                ip + "\n";
       },
       [](CDeviceDlg* w, const std::string&) { EXPECT_EQ(Value(w, "MODBUS", "Timeout"), "1000"); },
       [](SettingsFileTest& t, std::size_t from) {
         // The direct write made by afterSave is not in this count, because the log position is
         // taken after it.
         const std::vector<std::string> writes = t.LogLinesWith("/goforms/WRITE", from);
         EXPECT_EQ(writes.size(), 3u);
       },
       // The device is changed behind the window's back; the file brings its value back.
       [](SettingsFileTest& t, const std::string& name) {
         // Writes straight to the device, past the window: Timeout becomes 2000, while the file
         // saved just before still says 1000.
         CDeviceServerConfig config(WindowConfigServices(t.globals));
         std::vector<std::string> lines = {"", "[MODBUS],Mode=RTU,Timeout=2000,UnitId=1,"};
         ASSERT_EQ(config.WriteConfigProtocolStyle(name, {"PSECT,MODBUS"}, lines), 1);
       }},
  };
  // All devices are started together, in the order of the cases, so case i is reached at Address(i
  // + 1).
  std::vector<std::string> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  StartDevices(specs);
  windows = std::make_unique<CPropertiesWindows>(FileDeps());
  // Parallel to cases. The names also stand in the expected files as Device Name, so both must
  // change together.
  const char* names[] = {"Old", "New", "Prt"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string ip = Address(static_cast<int>(i) + 1);
    AddServer(names[i], ip, c.version);
    CDeviceDlg* w = OpenReady(names[i]);
    ASSERT_NE(Software(w), nullptr);
    // Load and Save come with the Software Settings page.
    EXPECT_FALSE(w->Button(CDeviceDlg::kSave)->IsShown());
    ShowSoftwarePage(w);
    for (int id : {CDeviceDlg::kSave, CDeviceDlg::kLoad}) {
      EXPECT_TRUE(w->Button(id)->IsShown()) << id;
      EXPECT_TRUE(w->Button(id)->IsEnabled()) << id;
    }
    c.edit(w);

    // Save: the edited values, only what was selected.
    picked = dir.File(std::string(names[i]) + ".dc");
    selector.save = c.save;
    // From here on the list is not cleared again, so the later checks for one box prove that
    // neither Load nor Apply showed a message.
    boxes.boxes.clear();
    w->OnSaveSettings();
    EXPECT_EQ(dialogs.back(), "save Save Settings As ...");
    // The first four characters are the mode and the style, for example "1 3 "; the port number
    // after them is left out of the comparison.
    EXPECT_EQ(selector.shown.back().substr(0, 4), "1 " + std::to_string(c.style) + " ");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Current configuration was saved to the selected file.");
    EXPECT_EQ(boxes.boxes[0].title, "Save Configuration ...");
    EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kInformation);
    // The whole content is compared, so an extra, missing or reordered line fails.
    EXPECT_EQ(ReadFile(picked), c.file(ip));
    // A leftover working file would carry the target's name plus a further suffix, such as
    // "Old.dc." and something after it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().string().find(picked + "."), std::string::npos) << "left behind: " << entry.path();

    if (c.afterSave) c.afterSave(*this, names[i]);
    // Undo: the device's values again; Load: the file's, marked, nothing sent yet.
    w->OnUndoChanges();
    for (const SettingsEntry& e : Software(w)->Entries()) EXPECT_FALSE(HasEditedMark(e.value)) << e.name;
    // Copied before loading, to show below that Load leaves the device table alone. This matters
    // in the old style case, which loads a different subnet mask.
    const DeviceRecord row = globals.DeviceTable.GetNode(names[i]).value();
    // Taken after afterSave and before Load: with the same start index, no write may appear before
    // Apply, and the expected ones must appear after it.
    const std::size_t before = LogSize();
    selector.load = c.load;
    w->OnLoadSettings();
    EXPECT_EQ(dialogs.back(), "open Please select a Configuration File ...");
    EXPECT_EQ(selector.shown.back().substr(0, 4), "0 " + std::to_string(c.style) + " ");
    c.showsSaved(w, "loaded");
    // Values loaded and not applied: closing would ask.
    EXPECT_TRUE(w->HasUnappliedChanges());
    EXPECT_EQ(LogLinesWith("/goforms/WRITE", before).size(), 0u);
    EXPECT_EQ(globals.DeviceTable.GetNode(names[i])->SubnetMask, row.SubnetMask);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    // Lets the window process its events, so that the Apply button is visible for the check and
    // the screenshot.
    lh::test::Pump(100ms);
    EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsShown());
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-settings-loaded-" + names[i] + ".png"));

    // Apply: the loaded values reach the device, which holds them afterwards.
    ApplyAndWait(w);
    c.applied(*this, before);
    c.showsSaved(w, "applied");
    EXPECT_FALSE(w->HasUnappliedChanges());
    EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.boxes.back().text;
    // The forced close cannot be refused. The pump lets it finish before the next case opens its
    // window.
    w->Close(true);
    lh::test::Pump(50ms);
  }
}

// The sections the device did not send when the window opened are named before the fields
// are chosen and the file is written.
TEST_F(SettingsFileTest, SaveOfAProtocolReadWithGapsNamesTheMissingSections) {
  // The simulated device answers with nothing for its SERIAL section, which leaves a gap when the
  // window reads it.
  StartDevices({"version=PRT Modbus 4.1;ports=1;empty=SERIAL"});
  const std::string told = SaveWarnsFirst("gaps.dc", {"PSECT,MODBUS"});
  EXPECT_NE(told.find("\"SERIAL PORT 1\""), std::string::npos) << told;
  // The warning does not stop the save: the second box reports success.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "Current configuration was saved to the selected file.");
  const std::string saved = ReadFile(picked);
  EXPECT_NE(saved.find("***MODBUS***"), std::string::npos) << saved;
  // The unread section is left out entirely, without an empty header in its place.
  EXPECT_EQ(saved.find("SERIAL PORT 1"), std::string::npos) << saved;
}

// A device that refused the list of its sections when the window opened: Save says that
// nothing but the network settings was read before the fields are chosen.
TEST_F(SettingsFileTest, SaveOfAProtocolReadWithoutItsListSaysSo) {
  // The request for the section list itself is refused here, unlike the single empty section in
  // the test above.
  StartDevices({"version=PRT Modbus 4.1;ports=1;access_error=WHAT_DO_YOU_HAVE"});
  EXPECT_EQ(SaveWarnsFirst("nolist.dc", {"10"}),
            "The device did not send the list of its configuration sections, so none of them was read.\n"
            "Only the network settings can be saved.");
}

TEST_F(SettingsFileTest, SaveWithNothingSelectedWarnsAndWritesNothing) {
  StartDevices({"version=Calvorin 8.10;ports=2"});
  PropertiesDeps d = FileDeps();
  d.fieldSelector = nullptr;  // the field selection dialog itself
  windows = std::make_unique<CPropertiesWindows>(std::move(d));
  // Logging must be on, and directed to a file of this test, before Save runs, since the event is
  // looked for there at the end.
  globals.Settings.EnableLogging = 1;
  globals.Settings.LogApplicationEvents = 1;
  globals.EventLog.SetFileName(dir.File("events.lhl"));
  AddServer("None", Address(1), "Calvorin 8.10");
  CDeviceDlg* w = OpenReady("None");
  ShowSoftwarePage(w);
  picked = dir.File("kept.dc");
  // The target exists beforehand with other content, so truncating or rewriting it would be
  // noticed.
  WriteFile(picked, "[Device ID]\nDevice Name=Other\n");
  // The user looks at the offered fields and presses Done with none checked.
  std::string caption, prompt;
  bool offered = false;
  lh::test::ModalAnswers answers;
  // The answer is queued before OnSaveSettings because the dialog is modal: the call does not
  // return until it is closed. The results go into locals and are checked afterwards.
  answers.Then(lh::test::ModalAnswers::Fill<CSLConfigDlg>([&](CSLConfigDlg& dlg) {
    caption = dlg.GetTitle().utf8_string();
    prompt = dlg.Prompt()->GetLabel().utf8_string();
    // The path names port 2, so it also shows that the fields of the second port are offered.
    offered = dlg.FindPath("All/Port Settings/Port 02/Serial Configuration/Baud Rate").IsOk();
    lh::test::Pump(100ms);
    EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/properties-settings-save-fields.png"));
  }));
  w->OnSaveSettings();
  // Zero proves that the queued answer was used, and so that the dialog really opened.
  EXPECT_EQ(answers.Waiting(), 0u);
  EXPECT_EQ(caption, "Save Configuration ...");
  EXPECT_EQ(prompt, "Please select the fields you want to save.");
  EXPECT_TRUE(offered);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You didn't select any fields!");
  EXPECT_EQ(boxes.boxes[0].title, "Save Settings to a File ...");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
  EXPECT_EQ(ReadFile(picked), "[Device ID]\nDevice Name=Other\n");
  EXPECT_NE(ReadFile(dir.File("events.lhl")).find("User did not select any settings to be saved"), std::string::npos);
  // A cancelled file dialog does nothing at all.
  picked.clear();
  // With picked empty, both Save and Load get a cancelled dialog; the box count stays at the one
  // from the first save.
  w->OnSaveSettings();
  w->OnLoadSettings();
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(SettingsFileTest, AnIoLinkMastersSavedConfigurationLoadsBackAndApplies) {
  StartDevices({"version=Calvorin 8.10;ports=1"});
  const std::string ip = "10.99.0.40";
  // The master gets an address of its own, which must exist before its simulator is started on it.
  devNs->RunChecked({"ip", "addr", "add", ip + "/24", "dev", "eth0"});
  lh::test::StartIoLinkSim(topo, *devNs, "iolink",
                           lh::test::MasterSection("JX1", "00:C0:4E:60:00:01", ip + "/255.255.255.0/0.0.0.0"),
                           {"--http-port", "80", "--port", "14606"});
  // Failures recorded while starting do not end this function by themselves, so the test stops
  // here rather than fail later for unclear reasons.
  ASSERT_FALSE(HasFailure()) << "iolinksim did not start";

  IoLinkServices s;
  s.table = &globals.DeviceTable;
  s.settings = &globals.Settings;
  s.http = &globals.HttpSession;
  // The same layer serves the window's reads and the test's own read-back after Apply.
  CIoLinkLayer layer(s, IoLinkTimings{0ms, nullptr});
  PropertiesDeps d = FileDeps();
  d.ioLinkGetData = [&layer](const std::string& n, const std::string& path) { return layer.IOLinkGetData(n, path); };
  d.ioLinkPostConfig = [this](const std::string& n, const std::string& text) {
    return PostIoLinkConfigText(globals, n, text);
  };
  // Refreshing is replaced by a fixed result of 1, so it does no work in this test.
  d.ioLinkRefreshDevice = [](const std::string&) { return 1; };
  windows = std::make_unique<CPropertiesWindows>(std::move(d));
  AddDevice("Master", DeviceKind::IoLinkMaster, ip, "2.1.3");
  // Serial number and model are set because the saved file's header repeats them.
  globals.DeviceTable.ModifyNode("Master", [](DeviceRecord& r) {
    r.SerialNumber = "JX1";
    r.ModelCode = "IOLM 8-PL";
  });
  const DeviceRecord row = globals.DeviceTable.GetNode("Master").value();

  // What the master holds: a text with its own comment line before the braces.
  const std::string saved = "// master\n{\n  \"deviceName\": \"saved\",\n  \"port1\": { \"mode\": \"DI\" }\n}\n";
  // This is the master's reply to a successful post, not an echo of the device name: the later
  // post with "other" gets the same text.
  ASSERT_EQ(PostIoLinkConfigText(globals, "Master", saved).value_or(""), "saved\n");
  CDeviceDlg* w = OpenReady("Master");
  auto* software = dynamic_cast<CJXSoftwarePage*>(w->Pages().at(1));
  ASSERT_NE(software, nullptr);
  ShowSoftwarePage(w);
  EXPECT_TRUE(w->Button(CDeviceDlg::kSave)->IsShown());
  EXPECT_FALSE(w->Button(CDeviceDlg::kApply)->IsShown());
  picked = dir.File("master.dc");
  w->OnSaveSettings();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Current configuration was saved to the selected file.");
  // The header is made of comment lines built from the device table, then a blank line, then the
  // master's text with its own comment kept. Line ends are CRLF throughout, though the master's
  // text used LF.
  EXPECT_EQ(ReadFile(picked),
            "//DEVICE CONFIGURATION DATA\r\n"
            "//Device Name = Master\r\n"
            "//MAC Address = " +
                row.MacAddress +
                "\r\n"
                "//Serial Number = JX1\r\n"
                "//Device Model = IOLM 8-PL\r\n"
                "//Software Version = 2.1.3\r\n"
                "\r\n"
                "// master\r\n{\r\n  \"deviceName\": \"saved\",\r\n  \"port1\": { \"mode\": \"DI\" }\r\n}\r\n");
  // An IO-Link configuration is saved as a whole, so the field selection is never asked.
  EXPECT_TRUE(selector.shown.empty());
  // The window is closed so that the next OpenReady reads the master's changed configuration.
  w->Close(true);
  lh::test::Pump(50ms);

  // The master changes; the file brings the saved configuration back.
  ASSERT_EQ(PostIoLinkConfigText(globals, "Master", "{\n  \"deviceName\": \"other\"\n}\n").value_or(""), "saved\n");
  w = OpenReady("Master");
  software = dynamic_cast<CJXSoftwarePage*>(w->Pages().at(1));
  ASSERT_NE(software, nullptr);
  ShowSoftwarePage(w);
  // Makes sure the page starts from the changed configuration; otherwise the load below would
  // prove nothing.
  EXPECT_EQ(software->BuildConfigText().find("saved"), std::string::npos);
  w->OnLoadSettings();
  lh::test::Pump(100ms);
  // The file's seven comment lines, six of the header and "// master", are dropped on loading and
  // CRLF becomes LF. The blank line after the header remains, hence the leading line break.
  const std::string loaded = "\n{\n  \"deviceName\": \"saved\",\n  \"port1\": { \"mode\": \"DI\" }\n}\n";
  EXPECT_EQ(software->BuildConfigText(), loaded);
  EXPECT_TRUE(software->Modified());
  EXPECT_TRUE(w->Button(CDeviceDlg::kApply)->IsShown());
  ApplyAndWait(w);
  // Read back from the master, not from the page, so it shows that the text arrived unchanged.
  EXPECT_EQ(layer.IOLinkGetData("Master", "/api/config/data"), loaded);
  EXPECT_FALSE(software->Modified());
  EXPECT_EQ(boxes.boxes.size(), 1u);

  // A file that cannot be read changes nothing.
  picked = dir.File("missing.dc");
  // The file was never created. Both the modified state and the text must stay as they were after
  // Apply.
  w->OnLoadSettings();
  EXPECT_FALSE(software->Modified());
  EXPECT_EQ(software->BuildConfigText(), loaded);
}

}  // namespace
}  // namespace lh::console::test
