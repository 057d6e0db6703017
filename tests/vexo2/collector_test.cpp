// The collector over scripted counter sequences with an injected clock: deltas and wraps of
// every driver field, rates without overflow, CD runs, the minute, hour and day rollovers and
// the report requests.
#include "collector_set.hpp"
#include "port_stats_collector.hpp"
#include "vexo2_fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace lh::vexo2::test {
namespace {

class Rig {
 public:
  explicit Rig(std::vector<std::string> names = {"COM3"}, bool wmi = false) {
    auto src = std::make_unique<ScriptedSource>(std::move(names), wmi);
    source = src.get();
    collector = std::make_unique<PortStatsCollector>("tessalx64", &owner, std::move(src), &clock);
    EXPECT_EQ(collector->Open(), 1);
    collector->QueryNames();
    collector->AllocateBuffers();
    collector->QueryNames();
  }
  // One poll, `ms` after the previous one, with the driver answering `raw` for the first port.
  void Poll(std::uint64_t ms, RawPortStats raw) {
    clock.tick += ms;
    source->script->clear();
    source->script->push_back({StatsResult::Ok, {raw}, 0});
    collector->Poll();
  }
  // Moves the local time to the next minute (and hour, day when asked) before the next poll.
  void NextMinute(bool hour = false, bool day = false) {
    clock.local.minute = (clock.local.minute + 1) % 60;
    if (hour) clock.local.hour = (clock.local.hour + 1) % 24;
    if (day) clock.local.mday += 1;
  }
  PortCounters& C() { return collector->Counters()[0]; }

  FakeClock clock;
  FakeOwner owner;
  ScriptedSource* source = nullptr;
  std::unique_ptr<PortStatsCollector> collector;
};

struct DeltaCase {
  const char* what;
  std::uint32_t first, second;  // raw transmitted bytes at two polls
  std::uint32_t delta;          // the delta of the second poll
};

TEST(CollectorDeltas, ByteCountersCountWrapsButNotRestarts) {
  const DeltaCase cases[] = {
      {"growth", 100, 350, 250},
      {"no change", 350, 350, 0},
      {"wrap of the 32-bit field", 0xFFFFFF00u, 0x100, 0x200},
      {"wrap to zero", 0xFFFFFFFFu, 0, 1},
      {"driver restarted", 5000, 10, 0},
      {"first poll counts from the driver's start", 0, 0x90000000u, 0x90000000u},
  };
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.Poll(0, Stats(c.first, c.first));
    rig.C().TxTotal = 0;  // as a reset of the row leaves it: totals cleared, raw values kept
    rig.Poll(2000, Stats(c.second, c.second));
    EXPECT_EQ(rig.C().TxDelta, c.delta);
    EXPECT_EQ(rig.C().RxDelta, c.delta);
    EXPECT_EQ(rig.C().TxTotal, c.delta);
    EXPECT_EQ(rig.C().PrevTxRaw, c.second);
    // A wrap is a delta: never a negative or giant rate.
    EXPECT_EQ(rig.C().TxCPSInst, static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.delta) * 1000 / 2000));
  }
}

struct ErrorCase {
  const char* what;
  std::uint16_t first, second;
  std::uint16_t added;
};

TEST(CollectorDeltas, SixteenBitErrorCountersCountWraps) {
  const ErrorCase cases[] = {
      {"growth", 3, 10, 7},
      {"wrap of the 16-bit field", 0xFFF0, 0x0010, 0x20},
      {"restart", 30000, 5, 0},
  };
  using Field = std::uint16_t RawPortStats::*;
  using Total = std::uint16_t PortCounters::*;
  const std::pair<Field, Total> fields[] = {
      {&RawPortStats::OverrunErrorsRaw, &PortCounters::OverrunErrors},
      {&RawPortStats::FramingErrorsRaw, &PortCounters::FramingErrors},
      {&RawPortStats::ParityErrorsRaw, &PortCounters::ParityErrors},
  };
  for (const ErrorCase& c : cases) {
    for (const auto& [raw, total] : fields) {
      SCOPED_TRACE(c.what);
      Rig rig;
      RawPortStats r = Stats(0);
      r.*raw = c.first;
      rig.Poll(0, r);
      rig.C().*total = 0;
      r.*raw = c.second;
      rig.Poll(2000, r);
      EXPECT_EQ(rig.C().*total, c.added);
    }
  }
}

