// The application's pieces that need no display: the command line and the process-wide
// objects with their wiring.
#include "core/base/command_line.hpp"
#include "core/base/console_helpers.hpp"
#include "shared/console_globals.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

using namespace lh::console;

namespace {

// The arguments are given without the program name, so an empty list stands for a plain start:
// splash shown, new file.
TEST(CommandLine, SwitchesAndDocument) {
  struct Case {
    std::vector<std::string> args;
    bool splash;
    ShellCommand command;
    const char* file;
  };
  // The rows fix these rules: a leading slash alone does not make a switch, unknown switches are
  // ignored, the first document wins over later ones, and an empty argument is no document. Hiding
  // the splash and opening a document are independent, as the row with both shows.
  const Case cases[] = {
      {{}, true, ShellCommand::kFileNew, ""},
      {{"-Embedding"}, false, ShellCommand::kFileNew, ""},
      {{"/Automation"}, false, ShellCommand::kFileNew, ""},
      {{"/Embedding", "/home/op/plant.lhd"}, false, ShellCommand::kFileOpen, "/home/op/plant.lhd"},
      {{"/home/op/plant.lhd"}, true, ShellCommand::kFileOpen, "/home/op/plant.lhd"},  // a path, not a switch
      {{"/p"}, true, ShellCommand::kFileNew, ""},
      {{"-embedding"}, true, ShellCommand::kFileNew, ""},  // switch names compare exactly
      {{"a.lhd", "b.lhd"}, true, ShellCommand::kFileOpen, "a.lhd"},
      {{"-x", ""}, true, ShellCommand::kFileNew, ""},
  };
  for (const Case& c : cases) {
    const CommandLineInfo info = ParseCommandLine(c.args);
    EXPECT_EQ(info.showSplash, c.splash) << testing::PrintToString(c.args);
    EXPECT_EQ(info.shellCommand, c.command) << testing::PrintToString(c.args);
    EXPECT_EQ(info.fileName, c.file) << testing::PrintToString(c.args);
  }
}

TEST(ConsoleGlobals, StartEmptyAndAreWired) {
  const std::string dir = lh::test::FreshFolder();
  // The folder is process-wide and must be set before wiring, because the settings path checked
  // below is built from it.
  SetProgramDataFolder(dir);
  {
    // The inner block destroys the globals before the folder is reset at the end, so they do not
    // outlive the folder they were wired with.
    ConsoleGlobals g;
    // The two counts are exact, so adding or removing a setting key means changing them here as
    // well.
    EXPECT_EQ(g.GeneralSettingKeys.Count(), 31u);
    EXPECT_EQ(g.PortSettingKeys.Count(), 61u);
    EXPECT_EQ(g.DeviceTable.GetCount(), 0);
    EXPECT_TRUE(g.FlashTargetName.empty());
    EXPECT_EQ(g.Settings.PollingInterval, 0);
    EXPECT_TRUE(g.Settings.Titles.empty());
    EXPECT_EQ(g.StatusBar.bar, nullptr);

    // Null is accepted for the message box service; this test raises no notice that would need
    // one.
    WireConsoleGlobals(g, nullptr);
    EXPECT_EQ(g.Settings.SettingsPath(), dir + "/LTHDCfg.ini");

    // A device of the Ambrelle line keeps the status it was given: refreshing changes nothing.
    DeviceRecord amb;
    amb.Name = "Kiln monitor";
    amb.ParentName = "ROOT";
    amb.Kind = DeviceKind::AmbrelleDevice;
    amb.ModelCode = "AMB-100";
    amb.Status = DeviceStatus::New;
    amb.InUse = 1;
    ASSERT_EQ(g.DeviceTable.AddDeviceNode(amb), 1);
    // The 0 stands for no change, and the status is read back afterwards to prove it. New is a
    // value the test chose itself, so a refresh that worked out a status of its own would show.
    EXPECT_EQ(g.DeviceTable.RefreshNode("Kiln monitor"), 0);
    EXPECT_EQ(g.DeviceTable.GetNodeStatus("Kiln monitor"), DeviceStatus::New);
  }
  // Clearing the folder keeps later tests in the same process from picking up this test's path.
  SetProgramDataFolder("");
}

TEST(ConsoleGlobals, TheTablesBroadcastsGoToTheGivenBroadcaster) {
  // Only the message text is kept; the two numeric arguments are ignored. The recorder is declared
  // outside the inner block, so it outlives the globals that hold on to it.
  struct Recorder : WindowBroadcaster {
    std::vector<std::string> posted;
    void PostToAllWindows(const std::string& message, std::uintptr_t, std::intptr_t) override {
      posted.push_back(message);
    }
  } recorder;
  SetProgramDataFolder(lh::test::FreshFolder());
  {
    ConsoleGlobals g;
    WireConsoleGlobals(g, nullptr, &recorder);
    DeviceRecord d;
    d.Name = "Press 7";
    d.ParentName = "ROOT";
    d.Kind = DeviceKind::DeviceServer;
    d.ModelCode = "KT-2400";
    d.InUse = 1;
    ASSERT_EQ(g.DeviceTable.AddDeviceNode(d), 1);
    // The window is marked open under the old name before the rename, so that there is an open
    // window whose title has to follow.
    g.DeviceTable.MarkPropertiesWindowOpen("Press 7");
    g.DeviceTable.RenameNode("Press 7", "Press 8");
    // The list holds everything posted since wiring. Adding, marking and renaming together may
    // therefore produce just this one message.
    EXPECT_EQ(recorder.posted, std::vector<std::string>{"Update the window name"});
  }
  SetProgramDataFolder("");
}

TEST(ConsoleGlobals, AChangedKeyIsToldOncePerDeviceAndKey) {
  // Title and text are joined with a bar, so one comparison covers both. Icons go into a list of
  // their own, in the same order.
  struct Boxes : MessageBoxService {
    std::vector<std::string> texts;
    std::vector<BoxIcon> icons;
    void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override {
      texts.push_back(title + "|" + text);
      icons.push_back(icon);
    }
  } boxes;
  const std::string dir = lh::test::FreshFolder();
  SetProgramDataFolder(dir);
  {
    ConsoleGlobals g;
    WireConsoleGlobals(g, &boxes);
    // The three members are used through pointers from here on, so a null one must end the test at
    // once.
    ASSERT_TRUE(g.PinStore && g.KeyNotices && g.Credentials);
    EXPECT_EQ(g.PinStore->Folder(), dir + "/certificate-keys");
    const lh::KeyPinEvent a{"10.0.0.21", 4606, "secure channel", std::string(64, 'a')};
    // b differs from a in the fingerprint alone, while web differs in port and service but keeps
    // the fingerprint. Each thus tests one part of what makes a refusal new.
    lh::KeyPinEvent b = a;
    b.fingerprint = std::string(64, 'b');
    lh::KeyPinEvent web = a;
    web.port = 443;
    web.service = "HTTPS";
    // The keys trusted before.
    for (uint16_t port : {4606, 443})
      ASSERT_EQ(g.PinStore->Check("10.0.0.21", port, std::string(64, 'f')), lh::CertPinStore::Verdict::FirstUse);
    // Polling meets the same refused key every cycle; a different key or service is news.
    for (const lh::KeyPinEvent& e : {a, a, b, web, b}) g.KeyNotices->KeyRefused(e, lh::KeyChangedMessage(e));
    // Of a, a, b, web, b the first, third and fourth are told. The last b stays quiet although web
    // came in between, so remembering just the latest event would not be enough.
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[0], "Error ...|" + lh::KeyChangedMessage(a) + "\n\nThe trusted key is kept in " + dir +
                                  "/certificate-keys/10.0.0.21_4606.key");
    EXPECT_NE(boxes.texts[2].find("10.0.0.21_443.key"), std::string::npos);
    for (BoxIcon icon : boxes.icons) EXPECT_EQ(icon, BoxIcon::kError);

    // A weak key let through by the older-TLS setting: one warning per device, whichever service.
    boxes.texts.clear();
    // Texts and icons are cleared together, so the checks that follow see this stage alone.
    boxes.icons.clear();
    lh::KeyPinEvent other = a;
    other.device = "10.0.0.22";
    for (const lh::KeyPinEvent& e : {a, web, a, other})
      g.KeyNotices->WeakKeyAllowed(e, lh::WeakKeyMessage(e, "RSA key of 512 bits", true));
    // Of a, web, a, other only the first and last are told. Unlike a refusal, a weak key is
    // remembered by device alone, so the other port and service of web make no difference.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Warning ...|" + lh::WeakKeyMessage(a, "RSA key of 512 bits", true));
    EXPECT_NE(boxes.texts[1].find("10.0.0.22"), std::string::npos);
    for (BoxIcon icon : boxes.icons) EXPECT_EQ(icon, BoxIcon::kWarning);

    // A password kept back from plain HTTP because the keys cannot be read: one error per
    // device and port.
    boxes.texts.clear();
    boxes.icons.clear();
    // The fingerprint is empty because plain HTTP presents no key.
    const lh::KeyPinEvent plain{"10.0.0.21", 80, "HTTP", ""};
    lh::KeyPinEvent otherPort = plain;
    otherPort.port = 8080;
    const std::string why = dir + "/certificate-keys is open to other users";
    for (const lh::KeyPinEvent& e : {plain, plain, otherPort})
      g.KeyNotices->PlainPasswordWithheld(e, lh::PasswordWithheldMessage(e, why));
    // The repeat on port 80 is dropped, but port 8080 on the same device is told, so here the port
    // counts again.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Error ...|" + lh::PasswordWithheldMessage(plain, why));
    EXPECT_NE(boxes.texts[1].find("port 8080"), std::string::npos) << boxes.texts[1];
    for (BoxIcon icon : boxes.icons) EXPECT_EQ(icon, BoxIcon::kError);
  }
  SetProgramDataFolder("");
}

