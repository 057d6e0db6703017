/*
 * Turns kernel link messages into driver bindings and moves Ethernet frames between packet sockets
 * and the driver. Netlink messages update links_, and Bind offers a link to the driver, which
 * calls back into OpenAdapter and QueryInformation before Bind returns. A packet socket exists
 * only while the driver has a nonzero filter set; Drain then passes accepted frames up and Send
 * writes frames out. Attach has to come before the first link list is read, since without a driver
 * links are recorded but stay unbound.
 */
#include "adapter_linux.hpp"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lhdrv {

namespace {

// 4 MiB, asked for on the netlink socket and on each packet socket. The kernel may grant less, and
// the result is not checked because a smaller buffer still works.
constexpr int kSocketBuffer = 4 << 20;
constexpr int kDrainBatch = 16;               // below the driver's 20-frame queue
constexpr uint32_t kMacOptions = 0x00000003;  // copies look-ahead data, transfers do not pend
constexpr uint32_t kSupportedFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST |
                                      NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_BROADCAST |
                                      NDIS_PACKET_TYPE_PROMISCUOUS;

// Maps each byte to one UTF-16 unit without decoding UTF-8, so "eth0" gives four units and a
// two-byte character gives two. The driver compares names unit by unit, so a client has to send
// the name in this same form.
std::u16string Widen(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(static_cast<char16_t>(c));
  return out;
}

// A buffer that is too short leaves *bytes as it was; QueryInformation has set it to 0 beforehand.
NdisStatus PutWord(std::span<uint8_t> out, uint32_t* bytes, uint32_t v) {
  if (out.size() < 4) return ndis::kBufferTooShort;
  std::memcpy(out.data(), &v, 4);  // little-endian host
  *bytes = 4;
  return ndis::kSuccess;
}

NdisStatus PutBytes(std::span<uint8_t> out, uint32_t* bytes, const uint8_t* p, size_t n) {
  if (out.size() < n) return ndis::kBufferTooShort;
  if (n > 0) std::memcpy(out.data(), p, n);
  *bytes = static_cast<uint32_t>(n);
  return ndis::kSuccess;
}

}  // namespace

// Room for the largest payload, its 14-byte Ethernet header and some spare bytes, so a frame of
// the largest size is not cut.
constexpr size_t kFrameSlot = kLargestFrame + 64;

LinuxAdapters::LinuxAdapters(EventLoop& loop)
    : loop_(loop), rx_(kLargestFrame + 64), frames_(new uint8_t[kDrainBatch * kFrameSlot]) {}

// Closes the sockets without telling the driver. The event loop must still exist here, since each
// descriptor is unwatched before it is closed.
LinuxAdapters::~LinuxAdapters() {
  for (auto& [index, link] : links_) CloseSocket(link);
  if (nl_ >= 0) {
    loop_.Unwatch(nl_);
    close(nl_);
  }
}