TEST(CollectorOverflow, RatesAndSumsDoNotOverflow32Bits) {
  Rig rig;
  rig.Poll(0, Stats(0));
  // 10 MB in one 2-second poll: delta x 1000 does not fit 32 bits.
  rig.Poll(2000, Stats(10000000));
  EXPECT_EQ(rig.C().TxCPSInst, 5000000u);
  // 4,000,000,000 bytes in a minute: the minute count x 1000 does not fit 32 bits.
  rig.Poll(2000, Stats(4000000000u));
  rig.NextMinute();
  rig.Poll(2000, Stats(4000000000u));
  EXPECT_EQ(rig.C().TxMinuteCnt, 4000000000u);
  EXPECT_EQ(rig.C().TxCPSMinute, static_cast<std::uint32_t>(4000000000ULL * 1000 / 6000));
  // The totals and hour sums saturate instead of wrapping to a small number.
  rig.Poll(2000, Stats(100000000u));  // the driver field wraps: 394,967,296 more bytes
  EXPECT_EQ(rig.C().TxDelta, 394967296u);
  EXPECT_EQ(rig.C().TxTotal, UINT32_MAX);
  rig.NextMinute();
  rig.Poll(2000, Stats(100000000u));
  EXPECT_EQ(rig.C().TxHourCntWrk, UINT32_MAX);
}

TEST(CollectorCd, RunsAndRunTimes) {
  Rig rig;
  rig.Poll(0, Stats(0, 0, kFlagOpen | kFlagCd));  // CD on at the first poll counts one run
  EXPECT_EQ(rig.C().CDRuns, 1u);
  EXPECT_EQ(rig.C().CDDayRunsWrk, 1u);
  rig.Poll(2000, Stats(0, 0, kFlagOpen | kFlagCd));  // staying on adds the elapsed time
  rig.Poll(2000, Stats(0, 0, kFlagOpen | kFlagCd));
  EXPECT_EQ(rig.C().CDRuns, 1u);
  EXPECT_EQ(rig.C().CDRunTime, 4000u);
  EXPECT_EQ(rig.C().CDHourRunTimeWrk, 4000u);
  rig.Poll(2000, Stats(0, 0, kFlagOpen));            // off: no time
  rig.Poll(2000, Stats(0, 0, kFlagOpen | kFlagCd));  // on again: a second run
  EXPECT_EQ(rig.C().CDRuns, 2u);
  EXPECT_EQ(rig.C().CDRunTime, 6000u);
  rig.NextMinute(/*hour=*/true);
  rig.Poll(1500, Stats(0, 0, kFlagOpen | kFlagCd));
  EXPECT_EQ(rig.C().CDHourRunTime, 7u);  // 7500 ms in whole seconds
  EXPECT_EQ(rig.C().CDDayRunTimeWrk, 7u);
  EXPECT_EQ(rig.C().CDHourRunTimeWrk, 0u);
  rig.NextMinute(true, true);
  rig.Poll(2000, Stats(0, 0, kFlagOpen));
  EXPECT_EQ(rig.C().CDDayRuns, 2u);
  EXPECT_EQ(rig.C().CDDayRunTime, 7u);
  EXPECT_EQ(rig.C().CDDayRunsWrk, 0u);
}

TEST(CollectorTime, SuspendAndBackwardTicksCountNothing) {
  Rig rig;
  rig.Poll(0, Stats(0));
  rig.Poll(2000, Stats(2000));
  ASSERT_EQ(rig.C().TxCPSInst, 1000u);
  rig.Poll(180000, Stats(9000));  // three minutes suspended
  EXPECT_EQ(rig.C().TxCPSInst, 1000u);
  EXPECT_EQ(rig.C().TxTotal, 9000u);  // the bytes still count
  rig.clock.tick -= 5000;             // the tick count went back
  rig.Poll(0, Stats(9000, 0, kFlagOpen | kFlagCd));
  EXPECT_EQ(rig.C().CDRunTime, 0u);
}

TEST(CollectorMinute, SteadyTransferOverAMinute) {
  Rig rig;
  rig.Poll(0, Stats(0));
  std::uint32_t tx = 0;
  for (int i = 0; i < 30; ++i) {
    tx += 2000;
    if (i == 29) rig.NextMinute();
    rig.Poll(2000, Stats(tx));
  }
  EXPECT_EQ(rig.C().TxMinuteCnt, 60000u);
  EXPECT_EQ(rig.C().TxCPSMinute, 1000u);
  EXPECT_EQ(rig.C().TxCPSMinuteAvMax, 1000u);
  EXPECT_EQ(rig.C().TxCPSHourAvMaxWrk, 1000u);
  EXPECT_EQ(rig.C().TxCPSDayAvMaxWrk, 1000u);
  EXPECT_EQ(rig.C().TxHourCntWrk, 60000u);
  EXPECT_EQ(rig.C().TxMinuteCntWrk, 0u);
  EXPECT_EQ(rig.C().TxCPSMinuteAvMaxWrk, 0u);
}

