/*
 * Implements the Host interface on POSIX calls: monotonic time, sleeps, opening files for reading
 * and running the service control program. A file goes from OpenRead to a PosixReadFile, which
 * owns the descriptor until it is destroyed. A service command goes from RunServiceCommand through
 * ServiceControlPath, which picks the program, to RunHiddenCommand, which spawns it without a
 * shell and waits within a limit. No state is kept between calls.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "lh_system.hpp"

#ifndef LH_INSTALL_SBINDIR
// Must be a string literal, because ServiceControlPath joins it to the program name at compile
// time.
#define LH_INSTALL_SBINDIR "/usr/local/sbin"
#endif

extern char** environ;

namespace lhlib {
namespace {

using Clock = std::chrono::steady_clock;

// lhdrvctl bounds its own start and stop to ten seconds each.
constexpr auto kServiceCommandLimit = std::chrono::seconds(30);

void Report(const char* text) { std::fprintf(stderr, "ERROR: %s\n", text); }

class PosixReadFile : public ReadFile {
 public:
  explicit PosixReadFile(int fd) : fd_(fd) {}
  ~PosixReadFile() override { close(fd_); }
  bool Size(std::uint64_t* size) override {
    struct stat st {};
    // Only a regular file has a size to trust; a pipe or device could go on for ever.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // Returns the count read, which may be less than the buffer holds, 0 at the end of the file, or
  // -1 on an error. A read interrupted by a signal is simply repeated.
  std::int64_t Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

class SystemHost : public Host {
 public:
  std::uint64_t NowMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }
  void WaitMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Idle() override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
  bool RunServiceCommand(bool start) override {
    return RunHiddenCommand({ServiceControlPath(), start ? "start" : "stop"}, kServiceCommandLimit);
  }
  std::unique_ptr<ReadFile> OpenRead(const char* path, int* error) override {
    // Non-blocking, so that naming a FIFO cannot hang the open.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    // Non-blocking mode was needed only for the open; later reads should wait for data rather than
    // fail with EAGAIN.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixReadFile>(fd);
  }
};

}  // namespace

// True means the command ended within the limit, whatever its exit status. False means it could
// not be started or was killed at the limit.
bool RunHiddenCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  int pipefd[2];
  // With close-on-exec the child loses both original pipe ends at exec. The copies made by dup2
  // onto 1 and 2 don't inherit the flag, so its output still reaches the pipe.
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    Report("Error creating pipe");
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  // The child starts with the default signal mask and dispositions, whatever the host set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its own write end, or the read below would never see the end of the
  // stream.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    Report("Error creating process");
    return false;
  }
  // Drain the output while waiting, so a talkative command cannot block on a full pipe;
  // a grandchild that keeps the pipe open does not hold us up once the command has ended.
  const auto deadline = Clock::now() + limit;
  char sink[4096];
  bool ended = false;
  bool pipeOpen = true;
  while (!ended) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no child left to wait for, as when the host process ignores SIGCHLD
    // and the kernel reaps children itself. It counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) {
      ended = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pipeOpen) {
      pollfd pfd{pipefd[0], POLLIN, 0};
      // Waits at most 50 ms at a time, so the exit of a silent command is noticed soon: with 30000
      // ms left it polls for 50, with 20 left for 20.
      if (poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) {
        const ssize_t n = read(pipefd[0], sink, sizeof sink);
        // Once all writers have closed, poll would return at once each time and the loop would
        // spin, so from here it sleeps instead.
        if (n == 0) pipeOpen = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  close(pipefd[0]);
  if (!ended) {
    // The child has not been reaped yet, so its pid cannot have been reused. The blocking wait
    // then removes the zombie.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return ended;
}

// Prefers the program lying beside the binary that contains this function: /opt/a/x.so gives
// /opt/a/lhdrvctl. If that path is not absolute or the program is not executable, the install
// directory is used.
std::string ServiceControlPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ServiceControlPath), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
    std::string dir(info.dli_fname);
    dir.erase(dir.find_last_of('/'));
    const std::string beside = dir + "/lhdrvctl";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return LH_INSTALL_SBINDIR "/lhdrvctl";
}

std::unique_ptr<Host> MakeSystemHost() { return std::make_unique<SystemHost>(); }

}  // namespace lhlib
