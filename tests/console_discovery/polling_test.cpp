// The polling timer and the busy flag with a fake main window, fake family steps and real
// worker threads: what a tick starts, the order of the steps, where the views are redrawn,
// and how cycles, refreshes and scans keep apart.
#include "core/table/polling.hpp"

#include "table_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

namespace lh::console::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A gate a step waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Marks the step as entered before it blocks, so once AwaitEntered returns the step is known to
  // be inside and to stay there until Open. The gate is not closed again: a later Pass goes
  // straight through.
  void Pass() {
    std::unique_lock<std::mutex> g(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(g, [&] { return open_; });
  }
  void AwaitEntered() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return entered_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, entered_ = false;
};

// Writes what the controller asks of it as lines in notes_, so one ElementsAre can check both the
// calls and their order. Worker threads write here too, which is why m_ guards the notes, the
// threads and both queues.
class FakeHost : public PollingHost {
 public:
  explicit FakeHost(std::atomic<int>& busy) : busy_(busy) {}
  // A std::thread destroyed while still joinable ends the program, so workers are joined even when
  // a test leaves early.
  ~FakeHost() override { JoinWorkers(); }

  void StartTimer(int ms) override { Note("timer " + std::to_string(ms)); }
  void StopTimer() override { Note("timer stop"); }
  void SetStatusPaneText(int pane, const std::string& text, bool repaint) override {
    MainOnly("pane");
    // A pane text without an immediate repaint carries a suffix: pane 192 with "Polling ..." and
    // repaint false is noted as "192:Polling ... (later)".
    Note(std::to_string(pane) + ":" + text + (repaint ? "" : " (later)"));
  }
  bool StartWorker(std::function<void()> work) override {
    // A failed start returns before the note, so "worker" in the notes means that the work was
    // taken.
    if (failStart) return false;
    // Noted before m_ is taken below: Note locks the same non-recursive mutex and would deadlock
    // under it.
    Note("worker");
    std::lock_guard<std::mutex> g(m_);
    if (startAtOnce) {
      workers_.emplace_back(std::move(work));
    } else {
      deferred_.push_back(std::move(work));
    }
    return true;
  }
  void CallAfter(std::function<void()> task) override {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back(std::move(task));
  }
  void RefreshTreeLabels() override { MainOnly("tree labels"), Note("tree labels"); }
  void RebuildList() override { MainOnly("list"), Note("list"); }
  void RebuildTree() override { MainOnly("tree"), Note("tree"); }
  void RedrawNow() override { Note("redraw"); }
  ActiveView GetActiveView() override { return view; }
  std::vector<std::string> SelectedListNames() override { return listSelection; }
  std::vector<std::string> SelectedTreeNames() override { return treeSelection; }
  void RunScanNetworkDialog() override {
    Note(std::string("dialog, busy ") + (busy_.load() ? "held" : "clear"));
    if (onDialog) onDialog();
  }
  void RunUnderProgressWindow(const std::function<void()>& work) override {
    Note("progress open");
    // The work has ended before insideProgress runs, so the notes of its steps come first and
    // their order does not depend on thread timing.
    std::thread(work).join();              // the work runs beside the window
    if (insideProgress) insideProgress();  // what the window's own event loop delivers
    Note("progress closed");
  }
  void Wait(std::chrono::milliseconds d) override {
    Note("wait " + std::to_string(d.count()));
    // Counted before the hook runs, so the hook sees 1 at the first wait.
    ++waits;
    if (onWait) onWait(waits);
  }
  void ShowBox(const std::string& text, const std::string& title, BoxIcon) override {
    Note("box " + title + ": " + text);
  }

