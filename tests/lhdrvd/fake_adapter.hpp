// A scripted adapter and a clock that moves only when told, for the driver core.
#pragma once

#include "driver_core.hpp"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lhdrv::test {

// Plays the network side and the clock for the driver core, so that a test decides each status and
// each moment. The test fills FakePort::adapters by key; calls on the port read their scripted
// answers there, and requests such as sets, sends and cancels are recorded for the test to
// inspect. Time stands still until the test assigns a new value to the clock.
class VirtualClock : public Clock {
 public:
  Millis Now() const override { return now; }
  Millis now{1000};
};

struct FakeAdapter {
  std::array<uint8_t, 6> mac{};
  uint32_t mtu = 1500;
  uint32_t options = 3;
  bool connected = true;
  NdisStatus openStatus = ndis::kSuccess;
  NdisStatus filterStatus = ndis::kSuccess;    // result of setting the packet filter
  // An entry wins over the built-in answer, and the query then reports zero bytes, even when the
  // forced status is a success.
  std::map<uint32_t, NdisStatus> queryStatus;  // forced results per OID
  std::map<uint32_t, NdisStatus> setStatus;
  bool opened = false;
  uint32_t filter = 0;
  std::vector<std::pair<uint32_t, Bytes>> sets;  // every set request, in order
};

class FakePort : public AdapterPort {
 public:
  std::map<AdapterKey, FakeAdapter> adapters;
  NdisStatus sendStatus = ndis::kSuccess;  // kPending keeps sends in flight
  NdisStatus transferStatus = ndis::kSuccess;
  Bytes transferData;  // what TransferData copies
  std::vector<std::pair<uint64_t, Bytes>> sent;
  std::vector<uint64_t> cancelled;
  std::vector<uint64_t> transfers;

  NdisStatus OpenAdapter(AdapterKey key) override {
    // at() throws for a key the test has not registered, so a wrong key fails loudly instead of
    // creating an adapter.
    auto& a = adapters.at(key);
    a.opened = a.openStatus == ndis::kSuccess;
    return a.openStatus;
  }
  void CloseAdapter(AdapterKey key) override { adapters.at(key).opened = false; }
  NdisStatus QueryInformation(AdapterKey key, uint32_t oid, std::span<uint8_t> out, uint32_t* bytes) override {
    auto& a = adapters.at(key);
    *bytes = 0;
    if (auto it = a.queryStatus.find(oid); it != a.queryStatus.end()) return it->second;
    Bytes v;
    // Lays a word out least significant byte first: 1500 (0x5DC) becomes DC 05 00 00.
    auto word = [&v](uint32_t x) { v = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}; };
    switch (oid) {
      case OID_802_3_CURRENT_ADDRESS: v.assign(a.mac.begin(), a.mac.end()); break;
      case OID_GEN_MAXIMUM_FRAME_SIZE: word(a.mtu); break;
      case OID_GEN_MAC_OPTIONS: word(a.options); break;
      // NDIS counts the other way round here: 0 is connected, 1 is disconnected.
      case OID_GEN_MEDIA_CONNECT_STATUS: word(a.connected ? 0 : 1); break;
      case OID_GEN_CURRENT_PACKET_FILTER: word(a.filter); break;
      default: return ndis::kNotSupported;
    }
    if (out.size() < v.size()) return ndis::kBufferTooShort;
    std::memcpy(out.data(), v.data(), v.size());
    *bytes = static_cast<uint32_t>(v.size());
    return ndis::kSuccess;
  }
  NdisStatus SetInformation(AdapterKey key, uint32_t oid, std::span<const uint8_t> data) override {
    auto& a = adapters.at(key);
    // Recorded before any status is chosen, so refused requests are in the list too.
    a.sets.emplace_back(oid, Bytes(data.begin(), data.end()));
    if (auto it = a.setStatus.find(oid); it != a.setStatus.end()) return it->second;
    if (oid == OID_GEN_CURRENT_PACKET_FILTER) {
      if (a.filterStatus != ndis::kSuccess) return a.filterStatus;
      if (data.size() != 4) return ndis::kInvalidLength;
      std::memcpy(&a.filter, data.data(), 4);
    }
    return ndis::kSuccess;
  }
  NdisStatus Send(AdapterKey, uint64_t sendId, std::span<const uint8_t> frame) override {
    sent.emplace_back(sendId, Bytes(frame.begin(), frame.end()));
    return sendStatus;
  }
  void CancelSends(AdapterKey, uint64_t cancelId) override { cancelled.push_back(cancelId); }
  NdisStatus TransferData(AdapterKey, uint64_t id, uint32_t offset, std::span<uint8_t> dst, uint32_t* bytes) override {
    transfers.push_back(id);
    // The comparison keeps an offset past the end from wrapping the unsigned subtraction. With 100
    // bytes scripted, offset 60 and room for 64, n is 40.
    const size_t n = std::min(dst.size(), transferData.size() > offset ? transferData.size() - offset : 0);
    if (n > 0) std::memcpy(dst.data(), transferData.data() + offset, n);
    *bytes = static_cast<uint32_t>(n);
    return transferStatus;
  }
  uint8_t PartialCancelId() override { return 0x5A; }
};

}  // namespace lhdrv::test