bool LinuxAdapters::Start() {
  nl_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (nl_ < 0) return false;
  int size = kSocketBuffer;
  setsockopt(nl_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // Link events are subscribed to before the list is requested, so a change made while the kernel
  // is listing still arrives as an event.
  addr.nl_groups = RTMGRP_LINK;
  if (bind(nl_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (!loop_.Watch(nl_, EPOLLIN, [this](uint32_t) { OnNetlink(); })) return false;
  RequestDump();
  return true;
}

void LinuxAdapters::RequestDump() {
  struct {
    nlmsghdr hdr;
    ifinfomsg ifi;
  } req{};
  req.hdr.nlmsg_len = sizeof req;
  req.hdr.nlmsg_type = RTM_GETLINK;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // A new number for each request lets OnNetlink tell the answers of this list from those of an
  // earlier one that was given up.
  req.hdr.nlmsg_seq = ++dumpSeq_;
  req.ifi.ifi_family = AF_UNSPEC;
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  dumping_ = true;
  seenInDump_.clear();
  sendto(nl_, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Reads until the socket has nothing more to give. Answers to the list and spontaneous events
// arrive on the same socket and share the NEWLINK and DELLINK handling; only the sequence number
// marks a message as part of the current list.
void LinuxAdapters::OnNetlink() {
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(nl_, rx_.data(), rx_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        RequestDump();  // events were lost: list the links again
        continue;
      }
      return;
    }
    if (from.nl_pid != 0) continue;  // only the kernel speaks here
    ForEachNetlinkMessage(std::span<const uint8_t>(rx_.data(), static_cast<size_t>(n)),
                          [this](uint16_t type, uint16_t, uint32_t seq, std::span<const uint8_t> body) {
                            if (type == RTM_NEWLINK) {
                              if (auto info = ParseLinkMessage(body)) {
                                if (dumping_ && seq == dumpSeq_) seenInDump_.push_back(info->index);
                                OnNewLink(*info);
                              }
                            } else if (type == RTM_DELLINK) {
                              if (auto info = ParseLinkMessage(body)) OnDelLink(info->index);
                            } else if ((type == NLMSG_DONE || type == NLMSG_ERROR) && dumping_ && seq == dumpSeq_) {
                              dumping_ = false;
                              // The indexes are collected first because OnDelLink erases from
                              // links_, which would invalidate the iterator of a loop still
                              // running over it.
                              std::vector<int32_t> gone;
                              for (const auto& [index, link] : links_)
                                if (std::find(seenInDump_.begin(), seenInDump_.end(), index) == seenInDump_.end())
                                  gone.push_back(index);
                              for (int32_t index : gone) OnDelLink(index);
                              // Sent once in the life of this object: a list requested again after
                              // lost events does not repeat it.
                              if (!bindsCompleteSent_ && driver_ != nullptr) {
                                bindsCompleteSent_ = true;
                                driver_->BindsComplete();
                              }
                            }
                          });
  }
}

// Keeps only Ethernet links that have an address and a name. That is why QueryInformation can read
// info.mac without testing it. A known link that stops meeting this is treated as deleted.
void LinuxAdapters::OnNewLink(const LinkInfo& info) {
  if (info.type != ARPHRD_ETHER || !info.mac || info.name.empty()) {
    if (links_.count(info.index) != 0) OnDelLink(info.index);
    return;
  }
  auto it = links_.find(info.index);
  if (it == links_.end()) {
    // The link must be in links_ with its info filled in before Bind, because the driver looks it
    // up by index during the call.
    Link& link = links_[info.index];
    link.info = info;
    Bind(link);
    return;
  }
  Link& link = it->second;
  const bool renamed = link.info.name != info.name || link.info.mac != info.mac || link.info.mtu != info.mtu;
  const bool wasUp = (link.info.flags & IFF_LOWER_UP) != 0;
  const bool isUp = (info.flags & IFF_LOWER_UP) != 0;
  // An MTU change from 1500 to 9000 also lands here, since the driver reads the frame size only
  // while binding. A link whose earlier bind failed gets another try with each later message about
  // it.
  if (renamed || !link.bound) {
    // The binding holds the name, address and frame size it was created with: make it anew.
    if (link.bound && driver_ != nullptr) driver_->UnbindAdapter(static_cast<AdapterKey>(info.index));
    link.bound = false;
    link.info = info;
    Bind(link);
    return;
  }
  link.info = info;
  // The driver hears only of a change of carrier; other flag changes just update the stored info.
  if (wasUp != isUp && driver_ != nullptr)
    driver_->IndicateStatus(static_cast<AdapterKey>(info.index),
                            isUp ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT, {});
}

void LinuxAdapters::OnDelLink(int32_t index) {
  auto it = links_.find(index);
  if (it == links_.end()) return;
  // Unbinding goes first: the driver then clears the filter and closes the adapter through calls
  // that still need the entry in links_. Erasing it earlier would make them fail with "not ready"
  // or do nothing.
  if (it->second.bound && driver_ != nullptr) driver_->UnbindAdapter(static_cast<AdapterKey>(index));
  CloseSocket(it->second);
  links_.erase(it);
}

// The description is the interface alias when one is set, otherwise the name again. When the
// driver refuses, bound stays false and OnNewLink tries again later.
void LinuxAdapters::Bind(Link& link) {
  if (driver_ == nullptr) return;
  const std::u16string name = Widen(link.info.name);
  const std::u16string description = Widen(link.info.alias.empty() ? link.info.name : link.info.alias);
  link.bound = driver_->BindAdapter(static_cast<AdapterKey>(link.info.index), name, description) == ndis::kSuccess;
}

// Only marks the link as open so that queries and settings are answered. No frame flows until
// SetInformation gets a nonzero filter.
NdisStatus LinuxAdapters::OpenAdapter(AdapterKey key) {
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end()) return ndis::kAdapterNotFound;
  it->second.opened = true;
  return ndis::kSuccess;
}

// Filter and multicast list are cleared too, so a later open does not inherit the receive settings
// of this one.
void LinuxAdapters::CloseAdapter(AdapterKey key) {
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end()) return;
  CloseSocket(it->second);
  it->second.opened = false;
  it->second.filter = 0;
  it->second.multicast.clear();
}

NdisStatus LinuxAdapters::QueryInformation(AdapterKey key, uint32_t oid, std::span<uint8_t> out, uint32_t* bytes) {
  *bytes = 0;
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end() || !it->second.opened) return ndis::kAdapterNotReady;
  const Link& link = it->second;
  switch (oid) {
    case OID_802_3_CURRENT_ADDRESS: return PutBytes(out, bytes, link.info.mac->data(), 6);
    case OID_802_3_PERMANENT_ADDRESS:
      return PutBytes(out, bytes, (link.info.permanentMac ? *link.info.permanentMac : *link.info.mac).data(), 6);
    // The MTU leaves out the 14-byte Ethernet header; the driver adds it when it checks a write.
    case OID_GEN_MAXIMUM_FRAME_SIZE: return PutWord(out, bytes, link.info.mtu);
    case OID_GEN_MAC_OPTIONS: return PutWord(out, bytes, kMacOptions);
    // 0 means connected and 1 disconnected, the sense in which the driver reads the value while
    // binding.
    case OID_GEN_MEDIA_CONNECT_STATUS: return PutWord(out, bytes, (link.info.flags & IFF_LOWER_UP) ? 0 : 1);
    case OID_GEN_CURRENT_PACKET_FILTER: return PutWord(out, bytes, link.filter);
    case OID_802_3_MULTICAST_LIST: {
      // Three addresses need 18 bytes; an empty list succeeds with 0 bytes.
      if (out.size() < link.multicast.size() * 6) return ndis::kBufferTooShort;
      for (size_t i = 0; i < link.multicast.size(); ++i) std::memcpy(out.data() + 6 * i, link.multicast[i].data(), 6);
      *bytes = static_cast<uint32_t>(link.multicast.size() * 6);
      return ndis::kSuccess;
    }
    default: return ndis::kNotSupported;
  }
}

