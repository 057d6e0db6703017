// lhdrvd: the raw-frame service. The only privileged program of the suite; it keeps
// CAP_NET_RAW and nothing else once its socket is in place.
#include "adapter_linux.hpp"
#include "driver_core.hpp"
#include "event_loop.hpp"
#include "service_paths.hpp"
#include "transport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string socket = lhdrv::SocketPath();
  std::string group = lhdrv::GroupName();
  std::string pidFile;
  int readyFd = -1;
  std::chrono::microseconds spin{50};  // how long to keep looking for events before sleeping
};

void Usage() {
  std::fprintf(stderr,
               "usage: lhdrvd [--socket PATH] [--group NAME|GID] [--pidfile PATH] [--ready-fd N] [--spin-us N]\n"
               "  socket: $%s or %s; group allowed besides root: $%s or %s\n",
               LHDRV_SOCKET_ENV, LHDRV_DEFAULT_SOCKET, lhdrv::kGroupEnv, lhdrv::kDefaultGroup);
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--socket") {
      if (!value(&o->socket)) return false;
    } else if (a == "--group") {
      if (!value(&o->group)) return false;
    } else if (a == "--pidfile") {
      if (!value(&o->pidFile)) return false;
    } else if (a == "--ready-fd") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long fd = std::strtol(v.c_str(), &end, 10);
      // end at the start catches an empty value, and *end a tail as in 12x. The shift binds
      // tighter than the comparison, so the upper bound is 1048576, checked before the value is
      // narrowed to int.
      if (end == v.c_str() || *end != '\0' || fd < 0 || fd > 1 << 20) return false;
      o->readyFd = static_cast<int>(fd);
    } else if (a == "--spin-us") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long us = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || us < 0 || us > 10000) return false;
      o->spin = std::chrono::microseconds(us);
    } else {
      return false;
    }
  }
  // Both paths must be absolute; an empty pidFile passes and means that no pid file is kept.
  return !o->socket.empty() && o->socket[0] == '/' && (o->pidFile.empty() || o->pidFile[0] == '/');
}

// The group allowed besides root: a name, or a gid given as a number. A name that no group
// has is refused: falling back to gid 0 would let in every member of that group.
bool ResolveGroup(const std::string& name, gid_t* gid) {
  // Names go first: a group called 100 wins over gid 100.
  if (const group* g = getgrnam(name.c_str())) {
    *gid = g->gr_gid;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(name.c_str(), &end, 10);
  // strtoul takes a sign or leading blanks, so the first character must be a digit. The top value,
  // 4294967295, is refused because as a gid_t it means no group to calls such as chown.
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) && *end == '\0' && errno == 0 &&
      n < static_cast<unsigned long>(static_cast<gid_t>(-1))) {
    *gid = static_cast<gid_t>(n);
    return true;
  }
  std::fprintf(stderr,
               "lhdrvd: group \"%s\" does not exist; create it (the package's sysusers file makes \"%s\") "
               "or name another with --group or $%s\n",
               name.c_str(), lhdrv::kDefaultGroup, lhdrv::kGroupEnv);
  return false;
}

// Makes a missing folder for the service's files: root's, the group may enter, nobody else.
// It is born closed and changed only through its descriptor.
void MakeServiceFolder(const std::string& dir, gid_t gid) {
  if (mkdir(dir.c_str(), 0700) != 0) return;  // there already: checked where it is used
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // The group is set before the mode: the other way round, 0750 would briefly let in the group the
  // folder was born with.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchown(fd, static_cast<uid_t>(-1), gid) == 0)
    (void)!fchmod(fd, 0750);
  close(fd);
}

// Returns the locked descriptor, which must stay open as long as the service runs: the lock ends
// with it, and lhdrvctl takes a free lock for a stopped service.
int LockPidFile(int dirFd, const std::string& name) {
  const int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Truncating comes after the lock, or a second start would wipe the running service's pid.
  if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything but CAP_NET_RAW goes, for good.
void KeepOnlyNetRaw() {
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) != 0) return;
  // capset refuses the whole request when it asks for a capability outside the permitted set, so
  // CAP_NET_RAW is asked for only if it was there.
  const bool hadRaw = (data[0].permitted & (1u << CAP_NET_RAW)) != 0;
  // Dropping from the bounding set needs CAP_SETPCAP, so it must come before the capset below
  // takes that away. Numbers the kernel does not know fail without effect.
  for (int cap = 0; cap < 64; ++cap)
    if (cap != CAP_NET_RAW) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  __user_cap_data_struct keep[2] = {};
  if (hadRaw) keep[0].effective = keep[0].permitted = 1u << CAP_NET_RAW;
  syscall(SYS_capset, &hdr, keep);
}

