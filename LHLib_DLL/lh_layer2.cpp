// Discovery of every device on every adapter, the search for one device, the exchanges with
// one device and the exports built on them.
#include <algorithm>
#include <cstring>
#include <new>

#include "lh_library.hpp"

namespace lhlib {
namespace {

// A request is sent once and then listened for over all three slices, so with the default timings
// a silent device costs 3 x 500 = 1500 ms per exchange.
constexpr int kExchangeSlices = 3;
// Bounds the identity tries of TryAdapter and the set attempts of SetIpInfoByMac. With default
// timings a silent adapter holds TryAdapter for 3 x (1500 + 500) = 6000 ms.
constexpr int kTries = 3;
constexpr int kFindRounds = 3;
// A stored record needs the identity fields up to the first application entry's count.
constexpr std::size_t kMinStoredReply = 41;

// Does no length check: the callers pass only frames that BroadcastIdQuery has already put through
// IsAcceptedReply.
Mac SourceOf(std::span<const std::uint8_t> frame) {
  Mac mac;
  std::copy_n(frame.begin() + kOffSource, mac.size(), mac.begin());
  return mac;
}

Mac MacAt(const std::uint8_t* p) {
  Mac mac;
  std::copy_n(p, mac.size(), mac.begin());
  return mac;
}

// These overloads let the one ForAllDevices template serve both record types. The DeviceAndIpInfo
// form of Apply drops the kind because that query asks for Stored settings only.
void Fill(std::span<const std::uint8_t> frame, AllInfo& r) { FillAllInfo(frame, r); }
void Fill(std::span<const std::uint8_t> frame, DeviceAndIpInfo& r) { FillDeviceAndIpInfo(frame, r); }
void Apply(AllInfo& r, IpInfoKind kind, const IpInfo& s) { ApplyIpInfo(r, kind, s); }
void Apply(DeviceAndIpInfo& r, IpInfoKind, const IpInfo& s) { ApplyIpInfo(r, s); }

}  // namespace

// Frames that accept() refuses are dropped and do not extend the wait. A true return leaves the
// taken frame in frame_ and frameBytes_, where IdExchange picks it up; the next receive overwrites
// it.
template <typename Accept>
bool Library::AwaitReply(DriverHandle& h, std::uint32_t sliceMs, int slices, Accept accept) {
  for (int slice = 0; slice < slices; ++slice) {
    const std::uint64_t deadline = host_.NowMs() + sliceMs;
    while (host_.NowMs() < deadline) {
      if (!TakeRxFrame(h, frame_, sizeof frame_, &frameBytes_)) {
        // The wait may end without a frame for this handle, so the loop goes back to check both
        // the ring and the clock.
        AwaitFrame(h, deadline);
        continue;
      }
      if (accept(std::span<const std::uint8_t>(frame_, frameBytes_))) return true;
    }
  }
  return false;
}

template <typename Wanted, typename OnReply>
void Library::BroadcastIdQuery(DriverHandle& h, Wanted wanted, OnReply onReply) {
  // The reads are posted before the request leaves, so that a quick reply finds a buffer waiting.
  PostRxRing(h);
  std::uint8_t request[kIdQueryLength];
  SendPacket(h, {request, BuildIdQuery(request, kBroadcastMac, localMac_)});
  std::uint64_t deadline = host_.NowMs() + t_.discoveryQuietMs;
  // wanted() is asked again before each frame is taken, so a caller whose array has just filled up
  // gets no further onReply call.
  while (host_.NowMs() < deadline && wanted()) {
    if (!TakeRxFrame(h, frame_, sizeof frame_, &frameBytes_)) {
      AwaitFrame(h, deadline);
      continue;
    }
    const std::span<const std::uint8_t> f(frame_, frameBytes_);
    if (!IsAcceptedReply(f, ADMIN_ID_REPLY, nullptr)) continue;
    // The quiet time is counted from the last reply that onReply took: with 500 ms, replies at 400
    // and 800 ms keep the adapter listened to until 1300 ms. Refused replies leave the deadline
    // where it was.
    if (onReply(f)) deadline = host_.NowMs() + t_.discoveryQuietMs;
  }
}

// ---- Exchanges with one device.

bool Library::IdExchange(DriverHandle& h, const Mac& mac, std::uint8_t* buffer, std::uint32_t length,
                         std::uint32_t* received) {
  PostRxRing(h);
  std::uint8_t request[kIdQueryLength];
  // The source address is localMac_, which the whole library shares, so the adapter behind h must
  // be the one PrepareAdapter handled last.
  SendPacket(h, {request, BuildIdQuery(request, mac, localMac_)});
  if (!AwaitReply(h, t_.exchangeSliceMs, kExchangeSlices,
                  [&](auto f) { return IsAcceptedReply(f, ADMIN_ID_REPLY, &mac); }))
    return false;
  // A short buffer truncates the reply without an error: a 60-byte frame into 41 bytes copies 41
  // and reports 41. With a null buffer the exchange only proves that the device answers, and
  // reports 0.
  const std::uint32_t n = std::min(length, frameBytes_);
  if (buffer && n) std::memcpy(buffer, frame_, n);
  if (received) *received = buffer ? n : 0;
  return true;
}

// out is written only when a reply parses as the wanted kind from this device; after a timeout it
// keeps its old contents.
bool Library::IpInfoGetExchange(DriverHandle& h, const Mac& mac, IpInfoKind kind, IpInfo& out) {
  PostRxRing(h);
  std::uint8_t request[kIpInfoGetSingleLength];
  SendPacket(h, {request, BuildIpInfoGet(request, mac, localMac_, kind, IpInfoGetForm::SingleDevice)});
  return AwaitReply(h, t_.exchangeSliceMs, kExchangeSlices, [&](auto f) {
    const auto settings = ParseIpInfoReply(f, kind, mac);
    if (settings) out = *settings;
    return settings.has_value();
  });
}

bool Library::IpInfoSetExchange(DriverHandle& h, const Mac& mac, const IpInfo& settings) {
  PostRxRing(h);
  std::uint8_t request[kIpInfoSetLength];
  SendPacket(h, {request, BuildIpInfoSet(request, mac, localMac_, settings)});
  // Kept apart from AwaitReply's result: a device that answers with other settings ends the wait
  // at once, and the exchange still returns false.
  bool echoed = false;
  // The device's answer ends the wait; it took the settings only when it echoes all three.
  AwaitReply(h, t_.exchangeSliceMs, kExchangeSlices, [&](auto f) {
    if (!IsAcceptedReply(f, ADMIN_IPINFO_SET, &mac) || !ReadIpInfo(f)) return false;
    echoed = IsIpInfoSetAccepted(f, mac, settings);
    return true;
  });
  return echoed;
}

// ---- Discovery and search.

bool Library::DiscoverAll(std::span<FrameBuffer> buffers, std::uint32_t* copied) {
  // Rebuilds the adapter table first, so that the next round of FindDevice walks the current list.
  // With nothing listed the loop below is skipped and the result is false.
  ListAdapters();
  std::uint32_t filled = 0, answered = 0;
  if (copied) *copied = 0;
  for (int adapter : ListedAdapters()) {
    Handle h = PrepareAdapter(adapter);
    // One adapter that cannot be prepared ends the whole discovery with false, but the cache
    // entries, buffers and *copied gathered so far stay as they are.
    if (!h) return false;
    BroadcastIdQuery(
        *h, [] { return true; },
        [&](std::span<const std::uint8_t> f) {
          // Replies beyond the caller's buffers are still cached and counted. FindDevice relies on
          // this when it passes no buffers at all and wants only the refreshed adapter list and
          // cache.
          if (filled < buffers.size()) {
            FrameBuffer& b = buffers[filled];
            b.length = std::min<std::uint32_t>(static_cast<std::uint32_t>(f.size()), sizeof b.data);
            std::memcpy(b.data, f.data(), b.length);
            ++filled;
            if (copied) *copied = filled;
          }
          CachePut(SourceOf(f), static_cast<std::uint32_t>(adapter));
          ++answered;
          return true;
        });
  }
  return answered > 0;
}

bool Library::TryAdapter(int adapter, const Mac& mac, std::uint8_t* buffer, std::uint32_t length,
                         std::uint32_t* received) {
  // One handle serves all the tries and closes on return, so callers can open the same adapter
  // again afterwards.
  Handle h = PrepareAdapter(adapter);
  if (!h) return false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (IdExchange(*h, mac, buffer, length, received)) {
      CachePut(mac, static_cast<std::uint32_t>(adapter));
      return true;
    }
    // The pause also follows the last failed try, before the caller moves on to another adapter.
    host_.WaitMs(t_.retryPauseMs);
  }
  return false;
}

