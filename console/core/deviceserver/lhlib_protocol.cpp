/*
 * Looks up LHLib's exported functions by name in an opened library and passes the console's
 * device-server calls on to them. LoadLhLibEntryPoints fills a table of function pointers, and an
 * LhLibProtocol holds such a table in e_ for its lifetime. Each method tests its own pointer
 * before the call, so an absent export becomes a failed operation and not a jump through null.
 * Statuses from the library go back unchanged, except in SetDeviceIpInfo, which takes texts and
 * reduces the outcome to true or false.
 */
#include "core/deviceserver/lhlib_protocol.hpp"

#include <cstring>

#include <arpa/inet.h>
#include <dlfcn.h>

namespace lh::console {

// dlsym gives null for a name it cannot find, and *out is overwritten in full even when the result
// is false. The library has to stay open for as long as the pointers are in use.
bool LoadLhLibEntryPoints(void* library, LhLibEntryPoints* out) {
  LhLibEntryPoints e;
  e.macGetAllInfoForAllDevices =
      reinterpret_cast<decltype(e.macGetAllInfoForAllDevices)>(dlsym(library, "LHMacGetAllInfoForAllDevices"));
  e.macGetDeviceInfo = reinterpret_cast<decltype(e.macGetDeviceInfo)>(dlsym(library, "LHMacGetDeviceInfo"));
  e.macGetDeviceIpInfo = reinterpret_cast<decltype(e.macGetDeviceIpInfo)>(dlsym(library, "LHMacGetDeviceIpInfo"));
  e.ipGetDeviceInfo = reinterpret_cast<decltype(e.ipGetDeviceInfo)>(dlsym(library, "LHIpGetDeviceInfo"));
  e.macSetDeviceIpInfo = reinterpret_cast<decltype(e.macSetDeviceIpInfo)>(dlsym(library, "LHMacSetDeviceIpInfo"));
  e.macResetDevice = reinterpret_cast<decltype(e.macResetDevice)>(dlsym(library, "LHMacResetDevice"));
  e.ipResetDevice = reinterpret_cast<decltype(e.ipResetDevice)>(dlsym(library, "LHIpResetDevice"));
  e.ipSetDeviceBootTimeout =
      reinterpret_cast<decltype(e.ipSetDeviceBootTimeout)>(dlsym(library, "LHIpSetDeviceBootTimeout"));
  e.macLoadFirmwareFileToDevice =
      reinterpret_cast<decltype(e.macLoadFirmwareFileToDevice)>(dlsym(library, "LHMacLoadFirmwareFileToDevice"));
  e.ipLoadFirmwareFileToDevice =
      reinterpret_cast<decltype(e.ipLoadFirmwareFileToDevice)>(dlsym(library, "LHIpLoadFirmwareFileToDevice"));
  *out = e;
  // Four queries decide the result. A library without LHIpResetDevice, for one, still yields true,
  // and IpResetDevice then answers LH_STATUS_UNSUCCESSFUL.
  return e.macGetAllInfoForAllDevices && e.macGetDeviceInfo && e.macGetDeviceIpInfo && e.ipGetDeviceInfo;
}

lhlib::LhStatus LhLibProtocol::MacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                                          std::uint32_t* found, std::uint32_t flags) {
  // On this path neither records nor *found is written, so the caller must look at the status
  // before reading them.
  if (!e_.macGetAllInfoForAllDevices) return LH_STATUS_UNSUCCESSFUL;
  return e_.macGetAllInfoForAllDevices(version, records, count, found, flags);
}

lhlib::LhStatus LhLibProtocol::MacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                                std::uint32_t* received) {
  if (!e_.macGetDeviceInfo) return LH_STATUS_UNSUCCESSFUL;
  return e_.macGetDeviceInfo(mac, buffer, length, received);
}

lhlib::LhStatus LhLibProtocol::MacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored,
                                                  lhlib::IpInfo* current) {
  if (!e_.macGetDeviceIpInfo) return LH_STATUS_UNSUCCESSFUL;
  return e_.macGetDeviceIpInfo(mac, stored, current);
}

// buffer must have room for size bytes and size may not be negative, because it is converted to an
// unsigned length for the clearing below.
lhlib::LhStatus LhLibProtocol::IpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                               std::uint32_t* received) {
  if (!e_.ipGetDeviceInfo) return LH_STATUS_UNSUCCESSFUL;
  // The export does not tell how many bytes came; the buffer is zeroed so that the rest reads as 0.
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  const lhlib::LhStatus status = e_.ipGetDeviceInfo(address, buffer, size, nullptr);
  // This is the buffer size, set even when the call failed: a 532-byte buffer reports 532. Whether
  // there is a reply at all shows in the status.
  if (received) *received = static_cast<std::uint32_t>(size);
  return status;
}

bool LhLibProtocol::SetDeviceIpInfo(const std::string& mac, const std::string& ip, const std::string& mask,
                                    const std::string& gateway) {
  // The conversion can fail, so macBytes is tested below before it is dereferenced.
  const auto macBytes = MacTextToBytes(mac);
  lhlib::IpInfo info{};
  // inet_pton returns 1 only for a well-formed dotted quad and stores the four bytes in network
  // order. The tests stop at the first failure, so nothing is sent to the device unless all four
  // texts convert.
  if (!e_.macSetDeviceIpInfo || !macBytes || inet_pton(AF_INET, ip.c_str(), info.Address) != 1 ||
      inet_pton(AF_INET, mask.c_str(), info.Mask) != 1 || inet_pton(AF_INET, gateway.c_str(), info.Gateway) != 1)
    return false;
  return e_.macSetDeviceIpInfo(macBytes->data(), &info) == LH_STATUS_SUCCESS;
}

lhlib::LhStatus LhLibProtocol::MacResetDevice(const std::uint8_t* mac) {
  return e_.macResetDevice ? e_.macResetDevice(mac) : LH_STATUS_UNSUCCESSFUL;
}

lhlib::LhStatus LhLibProtocol::IpResetDevice(const std::uint8_t* address) {
  return e_.ipResetDevice ? e_.ipResetDevice(address) : LH_STATUS_UNSUCCESSFUL;
}

// Reaches the same export as SetDeviceIpInfo, but takes the binary MAC and record as they are and
// keeps the library's status for the caller.
lhlib::LhStatus LhLibProtocol::MacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* settings) {
  return e_.macSetDeviceIpInfo ? e_.macSetDeviceIpInfo(mac, settings) : LH_STATUS_UNSUCCESSFUL;
}

lhlib::LhStatus LhLibProtocol::IpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) {
  return e_.ipSetDeviceBootTimeout ? e_.ipSetDeviceBootTimeout(address, value) : LH_STATUS_UNSUCCESSFUL;
}

// The callback is handed to the library as it is; nothing here calls it, so without the export it
// never runs.
lhlib::LhStatus LhLibProtocol::MacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                                           lhlib::ProgressCallback callback) {
  return e_.macLoadFirmwareFileToDevice ? e_.macLoadFirmwareFileToDevice(mac, path, callback) : LH_STATUS_UNSUCCESSFUL;
}

lhlib::LhStatus LhLibProtocol::IpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                                          lhlib::ProgressCallback callback) {
  return e_.ipLoadFirmwareFileToDevice ? e_.ipLoadFirmwareFileToDevice(address, path, callback)
                                       : LH_STATUS_UNSUCCESSFUL;
}

}  // namespace lh::console
