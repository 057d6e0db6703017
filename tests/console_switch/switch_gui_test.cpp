// The main window with the switch layer under Xvfb, over a fake BFLib: the start-up scan
// adds the switch, polling takes it off line when it stops answering, the table's dispatch
// reaches the layer, and closing the window ends a running locator at once.
#include "polling_window_fixture.hpp"
#include "switch_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

class SwitchWindowTest : public PollingWindowTest {
 protected:
  void SetUp() override {
    PollingWindowTest::SetUp();
    // Polling of switches only (bit 0x08), one cycle a second.
    std::ofstream(dir.File("LTHDCfg.ini")) << "[SETTINGS]\nAlwaysScanNetwork=1\nPollingInterval=1\n"
                                              "PollingOptions=8\nConfirmOnClosingMainWindow=0\nEnableLogging=0\n";
    protocol.scan.clear();
    std::lock_guard<std::mutex> g(bf.mutex);
    bf.found = {Entry(kBms5, {10, 0, 0, 5}, "BMS-5T-MANAGED")};
  }
  void MoreDeps(MainFrameDeps& deps) override {
    deps.switches = &bf;
    deps.switchTimings.pause = 0ms;
    deps.switchTimings.locatorPause = 1h;
  }

  FakeSwitchLib bf;
};

TEST_F(SwitchWindowTest, ScanPollDispatchAndClosingStopsTheLocator) {
  CMainFrame* frame = MakeFrame();
  const std::string name = "Device 80:00:01";
  ASSERT_TRUE(lh::test::PumpUntil(
      [&] { return frame->Core().CurrentItem() == "Scan Results" && ListedStatus(frame, name) == "ON-LINE"; }, 10s));
  EXPECT_EQ(globals.DeviceTable.GetNodeModel(name), "BMS-5T");
  frame->Views().list->Refresh();
  lh::test::Pump(300ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/console-switch-scan.png"));

  // The switch stops answering: the next cycle shows it off line.
  {
    std::lock_guard<std::mutex> g(bf.mutex);
    bf.found.clear();
  }
  ASSERT_TRUE(lh::test::PumpUntil([&] { return ListedStatus(frame, name) == "OFF-LINE"; }, 10s));

  // The table's reboot reaches the switch with the model it reported.
  EXPECT_EQ(globals.DeviceTable.RebootNode(name), 1);
  EXPECT_STREQ(bf.Last().record.ModelName, "BMS-5T-MANAGED");

  // A locator that would run for hours ends with the window.
  frame->Polling()->switches->SwitchTrackerOn(name);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return bf.signals.load() >= 2; }, 5s));
  const auto start = std::chrono::steady_clock::now();
  frame->Destroy();
  lh::test::Pump(50ms);
  EXPECT_EQ(CMainFrame::Instance(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(bf.signals.load(), 2);
}

}  // namespace
}  // namespace lh::console::test
