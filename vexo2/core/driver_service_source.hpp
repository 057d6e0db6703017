// Counter sources that reach a serial driver family through its device name: "\\.\name" is
// the SOCK_SEQPACKET socket `name` in the drivers' folder, served by the driver service (on
// this platform the stand-in in tools/devsim).
#pragma once

#include "counter_source.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lh::vexo2 {

// $LH_VEXO2_DRIVER_DIR when set, else "lanterhold-serial-drivers" in $XDG_RUNTIME_DIR (or /run).
std::string DefaultDriverDir();

class DriverConnection {
 public:
  explicit DriverConnection(std::string socketPath, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  ~DriverConnection();
  DriverConnection(const DriverConnection&) = delete;
  DriverConnection& operator=(const DriverConnection&) = delete;
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  // One control request; false and *error (a system error code or errno) on failure. When the
  // driver answers that the buffer is too small, *needed is the size it asks for.
  bool Request(std::uint32_t code, std::vector<std::uint8_t>* buffer, int* error, std::size_t* needed = nullptr);

 private:
  std::string path_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
};

// The device-server, serial card and virtual port drivers: commands 10 and 11.
class DriverServiceSource : public CounterSource {
 public:
  explicit DriverServiceSource(std::string socketPath);
  bool Open() override;
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) override;
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int* error) override;

 private:
  DriverConnection conn_;
  // Statistics entries asked for: more than the names when the driver has more ports.
  std::size_t statsEntries_ = 0;
};

// The newer card driver's WMI class, read as records from the same service.
class WmiServiceSource : public CounterSource {
 public:
  explicit WmiServiceSource(std::string socketPath);
  bool Open() override;
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) override;
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int* error) override;
  bool IsWmi() const override { return true; }

 private:
  bool Query(std::string* text, int* error);
  std::string path_;
};

}  // namespace lh::vexo2