bool Library::FindDevice(const Mac& mac, int* adapter, std::uint8_t* buffer, std::uint32_t length,
                         std::uint32_t* received) {
  if (IsBroadcastMac(mac)) return false;
  // The adapter that last answered for this MAC is tried first, which spares a known device the
  // walk over every adapter. *adapter is written only on success.
  const int entry = CacheFind(mac);
  if (entry >= 0) {
    const int cached = static_cast<int>(cache_[entry].adapter);
    // The adapter table may have been rebuilt since the entry was stored, so the cached index must
    // still be listed.
    if (AdapterListed(cached) && TryAdapter(cached, mac, buffer, length, received)) {
      *adapter = cached;
      return true;
    }
  }
  // Each round tries every listed adapter in full and then runs discovery twice, which lists the
  // adapters anew before the next round.
  for (int round = 0; round < kFindRounds; ++round) {
    for (int a : ListedAdapters()) {
      if (TryAdapter(a, mac, buffer, length, received)) {
        *adapter = a;
        return true;
      }
    }
    DiscoverAll({}, nullptr);
    DiscoverAll({}, nullptr);
  }
  if (entry >= 0) CacheDrop(entry);
  return false;
}

bool Library::QueryDeviceId(const Mac& mac, int adapter, std::uint8_t* buffer, std::uint32_t length,
                            std::uint32_t* received) {
  // The search has already made the identity exchange and filled the buffer, so no second query
  // follows. An adapter given by the caller gets a single exchange, without retries or a cache
  // update.
  if (adapter < 0) return FindDevice(mac, &adapter, buffer, length, received);
  Handle h = PrepareAdapter(adapter);
  return h && IdExchange(*h, mac, buffer, length, received);
}

