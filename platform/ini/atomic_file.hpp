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

class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();  // removes the temporary file unless committed
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  FileResult Open();
  // Keeps the first failure; later writes do nothing.
  void Write(const char* data, std::size_t size);
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  FileResult Commit();

 private:
  bool Flush();
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
  FileResult status_;
  bool committed_ = false;
};

FileResult WriteFileAtomically(const std::string& path, std::string_view data);

// Reads the whole file. A missing file is reported through *missing (and ok stays true).
FileResult ReadWholeFile(const std::string& path, std::string* out, bool* missing);

// Whether the new content is flushed to the disk before the rename (default on).
void SetSyncWrites(bool on);
bool SyncWrites();

}  // namespace lh::ini
