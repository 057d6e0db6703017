// Shared pieces of the console core tests: a temporary folder, recording fakes of the
// services the core reports through, and file helpers.
#pragma once

#include "core/base/core_services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace lh::console::test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X characters in place, so it needs a writable
    // buffer, and pattern holds the real folder name once the call returns.
    std::string pattern = (std::filesystem::temp_directory_path() / "lhcore.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; an exception leaving
    // a destructor would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  // With two owners of one path, the first destructor would remove the folder while the other
  // still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

struct Box {
  std::string text, title;
  BoxIcon icon;
};

class RecordingBoxes : public MessageBoxService {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override {
    // Runs outside the mutex and before the box is stored, so the callback does not yet find the
    // current entry in boxes.
    if (onBox) onBox();
    std::lock_guard<std::mutex> g(mutex_);
    boxes.push_back({text, title, icon});
  }
  std::vector<Box> boxes;
  std::function<void()> onBox;  // runs when a box is shown, e.g. to call back into the table

 private:
  std::mutex mutex_;
};

struct Post {
  std::string message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

class RecordingBroadcaster : public WindowBroadcaster {
 public:
  void PostToAllWindows(const std::string& message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (onPost) onPost();
    // Unlike the box fake this takes no lock, so posts must come from one thread at a time.
    posts.push_back({message, wParam, lParam});
  }
  std::vector<Post> posts;
  std::function<void()> onPost;
};

}  // namespace lh::console::test
