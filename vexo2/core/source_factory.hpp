// Which counter source reads each driver family on this system: the driver service's socket
// for the family's device name when the service offers it; otherwise the serial card family
// reads the Linux serial core (the machine's own UARTs), and the other families stay inactive.
#pragma once

#include "collector_set.hpp"
#include "linux_serial_source.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lh::vexo2 {

std::unique_ptr<CounterSource> MakeSystemSource(const FamilyInfo& family, const std::string& deviceName,
                                                const std::string& driverDir, const std::vector<TtyPort>& ttyPorts);

// MakeSystemSource over DefaultDriverDir() and DefaultTtyPorts().
SourceFactory SystemSourceFactory();

}  // namespace lh::vexo2
