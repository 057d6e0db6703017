// Fakes for the device-server layer: LHLib's exports as a scripted set of devices, the secure
// channel, and a main window that records what it was told.
#pragma once

#include "core/deviceserver/device_server_discovery.hpp"
#include "core/deviceserver/device_server_replies.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lh::console::test {

using Mac = std::array<std::uint8_t, 6>;
using Ip4 = std::array<std::uint8_t, 4>;

// Takes address, mask and gateway in that order and copies 4 bytes of each. IpReply below lays out
// its gateway before its mask, so the two are not interchangeable.
inline void SetIp(lhlib::IpInfo& info, const Ip4& a, const Ip4& m, const Ip4& g) {
  std::memcpy(info.Address, a.data(), 4);
  std::memcpy(info.Mask, m.data(), 4);
  std::memcpy(info.Gateway, g.data(), 4);
}

// An AllInfo record as a scan delivers it.
inline lhlib::AllInfo Record(const Mac& mac, const std::string& name = "", std::uint8_t caps = 0) {
  // The braces zero the whole record, so fields not set below read as 0 and DeviceName keeps its
  // closing zero after the bounded copy.
  lhlib::AllInfo r{};
  std::memcpy(r.Id.HubMac, mac.data(), 6);
  r.Id.Flags = 1;
  r.Id.ProgramId[1] = 2;
  r.Id.AppMajor = 9;
  r.Id.AppMinor = 3;
  std::strncpy(r.DeviceName, name.c_str(), sizeof r.DeviceName - 1);
  r.CapabilityFlags = caps;
  r.CurrentValid = 1;
  // The last octet of the address is the last byte of the MAC: kMacA ends in 0x34, which gives
  // 10.0.0.52. Records whose MACs differ in that byte get different addresses.
  SetIp(r.Current, {10, 0, 0, mac[5]}, {255, 255, 255, 0}, {10, 0, 0, 1});
  return r;
}

// A 532-byte information reply.
inline std::vector<std::uint8_t> IpReply(const Ip4& ip, const Mac& mac, const std::string& version,
                                         std::vector<std::uint8_t> items = {0}, std::uint8_t hardwareLine = 1) {
  // Zero-filled first, then written at fixed offsets: address at 0, gateway at 4, mask at 12,
  // version at 24, MAC at 88, hardware line at 111 and items from 112.
  std::vector<std::uint8_t> b(kIpDeviceInfoReplySize, 0);
  std::copy(ip.begin(), ip.end(), b.begin());
  const Ip4 gw{10, 0, 0, 1}, mask{255, 255, 255, 0};
  std::copy(gw.begin(), gw.end(), b.begin() + 4);
  std::copy(mask.begin(), mask.end(), b.begin() + 12);
  // The version has the 64 bytes from 24 to 87. Keep it to 63 characters, so that a zero still
  // ends it before the MAC.
  std::copy(version.begin(), version.end(), b.begin() + 24);
  std::copy(mac.begin(), mac.end(), b.begin() + 88);
  b[111] = hardwareLine;
  // No bound is checked here: items must fit into the 420 bytes that a 532-byte reply has left
  // after offset 112.
  std::copy(items.begin(), items.end(), b.begin() + 112);
  return b;
}

// Answers from scan, layer2 and tcp, which a test fills beforehand; a MAC or address without an
// entry gets LH_STATUS_UNSUCCESSFUL. The calls also note their arguments for later checks. They
// hold the mutex, so a test that changes this data while a cycle runs on another thread must lock
// it too.
class FakeProtocol : public DeviceServerProtocol {
 public:
  struct Layer2Device {
    std::vector<std::uint8_t> idReply;  // as LHMacGetDeviceInfo delivers it
    // An empty optional makes a query for that set of addresses fail.
    std::optional<lhlib::IpInfo> stored, current;
  };