void NotifyReady(int readyFd) {
  // The byte must go before the close: lhdrvctl reads a hangup without a byte as a failed start.
  if (readyFd >= 0) {
    (void)!write(readyFd, "1", 1);
    close(readyFd);
  }
  const char* ns = std::getenv("NOTIFY_SOCKET");
  if (ns == nullptr || (*ns != '/' && *ns != '@')) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(ns);
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, ns, len);
  // A leading @ stands for an abstract name, which starts with a zero byte. All bytes up to the
  // given length belong to such a name, so the length below covers only what was copied: for @abc,
  // the offset plus 4.
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  static const char kMsg[] = "READY=1";
  sendto(fd, kMsg, sizeof kMsg - 1, 0, reinterpret_cast<sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    Usage();
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // Blocked signals stay pending for the signalfd; unblocked, they would end the process at once,
  // without the cleanup at the end of main.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  gid_t gid = 0;
  if (!ResolveGroup(opt.group, &gid)) return 1;
  MakeServiceFolder(lhdrv::SplitPath(opt.socket).first, gid);
  int pidDirFd = -1, pidFd = -1;
  const auto [pidDir, pidName] = lhdrv::SplitPath(opt.pidFile);
  if (!opt.pidFile.empty()) {
    MakeServiceFolder(pidDir, gid);
    std::string why;
    pidDirFd = lhdrv::OpenServiceFolder(pidDir, &why);
    if (pidDirFd < 0) {
      std::fprintf(stderr, "lhdrvd: pid file folder %s\n", why.c_str());
      return 1;
    }
    // The lock is taken before the socket is touched, so a second service with the same pid file
    // stops here.
    pidFd = LockPidFile(pidDirFd, pidName);
    if (pidFd < 0) {
      std::fprintf(stderr, "lhdrvd: %s: %s\n", opt.pidFile.c_str(),
                   errno == EEXIST ? "another lhdrvd runs" : std::strerror(errno));
      return 1;
    }
  }

  int status = 0;
  {
    lhdrv::EventLoop loop;
    lhdrv::SteadyClock clock;
    lhdrv::AccessPolicy policy(gid);
    lhdrv::Transport transport(loop, policy);
    lhdrv::LinuxAdapters adapters(loop);
    // Declared last, so destroyed first, while the transport and adapters it refers to still
    // exist.
    lhdrv::Driver driver(adapters, clock, [&transport](lhdrv::Completion&& c) { transport.Deliver(std::move(c)); });
    transport.Attach(&driver);
    adapters.Attach(&driver);
    std::string why;
    if (!transport.Listen(opt.socket, &why)) {
      std::fprintf(stderr, "lhdrvd: cannot listen on %s: %s\n", opt.socket.c_str(), why.c_str());
      status = 1;
    } else if (!adapters.Start()) {
      std::fprintf(stderr, "lhdrvd: rtnetlink: %s\n", std::strerror(errno));
      status = 1;
    } else {
      loop.Watch(sigFd, EPOLLIN, [&loop, sigFd](uint32_t) {
        signalfd_siginfo si;
        while (read(sigFd, &si, sizeof si) == sizeof si)
          if (si.ssi_signo != SIGHUP) loop.Stop();
      });
      // Comes after Listen, which may need more rights to switch its group, and before the ready
      // notice.
      KeepOnlyNetRaw();
      NotifyReady(opt.readyFd);
      while (!loop.Stopped()) {
        loop.RunOnce(driver.NextDeadline(), opt.spin);
        driver.RunTimers();
      }
      loop.Unwatch(sigFd);
    }
    // The driver goes first; nothing may call into it after that.
    transport.Attach(nullptr);
    // With no driver attached, the transport's destructor closes its clients without calling Close
    // on the driver.
    adapters.Attach(nullptr);
  }
  if (pidFd >= 0) {
    // The name is removed while the lock is still held: after the close, another service could
    // lock the file and lose it to this unlink.
    unlinkat(pidDirFd, pidName.c_str(), 0);
    close(pidFd);
    close(pidDirFd);
  }
  return status;
}
