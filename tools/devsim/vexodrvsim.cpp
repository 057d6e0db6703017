// vexodrvsim: serves the stand-in serial driver families on SOCK_SEQPACKET sockets, one per
// device name, in a folder of its own; a test script drives the simulated ports through the
// folder's "control" socket (one text command per message, see vexodrv_standin.hpp).
#include "vexodrv_standin.hpp"

#include "collector_set.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vexodrvsim --dir DIR --family NAME=COM3,COM4 [--family ...] [--ready-file FILE]\n"
               "  NAME is a family's 32-bit device name (marvik, tessal, telviska, selbrand);\n"
               "  each family answers on the sockets of all its device names.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, readyFile;
  lh::devsim::DriverStandIn standIn;
  std::map<std::string, std::string> deviceToFamily;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--ready-file") {
      readyFile = value;
    } else if (arg == "--family") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos) return Usage();
      const std::string family = value.substr(0, eq);
      const bool wmi = family == lh::vexo2::Families()[3].name32;
      standIn.AddFamily(family, Split(value.substr(eq + 1)), wmi);
      deviceToFamily[family] = family;
      for (const auto& info : lh::vexo2::Families()) {
        if (family != info.name32) continue;
        for (const char* name : {info.nameX64, info.nameIa64}) deviceToFamily[name] = family;
      }
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();
  ::mkdir(dir.c_str(), 0700);

  struct Listener {
    int fd;
    std::string device;  // empty: the control socket
    std::string path;
  };
  std::vector<Listener> listeners;
  for (const auto& [device, family] : deviceToFamily) {
    const std::string path = dir + "/" + device;
    const int fd = Listen(path);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    listeners.push_back({fd, device, path});
  }
  const std::string controlPath = dir + "/control";
  const int controlFd = Listen(controlPath);
  if (controlFd < 0) {
    std::perror(controlPath.c_str());
    return 1;
  }
  listeners.push_back({controlFd, {}, controlPath});

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  if (!readyFile.empty()) std::ofstream(readyFile) << "ready\n";

  struct Client {
    int fd;
    std::string device;
  };
  std::vector<Client> clients;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (!g_stop) {
    std::vector<pollfd> fds;
    for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
    std::vector<Client> kept;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) kept.push_back({fd, listeners[i].device});
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      const short ev = fds[listeners.size() + i].revents;
      if (!ev) {
        kept.push_back(c);
        continue;
      }
      const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        ::close(c.fd);
        continue;
      }
      std::vector<std::uint8_t> reply;
      if (c.device.empty()) {
        const std::string answer = standIn.Control(std::string(buffer.begin(), buffer.begin() + n));
        reply.assign(answer.begin(), answer.end());
      } else {
        reply = standIn.Handle(deviceToFamily[c.device], buffer.data(), static_cast<std::size_t>(n));
      }
      if (::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
        ::close(c.fd);
        continue;
      }
      kept.push_back(c);
    }
    clients = std::move(kept);
  }
  for (const Client& c : clients) ::close(c.fd);
  for (const Listener& l : listeners) {
    ::close(l.fd);
    ::unlink(l.path.c_str());
  }
  return 0;
}
