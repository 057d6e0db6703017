// LHLib's logic (lhlib::Library over the real service, lhlib::IpClient over real sockets,
// both with short waits) as the device-server layer's protocol; calls are serialised as the
// exports serialise them.
#pragma once

#include "core/deviceserver/device_server_discovery.hpp"
#include "lh_ip.hpp"
#include "lh_library.hpp"
#include "lh_system.hpp"

#include <cstring>
#include <mutex>

namespace lh::console::test {

// Answers the device-server layer's MAC and IP queries by forwarding them to the caller's library
// and to an IP client built on that library's host. One mutex covers both paths, so a slow IP
// query also holds up MAC queries from other threads. The library is only referenced and must
// outlive this object.
class LibraryProtocol : public DeviceServerProtocol {
 public:
  explicit LibraryProtocol(lhlib::Library& lib)
      : lib_(lib), ip_(*network_, lib.host(), lhlib::IpTimings{500, 1000, 10, 100}) {}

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
  lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                  std::uint32_t* received) override {
    std::lock_guard<std::mutex> g(m_);
    // The whole buffer is cleared before the query, so size must not be negative: the cast would
    // turn -1 into a huge length.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    // Reports the full buffer size before the outcome is known: with size 64 the caller reads 64
    // even if the query fails.
    if (received) *received = static_cast<std::uint32_t>(size);
    return ip_.GetDeviceInfo(address, buffer, size, nullptr);
  }

 private:
  lhlib::Library& lib_;
  // Must stay declared before ip_: members initialise in declaration order, and ip_'s initialiser
  // dereferences this pointer.
  std::unique_ptr<lhlib::Network> network_ = lhlib::MakeSystemNetwork();
  lhlib::IpClient ip_;
  std::mutex m_;
};

}  // namespace lh::console::test
