/*
 * Turns raw rtnetlink bytes into link records in two steps: ForEachNetlinkMessage cuts a datagram
 * into messages, and its callback can hand a body to ParseLinkMessage, which walks the attributes.
 * Both walks check a length against the bytes left before slicing, then step to the next 4-byte
 * boundary. No state is kept between calls.
 */
#include "netlink_link.hpp"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <cstring>

namespace lhdrv {

namespace {

constexpr size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// The bytes may lie at any alignment, so they are copied out; the caller must have checked that
// sizeof(T) bytes are there.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string AttrString(std::span<const uint8_t> payload) {
  size_t n = 0;
  while (n < payload.size() && payload[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(payload.data()), n);
}

}  // namespace

bool ForEachNetlinkMessage(std::span<const uint8_t> datagram,
                           const std::function<void(uint16_t, uint16_t, uint32_t, std::span<const uint8_t>)>& fn) {
  size_t off = 0;
  while (datagram.size() - off >= sizeof(nlmsghdr)) {
    const auto hdr = Load<nlmsghdr>(datagram.data() + off);
    // A length below the header's own 16 bytes would wrap the body size, and 0 would keep the walk
    // in place.
    if (hdr.nlmsg_len < sizeof(nlmsghdr) || hdr.nlmsg_len > datagram.size() - off) return false;
    fn(hdr.nlmsg_type, hdr.nlmsg_flags, hdr.nlmsg_seq,
       datagram.subspan(off + sizeof(nlmsghdr), hdr.nlmsg_len - sizeof(nlmsghdr)));
    const size_t step = Align4(hdr.nlmsg_len);
    // The last message may lack its padding: 18 bytes in an 18-byte datagram round up to 20, which
    // ends the walk with true.
    if (step >= datagram.size() - off) return true;
    off += step;
  }
  return off == datagram.size();
}

std::optional<LinkInfo> ParseLinkMessage(std::span<const uint8_t> body) {
  if (body.size() < sizeof(ifinfomsg)) return std::nullopt;
  const auto ifi = Load<ifinfomsg>(body.data());
  LinkInfo info;
  info.index = ifi.ifi_index;
  info.type = ifi.ifi_type;
  info.flags = ifi.ifi_flags;
  size_t off = Align4(sizeof(ifinfomsg));
  // Padding can carry off past the end, so that is tested before the unsigned subtraction.
  while (off < body.size() && body.size() - off >= sizeof(rtattr)) {
    const auto attr = Load<rtattr>(body.data() + off);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > body.size() - off) return std::nullopt;
    const auto payload = body.subspan(off + sizeof(rtattr), attr.rta_len - sizeof(rtattr));
    switch (attr.rta_type) {
      case IFLA_IFNAME: info.name = AttrString(payload); break;
      case IFLA_IFALIAS: info.alias = AttrString(payload); break;
      case IFLA_MTU:
        if (payload.size() >= 4) info.mtu = Load<uint32_t>(payload.data());
        break;
      case IFLA_ADDRESS:
        // Hardware addresses of other lengths leave mac empty.
        if (payload.size() == 6) {
          std::array<uint8_t, 6> m;
          std::memcpy(m.data(), payload.data(), 6);
          info.mac = m;
        }
        break;
      case IFLA_PERM_ADDRESS:
        if (payload.size() == 6) {
          std::array<uint8_t, 6> m;
          std::memcpy(m.data(), payload.data(), 6);
          info.permanentMac = m;
        }
        break;
      default: break;
    }
    off += Align4(attr.rta_len);
  }
  return info;
}

}  // namespace lhdrv
