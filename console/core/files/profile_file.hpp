// The console's helper around one file: an INI-style profile file (settings, notes, event
// log, configuration files) or a text file that lines are appended to. Every change replaces
// the file atomically, so a failed write leaves the old file whole.
#pragma once

#include "core/base/core_services.hpp"
#include "ini/ini_document.hpp"

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lh::console {

class AppSettings;

inline constexpr std::size_t kProfileValueRoom = 254;  // characters a value is read to
inline constexpr const char* kEventsSection = "Events";
inline constexpr const char* kNotesSection = "NOTES";
inline constexpr const char* kNotesFileHeader = "[Device Notes]";

class CProfileFile {
 public:
  using Clock = std::function<std::tm()>;

  CProfileFile();
  CProfileFile(const CProfileFile&) = delete;
  CProfileFile& operator=(const CProfileFile&) = delete;

  void SetFileName(const std::string& path);
  std::string FilePath() const;
  // The result of the last profile call (write result, or characters read).
  int LastResult() const { return lastResult_; }

  // Where error boxes go, the options LogEvent follows, and the time stamped on entries.
  void SetMessageBoxes(MessageBoxService* boxes) { boxes_ = boxes; }
  void SetSettings(const AppSettings* settings) { settings_ = settings; }
  void SetClock(Clock clock);

  int TruncateFile();
  int CheckLogFile(bool truncate);
  int AppendLine(const std::string& text);
  int AppendSection(const std::string& body, const std::string& header);
  void CreateNotesFile();

  // Values are read up to 254 characters; ReadValueChecked also tells whether one was cut.
  std::string ReadValue(const std::string& section, const std::string& key, const std::string& defaultValue);
  ini::ValueRead ReadValueChecked(const std::string& section, const std::string& key, const std::string& defaultValue,
                                  std::size_t maxChars = kProfileValueRoom);
  // 1 when written; 0 when refused (a line break in the key or value, a key the file cannot
  // hold) or when the file could not be replaced.
  int WriteValue(const std::string& section, const std::string& key, const std::string& value);
  int DeleteValue(const std::string& section, const std::string& key);
  bool HasSection(const std::string& section);
  // The section's non-blank lines in file order, within maxBytes in the system's form.
  ini::SectionRead ReadSection(const std::string& section, std::size_t maxBytes);

  bool HasFreeSpace();
  // 1: the file cannot be opened (write nothing); 2: over MaximumLogSize; 0: room left.
  int CheckLogSize();
  // 1 when the entry was handled, 0 when it was not written.
  int LogEvent(int isDevice, const std::string& text);
  struct LogEntry {
    int isDevice = 0;
    std::string text;
  };
  // The entries of one cycle or command in one replacement of the file, which ends up as
  // LogEvent on each in turn would leave it; LogEvent's result for each.
  std::vector<int> LogEvents(std::span<const LogEntry> entries);
  // The same for entries of one type.
  std::vector<int> LogEvents(int isDevice, std::span<const std::string> texts);
  // The entry as it stands in the log: date, time, type and text.
  std::string FormatLogEntry(int isDevice, const std::string& text) const;

  // Notes files beside session files.
  void ImportNotes(const std::string& sessionPath);
  void ImportLegacyNotes(const std::string& legacySessionPath);
  void ExportNotes(const std::string& sessionPath);

 private:
  void ShowBox(const std::string& text, const std::string& title, BoxIcon icon);
  void ShowLogFileError(const std::string& path);
  int AppendText(const std::string& text);
  void CopyNotesFrom(const std::string& source);

  mutable std::mutex pathMutex_;
  std::string filePath_;
  std::atomic<int> lastResult_{0};
  MessageBoxService* boxes_ = nullptr;
  const AppSettings* settings_ = nullptr;
  Clock clock_;
  std::mutex logMutex_;  // LogEvent is a read-modify-write of the counters
};

// The notes file of a session file: its extension replaced, ".lhnx" for a session and ".lhn"
// for a legacy session; a path without an extension gets one.
std::string NotesPathForSession(const std::string& sessionPath, bool legacy);

// A notes text as the notes file holds it: every line break becomes "$<", and back.
std::string EncodeNotesText(const std::string& text);
std::string DecodeNotesText(const std::string& value);

}  // namespace lh::console
