// Notes files beside session files: whole-file copies into and out of the current notes file.
#include "core/files/profile_file.hpp"

#include "ini/atomic_file.hpp"
#include "ini/ini_file.hpp"

#include <filesystem>

namespace lh::console {
namespace {

namespace fs = std::filesystem;

// Two paths that name one file, whether or not it exists yet.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ca == cb;
}

}  // namespace

std::string NotesPathForSession(const std::string& sessionPath, bool legacy) {
  fs::path p(sessionPath);
  p.replace_extension(legacy ? ".lhn" : ".lhnx");
  return p.string();
}

void CProfileFile::CopyNotesFrom(const std::string& source) {
  const std::string target = FilePath();
  // Copying a file onto itself would empty it first.
  if (target.empty() || SameFile(source, target)) return;
  std::string content;
  bool missing = false;
  if (!ini::ReadWholeFile(source, &content, &missing) || missing) return;
  ini::WithPathLock(target, [&] { ini::WriteFileAtomically(target, content); });
}

void CProfileFile::ImportNotes(const std::string& sessionPath) {
  CopyNotesFrom(NotesPathForSession(sessionPath, false));
}

void CProfileFile::ImportLegacyNotes(const std::string& legacySessionPath) {
  CopyNotesFrom(NotesPathForSession(legacySessionPath, true));
}

void CProfileFile::ExportNotes(const std::string& sessionPath) {
  const std::string current = FilePath();
  const std::string target = NotesPathForSession(sessionPath, false);
  if (current.empty() || SameFile(target, current) || SameFile(target, sessionPath)) return;
  // Without a notes file the session has no notes: the copy is left empty. A notes file that
  // exists but cannot be read leaves the target as it was, rather than emptying it.
  std::string content;
  bool missing = false;
  if (!ini::ReadWholeFile(current, &content, &missing)) return;
  ini::WithPathLock(target, [&] { ini::WriteFileAtomically(target, content); });
}

}  // namespace lh::console