bool Library::GetIpInfoByMac(const Mac& mac, int adapter, IpInfoKind kind, IpInfo& out) {
  // An adapter of 0 or more skips the search. Otherwise FindDevice overwrites the local adapter
  // with the one the device answered on, and PrepareAdapter needs that value.
  if (adapter < 0 && !FindDevice(mac, &adapter, nullptr, 0, nullptr)) return false;
  Handle h = PrepareAdapter(adapter);
  return h && IpInfoGetExchange(*h, mac, kind, out);
}

bool Library::SetIpInfoByMac(const Mac& mac, int adapter, const IpInfo& settings) {
  if (adapter < 0 && !FindDevice(mac, &adapter, nullptr, 0, nullptr)) return false;
  // At most three sets are sent, with a fresh search after the first and second failure. The
  // search replaces the adapter even when the caller named one, so a device that has moved is
  // followed.
  for (int attempt = 1;; ++attempt) {
    {
      // Closed before the search below, which may need to open this very adapter.
      Handle h = PrepareAdapter(adapter);
      if (h && IpInfoSetExchange(*h, mac, settings)) return true;
    }
    if (attempt == kTries) return false;
    if (!FindDevice(mac, &adapter, nullptr, 0, nullptr)) return false;
  }
}

// No reply is awaited: true means that the adapter was prepared and the request passed to
// SendPacket, not that a device has restarted.
bool Library::SendReset(int adapter, const Mac& dst) {
  Handle h = PrepareAdapter(adapter);
  if (!h) return false;
  std::uint8_t request[kResetLength];
  SendPacket(*h, {request, BuildReset(request, dst, localMac_)});
  return true;
}

bool Library::ResetByMac(const Mac* mac, int adapter) {
  // A null pointer and a broadcast MAC mean the same here, and the null pointer is never
  // dereferenced.
  const bool everyone = !mac || IsBroadcastMac(*mac);
  const Mac dst = everyone ? kBroadcastMac : *mac;
  // A given adapter limits even a reset of every device to that one adapter.
  if (adapter >= 0) return SendReset(adapter, dst);
  if (everyone) {
    for (int a : ListedAdapters())
      if (!SendReset(a, dst)) return false;
    return true;
  }
  int found = -1;
  if (FindDevice(dst, &found, nullptr, 0, nullptr)) return SendReset(found, dst);
  // Nobody answered for it: try every adapter all the same, and say it failed.
  for (int a : ListedAdapters())
    if (!SendReset(a, dst)) return false;
  return false;
}

// ---- For-all queries.

