// Driver access, the receive ring, the MAC-to-adapter cache, load and unload, and the small
// configuration exports.
#include <algorithm>
#include <cstring>
#include <set>

#include "lh_byte_order.hpp"
#include "lh_library.hpp"

namespace lhlib {
namespace {

using lh::GetLe16;
using lh::GetLe32;
using lh::PutLe16;
using lh::PutLe32;

// Binding record of the get-binding control code.
constexpr std::size_t kBindingRequestLength = 20;
// Also the upper bound put on the byte count the driver reports, so no later check or read runs
// past the reply buffer.
constexpr std::size_t kBindingReplyLength = 1024;
constexpr std::size_t kOidBufferLength = 14;

}  // namespace

// The handle held before is closed first, so its receive slots are released while lib_ still names
// their library. Afterwards o holds nothing and its own Close does nothing. Without the self
// check, an assignment to itself would close the very handle it should keep.
Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    Close();
    lib_ = o.lib_;
    h_ = std::move(o.h_);
  }
  return *this;
}

// raw serves only as a key: Forget compares it with the slots and never follows it, since the
// object is gone by then. Slots are released after the handle is destroyed, so none counts as free
// while a read could still fill it.
void Handle::Close() {
  if (!h_) return;
  DriverHandle* raw = h_.get();
  h_.reset();  // closing cancels its reads; the driver layer never touches them again
  if (lib_) lib_->Forget(raw);
}

Library::Library(Driver& driver, Host& host, Timings timings)
    : driver_(driver), host_(host), t_(timings), ring_(std::make_unique<RxSlot[]>(kRxRingSize)) {}

// A later handle may be created at the same address. A slot still carrying the old pointer would
// then pass for one of its own, and TakeRxFrame would hand out a stale frame.
void Library::Forget(DriverHandle* h) {
  for (int i = 0; i < kRxRingSize; ++i) {
    RxSlot& s = ring_[i];
    if (s.handle == h) {
      s.handle = nullptr;
      s.done = false;
      s.failed = false;
    }
  }
}

// ---- Load and unload.

void Library::Init() {
  StartProtocolDriver();  // the service may run already
  ListAdapters();
  CacheClear();
  DiscoverAll({}, nullptr);
  DiscoverAll({}, nullptr);
}

void Library::Fini() { StopProtocolDriver(); }

bool Library::StartProtocolDriver() { return host_.RunServiceCommand(true); }

bool Library::StopProtocolDriver() { return host_.RunServiceCommand(false); }

LhStatus Library::SetDefaultNicIndex(std::uint32_t index) {
  // All ones means no default and is stored as -1, which the firmware loader takes as a request to
  // search for the device. A refused index leaves the previous default in force.
  if (index == 0xFFFFFFFFu) {
    defaultAdapter_ = -1;
    return LH_STATUS_SUCCESS;
  }
  if (index >= kAdapterTableSize) return LH_STATUS_INVALID_PARAMETER;
  if (!AdapterListed(static_cast<int>(index))) return LH_STATUS_DEVICE_DOES_NOT_EXIST;
  defaultAdapter_ = static_cast<int>(index);
  return LH_STATUS_SUCCESS;
}

// ---- Adapter table.

bool Library::AdapterListed(int index) const {
  return index >= 0 && index < kAdapterTableSize && adapterNames_[index][0] != 0;
}

// The result points into the table, holds no terminating zero, and changes meaning once
// ListAdapters refills the table.
std::span<const char16_t> Library::AdapterName(int index) const {
  if (index < 0 || index >= kAdapterTableSize) return {};
  const char16_t* name = adapterNames_[index];
  std::size_t n = 0;
  while (n < kAdapterNameUnits - 1 && name[n] != 0) ++n;
  return {name, n};
}

// The list runs from 0 without gaps and ends at the first entry that has no name.
std::vector<int> Library::ListedAdapters() const {
  std::vector<int> listed;
  for (int i = 0; i < kAdapterTableSize && AdapterListed(i); ++i) listed.push_back(i);
  return listed;
}

// ---- Driver access.

Handle Library::OpenDriver() {
  // The handle is handed over only after the bind wait succeeded; on any earlier return the local
  // pointer closes it. Callers get an empty Handle for either failure.
  std::unique_ptr<DriverHandle> h = driver_.Open();
  if (!h) return {};
  std::uint32_t bytes = 0;
  // Returns once the adapters are bound or the driver's own time-out passed (0x102).
  if (!DriverSuccess(h->Control(kIoctlBindWait, {}, {}, &bytes))) return {};
  return Handle(this, std::move(h));
}

