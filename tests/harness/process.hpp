// Child processes for tests: started from an argument vector, never through a shell.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace lh::test {

// Runs argv to its end; returns the exit status (128 + signal when killed, -1 when it
// could not start). Standard output and error are collected into *output when given.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr,
        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Like Run, but throws std::runtime_error with the command and its output on a non-zero status.
std::string RunChecked(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A background process that is killed (SIGTERM, then SIGKILL) and reaped when the object dies.
class Process {
 public:
  Process() = default;
  // Output goes to logPath when given (appended), else to /dev/null.
  static Process Start(const std::vector<std::string>& argv, const std::string& logPath = {});
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the end; returns the exit status, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  // SIGTERM, up to `grace` to end, then SIGKILL; returns the exit status.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace lh::test