// A key pinned on first use and a refused key leave an entry in the event log naming the device,
// its address, the port and the key file; a refusal met again by polling adds no second one.
TEST(ConsoleGlobals, KeysPinnedAndRefusedGoToTheEventLog) {
  // The boxes are swallowed, since this test looks only at the log file.
  struct Boxes : MessageBoxService {
    void ShowMessageBox(const std::string&, const std::string&, BoxIcon) override {}
  } boxes;
  const std::string dir = lh::test::FreshFolder();
  SetProgramDataFolder(dir);
  {
    ConsoleGlobals g;
    WireConsoleGlobals(g, &boxes);
    g.EventLog.SetFileName(dir + "/LTHDLog.lhl");
    // Logging must be on before the first notice, or the entries searched for below would not be
    // written.
    g.Settings.EnableLogging = 1;
    DeviceRecord press;
    press.Name = "Press 7";
    press.ParentName = "ROOT";
    press.Kind = DeviceKind::DeviceServer;
    press.IpAddress = "10.0.0.21";
    ASSERT_EQ(g.DeviceTable.AddDeviceNode(press), 1);
    const lh::KeyPinEvent pinned{"10.0.0.21", 443, "HTTPS", std::string(64, 'a')};
    lh::KeyPinEvent refused{"10.0.0.22", 4606, "secure channel", std::string(64, 'b')};
    g.KeyNotices->KeyPinned(pinned);
    for (int i = 0; i < 2; ++i) g.KeyNotices->KeyRefused(refused, lh::KeyChangedMessage(refused));
    const std::string log = lh::test::ReadBytes(dir + "/LTHDLog.lhl");
    const std::string first = "Certificate key of device \"Press 7\" (address 10.0.0.21, port 443, HTTPS, key file " +
                              dir + "/certificate-keys/10.0.0.21_443.key) trusted on first use";
    const std::string second =
        "Certificate key of device \"10.0.0.22\" (address 10.0.0.22, port 4606, secure channel, "
        "key file " +
        dir + "/certificate-keys/10.0.0.22_4606.key) refused";
    EXPECT_NE(log.find(first), std::string::npos) << log;
    EXPECT_NE(log.find(second), std::string::npos) << log;
    // Equal results from find and rfind mean a single occurrence. The check against npos has to
    // come first, because two failed searches would be equal too.
    EXPECT_EQ(log.find(second), log.rfind(second)) << log;

    // A device with a trusted key said to be plain is kept on HTTPS: a warning, once.
    for (int i = 0; i < 2; ++i) g.KeyNotices->PlainHttpRefused(pinned);
    const std::string warning = "Warning: device \"Press 7\" (address 10.0.0.21, port 443, HTTPS, key file " + dir +
                                "/certificate-keys/10.0.0.21_443.key) was said not to be secured";
    // The log is read again because the earlier string is a copy from before the warning.
    const std::string withWarning = lh::test::ReadBytes(dir + "/LTHDLog.lhl");
    EXPECT_NE(withWarning.find(warning), std::string::npos) << withWarning;
    EXPECT_EQ(withWarning.find(warning), withWarning.rfind(warning));

    // With logging off nothing is written.
    g.Settings.EnableLogging = 0;
    // A new fingerprint makes this refusal news. Without it the notice would be dropped as a
    // repeat, and the unchanged log would prove nothing about the logging switch.
    refused.fingerprint = std::string(64, 'c');
    g.KeyNotices->KeyRefused(refused, lh::KeyChangedMessage(refused));
    EXPECT_EQ(lh::test::ReadBytes(dir + "/LTHDLog.lhl"), withWarning);
  }
  SetProgramDataFolder("");
}

}  // namespace