  // Runs the tasks handed to the main thread (the test's thread).
  void RunMainQueue() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> g(m_);
      // The tasks are taken out under the lock but run without it, so a task may call Note or
      // CallAfter. A task queued by a running task waits for the next RunMainQueue.
      tasks.swap(queue_);
    }
    for (auto& t : tasks) t();
  }
  // Starts the deferred workers and waits for every worker to end.
  void JoinWorkers() {
    {
      std::lock_guard<std::mutex> g(m_);
      for (auto& work : deferred_) workers_.emplace_back(std::move(work));
      deferred_.clear();
    }
    for (;;) {
      std::thread t;
      {
        std::lock_guard<std::mutex> g(m_);
        if (workers_.empty()) return;
        // Each thread is moved out under the lock and joined outside it, because a worker needs m_
        // for its own notes before it can end. The loop looks again after each join and so also
        // catches workers added meanwhile.
        t = std::move(workers_.front());
        workers_.erase(workers_.begin());
      }
      t.join();
    }
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> g(m_);
    return notes_;
  }
  void Note(const std::string& n) {
    std::lock_guard<std::mutex> g(m_);
    notes_.push_back(n);
  }
  std::vector<std::string> offMain;  // windows touched away from the main thread

  bool failStart = false;
  // Workers run at once (beside the test) or only when JoinWorkers is called.
  bool startAtOnce = false;
  ActiveView view = ActiveView::kList;
  std::vector<std::string> listSelection, treeSelection;
  std::function<void()> onDialog;
  std::function<void()> insideProgress;
  std::function<void(int)> onWait;
  int waits = 0;

 private:
  void MainOnly(const std::string& what) {
    // The main thread is the one that constructed the fake. A call from another thread is recorded
    // rather than asserted, and the test looks at offMain once the workers are joined.
    if (std::this_thread::get_id() != main_) {
      std::lock_guard<std::mutex> g(m_);
      offMain.push_back(what);
    }
  }
  std::atomic<int>& busy_;
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex m_;
  std::vector<std::string> notes_;
  std::vector<std::thread> workers_;
  std::vector<std::function<void()>> deferred_;
  std::vector<std::function<void()>> queue_;
};

// A device-server family that records the refreshes the table hands it.
class RecordingServers : public DeviceServerFamily {
 public:
  int LoadConfigFileIntoDevice(const std::string&, const std::string&, int, std::vector<std::string>*,
                               std::vector<std::string>*) override {
    return 0;
  }
  int SaveDeviceConfigToFile(const std::string&, const std::string&) override { return 0; }
  int RebootDevice(const std::string&) override { return 0; }
  // Notes the name with the stored address as a plain number, such as "A/0", and reports a change
  // (1) just for the device named in changes.
  int RefreshDevice(const std::string& name, int storedIp) override {
    refreshed.push_back(name + "/" + std::to_string(storedIp));
    return name == changes ? 1 : 0;
  }
  std::vector<std::string> refreshed;
  std::string changes;
};

class PollingTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    settings.PollingInterval = 120000;
    layers.deviceServers = &servers;
    table.SetFamilyLayers(layers);
    steps.pollDeviceServers = Step("servers", 0);
    steps.ambrellePollAll = Step("ambrelle", 0);
    steps.scanSwitches = Step("switches", 0);
    steps.ioLinkPollAll = Step("iolink", 0);
    steps.scanNetwork = Step("scan servers", 0);
    steps.ambrelleScanNetwork = Step("scan ambrelle", 0);
    steps.scanNetworkForSwitches = Step("scan switches", 0);
    steps.ioLinkScanNetwork = Step("scan iolink", 0);
  }
  // The controller is the last member and so is destroyed before the host, whose destructor would
  // join too late: workers still running by then would use a controller that is gone.
  void TearDown() override { host.JoinWorkers(); }

  // Builds a step that notes its name and returns the given result. The suffix appears when the
  // step runs without the busy flag, so an exact match on "step servers" also proves that the flag
  // was held at that moment.
  std::function<int()> Step(const std::string& name, int result) {
    return [this, name, result] {
      host.Note("step " + name + (busy.load() ? "" : " (flag clear!)"));
      return result;
    };
  }
  // Built on first use, so a test can replace steps beforehand. Steps have to be set before the
  // first call, since the constructor receives them there.
  CPollingController& Controller() {
    if (!controller) {
      PollingObjects o;
      o.settings = &settings;
      o.table = &table;
      o.eventLog = &eventLog;
      o.busy = &busy;
      o.defaultSessionPath = dir.File("LTHDDefSes.lhsx");
      // Both callbacks read the fixture's flags when they are called, so a test can change a flag
      // after the controller exists, even in the middle of a scan.
      o.closePendingTick = [this] { return closePending; };
      o.sessionEnding = [this] { return sessionEnding; };
      controller = std::make_unique<CPollingController>(host, o, steps);
    }
    return *controller;
  }
  // A tick, its worker run to its end, then the main thread's queue.
  void TickAndFinish() {
    Controller().OnMainTimer();
    host.JoinWorkers();
    host.RunMainQueue();
  }

  // Declared before host, which binds a reference to it on construction.
  std::atomic<int> busy{0};
  FakeHost host{busy};
  PollingSteps steps;
  RecordingServers servers;
  FamilyLayers layers;
  bool closePending = false;
  bool sessionEnding = false;
  std::unique_ptr<CPollingController> controller;
};