  lhlib::LhStatus MacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                             std::uint32_t* found, std::uint32_t flags) override {
    // A callback that blocks here holds up this call alone. Under the lock it would also stop the
    // other queries.
    if (onAllInfo) onAllInfo();
    std::lock_guard<std::mutex> g(mutex);
    ++allInfoCalls;
    lastVersion = version;
    lastFlags = flags;
    lastCapacity = count;
    // A forced status returns before records and found are touched, but the call has already been
    // counted.
    if (allInfoStatus) return *allInfoStatus;
    std::uint32_t n = 0;
    for (const auto& r : scan) {
      // Stops at the caller's capacity: with 5 records in scan and a count of 3, 3 are stored.
      if (n == count) break;
      records[n++] = r;
    }
    // With reportedFound at 10 and 2 records stored, the caller is told 10, which tests that it
    // does not read past what it was given.
    if (found) *found = reportedFound ? *reportedFound : n;
    return scan.empty() ? LH_STATUS_UNSUCCESSFUL : LH_STATUS_SOME_ANSWERED;
  }

  lhlib::LhStatus MacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                   std::uint32_t* received) override {
    std::lock_guard<std::mutex> g(mutex);
    ++macQueries;
    const auto it = layer2.find(ToMac(mac));
    if (it == layer2.end()) return LH_STATUS_UNSUCCESSFUL;
    // A reply longer than the caller's buffer is cut, not refused: 532 bytes into a buffer of 100
    // deliver 100.
    const auto n = std::min<std::size_t>(length, it->second.idReply.size());
    std::memcpy(buffer, it->second.idReply.data(), n);
    *received = static_cast<std::uint32_t>(n);
    return LH_STATUS_SUCCESS;
  }

  lhlib::LhStatus MacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored, lhlib::IpInfo* current) override {
    std::lock_guard<std::mutex> g(mutex);
    lastIpInfoWantedStored = stored != nullptr;
    const auto it = layer2.find(ToMac(mac));
    if (it == layer2.end()) return LH_STATUS_UNSUCCESSFUL;
    if (stored) {
      // The stored set is handled first, so when it is missing the call fails without writing
      // current, even if that one is known.
      if (!it->second.stored) return LH_STATUS_UNSUCCESSFUL;
      *stored = *it->second.stored;
    }
    if (current) {
      if (!it->second.current) return LH_STATUS_UNSUCCESSFUL;
      *current = *it->second.current;
    }
    return LH_STATUS_SUCCESS;
  }

  lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                  std::uint32_t* received) override {
    std::lock_guard<std::mutex> g(mutex);
    Ip4 ip;
    std::memcpy(ip.data(), address, 4);
    // Noted before the lookup, so queries that get no answer are in the list as well.
    tcpQueries.push_back(ip);
    const auto it = tcp.find(ip);
    if (it == tcp.end()) return LH_STATUS_UNSUCCESSFUL;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), it->second.size());
    std::memcpy(buffer, it->second.data(), n);
    if (received) *received = static_cast<std::uint32_t>(n);
    return LH_STATUS_SUCCESS;
  }

  // Turns the raw pointer into a key for layer2; it must point to at least 6 bytes.
  static Mac ToMac(const std::uint8_t* m) {
    Mac mac;
    std::memcpy(mac.data(), m, 6);
    return mac;
  }

  std::mutex mutex;
  std::function<void()> onAllInfo;  // runs first, outside the lock (e.g. to hold a cycle)
  std::vector<lhlib::AllInfo> scan;
  std::optional<lhlib::LhStatus> allInfoStatus;
  std::optional<std::uint32_t> reportedFound;  // a library that claims more than it stored
  std::map<Mac, Layer2Device> layer2;
  std::map<Ip4, std::vector<std::uint8_t>> tcp;
  int allInfoCalls = 0, macQueries = 0;
  int lastVersion = 0;
  std::uint32_t lastFlags = 0, lastCapacity = 0;
  bool lastIpInfoWantedStored = false;
  std::vector<Ip4> tcpQueries;
};

// Takes no lock, unlike FakeProtocol, so it is meant for calls from one thread at a time.
class FakeSecure : public SecureInfoSource {
 public:
  int QuerySecureInfo(const std::string& host, std::uint8_t* reply, std::size_t size) override {
    hosts.push_back(host);
    // Clears the whole buffer first, so an unknown host or a short reply leaves zeros and no old
    // bytes.
    std::memset(reply, 0, size);
    const auto it = replies.find(host);
    if (it == replies.end()) return 0;
    std::memcpy(reply, it->second.data(), std::min(size, it->second.size()));
    return 1;
  }
  std::map<std::string, std::vector<std::uint8_t>> replies;
  std::vector<std::string> hosts;
};

// Flattens calls into strings that a test can compare: pane 1 with "x" becomes "1:x", and a notice
// "x" shown for 3000 ms becomes "x/3000".
class RecordingUi : public FamilyUi {
 public:
  void SetStatusPaneText(int pane, const std::string& text) override {
    std::lock_guard<std::mutex> g(mutex);
    panes.push_back(std::to_string(pane) + ":" + text);
  }
  void SetCurrentFolder(const std::string& name) override {
    std::lock_guard<std::mutex> g(mutex);
    folders.push_back(name);
  }
  void SetProgressText(const std::string& text) override {
    std::lock_guard<std::mutex> g(mutex);
    progress.push_back(text);
  }
  void BeginWaitCursor() override { ++waitCursor; }
  void EndWaitCursor() override { --waitCursor; }
  void ShowNotice(const std::string& text, std::chrono::milliseconds duration) override {
    std::lock_guard<std::mutex> g(mutex);
    notices.push_back(text + "/" + std::to_string(duration.count()));
  }
  std::mutex mutex;
  std::vector<std::string> panes, folders, progress, notices;
  // Begin adds 1 and End takes 1 away, so 0 after an operation means that the calls were paired.
  int waitCursor = 0;
};

}  // namespace lh::console::test
