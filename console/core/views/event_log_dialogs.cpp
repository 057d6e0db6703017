/*
 * Carries out the log settings dialog's OK and the viewer's erase command, and builds the texts
 * and trees both show. ApplyLogSettings settles on a log file that opens before it stores an
 * option, then records the changes through the event log it is given. BuildWatchTree walks the
 * device rows from the root down by parent name, with one set of placed names for the whole walk.
 * BuildLogViewText reads the log whole, gathers its numbered entries in one pass, puts them in
 * order, filters them and cuts the text to what the view holds.
 */
#include "core/views/event_log_dialogs.hpp"

#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_document.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

namespace lh::console {
namespace {

// One application event of the dialogs.
void Log(CProfileFile& eventLog, const std::string& text) { eventLog.LogEvent(0, text); }

// Case-insensitive order, as the tree control sorts.
bool LabelLess(const std::string& a, const std::string& b) {
  // The bytes reach std::tolower as unsigned char, since a negative char is undefined there.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

// Scans all rows for those naming this parent and calls itself for nodes that can have children. A
// name enters placed before the descent, so a chain of parents leading back to a node already
// shown ends there instead of recursing without end.
void AddChildren(const std::vector<DeviceRecord>& rows, const std::string& parent, std::vector<WatchTreeItem>& level,
                 std::set<std::string>& placed) {
  for (const DeviceRecord& r : rows) {
    // The root's own row is passed over even if it names itself as parent; it is the start of the
    // tree, not an item.
    if (r.InUse != 1 || r.ParentName != parent || r.Name == kRootName) continue;
    // A damaged session may link a node twice; each node is shown once.
    if (!placed.insert(r.Name).second) continue;
    WatchTreeItem item;
    item.name = r.Name;
    item.folder = r.Kind == DeviceKind::Folder;
    item.label = item.folder ? r.Name + " [Folder]" : r.Name;
    item.watched = r.WatchForLogging != 0;
    // The range test leans on the order of DeviceKind: a kind that may hold children has to lie
    // between Folder and OtherSwitch, or its children stay out of the tree.
    if (r.Kind >= DeviceKind::Folder && r.Kind <= DeviceKind::OtherSwitch) {
      AddChildren(rows, r.Name, item.children, placed);
    }
    if (item.folder) {
      level.insert(level.begin(), std::move(item));
    } else {
      auto at = std::find_if(level.begin(), level.end(),
                             [&](const WatchTreeItem& other) { return LabelLess(item.label, other.label); });
      level.insert(at, std::move(item));
    }
  }
}

// The format must take exactly three ints. The remainder by 100 cuts the year, so 2024 prints as
// 24.
std::string TwoDigits(const char* format, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, a % 100, b % 100, c % 100);
  return buf;
}

// The heading line of the shown filters, or nothing when both are off.
std::string Heading(const LogViewFilters& filters, const std::tm& now) {
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 is 2, 5, 124 and gives "03/05/24".
  const std::string date = TwoDigits("%02d/%02d/%02d", now.tm_mon + 1, now.tm_mday, now.tm_year + 1900);
  const std::string time = TwoDigits("%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
  const char* what = nullptr;
  if (filters.applicationEvents && filters.deviceEvents)
    what = "Application & Device Events";
  else if (filters.applicationEvents)
    what = "Application Events";
  else if (filters.deviceEvents)
    what = "Device Events";
  if (what == nullptr) return {};
  return std::string("[") + what + " as of " + date + "  " + time + "]";
}

// n of a key "Event<n>" (any case, no leading zero), else 0.
long EntryNumber(std::string_view key) {
  // Six characters are the least that leave a digit after "Event", so digits[0] below exists.
  // "Events Count" gets past this test but fails at its "s" and yields 0.
  if (key.size() < 6 || !ini::EqualsNoCase(key.substr(0, 5), "Event")) return 0;
  const std::string_view digits = key.substr(5);
  // Nine digits at most, 999999999, fit a 32-bit long, so the sum below can't overflow.
  if (digits.size() > 9 || digits[0] == '0') return 0;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// *doc is replaced only after the whole file was read; on failure it stays as it was.
bool LoadLog(const std::string& path, ini::Document* doc) {
  std::string text;
  bool missing = false;
  if (!ini::ReadWholeFile(path, &text, &missing)) return false;
  *doc = ini::Document::Parse(std::move(text));
  return true;
}

// An absent count reads as "0" and a negative one is taken as 0, so callers can use the result as
// an upper bound.
long CountOf(const ini::Document& doc) {
  const std::int32_t n = ParseDecimal(doc.GetValue(kEventsSection, "Events Count", "0", kProfileValueRoom).value);
  return n < 0 ? 0 : n;
}

}  // namespace

// clearLog has no stored setting and keeps its default false, so the dialog opens with the erase
// option off.
LogSettingsValues LogSettingsFromApp(const AppSettings& s) {
  LogSettingsValues v;
  v.logDeviceEvents = s.LogDeviceEvents != 0;
  v.logApplicationEvents = s.LogApplicationEvents != 0;
  v.enableLogging = s.EnableLogging != 0;
  v.logFilename = s.LogFilename;
  v.doNotLogPolling = s.DoNotLogPolling != 0;
  v.limitLogSize = s.LimitLogSize != 0;
  v.overwriteLogEntries = s.OverwriteLogEntries != 0;
  v.maximumLogSize = s.MaximumLogSize;
  v.watchAllDevices = s.WatchAllDevicesForLogging != 0;
  return v;
}

// The log file is dealt with first because it is the step that can fail; returning there leaves
// the settings untouched. With logging off, a new file name is stored untried, and the file is
// checked when a later OK switches logging on.
bool ApplyLogSettings(const LogSettingsValues& v, AppSettings& s, CProfileFile& eventLog) {
  const bool wasOn = s.EnableLogging != 0;
  if (wasOn && !v.enableLogging) {
    Log(eventLog, "User disabled event logging");
    s.EnableLogging = 0;
  } else if (v.enableLogging) {
    const std::string previous = eventLog.FilePath();
    eventLog.SetFileName(v.logFilename);
    if (eventLog.CheckLogFile(v.clearLog) != 1) {
      // Entries keep going to the file that works while the user mends the name.
      eventLog.SetFileName(previous);
      return false;
    }
    if (!wasOn) {
      // Set before the options below are compared, because change() looks at it to decide whether
      // to write an entry.
      s.EnableLogging = 1;
      Log(eventLog, "User enabled event logging");
    }
    if (v.clearLog) Log(eventLog, "User cleared the existing contents of the log file");
  }

  // Compares truth values, so a stored 2 counts as on and is left alone. EnableLogging already has
  // its new state here: after switching logging off, the other changes are stored without entries.
  const auto change = [&](std::atomic<std::int32_t>& field, bool now, const char* on, const char* off) {
    if ((field != 0) == now) return;
    field = now ? 1 : 0;
    if (s.EnableLogging != 0) Log(eventLog, now ? on : off);
  };
  change(s.LogApplicationEvents, v.logApplicationEvents, "User selected to log application-level events",
         "User selected not to log application-level events");
  change(s.LogDeviceEvents, v.logDeviceEvents, "User selected to log device-level events",
         "User selected not to log device-level events");
  if (s.LogFilename != v.logFilename) {
    s.LogFilename = v.logFilename;
    if (s.EnableLogging != 0) Log(eventLog, "User changed the log filename");
  }
  change(s.DoNotLogPolling, v.doNotLogPolling, "User selected not to log \"Polling...\" messages",
         "User selected to log \"Polling...\" messages");
  change(s.LimitLogSize, v.limitLogSize, "User enabled size limitation on log file",
         "User disabled size limitation on log file");
  if (s.MaximumLogSize != v.maximumLogSize) {
    // Stored as it comes; the caller has to keep it between kMinimumLogSize and kMaximumLogSize.
    s.MaximumLogSize = v.maximumLogSize;
    if (s.EnableLogging != 0) {
      Log(eventLog, "User changed the Maximum size of the log file to " + std::to_string(v.maximumLogSize));
    }
  }
  change(s.OverwriteLogEntries, v.overwriteLogEntries, "User enabled overwriting old log entries",
         "User doesn't want to overwrite old log entries");
  change(s.WatchAllDevicesForLogging, v.watchAllDevices, "User selected \"Watch them all for logging\"",
         "User deselected \"Watch them all for logging\"");
  return true;
}

// Works on a CProfileFile of its own, so the event log keeps its file name. The entry is written
// after the erase and so survives when both are the same file.
bool EraseLogFile(const std::string& path, AppSettings& settings, CProfileFile& eventLog, MessageBoxService* boxes) {
  CProfileFile file;
  file.SetMessageBoxes(boxes);
  file.SetFileName(path);
  if (file.CheckLogFile(true) != 1) return false;
  if (settings.EnableLogging != 0) Log(eventLog, "User cleared the existing contents of the log file");
  return true;
}

// Rows whose parents don't lead up to the root are left out.
std::vector<WatchTreeItem> BuildWatchTree(const std::vector<DeviceRecord>& rows) {
  std::vector<WatchTreeItem> top;
  std::set<std::string> placed;
  AddChildren(rows, kRootName, top, placed);
  return top;
}

long ReadEventsCount(const std::string& path) {
  ini::Document doc;
  if (!LoadLog(path, &doc)) return 0;
  return CountOf(doc);
}

LogViewText BuildLogViewText(const std::string& path, const LogViewFilters& filters, const std::tm& now,
                             const std::function<void(long count)>& onCount) {
  LogViewText out;
  // Written before the file is read, so a failed read still returns the heading. With both filters
  // off the heading is empty and its line stays blank.
  out.text = "[Log Filename: " + path + "]\r\n" + Heading(filters, now) + "\r\n\r\n";
  ini::Document doc;
  if (!LoadLog(path, &doc)) {
    out.readOk = false;
    return out;
  }
  out.count = CountOf(doc);
  if (onCount) onCount(out.count);
  // One pass over the section: entry n is the first key "Event<n>", as a lookup by key finds
  // it; numbers beyond the count are not entries.
  std::vector<std::pair<long, std::string_view>> entries;
  // The count comes from the file and may be far too large, so the reservation stops at a million
  // entries.
  entries.reserve(static_cast<std::size_t>(std::min<long>(out.count, 1000000)));
  doc.ForEachEntry(kEventsSection, [&](std::string_view key, std::string_view value) {
    const long n = EntryNumber(key);
    if (n < 1 || n > out.count) return;
    if (value.size() > kProfileValueRoom) value = value.substr(0, kProfileValueRoom);
    // The views are used after this pass, so doc has to live until the text is built.
    entries.emplace_back(n, value);
  });
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), byNumber)) {
    // The stable sort keeps equal numbers in file order, which the duplicate test below needs:
    // Event2, Event1, Event2 becomes 1, 2, 2, and the Event2 that came first in the file is shown.
    std::stable_sort(entries.begin(), entries.end(), byNumber);
  }
  // Characters so far (UTF-8: every byte but the continuation bytes); the view holds
  // kLogViewChars, so the entries after that are not gone through.
  const auto chars = [](std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::size_t held = chars(out.text);
  out.text.reserve(std::min<std::size_t>(kLogViewChars + 512, entries.size() * 128 + out.text.size()));
  long previous = 0;
  char number[24];
  for (const auto& [n, value] : entries) {
    if (n == previous) continue;  // a repeated key: the first one counts
    previous = n;
    // The search is case-sensitive and covers the whole value. An entry with both words passes
    // under either filter; one with neither is never shown.
    const bool device = filters.deviceEvents && value.find("DEVICE") != std::string_view::npos;
    const bool app = filters.applicationEvents && value.find("APP") != std::string_view::npos;
    if (!device && !app) continue;
    if (filters.skipPolling && value.find("Polling ...") != std::string_view::npos) continue;
    // Tested before adding, so the last entry may run past the limit; the cut below trims it, and
    // shown still counts it.
    if (held >= kLogViewChars) break;
    ++out.shown;
    // Lines are numbered by what is shown, not by the file: if only Event3 and Event7 pass, they
    // become 1 and 2.
    const int len = std::snprintf(number, sizeof number, "%ld\t", out.shown);
    out.text.append(number, static_cast<std::size_t>(len));
    out.text.append(value);
    out.text += "\r\n";
    // The number, tab and line break are ASCII, one byte per character, so held stays exact
    // without counting the text again.
    held += static_cast<std::size_t>(len) + chars(value) + 2;
  }
  if (held > kLogViewChars) {
    // Cut at the character that no longer fits, never inside one.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < out.text.size(); ++i) {
      if ((static_cast<unsigned char>(out.text[i]) & 0xC0) == 0x80) continue;
      if (seen == kLogViewChars) {
        out.text.resize(i);
        break;
      }
      ++seen;
    }
  }
  return out;
}

}  // namespace lh::console
