// LHLib's layer-2 logic (lhlib::Library over the real service, with short waits) as the
// device-server layer's protocol; calls are serialised as the exports serialise them.
#pragma once

#include "device_server_discovery.hpp"
#include "lh_library.hpp"

#include <mutex>

namespace lh::console::test {

class LibraryProtocol : public DeviceServerProtocol {
 public:
  explicit LibraryProtocol(lhlib::Library& lib) : lib_(lib) {}

  lhlib::LhStatus MacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                             std::uint32_t* found, std::uint32_t flags) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.GetAllInfoForAllDevices(version, records, count, found, flags);
  }
  lhlib::LhStatus MacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                   std::uint32_t* received) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.GetDeviceInfo(mac, buffer, length, received);
  }
  lhlib::LhStatus MacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored, lhlib::IpInfo* current) override {
    std::lock_guard<std::mutex> g(m_);
    return lib_.GetDeviceIpInfo(mac, stored, current);
  }
  // The TCP side comes with the library's TCP exports.
  lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t*, std::uint8_t*, int, std::uint32_t*) override {
    return lhlib::LH_STATUS_UNSUCCESSFUL;
  }

 private:
  lhlib::Library& lib_;
  std::mutex m_;
};

}  // namespace lh::console::test
