// Public interface of libLHLib.so: C exports over the fixed-layout records of lh_records.hpp.
// Calls must not overlap; each returns a status value of lh_records.hpp unless said otherwise.
#pragma once

#include <cstdint>

#include "lh_records.hpp"

#define LHLIB_API extern "C" __attribute__((visibility("default")))

// Every device on every adapter, with its IP settings. flags: 0x01 family members only,
// 0x02 no IP settings, 0x04 second hardware line only, 0x08 no second hardware line,
// 0x10 current settings only, 0x20 the outside firm's devices only. 1 when any answered.
LHLIB_API lhlib::LhStatus LHMacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                                       std::uint32_t* found, std::uint32_t flags);
LHLIB_API lhlib::LhStatus LHMacGetDeviceAndIpInfoForAllDevices(lhlib::DeviceAndIpInfo* records,
                                                               std::uint32_t count, std::uint32_t* found,
                                                               std::uint32_t flags);
// The identity reply of one device from its data on (frame offset 20 = buffer offset 0).
LHLIB_API lhlib::LhStatus LHMacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                             std::uint32_t* received);
LHLIB_API lhlib::LhStatus LHMacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored,
                                               lhlib::IpInfo* current);
LHLIB_API lhlib::LhStatus LHMacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* settings);
// A null or broadcast MAC resets every device.
LHLIB_API lhlib::LhStatus LHMacResetDevice(const std::uint8_t* mac);
LHLIB_API lhlib::LhStatus LHMacGetDeviceMacList(std::uint8_t (*macs)[6], std::uint32_t count, std::uint32_t* found);
// Loads a firmware image file into one device over layer 2; 0 or 0xC0000001. callback may be null.
LHLIB_API lhlib::LhStatus LHMacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                                        lhlib::ProgressCallback callback);

// Device servers over TCP port 4606. address: 4 bytes, network order.
// The information reply, up to size bytes (at most 532); the count is not reported.
LHLIB_API lhlib::LhStatus LHIpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                            void* reserved);
LHLIB_API lhlib::LhStatus LHIpResetDevice(const std::uint8_t* address);
LHLIB_API lhlib::LhStatus LHIpGetDeviceBootTimeout(const std::uint8_t* address, std::uint8_t* value);
// The low byte of value is sent.
LHLIB_API lhlib::LhStatus LHIpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value);
// 0, 0xC0000001, 0xC000009A, or the system's error code when the file cannot be opened.
LHLIB_API lhlib::LhStatus LHIpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                                       lhlib::ProgressCallback callback);
// 0xFFFFFFFF clears the default adapter.
LHLIB_API lhlib::LhStatus LHMacSetDefaultNicIndex(std::uint32_t index);
LHLIB_API int LHMacGetCurrentAllInfoStructureVersion(void);
// 1 when the service command ran to its end, 0 when it could not be run.
LHLIB_API std::uint8_t LHStartProtocolDriver(void);
LHLIB_API std::uint8_t LHStopProtocolDriver(void);
