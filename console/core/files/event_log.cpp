// The event log: section Events of an INI-style file, "Events Count", "OV Event" and one
// "Event%d" key per entry.
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"

#include "ini/ini_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lh::console {
namespace {

constexpr unsigned long long kMinimumFreeBytes = 1024;

}  // namespace

bool CProfileFile::HasFreeSpace() {
  std::string dir = std::filesystem::path(FilePath()).parent_path().string();
  if (dir.empty()) dir = ".";
  struct statvfs vfs {};
  // When the system cannot tell, the write itself decides.
  if (::statvfs(dir.c_str(), &vfs) != 0) return true;
  // All free bytes, not only those the user may take.
  const unsigned long long freeBytes =
      static_cast<unsigned long long>(vfs.f_bfree) * static_cast<unsigned long long>(vfs.f_frsize);
  return freeBytes >= kMinimumFreeBytes;
}

int CProfileFile::CheckLogSize() {
  const std::string path = FilePath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 1;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return 1;
  const long long limit = static_cast<long long>(settings_ ? settings_->MaximumLogSize.load() : 10) * 1048576LL;
  return static_cast<long long>(st.st_size) > limit ? 2 : 0;
}

std::string CProfileFile::FormatLogEntry(int isDevice, const std::string& text) const {
  const std::tm tm = clock_();
  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100,
                (tm.tm_year + 1900) % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  // A line break would end the entry early and could forge keys of the log.
  std::string flat = text;
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const char* type = isDevice ? "DEVICE" : "APP";
  const int n = std::snprintf(nullptr, 0, "%8s %8s   %-7s\t  ", date, time, type);
  std::string entry(static_cast<std::size_t>(n), '\0');
  std::snprintf(entry.data(), entry.size() + 1, "%8s %8s   %-7s\t  ", date, time, type);
  return entry + flat;
}

int CProfileFile::LogEvent(int isDevice, const std::string& text) {
  const LogEntry entry{isDevice, text};
  return LogEvents({&entry, 1}).front();
}

std::vector<int> CProfileFile::LogEvents(int isDevice, std::span<const std::string> texts) {
  std::vector<LogEntry> entries;
  entries.reserve(texts.size());
  for (const std::string& text : texts) entries.push_back({isDevice, text});
  return LogEvents(entries);
}

std::vector<int> CProfileFile::LogEvents(std::span<const LogEntry> entries) {
  std::vector<int> results(entries.size(), 0);
  if (entries.empty()) return results;
  std::lock_guard<std::mutex> serial(logMutex_);
  const std::string path = FilePath();
  const bool limit = settings_ && settings_->LimitLogSize != 0;
  const bool overwrite = settings_ && settings_->OverwriteLogEntries != 0;
  const long long limitBytes = static_cast<long long>(settings_ ? settings_->MaximumLogSize.load() : 10) * 1048576LL;

  if (!HasFreeSpace()) return results;
  if (limit && CheckLogSize() == 1) return results;

  // One read and at most one replacement of the file for all the entries. Each entry sees the
  // file as the ones before it left it (its size too), so the file ends up byte for byte as
  // logging them one by one would leave it; the counters and an entry change together.
  const ini::WriteResult written = ini::Update(path, [&](ini::Document& doc) {
    // Every change to the section goes through one editor: a cycle's many new keys are then
    // not each searched for among the hundred thousand lines of a full log.
    ini::Document::SectionEditor events(doc, kEventsSection);
    // The counters are looked up once. A counter this batch has written is then kept here
    // and written back once at the end: its line is replaced in place, so the file's bytes
    // are those of writing it each time, and its size differs only by the value's length.
    struct Counter {
      const char* key;
      std::string value;    // as the entries before left it
      std::string written;  // as it stands in the document
      bool owned = false;   // written by this batch
    };
    Counter counters[2] = {{"Events Count", {}, {}}, {"OV Event", {}, {}}};
    for (Counter& c : counters) c.value = doc.GetValue(kEventsSection, c.key, "0", kProfileValueRoom).value;
    const auto read = [](const Counter& c) {
      // A damaged counter below 0 counts as 0, so no key outside Event1..EventN is written.
      const std::int32_t v = ParseDecimal(c.value);
      return v < 0 ? 0 : v;
    };
    const auto set = [&](Counter& c, std::string value) {
      if (!c.owned) {
        if (events.SetValue(c.key, value) != ini::EditStatus::kOk) return false;
        c.owned = true;
        c.written = value;
      }
      c.value = std::move(value);
      return true;
    };
    Counter& countKey = counters[0];
    Counter& overwrittenKey = counters[1];
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      bool overLimit = false;
      if (limit) {
        auto size = static_cast<long long>(doc.ByteSize());
        for (const Counter& c : counters)
          if (c.owned) size += static_cast<long long>(c.value.size()) - static_cast<long long>(c.written.size());
        overLimit = size > limitBytes;
      }
      const std::int32_t count = read(countKey);
      const std::int32_t overwritten = read(overwrittenKey);
      const bool overwritePath = overLimit || (overwritten >= 1 && overwritten < count && overwrite && limit);
      if (overwritePath && !overwrite) {
        // A size-limited log without overwriting takes no more entries.
        results[i] = 1;
        continue;
      }
      const std::string entry = FormatLogEntry(entries[i].isDevice, entries[i].text);
      // Refused before any counter moves, so a refused entry leaves no trace.
      if (!ini::Document::IsValidValue(entry)) continue;
      if (overwritePath) {
        const std::int32_t next = count != 0 ? (overwritten % count) + 1 : overwritten + 1;
        if (!set(overwrittenKey, std::to_string(next))) return false;
        if (events.SetValue("Event" + std::to_string(next), entry) != ini::EditStatus::kOk) return false;
      } else {
        if (!set(countKey, std::to_string(static_cast<long long>(count) + 1))) return false;
        if (!set(overwrittenKey, "0")) return false;
        if (events.SetValue("Event" + std::to_string(static_cast<long long>(count) + 1), entry) !=
            ini::EditStatus::kOk) {
          return false;
        }
      }
      results[i] = 1;
      any = true;
    }
    for (const Counter& c : counters) {
      if (c.owned && c.value != c.written && events.SetValue(c.key, c.value) != ini::EditStatus::kOk) {
        return false;
      }
    }
    return any;
  });
  if (!written) {
    std::fill(results.begin(), results.end(), 0);
    return results;
  }
  lastResult_ = results.back();
  return results;
}

}  // namespace lh::console
