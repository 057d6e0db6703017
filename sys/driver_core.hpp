// The raw-frame driver's logic, free of sockets and threads: bindings and their states,
// one adapter per handle, the control codes, the receive queue, pended reads, writes and
// cancellation. The adapters are reached through AdapterPort and time through Clock, so the
// service plugs in AF_PACKET/rtnetlink and tests plug in a fake adapter and a virtual clock.
// Everything runs on one thread; results reach the transport through the completion sink,
// also for requests that complete at once.
#pragma once

#include "lhdrv_ioctl.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lhdrv {

using NdisStatus = uint32_t;
using NtStatus = uint32_t;
using HandleId = uint64_t;
using AdapterKey = uint32_t;
using Millis = std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

namespace ndis {
constexpr NdisStatus kSuccess = 0x00000000;
constexpr NdisStatus kPending = 0x00000103;
constexpr NdisStatus kNotAccepted = 0x00010003;
constexpr NdisStatus kBufferOverflow = 0x80000005;
constexpr NdisStatus kFailure = 0xC0000001;
constexpr NdisStatus kResources = 0xC000009A;
constexpr NdisStatus kNotSupported = 0xC00000BB;
constexpr NdisStatus kAdapterNotFound = 0xC0010006;
constexpr NdisStatus kRequestAborted = 0xC001000C;
constexpr NdisStatus kAdapterNotReady = 0xC0010011;
constexpr NdisStatus kInvalidLength = 0xC0010014;
constexpr NdisStatus kInvalidData = 0xC0010015;
constexpr NdisStatus kBufferTooShort = 0xC0010016;
constexpr NdisStatus kInvalidOid = 0xC0010017;
}  // namespace ndis

// NDIS results as the caller of a control code sees them.
NtStatus MapNdisStatus(NdisStatus status);

enum class BindingState : uint32_t { kIdle = 0, kOpening = 1, kFailed = 2, kActive = 4, kClosing = 8 };

constexpr uint32_t kPowerUnspecified = 0;
constexpr uint32_t kPowerD0 = 1;

constexpr size_t kReceiveQueueLimit = 20;
constexpr size_t kReceiveFrameLimit = 40;  // receive packets: 20, up to 20 more
constexpr size_t kSendPacketLimit = 400;   // send packets: 20, up to 380 more
constexpr uint32_t kLargestFrame = 65536;  // frames above this cannot be allocated
constexpr uint32_t kOpenPacketFilter =
    NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
constexpr Millis kBindWaitLimit{5000};
constexpr Millis kPowerWaitLimit{4500};
constexpr Millis kCloseIoWaitLimit{60000};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis Now() const = 0;
};

class SteadyClock : public Clock {
 public:
  Millis Now() const override;
};

// The adapters as the driver sees them. Calls return at once; a send or a data transfer that
// returns ndis::kPending is finished later through Driver::SendComplete or
// Driver::TransferDataComplete.
class AdapterPort {
 public:
  virtual ~AdapterPort() = default;
  virtual NdisStatus OpenAdapter(AdapterKey key) = 0;
  virtual void CloseAdapter(AdapterKey key) = 0;
  // *bytes: bytes written into out, at most out.size().
  virtual NdisStatus QueryInformation(AdapterKey key, uint32_t oid, std::span<uint8_t> out, uint32_t* bytes) = 0;
  virtual NdisStatus SetInformation(AdapterKey key, uint32_t oid, std::span<const uint8_t> data) = 0;
  virtual NdisStatus Send(AdapterKey key, uint64_t sendId, std::span<const uint8_t> frame) = 0;
  virtual void CancelSends(AdapterKey key, uint64_t cancelId) = 0;
  // Copies the data part (after the 14-byte header) of an indicated frame from offset.
  virtual NdisStatus TransferData(AdapterKey key, uint64_t transferId, uint32_t offset, std::span<uint8_t> dst,
                                  uint32_t* bytes) = 0;
  // Top byte of every send's cancel identifier.
  virtual uint8_t PartialCancelId() { return 1; }
};

struct Completion {
  HandleId handle = 0;
  uint32_t tag = 0;
  NtStatus status = 0;
  uint32_t information = 0;  // bytes returned, read or written
  Bytes data;                // output of a control code, or the frame of a read
};

using CompletionSink = std::function<void(Completion&&)>;

class Driver {
 public:
  Driver(AdapterPort& port, const Clock& clock, CompletionSink sink);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Adapter side.
  NdisStatus BindAdapter(AdapterKey key, std::u16string deviceName, std::u16string description);
  void UnbindAdapter(AdapterKey key);
  void BindsComplete();
  void SetPower(AdapterKey key, uint32_t deviceState);
  void IndicateStatus(AdapterKey key, NdisStatus status, std::span<const uint8_t> buffer);
  // Look-ahead path: header of 14 bytes, look-ahead data, size of the data part.
  NdisStatus IndicateReceive(AdapterKey key, std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                             uint32_t packetSize);
  // Packet path: the whole frame. Returns whether it was taken.
  bool IndicatePacket(AdapterKey key, std::span<const uint8_t> packet);
  void TransferDataComplete(uint64_t transferId, NdisStatus status, uint32_t bytes);
  void SendComplete(uint64_t sendId, NdisStatus status);

