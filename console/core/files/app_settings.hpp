// The console's options: one block, read from section SETTINGS of LTHDCfg.ini when the main
// window is created and written back once when it closes.
#pragma once

#include "core/base/core_services.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lh::console {

class SettingsReader;

// The main window as the settings see it (screen rectangle, minimise).
class SettingsFrame {
 public:
  struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  virtual ~SettingsFrame() = default;
  virtual Rect GetScreenRect() const = 0;
  // Moves and sizes the window without changing its z-order.
  virtual void SetScreenRect(const Rect& rect) = 0;
  virtual void Minimize() = 0;
};

// The device list's six columns.
class SettingsListView {
 public:
  virtual ~SettingsListView() = default;
  virtual int GetColumnWidth(int column) const = 0;
  virtual void SetColumnWidth(int column, int width) = 0;
};

// What a load found besides the values: whether the file could be opened, and the keys whose
// values were longer than the 254 characters a value is read to (they were cut).
struct SettingsLoadReport {
  bool fileOk = false;
  std::vector<std::string> truncatedKeys;
};

inline constexpr const char* kSettingsSection = "SETTINGS";
inline constexpr std::size_t kMaxUserApplications = 50;

// The numbers and booleans are read by every thread of the console and changed by the main
// thread; each is one atomic word. The texts and the application lists belong to the main
// thread.
class AppSettings {
 public:
  AppSettings() = default;
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // Where the file is, the log file that an absent LogFilename stands for, and where boxes go.
  void Configure(std::string settingsPath, std::string defaultLogPath, MessageBoxService* boxes);
  const std::string& SettingsPath() const { return settingsPath_; }

  // Mode 1 reads the options and application entries; mode 2 applies the window rectangle
  // and the column widths; any other mode reads nothing.
  SettingsLoadReport LoadAppSettings(SettingsFrame* frame, SettingsListView* listView, int mode);
  // Returns false when the file could not be opened or replaced.
  bool SaveAppSettings(const SettingsFrame* frame, const SettingsListView* listView);

  std::atomic<std::int32_t> SaveSettingsOnExitAtStart{0};
  std::atomic<std::int32_t> SaveSettingsOnExit{0};
  std::atomic<std::int32_t> StartupScanPending{0};
  std::atomic<std::int32_t> ShowDefaultApps{0};
  std::atomic<std::int32_t> AlwaysScanNetwork{0};
  std::atomic<std::int32_t> EnableLogging{0};
  std::atomic<std::int32_t> SaveSessionOnPolling{0};
  std::atomic<std::int32_t> ConfirmOnClosingMainWindow{0};
  std::atomic<std::int32_t> ConfirmOnClosingPropertyWindow{0};
  std::atomic<std::int32_t> SaveBackupCopy{0};
  std::atomic<std::int32_t> LogDeviceEvents{0};
  std::atomic<std::int32_t> LogApplicationEvents{0};
  std::atomic<std::int32_t> DoNotLogPolling{0};
  std::atomic<std::int32_t> LimitLogSize{0};
  std::atomic<std::int32_t> OverwriteLogEntries{0};
  std::atomic<std::int32_t> LabelToolbarButtons{0};
  std::atomic<std::int32_t> TimestampNotes{0};
  std::atomic<std::int32_t> WatchAllDevicesForLogging{0};
  std::atomic<std::int32_t> IgnoreOfflineDuplicateIp{0};
  std::atomic<std::int32_t> MaximumLogSize{0};   // megabytes
  std::atomic<std::int32_t> PollingInterval{0};  // milliseconds; 0 = polling off
  std::atomic<std::uint8_t> PollingOptions{0};
  std::atomic<std::uint8_t> ScanOptions{0};

  std::string LogFilename;
  std::vector<std::string> Titles;
  std::vector<std::string> Descriptions;
  std::vector<std::string> Paths;
  std::vector<std::string> WorkingDirectories;

  // The family bits of PollingOptions and ScanOptions.
  static constexpr std::uint8_t kDeviceServers = 0x01;
  static constexpr std::uint8_t kAmbrelleDevices = 0x02;
  static constexpr std::uint8_t kIoLinkMasters = 0x04;
  static constexpr std::uint8_t kSwitches = 0x08;

 private:
  friend class SettingsReader;
  bool TouchFile();
  std::string WholeValue(const std::string& key, const std::string& value) const;
  void ReadOptions(const SettingsReader& in);
  void ApplyWindow(const SettingsReader& in, SettingsFrame* frame, SettingsListView* listView);

  std::string settingsPath_;
  std::string defaultLogPath_;
  MessageBoxService* boxes_ = nullptr;
  // Values longer than a value is read to, by key: what was read and what the file held. A
  // value still as read is written back whole, never cut.
  struct CutValue {
    std::string read, whole;
  };
  std::map<std::string, CutValue> cutValues_;
};

// Decimal text as the settings read it: leading blanks, an optional sign and the leading
// digits; no digits gives 0; values beyond 32 bits are held at the nearest limit.
std::int32_t ParseDecimal(const std::string& text);

}  // namespace lh::console
