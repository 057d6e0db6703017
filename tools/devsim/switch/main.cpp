// bf-switch-sim: one or more Brightfell switches on UDP port 5010 of the namespace it runs in.
//
//   bf-switch-sim [--port N] [--log FILE] --switch SPEC [--switch SPEC ...]
//
// SPEC is key=value items joined by commas: mac= (required), ip=, mask=, gw=, model=,
// vendor=, fw= (as "2.5.1(A3)"), dhcp= (hex, 1 or 4 bytes), value9= (hex), sfp= (hex),
// error= (text of TLV 96), reply=broadcast|unicast, iface= (only requests arriving there),
// fault=none|wrong-vendor|error-text|silent|refuse, fault-on=cmd+cmd (default: every
// command), tftp-root= (folder of the TFTP server on the switch's address; file commands
// log the size and FNV-1a digest of the file they find there).
//
// Every request taken is logged as one line: MAC, command, sender, destination, interface,
// the request's bytes in hex, and notes. "ready" is logged once the port is open.
#include "sim_common.hpp"
#include "switch_sim.hpp"
#include "udp_exchange.hpp"
#include "udp_platform.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace lh::devsim;

namespace {

using ::devsim::Hex;

std::string AddressText(in_addr a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Sends from the switch's own address out of the interface the request came in on; when that
// address is not (or no longer) on this host, from whatever address the system picks.
void SendReply(int fd, const SimSwitch& sw, std::span<const std::uint8_t> reply, const sockaddr_in& sender,
               int ifindex) {
  sockaddr_in to = sender;
  if (sw.Config().broadcastReplies) to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  lh::udp::LocalAddress out;
  out.ifindex = static_cast<unsigned>(ifindex);
  std::memcpy(&out.address.s_addr, sw.Config().ip.data(), 4);
  if (lh::udp::platform::SendFrom(fd, out, reply.data(), reply.size(), to) == static_cast<long>(reply.size())) return;
  out.address.s_addr = htonl(INADDR_ANY);
  if (lh::udp::platform::SendFrom(fd, out, reply.data(), reply.size(), to) == static_cast<long>(reply.size())) return;
  std::fprintf(stderr, "bf-switch-sim: reply of %s not sent: %s\n", sw.MacText().c_str(), std::strerror(errno));
}

int Usage() {
  std::fprintf(stderr, "usage: bf-switch-sim [--port N] [--log FILE] --switch SPEC [--switch SPEC ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = lh::udp::kSwitchPort;
  std::string logPath;
  std::vector<SimSwitch> switches;
  const auto options = ::devsim::OptionPairs(argc, argv);
  if (!options) return Usage();
  for (const auto& [arg, value] : *options) {
    if (arg == "--port") {
      const auto n = ::devsim::ParseNumber(value, 65535);
      if (!n) return Usage();
      port = static_cast<std::uint16_t>(*n);
    } else if (arg == "--log") {
      logPath = value;
    } else if (arg == "--switch") {
      std::string error;
      auto config = ParseSwitchSpec(value, error);
      if (!config) {
        std::fprintf(stderr, "bf-switch-sim: %s\n", error.c_str());
        return 2;
      }
      switches.emplace_back(std::move(*config));
    } else {
      return Usage();
    }
  }
  if (switches.empty()) return Usage();

  FILE* log = logPath.empty() ? stdout : std::fopen(logPath.c_str(), "a");
  if (log == nullptr) {
    std::perror("bf-switch-sim: log");
    return 1;
  }
  std::setvbuf(log, nullptr, _IOLBF, 0);

  ::devsim::StopOnSignals();

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("bf-switch-sim: bind");
    return 1;
  }
  std::fprintf(log, "ready port=%u switches=%zu\n", port, switches.size());

  while (!::devsim::StopRequested()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) continue;
    in_addr destination{};
    int ifindex = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(cm), sizeof info);
        destination = info.ipi_addr;
        ifindex = info.ipi_ifindex;
      }
    }
    char ifname[IF_NAMESIZE] = "?";
    if_indextoname(static_cast<unsigned>(ifindex), ifname);
    const std::span<const std::uint8_t> datagram(buffer, static_cast<std::size_t>(n));
    const std::string where = " from=" + AddressText(from.sin_addr) + ":" + std::to_string(ntohs(from.sin_port)) +
                              " to=" + AddressText(destination) + " if=" + ifname + " bytes=" + Hex(datagram);
    const auto request = ParseRequest(datagram);
    if (!request) {
      std::fprintf(log, "- unknown%s\n", where.c_str());
      continue;
    }
    lh::bf::Ipv4 dest;
    std::memcpy(dest.data(), &destination.s_addr, 4);
    bool taken = false;
    for (SimSwitch& sw : switches) {
      if (!sw.Config().ifname.empty() && sw.Config().ifname != ifname) continue;
      if (!sw.Takes(*request, dest)) continue;
      taken = true;
      std::string note;
      const auto reply = sw.Handle(*request, note);
      std::fprintf(log, "%s %s%s%s\n", sw.MacText().c_str(), request->command.c_str(), where.c_str(), note.c_str());
      if (reply) SendReply(fd, sw, *reply, from, ifindex);
    }
    if (!taken) std::fprintf(log, "- %s%s not for us\n", request->command.c_str(), where.c_str());
  }
  close(fd);
  if (log != stdout) std::fclose(log);
  return 0;
}
