// What the library needs of the raw-frame driver and of the system, as small interfaces:
// the shared library plugs in lhdrvd's client and the real clock, tests plug in fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lhlib {

// Control codes of the driver's device and the status values the library looks at.
inline constexpr std::uint32_t kIoctlOpenAdapter = 0x0012C800u;
inline constexpr std::uint32_t kIoctlQueryOid = 0x0012C804u;
inline constexpr std::uint32_t kIoctlGetBinding = 0x0012C80Cu;
inline constexpr std::uint32_t kIoctlBindWait = 0x0012C810u;
inline constexpr std::uint32_t kOid8023CurrentAddress = 0x01010102u;
inline constexpr std::uint32_t kDriverStatusPending = 0x00000103u;
inline constexpr std::uint32_t kDriverStatusDeviceBusy = 0x80000011u;
// Success and informational values (the bind wait's time-out 0x102 is one).
inline bool DriverSuccess(std::uint32_t status) { return static_cast<std::int32_t>(status) >= 0; }

// Book-keeping of one posted read. It lives in a receive slot; the driver layer keeps in it
// what it needs until the read has completed or its handle is closed.
struct ReadOp {
  alignas(8) unsigned char storage[32];
};

enum class ReadState { Pending, Done, Failed };

// One open handle on the driver's device. Destroying it closes the handle, which cancels
// every read still posted on it; their ReadOps and buffers are never touched again.
class DriverHandle {
 public:
  virtual ~DriverHandle() = default;
  // A synchronous control code; *bytes gets the output length.
  virtual std::uint32_t Control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                std::uint32_t* bytes) = 0;
  // Writes one whole frame and waits for the write to end; its outcome is not reported.
  virtual void Write(std::span<const std::uint8_t> frame) = 0;
  // Posts a read of one frame into buffer. Done (with *bytes) when it completed at once.
  virtual ReadState PostRead(ReadOp& op, std::span<std::uint8_t> buffer, std::uint32_t* bytes) = 0;
  // Whether a posted read has completed, without waiting. A failed read stays Failed.
  virtual ReadState PollRead(ReadOp& op, std::uint32_t* bytes) = 0;
  // Cancels every read posted on this handle and waits until all of them have completed.
  virtual void CancelReads() = 0;
  // Takes every completion that has arrived on the handle; when none has, waits up to ms for
  // one. False when the handle cannot wait (the caller then idles). Afterwards PeekRead tells
  // each read's state without going to the driver.
  virtual bool AwaitCompletions(std::uint32_t ms) {
    (void)ms;
    return false;
  }
  // A read's state as of the last AwaitCompletions.
  virtual ReadState PeekRead(ReadOp& op, std::uint32_t* bytes) { return PollRead(op, bytes); }
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens the driver's device; null when it cannot be opened.
  virtual std::unique_ptr<DriverHandle> Open() = 0;
};

// A file opened for reading (a firmware image).
class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // The file's size; false when it cannot be read (or the file is no regular file).
  virtual bool Size(std::uint64_t* size) = 0;
  // Up to buffer.size() bytes; 0 at the end of the file, -1 on failure.
  virtual std::int64_t Read(std::span<std::uint8_t> buffer) = 0;
};

// Time, files and the driver service.
class Host {
 public:
  virtual ~Host() = default;
  // A millisecond tick that only goes forward.
  virtual std::uint64_t NowMs() = 0;
  virtual void WaitMs(std::uint32_t ms) = 0;
  // A short breath between two looks at the receive ring.
  virtual void Idle() = 0;
  // Runs the driver service's start or stop command; true when it ran to its end.
  virtual bool RunServiceCommand(bool start) = 0;
  // Opens a file for reading; null, with the system's error code in *error, when it cannot.
  virtual std::unique_ptr<ReadFile> OpenRead(const char* path, int* error) = 0;
};

enum class NetResult { Ok, Closed, TimedOut, Failed };

// One TCP connection. Each call waits at most timeoutMs and may move fewer bytes than
// offered or asked; the library loops.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;  // closes the connection
  // Ok with *sent > 0, or TimedOut when nothing could be sent in time.
  virtual NetResult Send(std::span<const std::uint8_t> data, std::uint32_t timeoutMs, std::size_t* sent) = 0;
  // Ok with *got > 0; Closed when the peer ended the stream.
  virtual NetResult Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs, std::size_t* got) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // Connects to an IPv4 address (4 bytes, network order) within timeoutMs; null on failure.
  virtual std::unique_ptr<TcpConnection> Connect(const std::uint8_t* address, std::uint16_t port,
                                                 std::uint32_t timeoutMs) = 0;
};

}  // namespace lhlib
