/*
 * Polls one counter source and folds the differences between readings into minute, hour and day
 * figures. QueryNames settles the number of ports and AllocateBuffers then sizes three parallel
 * arrays to it, so index i means the same port in names_, raw_ and counters_. Each Poll adds to
 * the running minute; when the local clock moves on, minute sums pass to the hour and hour sums to
 * the day. Durations come from the tick clock and rollovers from local time. Once givenUp_ is set,
 * it stays set and polling does nothing.
 */
#include "port_stats_collector.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

#include <sys/statvfs.h>

namespace lh::vexo2 {
namespace {

// Sums and rates saturate at the width of their stored field: a figure that wrapped back to a
// small number would be a wrong result, a stuck maximum is visibly full.
std::uint32_t Clamp32(std::uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }
// The sum is formed in 64 bits, so it can exceed the 32-bit limit and be cut there before it is
// stored.
void AddSat(std::uint32_t* sum, std::uint64_t add) { *sum = Clamp32(*sum + add); }
void AddSat(std::uint16_t* sum, std::uint32_t add) {
  const std::uint32_t v = static_cast<std::uint32_t>(*sum) + add;
  *sum = v > UINT16_MAX ? UINT16_MAX : static_cast<std::uint16_t>(v);
}

// A driver counter that went down either wrapped around its width (a small step past the top)
// or was restarted (a fall that no wrap explains, which adds nothing).
template <typename T>
T CounterDelta(T now, T previous) {
  // Small types are promoted to int in the subtraction, so the cast back is what makes it wrap.
  // For 16 bits, 65530 followed by 5 gives 11.
  const T d = static_cast<T>(now - previous);
  if (now >= previous) return d;
  // Half the range, 32768 for 16 bits, separates the two cases. A fall from 1000 to 0 gives 64536,
  // which is above it and counts as 0.
  constexpr T half = static_cast<T>(std::numeric_limits<T>::max() / 2 + 1);
  return d < half ? d : 0;
}

// The 64-bit product cannot overflow for 32-bit byte counts: 1500 bytes in 500 ms give 3000 per
// second. The callers must keep ms above 0.
std::uint32_t Rate(std::uint64_t bytes, std::uint64_t ms) { return Clamp32(bytes * 1000 / ms); }

}  // namespace

std::uint64_t FreeDiskBytes(const std::string& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return 0;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening first
  // keeps the product in 64 bits.
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

// Reading stops at the first character that is not a digit, so "30 min" gives 30 and text without
// a leading number gives 0.
long ParseDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Checked before the multiplication: up to this bound, v * 10 + 9 still fits. Longer numbers
    // return the limit of their sign.
    if (v > (LONG_MAX - 9) / 10) return negative ? LONG_MIN : LONG_MAX;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

std::uint64_t SystemClock::TickMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

LocalTime SystemClock::Local() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The C library counts years from 1900 and months from 0, while LocalTime holds the full year
  // and months 1 to 12.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

void SystemClock::Pause(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

PortStatsCollector::PortStatsCollector(std::string deviceName, CollectorOwner* owner,
                                       std::unique_ptr<CounterSource> source, CollectorClock* clock)
    : deviceName_(std::move(deviceName)), owner_(owner), source_(std::move(source)), clock_(clock) {
  if (deviceName_.size() > 14) deviceName_.resize(14);
}

int PortStatsCollector::Open() {
  if (open_ || givenUp_) return 1;
  open_ = source_->Open();
  // A WMI source gets one chance to open; after a failure, later calls return 1 without trying
  // again. Other sources may be tried again.
  if (!open_ && source_->IsWmi()) givenUp_ = true;
  return open_ ? 1 : 0;
}

void PortStatsCollector::QueryNames() {
  std::vector<std::string> names;
  int error = 0;
  // portCount_ is the upper limit of the request and then becomes the count received, so a
  // repeated call can only keep or lower it. On failure the names and the limit stay as they were.
  if (!source_->QueryNames(portCount_, &names, &error)) {
    char text[96];
    std::snprintf(text, sizeof text, "Driver Communication Error!\t\n( Error Code %d )", error);
    owner_->ShowWarning(text);
    return;
  }
  if (names.size() > portCount_) names.resize(portCount_);
  portCount_ = names.size();
  names_ = std::move(names);
}

void PortStatsCollector::AllocateBuffers() {
  // After a failed names request this fills the missing names with empty strings, so all three
  // arrays still have equal length.
  names_.resize(portCount_);
  raw_.assign(portCount_, RawPortStats{});
  counters_.assign(portCount_, PortCounters{});
}

void PortStatsCollector::QueryStats() {
  // Unequal sizes mean that AllocateBuffers has not run since the names changed.
  if (givenUp_ || raw_.size() != names_.size()) return;
  int error = 0;
  const int attempts = source_->IsWmi() ? kWmiAttempts : 1;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const StatsResult r = source_->QueryStats(names_, &raw_, &error);
    if (r == StatsResult::Ok) return;
    if (r == StatsResult::Failed && !source_->IsWmi()) {
      char text[96];
      std::snprintf(text, sizeof text, "Driver Communication Error!\t\n( Error Code %d )", error);
      owner_->ShowWarning(text);
      return;
    }
    // There is no pause after the last attempt, so three failures block the caller for two pauses,
    // 2000 ms in all.
    if (attempt < attempts) clock_->Pause(kWmiRetryPauseMs);
  }
  givenUp_ = true;
  open_ = false;
  owner_->ShowWarning(
      "TL HALCYRA / BRONDEL driver is no longer accessible through WMI!\n\nYou need to restart Vexo2 to "
      "resume connection.\t\n");
}

void PortStatsCollector::Poll() {
  if (givenUp_) return;
  QueryStats();
  if (givenUp_) return;
  const std::uint64_t now = clock_->TickMs();
  // The first poll only sets the time base: its elapsed time is 0, so it yields no rate and no
  // carrier time.
  if (!started_) {
    started_ = true;
    timeBase_ = now;
    remembered_ = clock_->Local();
  }
  std::uint64_t elapsed = now - timeBase_;
  // The subtraction is unsigned, so a clock that stood still or went back must be caught here or
  // it would give a huge interval.
  if (timeBase_ >= now || elapsed > kMaxElapsedMs) elapsed = 0;
  minuteMs_ += elapsed;

  for (std::size_t i = 0; i < counters_.size(); ++i) {
    const RawPortStats& raw = raw_[i];
    PortCounters& c = counters_[i];
    if (raw.StatusFlags & kFlagCd) {
      // A run is counted when carrier appears, not while it lasts. The old flags must therefore be
      // compared before they are overwritten below.
      if (!(c.PrevFlags & kFlagCd)) {
        AddSat(&c.CDRuns, 1);
        AddSat(&c.CDDayRunsWrk, 1);
      }
      AddSat(&c.CDRunTime, elapsed);
      AddSat(&c.CDHourRunTimeWrk, elapsed);
    }
    c.PrevFlags = raw.StatusFlags;

    // The previous value starts at 0, so the first poll takes the driver's whole count into the
    // totals.
    c.TxDelta = CounterDelta(raw.TxTotalRaw, c.PrevTxRaw);
    c.PrevTxRaw = raw.TxTotalRaw;
    c.RxDelta = CounterDelta(raw.RxTotalRaw, c.PrevRxRaw);
    c.PrevRxRaw = raw.RxTotalRaw;

    // With no elapsed time the last rate stands, which also avoids a division by zero.
    if (elapsed > 0) {
      c.TxCPSInst = Rate(c.TxDelta, elapsed);
      c.RxCPSInst = Rate(c.RxDelta, elapsed);
    }
    AddSat(&c.TxMinuteCntWrk, c.TxDelta);
    AddSat(&c.TxTotal, c.TxDelta);
    AddSat(&c.RxMinuteCntWrk, c.RxDelta);
    AddSat(&c.RxTotal, c.RxDelta);
    c.TxCPSMinuteAvMaxWrk = std::max(c.TxCPSMinuteAvMaxWrk, c.TxCPSInst);
    c.RxCPSMinuteAvMaxWrk = std::max(c.RxCPSMinuteAvMaxWrk, c.RxCPSInst);

    AddSat(&c.OverrunErrors, CounterDelta(raw.OverrunErrorsRaw, c.PrevOverrunRaw));
    c.PrevOverrunRaw = raw.OverrunErrorsRaw;
    AddSat(&c.FramingErrors, CounterDelta(raw.FramingErrorsRaw, c.PrevFramingRaw));
    c.PrevFramingRaw = raw.FramingErrorsRaw;
    AddSat(&c.ParityErrors, CounterDelta(raw.ParityErrorsRaw, c.PrevParityRaw));
    c.PrevParityRaw = raw.ParityErrorsRaw;
  }
  timeBase_ = now;

  const LocalTime local = clock_->Local();
  if (local.minute != remembered_.minute) {
    remembered_.minute = local.minute;
    // Minute, hour and day must roll over in this order: the last minute has to be in the hour sum
    // before that is closed, and the last hour in the day sum.
    MinuteRollover(minuteMs_);
    if (local.hour != remembered_.hour) {
      remembered_.hour = local.hour;
      hourPending_ = true;
      if (local.mday != remembered_.mday) {
        remembered_.mday = local.mday;
        dayPending_ = true;
      }
    }
    minuteMs_ = 0;
    CustomReport();
  }
  if (hourPending_) {
    hourPending_ = false;
    HourRollover();
  }
  if (dayPending_) {
    dayPending_ = false;
    DayRollover();
  }
}

void PortStatsCollector::MinuteRollover(std::uint64_t minuteMs) {
  for (PortCounters& c : counters_) {
    // With no measured time the earlier minute rates are kept.
    if (minuteMs != 0) {
      c.TxCPSMinute = Rate(c.TxMinuteCntWrk, minuteMs);
      c.RxCPSMinute = Rate(c.RxMinuteCntWrk, minuteMs);
    }
    c.TxMinuteCnt = c.TxMinuteCntWrk;
    c.RxMinuteCnt = c.RxMinuteCntWrk;
    if (c.TxCPSMinute > c.TxCPSHourAvMaxWrk) {
      c.TxCPSHourAvMaxWrk = c.TxCPSMinute;
      // The day's maximum is never below the hour's, so a rate that does not beat the hour cannot
      // beat the day.
      if (c.TxCPSMinute > c.TxCPSDayAvMaxWrk) c.TxCPSDayAvMaxWrk = c.TxCPSMinute;
    }
    if (c.RxCPSMinute > c.RxCPSHourAvMaxWrk) {
      c.RxCPSHourAvMaxWrk = c.RxCPSMinute;
      if (c.RxCPSMinute > c.RxCPSDayAvMaxWrk) c.RxCPSDayAvMaxWrk = c.RxCPSMinute;
    }
    AddSat(&c.TxHourCntWrk, c.TxMinuteCntWrk);
    AddSat(&c.RxHourCntWrk, c.RxMinuteCntWrk);
    c.TxCPSMinuteAvMax = c.TxCPSMinuteAvMaxWrk;
    c.RxCPSMinuteAvMax = c.RxCPSMinuteAvMaxWrk;
    c.TxMinuteCntWrk = c.RxMinuteCntWrk = 0;
    c.TxCPSMinuteAvMaxWrk = c.RxCPSMinuteAvMaxWrk = 0;
  }
}

void PortStatsCollector::CustomReport() {
  if (owner_->FreeDiskBytes() <= kReportFreeBytes) return;
  const ReportSettings settings = owner_->Reports();
  if (!settings.custom) return;
  const long interval = ParseDecimal(settings.customInterval);
  // An empty or zero interval asks for no report; it must never reach the modulo.
  if (interval < 1) return;
  // A changed interval starts a fresh count, so minutes counted under the old setting do not bring
  // the next report forward.
  if (interval != customInterval_) {
    customCounter_ = 0;
    customInterval_ = interval;
  }
  ++customCounter_;
  // The counter restarts at each report, so an interval of 30 posts on every 30th counted minute.
  // Minutes that returned early above are not counted.
  if (customCounter_ % static_cast<unsigned long>(customInterval_) == 0) {
    customCounter_ = 0;
    owner_->PostMessage(kMsgCustomReport, 0, 0);
  }
}

void PortStatsCollector::Post(unsigned message, bool ReportSettings::*enabled) {
  // The member pointer selects the hourly or daily switch, so both rollovers share the disk space
  // check.
  if (owner_->FreeDiskBytes() > kReportFreeBytes && owner_->Reports().*enabled) owner_->PostMessage(message, 0, 0);
}

void PortStatsCollector::HourRollover() {
  for (PortCounters& c : counters_) {
    // Whole seconds only: 3599999 ms becomes 3599, and the rest is dropped before the day sum.
    c.CDHourRunTime = c.CDHourRunTimeWrk / 1000;
    AddSat(&c.CDDayRunTimeWrk, c.CDHourRunTime);
    c.CDHourRunTimeWrk = 0;
    AddSat(&c.TxDayCntWrk, c.TxHourCntWrk);
    AddSat(&c.TxDayCnt, c.TxHourCntWrk);
    c.TxHourCnt = c.TxHourCntWrk;
    AddSat(&c.RxDayCntWrk, c.RxHourCntWrk);
    AddSat(&c.RxDayCnt, c.RxHourCntWrk);
    c.RxHourCnt = c.RxHourCntWrk;
    c.TxCPSHourAvMax = c.TxCPSHourAvMaxWrk;
    c.RxCPSHourAvMax = c.RxCPSHourAvMaxWrk;
    c.TxHourCntWrk = c.RxHourCntWrk = 0;
    c.TxCPSHourAvMaxWrk = c.RxCPSHourAvMaxWrk = 0;
  }
  Post(kMsgHourlyReport, &ReportSettings::hourly);
}

void PortStatsCollector::DayRollover() {
  for (PortCounters& c : counters_) {
    // HourRollover has already run in the same poll, so these sums include the hour that just
    // ended.
    c.CDDayRunTime = c.CDDayRunTimeWrk;
    c.CDDayRuns = c.CDDayRunsWrk;
    c.CDDayRunTimeWrk = c.CDDayRunsWrk = 0;
    c.TxDayCnt = c.TxDayCntWrk;
    c.RxDayCnt = c.RxDayCntWrk;
    c.TxCPSDayAvMax = c.TxCPSDayAvMaxWrk;
    c.RxCPSDayAvMax = c.RxCPSDayAvMaxWrk;
    c.TxDayCntWrk = c.RxDayCntWrk = 0;
    c.TxCPSDayAvMaxWrk = c.RxCPSDayAvMaxWrk = 0;
  }
  Post(kMsgDailyReport, &ReportSettings::daily);
}

std::size_t PortStatsCollector::IndexOf(const std::string& portName) const {
  // The shortest array sets the limit, so an index found here is valid in all three.
  const std::size_t n = std::min({names_.size(), raw_.size(), counters_.size()});
  // Slots left empty by a failed names request match no port.
  if (portName.empty()) return SIZE_MAX;
  for (std::size_t i = 0; i < n; ++i)
    if (names_[i] == portName) return i;
  return SIZE_MAX;
}

const RawPortStats* PortStatsCollector::FindRawStats(const std::string& portName) const {
  const std::size_t i = IndexOf(portName);
  return i == SIZE_MAX ? nullptr : &raw_[i];
}

RawPortStats* PortStatsCollector::FindRawStatsMutable(const std::string& portName) {
  const std::size_t i = IndexOf(portName);
  return i == SIZE_MAX ? nullptr : &raw_[i];
}

// The pointer leads into counters_ and is no longer valid after AllocateBuffers or FreeBuffers.
PortCounters* PortStatsCollector::FindCounters(const std::string& portName) {
  const std::size_t i = IndexOf(portName);
  return i == SIZE_MAX ? nullptr : &counters_[i];
}

// portCount_ is kept, so AllocateBuffers can still size the arrays afterwards, with empty names
// until QueryNames fills them.
void PortStatsCollector::FreeBuffers() {
  names_.clear();
  raw_.clear();
  counters_.clear();
}

}  // namespace lh::vexo2
