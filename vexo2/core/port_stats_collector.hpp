// `PortStatsCollector`: one per driver family. Reads the family's raw counters at every polling
// tick and derives totals, rates, minute/hour/day figures and carrier-detect runs from them;
// asks its owner for reports at the hour, day and custom rollovers. Pure: the clock, the
// counter source and the owner are injected.
#pragma once

#include "counter_source.hpp"
#include "port_records.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lh::vexo2 {

// Messages to the view.
inline constexpr unsigned kMsgPollingState = 0x1634;
inline constexpr unsigned kMsgHourlyReport = 0x1635;
inline constexpr unsigned kMsgDailyReport = 0x1636;
inline constexpr unsigned kMsgCustomReport = 0x1637;

// Reports are asked for only while the current drive has more free bytes than this.
inline constexpr std::uint64_t kReportFreeBytes = 2000000;
// A gap between two polls longer than this counts as no time elapsed.
inline constexpr std::uint64_t kMaxElapsedMs = 120000;
// WMI statistics: attempts per poll and the pause between them.
inline constexpr int kWmiAttempts = 3;
inline constexpr std::uint32_t kWmiRetryPauseMs = 1000;

struct LocalTime {
  int year = 0;
  int month = 1;  // 1..12
  int mday = 1;
  int hour = 0;
  int minute = 0;
};

class CollectorClock {
 public:
  virtual ~CollectorClock() = default;
  // Milliseconds since system start, suspended time included.
  virtual std::uint64_t TickMs() = 0;
  virtual LocalTime Local() = 0;
  virtual void Pause(std::uint32_t ms) = 0;
};

// The real clock: CLOCK_BOOTTIME and the local time zone.
class SystemClock : public CollectorClock {
 public:
  std::uint64_t TickMs() override;
  LocalTime Local() override;
  void Pause(std::uint32_t ms) override;
};

// The report settings as the settings block holds them.
struct ReportSettings {
  bool hourly = true;
  bool daily = true;
  bool custom = false;
  std::string customInterval = "30";  // minutes, decimal text
};

// What a collector needs of the view that owns it.
class CollectorOwner {
 public:
  virtual ~CollectorOwner() = default;
  virtual void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // A box titled "Vexo2 - Warning..." with the error icon.
  virtual void ShowWarning(const std::string& text) = 0;
  virtual std::uint64_t FreeDiskBytes() = 0;
  virtual ReportSettings Reports() = 0;
};

// Free bytes for this user on the drive that holds the folder (0 when it cannot be told).
std::uint64_t FreeDiskBytes(const std::string& folder);

// The decimal text-to-integer conversion of the settings: leading blanks, a sign, digits.
long ParseDecimal(const std::string& text);

class PortStatsCollector {
 public:
  PortStatsCollector(std::string deviceName, CollectorOwner* owner, std::unique_ptr<CounterSource> source,
                     CollectorClock* clock);

  // 1 when a handle is held (a given-up one too), else opens the source.
  int Open();
  void QueryNames();
  void AllocateBuffers();
  void QueryStats();
  void Poll();
  const RawPortStats* FindRawStats(const std::string& portName) const;
  PortCounters* FindCounters(const std::string& portName);
  RawPortStats* FindRawStatsMutable(const std::string& portName);
  void FreeBuffers();

  const std::string& DeviceName() const { return deviceName_; }
  bool IsWmi() const { return source_->IsWmi(); }
  // The WMI collector gives up after failed statistics queries; it is not polled again.
  bool GivenUp() const { return givenUp_; }
  std::size_t PortCount() const { return portCount_; }
  const std::vector<std::string>& Names() const { return names_; }
  std::vector<RawPortStats>& Raw() { return raw_; }
  std::vector<PortCounters>& Counters() { return counters_; }
  std::uint32_t CustomCounter() const { return customCounter_; }

 private:
  std::size_t IndexOf(const std::string& portName) const;  // SIZE_MAX when not found
  void MinuteRollover(std::uint64_t minuteMs);
  void HourRollover();
  void DayRollover();
  void CustomReport();
  void Post(unsigned message, bool ReportSettings::*enabled);

  std::string deviceName_;
  CollectorOwner* owner_;
  std::unique_ptr<CounterSource> source_;
  CollectorClock* clock_;
  bool open_ = false;
  bool givenUp_ = false;
  std::size_t portCount_ = 512;
  std::vector<std::string> names_;
  std::vector<RawPortStats> raw_;
  std::vector<PortCounters> counters_;
  bool started_ = false;
  std::uint64_t timeBase_ = 0;
  std::uint64_t minuteMs_ = 0;
  LocalTime remembered_;
  bool hourPending_ = false;
  bool dayPending_ = false;
  std::uint32_t customCounter_ = 0;
  long customInterval_ = 0;
};

}  // namespace lh::vexo2
