// The Linux serial core as a counter source: ports from /sys/class/tty, counters by
// TIOCGICOUNT and modem lines by TIOCMGET. A port is read only while another program holds it
// open: opening an idle port would start it and raise its DTR and RTS, which a monitor must
// never do to the device behind it.
#pragma once

#include "counter_source.hpp"

#include <sys/types.h>
#include <string>
#include <vector>

namespace lh::vexo2 {

struct TtyPort {
  std::string name;    // "COM3"
  std::string device;  // "/dev/ttyS2"
};

// The serial-core ports with a UART behind them (their "type" is not 0): ttyS<k> is COM<k+1>.
std::vector<TtyPort> DefaultTtyPorts(const std::string& sysClassTty = "/sys/class/tty");

// The character devices that some process holds open (as far as /proc shows them).
std::vector<dev_t> OpenCharDevices(const std::string& procRoot = "/proc");

class LinuxSerialSource : public CounterSource {
 public:
  explicit LinuxSerialSource(std::vector<TtyPort> ports, std::string procRoot = "/proc");
  // Succeeds when there is at least one port.
  bool Open() override;
  bool QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) override;
  StatsResult QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats, int* error) override;
  // The errno of the last read of port i (0 when it worked or the port was not open): a
  // driver without counters (a pty) answers TIOCGICOUNT with EINVAL or ENOTTY, and then only
  // its open flag is known.
  int PortError(std::size_t i) const { return i < errors_.size() ? errors_[i] : 0; }

 private:
  std::vector<TtyPort> ports_;
  std::string procRoot_;
  std::vector<int> errors_;
};

}  // namespace lh::vexo2