TEST(CollectorRollovers, HourAndDayFiguresAndTheDayRule) {
  Rig rig;
  rig.owner.settings.hourly = true;
  rig.owner.settings.daily = true;
  rig.Poll(0, Stats(0, 0));
  rig.Poll(2000, Stats(600, 60));
  rig.NextMinute(/*hour=*/true);
  rig.Poll(2000, Stats(600, 60));
  EXPECT_EQ(rig.C().TxHourCnt, 600u);
  EXPECT_EQ(rig.C().RxHourCnt, 60u);
  EXPECT_EQ(rig.C().TxDayCnt, 600u);  // the previous day's count (0) plus the completed hour
  EXPECT_EQ(rig.C().TxDayCntWrk, 600u);
  EXPECT_EQ(rig.C().TxHourCntWrk, 0u);
  EXPECT_EQ(rig.C().TxCPSHourAvMax, 150u);  // 600 bytes over the 4000 ms minute
  EXPECT_EQ(rig.owner.messages, (std::vector<unsigned>{kMsgHourlyReport}));

  rig.Poll(2000, Stats(1000, 60));
  rig.NextMinute(true);
  rig.Poll(2000, Stats(1000, 60));
  EXPECT_EQ(rig.C().TxDayCnt, 1000u);
  rig.NextMinute(true, /*day=*/true);
  rig.Poll(2000, Stats(1500, 60));
  EXPECT_EQ(rig.C().TxDayCnt, 1500u);  // the completed day
  EXPECT_EQ(rig.C().TxDayCntWrk, 0u);
  EXPECT_EQ(rig.C().TxCPSDayAvMax, 250u);  // the best minute of the day
  EXPECT_EQ(rig.owner.messages,
            (std::vector<unsigned>{kMsgHourlyReport, kMsgHourlyReport, kMsgHourlyReport, kMsgDailyReport}));
  // Next day: during it the day count shows the previous day plus the completed hours.
  rig.Poll(2000, Stats(1700, 60));
  rig.NextMinute(true);
  rig.Poll(2000, Stats(1700, 60));
  EXPECT_EQ(rig.C().TxDayCnt, 1700u);
}

struct ReportCase {
  const char* what;
  bool hourly, daily;
  std::uint64_t freeBytes;
  std::vector<unsigned> expected;
};

