// The adapters on Linux: rtnetlink tells which Ethernet links exist (each becomes a binding,
// named by its interface name) and AF_PACKET carries the frames, one socket bound to the
// device protocol's ethertype per open handle, drained a bounded batch per wake-up so a
// flood on the link never keeps the loop from its clients.
#pragma once

#include "driver_core.hpp"
#include "event_loop.hpp"
#include "netlink_link.hpp"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace lhdrv {

class LinuxAdapters : public AdapterPort {
 public:
  explicit LinuxAdapters(EventLoop& loop);
  ~LinuxAdapters() override;
  void Attach(Driver* driver) { driver_ = driver; }
  // Opens rtnetlink and lists the links; the end of the list completes the initial bindings.
  bool Start();

  NdisStatus OpenAdapter(AdapterKey key) override;
  void CloseAdapter(AdapterKey key) override;
  NdisStatus QueryInformation(AdapterKey key, uint32_t oid, std::span<uint8_t> out, uint32_t* bytes) override;
  NdisStatus SetInformation(AdapterKey key, uint32_t oid, std::span<const uint8_t> data) override;
  NdisStatus Send(AdapterKey key, uint64_t sendId, std::span<const uint8_t> frame) override;
  void CancelSends(AdapterKey, uint64_t) override {}
  NdisStatus TransferData(AdapterKey, uint64_t, uint32_t, std::span<uint8_t>, uint32_t*) override {
    return ndis::kFailure;  // AF_PACKET hands over whole frames
  }

 private:
  struct Link {
    LinkInfo info;
    bool bound = false;
    bool opened = false;
    int sock = -1;
    uint32_t filter = 0;
    bool promiscuous = false;
    std::vector<std::array<uint8_t, 6>> multicast;
  };

  void OnNetlink();
  void RequestDump();
  void OnNewLink(const LinkInfo& info);
  void OnDelLink(int32_t index);
  void Bind(Link& link);
  bool OpenSocket(Link& link);
  void CloseSocket(Link& link);
  void Drain(AdapterKey key);
  bool Accepts(const Link& link, uint8_t pktType, const uint8_t* dst) const;

  EventLoop& loop_;
  Driver* driver_ = nullptr;
  int nl_ = -1;
  uint32_t dumpSeq_ = 0;
  bool dumping_ = false;
  bool bindsCompleteSent_ = false;
  std::vector<int32_t> seenInDump_;
  std::map<int32_t, Link> links_;
  std::vector<uint8_t> rx_;
  std::unique_ptr<uint8_t[]> frames_;  // one batch of received frames, unbacked until used
};

}  // namespace lhdrv
