// The one Library object over the real driver and host, and the C exports over it. The
// load hooks that make it are in lh_load.cpp.
#include "LHLib.h"

#include "lh_instance.hpp"
#include "lh_system.hpp"

namespace lhlib {
namespace {

// Declaration order matters: library and ip are built from the three objects above them, which
// must exist first, and destruction in reverse order takes those three away last.
struct Loaded {
  std::unique_ptr<Host> host = MakeSystemHost();
  std::unique_ptr<Driver> driver = MakeSystemDriver();
  std::unique_ptr<Network> network = MakeSystemNetwork();
  Library library{*driver, *host};
  IpClient ip{*network, *host};
};

Loaded* g_loaded = nullptr;

// Runs f on the Library with the call lock held from start to end. CallIp takes the same lock, so
// an export of one family waits for one of the other. With no library loaded f does not run and
// the result is LH_STATUS_UNSUCCESSFUL.
template <typename F>
LhStatus Call(F f) {
  std::lock_guard<std::mutex> lock(CallLock());
  Library* lib = TheLibrary();
  return lib ? f(*lib) : LH_STATUS_UNSUCCESSFUL;
}

template <typename F>
LhStatus CallIp(F f) {
  std::lock_guard<std::mutex> lock(CallLock());
  IpClient* ip = TheIpClient();
  return ip ? f(*ip) : LH_STATUS_UNSUCCESSFUL;
}

}  // namespace

// Neither this nor UnloadLibrary takes the call lock itself. Loads and unloads must alternate,
// since a second load would overwrite the only pointer to the first object.
void LoadLibrary() {
  g_loaded = new Loaded;
  g_loaded->library.Init();
}

void UnloadLibrary() {
  if (!g_loaded) return;
  // Fini comes before the delete, while the driver and host that the library was built from still
  // exist.
  g_loaded->library.Fini();
  delete g_loaded;
  g_loaded = nullptr;
}

// Null when kLoadHooks is false, even with an object loaded, so the exports that go through Call
// then fail with LH_STATUS_UNSUCCESSFUL.
Library* TheLibrary() { return kLoadHooks && g_loaded ? &g_loaded->library : nullptr; }

IpClient* TheIpClient() { return kLoadHooks && g_loaded ? &g_loaded->ip : nullptr; }

// A local static is built on first use, so the lock exists even for a call made while other static
// objects are still being set up.
std::mutex& CallLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace lhlib

using namespace lhlib;

LHLIB_API LhStatus LHMacGetAllInfoForAllDevices(int version, AllInfo* records, std::uint32_t count,
                                                std::uint32_t* found, std::uint32_t flags) {
  return Call([&](Library& l) { return l.GetAllInfoForAllDevices(version, records, count, found, flags); });
}

LHLIB_API LhStatus LHMacGetDeviceAndIpInfoForAllDevices(DeviceAndIpInfo* records, std::uint32_t count,
                                                        std::uint32_t* found, std::uint32_t flags) {
  return Call([&](Library& l) { return l.GetDeviceAndIpInfoForAllDevices(records, count, found, flags); });
}

LHLIB_API LhStatus LHMacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                      std::uint32_t* received) {
  return Call([&](Library& l) { return l.GetDeviceInfo(mac, buffer, length, received); });
}

LHLIB_API LhStatus LHMacGetDeviceIpInfo(const std::uint8_t* mac, IpInfo* stored, IpInfo* current) {
  return Call([&](Library& l) { return l.GetDeviceIpInfo(mac, stored, current); });
}

LHLIB_API LhStatus LHMacSetDeviceIpInfo(const std::uint8_t* mac, const IpInfo* settings) {
  return Call([&](Library& l) { return l.SetDeviceIpInfo(mac, settings); });
}

LHLIB_API LhStatus LHMacResetDevice(const std::uint8_t* mac) {
  return Call([&](Library& l) { return l.ResetDevice(mac); });
}

LHLIB_API LhStatus LHMacGetDeviceMacList(std::uint8_t (*macs)[6], std::uint32_t count, std::uint32_t* found) {
  return Call([&](Library& l) { return l.GetDeviceMacList(macs, count, found); });
}

// The callback must not call an export that takes the lock: it runs on this thread inside Call,
// and the mutex is not recursive.
LHLIB_API LhStatus LHMacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path, ProgressCallback callback) {
  return Call([&](Library& l) { return l.LoadFirmwareFileToDevice(mac, path, callback); });
}

LHLIB_API LhStatus LHIpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size, void* reserved) {
  return CallIp([&](IpClient& ip) { return ip.GetDeviceInfo(address, buffer, size, reserved); });
}

LHLIB_API LhStatus LHIpResetDevice(const std::uint8_t* address) {
  return CallIp([&](IpClient& ip) { return ip.ResetDevice(address); });
}

LHLIB_API LhStatus LHIpGetDeviceBootTimeout(const std::uint8_t* address, std::uint8_t* value) {
  return CallIp([&](IpClient& ip) { return ip.GetDeviceBootTimeout(address, value); });
}

LHLIB_API LhStatus LHIpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) {
  return CallIp([&](IpClient& ip) { return ip.SetDeviceBootTimeout(address, value); });
}

LHLIB_API LhStatus LHIpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                                ProgressCallback callback) {
  return CallIp([&](IpClient& ip) { return ip.LoadFirmwareFileToDevice(address, path, callback); });
}

LHLIB_API LhStatus LHMacSetDefaultNicIndex(std::uint32_t index) {
  return Call([&](Library& l) { return l.SetDefaultNicIndex(index); });
}

// Takes no lock and needs no loaded library, so a caller can compare layouts before anything else.
LHLIB_API int LHMacGetCurrentAllInfoStructureVersion(void) { return Library::CurrentAllInfoStructureVersion(); }

// The comparison with 1 must come before the narrowing: without a library Call returns 0xC0000001,
// whose low byte is 1 and would pass for success. Compared whole, it gives 0.
LHLIB_API std::uint8_t LHStartProtocolDriver(void) {
  return Call([](Library& l) -> LhStatus { return l.StartProtocolDriver() ? 1 : 0; }) == 1 ? 1 : 0;
}

LHLIB_API std::uint8_t LHStopProtocolDriver(void) {
  return Call([](Library& l) -> LhStatus { return l.StopProtocolDriver() ? 1 : 0; }) == 1 ? 1 : 0;
}
