// Pieces for tests that act as another user of the machine or change the environment: the
// environment put back after the test, and work run in a child process under another uid or
// against an account database of the test's own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>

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

// Runs `work` in a child process; returns what `work` returned.
inline std::string RunInChild(const std::function<std::string()>& work) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const std::string text = work();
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

// Runs `work` in a child process as `uid` (group nobody, no other groups), with HOME and the
// XDG folders unset unless `env` sets them; returns what `work` returned. Needs root.
inline std::string RunAsUser(uid_t uid, const std::vector<std::pair<std::string, std::string>>& env,
                             const std::function<std::string()>& work) {
  return RunInChild([&] {
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    return setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(uid) != 0 ? std::string("cannot change user")
                                                                                  : work();
  });
}

// Runs `work` in a child process as the account `name`, with the primary group and the other
// groups the account database gives it. Needs root.
inline std::string RunAsAccount(const std::string& name, const std::function<std::string()>& work) {
  return RunInChild([&] {
    const passwd* account = getpwnam(name.c_str());
    if (account == nullptr) return "no account " + name;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    return initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0
               ? std::string("cannot change user")
               : work();
  });
}

// Runs `work` in a child process that sees an account database of the test's own through the
// real lookups: in a mount namespace of its own, /etc/passwd and /etc/group are bound to files
// holding these lines, and files are the only source the name service switch asks. `folder`
// keeps the files. Needs root.
inline std::string WithAccounts(const std::string& folder, const std::string& passwdLines,
                                const std::string& groupLines, const std::function<std::string()>& work) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"passwd", passwdLines}, {"group", groupLines}, {"nsswitch.conf", "passwd: files\ngroup: files\n"}};
  for (const auto& [name, text] : files) std::ofstream(folder + "/" + name) << text;
  return RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("no private mount namespace");
    for (const auto& file : files) {
      const std::string own = folder + "/" + file.first, system = "/etc/" + file.first;
      if (mount(own.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) != 0) return "cannot bind " + system;
    }
    return work();
  });
}

}  // namespace lh::test