NdisStatus LinuxAdapters::SetInformation(AdapterKey key, uint32_t oid, std::span<const uint8_t> data) {
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end() || !it->second.opened) return ndis::kAdapterNotReady;
  Link& link = it->second;
  switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: {
      if (data.size() != 4) return ndis::kInvalidLength;
      uint32_t filter;
      std::memcpy(&filter, data.data(), 4);
      // Unknown bits are refused before anything is touched, so the socket and the old filter stay
      // as they were.
      if (filter & ~kSupportedFilter) return ndis::kNotSupported;
      // A zero filter closes the socket, which stops receiving and also makes Send fail until a
      // nonzero filter opens it again.
      if (filter == 0) {
        CloseSocket(link);
      } else if (link.sock < 0 && !OpenSocket(link)) {
        return ndis::kFailure;
      }
      const bool promiscuous = (filter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0;
      // The membership is changed only when the wanted mode differs from the one the socket has,
      // so adds and drops stay paired.
      if (link.sock >= 0 && promiscuous != link.promiscuous) {
        packet_mreq mr{};
        mr.mr_ifindex = link.info.index;
        mr.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(link.sock, SOL_PACKET, promiscuous ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP, &mr,
                       sizeof mr) != 0)
          return ndis::kFailure;
        link.promiscuous = promiscuous;
      }
      link.filter = filter;
      return ndis::kSuccess;
    }
    case OID_802_3_MULTICAST_LIST: {
      // Each address takes 6 bytes: 12 bytes replace the old list with two addresses, 13 are
      // refused, and none at all clears the list. Accepts reads the new list from the next frame
      // on.
      if (data.size() % 6 != 0) return ndis::kInvalidLength;
      link.multicast.clear();
      for (size_t i = 0; i + 6 <= data.size(); i += 6) {
        std::array<uint8_t, 6> m;
        std::memcpy(m.data(), data.data() + i, 6);
        link.multicast.push_back(m);
      }
      return ndis::kSuccess;
    }
    default: return ndis::kNotSupported;
  }
}

// Expects link.sock to be negative, as an open socket would be overwritten and lost. On failure
// the link is left unchanged.
bool LinuxAdapters::OpenSocket(Link& link) {
  // Protocol 0 until bound: no frame of another interface or ethertype slips in before bind().
  const int s = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int size = kSocketBuffer;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int one = 1;
  setsockopt(s, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(LHDRV_ETHERTYPE);
  addr.sll_ifindex = link.info.index;
  // The handler keeps the key and not the Link, which may have been erased by the time the loop
  // calls it; Drain looks the link up again.
  const AdapterKey key = static_cast<AdapterKey>(link.info.index);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !loop_.Watch(s, EPOLLIN, [this, key](uint32_t) { Drain(key); })) {
    close(s);
    return false;
  }
  link.sock = s;
  link.promiscuous = false;
  return true;
}

