// The layer-2 side of LHLib: its process-wide state (adapter table, default adapter, local
// MAC, MAC-to-adapter cache, receive ring), driver access, discovery and the single-device
// commands. The C exports of LHLib.cpp call one Library object; tests make their own over
// a fake driver and clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lh_driver.hpp"
#include "lh_frames.hpp"
#include "lh_records.hpp"

namespace lhlib {

inline constexpr int kAdapterTableSize = 100;
inline constexpr std::size_t kAdapterNameUnits = 256;
inline constexpr int kMacNicCacheSize = 200;
inline constexpr int kRxRingSize = 100;

// Every wait of the library; the defaults are the protocol's. Tests shorten them.
struct Timings {
  std::uint32_t exchangeSliceMs = 500;   // a single-device exchange waits three of these
  std::uint32_t discoveryQuietMs = 500;  // an adapter is listened to until this passes without a reply
  std::uint32_t retryPauseMs = 500;      // between two identity tries on one adapter
  std::uint32_t ipPhaseReplyMs = 1500;   // the for-all queries' wait for each IP settings reply
  // The firmware loader.
  std::uint32_t resetSettleMs = 1000;  // after each reset, and after the goto, before asking the device
  std::uint32_t silentPauseMs = 2000;  // after an identity query that went unanswered
  std::uint32_t pollPauseMs = 1000;    // after an answer from the boot loader, before asking again
  std::uint32_t bootAckMs = 2000;      // the wait for each chunk's acknowledgement
};

// Reads a whole file of at most limit bytes into out; false when it cannot be opened, sized,
// held or read completely.
bool ReadWholeFile(Host& host, const char* path, std::uint64_t limit, std::vector<std::uint8_t>& out);

struct CacheEntry {
  std::uint8_t used = 0;
  Mac mac{};
  std::uint32_t adapter = 0;
};

struct RxSlot {
  DriverHandle* handle = nullptr;  // the handle the read was posted on; null when idle
  bool done = false;
  bool failed = false;
  ReadOp op{};
  std::uint32_t bufferLength = 0;
  std::uint32_t bytes = 0;
  std::uint8_t data[kMaxFrameLength];
};

// One received frame kept for the caller.
struct FrameBuffer {
  std::uint32_t length = 0;
  std::uint8_t data[kMaxFrameLength];
};

class Library;

// A driver handle of the library; closing it detaches the receive slots posted on it.
class Handle {
 public:
  Handle() = default;
  Handle(Library* lib, std::unique_ptr<DriverHandle> h) : lib_(lib), h_(std::move(h)) {}
  Handle(Handle&& o) noexcept = default;
  Handle& operator=(Handle&& o) noexcept;
  ~Handle() { Close(); }
  void Close();
  explicit operator bool() const { return h_ != nullptr; }
  DriverHandle* get() const { return h_.get(); }
  DriverHandle* operator->() const { return h_.get(); }
  DriverHandle& operator*() const { return *h_; }

 private:
  Library* lib_ = nullptr;
  std::unique_ptr<DriverHandle> h_;
};

class Library {
 public:
  Library(Driver& driver, Host& host, Timings timings = {});
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Load and unload of the shared library.
  void Init();
  void Fini();