bool Library::OpenAdapter(DriverHandle& h, std::span<const char16_t> name) {
  std::uint8_t input[2 * (kAdapterNameUnits - 1)];
  std::size_t units = 0;
  // The name goes out as little-endian 16-bit units without a terminating zero, so four units make
  // 8 input bytes. An empty name is refused before the driver is asked.
  while (units < name.size() && units < kAdapterNameUnits - 1 && name[units] != 0) {
    PutLe16(input + 2 * units, static_cast<std::uint16_t>(name[units]));
    ++units;
  }
  if (units == 0) return false;
  std::uint32_t bytes = 0;
  return DriverSuccess(h.Control(kIoctlOpenAdapter, {input, 2 * units}, {}, &bytes));
}

// The request carries the OID in its first four bytes and the answer has the address right behind
// it, so at least 4 + 6 = 10 bytes must come back. localMac_ changes only on success. It is shared
// by the whole library and belongs to the adapter queried last.
bool Library::GetSrcMac(DriverHandle& h) {
  std::uint8_t buf[kOidBufferLength] = {};
  PutLe32(buf, kOid8023CurrentAddress);
  std::uint8_t in[kOidBufferLength];
  std::memcpy(in, buf, sizeof in);
  std::uint32_t bytes = 0;
  if (!DriverSuccess(h.Control(kIoctlQueryOid, in, buf, &bytes))) return false;
  if (bytes < 4 + localMac_.size() || bytes > sizeof buf) return false;  // no address in the answer
  std::memcpy(localMac_.data(), buf + 4, localMac_.size());
  return true;
}

// Asks for bindings 0, 1, 2 and so on until the driver refuses one, so a table index is also the
// driver's binding index. A malformed record ends the listing too, and the entries read before it
// stay.
void Library::EnumerateDevices(DriverHandle& h) {
  std::vector<std::uint8_t> reply(kBindingReplyLength);
  for (std::uint32_t i = 0; i < kAdapterTableSize; ++i) {
    std::uint8_t request[kBindingRequestLength] = {};
    PutLe32(request, i);
    std::uint32_t bytes = 0;
    std::fill(reply.begin(), reply.end(), 0);
    if (!DriverSuccess(h.Control(kIoctlGetBinding, request, reply, &bytes))) return;
    bytes = std::min<std::uint32_t>(bytes, kBindingReplyLength);
    // The fixed part must be complete before the offset and length inside it are read.
    if (bytes < kBindingRequestLength) return;
    // The offset counts from the start of the reply and the length is in bytes. With offset 20,
    // length 12 and 32 bytes returned, 12 fits into 32 - 20 and gives 6 units. The offset is
    // tested first, so the subtraction cannot wrap.
    const std::uint32_t nameOffset = GetLe32(reply.data() + 4);
    const std::uint32_t nameLength = GetLe32(reply.data() + 8);
    // A record whose name lies outside what was returned names no adapter.
    if (nameOffset < kBindingRequestLength || nameOffset > bytes || nameLength > bytes - nameOffset) return;
    char16_t* entry = adapterNames_[i];
    std::fill(entry, entry + kAdapterNameUnits, u'\0');
    // An odd last byte is dropped, and the last unit of the entry stays zero to end the name.
    const std::size_t units = std::min<std::size_t>(nameLength / 2, kAdapterNameUnits - 1);
    for (std::size_t u = 0; u < units; ++u) {
      entry[u] = static_cast<char16_t>(GetLe16(reply.data() + nameOffset + 2 * u));
      if (entry[u] == 0) break;
    }
  }
}

bool Library::ListAdapters() {
  // The table is cleared only once the driver is open, so a failed call keeps the names listed
  // before.
  Handle h = OpenDriver();
  if (!h) return false;
  // Entries past the adapters listed now would name adapters that are gone.
  for (auto& entry : adapterNames_) std::fill(std::begin(entry), std::end(entry), u'\0');
  EnumerateDevices(*h);
  return true;
}

// The adapter is opened on the handle before its address is asked for. If a step fails, the handle
// closes on return. No reads are posted yet: a caller that expects answers must call PostRxRing
// first.
Handle Library::PrepareAdapter(int adapter) {
  if (!AdapterListed(adapter)) return {};
  Handle h = OpenDriver();
  if (!h || !OpenAdapter(*h, AdapterName(adapter)) || !GetSrcMac(*h)) return {};
  return h;
}

void Library::SendPacket(DriverHandle& h, std::span<const std::uint8_t> frame) { h.Write(frame); }

// The slot must have no read outstanding, because its op and data are reused at once. A failed
// post clears the handle, which takes the slot out of use until it is posted again.
bool Library::PostRxPkt(DriverHandle& h, int slot) {
  RxSlot& s = ring_[slot];
  s.handle = &h;
  s.done = false;
  s.failed = false;
  s.bytes = 0;
  s.bufferLength = kMaxFrameLength;
  std::uint32_t bytes = 0;
  switch (h.PostRead(s.op, {s.data, s.bufferLength}, &bytes)) {
    case ReadState::Done:
      s.done = true;
      s.bytes = std::min(bytes, s.bufferLength);
      return true;
    case ReadState::Pending: return true;
    case ReadState::Failed: break;
  }
  s.handle = nullptr;
  return false;
}

