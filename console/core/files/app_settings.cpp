/*
 * Loads the console's options from the settings section and writes them back. LoadAppSettings and
 * SaveAppSettings both go through TouchFile first, so Configure has to run before them; without a
 * path they return at once. A load takes one snapshot of the file and passes it through a
 * SettingsReader to ReadOptions or ApplyWindow. Values that were cut while reading end up in
 * cutValues_, and the save consults that map through WholeValue so that an unchanged long text is
 * not shortened in the file.
 */
#include "core/files/app_settings.hpp"

#include "core/base/string_table.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_file.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace lh::console {

std::int32_t ParseDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops one above INT_MAX so that "-2147483648" still passes whole. "99999999999" ends here at
    // 9999999999 and is returned as INT_MAX. Stopping this early also keeps the multiplication far
    // from overflowing.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

namespace {

constexpr std::size_t kValueRoom = 254;

// Keys count from 1: Numbered("Title", 3) gives "Title3".
std::string Numbered(const char* base, std::size_t n) { return std::string(base) + std::to_string(n); }

}  // namespace

// Reads keys of section SETTINGS from one snapshot of the file and remembers cut values.
class SettingsReader {
 public:
  explicit SettingsReader(const ini::Document& doc) : doc_(doc) {}
  // An empty result is what callers take as "not set", and they then choose their own default.
  std::string Get(const std::string& key) const {
    ini::ValueRead r = doc_.GetValue(kSettingsSection, key, "", kValueRoom);
    if (r.truncated) {
      truncated_.push_back(key);
      // The second read, with room for a whole file, fetches the full text. Both forms are kept
      // because the save recognises an unchanged value by its cut form.
      cut_[key] = {r.value, doc_.GetValue(kSettingsSection, key, "", ini::kMaxWholeFileBytes).value};
    }
    return r.value;
  }
  std::map<std::string, AppSettings::CutValue>& Cut() const { return cut_; }
  // For options that are on by default: an empty value, or any text but exactly "0", counts as on.
  bool OnUnlessZero(const std::string& key) const { return Get(key) != "0"; }
  // For options that are off by default: only exactly "1" turns them on, so "01" or "2" reads as
  // off.
  bool OnOnlyWhenOne(const std::string& key) const { return Get(key) == "1"; }
  std::vector<std::string>& Truncated() const { return truncated_; }

 private:
  // A reference, not a copy: the document must outlive the reader.
  const ini::Document& doc_;
  // Mutable because Get is const yet records what it had to cut.
  mutable std::vector<std::string> truncated_;
  mutable std::map<std::string, AppSettings::CutValue> cut_;
};

// The box service is kept as a plain pointer and must outlive its use here; with null, file errors
// are reported only through the return values.
void AppSettings::Configure(std::string settingsPath, std::string defaultLogPath, MessageBoxService* boxes) {
  settingsPath_ = std::move(settingsPath);
  defaultLogPath_ = std::move(defaultLogPath);
  boxes_ = boxes;
}

