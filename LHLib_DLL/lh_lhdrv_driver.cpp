// The driver interface over lhdrvd's client library.
#include <new>

#include "lh_system.hpp"
#include "lhdrv_client.h"

namespace lhlib {
namespace {

// The library's own constants must equal the client's, because Control passes codes through
// untranslated and statuses are compared directly.
static_assert(kIoctlOpenAdapter == IOCTL_NDISIO_OPEN_ADAPTER);
static_assert(kIoctlQueryOid == IOCTL_NDISIO_QUERY_OID);
static_assert(kIoctlGetBinding == IOCTL_NDISIO_GET_BINDING);
static_assert(kIoctlBindWait == IOCTL_NDISIO_BIND_WAIT);
static_assert(kOid8023CurrentAddress == OID_802_3_CURRENT_ADDRESS);
static_assert(kDriverStatusPending == LHDRV_STATUS_PENDING);
static_assert(kDriverStatusDeviceBusy == LHDRV_STATUS_DEVICE_BUSY);
// PostRead builds the client's overlapped structure inside ReadOp::storage, so it must fit there
// in both size and alignment.
static_assert(sizeof(LhDrvOverlapped) <= sizeof(ReadOp::storage) && alignof(LhDrvOverlapped) <= alignof(ReadOp));

// Valid only after PostRead has constructed the object in op.storage.
LhDrvOverlapped* Overlapped(ReadOp& op) { return std::launder(reinterpret_cast<LhDrvOverlapped*>(op.storage)); }

ReadState StateOf(std::uint32_t status) {
  if (status == LHDRV_STATUS_PENDING) return ReadState::Pending;
  return status == LHDRV_STATUS_SUCCESS ? ReadState::Done : ReadState::Failed;
}

// Owns one client handle, from construction until the destructor closes it.
class LhdrvHandle : public DriverHandle {
 public:
  explicit LhdrvHandle(LhDrvHandle h) : h_(h) {}
  ~LhdrvHandle() override { LhDrvClose(h_); }

  std::uint32_t Control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                        std::uint32_t* bytes) override {
    // Empty spans go to the client as null pointers with length 0.
    return LhDrvDeviceIoControl(h_, code, input.empty() ? nullptr : input.data(),
                                static_cast<std::uint32_t>(input.size()), output.empty() ? nullptr : output.data(),
                                static_cast<std::uint32_t>(output.size()), bytes);
  }

  void Write(std::span<const std::uint8_t> frame) override {
    LhDrvOverlapped ov{};
    // The overlapped structure lives on this stack frame, so a pending write is waited for (last
    // argument 1) before returning. The outcome is not reported to the caller.
    if (LhDrvWrite(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), &ov) == LHDRV_STATUS_PENDING)
      LhDrvGetOverlappedResult(h_, &ov, nullptr, 1);
  }

  ReadState PostRead(ReadOp& op, std::span<std::uint8_t> buffer, std::uint32_t* bytes) override {
    // Each post starts from a fresh, zeroed structure. The op and the buffer must stay in place
    // until the read has ended, since a pending read still refers to them.
    LhDrvOverlapped* ov = new (op.storage) LhDrvOverlapped{};
    const std::uint32_t status = LhDrvRead(h_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), ov);
    *bytes = status == LHDRV_STATUS_SUCCESS ? ov->Information : 0;
    return StateOf(status);
  }

  ReadState PollRead(ReadOp& op, std::uint32_t* bytes) override {
    // The last argument 0 asks without blocking, so an unfinished read comes back as Pending.
    return StateOf(LhDrvGetOverlappedResult(h_, Overlapped(op), bytes, 0));
  }

  void CancelReads() override { LhDrvCancelIoWait(h_); }

  bool AwaitCompletions(std::uint32_t ms) override {
    const std::uint32_t st = LhDrvWaitForCompletion(h_, ms);
    // A broken connection never completes anything again: the caller idles out its wait.
    return st == LHDRV_STATUS_SUCCESS || st == LHDRV_STATUS_TIMEOUT;
  }

  ReadState PeekRead(ReadOp& op, std::uint32_t* bytes) override {
    LhDrvOverlapped* ov = Overlapped(op);
    // The acquire load pairs the status with the byte count: Information is read only once the
    // status is no longer pending. Unlike PollRead, this makes no call into the client.
    const std::uint32_t status = __atomic_load_n(&ov->Status, __ATOMIC_ACQUIRE);
    *bytes = status == LHDRV_STATUS_PENDING ? 0 : ov->Information;
    return StateOf(status);
  }

 private:
  LhDrvHandle h_;
};

class LhdrvDriver : public Driver {
 public:
  std::unique_ptr<DriverHandle> Open() override {
    LhDrvHandle h = LHDRV_INVALID_HANDLE;
    // The socket path comes from LHDRV_SOCKET, else the service's default.
    if (LhDrvOpen(nullptr, &h) != LHDRV_STATUS_SUCCESS) return nullptr;
    return std::make_unique<LhdrvHandle>(h);
  }
};

}  // namespace

std::unique_ptr<Driver> MakeSystemDriver() { return std::make_unique<LhdrvDriver>(); }

}  // namespace lhlib
