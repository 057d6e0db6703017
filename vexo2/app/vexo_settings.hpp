// The settings block of the port monitor, kept by wxFileConfig under $XDG_CONFIG_HOME with the
// key names of the registry values it stands in for. Each value is a text of at most 19
// characters; a longer one is refused (the default stays), never cut.
#pragma once

#include "port_stats_collector.hpp"

#include <string>
#include <vector>

namespace lh::vexo2 {

inline constexpr std::size_t kSettingMaxChars = 19;

struct VexoSettings {
  int saveSettingsOnExit = 1;
  int toolbar = 1;
  int statusBar = 1;
  int confirmationOnExit = 1;
  int asciiCopy = 0;
  int hourlyReport = 1;
  int dailyReport = 1;
  int customReport = 0;
  std::string customReportInterval = "30";
  std::string maximumBaudrate = "115200";
  std::string pollingInterval = "2";
  std::string asciiReportType = "Selected Version";

  ReportSettings Reports() const;
  std::uint32_t PollingIntervalMs() const;
  std::uint64_t MaximumBaudrate() const;
  bool operator==(const VexoSettings&) const = default;
};

// "vexo2/Vexo2.conf" under $XDG_CONFIG_HOME (else ~/.config).
std::string DefaultSettingsPath();
// Missing file, group or values keep their defaults, silently.
VexoSettings ReadSettings(const std::string& path);
// "Save Settings On Exit", and every other value only when it is 1; false when the file
// cannot be written.
bool WriteSettings(const std::string& path, const VexoSettings& s);
// The four recent session files ("Recent File List" of the maker's key), newest first.
std::vector<std::string> ReadRecentFiles(const std::string& path);
bool WriteRecentFiles(const std::string& path, const std::vector<std::string>& files);

// Where the program keeps its default session and reports: its own folder when that is the
// user's and writable, else "vexo2" in $XDG_DATA_HOME (created for the user alone). Empty
// when there is neither.
std::string ProgramDataFolder();
std::string ProgramFolder();

}  // namespace lh::vexo2
