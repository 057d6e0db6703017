// Pieces for tests that act as another user of the machine or change the environment: the
// environment put back after the test, and work run in a child process under another uid.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

namespace lh::test {

// The uid and gid of the account "nobody": another user than the one under test.
inline constexpr uid_t kNobody = 65534;

// Sets environment variables for one test and puts them back after it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A null value unsets the variable.
  void Set(const std::string& name, const char* value) {
    if (saved_.count(name) == 0) {
      const char* now = std::getenv(name.c_str());
      saved_[name] = now ? std::optional<std::string>(now) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs `work` in a child process as `uid` (group nobody, no other groups), with HOME and the
// XDG folders unset unless `env` sets them; returns what `work` returned. Needs root.
inline std::string RunAsUser(uid_t uid, const std::vector<std::pair<std::string, std::string>>& env,
                             const std::function<std::string()>& work) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const std::string text = setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(uid) != 0
                                 ? std::string("cannot change user")
                                 : work();
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

}  // namespace lh::test
