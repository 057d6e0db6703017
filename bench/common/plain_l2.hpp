// The floor of a layer-2 exchange: a plain AF_PACKET socket on lan<segment> of the host
// namespace, sending a request and reading until the awaited reply, with nothing in between.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "l2_net.hpp"
#include "lh_frames.hpp"

namespace lh::bench {

class PlainL2 {
 public:
  PlainL2(lh::test::NetNs& ns, int segment) {
    lh::test::NsGuard in(ns);
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(0x11FE);
    addr.sll_ifindex = static_cast<int>(if_nametoindex(("lan" + std::to_string(segment)).c_str()));
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("plain packet socket");
      std::exit(1);
    }
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int one = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  }
  ~PlainL2() { close(fd_); }
  PlainL2(const PlainL2&) = delete;
  PlainL2& operator=(const PlainL2&) = delete;

  void Send(std::span<const std::uint8_t> frame) { send(fd_, frame.data(), frame.size(), 0); }

  // Waits up to timeoutMs for a frame that accept() takes; false when none came.
  template <typename Accept>
  bool Await(int timeoutMs, Accept accept) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
      for (;;) {
        const ssize_t n = recv(fd_, buf_, sizeof buf_, MSG_DONTWAIT);
        if (n <= 0) break;
        if (accept(std::span<const std::uint8_t>(buf_, static_cast<std::size_t>(n)))) return true;
      }
    }
  }

  // Broadcasts the identity query from `source` and gathers the MACs that answer, until
  // `count` have answered or timeoutMs has passed.
  std::set<lhlib::Mac> Identify(const lhlib::Mac& source, std::size_t count, int timeoutMs = 5000) {
    std::uint8_t query[lhlib::kIdQueryLength];
    Send({query, lhlib::BuildIdQuery(query, lhlib::kBroadcastMac, source)});
    std::set<lhlib::Mac> macs;
    Await(timeoutMs, [&](std::span<const std::uint8_t> f) {
      if (lhlib::IsAcceptedReply(f, lhlib::ADMIN_ID_REPLY, nullptr)) {
        lhlib::Mac m;
        std::copy_n(f.begin() + lhlib::kOffSource, m.size(), m.begin());
        macs.insert(m);
      }
      return macs.size() == count;
    });
    return macs;
  }

 private:
  int fd_ = -1;
  std::uint8_t buf_[lhlib::kMaxFrameLength];
};

}  // namespace lh::bench