TEST(CollectorRollovers, ReportRequestsFollowSettingsAndFreeSpace) {
  const ReportCase cases[] = {
      {"both on", true, true, 2000001, {kMsgHourlyReport, kMsgDailyReport}},
      {"hourly off", false, true, 1ULL << 40, {kMsgDailyReport}},
      {"daily off", true, false, 1ULL << 40, {kMsgHourlyReport}},
      {"disk nearly full", true, true, 2000000, {}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.owner.settings.hourly = c.hourly;
    rig.owner.settings.daily = c.daily;
    rig.owner.freeBytes = c.freeBytes;
    rig.Poll(0, Stats(0));
    rig.NextMinute(true, true);
    rig.Poll(2000, Stats(0));
    EXPECT_EQ(rig.owner.messages, c.expected);
  }
}

TEST(CollectorRollovers, HourChangeWithoutMinuteChangeWaitsForTheMinute) {
  Rig rig;
  rig.Poll(0, Stats(0));
  rig.clock.local.hour += 1;  // a polling interval of exactly one hour
  rig.Poll(2000, Stats(10));
  EXPECT_TRUE(rig.owner.messages.empty());
}

TEST(CollectorCustomReport, EveryIntervalMinutesAndRestartOnChange) {
  Rig rig;
  rig.owner.settings.custom = true;
  rig.owner.settings.customInterval = "30";
  rig.Poll(0, Stats(0));
  auto minutes = [&](int n) {
    int reports = 0;
    for (int i = 0; i < n; ++i) {
      rig.NextMinute();
      rig.owner.messages.clear();
      rig.Poll(2000, Stats(0));
      for (unsigned m : rig.owner.messages) reports += m == kMsgCustomReport;
    }
    return reports;
  };
  EXPECT_EQ(minutes(29), 0);
  EXPECT_EQ(minutes(1), 1);
  EXPECT_EQ(minutes(60), 2);
  EXPECT_EQ(minutes(10), 0);
  rig.owner.settings.customInterval = "5";  // the count starts again
  EXPECT_EQ(minutes(4), 0);
  EXPECT_EQ(minutes(1), 1);
  rig.owner.freeBytes = 1000;  // minutes are not counted while the disk is full
  EXPECT_EQ(minutes(3), 0);
  rig.owner.freeBytes = 1ULL << 40;
  EXPECT_EQ(minutes(4), 0);
  EXPECT_EQ(minutes(1), 1);
}

TEST(CollectorCustomReport, IntervalZeroOrEmptyAsksForNoReport) {
  for (const char* interval : {"0", "", "abc", "-5", "  0"}) {
    SCOPED_TRACE(interval);
    Rig rig;
    rig.owner.settings.custom = true;
    rig.owner.settings.customInterval = interval;
    rig.Poll(0, Stats(0));
    for (int i = 0; i < 5; ++i) {
      rig.NextMinute();
      rig.Poll(2000, Stats(0));
    }
    EXPECT_TRUE(rig.owner.messages.empty());
    EXPECT_EQ(rig.collector->CustomCounter(), 0u);
  }
}

TEST(CollectorFailures, DriverErrorKeepsTheLastValues) {
  Rig rig;
  rig.Poll(0, Stats(100));
  rig.clock.tick += 2000;
  *rig.source->script = {{StatsResult::Failed, {}, 31}};
  rig.collector->Poll();
  ASSERT_EQ(rig.owner.warnings.size(), 1u);
  EXPECT_EQ(rig.owner.warnings[0], "Driver Communication Error!\t\n( Error Code 31 )");
  EXPECT_EQ(rig.collector->Raw()[0].TxTotalRaw, 100u);
  EXPECT_EQ(rig.C().TxTotal, 100u);
  rig.Poll(2000, Stats(300));  // polling goes on
  EXPECT_EQ(rig.C().TxTotal, 300u);
}

TEST(CollectorFailures, WmiGivesUpAfterThreeEmptyQueries) {
  Rig rig({"COM20"}, /*wmi=*/true);
  rig.Poll(0, Stats(100));
  // Two empty answers, then one that matches: the poll succeeds after two pauses.
  *rig.source->script = {
      {StatsResult::NoMatch, {}, 0}, {StatsResult::NoMatch, {}, 0}, {StatsResult::Ok, {Stats(150)}, 0}};
  rig.clock.tick += 2000;
  rig.collector->Poll();
  EXPECT_EQ(rig.clock.pauses, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_TRUE(rig.owner.warnings.empty());
  EXPECT_EQ(rig.C().TxTotal, 150u);

  *rig.source->script = {{StatsResult::NoMatch, {}, 0}};
  rig.clock.pauses.clear();
  rig.collector->Poll();
  EXPECT_EQ(rig.clock.pauses.size(), 2u);
  ASSERT_EQ(rig.owner.warnings.size(), 1u);
  EXPECT_EQ(rig.owner.warnings[0],
            "TL HALCYRA / BRONDEL driver is no longer accessible through WMI!\n\nYou need to restart Vexo2 to resume "
            "connection.\t\n");
  EXPECT_TRUE(rig.collector->GivenUp());
  const int queries = rig.source->queries;
  rig.collector->Poll();
  EXPECT_EQ(rig.source->queries, queries);  // not polled again
  EXPECT_EQ(rig.collector->Open(), 1);      // the given-up handle still counts as held
}

TEST(CollectorReports, FreeDiskBytesOfAFolder) {
  EXPECT_GT(FreeDiskBytes("/tmp"), 0u);
  EXPECT_EQ(FreeDiskBytes("/no/such/folder"), 0u);
}

TEST(CollectorSetLookup, FirstFamilyWinsAndInactiveFamiliesAreSkipped) {
  FakeClock clock;
  FakeOwner owner;
  std::vector<ScriptedSource*> sources;
  CollectorSet set;
  std::vector<std::string> devices;
  set.CreateCollectors(
      SystemKind::X64,
      [&](const FamilyInfo& info, const std::string& device) {
        devices.push_back(device);
        std::vector<std::string> names;
        if (info.family == Family::DeviceServer) names = {"COM3", "COM4"};
        if (info.family == Family::SerialCard) names = {"COM4", "COM5"};
        if (info.family == Family::Wmi) names = {"COM9"};
        auto s = std::make_unique<ScriptedSource>(names, info.family == Family::Wmi);
        s->openOk = info.family != Family::VirtualSerial;
        sources.push_back(s.get());
        return s;
      },
      &owner, &clock);
  EXPECT_EQ(devices, (std::vector<std::string>{"marvikx64", "tessalx64", "telviska", "selbrand"}));
  EXPECT_FALSE(set.Active(Family::VirtualSerial));
  EXPECT_TRUE(set.Active(Family::Wmi));
  EXPECT_EQ(set.FindRawStats("COM4"), set.Collector(Family::DeviceServer)->FindRawStatsMutable("COM4"));
  EXPECT_EQ(set.FindCounters("COM5"), set.Collector(Family::SerialCard)->FindCounters("COM5"));
  EXPECT_EQ(set.FindRawStats("COM7"), nullptr);
  EXPECT_TRUE(set.IsWmiPort("COM9"));
  EXPECT_FALSE(set.IsWmiPort("COM3"));
  // The WMI collector is polled only once a row is matched to it.
  set.Poll(0);
  EXPECT_EQ(sources[3]->queries, 0);
  EXPECT_EQ(sources[0]->queries, 1);
  set.Poll(1);
  EXPECT_EQ(sources[3]->queries, 1);
}

}  // namespace
}  // namespace lh::vexo2::test