template <typename Record>
LhStatus Library::ForAllDevices(Record* records, std::uint32_t count, std::uint32_t* found, std::uint32_t flags,
                                bool allInfo) {
  if (found) *found = 0;
  // Records that are never filled read as zeros, so the caller can tell them from stored ones even
  // without found.
  if (records && count) std::memset(static_cast<void*>(records), 0, sizeof(Record) * count);
  std::vector<int> adapterOf;
  try {
    // Runs parallel to records and remembers the adapter each device answered on, for the settings
    // phase. A failed allocation becomes a status instead of an exception leaving the library.
    adapterOf.assign(records ? count : 0, -1);
  } catch (const std::bad_alloc&) {
    return LH_STATUS_UNSUCCESSFUL;
  }
  if (!ListAdapters() && allInfo) return LH_STATUS_DEVICE_DOES_NOT_EXIST;

  std::uint32_t stored = 0, answered = 0;
  for (int adapter : ListedAdapters()) {
    Handle h = PrepareAdapter(adapter);
    if (!h) return LH_STATUS_UNSUCCESSFUL;
    // The stored < count test also keeps records[stored] in bounds. With null records and a
    // nonzero count nothing is stored, so each adapter is heard until quiet and the replies are
    // only counted.
    BroadcastIdQuery(
        *h, [&] { return stored < count; },
        [&](std::span<const std::uint8_t> f) {
          const Mac source = SourceOf(f);
          // Devices filtered out return false, so they neither count as answers nor prolong the
          // listening.
          if ((flags & LH_FLAG_FAMILY_ONLY) && !ModelIsFamilyMember(source)) return false;
          if ((flags & LH_FLAG_OUTSIDE_FIRM_ONLY) && !IsOutsideOui(source)) return false;
          // Counted before the length and second-line checks, so the query can end with
          // LH_STATUS_SOME_ANSWERED while *found is 0.
          ++answered;
          if (!records || f.size() < kMinStoredReply) return true;
          const bool secondLine = f[kIdOffHardwareLine] == 1;
          if ((flags & LH_FLAG_NO_SECOND_LINE) && secondLine) return false;
          if ((flags & LH_FLAG_SECOND_LINE_ONLY) && !secondLine) return false;
          Fill(f, records[stored]);
          adapterOf[stored] = adapter;
          ++stored;
          if (found) *found = stored;
          return true;
        });
  }

  if (!(flags & LH_FLAG_NO_IP_INFO)) {
    std::vector<IpInfoKind> kinds;
    // LH_FLAG_CURRENT_SETTINGS_ONLY matters to the AllInfo query alone; the other query always
    // asks for Stored, the one kind its record takes.
    if (!allInfo || !(flags & LH_FLAG_CURRENT_SETTINGS_ONLY)) kinds.push_back(IpInfoKind::Stored);
    if (allInfo) kinds.push_back(IpInfoKind::Current);
    for (int adapter : ListedAdapters()) {
      Handle h = PrepareAdapter(adapter);
      if (!h) return LH_STATUS_UNSUCCESSFUL;
      PostRxRing(*h);
      for (std::uint32_t i = 0; i < stored; ++i) {
        // A device is asked only through the adapter it answered on, in the order of its record.
        if (adapterOf[i] != adapter) continue;
        const Mac mac = MacAt(records[i].Id.HubMac);
        for (IpInfoKind kind : kinds) {
          std::uint8_t request[kIpInfoGetDiscoveryLength];
          SendPacket(*h, {request, BuildIpInfoGet(request, mac, localMac_, kind, IpInfoGetForm::Discovery)});
          // One slice per request and no retry: ten silent devices asked for both kinds take 10 x
          // 2 x 1500 ms = 30 s by default. A device that stays silent keeps the record as Fill
          // left it and does not change the status.
          AwaitReply(*h, t_.ipPhaseReplyMs, 1, [&](auto f) {
            const auto settings = ParseIpInfoReply(f, kind, mac);
            if (settings) Apply(records[i], kind, *settings);
            return settings.has_value();
          });
        }
      }
    }
  }
  return answered > 0 ? LH_STATUS_SOME_ANSWERED : LH_STATUS_UNSUCCESSFUL;
}

// The version is accepted but has no effect on the result.
LhStatus Library::GetAllInfoForAllDevices(int /*version*/, AllInfo* records, std::uint32_t count, std::uint32_t* found,
                                          std::uint32_t flags) {
  return ForAllDevices(records, count, found, flags, true);
}

LhStatus Library::GetDeviceAndIpInfoForAllDevices(DeviceAndIpInfo* records, std::uint32_t count, std::uint32_t* found,
                                                  std::uint32_t flags) {
  return ForAllDevices(records, count, found, flags, false);
}

// ---- Single-device exports. A null MAC pointer where one device is meant is refused;
// a broadcast MAC finds no single device and is never sent a single-device request.

