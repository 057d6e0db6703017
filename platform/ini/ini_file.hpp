// Profile calls on a file by path, in place of the system's profile-string functions. Each
// read takes the file as it is on disk; each change reads the file, edits it and replaces it
// atomically (see atomic_file.hpp). Changes to one path within this process are serialised,
// so two threads' read-modify-writes never lose each other's keys.
#pragma once

#include "ini/atomic_file.hpp"
#include "ini/ini_document.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace lh::ini {

enum class WriteStatus {
  kOk,
  kInvalidArgument,  // a section, key or value the file cannot hold; the file is untouched
  kIoError,          // the file could not be read or replaced; the old file is whole
};

struct WriteResult {
  WriteStatus status = WriteStatus::kOk;
  FileResult io;
  explicit operator bool() const { return status == WriteStatus::kOk; }
};

// Loads the file; a missing file gives an empty document and ok.
FileResult LoadDocument(const std::string& path, Document* doc);
FileResult SaveDocument(const std::string& path, const Document& doc);

// Reads as the profile functions do: an absent file, section or key gives the default.
ValueRead GetString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view defaultValue, std::size_t maxChars);
SectionRead GetSection(const std::string& path, std::string_view section, std::size_t maxBytes);

// Creates the file and the section as needed.
WriteResult WriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);
// Deleting a key that is not there succeeds and leaves the file untouched.
WriteResult DeleteKey(const std::string& path, std::string_view section, std::string_view key);

// Several edits as one change: the file is read once, `edit` runs on it, and when it changed
// anything and returned true, the file is replaced once. `edit` must not call back into this
// layer for the same path.
WriteResult Update(const std::string& path, const std::function<bool(Document&)>& edit);

// Runs `work` while holding the lock that serialises changes to this path in this process.
void WithPathLock(const std::string& path, const std::function<void()>& work);

}  // namespace lh::ini
