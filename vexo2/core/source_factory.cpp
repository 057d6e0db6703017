/*
 * Chooses a counter source for a driver family by testing at call time what the system offers: a
 * socket with the device's name in the driver directory comes first, then the given serial ports
 * for the serial card family, and last an object that refuses every request.
 */
#include "source_factory.hpp"

#include "driver_service_source.hpp"

#include <sys/stat.h>

namespace lh::vexo2 {
namespace {

// A family without a driver: it never opens, so its collector stays inactive.
class AbsentSource : public CounterSource {
 public:
  explicit AbsentSource(bool wmi) : wmi_(wmi) {}
  bool Open() override { return false; }
  bool QueryNames(std::size_t, std::vector<std::string>*, int*) override { return false; }
  StatsResult QueryStats(const std::vector<std::string>&, std::vector<RawPortStats>*, int*) override {
    return StatsResult::Failed;
  }
  bool IsWmi() const override { return wmi_; }

 private:
  bool wmi_;
};

// stat() follows symbolic links, so a link to a socket counts as one; a path that cannot be read
// gives false.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::unique_ptr<CounterSource> MakeSystemSource(const FamilyInfo& family, const std::string& deviceName,
                                                const std::string& driverDir, const std::vector<TtyPort>& ttyPorts) {
  const std::string path = driverDir + "/" + deviceName;
  const bool wmi = family.family == Family::Wmi;
  if (IsSocket(path)) {
    if (wmi) return std::make_unique<WmiServiceSource>(path);
    return std::make_unique<DriverServiceSource>(path);
  }
  // With no ports to read, the serial card family ends in AbsentSource as well.
  if (family.family == Family::SerialCard && !ttyPorts.empty()) return std::make_unique<LinuxSerialSource>(ttyPorts);
  return std::make_unique<AbsentSource>(wmi);
}

SourceFactory SystemSourceFactory() {
  // The directory and the port list are taken once, when the factory is made; the socket test runs
  // again on each call.
  return [dir = DefaultDriverDir(), ports = DefaultTtyPorts()](const FamilyInfo& family, const std::string& name) {
    return MakeSystemSource(family, name, dir, ports);
  };
}

}  // namespace lh::vexo2