TEST_F(PollingTest, TickRunsTheFamilyStepsInOrderAndRedrawsOnTheMainThread) {
  settings.PollingOptions = 0x0F;
  steps.scanSwitches = Step("switches", 1);
  table.AddFolderNode("ROOT", "F");
  DeviceRecord r = Device("D", DeviceKind::DeviceServer, "F", DeviceStatus::OnLine);
  table.AddDeviceNode(r);
  // The row is changed directly after it was added, so the folder's offline count has to come from
  // the cycle itself.
  table.ModifyNode("D", [](DeviceRecord& row) { row.Status = DeviceStatus::OffLine; });
  settings.PollingOptions = 0x0F;

  Controller().OnMainTimer();
  host.JoinWorkers();
  // The flag is already free while the redraws still wait in the main thread's queue: the cycle
  // ends with its worker, not with the views.
  EXPECT_EQ(busy.load(), 0);
  EXPECT_THAT(host.Notes(), ElementsAre("192:Polling ... (later)", "worker", "step servers", "step ambrelle",
                                        "step switches", "step iolink"));
  // The folders were recounted on the worker; the views wait for the main thread.
  EXPECT_EQ(table.GetNode("F")->OfflineChildCount, 1);
  host.RunMainQueue();
  EXPECT_THAT(host.Notes(),
              ElementsAre("192:Polling ... (later)", "worker", "step servers", "step ambrelle", "step switches",
                          "step iolink", "tree labels", "list", "193: (later)", "192:Ready "));
  EXPECT_THAT(host.offMain, IsEmpty());
  EXPECT_THAT(LoggedTexts(), ElementsAre("Creating a new folder: \"F\"", "Polling ..."));
}

// The options name the families in the opposite order, yet the steps keep the cycle's own order.
// Both steps return 0, so just the panes are touched and neither the list nor the tree labels are
// redrawn.
TEST_F(PollingTest, OnlyTheFamiliesInTheTableArePolled) {
  settings.PollingOptions = AppSettings::kIoLinkMasters | AppSettings::kDeviceServers;
  TickAndFinish();
  EXPECT_THAT(host.Notes(), ElementsAre("192:Polling ... (later)", "worker", "step servers", "step iolink",
                                        "193: (later)", "192:Ready "));
}

TEST_F(PollingTest, TableWithoutPolledFamiliesOnlySetsThePanes) {
  table.AddDeviceNode(Device("Hand", DeviceKind::OtherHardware));
  table.AddDeviceNode(Device("Plain switch", DeviceKind::UnmanagedSwitch));
  EXPECT_EQ(settings.PollingOptions.load(), 0);
  TickAndFinish();
  EXPECT_THAT(host.Notes(), ElementsAre("192:Polling ... (later)", "worker", "193: (later)", "192:Ready "));
}

// Two ticks, each with a different setting that silences the log: first DoNotLogPolling, then
// LogApplicationEvents switched off while DoNotLogPolling is 0 again.
TEST_F(PollingTest, PollingIsLoggedOnlyWhenAsked) {
  settings.DoNotLogPolling = 1;
  TickAndFinish();
  settings.DoNotLogPolling = 0;
  settings.LogApplicationEvents = 0;
  TickAndFinish();
  EXPECT_THAT(LoggedTexts(), IsEmpty());
}

TEST_F(PollingTest, SessionIsSavedBeforeTheStepsWhenAsked) {
  settings.SaveSessionOnPolling = 1;
  settings.PollingOptions = AppSettings::kDeviceServers;
  bool savedFirst = false;
  steps.pollDeviceServers = [&] {
    // Looked up from inside the first step, because a check after the tick could not tell a save
    // before the steps from one after them. The worker is joined before savedFirst is read.
    savedFirst = std::filesystem::exists(dir.File("LTHDDefSes.lhsx"));
    return 0;
  };
  TickAndFinish();
  EXPECT_TRUE(savedFirst);
}

