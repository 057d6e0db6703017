// lhdrvctl start|stop: starts or stops the raw-frame service. Through systemd when it runs
// the system and the unit is installed; otherwise it runs lhdrvd from its own folder itself
// and keeps track of it with the pid file. Starting a running service succeeds.
#include "service_paths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kUnit = "lhdrv.service";
constexpr int kStartTimeoutMs = 10000;
constexpr auto kStopTimeout = std::chrono::seconds(10);

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Looks only at fixed paths, not at PATH; an empty result means that neither is executable.
std::string Systemctl() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

bool UseSystemd() {
  // systemd makes this folder only when it is the running init, so an installed but idle systemd
  // does not count.
  if (!Exists("/run/systemd/system") || Systemctl().empty()) return false;
  for (const char* dir : {"/etc/systemd/system/", "/run/systemd/system/", "/usr/local/lib/systemd/system/",
                          "/usr/lib/systemd/system/", "/lib/systemd/system/"})
    if (Exists(std::string(dir) + kUnit)) return true;
  return false;
}

// Returns the child's exit code, or 1 when it cannot be spawned or dies from a signal. args only
// borrows the strings of argv, which must stay unchanged until the spawn.
int RunAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string OwnFolder() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from n.
  std::string p(buf.data(), static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

// The pid of the running service, or 0. The service holds a lock on its pid file while it runs.
pid_t RunningPid(const std::string& pidFile) {
  const int fd = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  pid_t pid = 0;
  // A refused shared lock means the service holds its exclusive one. If the lock is granted, the
  // file is stale and the pid in it is not read.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char buf[32] = {};
    if (pread(fd, buf, sizeof buf - 1, 0) > 0) pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
    // kill treats 0 and negative pids as groups of processes, so such values must not get out.
    if (pid <= 0) pid = 0;
  }
  close(fd);
  return pid;
}

int StartSelf() {
  const std::string pidFile = lhdrv::PidFilePath();
  if (RunningPid(pidFile) != 0) return 0;
  const std::string daemon = OwnFolder() + "/lhdrvd";
  if (access(daemon.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "lhdrvctl: %s: %s\n", daemon.c_str(), std::strerror(errno));
    return 1;
  }
  // lhdrvd says on its standard error why it cannot start; until it is up that comes here.
  int ready[2], said[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 1;
  if (pipe2(said, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return 1;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setsid();
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    dup2(said[1], 2);
    dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
    const std::string sock = lhdrv::SocketPath();
    const char* args[] = {"lhdrvd", "--socket", sock.c_str(), "--pidfile", pidFile.c_str(), "--ready-fd", "3", nullptr};
    execv(daemon.c_str(), const_cast<char* const*>(args));
    _exit(127);
  }
  // The parent must drop its write ends: while it held them, the death of the child would neither
  // hang up ready nor end the data in said.
  close(ready[1]);
  close(said[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  char c = 0;
  // A child that dies first closes the pipe: poll then returns 1 but read gives 0, so only the
  // byte itself counts as up.
  const bool up = poll(&pfd, 1, kStartTimeoutMs) == 1 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (up) {
    close(said[0]);  // later messages of the service have no reader; it ignores SIGPIPE
    return 0;
  }
  int status = 0;
  // After a hangup the child is ending, so the wait may block; after a timeout it may still run,
  // and WNOHANG keeps this from hanging.
  const bool ended = waitpid(pid, &status, pfd.revents & POLLHUP ? 0 : WNOHANG) == pid;
  std::string message;
  char buf[512];
  // After a timeout a live child still holds the write end, and a blocking read would not return
  // once the pipe is empty.
  fcntl(said[0], F_SETFL, O_NONBLOCK);
  for (ssize_t n; message.size() < 4096 && (n = read(said[0], buf, sizeof buf)) > 0;)
    message.append(buf, static_cast<size_t>(n));
  close(said[0]);
  if (!message.empty()) std::fputs(message.c_str(), stderr);
  if (ended)
    std::fprintf(stderr, "lhdrvctl: lhdrvd ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  else
    std::fprintf(stderr, "lhdrvctl: lhdrvd did not come up\n");
  return 1;
}

bool IsService(pid_t pid) {
  char buf[64] = {};
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  // The newline is part of the match, so a longer name such as lhdrvd2 fails.
  return n > 0 && std::strncmp(buf, "lhdrvd\n", 7) == 0;
}

int StopSelf() {
  const std::string pidFile = lhdrv::PidFilePath();
  const pid_t pid = RunningPid(pidFile);
  if (pid == 0) return 0;
  if (!IsService(pid)) {
    std::fprintf(stderr, "lhdrvctl: %s names process %d, which is not lhdrvd\n", pidFile.c_str(), pid);
    return 1;
  }
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < end) {
    // A freed lock gives 0, and a restarted service gives another pid; either ends the wait.
    if (RunningPid(pidFile) != pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pid may have passed to another process during the ten seconds, so its name is checked
  // again before SIGKILL.
  if (IsService(pid)) kill(pid, SIGKILL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc == 2 ? argv[1] : "";
  if (cmd != "start" && cmd != "stop") {
    std::fprintf(stderr, "usage: lhdrvctl start|stop\n");
    return 2;
  }
  if (UseSystemd()) return RunAndWait({Systemctl(), cmd, kUnit});
  return cmd == "start" ? StartSelf() : StopSelf();
}
