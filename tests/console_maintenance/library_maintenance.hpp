// LHLib's logic (the library over the real service, the TCP client over real sockets) as the
// maintenance layer's protocol, with the test's own layer-2 waits; calls are serialised as the
// exports serialise them.
#pragma once

#include "core/deviceserver/device_server_maintenance.hpp"
#include "lh_ip.hpp"
#include "lh_library.hpp"
#include "lh_system.hpp"

#include <memory>
#include <mutex>

namespace lh::console::test {

inline lhlib::Timings FastLayer2() {
  lhlib::Timings t{100, 200, 30, 300};
  t.resetSettleMs = 150;
  t.silentPauseMs = 100;
  t.pollPauseMs = 100;
  t.bootAckMs = 300;
  return t;
}

class LibraryMaintenance : public DeviceServerMaintenanceProtocol {
 public:
  explicit LibraryMaintenance(lhlib::Library& lib) : lib_(lib), ip_(*network_, lib.host(), {1000, 1000, 10, 300}) {}
  lhlib::LhStatus MacResetDevice(const std::uint8_t* mac) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.ResetDevice(mac);
  }
  lhlib::LhStatus IpResetDevice(const std::uint8_t* address) override {
    std::lock_guard<std::mutex> g(m_);
    return ip_.ResetDevice(address);
  }
  lhlib::LhStatus MacSetDeviceIpInfo(const std::uint8_t* mac, const lhlib::IpInfo* settings) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.SetDeviceIpInfo(mac, settings);
  }
  lhlib::LhStatus IpSetDeviceBootTimeout(const std::uint8_t* address, std::uint32_t value) override {
    std::lock_guard<std::mutex> g(m_);
    return ip_.SetDeviceBootTimeout(address, value);
  }
  lhlib::LhStatus MacLoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path,
                                              lhlib::ProgressCallback callback) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.LoadFirmwareFileToDevice(mac, path, callback);
  }
  lhlib::LhStatus IpLoadFirmwareFileToDevice(const std::uint8_t* address, const char* path,
                                             lhlib::ProgressCallback callback) override {
    std::lock_guard<std::mutex> g(m_);
    return ip_.LoadFirmwareFileToDevice(address, path, callback);
  }
  // What the device's TCP side reports as its boot loader time-out, read the same way.
  lhlib::LhStatus IpGetDeviceBootTimeout(const std::uint8_t* address, std::uint8_t* value) {
    std::lock_guard<std::mutex> g(m_);
    return ip_.GetDeviceBootTimeout(address, value);
  }

 private:
  lhlib::Library& lib_;
  std::unique_ptr<lhlib::Network> network_ = lhlib::MakeSystemNetwork();
  lhlib::IpClient ip_;
  std::mutex m_;
};

}  // namespace lh::console::test
