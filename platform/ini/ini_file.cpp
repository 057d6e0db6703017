#include "ini/ini_file.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::ini {
namespace {

// Everything this process knows of one path: the lock that serialises its changes, and, for a
// large file (the event log), the file as last read or written, kept while the file on disk
// is still that version, so that it is read and parsed once and not at every change. The
// kept file stays open: its inode cannot be reused by another file meanwhile, so a file at
// the path with the same inode, size and modification time is that same file, unchanged.
// Only a kept file's document stays here; any other read leaves nothing behind.
struct PathState {
  std::mutex mutex;
  bool cached = false;
  int heldFd = -1;
  FileIdentity identity;
  Document doc;
};

// Lines written pile up in a kept document; past this many the file is parsed afresh.
constexpr std::size_t kMaxOwnedLines = 1024;
// Smaller files are simply read again; only so many large ones are kept.
constexpr unsigned long long kKeepFromBytes = 256 * 1024;
constexpr int kMaxKeptFiles = 4;
std::atomic<int> g_keptFiles{0};
static_assert(kMaxWholeFileBytes <= Document::kMaxBytes);

// Keeps *doc, the file now open as fd, when the file is worth keeping; else the state holds no
// document (and fd is closed). doc may be the state's own; null keeps nothing.
bool Keep(PathState& state, int fd, const FileIdentity& identity, Document* doc) {
  const bool wasKept = state.heldFd >= 0;
  if (wasKept) ::close(state.heldFd);
  state.heldFd = -1;
  state.cached = false;
  const bool keep =
      doc != nullptr && fd >= 0 && identity.size >= kKeepFromBytes && (wasKept || g_keptFiles.load() < kMaxKeptFiles);
  if (wasKept && !keep) --g_keptFiles;
  if (!wasKept && keep) ++g_keptFiles;
  if (!keep) {
    if (fd >= 0) ::close(fd);
    state.doc = Document();
    return false;
  }
  if (doc != &state.doc) state.doc = std::move(*doc);
  state.heldFd = fd;
  state.identity = identity;
  state.cached = true;
  return true;
}

void Drop(PathState& state) { Keep(state, -1, {}, nullptr); }

PathState& StateFor(const std::string& path) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<PathState>> states;
  std::error_code ec;
  std::string key = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) key = path;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = states[key];
  if (!slot) slot = std::make_unique<PathState>();
  return *slot;
}

// With the path's lock held: the current file, the kept document or else `scratch`, which
// the caller drops when done. A missing file is an empty document; a file that cannot be read
// is a failure.
FileResult Refresh(const std::string& path, PathState& state, Document& scratch, Document** current) {
  FileIdentity now;
  if (state.cached && IdentifyFile(path, &now) && now == state.identity) {
    *current = &state.doc;
    return {};
  }
  // The old version goes before the new one is read, never both in memory; the file keeps
  // its place among the kept ones.
  state.cached = false;
  state.doc = Document();
  *current = &scratch;
  std::string text;
  bool missing = false;
  FileIdentity read;
  int fd = -1;
  FileResult r = ReadWholeFile(path, &text, &missing, &read, &fd);
  if (!r) {
    Drop(state);
    return r;
  }
  scratch = Document::Parse(std::move(text));
  if (Keep(state, fd, read, &scratch)) *current = &state.doc;
  return r;
}

}  // namespace

FileResult LoadDocument(const std::string& path, Document* doc) {
  std::string text;
  bool missing = false;
  FileResult r = ReadWholeFile(path, &text, &missing);
  if (!r) return r;
  *doc = Document::Parse(std::move(text));
  return r;
}

FileResult SaveDocument(const std::string& path, const Document& doc) {
  AtomicFileWriter w(path);
  if (auto r = w.Open(); !r) return r;
  doc.Write([&](const char* p, std::size_t n) { w.Write(p, n); });
  return w.Commit();
}

ValueRead GetString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view defaultValue, std::size_t maxChars) {
  PathState& state = StateFor(path);
  std::lock_guard<std::mutex> guard(state.mutex);
  Document scratch;
  Document* doc = nullptr;
  Refresh(path, state, scratch, &doc);
  return doc->GetValue(section, key, defaultValue, maxChars);
}

SectionRead GetSection(const std::string& path, std::string_view section, std::size_t maxBytes) {
  PathState& state = StateFor(path);
  std::lock_guard<std::mutex> guard(state.mutex);
  Document scratch;
  Document* doc = nullptr;
  Refresh(path, state, scratch, &doc);
  return doc->GetSection(section, maxBytes);
}

void WithPathLock(const std::string& path, const std::function<void()>& work) {
  PathState& state = StateFor(path);
  std::lock_guard<std::mutex> guard(state.mutex);
  // Whatever the work does to the file, the kept copy is no longer trusted.
  Drop(state);
  work();
}

WriteResult Update(const std::string& path, const std::function<bool(Document&)>& edit) {
  WriteResult result;
  PathState& state = StateFor(path);
  std::lock_guard<std::mutex> guard(state.mutex);
  // A file that exists but cannot be read is never replaced by a fresh one.
  Document scratch;
  Document* doc = nullptr;
  result.io = Refresh(path, state, scratch, &doc);
  if (!result.io) {
    result.status = WriteStatus::kIoError;
    return result;
  }
  const bool wanted = edit(*doc);
  if (!doc->Modified()) return result;
  if (!wanted) {
    // Changed in memory but not to be written: the copy no longer matches the file.
    Drop(state);
    return result;
  }
  AtomicFileWriter w(path);
  result.io = w.Open();
  if (result.io) {
    doc->Write([&](const char* p, std::size_t n) { w.Write(p, n); });
    result.io = w.Commit();
  }
  if (!result.io) {
    result.status = WriteStatus::kIoError;
    Drop(state);
    return result;
  }
  doc->ClearModified();
  // Open what is now at the path; should another process have replaced it already, the
  // identities differ and the next access reads the file again.
  const int fd = doc->OwnedLineCount() <= kMaxOwnedLines ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  FileIdentity opened;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    opened = {static_cast<unsigned long long>(st.st_dev),
              static_cast<unsigned long long>(st.st_ino),
              static_cast<unsigned long long>(st.st_size),
              st.st_mtim.tv_sec,
              st.st_mtim.tv_nsec,
              static_cast<unsigned>(st.st_mode & 07777)};
  }
  if (fd >= 0 && opened == w.Identity()) {
    Keep(state, fd, opened, doc);
  } else {
    if (fd >= 0) ::close(fd);
    Drop(state);
  }
  return result;
}

WriteResult WriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  if (!Document::IsValidSectionName(section) || !Document::IsValidKeyName(key) || !Document::IsValidValue(value)) {
    return {WriteStatus::kInvalidArgument, {}};
  }
  return Update(path, [&](Document& doc) { return doc.SetValue(section, key, value) == EditStatus::kOk; });
}

WriteResult DeleteKey(const std::string& path, std::string_view section, std::string_view key) {
  if (!Document::IsValidSectionName(section) || !Document::IsValidKeyName(key)) {
    return {WriteStatus::kInvalidArgument, {}};
  }
  return Update(path, [&](Document& doc) { return doc.DeleteKey(section, key) == EditStatus::kOk; });
}

}  // namespace lh::ini
