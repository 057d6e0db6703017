/*
 * Reads, writes and appends to one file whose path can be changed at run time. Operations on the
 * file fetch a copy of the path under a mutex and work on that copy, so a new file name takes
 * effect from the next fetch. Appends share one private helper that rebuilds the whole file under
 * the path lock; its public callers differ in the text they compose and the box they show on
 * failure. Profile reads and writes go through the ini functions and leave their outcome in a
 * shared last-result field. The two free functions fold line breaks into a two-character mark and
 * back, so that a notes text fits on one value line.
 */
#include "core/files/profile_file.hpp"

#include "core/base/string_table.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace lh::console {

CProfileFile::CProfileFile() {
  clock_ = [] {
    const std::time_t now = std::time(nullptr);
    // The result goes into a local struct through localtime_r, so calls from several threads do
    // not share the static buffer of localtime.
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
  };
}

void CProfileFile::SetFileName(const std::string& path) {
  std::lock_guard<std::mutex> guard(pathMutex_);
  filePath_ = path;
}

// Returns a copy, since a reference would let the caller read the string after the lock is
// released.
std::string CProfileFile::FilePath() const {
  std::lock_guard<std::mutex> guard(pathMutex_);
  return filePath_;
}

void CProfileFile::SetClock(Clock clock) { clock_ = std::move(clock); }

void CProfileFile::ShowBox(const std::string& text, const std::string& title, BoxIcon icon) {
  // Without a box service the message is dropped; callers still report the failure through their
  // return value.
  if (boxes_) boxes_->ShowMessageBox(text, title, icon);
}

void CProfileFile::ShowLogFileError(const std::string& path) {
  ShowBox(LoadResString(str::kLogFileError) + path + LoadResString(str::kLogFileErrorTail),
          LoadResString(str::kWarningTitle), BoxIcon::kError);
}

int CProfileFile::TruncateFile() {
  const std::string path = FilePath();
  int ok = 0;
  ini::WithPathLock(path, [&] { ok = ini::WriteFileAtomically(path, {}) ? 1 : 0; });
  return ok;
}

int CProfileFile::CheckLogFile(bool truncate) {
  const std::string path = FilePath();
  bool ok = false;
  if (truncate) {
    ok = TruncateFile() == 1;
  } else {
    // O_CREAT lets the check succeed for a log that does not exist yet, and leaves an empty file
    // behind. O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_NONBLOCK makes a
    // FIFO without a reader fail at once instead of hanging the caller.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    ok = fd >= 0;
    if (ok) ::close(fd);
  }
  if (!ok) {
    ShowLogFileError(path);
    return 0;
  }
  return 1;
}

int CProfileFile::AppendText(const std::string& text) {
  const std::string path = FilePath();
  bool ok = false;
  // Reading the old content and replacing the file happen under one lock; otherwise two appends
  // could start from the same content and the later one would drop the other's text.
  ini::WithPathLock(path, [&] {
    std::string content;
    bool missing = false;
    // A missing file reads as empty content, so the first append creates it. A file that exists
    // but cannot be read stops here, before its content could be replaced by the new text alone.
    if (!ini::ReadWholeFile(path, &content, &missing)) return;
    ini::AtomicFileWriter w(path);
    if (!w.Open()) return;
    w.Write(content);
    w.Write(text);
    ok = static_cast<bool>(w.Commit());
  });
  return ok ? 1 : 0;
}

int CProfileFile::AppendLine(const std::string& text) {
  if (AppendText(text + "\n") == 1) return 1;
  ShowBox(LoadResString(str::kDiskAccessError), LoadResString(str::kWarningTitle), BoxIcon::kError);
  return 0;
}

int CProfileFile::AppendSection(const std::string& body, const std::string& header) {
  if (AppendText(header + "\n" + body + "\n") == 1) return 1;
  ShowLogFileError(FilePath());
  return 0;
}

void CProfileFile::CreateNotesFile() {
  const std::string path = FilePath();
  ini::WithPathLock(path, [&] { ini::WriteFileAtomically(path, std::string(kNotesFileHeader) + "\n"); });
}

ini::ValueRead CProfileFile::ReadValueChecked(const std::string& section, const std::string& key,
                                              const std::string& defaultValue, std::size_t maxChars) {
  ini::ValueRead r = ini::GetString(FilePath(), section, key, defaultValue, maxChars);
  lastResult_ = static_cast<int>(r.value.size());
  return r;
}

std::string CProfileFile::ReadValue(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) {
  return ReadValueChecked(section, key, defaultValue).value;
}

int CProfileFile::WriteValue(const std::string& section, const std::string& key, const std::string& value) {
  const int r = ini::WriteString(FilePath(), section, key, value) ? 1 : 0;
  lastResult_ = r;
  return r;
}

int CProfileFile::DeleteValue(const std::string& section, const std::string& key) {
  const int r = ini::DeleteKey(FilePath(), section, key) ? 1 : 0;
  lastResult_ = r;
  return r;
}

ini::SectionRead CProfileFile::ReadSection(const std::string& section, std::size_t maxBytes) {
  ini::SectionRead r = ini::GetSection(FilePath(), section, maxBytes);
  // The system's count: the characters returned, without the final zero.
  lastResult_ = r.entries.empty() ? 0 : static_cast<int>(r.ByteCount() - 1);
  return r;
}

// A section that has a header but no non-blank lines counts as absent. The test goes through
// ReadSection, so it also overwrites the last result.
bool CProfileFile::HasSection(const std::string& section) { return !ReadSection(section, 32767).entries.empty(); }

std::string EncodeNotesText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "$<";
      // CR LF is one line break and yields one mark, while a lone CR or LF yields one each:
      // "a\r\nb\n" becomes "a$<b$<".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeNotesText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A "$" without "<" after it is ordinary text: "$5$<x" becomes "$5", a line feed and "x".
    // Breaks come back as a plain line feed, whichever form they had before encoding.
    if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '<') {
      out += '\n';
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace lh::console
