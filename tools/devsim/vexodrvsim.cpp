// vexodrvsim: serves the stand-in serial driver families on SOCK_SEQPACKET sockets, one per
// device name, in a folder of its own; a test script drives the simulated ports through the
// folder's "control" socket (one text command per message, see vexodrv_standin.hpp).
#include "vexodrv_standin.hpp"

#include "collector_set.hpp"
#include "sim_common.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Sequenced packets keep message boundaries, so one recv yields one request and no length prefix
// is needed. Returns the listening descriptor, or -1 with nothing left open.
int Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its closing zero must both fit, so a length equal to the array's size is already
  // too long.
  if (path.size() >= sizeof addr.sun_path) return -1;
  // The copy includes the closing zero. The unlink after it removes a socket file left by an
  // earlier run, which would make bind fail with EADDRINUSE.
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

int Usage() {
  std::fprintf(stderr,
               "usage: vexodrvsim --dir DIR --family NAME=COM3,COM4 [--family ...] [--ready-file FILE]\n"
               "  NAME is a family's 32-bit device name (marvik, tessal, telviska, selbrand);\n"
               "  each family answers on the sockets of all its device names.\n");
  return 2;
}

struct Options {
  std::string dir;
  std::string readyFile;
  // The keys become socket names in dir and the values are what Handle is called with. Several
  // names can lead to one family, so their clients see the same counters.
  std::map<std::string, std::string> deviceToFamily;  // every device name of each family
};

// "NAME=COM3,COM4": the family's ports into the stand-in, its device names into the options.
bool AddFamily(const std::string& spec, lh::devsim::DriverStandIn& standIn, Options& o) {
  const std::size_t eq = spec.find('=');
  // Only a missing "=" is refused: "NAME=" gives a family without ports, and empty pieces, as in
  // "COM3,,COM4", are skipped.
  if (eq == std::string::npos) return false;
  const std::string family = spec.substr(0, eq);
  std::vector<std::string> ports;
  for (std::string_view port : devsim::Split(std::string_view(spec).substr(eq + 1), ',')) {
    if (!port.empty()) ports.emplace_back(port);
  }
  // The WMI family is known by its position, so reordering the Families() table would change which
  // family answers queries.
  const bool wmi = family == lh::vexo2::Families()[3].name32;
  standIn.AddFamily(family, ports, wmi);
  // Entered before the table is searched, so a name the table does not have still gets a socket of
  // its own.
  o.deviceToFamily[family] = family;
  for (const auto& info : lh::vexo2::Families()) {
    if (family != info.name32) continue;
    for (const char* name : {info.nameX64, info.nameIa64}) o.deviceToFamily[name] = family;
  }
  return true;
}

// Fills standIn while it parses, so after a failure some families may already be in it. A folder
// is required, a family is not.
std::optional<Options> ParseOptions(int argc, char** argv, lh::devsim::DriverStandIn& standIn) {
  const auto pairs = devsim::OptionPairs(argc, argv);
  if (!pairs) return std::nullopt;
  Options o;
  for (const auto& [name, value] : *pairs) {
    if (name == "--dir") {
      o.dir = value;
    } else if (name == "--ready-file") {
      o.readyFile = value;
    } else if (name != "--family" || !AddFamily(value, standIn, o)) {
      // Reached for an unknown option or a family text without "="; the short circuit keeps
      // AddFamily from running on other options.
      return std::nullopt;
    }
  }
  if (o.dir.empty()) return std::nullopt;
  return o;
}

struct Listener {
  int fd;
  std::string device;  // empty: the control socket
  std::string path;
};

// One socket per device name and the control socket; none (and why on stderr) when one fails.
std::optional<std::vector<Listener>> OpenListeners(const Options& o) {
  std::vector<Listener> listeners;
  std::vector<std::string> devices;
  for (const auto& entry : o.deviceToFamily) devices.push_back(entry.first);
  // An empty name cannot be mistaken for a device in the checks below as long as no family is
  // given an empty name.
  devices.emplace_back();  // the control socket
  for (const std::string& device : devices) {
    const std::string path = o.dir + "/" + (device.empty() ? std::string("control") : device);
    const int fd = Listen(path);
    if (fd < 0) {
      std::perror(path.c_str());
      // The caller gets no list on failure, so the sockets opened so far have to be closed here.
      for (const Listener& l : listeners) ::close(l.fd);
      return std::nullopt;
    }
    listeners.push_back({fd, device, path});
  }
  return listeners;
}

struct Client {
  int fd;
  std::string device;
};

// Each message answered on its connection: a device's request by its family, a control
// socket's command by the stand-in. False when the connection has ended.
bool Answer(const Client& c, std::vector<std::uint8_t>& buffer, lh::devsim::DriverStandIn& standIn, const Options& o) {
  // Zero means the peer has closed, and an empty message looks the same. A message longer than the
  // buffer is cut to its size.
  const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return false;
  std::vector<std::uint8_t> reply;
  if (c.device.empty()) {
    const std::string answer = standIn.Control(std::string(buffer.begin(), buffer.begin() + n));
    reply.assign(answer.begin(), answer.end());
  } else {
    // at() finds the name because every device socket was opened from a key of this map.
    reply = standIn.Handle(o.deviceToFamily.at(c.device), buffer.data(), static_cast<std::size_t>(n));
  }
  // MSG_NOSIGNAL turns a vanished peer into an error return, on which Serve closes the connection.
  return ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0;
}

// One thread does all the work, so a control command never runs in the middle of a device request.
void Serve(const std::vector<Listener>& listeners, lh::devsim::DriverStandIn& standIn, const Options& o) {
  std::vector<Client> clients;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (!devsim::StopRequested()) {
    // Listeners come first, then clients, so client i is at listeners.size() + i: with 4
    // listeners, client 2 is fds[6]. Both loops below rely on this order.
    std::vector<pollfd> fds;
    for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    // The timeout bounds how long an idle server takes to notice a stop request. An interrupted
    // poll also goes back to that test.
    if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
    // New connections go here and not into clients, because they have no entry in fds yet and
    // would shift the index used below.
    std::vector<Client> kept;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) kept.push_back({fd, listeners[i].device});
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const Client& c = clients[i];
      // Any event counts, not just POLLIN: after a hang-up or error, recv in Answer reports the
      // end and the descriptor is closed.
      if (fds[listeners.size() + i].revents && !Answer(c, buffer, standIn, o)) {
        ::close(c.fd);
        continue;
      }
      kept.push_back(c);
    }
    clients = std::move(kept);
  }
  for (const Client& c : clients) ::close(c.fd);
}

}  // namespace

int main(int argc, char** argv) {
  lh::devsim::DriverStandIn standIn;
  const std::optional<Options> options = ParseOptions(argc, argv, standIn);
  if (!options) return Usage();
  ::mkdir(options->dir.c_str(), 0700);
  // The result of mkdir is not checked: an existing folder is fine, and one that could not be made
  // shows here when bind fails.
  const std::optional<std::vector<Listener>> listeners = OpenListeners(*options);
  if (!listeners) return 1;

  devsim::StopOnSignals();
  std::signal(SIGPIPE, SIG_IGN);
  // Written once all sockets listen, so a script that waits for the file can connect at once.
  devsim::WriteReadyFile(options->readyFile);
  Serve(*listeners, standIn, *options);
  for (const Listener& l : *listeners) {
    ::close(l.fd);
    ::unlink(l.path.c_str());
  }
  return 0;
}
