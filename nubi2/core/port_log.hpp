// Per-port log files in the user's data folder. The name comes from the window title with
// every "C" turned into "K" and ".TXT" added (COM3 logs to KOM3.TXT); characters that have no
// place in a file name are written as %XX. A log held by another window (of this or another
// process) is never shared: the next free "-2", "-3" ... name is taken instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nubi2 {

// $XDG_DATA_HOME/nubi2 or ~/.local/share/nubi2, created (0700) on first use; "" when that fails.
std::string UserDataFolder();
void SetUserDataFolderForTest(const std::string& folder);

std::string LogFileName(std::string_view title);

class PortLog {
 public:
  PortLog() = default;
  ~PortLog();
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;

  // Opens (appending) on first use; false when no log file could be opened.
  bool Open(const std::string& folder, std::string_view title);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes the whole chunk at the end of the file.
  bool Write(const void* data, std::size_t size);
  void Close();
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace nubi2
