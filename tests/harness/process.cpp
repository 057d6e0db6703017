/*
 * Starts programs with posix_spawnp and turns the way they end into one integer. Run blocks: it
 * drains the child's output through a pipe until end of file or time-out, then reaps the child,
 * and RunChecked throws when the result is not zero. Process::Start returns at once with an object
 * that owns the pid. Running, Wait and Stop may each reap that child; from then on pid_ is -1 and
 * status_ answers later calls.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lh::test {
namespace {

using Clock = std::chrono::steady_clock;

// Exit status 3 stays 3; death by SIGKILL, signal 9, gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The pointers borrow the strings of argv, which must outlive the result unchanged. The null at
// the end is how exec finds the end of the list.
std::vector<char*> MakeArgv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string Join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Polls waitpid until the child ends or the deadline passes.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // An error other than EINTR, such as no such child, also ends the wait; *status then keeps the
    // caller's value.
    if (r < 0 && errno != EINTR) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int Run(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds timeout) {
  if (argv.empty()) return -1;
  int pipefd[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, which gets only the copies
  // dup2 makes as 1 and 2.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  auto args = MakeArgv(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or the read below would never see end of file.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    if (output) *output = "cannot start " + argv[0];
    return -1;
  }
  std::string collected;
  const auto deadline = Clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // On a poll time-out the loop goes round once more and leaves through the check of the time
    // left.
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = read(pipefd[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // End of file comes once the last holder of the write end is gone, so a grandchild that keeps
    // the output open holds Run here until the time-out.
    if (got <= 0) break;
    collected.append(buf, static_cast<size_t>(got));
  }
  close(pipefd[0]);
  int status = 0;
  // A child can close its output before it exits, so it gets up to 5 more seconds to end.
  if (timedOut || !WaitUntil(pid, Clock::now() + std::chrono::seconds(5), &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (output) *output = collected + "\n[timed out]";
    return -1;
  }
  if (output) *output = std::move(collected);
  return DecodeStatus(status);
}

std::string RunChecked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  std::string out;
  int rc = Run(argv, &out, timeout);
  if (rc != 0) {
    throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + Join(argv) + "\n" + out);
  }
  return out;
}

Process Process::Start(const std::vector<std::string>& argv, const std::string& logPath) {
  Process p;
  if (argv.empty()) throw std::runtime_error("empty command");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const char* out = logPath.empty() ? "/dev/null" : logPath.c_str();
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open above: 2 becomes a copy of the new 1, so both streams share one log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Own process group, so Stop() reaches helpers the child starts (ip netns exec, shells).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is why Stop can signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  auto args = MakeArgv(argv);
  int rc = posix_spawnp(&p.pid_, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + Join(argv));
  return p;
}

// Clearing the source's pid leaves one owner; otherwise its destructor would stop the moved child.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is stopped and reaped before its pid is overwritten.
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() { Stop(); }

bool Process::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  int status = 0;
  // On time-out pid_ stays set, so the caller can wait again or call Stop.
  if (!WaitUntil(pid_, Clock::now() + timeout, &status)) return -1;
  status_ = DecodeStatus(status);
  pid_ = -1;
  return status_;
}

int Process::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  int status = 0;
  if (!WaitUntil(pid_, Clock::now() + grace, &status)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  kill(-pid_, SIGKILL);  // stragglers of the group
  status_ = DecodeStatus(status);
  pid_ = -1;
  return status_;
}

}  // namespace lh::test