  // ---- Exports (their C forms are in LHLib.h).
  bool StartProtocolDriver();
  bool StopProtocolDriver();
  LhStatus SetDefaultNicIndex(std::uint32_t index);
  static int CurrentAllInfoStructureVersion() { return kAllInfoStructureVersion; }
  LhStatus GetAllInfoForAllDevices(int version, AllInfo* records, std::uint32_t count, std::uint32_t* found,
                                   std::uint32_t flags);
  LhStatus GetDeviceAndIpInfoForAllDevices(DeviceAndIpInfo* records, std::uint32_t count, std::uint32_t* found,
                                           std::uint32_t flags);
  LhStatus GetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* received);
  LhStatus GetDeviceIpInfo(const std::uint8_t* mac, IpInfo* stored, IpInfo* current);
  LhStatus SetDeviceIpInfo(const std::uint8_t* mac, const IpInfo* settings);
  LhStatus ResetDevice(const std::uint8_t* mac);
  LhStatus GetDeviceMacList(std::uint8_t (*macs)[6], std::uint32_t count, std::uint32_t* found);
  LhStatus LoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path, ProgressCallback callback);

  // ---- Driver access.
  Handle OpenDriver();
  bool OpenAdapter(DriverHandle& h, std::span<const char16_t> name);
  bool GetSrcMac(DriverHandle& h);
  void EnumerateDevices(DriverHandle& h);
  bool ListAdapters();
  void SendPacket(DriverHandle& h, std::span<const std::uint8_t> frame);
  bool PostRxPkt(DriverHandle& h, int slot);
  void PostRxRing(DriverHandle& h);
  bool RxSlotDone(int slot);
  bool TakeRxFrame(DriverHandle& h, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* bytes);
  // Waits on h until something arrives for it or the deadline (NowMs) passes.
  void AwaitFrame(DriverHandle& h, std::uint64_t deadline);
  // OpenDriver, OpenAdapter with the adapter's name and GetSrcMac; an empty handle on failure.
  Handle PrepareAdapter(int adapter);

  // ---- MAC-to-adapter cache.
  void CacheClear();
  int CacheFind(const Mac& mac) const;
  bool CachePut(const Mac& mac, std::uint32_t adapter);
  void CacheDrop(int entry);
  static int CacheHash(const Mac& mac);

  // ---- Layer-2 operations.
  bool IdExchange(DriverHandle& h, const Mac& mac, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* received);
  bool IpInfoGetExchange(DriverHandle& h, const Mac& mac, IpInfoKind kind, IpInfo& out);
  bool IpInfoSetExchange(DriverHandle& h, const Mac& mac, const IpInfo& settings);
  bool DiscoverAll(std::span<FrameBuffer> buffers, std::uint32_t* copied);
  // adapter: out, the index the device answered on. buffer may be null.
  bool TryAdapter(int adapter, const Mac& mac, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* received);
  bool FindDevice(const Mac& mac, int* adapter, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* received);
  // adapter: -1 searches for the device.
  bool QueryDeviceId(const Mac& mac, int adapter, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* received);
  bool GetIpInfoByMac(const Mac& mac, int adapter, IpInfoKind kind, IpInfo& out);
  bool SetIpInfoByMac(const Mac& mac, int adapter, const IpInfo& settings);
  bool ResetByMac(const Mac* mac, int adapter);

  // ---- Firmware loader.
  // adapter: -1 searches for the device, and the adapter it answers on is used.
  bool SarovaneLoadFirmware(const Mac* mac, int adapter, const char* path, ProgressCallback callback);
  // Asks the device its identity up to `queries` times, until it answers as running its
  // application; the Flags byte of the last query (0 when it went unanswered). buffer: 1514 bytes.
  std::uint8_t AwaitApplication(const Mac& mac, int adapter, int queries, std::uint8_t* buffer);
  // Sends one boot write until the device acknowledges it, at most three times.
  bool SendChunk(DriverHandle& h, const Mac& mac, std::span<const std::uint8_t> frame);

  // ---- State, for the exports and tests.
  bool AdapterListed(int index) const;
  std::span<const char16_t> AdapterName(int index) const;
  int DefaultAdapterIndex() const { return defaultAdapter_; }
  const Mac& LocalMac() const { return localMac_; }
  const CacheEntry& CacheAt(int entry) const { return cache_[entry]; }
  const RxSlot& SlotAt(int slot) const { return ring_[slot]; }
  int RingCursor() const { return cursor_; }
  Host& host() { return host_; }

 private:
  friend class Handle;
  void Forget(DriverHandle* h);
  // Waits in slices for a frame that accept() takes; the frame is left in frame_.
  template <typename Accept>
  bool AwaitReply(DriverHandle& h, std::uint32_t sliceMs, int slices, Accept accept);
  // Broadcasts an identity query on h and hands each identity reply to onReply while wanted()
  // holds, until the adapter has been quiet for discoveryQuietMs; a reply for which onReply
  // returns true starts the quiet time again.
  template <typename Wanted, typename OnReply>
  void BroadcastIdQuery(DriverHandle& h, Wanted wanted, OnReply onReply);
  template <typename Record>
  LhStatus ForAllDevices(Record* records, std::uint32_t count, std::uint32_t* found, std::uint32_t flags, bool allInfo);
  bool SendReset(int adapter, const Mac& dst);
  std::vector<int> ListedAdapters() const;

  Driver& driver_;
  Host& host_;
  Timings t_;
  char16_t adapterNames_[kAdapterTableSize][kAdapterNameUnits] = {};
  int defaultAdapter_ = -1;
  Mac localMac_{};
  CacheEntry cache_[kMacNicCacheSize];
  std::unique_ptr<RxSlot[]> ring_;
  int cursor_ = 0;
  std::uint8_t frame_[kMaxFrameLength];  // the frame being looked at
  std::uint32_t frameBytes_ = 0;
};

}  // namespace lhlib
