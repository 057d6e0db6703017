/*
 * Connects client handles to network adapters: it queues received frames until a client reads
 * them, passes writes to the adapter port and answers control requests. A request either completes
 * at once or is parked in a list or map until a frame, a status, a timer or a cancellation takes
 * it out, and the result goes to the sink through Complete. Binding objects are shared, so one
 * taken off bindings_ lives on while a handle, write, transfer or timer refers to it; code
 * therefore checks its state and not merely that it exists. Timers run only when the owner calls
 * RunTimers.
 */
#include "driver_core.hpp"

#include <algorithm>
#include <cstring>

#include "lh_byte_order.hpp"

namespace lhdrv {

namespace {

// An unspecified power state counts as powered, so a port that reports no exact state does not
// block opens or receiving.
bool PoweredUp(uint32_t state) { return state == kPowerD0 || state == kPowerUnspecified; }

}  // namespace

// Codes in the first group have the same value on both sides and pass unchanged. A code without a
// case of its own becomes a plain failure, so new port codes need a case here if clients are to
// tell them apart.
NtStatus MapNdisStatus(NdisStatus status) {
  switch (status) {
    case ndis::kSuccess:
    case ndis::kPending:
    case ndis::kBufferOverflow:
    case ndis::kFailure:
    case ndis::kResources:
    case ndis::kNotSupported: return status;
    case ndis::kAdapterNotFound: return LHDRV_STATUS_NO_MORE_ENTRIES;
    case ndis::kInvalidLength: return LHDRV_STATUS_INVALID_BUFFER_SIZE;
    case ndis::kInvalidData: return LHDRV_STATUS_INVALID_PARAMETER;
    case ndis::kBufferTooShort: return LHDRV_STATUS_BUFFER_TOO_SMALL;
    case ndis::kAdapterNotReady: return LHDRV_STATUS_DEVICE_NOT_READY;
    default: return LHDRV_STATUS_UNSUCCESSFUL;
  }
}

Millis SteadyClock::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

// State of one adapter. open and openHandle change together and name the single client that holds
// it; adapterOpened says whether the port still has to be closed.
struct Driver::Binding {
  AdapterKey key = 0;
  BindingState state = BindingState::kIdle;
  bool open = false;
  bool resetInProgress = false;
  bool mediaDisconnected = false;
  // Set by UnbindAdapter. When it arrives during opening, BindAdapter sees it after its queries
  // and fails the binding.
  bool unbindRequested = false;
  bool adapterOpened = false;
  HandleId openHandle = 0;
  uint32_t power = kPowerD0;
  std::u16string deviceName;
  std::u16string description;
  uint8_t mac[6] = {};
  uint32_t macOptions = 0;
  uint32_t maxFrameSize = 0;
  size_t inProgress = 0;  // writes handed to the adapter and not yet completed
  std::deque<PendingRead> reads;
  std::deque<Bytes> queue;
  size_t framesAllocated = 0;  // queued or being transferred
  // At most one client request waits for the next status; statusOutLen keeps its output size, as
  // the request's buffer is not held.
  std::optional<Waiter> statusRequest;
  uint32_t statusOutLen = 0;
  std::vector<Waiter> powerWaiters;  // opens waiting for the adapter to be powered
  // True while a shutdown waits for unfinished writes; closeTimer limits that wait.
  bool closePending = false;
  uint64_t closeTimer = 0;
};

// binding stays set after Cleanup, so requests must also test cleanedUp before they use it.
struct Driver::Handle {
  std::shared_ptr<Binding> binding;
  bool cleanedUp = false;
};

Driver::Driver(AdapterPort& port, const Clock& clock, CompletionSink sink)
    : port_(port), clock_(clock), sink_(std::move(sink)), partialCancelId_(port.PartialCancelId()) {}

Driver::~Driver() = default;

// Calls the sink at once, inside the caller. For that reason callers take a parked request out of
// its list before they complete it, which keeps it from being completed twice.
void Driver::Complete(HandleId handle, uint32_t tag, NtStatus status, uint32_t information, Bytes data) {
  Completion c;
  c.handle = handle;
  c.tag = tag;
  c.status = status;
  c.information = information;
  c.data = std::move(data);
  sink_(std::move(c));
}

Driver::Handle* Driver::FindHandle(HandleId handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

std::shared_ptr<Driver::Binding> Driver::FindBinding(AdapterKey key) const {
  for (const auto& b : bindings_)
    if (b->key == key) return b;
  return nullptr;
}

// The name is little-endian UTF-16 without a terminator: "eth0" is 8 bytes, and 10 bytes with a
// trailing zero unit would match nothing.
std::shared_ptr<Driver::Binding> Driver::FindBindingByName(std::span<const uint8_t> nameBytes) const {
  for (const auto& b : bindings_) {
    if (b->deviceName.size() * 2 != nameBytes.size()) continue;
    bool same = true;
    for (size_t i = 0; i < b->deviceName.size() && same; ++i) {
      const char16_t c = static_cast<char16_t>(lh::GetLe16(nameBytes.data() + 2 * i));
      same = c == b->deviceName[i];
    }
    if (same) return b;
  }
  return nullptr;
}

// ---- timers ----

uint64_t Driver::AddTimer(Millis delay, std::function<void()> fn) {
  // Timers are ordered by deadline and then by id, so two with the same deadline run in the order
  // they were added. The second map finds the deadline again from the id alone, which CancelTimer
  // needs.
  const uint64_t id = nextTimer_++;
  const Millis at = clock_.Now() + delay;
  timers_.emplace(TimerKey{at, id}, std::move(fn));
  timerDeadlines_.emplace(id, at);
  return id;
}

// An id that has already fired or been cancelled is ignored, so callers need not know whether the
// timer is still waiting.
void Driver::CancelTimer(uint64_t id) {
  auto it = timerDeadlines_.find(id);
  if (it == timerDeadlines_.end()) return;
  timers_.erase(TimerKey{it->second, id});
  timerDeadlines_.erase(it);
}

// An absolute time on the driver's clock, not a delay from now; empty when no timer is set.
std::optional<Millis> Driver::NextDeadline() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

void Driver::RunTimers() {
  const Millis now = clock_.Now();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    // The timer leaves both maps before its function runs, because the function may add or cancel
    // timers, its own id included. The time is read once, so a timer added here with a positive
    // delay waits for a later call.
    auto node = timers_.extract(timers_.begin());
    timerDeadlines_.erase(node.key().second);
    node.mapped()();
  }
}

// ---- bindings ----

NdisStatus Driver::BindAdapter(AdapterKey key, std::u16string deviceName, std::u16string description) {
  // Clients open an adapter by name, so a second binding with the same name would be out of reach;
  // it is refused before anything is created.
  for (const auto& other : bindings_)
    if (other->deviceName == deviceName) return ndis::kFailure;
  auto b = std::make_shared<Binding>();
  b->key = key;
  b->deviceName = std::move(deviceName);
  b->description = std::move(description);
  b->power = kPowerD0;
  // Listed before the port is called, so an unbind arriving meanwhile can find it. In the opening
  // state Shutdown leaves it alone and the end of this method decides.
  bindings_.push_back(b);

  b->state = BindingState::kOpening;
  NdisStatus st = port_.OpenAdapter(key);
  if (st == ndis::kSuccess) {
    b->adapterOpened = true;
    uint8_t value[6] = {};
    uint32_t bytes = 0;
    st = port_.QueryInformation(key, OID_802_3_CURRENT_ADDRESS, std::span(value, 6), &bytes);
    if (st == ndis::kSuccess) std::memcpy(b->mac, value, 6);
    // The loop stops at the first failed query, and st then carries that status to the cleanup
    // below. Both values are 4 bytes, little-endian.
    const std::pair<uint32_t, uint32_t*> words[] = {{OID_GEN_MAC_OPTIONS, &b->macOptions},
                                                    {OID_GEN_MAXIMUM_FRAME_SIZE, &b->maxFrameSize}};
    for (const auto& [oid, target] : words) {
      if (st != ndis::kSuccess) break;
      st = port_.QueryInformation(key, oid, std::span(value, 4), &bytes);
      if (st == ndis::kSuccess) *target = lh::GetLe32(value);
    }
    if (st == ndis::kSuccess) {
      st = port_.QueryInformation(key, OID_GEN_MEDIA_CONNECT_STATUS, std::span(value, 4), &bytes);
      if (st == ndis::kSuccess) b->mediaDisconnected = lh::GetLe32(value) != 0;
    }
  }
  if (st == ndis::kSuccess && b->unbindRequested) st = ndis::kFailure;
  if (st == ndis::kSuccess) {
    b->state = BindingState::kActive;
    return st;
  }
  // In the failed state Shutdown only takes the binding off the list, so the port is closed here,
  // and only if it had been opened.
  b->state = BindingState::kFailed;
  if (b->adapterOpened) port_.CloseAdapter(key);
  b->adapterOpened = false;
  Shutdown(b);
  return st;
}

// Opens still waiting for power are resumed last: the binding is no longer active by then, so
// FinishOpen ends them with an error instead of leaving them until their timer.
void Driver::UnbindAdapter(AdapterKey key) {
  auto b = FindBinding(key);
  if (!b) return;
  b->unbindRequested = true;
  Shutdown(b);
  ResumePowerWaiters(b);
}

void Driver::BindsComplete() {
  // The flag goes first, so a wait that arrives from now on completes at once.
  bindsComplete_ = true;
  auto waiters = std::move(bindWaiters_);
  bindWaiters_.clear();
  for (const auto& w : waiters) {
    CancelTimer(w.timer);
    Complete(w.handle, w.tag, LHDRV_STATUS_SUCCESS);
  }
}

void Driver::SetPower(AdapterKey key, uint32_t deviceState) {
  auto b = FindBinding(key);
  if (!b) return;
  b->power = deviceState;
  if (PoweredUp(deviceState)) {
    ResumePowerWaiters(b);
  } else {
    // Losing power discards the queued frames, but pending reads stay and are served once frames
    // arrive again.
    DropQueue(*b);
  }
}

void Driver::IndicateStatus(AdapterKey key, NdisStatus status, std::span<const uint8_t> buffer) {
  auto b = FindBinding(key);
  if (!b) return;
  // A status is handed only to a request already waiting; without one, just the flags below
  // remember it. The request is used up even when its buffer is too small.
  if (b->statusRequest) {
    const Waiter w = *b->statusRequest;
    const uint32_t room = b->statusOutLen;
    b->statusRequest.reset();
    if (b->state == BindingState::kClosing || b->unbindRequested) {
      Complete(w.handle, w.tag, LHDRV_STATUS_CANCELLED);
    } else if (room >= 12 && room - 12 >= buffer.size()) {
      Bytes rec(12 + buffer.size());
      lh::PutLe32(rec.data(), status);
      lh::PutLe32(rec.data() + 4, 12);
      lh::PutLe32(rec.data() + 8, static_cast<uint32_t>(buffer.size()));
      if (!buffer.empty()) std::memcpy(rec.data() + 12, buffer.data(), buffer.size());
      const auto n = static_cast<uint32_t>(rec.size());
      Complete(w.handle, w.tag, LHDRV_STATUS_SUCCESS, n, std::move(rec));
    } else {
      Complete(w.handle, w.tag, LHDRV_STATUS_BUFFER_OVERFLOW);
    }
  }
  switch (status) {
    case NDIS_STATUS_MEDIA_CONNECT: b->mediaDisconnected = false; break;
    case NDIS_STATUS_MEDIA_DISCONNECT: b->mediaDisconnected = true; break;
    case NDIS_STATUS_RESET_START: b->resetInProgress = true; break;
    case NDIS_STATUS_RESET_END: b->resetInProgress = false; break;
    default: break;
  }
}

// An opening binding is left to BindAdapter, one that is not active is just taken off the list,
// and an active one is wound down.
void Driver::Shutdown(const std::shared_ptr<Binding>& b) {
  if (b->state == BindingState::kOpening) return;  // its creator finishes it
  if (b->state != BindingState::kActive) {
    RemoveBinding(b);
    return;
  }
  // The state changes before any request is cancelled, so frames and new reads or writes that
  // arrive during the cancelling are turned away.
  b->state = BindingState::kClosing;
  const uint8_t zero[4] = {};
  port_.SetInformation(b->key, OID_GEN_CURRENT_PACKET_FILTER, std::span(zero, 4));
  port_.SetInformation(b->key, OID_802_3_MULTICAST_LIST, {});
  CancelStatusRequest(*b);
  CancelReads(*b, std::nullopt, std::nullopt);
  DropQueue(*b);
  // The adapter stays open until its last write completes or the time limit passes. The timer
  // holds the binding, so it still exists when the timer fires.
  if (b->inProgress > 0) {
    b->closePending = true;
    b->closeTimer = AddTimer(kCloseIoWaitLimit, [this, b] { FinishShutdown(b); });
    return;
  }
  FinishShutdown(b);
}

// Reached directly, from the timer or from the last SendComplete. Clearing closePending makes sure
// that a write completing after the time limit does not finish the shutdown again.
void Driver::FinishShutdown(const std::shared_ptr<Binding>& b) {
  if (b->closePending) CancelTimer(b->closeTimer);
  b->closePending = false;
  if (b->adapterOpened) port_.CloseAdapter(b->key);
  b->adapterOpened = false;
  b->state = BindingState::kIdle;
  RemoveBinding(b);
}

void Driver::RemoveBinding(const std::shared_ptr<Binding>& b) {
  bindings_.erase(std::remove(bindings_.begin(), bindings_.end(), b), bindings_.end());
}

// ---- receive ----

NdisStatus Driver::IndicateReceive(AdapterKey key, std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                   uint32_t packetSize) {
  // Bytes 12 and 13 hold the ethertype in network order; other protocols are turned away before
  // any memory is taken.
  if (header.size() != 14 || header[12] != 0x11 || header[13] != 0xFE) return ndis::kNotAccepted;
  // With 14 header bytes added, 0xFFFFFFF2 would reach 2^32, so sizes from there on are refused.
  if (packetSize >= 0xFFFFFFF2u) return ndis::kNotAccepted;
  auto b = FindBinding(key);
  if (!b) return ndis::kNotAccepted;
  // The limit counts queued frames together with those still in transfer, which bounds memory even
  // when a port is slow to finish its transfers.
  if (packetSize > kLargestFrame || b->framesAllocated >= kReceiveFrameLimit) return ndis::kNotAccepted;
  Bytes frame(14 + static_cast<size_t>(packetSize));
  std::memcpy(frame.data(), header.data(), 14);
  ++b->framesAllocated;
  if (lookahead.size() >= packetSize) {
    if (packetSize > 0) std::memcpy(frame.data() + 14, lookahead.data(), packetSize);
    QueueFrame(b, std::move(frame));
    return ndis::kSuccess;
  }
  // With only part of the payload at hand, the frame moves into transfers_ first, because the port
  // fills that buffer and may do so after this call has returned.
  const uint64_t id = ++transferCounter_;
  auto& t = transfers_[id];
  t.binding = b;
  t.frame = std::move(frame);
  uint32_t bytes = 0;
  const NdisStatus st = port_.TransferData(key, id, 0, std::span(t.frame.data() + 14, packetSize), &bytes);
  if (st != ndis::kPending) TransferDataComplete(id, st, bytes);
  return ndis::kSuccess;
}

// An unknown id is ignored. A failed transfer gives back its place in framesAllocated; a good one
// passes that place on to QueueFrame.
void Driver::TransferDataComplete(uint64_t transferId, NdisStatus status, uint32_t bytes) {
  auto it = transfers_.find(transferId);
  if (it == transfers_.end()) return;
  PendingTransfer t = std::move(it->second);
  transfers_.erase(it);
  if (status != ndis::kSuccess) {
    --t.binding->framesAllocated;
    return;
  }
  QueueFrame(t.binding, std::move(t.frame));
}

bool Driver::IndicatePacket(AdapterKey key, std::span<const uint8_t> packet) {
  if (packet.size() < 14 || packet.size() > kLargestFrame + 14) return false;
  auto b = FindBinding(key);
  if (!b || b->framesAllocated >= kReceiveFrameLimit) return false;
  ++b->framesAllocated;
  QueueFrame(b, Bytes(packet.begin(), packet.end()));
  return true;
}

// The caller has already counted the frame in framesAllocated. A frame that is refused or pushed
// out gives its place back here; one that stays keeps it until it is read or dropped.
void Driver::QueueFrame(const std::shared_ptr<Binding>& b, Bytes frame) {
  if (b->state != BindingState::kActive || !PoweredUp(b->power)) {
    --b->framesAllocated;
    return;
  }
  b->queue.push_back(std::move(frame));
  // When the queue is over its limit the oldest frame goes, so a slow reader finds the most recent
  // traffic.
  if (b->queue.size() > kReceiveQueueLimit) {
    b->queue.pop_front();
    --b->framesAllocated;
  }
  ServeReads(*b);
}

// Pairs the oldest read with the oldest frame, one frame per read, until either list is empty. A
// 1514-byte frame given to a read of 1000 bytes completes with 1000.
void Driver::ServeReads(Binding& b) {
  while (!b.reads.empty() && !b.queue.empty()) {
    const PendingRead r = b.reads.front();
    b.reads.pop_front();
    Bytes frame = std::move(b.queue.front());
    b.queue.pop_front();
    --b.framesAllocated;
    if (frame.size() > r.length) frame.resize(r.length);  // the rest of the frame is lost
    const auto n = static_cast<uint32_t>(frame.size());
    Complete(r.handle, r.tag, LHDRV_STATUS_SUCCESS, n, std::move(frame));
  }
}

void Driver::DropQueue(Binding& b) {
  // Only queued frames are subtracted; those still in transfer stay counted until
  // TransferDataComplete.
  b.framesAllocated -= b.queue.size();
  b.queue.clear();
}

// An absent handle or tag matches all of them. The reads are collected first and completed after
// the loop, so nothing the sink does can disturb the iteration.
void Driver::CancelReads(Binding& b, std::optional<HandleId> handle, std::optional<uint32_t> tag) {
  std::vector<PendingRead> cancelled;
  for (auto it = b.reads.begin(); it != b.reads.end();) {
    if ((!handle || it->handle == *handle) && (!tag || it->tag == *tag)) {
      cancelled.push_back(*it);
      it = b.reads.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& r : cancelled) Complete(r.handle, r.tag, LHDRV_STATUS_CANCELLED);
}

void Driver::CancelStatusRequest(Binding& b) {
  if (!b.statusRequest) return;
  const Waiter w = *b.statusRequest;
  b.statusRequest.reset();
  Complete(w.handle, w.tag, LHDRV_STATUS_CANCELLED);
}

// ---- handles ----

HandleId Driver::Create() {
  const HandleId id = nextHandle_++;
  handles_.emplace(id, std::make_unique<Handle>());
  return id;
}

// Ends the client's use of the handle but keeps the handle until Close; a second call does
// nothing. Unfinished writes are left alone and complete later through writes_.
void Driver::Cleanup(HandleId handle) {
  Handle* hd = FindHandle(handle);
  if (!hd || hd->cleanedUp) return;
  hd->cleanedUp = true;
  for (auto it = bindWaiters_.begin(); it != bindWaiters_.end();) {
    if (it->handle == handle) {
      CancelTimer(it->timer);
      it = bindWaiters_.erase(it);
    } else {
      ++it;
    }
  }
  auto b = hd->binding;
  // The handle may never have finished an open; then there is no adapter to release, and another
  // client's requests must not be touched.
  if (!b || !b->open || b->openHandle != handle) return;
  for (const auto& w : b->powerWaiters)
    if (w.handle == handle) CancelTimer(w.timer);
  std::erase_if(b->powerWaiters, [handle](const Waiter& w) { return w.handle == handle; });
  b->open = false;
  b->openHandle = 0;
  // Only an active binding still has a filter to clear; a closing one had it cleared by Shutdown.
  if (b->state == BindingState::kActive) {
    const uint8_t zero[4] = {};
    port_.SetInformation(b->key, OID_GEN_CURRENT_PACKET_FILTER, std::span(zero, 4));
  }
  CancelReads(*b, std::nullopt, std::nullopt);
  CancelStatusRequest(*b);
  DropQueue(*b);
}

void Driver::Close(HandleId handle) {
  Cleanup(handle);
  handles_.erase(handle);
}

// Tag 0 means every request of the handle covered here: reads, the status request and writes.
// Writes are not completed here but by the port, through SendComplete.
void Driver::Cancel(HandleId handle, uint32_t tag) {
  Handle* hd = FindHandle(handle);
  if (!hd || !hd->binding) return;
  Binding& b = *hd->binding;
  const std::optional<uint32_t> which = tag == 0 ? std::nullopt : std::optional<uint32_t>(tag);
  CancelReads(b, handle, which);
  if (b.statusRequest && b.statusRequest->handle == handle && (!which || b.statusRequest->tag == tag))
    CancelStatusRequest(b);
  // Ids are collected first and looked up again, because CancelSends may complete a write at once
  // and so remove it from writes_.
  std::vector<uint64_t> sends;
  for (const auto& [id, w] : writes_)
    if (w.handle == handle && (!which || w.tag == tag)) sends.push_back(id);
  for (uint64_t id : sends) {
    auto it = writes_.find(id);
    if (it != writes_.end()) port_.CancelSends(it->second.binding->key, id);
  }
}

// ---- control codes ----

void Driver::DeviceControl(HandleId handle, uint32_t tag, uint32_t code, std::span<const uint8_t> input,
                           uint32_t outputLength) {
  Handle* hd = FindHandle(handle);
  if (!hd || hd->cleanedUp) {
    Complete(handle, tag, LHDRV_STATUS_INVALID_HANDLE);
    return;
  }
  // One buffer carries the input and receives the output, as with buffered transfer.
  Bytes buf(std::max<size_t>(input.size(), outputLength));
  if (!input.empty()) std::memcpy(buf.data(), input.data(), input.size());
  switch (code) {
    // Open and set take the input span itself, whose length matters to them; the handlers that
    // return data in place work in buf.
    case IOCTL_NDISIO_OPEN_ADAPTER: OpenAdapterControl(handle, *hd, tag, input); break;
    case IOCTL_NDISIO_QUERY_OID: QueryOidControl(*hd, handle, tag, buf, outputLength); break;
    case IOCTL_NDISIO_GET_BINDING: GetBindingControl(handle, tag, buf, input.size(), outputLength); break;
    case IOCTL_NDISIO_BIND_WAIT: BindWaitControl(handle, tag); break;
    case IOCTL_NDISIO_SET_OID: SetOidControl(*hd, handle, tag, input); break;
    case IOCTL_NDISIO_WAIT_STATUS: WaitStatusControl(*hd, handle, tag, outputLength); break;
    default: Complete(handle, tag, LHDRV_STATUS_NOT_SUPPORTED); break;
  }
}

// A handle opens one adapter and an adapter serves one handle, so either being taken gives "busy".
void Driver::OpenAdapterControl(HandleId h, Handle& hd, uint32_t tag, std::span<const uint8_t> name) {
  if (hd.binding) {
    Complete(h, tag, LHDRV_STATUS_DEVICE_BUSY);
    return;
  }
  auto b = FindBindingByName(name);
  if (!b) {
    Complete(h, tag, LHDRV_STATUS_OBJECT_NAME_NOT_FOUND);
    return;
  }
  if (b->open) {
    Complete(h, tag, LHDRV_STATUS_DEVICE_BUSY);
    return;
  }
  // The adapter is claimed before the wait for power, so a second client is refused meanwhile.
  b->open = true;
  b->openHandle = h;
  hd.binding = b;
  if (PoweredUp(b->power)) {
    FinishOpen(b, h, tag);
    return;
  }
  // When the time runs out the open is still tried, and the port's answer decides. The entry is
  // removed first so that a later power-up does not finish the same open twice.
  const uint64_t timer = AddTimer(kPowerWaitLimit, [this, b, h, tag] {
    std::erase_if(b->powerWaiters, [h, tag](const Waiter& w) { return w.handle == h && w.tag == tag; });
    FinishOpen(b, h, tag);
  });
  b->powerWaiters.push_back(Waiter{h, tag, timer});
}

void Driver::ResumePowerWaiters(const std::shared_ptr<Binding>& b) {
  auto waiters = std::move(b->powerWaiters);
  b->powerWaiters.clear();
  for (const auto& w : waiters) {
    CancelTimer(w.timer);
    FinishOpen(b, w.handle, w.tag);
  }
}

// Setting the packet filter is the step that starts receiving. If it fails, or the binding is no
// longer active, the claim is undone so that this handle or another can try again.
void Driver::FinishOpen(const std::shared_ptr<Binding>& b, HandleId h, uint32_t tag) {
  Handle* hd = FindHandle(h);
  if (!hd || hd->binding != b || b->openHandle != h) return;  // the client left meanwhile
  NdisStatus st = ndis::kAdapterNotReady;
  if (b->state == BindingState::kActive) {
    uint8_t filter[4];
    lh::PutLe32(filter, kOpenPacketFilter);
    st = port_.SetInformation(b->key, OID_GEN_CURRENT_PACKET_FILTER, std::span(filter, 4));
  }
  if (st == ndis::kSuccess) {
    Complete(h, tag, LHDRV_STATUS_SUCCESS);
    return;
  }
  b->open = false;
  b->openHandle = 0;
  hd->binding.reset();
  Complete(h, tag, MapNdisStatus(st));
}

// The buffer starts with the 4-byte OID and the value follows it. With an output length of 10
// there is room for 6 bytes, enough for an address, and 10 bytes are returned.
void Driver::QueryOidControl(Handle& hd, HandleId h, uint32_t tag, Bytes& buf, uint32_t outLen) {
  if (!hd.binding) return Complete(h, tag, LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  if (outLen < 8) return Complete(h, tag, LHDRV_STATUS_BUFFER_TOO_SMALL);
  Binding& b = *hd.binding;
  if (b.state != BindingState::kActive) return Complete(h, tag, LHDRV_STATUS_UNSUCCESSFUL);
  // The length check above makes these 4 bytes readable even when the input was shorter; missing
  // bytes read as zero.
  const uint32_t oid = lh::GetLe32(buf.data());
  const uint32_t room = outLen - 4;
  uint32_t bytes = 0;
  const NdisStatus st = port_.QueryInformation(b.key, oid, std::span(buf.data() + 4, room), &bytes);
  if (st != ndis::kSuccess) return Complete(h, tag, MapNdisStatus(st));
  bytes = std::min(bytes, room) + 4;
  buf.resize(bytes);
  Complete(h, tag, LHDRV_STATUS_SUCCESS, bytes, std::move(buf));
}

void Driver::GetBindingControl(HandleId h, uint32_t tag, Bytes& buf, size_t inLen, uint32_t outLen) {
  if (inLen < 20) return Complete(h, tag, LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  if (outLen <= 19) return Complete(h, tag, LHDRV_STATUS_BUFFER_OVERFLOW);
  const uint32_t index = lh::GetLe32(buf.data());
  std::shared_ptr<Binding> found;
  uint32_t i = 0;
  // The index counts active bindings only, so it can shift when an adapter comes or goes. A client
  // counts up from 0 until it gets "no more entries".
  for (const auto& b : bindings_) {
    if (b->state != BindingState::kActive) continue;
    if (i++ == index) {
      found = b;
      break;
    }
  }
  if (!found) return Complete(h, tag, LHDRV_STATUS_NO_MORE_ENTRIES);
  // Lengths are in bytes and include the terminator. With "eth0" as name and description each
  // takes 10, so the description starts at 30 and the total is 40. To open the adapter by this
  // name a client leaves out the last 2 bytes.
  const size_t nameLen = (found->deviceName.size() + 1) * 2;
  const size_t descLen = (found->description.size() + 1) * 2;
  const size_t total = 20 + nameLen + descLen;
  if (outLen < total) return Complete(h, tag, LHDRV_STATUS_BUFFER_OVERFLOW);
  // Clears leftover input after the head and thereby supplies the terminators, which putName does
  // not write.
  std::fill(buf.begin() + 20, buf.end(), 0);
  lh::PutLe32(buf.data(), index);
  lh::PutLe32(buf.data() + 4, 20);
  lh::PutLe32(buf.data() + 8, static_cast<uint32_t>(nameLen));
  lh::PutLe32(buf.data() + 12, static_cast<uint32_t>(20 + nameLen));
  lh::PutLe32(buf.data() + 16, static_cast<uint32_t>(descLen));
  auto putName = [&buf](size_t at, const std::u16string& s) {
    for (size_t k = 0; k < s.size(); ++k) lh::PutLe16(buf.data() + at + 2 * k, static_cast<uint16_t>(s[k]));
  };
  putName(20, found->deviceName);
  putName(20 + nameLen, found->description);
  buf.resize(total);
  Complete(h, tag, LHDRV_STATUS_SUCCESS, static_cast<uint32_t>(total), std::move(buf));
}

void Driver::BindWaitControl(HandleId h, uint32_t tag) {
  if (bindsComplete_) return Complete(h, tag, LHDRV_STATUS_SUCCESS);
  // The timer and BindsComplete each remove the other's trace, the list entry or the timer, so a
  // wait ends in either a timeout or success, not both.
  const uint64_t timer = AddTimer(kBindWaitLimit, [this, h, tag] {
    std::erase_if(bindWaiters_, [h, tag](const Waiter& w) { return w.handle == h && w.tag == tag; });
    Complete(h, tag, LHDRV_STATUS_TIMEOUT);
  });
  bindWaiters_.push_back(Waiter{h, tag, timer});
}

void Driver::SetOidControl(Handle& hd, HandleId h, uint32_t tag, std::span<const uint8_t> input) {
  if (!hd.binding) return Complete(h, tag, LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  if (input.size() < 8) return Complete(h, tag, LHDRV_STATUS_BUFFER_TOO_SMALL);
  Binding& b = *hd.binding;
  if (b.state != BindingState::kActive) return Complete(h, tag, LHDRV_STATUS_UNSUCCESSFUL);
  // The port gets the value alone, without the 4-byte OID in front.
  const NdisStatus st = port_.SetInformation(b.key, lh::GetLe32(input.data()), input.subspan(4));
  Complete(h, tag, MapNdisStatus(st));
}

void Driver::WaitStatusControl(Handle& hd, HandleId h, uint32_t tag, uint32_t outLen) {
  if (!hd.binding) return Complete(h, tag, LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  Binding& b = *hd.binding;
  if (b.statusRequest) return Complete(h, tag, LHDRV_STATUS_DEVICE_BUSY);
  // Parked without a timer, hence the 0; it ends with the next status, a cancel, a cleanup or a
  // shutdown.
  b.statusRequest = Waiter{h, tag, 0};
  b.statusOutLen = outLen;
}

// ---- reads and writes ----

void Driver::Read(HandleId handle, uint32_t tag, uint32_t length) {
  Handle* hd = FindHandle(handle);
  if (!hd || hd->cleanedUp || !hd->binding || hd->binding->state != BindingState::kActive)
    return Complete(handle, tag, LHDRV_STATUS_INVALID_HANDLE);
  if (length == 0) return Complete(handle, tag, LHDRV_STATUS_INVALID_PARAMETER);
  if (length > kLargestFrame) return Complete(handle, tag, LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  Binding& b = *hd->binding;
  // The read joins the end of the list even when frames are waiting, so earlier reads keep their
  // turn; ServeReads may complete it before this call returns.
  b.reads.push_back(PendingRead{handle, tag, length});
  ServeReads(b);
}

void Driver::Write(HandleId handle, uint32_t tag, std::span<const uint8_t> frame, bool fromUserMode) {
  // The checks run in a fixed order, and a write with several faults reports the first one met.
  Handle* hd = FindHandle(handle);
  if (!hd || hd->cleanedUp || !hd->binding) return Complete(handle, tag, LHDRV_STATUS_INVALID_HANDLE);
  auto b = hd->binding;
  if (frame.empty()) return Complete(handle, tag, LHDRV_STATUS_INVALID_PARAMETER);
  if (frame.size() > kLargestFrame + 14) return Complete(handle, tag, LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  if (frame.size() < 14) return Complete(handle, tag, LHDRV_STATUS_BUFFER_TOO_SMALL);
  // maxFrameSize leaves out the Ethernet header: with 1500, a frame of 1514 bytes passes and one
  // of 1515 is refused.
  if (frame.size() > static_cast<size_t>(b->maxFrameSize) + 14)
    return Complete(handle, tag, LHDRV_STATUS_INVALID_BUFFER_SIZE);
  // Bytes 6 to 11 are the source address; a user-mode client may send only under the adapter's
  // own.
  if (fromUserMode && std::memcmp(frame.data() + 6, b->mac, 6) != 0)
    return Complete(handle, tag, LHDRV_STATUS_INVALID_PARAMETER);
  // The service speaks the device protocol only; it is no way to put other traffic on the link.
  if (frame[12] != (LHDRV_ETHERTYPE >> 8) || frame[13] != (LHDRV_ETHERTYPE & 0xFF))
    return Complete(handle, tag, LHDRV_STATUS_INVALID_PARAMETER);
  if (b->state != BindingState::kActive) return Complete(handle, tag, LHDRV_STATUS_INVALID_HANDLE);
  if (b->inProgress >= kSendPacketLimit) return Complete(handle, tag, LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  // The port's cancel id fills the top 8 bits and a counter the lower 56: id 5 and the first write
  // give 0x0500000000000001.
  const uint64_t sendId = static_cast<uint64_t>(partialCancelId_) << 56 | (++sendCounter_ & 0x00FFFFFFFFFFFFFFull);
  // Recorded and counted before Send, because the port may report completion before Send returns.
  writes_.emplace(sendId, PendingWrite{b, handle, tag, static_cast<uint32_t>(frame.size())});
  ++b->inProgress;
  const NdisStatus st = port_.Send(b->key, sendId, frame);
  if (st != ndis::kPending) SendComplete(sendId, st);
}

// An id no longer in writes_ is ignored, so a repeated report cannot lower the count twice. Every
// failure reaches the client as the same status, whatever the port said.
void Driver::SendComplete(uint64_t sendId, NdisStatus status) {
  auto it = writes_.find(sendId);
  if (it == writes_.end()) return;
  PendingWrite w = std::move(it->second);
  writes_.erase(it);
  --w.binding->inProgress;
  if (status == ndis::kSuccess)
    Complete(w.handle, w.tag, LHDRV_STATUS_SUCCESS, w.length);
  else
    Complete(w.handle, w.tag, LHDRV_STATUS_UNSUCCESSFUL);
  // The last write of a closing binding finishes the shutdown without waiting for its timer.
  if (w.binding->closePending && w.binding->inProgress == 0) FinishShutdown(w.binding);
}

// ---- state ----

std::optional<BindingState> Driver::StateOf(AdapterKey key) const {
  auto b = FindBinding(key);
  if (!b) return std::nullopt;
  return b->state;
}

// Also true while the open is still waiting for power, since the claim is made first.
bool Driver::IsOpen(AdapterKey key) const {
  auto b = FindBinding(key);
  return b && b->open;
}

size_t Driver::QueuedFrames(AdapterKey key) const {
  auto b = FindBinding(key);
  return b ? b->queue.size() : 0;
}

size_t Driver::PendingReads(AdapterKey key) const {
  auto b = FindBinding(key);
  return b ? b->reads.size() : 0;
}

// False for an unknown adapter too, so false alone does not show that a link is up.
bool Driver::MediaDisconnected(AdapterKey key) const {
  auto b = FindBinding(key);
  return b && b->mediaDisconnected;
}

}  // namespace lhdrv
