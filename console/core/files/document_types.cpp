/*
 * Chooses between a document and its folder: stat sorts out folders and missing paths, the
 * lower-cased extension picks a kind from a table, and the file's first bytes must fit that kind,
 * with the parent folder as the answer otherwise.
 */
#include "core/files/document_types.hpp"

#include "core/base/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace lh::console {
namespace {

enum class Kind { kPdf, kText };

struct DocumentType {
  std::string_view extension;
  Kind kind;
};

constexpr std::array<DocumentType, 4> kDocumentTypes = {{
    {".pdf", Kind::kPdf},
    {".htm", Kind::kText},
    {".html", Kind::kText},
    {".txt", Kind::kText},
}};

// The start of a file, where content checks look first; executables and archives show zero
// bytes within it.
constexpr std::size_t kSniffBytes = 64 * 1024;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ContentAgrees(const std::string& path, Kind kind) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
  // the stat.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  std::string head(kSniffBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.Get(), head.data() + got, head.size() - got);
    // An error ends the loop like the end of the file, and what was read so far is judged. An
    // empty file therefore passes as text but not as PDF.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (kind == Kind::kPdf) return head.starts_with("%PDF-");
  return head.find('\0') == std::string::npos;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "report.pdf" has no parent part; "." stands for the current folder.
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::string DocumentOpenTarget(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return path;
  if (!S_ISREG(st.st_mode)) return FolderOf(path);
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const DocumentType& type : kDocumentTypes) {
    if (extension == type.extension) return ContentAgrees(path, type.kind) ? path : FolderOf(path);
  }
  return FolderOf(path);
}

}  // namespace lh::console
