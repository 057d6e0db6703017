// Records and status values that cross LHLib's C interface. Fixed byte layouts: callers
// (the console) read them by offset, so every field is a byte or a byte array and the
// layout is pinned by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lhlib {

using LhStatus = std::uint32_t;

inline constexpr LhStatus LH_STATUS_SUCCESS = 0;
// The two for-all queries: at least one device answered.
inline constexpr LhStatus LH_STATUS_SOME_ANSWERED = 1;
inline constexpr LhStatus LH_STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr LhStatus LH_STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr LhStatus LH_STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
inline constexpr LhStatus LH_STATUS_DEVICE_DOES_NOT_EXIST = 0xC00000C0u;
inline constexpr LhStatus LH_STATUS_NOT_FOUND = 0xC0000225u;

// Version of the AllInfo layout below; the console refuses anything older.
inline constexpr int kAllInfoStructureVersion = 5;

// What a firmware load reports through its callback, on the caller's thread.
enum class ProgressCode : int {
  WaitForDevice = 1,  // the TCP loader has reset the device and waits for it
  SendImage = 2,      // the transfer starts
  ImageSent = 3,      // every chunk was taken; the device is told to start the image
  ResetDevice = 4,    // the device was found and is being reset
  Connect = 5,        // the adapter or the connection for the transfer is being opened
};

extern "C" {
// Takes a ProgressCode; may be null.
typedef void (*ProgressCallback)(int code);
}

inline void ReportProgress(ProgressCallback callback, ProgressCode code) {
  if (callback) callback(static_cast<int>(code));
}

// Largest firmware image either loader sends: far above any device's image, and it keeps
// every load address and file offset within 32 bits.
inline constexpr std::uint64_t kMaxFirmwareImageBytes = 16u * 1024 * 1024;

#pragma pack(push, 1)

// Address, mask and gateway, each four bytes in network order.
struct IpInfo {
  std::uint8_t Address[4];
  std::uint8_t Mask[4];
  std::uint8_t Gateway[4];
};

// The fixed fields of a device's identity reply, shared by both device records.
struct DeviceIdentity {
  std::uint8_t HubMac[6];
  std::uint8_t Flags;
  std::uint8_t ModelId[4];    // big-endian as received
  std::uint8_t ArchId;
  std::uint8_t NumPorts;
  std::uint8_t ProgramId[2];  // big-endian as received
  std::uint8_t BoardRev;
  std::uint8_t BootMajor;
  std::uint8_t BootMinor;
  std::uint8_t AppMajor;      // of application entry 0
  std::uint8_t AppMinor;
};

struct DeviceAndIpInfo {
  DeviceIdentity Id;
  std::uint8_t StoredValid;
  IpInfo Stored;
};

struct AllInfo {
  DeviceIdentity Id;
  std::uint8_t StoredValid;
  IpInfo Stored;
  std::uint8_t CurrentValid;
  IpInfo Current;
  char DeviceName[256];       // item type 1, always zero-terminated
  std::uint8_t HardwareLine;  // 1 marks the second hardware line
  std::uint8_t CapabilityFlags;
  std::uint8_t BootTimeout;
  std::uint8_t BootTimeoutPresent;
  std::uint8_t Item4;
  std::uint8_t Item5[4];
  std::uint8_t Item6[16];
  std::uint8_t Item7[6];
  std::uint8_t Item7Present;
};

#pragma pack(pop)

static_assert(sizeof(IpInfo) == 12);
static_assert(offsetof(IpInfo, Address) == 0);
static_assert(offsetof(IpInfo, Mask) == 4);
static_assert(offsetof(IpInfo, Gateway) == 8);

static_assert(sizeof(DeviceIdentity) == 20);
static_assert(offsetof(DeviceIdentity, HubMac) == 0);
static_assert(offsetof(DeviceIdentity, Flags) == 6);
static_assert(offsetof(DeviceIdentity, ModelId) == 7);
static_assert(offsetof(DeviceIdentity, ArchId) == 11);
static_assert(offsetof(DeviceIdentity, NumPorts) == 12);
static_assert(offsetof(DeviceIdentity, ProgramId) == 13);
static_assert(offsetof(DeviceIdentity, BoardRev) == 15);
static_assert(offsetof(DeviceIdentity, BootMajor) == 16);
static_assert(offsetof(DeviceIdentity, BootMinor) == 17);
static_assert(offsetof(DeviceIdentity, AppMajor) == 18);
static_assert(offsetof(DeviceIdentity, AppMinor) == 19);

static_assert(sizeof(DeviceAndIpInfo) == 33);
static_assert(offsetof(DeviceAndIpInfo, Id) == 0);
static_assert(offsetof(DeviceAndIpInfo, StoredValid) == 20);
static_assert(offsetof(DeviceAndIpInfo, Stored) == 21);

static_assert(sizeof(AllInfo) == 334);
static_assert(offsetof(AllInfo, Id) == 0);
static_assert(offsetof(AllInfo, StoredValid) == 20);
static_assert(offsetof(AllInfo, Stored) == 21);
static_assert(offsetof(AllInfo, Stored) + offsetof(IpInfo, Mask) == 25);
static_assert(offsetof(AllInfo, Stored) + offsetof(IpInfo, Gateway) == 29);
static_assert(offsetof(AllInfo, CurrentValid) == 33);
static_assert(offsetof(AllInfo, Current) == 34);
static_assert(offsetof(AllInfo, Current) + offsetof(IpInfo, Mask) == 38);
static_assert(offsetof(AllInfo, Current) + offsetof(IpInfo, Gateway) == 42);
static_assert(offsetof(AllInfo, DeviceName) == 46);
static_assert(offsetof(AllInfo, HardwareLine) == 302);
static_assert(offsetof(AllInfo, CapabilityFlags) == 303);
static_assert(offsetof(AllInfo, BootTimeout) == 304);
static_assert(offsetof(AllInfo, BootTimeoutPresent) == 305);
static_assert(offsetof(AllInfo, Item4) == 306);
static_assert(offsetof(AllInfo, Item5) == 307);
static_assert(offsetof(AllInfo, Item6) == 311);
static_assert(offsetof(AllInfo, Item7) == 327);
static_assert(offsetof(AllInfo, Item7Present) == 333);

}  // namespace lhlib
