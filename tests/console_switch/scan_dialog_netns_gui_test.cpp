// The Scan Network command in the main window under Xvfb, from a namespace whose only
// neighbours are simulated devices:
//   host eth0 10.9.1.1/24  <->  lan eth0 10.9.1.2/24 (bf-switch-sim), 10.9.1.3/24 (iolinksim)
// The chosen families are scanned and no other (the simulators' logs tell), and the choice
// comes back preselected after a restart of the window.
#include "iolink_sim.hpp"
#include "modal_answers.hpp"
#include "polling_window_fixture.hpp"
#include "switch_env.hpp"

#include "ini/ini_file.hpp"
#include "lhlib/linked_jxlib.hpp"
#include "mainwindow/scan_network_dlg.hpp"

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace bftest;
using namespace lh::test;
using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// Lines iolinksim wrote to its log.
std::size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class ScanDialogNetns : public PollingWindowTest {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    PollingWindowTest::SetUp();
    std::ofstream(dir.File("LTHDCfg.ini")) << "[SETTINGS]\nAlwaysScanNetwork=0\nPollingInterval=0\n"
                                              "SaveSettingsOnExit=1\nConfirmOnClosingMainWindow=0\n"
                                              "EnableLogging=0\nScanOptions=0\n";
    net = std::make_unique<SwitchLan>();
    net->Link("10.9.1", 3, "host", "lan");
    net->Simulate({"mac=02:5A:C7:80:00:01,ip=10.9.1.2,model=BMS-5T-MANAGED,mask=255.255.255.0,gw=10.9.1.254"});
    masterLog = StartIoLinkSim(net->topo, *net->sw, "masters",
                               MasterSection("M1", "02:5A:C7:70:00:01", "10.9.1.3/255.255.255.0/10.9.1.1"));
    ASSERT_FALSE(HasFailure());
    // The window, its scans and their worker threads live in the host's namespace.
    inHost = std::make_unique<NsGuard>(*net->host);
  }
  void TearDown() override {
    PollingWindowTest::TearDown();
    inHost.reset();
    net.reset();
  }
  void MoreDeps(MainFrameDeps& deps) override {
    deps.switches = &switches;
    deps.switchTimings.pause = 0ms;
    deps.ioLinkMasters = &masters;
  }

  // Runs Scan Network once: the modal dialog is answered from its own loop by `choose`.
  void Scan(CMainFrame* frame, const std::function<void(CScanNetworkDlg*)>& choose) {
    lh::test::ModalAnswers answers;
    answers.Then([&](wxDialog& d) {
      auto* dlg = dynamic_cast<CScanNetworkDlg*>(&d);
      if (dlg == nullptr) {
        ADD_FAILURE() << "not Scan Network: " << d.GetTitle().utf8_string();
        return lh::test::ModalAnswers::Press(wxID_CANCEL)(d);
      }
      choose(dlg);
      return lh::test::ModalAnswers::Press(wxID_OK)(d);
    });
    // The scans' progress window closes itself.
    answers.Then(lh::test::ModalAnswers::LeftToTheProgram());
    frame->PostCommand(cmd::kScanNetwork);
    ASSERT_TRUE(lh::test::PumpUntil([&] { return answers.Waiting() == 0; }, 10s));
    // The scans end and the command gives the busy flag back.
    ASSERT_TRUE(lh::test::PumpUntil([&] { return !frame->Polling()->controller.Busy(); }, 60s));
    lh::test::Pump(100ms);
  }

  std::unique_ptr<SwitchLan> net;
  IoLinkLog masterLog;
  std::unique_ptr<NsGuard> inHost;
  BfLibProtocol switches{LinkedBfLibEntryPoints()};
  JxLibProtocol masters{LinkedJxLibEntryPoints()};
};

TEST_F(ScanDialogNetns, RunsOnlyTheChosenFamiliesAndRemembersThem) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  lh::test::Pump(200ms);

  // IO-Link masters only.
  std::size_t switchMark = net->log.Mark();
  std::size_t masterMark = LineCount(masterLog.Path());
  int serverScans = protocol.allInfoCalls;
  std::vector<bool> shown;
  Scan(frame, [&](CScanNetworkDlg* dlg) {
    for (int bit : {0x01, 0x04, 0x08}) shown.push_back(dlg->Box(bit)->GetValue());
    dlg->Box(0x04)->SetValue(true);
  });
  EXPECT_EQ(shown, (std::vector<bool>{false, false, false}));
  EXPECT_GT(LineCount(masterLog.Path()), masterMark);
  EXPECT_EQ(net->log.Mark(), switchMark) << "the switches were asked";
  EXPECT_EQ(protocol.allInfoCalls, serverScans) << "the device servers were scanned";
  bool masterListed = false;
  for (const DeviceRecord& r : globals.DeviceTable.Snapshot()) {
    masterListed = masterListed || (r.InUse == 1 && r.Kind == DeviceKind::IoLinkMaster);
  }
  EXPECT_TRUE(masterListed);
  EXPECT_EQ(globals.Settings.ScanOptions, 0x04);

  // Closing writes the choice; the next window opens with it.
  frame->Close();
  ASSERT_TRUE(lh::test::PumpUntil([] { return CMainFrame::Instance() == nullptr; }, 10s));
  EXPECT_EQ(ini::GetString(dir.File("LTHDCfg.ini"), "SETTINGS", "ScanOptions", "", 64).value, "4");
  globals.Settings.ScanOptions = 0;
  globals.DeviceTable.ResetNodes();
  frame = MakeFrame();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  EXPECT_EQ(globals.Settings.ScanOptions, 0x04);

  // Switches only this time.
  switchMark = net->log.Mark();
  masterMark = LineCount(masterLog.Path());
  shown.clear();
  Scan(frame, [&](CScanNetworkDlg* dlg) {
    for (int bit : {0x01, 0x04, 0x08}) shown.push_back(dlg->Box(bit)->GetValue());
    dlg->Box(0x04)->SetValue(false);
    dlg->Box(0x08)->SetValue(true);
  });
  EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
  EXPECT_GT(net->log.Mark(), switchMark);
  EXPECT_EQ(LineCount(masterLog.Path()), masterMark) << "the masters were asked";
  EXPECT_EQ(protocol.allInfoCalls, serverScans);
  EXPECT_TRUE(globals.DeviceTable.GetNode("Device 80:00:01").has_value());
  EXPECT_EQ(globals.Settings.ScanOptions, 0x08);
}

}  // namespace
}  // namespace lh::console::test