TEST_F(PollingTest, CycleThatFindsTheFlagTakenEndsAtOnce) {
  settings.PollingOptions = 0x0F;
  busy = 1;
  // Called directly on the test's thread, past the check a tick makes, to reach the worker's own
  // attempt to take the flag. It must leave the flag at 1, since clearing it would release
  // somebody else's hold.
  Controller().PollingWorker();
  host.RunMainQueue();
  EXPECT_THAT(host.Notes(), IsEmpty());
  EXPECT_EQ(busy.load(), 1);
}

TEST_F(PollingTest, TickWhileBusyStartsNothing) {
  busy = 1;  // e.g. Refresh Device runs
  Controller().OnMainTimer();
  EXPECT_THAT(host.Notes(), IsEmpty());
  EXPECT_THAT(LoggedTexts(), IsEmpty());
}

// The pane text is set before the start is tried, so it appears twice while "worker" appears once.
// The second tick works because the failed one gave the flag back.
TEST_F(PollingTest, WorkerThatCannotStartLeavesTheFlagClear) {
  host.failStart = true;
  Controller().OnMainTimer();
  EXPECT_EQ(busy.load(), 0);
  host.failStart = false;
  TickAndFinish();
  EXPECT_THAT(host.Notes(), ElementsAre("192:Polling ... (later)", "192:Polling ... (later)", "worker", "193: (later)",
                                        "192:Ready "));
}

TEST_F(PollingTest, RefreshesDuringACycleDoNothing) {
  // The worker must really run beside the test: a deferred one would not reach the gate before
  // JoinWorkers, and AwaitEntered would wait for ever.
  host.startAtOnce = true;
  // No polling option is set in this test; adding a device-server row is what gets the
  // device-server step run.
  table.AddDeviceNode(Device("D", DeviceKind::DeviceServer));
  Gate gate;
  steps.pollDeviceServers = [&] {
    gate.Pass();
    return 0;
  };
  Controller().OnMainTimer();
  gate.AwaitEntered();
  ASSERT_EQ(busy.load(), 1);
  const auto before = host.Notes();
  Controller().OnRefreshAll();
  host.listSelection = {"D"};
  Controller().OnRefreshDevices();
  Controller().OnMainTimer();
  EXPECT_EQ(host.Notes(), before) << "no timer change, pane, worker or refresh";
  EXPECT_THAT(servers.refreshed, IsEmpty());
  // The gate has to open before the join, which would otherwise wait for a worker that cannot end.
  gate.Open();
  host.JoinWorkers();
  EXPECT_EQ(busy.load(), 0);
}

// The worker is deferred, so the timer is seen to restart before the step runs and the order of
// the notes is fixed. The log holds the user's command and no "Polling ..." line, unlike a cycle
// started by a tick.
TEST_F(PollingTest, RefreshAllRunsOneCycleAndRestartsTheTimer) {
  settings.PollingOptions = AppSettings::kDeviceServers;
  Controller().OnRefreshAll();
  host.JoinWorkers();
  host.RunMainQueue();
  EXPECT_THAT(host.Notes(), ElementsAre("timer stop", "193:Refreshing All ...", "192:Busy", "worker", "timer 120000",
                                        "step servers", "193: (later)", "192:Ready "));
  EXPECT_THAT(LoggedTexts(), ElementsAre("User issued the \"Refresh All\" command"));
}

TEST_F(PollingTest, RefreshAllWithPollingOffLeavesTheTimerStopped) {
  // An interval of 0 means no polling: the one cycle the user asked for still runs, but no note
  // other than "timer stop" may begin with "timer ".
  settings.PollingInterval = 0;
  Controller().OnRefreshAll();
  host.JoinWorkers();
  const auto notes = host.Notes();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "worker"), 1);
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.rfind("timer ", 0) == 0 && n != "timer stop"; }),
            0);
}

