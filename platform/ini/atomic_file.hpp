// Whole-file reads and atomic whole-file replacement: the new content goes to a temporary
// file in the target's folder, is flushed to the disk, and is renamed over the target, so a
// failed write (full disk, killed process) leaves the old file whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lh::ini {

struct FileResult {
  bool ok = true;
  int error = 0;        // errno of the step that failed
  std::string message;  // what failed, with the path
  explicit operator bool() const { return ok; }
  static FileResult Failure(int err, std::string what);
};

// What tells one version of a file from another: a replaced file is a new inode, and a file
// changed in place has a new size or modification time.
struct FileIdentity {
  unsigned long long device = 0, inode = 0, size = 0;
  long long mtimeSec = 0, mtimeNsec = 0;
  unsigned mode = 0;  // permission bits
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path; false when it cannot be stat'ed.
bool IdentifyFile(const std::string& path, FileIdentity* id);

class AtomicFileWriter {
 public:
  // The file at path is replaced; a link there is replaced itself, never followed. The new
  // file gets `mode` when it is given, else the mode (and group) of the plain file it
  // replaces, else what the umask gives.
  explicit AtomicFileWriter(std::string path, int mode = -1);
  ~AtomicFileWriter();  // removes the temporary file unless committed
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  FileResult Open();
  // Keeps the first failure; later writes do nothing.
  void Write(const char* data, std::size_t size);
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  FileResult Commit();
  // After a successful Commit: the identity of the file now at the path.
  const FileIdentity& Identity() const { return identity_; }

 private:
  bool Flush();
  bool WriteAll(const char* data, std::size_t size);
  std::string target_;
  int mode_ = -1;
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
  FileResult status_;
  bool committed_ = false;
  FileIdentity identity_;
};

FileResult WriteFileAtomically(const std::string& path, std::string_view data, int mode = -1);

// The most a whole-file read takes unless the format sets its own limit: the console's
// profile files (settings, notes, the event log at its largest size setting) stay far below.
inline constexpr std::size_t kMaxWholeFileBytes = 64u * 1024 * 1024;

// Reads the whole file: a plain file only, reached without following a link, of at most
// `limit` bytes (a larger one fails with EFBIG before it is read). A missing file is reported
// through *missing (and ok stays true). The identity, when asked for, is that of the file
// that was read; with keepOpen the file stays open and *keepOpen is its descriptor (-1 when
// none), for the caller to close.
FileResult ReadWholeFile(const std::string& path, std::string* out, bool* missing, std::size_t limit,
                         FileIdentity* id = nullptr, int* keepOpen = nullptr);
// The same with kMaxWholeFileBytes.
FileResult ReadWholeFile(const std::string& path, std::string* out, bool* missing, FileIdentity* id = nullptr,
                         int* keepOpen = nullptr);

// Whether the new content is flushed to the disk before the rename (default on).
void SetSyncWrites(bool on);
bool SyncWrites();

}  // namespace lh::ini