// Does nothing when no socket is open, so the several closing paths may overlap. Unwatching comes
// before close because the kernel can give the same number to the next descriptor. Promiscuous
// mode ends with the socket, hence the reset.
void LinuxAdapters::CloseSocket(Link& link) {
  if (link.sock < 0) return;
  loop_.Unwatch(link.sock);
  close(link.sock);
  link.sock = -1;
  link.promiscuous = false;
}

// Applies the driver's filter in user space, using the packet type the kernel assigned and the
// destination address in the first 6 bytes of the frame. Promiscuous mode takes everything except
// outgoing frames; without it, frames for other hosts reach the default case and are dropped.
bool LinuxAdapters::Accepts(const Link& link, uint8_t pktType, const uint8_t* dst) const {
  const uint32_t f = link.filter;
  if (f & NDIS_PACKET_TYPE_PROMISCUOUS) return pktType != PACKET_OUTGOING;
  switch (pktType) {
    case PACKET_HOST: return (f & NDIS_PACKET_TYPE_DIRECTED) != 0;
    case PACKET_BROADCAST: return (f & NDIS_PACKET_TYPE_BROADCAST) != 0;
    case PACKET_MULTICAST:
      if (f & NDIS_PACKET_TYPE_ALL_MULTICAST) return true;
      if (!(f & NDIS_PACKET_TYPE_MULTICAST)) return false;
      return std::any_of(link.multicast.begin(), link.multicast.end(),
                         [dst](const std::array<uint8_t, 6>& m) { return std::memcmp(m.data(), dst, 6) == 0; });
    default: return false;
  }
}

void LinuxAdapters::Drain(AdapterKey key) {
  // A bounded batch per wake-up, taken in one call: the loop then serves the other clients,
  // the reads they posted meanwhile and the signals before the next batch, so a peer that
  // sends faster than we read costs frames, never the others' turn.
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end() || it->second.sock < 0) return;
  iovec iov[kDrainBatch];
  sockaddr_ll from[kDrainBatch];
  mmsghdr msgs[kDrainBatch] = {};
  for (int i = 0; i < kDrainBatch; ++i) {
    iov[i] = {frames_.get() + i * kFrameSlot, kFrameSlot};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  int got;
  do {
    // MSG_TRUNC makes msg_len the true length of the frame even when it did not fit its slot, so
    // the check below can recognise a cut frame and skip it.
    got = recvmmsg(it->second.sock, msgs, kDrainBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (got < 0 && errno == EINTR);
  for (int i = 0; i < got; ++i) {
    // The driver may drop the link while it takes a frame.
    it = links_.find(static_cast<int32_t>(key));
    if (it == links_.end() || it->second.sock < 0) return;
    const size_t n = msgs[i].msg_len;
    if (n < 14 || n > kFrameSlot) continue;
    const uint8_t* data = frames_.get() + i * kFrameSlot;
    if (!Accepts(it->second, from[i].sll_pkttype, data)) continue;
    const std::span<const uint8_t> frame(data, n);
    // The whole payload goes along as look-ahead: a 60-byte frame gives a 14-byte header and 46
    // bytes, with 46 as the packet size. The driver therefore does not need TransferData, which
    // this adapter refuses.
    if (driver_ != nullptr)
      driver_->IndicateReceive(key, frame.first(14), frame.subspan(14), static_cast<uint32_t>(n - 14));
  }
}

// Finishes before it returns, so it never answers pending. With a full queue it makes at most 51
// attempts with waits of up to 2 ms between them, about 100 ms in which the calling thread does
// nothing else. Other errors end the loop at once, and a partly sent frame counts as failure.
NdisStatus LinuxAdapters::Send(AdapterKey key, uint64_t, std::span<const uint8_t> frame) {
  auto it = links_.find(static_cast<int32_t>(key));
  if (it == links_.end() || it->second.sock < 0) return ndis::kFailure;
  ssize_t n;
  for (int tries = 0;; ++tries) {
    n = send(it->second.sock, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != ENOBUFS) || tries >= 50) break;
    if (errno != EINTR) {
      pollfd pfd{it->second.sock, POLLOUT, 0};
      poll(&pfd, 1, 2);  // the link's queue is full for a moment
    }
  }
  return n == static_cast<ssize_t>(frame.size()) ? ndis::kSuccess : ndis::kFailure;
}

}  // namespace lhdrv
