// Stand-in for the maker's serial driver families that Vexo2 reads: simulated ports whose
// byte counts, errors and line states a test script sets through control commands, answered
// through the port request (commands 10 and 11) and, for the WMI family, as WMI records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lh::devsim {

struct SimPort {
  std::string name;
  // Wider than the driver's fields: each answer form keeps the low bits it has room for.
  std::uint64_t tx = 0, rx = 0, txPackets = 0, rxPackets = 0, overrun = 0, framing = 0, parity = 0;
  std::uint16_t flags = 0;
};

class DriverStandIn {
 public:
  // A family by its device name; wmi: it answers the WMI query instead of the port request.
  void AddFamily(const std::string& family, const std::vector<std::string>& ports, bool wmi);
  bool HasFamily(const std::string& family) const { return families_.count(family) != 0; }
  bool IsWmi(const std::string& family) const;
  // One message on the family's device; the reply message.
  std::vector<std::uint8_t> Handle(const std::string& family, const std::uint8_t* message, std::size_t size);
  // One control line; "ok ...", or "error: ..." when it was not understood.
  //   set PORT key=value...   tx rx txp rxp oerr ferr perr flags (decimal or 0x hex)
  //   add PORT key=value...   adds to the counts (the flags are set); PORT * is every port
  //   get PORT                the port's values as "key=value" words
  //   fail FAMILY CODE        every request fails with the system error CODE (0 ends it)
  //   wmi-empty FAMILY N      the next N WMI queries bring no instance
  std::string Control(const std::string& line);
  SimPort* Find(const std::string& port);

 private:
  struct Family {
    std::vector<SimPort> ports;
    bool wmi = false;
    std::uint32_t failCode = 0;
    int wmiEmpty = 0;
  };
  std::map<std::string, Family> families_;
};

}  // namespace lh::devsim