LhStatus Library::GetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                std::uint32_t* received) {
  // A null buffer is allowed with length 0; the device is still queried, and success then reports
  // 0 bytes.
  if (!mac || !received || (!buffer && length)) return LH_STATUS_INVALID_PARAMETER;
  *received = 0;
  const Mac device = MacAt(mac);
  if (IsBroadcastMac(device)) return LH_STATUS_NOT_FOUND;
  std::unique_ptr<std::uint8_t[]> reply(new (std::nothrow) std::uint8_t[kMaxFrameLength]);
  if (!reply) return LH_STATUS_INSUFFICIENT_RESOURCES;
  std::uint32_t bytes = 0;
  if (!QueryDeviceId(device, defaultAdapter_, reply.get(), kMaxFrameLength, &bytes)) return LH_STATUS_NOT_FOUND;
  // Delivered from the identity data on: frame offset 20 is buffer offset 0.
  const std::uint32_t data = bytes > kAdminHeaderLength ? bytes - static_cast<std::uint32_t>(kAdminHeaderLength) : 0;
  // A 60-byte reply holds 60 - 20 = 40 bytes of data; a caller with room for 32 gets the first 32
  // and *received = 32.
  const std::uint32_t n = std::min(length, data);
  if (n) std::memcpy(buffer, reply.get() + kAdminHeaderLength, n);
  *received = n;
  return LH_STATUS_SUCCESS;
}

LhStatus Library::GetDeviceIpInfo(const std::uint8_t* mac, IpInfo* stored, IpInfo* current) {
  if (!mac) return LH_STATUS_INVALID_PARAMETER;
  const Mac device = MacAt(mac);
  const struct {
    IpInfo* out;
    IpInfoKind kind;
  } asks[] = {{stored, IpInfoKind::Stored}, {current, IpInfoKind::Current}};
  // Either pointer may be null to skip that kind, and with both null the call succeeds without
  // sending anything. If the second request fails, *stored may already have been written.
  for (const auto& ask : asks) {
    if (!ask.out) continue;
    if (IsBroadcastMac(device)) return LH_STATUS_UNSUCCESSFUL;
    IpInfo settings{};
    if (!GetIpInfoByMac(device, defaultAdapter_, ask.kind, settings)) return LH_STATUS_UNSUCCESSFUL;
    *ask.out = settings;
  }
  return LH_STATUS_SUCCESS;
}

LhStatus Library::SetDeviceIpInfo(const std::uint8_t* mac, const IpInfo* settings) {
  if (!mac || !settings) return LH_STATUS_INVALID_PARAMETER;
  const Mac device = MacAt(mac);
  if (IsBroadcastMac(device)) return LH_STATUS_UNSUCCESSFUL;
  return SetIpInfoByMac(device, defaultAdapter_, *settings) ? LH_STATUS_SUCCESS : LH_STATUS_UNSUCCESSFUL;
}

LhStatus Library::ResetDevice(const std::uint8_t* mac) {
  // A null MAC is the documented reset of every device.
  Mac device;
  if (mac) device = MacAt(mac);
  return ResetByMac(mac ? &device : nullptr, defaultAdapter_) ? LH_STATUS_SUCCESS : LH_STATUS_UNSUCCESSFUL;
}

LhStatus Library::GetDeviceMacList(std::uint8_t (*macs)[6], std::uint32_t count, std::uint32_t* found) {
  if (!found) return LH_STATUS_INVALID_PARAMETER;
  *found = 0;
  if (!macs || count == 0) return LH_STATUS_INVALID_PARAMETER;
  std::unique_ptr<FrameBuffer[]> frames(new (std::nothrow) FrameBuffer[kRxRingSize]);
  if (!frames) return LH_STATUS_INSUFFICIENT_RESOURCES;
  std::uint32_t copied = 0;
  // The frames array limits the list to 100 replies, and an adapter that cannot be prepared fails
  // the call even if others answered.
  if (!DiscoverAll({frames.get(), kRxRingSize}, &copied) || copied == 0) return LH_STATUS_UNSUCCESSFUL;
  // Only replies long enough to hold the device's MAC are listed.
  std::uint32_t usable = 0;
  for (std::uint32_t i = 0; i < copied; ++i) {
    const FrameBuffer& f = frames[i];
    if (f.length < kIdOffHubMac + 6) continue;
    // Counting goes on past the caller's array to detect overflow: with count 4 and 6 usable
    // replies, four MACs are copied, *found is 4 and the status is
    // LH_STATUS_INSUFFICIENT_RESOURCES. A device that answers on two adapters is listed twice.
    if (usable < count) std::memcpy(macs[usable], f.data + kIdOffHubMac, 6);
    ++usable;
  }
  if (usable == 0) return LH_STATUS_UNSUCCESSFUL;
  *found = std::min(usable, count);
  return usable > count ? LH_STATUS_INSUFFICIENT_RESOURCES : LH_STATUS_SUCCESS;
}

}  // namespace lhlib
