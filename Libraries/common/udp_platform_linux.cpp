// Linux: local addresses come from the interfaces (a host-name lookup gives only loopback
// here), and each socket is tied to its interface with SO_BINDTODEVICE.
#include "udp_platform.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <cstring>

namespace lh::udp {

int StartWinsock() { return 0; }

void CleanupWinsock() {}

int ListLocalAddresses(std::vector<LocalAddress>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  std::vector<LocalAddress> loopbacks;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // Interfaces without an address have a null ifa_addr. One with several IPv4 addresses appears
    // once for each and gives as many entries.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_RUNNING) == 0) continue;
    LocalAddress a;
    a.ifname = ifa->ifa_name;
    a.ifindex = if_nametoindex(ifa->ifa_name);
    // Index 0 means the name no longer resolves, as when the interface went away after the list
    // was taken.
    if (a.ifindex == 0) continue;
    a.address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    if (ifa->ifa_netmask != nullptr) a.netmask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr;
    a.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0 || (ntohl(a.address.s_addr) >> 24) == 127;
    (a.loopback ? loopbacks : out).push_back(std::move(a));
  }
  freeifaddrs(list);
  // With no loopback either, the list stays empty and the result is still 0.
  if (out.empty()) out = std::move(loopbacks);
  return 0;
}

namespace platform {

bool BindToInterface(int fd, const LocalAddress& local) {
  // The length leaves out the terminator, which the kernel does not need. An empty name would
  // remove the binding rather than fail.
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, local.ifname.c_str(),
                    static_cast<socklen_t>(local.ifname.size())) == 0;
}

long SendFrom(int fd, const LocalAddress& local, const void* data, std::size_t length, const sockaddr_in& to) {
  iovec iov{const_cast<void*>(data), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  // Both control fields must be set before CMSG_FIRSTHDR, which reads them to find the header.
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = IPPROTO_IP;
  cm->cmsg_type = IP_PKTINFO;
  cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(local.ifindex);
  // On sending, this field sets the source address. The socket is bound to the wildcard address,
  // so without it the system would choose, perhaps another address of the same interface.
  info.ipi_spec_dst = local.address;
  std::memcpy(CMSG_DATA(cm), &info, sizeof info);
  return sendmsg(fd, &msg, MSG_NOSIGNAL);
}

}  // namespace platform
}  // namespace lh::udp
