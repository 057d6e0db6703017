// C++ names for the records and status values of LHLib's C interface (LHLib.h). Fixed byte
// layouts: callers (the console) read them by offset, so every field is a byte or a byte array
// and the layout is pinned by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LHLib.h"

namespace lhlib {

using LhStatus = ::LhStatus;

// Version of the AllInfo layout; the console refuses anything older.
inline constexpr int kAllInfoStructureVersion = LH_ALLINFO_STRUCTURE_VERSION;

// What a firmware load reports through its callback, on the caller's thread.
enum class ProgressCode : int {
  WaitForDevice = LH_PROGRESS_WAIT_FOR_DEVICE,
  SendImage = LH_PROGRESS_SEND_IMAGE,
  ImageSent = LH_PROGRESS_IMAGE_SENT,
  ResetDevice = LH_PROGRESS_RESET_DEVICE,
  Connect = LH_PROGRESS_CONNECT,
};

// Takes a ProgressCode; may be null.
using ProgressCallback = ::LhProgressCallback;

inline void ReportProgress(ProgressCallback callback, ProgressCode code) {
  if (callback) callback(static_cast<int>(code));
}

// Largest firmware image either loader sends: far above any device's image, and it keeps
// every load address and file offset within 32 bits.
inline constexpr std::uint64_t kMaxFirmwareImageBytes = 16u * 1024 * 1024;

using IpInfo = ::LhIpInfo;
using DeviceIdentity = ::LhDeviceIdentity;
using DeviceAndIpInfo = ::LhDeviceAndIpInfo;
using AllInfo = ::LhAllInfo;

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