void Library::PostRxRing(DriverHandle& h) {
  // A slot whose read is still out must not be posted again: cancel those reads and wait.
  std::set<DriverHandle*> outstanding;
  // Several slots share one handle and CancelReads works on the whole handle, so each handle is
  // collected once.
  for (int i = 0; i < kRxRingSize; ++i) {
    const RxSlot& s = ring_[i];
    if (s.handle && !s.done && !s.failed) outstanding.insert(s.handle);
  }
  for (DriverHandle* o : outstanding) {
    o->CancelReads();
    for (int i = 0; i < kRxRingSize; ++i)
      if (ring_[i].handle == o && !ring_[i].done) ring_[i].failed = true;
  }
  // Every slot is posted afresh, which also discards frames that arrived earlier and were not
  // taken. A slot that cannot be posted is left out and the others still work.
  for (int i = 0; i < kRxRingSize; ++i) PostRxPkt(h, i);
}

// The answer is only as fresh as the last AwaitCompletions on the handle. Done and failed are
// remembered, so a finished read is not asked about again.
bool Library::RxSlotDone(int slot) {
  RxSlot& s = ring_[slot];
  if (s.done) return true;
  if (!s.handle || s.failed) return false;
  std::uint32_t bytes = 0;
  switch (s.handle->PeekRead(s.op, &bytes)) {
    case ReadState::Done:
      s.done = true;
      s.bytes = std::min(bytes, s.bufferLength);
      break;
    case ReadState::Failed: s.failed = true; break;
    case ReadState::Pending: break;
  }
  return s.done;
}

bool Library::TakeRxFrame(DriverHandle& h, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* bytes) {
  // What arrived is taken once per scan; the slots are then only looked at.
  h.AwaitCompletions(0);
  for (int i = 0; i < kRxRingSize; ++i) {
    // The scan starts behind the slot taken last and wraps round, so a busy low slot cannot keep
    // the others waiting.
    const int idx = (cursor_ + i) % kRxRingSize;
    if (!RxSlotDone(idx) || ring_[idx].handle != &h) continue;
    RxSlot& s = ring_[idx];
    // A frame longer than the caller's buffer is cut, and *bytes then tells the copied length.
    const std::uint32_t n = std::min(length, s.bytes);
    std::memcpy(buffer, s.data, n);
    *bytes = n;
    // Posted again only after the copy, since the new read may overwrite the slot's data at once.
    PostRxPkt(h, idx);
    cursor_ = (idx + 1) % kRxRingSize;
    return true;
  }
  return false;
}

// May return before a frame has arrived, so callers loop on TakeRxFrame until their deadline. Idle
// keeps that loop from spinning when the handle cannot wait.
void Library::AwaitFrame(DriverHandle& h, std::uint64_t deadline) {
  const std::uint64_t now = host_.NowMs();
  if (now >= deadline) return;
  if (!h.AwaitCompletions(static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, UINT32_MAX))))
    host_.Idle();
}

// ---- MAC-to-adapter cache.

int Library::CacheHash(const Mac& mac) { return (mac[3] + mac[4] + mac[5]) % kMacNicCacheSize; }

void Library::CacheClear() {
  for (CacheEntry& e : cache_) e = CacheEntry{};
}

int Library::CacheFind(const Mac& mac) const {
  // The search starts at the sum of the last three bytes modulo the table size: a MAC ending in 1,
  // 2, 3 starts at 6 modulo that size. It then goes round once.
  const int hash = CacheHash(mac);
  for (int i = 0; i < kMacNicCacheSize; ++i) {
    const int at = (hash + i) % kMacNicCacheSize;
    // A free entry does not end the search: a dropped entry may sit before the MAC's own.
    if (cache_[at].used && cache_[at].mac == mac) return at;
  }
  return -1;
}

bool Library::CachePut(const Mac& mac, std::uint32_t adapter) {
  // The whole table is searched before a free entry is taken, so a MAC is never stored twice. When
  // the table is full nothing is evicted and the result is false.
  const int known = CacheFind(mac);
  if (known >= 0) {
    cache_[known].adapter = adapter;
    return true;
  }
  const int hash = CacheHash(mac);
  for (int i = 0; i < kMacNicCacheSize; ++i) {
    CacheEntry& e = cache_[(hash + i) % kMacNicCacheSize];
    if (!e.used) {
      e.used = 1;
      e.mac = mac;
      e.adapter = adapter;
      return true;
    }
  }
  return false;
}

// Takes the result of CacheFind as it is: -1 is ignored.
void Library::CacheDrop(int entry) {
  if (entry >= 0 && entry < kMacNicCacheSize) cache_[entry].used = 0;
}

}  // namespace lhlib