// Runs on the calling thread: no worker is noted and nothing needs joining. Just B reports a
// change, and the list and the tree are rebuilt once, after both devices, not once per device.
TEST_F(PollingTest, RefreshDeviceRefreshesTheSelectedRows) {
  table.AddDeviceNode(Device("A", DeviceKind::DeviceServer));
  table.AddDeviceNode(Device("B", DeviceKind::DeviceServer));
  servers.changes = "B";
  host.listSelection = {"A", "B"};
  Controller().OnRefreshDevices();
  EXPECT_THAT(servers.refreshed, ElementsAre("A/0", "B/0"));
  EXPECT_THAT(host.Notes(),
              ElementsAre("193:Refreshing ...", "192:Busy", "list", "tree", "193: (later)", "192:Ready "));
  EXPECT_THAT(LoggedTexts(), ElementsAre("Refreshing device \"A\"", "Refreshing device \"B\""));
  EXPECT_EQ(busy.load(), 0);
}

// The active view decides which selection counts. With another view active nothing is refreshed,
// yet the panes still go through Busy and back to Ready. The device reports no change, so no view
// is rebuilt.
TEST_F(PollingTest, RefreshDeviceFromTheTreeAndFromNoView) {
  table.AddDeviceNode(Device("A", DeviceKind::DeviceServer));
  host.view = ActiveView::kTree;
  host.treeSelection = {"A"};
  Controller().OnRefreshDevices();
  EXPECT_THAT(servers.refreshed, ElementsAre("A/0"));
  host.view = ActiveView::kOther;
  Controller().OnRefreshDevices();
  EXPECT_THAT(servers.refreshed, ElementsAre("A/0"));
  EXPECT_THAT(host.Notes(), ElementsAre("193:Refreshing ...", "192:Busy", "193: (later)", "192:Ready ",
                                        "193:Refreshing ...", "192:Busy", "193: (later)", "192:Ready "));
}

TEST_F(PollingTest, ScanWaitsForARunningCycleThenOpensTheDialog) {
  host.startAtOnce = true;
  settings.PollingOptions = AppSettings::kDeviceServers;
  Gate gate;
  steps.pollDeviceServers = [&] {
    gate.Pass();
    return 0;
  };
  Controller().OnMainTimer();
  gate.AwaitEntered();
  // The cycle ends during the third wait.
  host.onWait = [&](int n) {
    // Waits one and two leave the cycle blocked. In the third the worker is let go and joined, so
    // the flag is free when the scan looks again; the countdown therefore stops at [8].
    if (n == 3) {
      gate.Open();
      host.JoinWorkers();
    }
  };
  bool cycleRunning = true;
  // The cycle was joined before the dialog opens, so a flag of 1 here can just be the scan's own.
  // The variable turns false when the dialog runs under that hold.
  host.onDialog = [&] { cycleRunning = busy.load() != 1; };
  Controller().OnScanNetwork();
  std::vector<std::string> notes = host.Notes();
  // This test's step writes no note of its own, so the tick left exactly two entries.
  notes.erase(notes.begin(), notes.begin() + 2);  // the tick's pane and worker
  EXPECT_THAT(notes, ElementsAre("193:Please wait while polling is under way .....[10]", "wait 1000",
                                 "193:Please wait while polling is under way .....[9]", "wait 1000",
                                 "193:Please wait while polling is under way .....[8]", "wait 1000", "193:", "redraw",
                                 "dialog, busy held", "tree", "list"));
  EXPECT_FALSE(cycleRunning);
  EXPECT_EQ(busy.load(), 0);
  EXPECT_THAT(LoggedTexts(), ElementsAre("Polling ...", "User issued the \"Scan Network\" command"));
}

// The gate stays shut through all ten waits, so the scan gives up with a message box instead of
// the dialog. It must not clear the flag on its way out, as the cycle still owns it.
TEST_F(PollingTest, ScanNeverRunsBesideACycleThatHoldsTheFlag) {
  host.startAtOnce = true;
  Gate gate;
  settings.PollingOptions = AppSettings::kDeviceServers;
  steps.pollDeviceServers = [&] {
    gate.Pass();
    return 0;
  };
  Controller().OnMainTimer();
  gate.AwaitEntered();
  Controller().OnScanNetwork();
  const auto notes = host.Notes();
  EXPECT_EQ(host.waits, 10);
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const std::string& n) { return n.rfind("dialog", 0) == 0; }),
            0);
  EXPECT_EQ(notes.back(), "box Scan Network ...: Please wait while polling is under way ...");
  EXPECT_EQ(busy.load(), 1) << "the cycle still holds the flag";
  gate.Open();
  host.JoinWorkers();
  EXPECT_EQ(busy.load(), 0);
}

