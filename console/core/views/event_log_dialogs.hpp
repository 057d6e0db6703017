// What the log settings dialog and the log viewer decide, without windows: the options the
// settings dialog edits and the entries its OK logs, the device tree it shows, and the text
// the viewer builds from a log file.
#pragma once

#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace lh::console {

class AppSettings;
class CProfileFile;

// The options of the log settings dialog, as its controls hold them.
struct LogSettingsValues {
  bool logDeviceEvents = false;
  bool logApplicationEvents = false;
  bool enableLogging = false;
  bool clearLog = false;  // not stored: empties the file once when OK switches logging on
  std::string logFilename;
  bool doNotLogPolling = false;
  bool limitLogSize = false;
  bool overwriteLogEntries = false;
  int maximumLogSize = 10;  // megabytes, 1 to 9999
  bool watchAllDevices = false;
};

inline constexpr int kMinimumLogSize = 1;
inline constexpr int kMaximumLogSize = 9999;

LogSettingsValues LogSettingsFromApp(const AppSettings& settings);

// OK of the log settings dialog. False when the log file could not be opened (its box has
// been shown): nothing was applied and the dialog stays open.
bool ApplyLogSettings(const LogSettingsValues& values, AppSettings& settings, CProfileFile& eventLog);

// The erase command of the viewer: empties the named file; when logging is on, the event log
// records it. False when the file could not be emptied (its box has been shown).
bool EraseLogFile(const std::string& path, AppSettings& settings, CProfileFile& eventLog, MessageBoxService* boxes);

// One item of the device tree: folders first on their level, the rest in alphabetical order.
struct WatchTreeItem {
  std::string name;   // the node's name
  std::string label;  // "%s [Folder]" for a folder, else the name
  bool folder = false;
  bool watched = false;
  std::vector<WatchTreeItem> children;
};

// The tree of every row in use below "ROOT" (folders and switches can have children).
std::vector<WatchTreeItem> BuildWatchTree(const std::vector<DeviceRecord>& rows);

// The viewer's filters.
struct LogViewFilters {
  bool deviceEvents = true;
  bool applicationEvents = true;
  bool skipPolling = false;
};

inline constexpr std::size_t kLogViewChars = 2097152;  // what the text view holds
inline constexpr long kLogViewPleaseWaitAbove = 250;   // entries

struct LogViewText {
  std::string text;    // cut to kLogViewChars characters
  long count = 0;      // "Events Count" of the file
  long shown = 0;      // entries in the text (those past what the view holds are left out)
  bool readOk = true;  // false when the file exists but could not be read
};

// "Events Count" of the file; 0 when absent or unreadable.
long ReadEventsCount(const std::string& path);

// The text the viewer shows for the file, with the time of the heading. onCount, when given,
// hears "Events Count" as soon as the file is read, before the entries are gone through.
LogViewText BuildLogViewText(const std::string& path, const LogViewFilters& filters, const std::tm& now,
                             const std::function<void(long count)>& onCount = nullptr);

}  // namespace lh::console
