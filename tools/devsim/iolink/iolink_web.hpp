// The IO-Link masters' web API as the simulator stands it in: configuration and status texts
// in the masters' JSON-like form with "//" comment lines, configuration writes kept so they
// can be read back, the locator state, factory reset, firmware uploads recorded by size and
// digest, and the faults a test asks for (an HTML error page, an empty reply). Pure code:
// iolinksim.cpp serves it over HTTP and HTTPS.
#pragma once

#include "iolink_sim.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace devsim::iolink {

struct WebReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
};

struct FirmwareUpload {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // hex
};

struct WebMaster {
  std::string id;
  std::string config;         // what GET /api/config/data gives
  std::string defaultConfig;  // what /api/config/clear restores
  std::string statusHead;     // the status text without the live values
  bool locator = false;
  int clears = 0;
  int configWrites = 0;
  std::vector<FirmwareUpload> firmware;
  std::string fault;        // "", "html" or "empty"
  std::string faultPath;    // the only path the fault applies to; "" every path
  std::string faultMethod;  // the only method the fault applies to; "" every method
};

// The largest configuration body a master takes.
inline constexpr std::size_t kMaxConfigBody = 1u << 20;

class WebApi {
 public:
  // One master, served at its current address.
  void Add(const Master& master);
  bool Serves(const std::string& address) const;

  // A request to the master at address: verb and path as sent, body for configuration
  // writes and the locator (firmware bodies go through Firmware, which the server streams).
  WebReply Handle(const std::string& address, const std::string& method, const std::string& path,
                  const std::string& body);
  // A firmware body of size bytes with its SHA-256 digest has arrived.
  WebReply Firmware(const std::string& address, const std::string& path, std::uint64_t size, const std::string& sha256);
  // The master's state, for tests.
  bool Snapshot(const std::string& address, WebMaster* out) const;
  static bool IsFirmwarePath(const std::string& path);

 private:
  // A fault reply when the master is set to fail this path.
  static bool Faulted(const WebMaster& m, const std::string& method, const std::string& path, WebReply* reply);

  mutable std::mutex mutex_;
  std::map<std::string, WebMaster> byAddress_;
};

}  // namespace devsim::iolink