  // Device side: one handle per client.
  HandleId Create();
  void Cleanup(HandleId handle);  // the client is gone: release the adapter, cancel reads
  void Close(HandleId handle);
  void DeviceControl(HandleId handle, uint32_t tag, uint32_t code, std::span<const uint8_t> input,
                     uint32_t outputLength);
  void Read(HandleId handle, uint32_t tag, uint32_t length);
  void Write(HandleId handle, uint32_t tag, std::span<const uint8_t> frame, bool fromUserMode = true);
  // Cancels the handle's pending read, write or status request with this tag; tag 0: all of them.
  void Cancel(HandleId handle, uint32_t tag);

  // Timers (bind wait, power wait, close wait) run from here.
  std::optional<Millis> NextDeadline() const;
  void RunTimers();

  // State for the adapter layer and for tests.
  std::optional<BindingState> StateOf(AdapterKey key) const;
  bool IsOpen(AdapterKey key) const;
  size_t QueuedFrames(AdapterKey key) const;
  size_t PendingReads(AdapterKey key) const;
  size_t BindingCount() const { return bindings_.size(); }
  bool MediaDisconnected(AdapterKey key) const;

 private:
  struct Binding;
  struct Handle;
  struct PendingRead {
    HandleId handle;
    uint32_t tag;
    uint32_t length;
  };
  struct PendingWrite {
    std::shared_ptr<Binding> binding;
    HandleId handle;
    uint32_t tag;
    uint32_t length;
  };
  struct PendingTransfer {
    std::shared_ptr<Binding> binding;
    Bytes frame;
  };
  struct Waiter {
    HandleId handle;
    uint32_t tag;
    uint64_t timer;
  };

  using TimerKey = std::pair<Millis, uint64_t>;

  void Complete(HandleId handle, uint32_t tag, NtStatus status, uint32_t information = 0, Bytes data = {});
  Handle* FindHandle(HandleId handle);
  std::shared_ptr<Binding> FindBinding(AdapterKey key) const;
  std::shared_ptr<Binding> FindBindingByName(std::span<const uint8_t> nameBytes) const;

  void OpenAdapterControl(HandleId h, Handle& hd, uint32_t tag, std::span<const uint8_t> name);
  void FinishOpen(const std::shared_ptr<Binding>& b, HandleId h, uint32_t tag);
  void QueryOidControl(Handle& hd, HandleId h, uint32_t tag, Bytes& buf, uint32_t outLen);
  void GetBindingControl(HandleId h, uint32_t tag, Bytes& buf, size_t inLen, uint32_t outLen);
  void BindWaitControl(HandleId h, uint32_t tag);
  void SetOidControl(Handle& hd, HandleId h, uint32_t tag, std::span<const uint8_t> input);
  void WaitStatusControl(Handle& hd, HandleId h, uint32_t tag, uint32_t outLen);

  void ResumePowerWaiters(const std::shared_ptr<Binding>& b);
  void QueueFrame(const std::shared_ptr<Binding>& b, Bytes frame);
  void ServeReads(Binding& b);
  void CancelReads(Binding& b, std::optional<HandleId> handle, std::optional<uint32_t> tag);
  void CancelStatusRequest(Binding& b);
  void DropQueue(Binding& b);
  void Shutdown(const std::shared_ptr<Binding>& b);
  void FinishShutdown(const std::shared_ptr<Binding>& b);
  void RemoveBinding(const std::shared_ptr<Binding>& b);

  uint64_t AddTimer(Millis delay, std::function<void()> fn);
  void CancelTimer(uint64_t id);

  AdapterPort& port_;
  const Clock& clock_;
  CompletionSink sink_;
  std::vector<std::shared_ptr<Binding>> bindings_;  // in the order they were created
  std::map<HandleId, std::unique_ptr<Handle>> handles_;
  HandleId nextHandle_ = 1;
  bool bindsComplete_ = false;
  std::vector<Waiter> bindWaiters_;
  std::map<uint64_t, PendingWrite> writes_;
  std::map<uint64_t, PendingTransfer> transfers_;
  uint64_t sendCounter_ = 0;
  uint64_t transferCounter_ = 0;
  uint8_t partialCancelId_ = 0;
  std::map<TimerKey, std::function<void()>> timers_;
  std::map<uint64_t, Millis> timerDeadlines_;
  uint64_t nextTimer_ = 1;
};

}  // namespace lhdrv
