/*
 * Converts typed text to the bytes to send, and keeps a list of strings in a line-based file.
 * Saving ends each string with a line feed and loading splits there, so a string comes back as one
 * entry only if it holds none; empty ones are dropped on loading.
 */
#include "send_string.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>

namespace nubi2 {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The caller's bytes change only on success.
SendStringError SendStringBytes(std::string_view text, bool hex, std::string& bytes) {
  std::string out;
  if (hex) {
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
      if (hi < 0 || lo < 0) return SendStringError::InvalidHex;
      // "41" gives 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hi * 16 + lo);
    }
  } else {
    out = text;
  }
  // Counted after conversion, so 512 hex digits still fit.
  if (out.size() > kMaxSendString) return SendStringError::TooLong;
  bytes = std::move(out);
  return SendStringError::None;
}

std::vector<std::string> LoadSavedStrings(const std::string& path) {
  std::vector<std::string> strings;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) strings.push_back(line);
  }
  return strings;
}

bool SaveSavedStrings(const std::string& path, const std::vector<std::string>& strings) {
  std::string data;
  for (const auto& s : strings) data += s + "\n";
  std::string tmp = path + ".XXXXXX";
  // mkstemp fills in the X's in tmp itself, which the later rename and unlink rely on.
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  fchmod(fd, 0644);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave the new name on unwritten data.
  ok = ok && fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = (close(fd) == 0) && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace nubi2
