#include "ini/ini_file.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace lh::ini {
namespace {

std::mutex& PathLock(const std::string& path) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  std::string key = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) key = path;
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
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
  Document doc;
  LoadDocument(path, &doc);
  return doc.GetValue(section, key, defaultValue, maxChars);
}

SectionRead GetSection(const std::string& path, std::string_view section, std::size_t maxBytes) {
  Document doc;
  LoadDocument(path, &doc);
  return doc.GetSection(section, maxBytes);
}

void WithPathLock(const std::string& path, const std::function<void()>& work) {
  std::lock_guard<std::mutex> guard(PathLock(path));
  work();
}

WriteResult Update(const std::string& path, const std::function<bool(Document&)>& edit) {
  WriteResult result;
  WithPathLock(path, [&] {
    Document doc;
    // A file that exists but cannot be read is never replaced by a fresh one.
    result.io = LoadDocument(path, &doc);
    if (!result.io) {
      result.status = WriteStatus::kIoError;
      return;
    }
    if (!edit(doc) || !doc.Modified()) return;
    result.io = SaveDocument(path, doc);
    if (!result.io) result.status = WriteStatus::kIoError;
  });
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
