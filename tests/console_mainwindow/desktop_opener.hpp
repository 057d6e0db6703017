// The desktop's opener as a user without a browser or file manager has it: an "xdg-open" found
// first on PATH that complains as xdg-open does when no program takes the target, and fails.
#pragma once

#include "core_test_util.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lh::console::test {

// Sets an environment variable for the life of the object.
class EnvFor {
 public:
  EnvFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvFor() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class FailingOpenerOnPath {
 public:
  // folder: an empty folder of the test's own.
  explicit FailingOpenerOnPath(const std::string& folder)
      : calls_(folder + "/xdg-open.calls"), path_("PATH", folder + ":" + OldPath()) {
    const std::string script = folder + "/xdg-open";
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + calls_ +
                          "'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    ::chmod(script.c_str(), 0755);
  }
  // The targets it was given, one a line.
  std::string Calls() const { return ReadFile(calls_); }

  static constexpr const char* kComplaint = "xdg-open: no method available for opening '";

 private:
  static std::string OldPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }
  std::string calls_;
  EnvFor path_;
};

// A desktop with no browser and a FailingOpenerOnPath: empty XDG folders of the test's own.
class DesktopWithoutBrowser {
 public:
  // folder: a folder of the test's own; its subfolders "empty" and "opener" are made.
  explicit DesktopWithoutBrowser(const std::string& folder)
      : made_(Made(folder)),
        config_("XDG_CONFIG_HOME", folder + "/empty/config"),
        data_("XDG_DATA_HOME", folder + "/empty/data"),
        configDirs_("XDG_CONFIG_DIRS", folder + "/empty/config"),
        dataDirs_("XDG_DATA_DIRS", folder + "/empty/data"),
        opener_(folder + "/opener") {}
  const FailingOpenerOnPath& Opener() const { return opener_; }

 private:
  static bool Made(const std::string& folder) {
    for (const char* sub : {"/empty/config", "/empty/data", "/opener"})
      std::filesystem::create_directories(folder + sub);
    return true;
  }
  bool made_;
  EnvFor config_, data_, configDirs_, dataDirs_;
  FailingOpenerOnPath opener_;
};

}  // namespace lh::console::test