// Checks that the file can be opened for writing and creates it when it is absent, so a first
// start has an empty file to load.
bool AppSettings::TouchFile() {
  // No data folder: the user was told at start-up, once.
  if (settingsPath_.empty()) return false;
  // Without O_TRUNC the content stays untouched. O_NOFOLLOW makes a symbolic link as the last path
  // component fail, and O_NONBLOCK keeps the open from hanging on a pipe that has no reader.
  const int fd =
      ::open(settingsPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (boxes_) {
    boxes_->ShowMessageBox(LoadResString(str::kDiskAccessError), LoadResString(str::kWarningTitle), BoxIcon::kError);
  }
  return false;
}

void AppSettings::ReadOptions(const SettingsReader& in) {
  const std::string saveOnExit = in.Get("SaveSettingsOnExit");
  SaveSettingsOnExit = saveOnExit != "0";
  // Keeps the value as loaded, whatever happens to the option later. The load() is needed because
  // one atomic cannot be assigned from another.
  SaveSettingsOnExitAtStart = SaveSettingsOnExit.load();
  AlwaysScanNetwork = in.OnOnlyWhenOne("AlwaysScanNetwork");
  StartupScanPending = AlwaysScanNetwork.load();
  const std::string scan = in.Get("ScanOptions");
  // Only the low byte is kept: 257 becomes 1.
  ScanOptions = static_cast<std::uint8_t>(scan.empty() ? 0 : ParseDecimal(scan) & 0xFF);
  const std::string interval = in.Get("PollingInterval");
  if (interval.empty()) {
    PollingInterval = 120000;
  } else {
    // The file holds seconds, memory milliseconds. The product is formed in 64 bits and then
    // limited: 2147484 seconds would be 2147484000 ms, just above INT_MAX, and is held there.
    const long long ms = static_cast<long long>(ParseDecimal(interval)) * 1000;
    // A negative interval makes no sense to a timer; it turns polling off like 0.
    PollingInterval = static_cast<std::int32_t>(ms < 0 ? 0 : (ms > INT_MAX ? INT_MAX : ms));
  }
  const std::string polling = in.Get("PollingOptions");
  PollingOptions = static_cast<std::uint8_t>(polling.empty() ? 0 : ParseDecimal(polling) & 0xFF);
  SaveSessionOnPolling = in.OnOnlyWhenOne("SaveSessionOnPolling");
  ConfirmOnClosingMainWindow = in.OnUnlessZero("ConfirmOnClosingMainWindow");
  ConfirmOnClosingPropertyWindow = in.OnUnlessZero("ConfirmOnClosingPropertyWindow");
  SaveBackupCopy = in.OnUnlessZero("SaveBackupCopy");
  LabelToolbarButtons = in.OnUnlessZero("LabelToolbarButtons");
  TimestampNotes = in.OnOnlyWhenOne("TimestampNotes");
  EnableLogging = in.OnOnlyWhenOne("EnableLogging");
  LogApplicationEvents = in.OnUnlessZero("LogApplicationEvents");
  LogDeviceEvents = in.OnUnlessZero("LogDeviceEvents");
  DoNotLogPolling = in.OnUnlessZero("DoNotLogPolling");
  const std::string logName = in.Get("LogFilename");
  LogFilename = logName.empty() ? defaultLogPath_ : logName;
  LimitLogSize = in.OnOnlyWhenOne("LimitLogSize");
  const std::string maxSize = in.Get("MaximumLogSize");
  MaximumLogSize = maxSize.empty() ? 10 : ParseDecimal(maxSize);
  OverwriteLogEntries = in.OnOnlyWhenOne("OverwriteLogEntries");
  WatchAllDevicesForLogging = in.OnUnlessZero("WatchAllDevicesForLogging");
  IgnoreOfflineDuplicateIp = in.OnOnlyWhenOne("IgnoreOfflineDuplicateIp");
  ShowDefaultApps = in.OnUnlessZero("ShowDefaultApps");

  // Emptied first so that a repeated load does not append. The four lists run in parallel: index i
  // holds the entry numbered i + 1.
  Titles.clear();
  Descriptions.clear();
  Paths.clear();
  WorkingDirectories.clear();
  for (std::size_t n = 1; n <= kMaxUserApplications; ++n) {
    std::string title = in.Get(Numbered("Title", n));
    // The first empty title ends the list, so with Title2 absent a Title3 is not read.
    if (title.empty()) break;
    Titles.push_back(std::move(title));
    // One user entry is enough to switch the default applications off. This overrides the value
    // read above, so the loop must come after it.
    ShowDefaultApps = 0;
    Descriptions.push_back(in.Get(Numbered("Description", n)));
    Paths.push_back(in.Get(Numbered("Path", n)));
    WorkingDirectories.push_back(in.Get(Numbered("WorkingDirectory", n)));
  }
}

void AppSettings::ApplyWindow(const SettingsReader& in, SettingsFrame* frame, SettingsListView* listView) {
  if (frame) {
    SettingsFrame::Rect r = frame->GetScreenRect();
    // A side the file does not give keeps the window's present value, so a partly filled section
    // still yields a full rectangle.
    const auto side = [&](const char* key, int& value) {
      const std::string text = in.Get(key);
      if (!text.empty()) value = ParseDecimal(text);
    };
    side("WindowTop", r.top);
    side("WindowLeft", r.left);
    side("WindowBottom", r.bottom);
    side("WindowRight", r.right);
    // Four negative sides stand for a minimised window, not for a position.
    if (r.top < 0 && r.left < 0 && r.bottom < 0 && r.right < 0) {
      frame->Minimize();
    } else if (static_cast<long long>(r.right) - r.left > 20 && static_cast<long long>(r.bottom) - r.top > 10) {
      // Reached only when the window is wider than 20 and higher than 10; left 100 with right 115
      // leaves it where it is. The differences are taken in 64 bits because extreme sides could
      // overflow an int.
      frame->SetScreenRect(r);
    }
  }
  if (listView) {
    for (int n = 1; n <= 6; ++n) {
      const std::string text = in.Get(Numbered("ColumnWidth", static_cast<std::size_t>(n)));
      if (text.empty()) continue;
      const int width = ParseDecimal(text);
      // Keys count from 1, columns from 0. A stored width of 0 is passed over, so the column keeps
      // its present width.
      if (width > 0) listView->SetColumnWidth(n - 1, width);
    }
  }
}

SettingsLoadReport AppSettings::LoadAppSettings(SettingsFrame* frame, SettingsListView* listView, int mode) {
  SettingsLoadReport report;
  // Tested before TouchFile, so an unknown mode neither creates the file nor shows a box.
  if (mode != 1 && mode != 2) return report;
  if (!TouchFile()) return report;
  ini::Document doc;
  if (!ini::LoadDocument(settingsPath_, &doc)) {
    // Opened for appending but not readable: as good as a file that cannot be opened.
    if (boxes_) {
      boxes_->ShowMessageBox(LoadResString(str::kDiskAccessError), LoadResString(str::kWarningTitle), BoxIcon::kError);
    }
    return report;
  }
  report.fileOk = true;
  SettingsReader in(doc);
  if (mode == 1) {
    ReadOptions(in);
  } else {
    ApplyWindow(in, frame, listView);
  }
  // Merged, not replaced: a later load in mode 2 must not drop the cut texts that mode 1 found.
  for (auto& [key, value] : in.Cut()) cutValues_[key] = value;
  report.truncatedKeys = std::move(in.Truncated());
  return report;
}

std::string AppSettings::WholeValue(const std::string& key, const std::string& value) const {
  // A value the user changed is written as it is; one still as it was read cut is written
  // whole, also when its application entry moved to another number.
  if (const auto same = cutValues_.find(key); same != cutValues_.end() && same->second.read == value) {
    return same->second.whole;
  }
  // Searches by text, since entries are renumbered when one is removed: a long Path3 that moved up
  // is saved as Path2, and its whole text is found under the old key. A value that was not cut
  // normally matches nothing and is returned as it is.
  const std::string* whole = nullptr;
  for (const auto& [other, cut] : cutValues_) {
    if (cut.read != value) continue;
    // Two whole values cut alike cannot be told apart: the value stays as it is.
    if (whole != nullptr && *whole != cut.whole) return value;
    whole = &cut.whole;
  }
  return whole != nullptr ? *whole : value;
}

// A null frame or list view leaves the window or column keys in the file as they are.
bool AppSettings::SaveAppSettings(const SettingsFrame* frame, const SettingsListView* listView) {
  if (!TouchFile()) return false;
  // All keys go into one replacement of the file; a key the file cannot hold (a line break in
  // a text) is left out and the others are still written.
  const ini::WriteResult result = ini::Update(settingsPath_, [&](ini::Document& doc) {
    const auto put = [&](const std::string& key, const std::string& value) {
      doc.SetValue(kSettingsSection, key, WholeValue(key, value));
    };
    const auto putInt = [&](const std::string& key, long long value) { put(key, std::to_string(value)); };
    putInt("SaveSettingsOnExit", SaveSettingsOnExit);
    // With saving switched off only this one key is written, so the next start sees the choice
    // while the other keys keep their old values.
    if (SaveSettingsOnExit == 0) return true;
    putInt("AlwaysScanNetwork", AlwaysScanNetwork);
    putInt("ScanOptions", ScanOptions);
    // Back to seconds, the reverse of ReadOptions: 120000 is written as 120.
    putInt("PollingInterval", PollingInterval / 1000);
    putInt("PollingOptions", PollingOptions);
    putInt("SaveSessionOnPolling", SaveSessionOnPolling);
    putInt("ConfirmOnClosingMainWindow", ConfirmOnClosingMainWindow);
    putInt("ConfirmOnClosingPropertyWindow", ConfirmOnClosingPropertyWindow);
    putInt("SaveBackupCopy", SaveBackupCopy);
    putInt("LabelToolbarButtons", LabelToolbarButtons);
    putInt("TimestampNotes", TimestampNotes);
    putInt("EnableLogging", EnableLogging);
    putInt("LogDeviceEvents", LogDeviceEvents);
    putInt("LogApplicationEvents", LogApplicationEvents);
    putInt("DoNotLogPolling", DoNotLogPolling);
    put("LogFilename", LogFilename);
    putInt("LimitLogSize", LimitLogSize);
    putInt("MaximumLogSize", MaximumLogSize);
    putInt("OverwriteLogEntries", OverwriteLogEntries);
    putInt("WatchAllDevicesForLogging", WatchAllDevicesForLogging);
    if (frame) {
      const SettingsFrame::Rect r = frame->GetScreenRect();
      putInt("WindowTop", r.top);
      putInt("WindowLeft", r.left);
      putInt("WindowBottom", r.bottom);
      putInt("WindowRight", r.right);
    }
    if (listView) {
      for (int n = 1; n <= 6; ++n) {
        putInt(Numbered("ColumnWidth", static_cast<std::size_t>(n)), listView->GetColumnWidth(n - 1));
      }
    }
    putInt("ShowDefaultApps", ShowDefaultApps);
    const std::size_t count = std::min(Titles.size(), kMaxUserApplications);
    // Runs over all possible numbers, not just those in use. When five entries shrink to two,
    // numbers 3 to 5 must be deleted, or the next load would bring them back.
    for (std::size_t n = 1; n <= kMaxUserApplications; ++n) {
      const std::string keys[] = {Numbered("Title", n), Numbered("Description", n), Numbered("Path", n),
                                  Numbered("WorkingDirectory", n)};
      if (n <= count) {
        const std::size_t i = n - 1;
        put(keys[0], Titles[i]);
        // Titles decides the count; a companion list that is shorter gives an empty text instead
        // of a read past its end.
        put(keys[1], i < Descriptions.size() ? Descriptions[i] : std::string());
        put(keys[2], i < Paths.size() ? Paths[i] : std::string());
        put(keys[3], i < WorkingDirectories.size() ? WorkingDirectories[i] : std::string());
        continue;
      }
      for (const std::string& key : keys) {
        if (!doc.GetValue(kSettingsSection, key, "", kValueRoom).value.empty()) {
          doc.DeleteKey(kSettingsSection, key);
        }
      }
    }
    return true;
  });
  return static_cast<bool>(result);
}

}  // namespace lh::console