// The scan runs within the tick itself, so no worker has to be joined. The pending mark is cleared
// by it, which is why the second tick is an ordinary cycle.
TEST_F(PollingTest, FirstTickRunsTheUnattendedScanOfAllFamilies) {
  settings.StartupScanPending = 1;
  settings.ScanOptions = 0;  // not asked: all four families run anyway
  Controller().OnMainTimer();
  EXPECT_THAT(host.Notes(),
              ElementsAre("timer 120000", "redraw", "progress open", "step scan servers", "step scan ambrelle",
                          "step scan switches", "step scan iolink", "wait 1000", "progress closed", "tree", "list"));
  EXPECT_EQ(settings.StartupScanPending.load(), 0);
  EXPECT_EQ(busy.load(), 0);
  // The next tick is a normal cycle.
  TickAndFinish();
  EXPECT_EQ(host.Notes().back(), "192:Ready ");
}

TEST_F(PollingTest, TicksAndCommandsInsideTheStartupScanStartNothing) {
  settings.StartupScanPending = 1;
  settings.PollingInterval = 3000;
  settings.EnableLogging = 1;
  // The progress window's loop and the waits deliver timer ticks and commands.
  host.insideProgress = [&] {
    Controller().OnMainTimer();
    Controller().OnScanNetwork();
    Controller().OnRefreshDevices();
    Controller().OnMainTimer();
  };
  host.onWait = [&](int) { Controller().OnMainTimer(); };
  Controller().OnMainTimer();
  // The same notes as for an undisturbed scan: none of the calls made from the hooks left a trace,
  // whether they came from the progress window or from the closing wait.
  EXPECT_THAT(host.Notes(),
              ElementsAre("timer 3000", "redraw", "progress open", "step scan servers", "step scan ambrelle",
                          "step scan switches", "step scan iolink", "wait 1000", "progress closed", "tree", "list"));
  EXPECT_EQ(settings.StartupScanPending.load(), 0);
  EXPECT_EQ(busy.load(), 0);
  EXPECT_EQ(LoggedTexts(), std::vector<std::string>{"User issued the \"Scan Network\" command"});
  // Once the scan is over, ticks work again.
  host.insideProgress = nullptr;
  TickAndFinish();
  EXPECT_EQ(host.Notes().back(), "192:Ready ");
}

// The end of the session during the start-up scan: the families not yet scanned are skipped
// and the scan's closing wait is not served, so the console closes within seconds.
TEST_F(PollingTest, ASessionEndDuringTheStartupScanSkipsTheFamiliesNotYetScanned) {
  settings.StartupScanPending = 1;
  steps.ambrelleScanNetwork = [this] {
    host.Note("step scan ambrelle");
    // Set on the progress window's worker thread while the scan is between families. The two later
    // steps and "wait 1000" must then be missing from the notes.
    sessionEnding = true;
    return 0;
  };
  Controller().OnMainTimer();
  EXPECT_THAT(host.Notes(), ElementsAre("timer 120000", "redraw", "progress open", "step scan servers",
                                        "step scan ambrelle", "progress closed", "tree", "list"));
  EXPECT_EQ(busy.load(), 0);
}

// The start-up scan is used up even though polling is off; the interval just decides whether the
// timer is stopped or restarted first.
TEST_F(PollingTest, FirstTickWithPollingOffStopsTheTimer) {
  settings.StartupScanPending = 1;
  settings.PollingInterval = 0;
  Controller().OnMainTimer();
  EXPECT_EQ(host.Notes().front(), "timer stop");
  EXPECT_EQ(settings.StartupScanPending.load(), 0);
}

TEST_F(PollingTest, PendingCloseTakesTheTick) {
  closePending = true;
  Controller().OnMainTimer();
  EXPECT_THAT(host.Notes(), IsEmpty());
}

// Each restart stops the timer first and starts it again just for a non-zero interval, so two
// calls give three notes.
TEST_F(PollingTest, OptionsRestartTheTimer) {
  Controller().RestartTimer();
  settings.PollingInterval = 0;
  Controller().RestartTimer();
  EXPECT_THAT(host.Notes(), ElementsAre("timer stop", "timer 120000", "timer stop"));
}

}  // namespace
}  // namespace lh::console::test
