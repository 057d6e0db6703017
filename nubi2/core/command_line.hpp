// The terminal's command line, the Open Ports dialog's range of ports and its socket address,
// parsed without widgets. Every port named must lie in the port table (COM1 to COM256);
// anything else is answered with a message saying what was wrong.
#pragma once

#include "dcb.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubi2 {

// The ports the Open Ports dialog lists.
constexpr int kMaxComPort = 256;

struct CommandLine {
  bool help = false;  // "/?"
  bool fill = false;  // "/F<char>"
  char fillChar = 'H';
  bool maximize = false;    // "/MAX"
  bool namesPorts = false;  // the line begins with "COM"
  bool settings = false;    // "/P" gave settings; they are in dcb
  Dcb dcb;
  std::vector<int> ports;            // in the order named
  std::vector<std::string> devices;  // device paths named, as written, in order
  char arrange = 'V';                // 'C' cascade, 'H' horizontally, 'V' vertically
  // Nothing applied: " Invalid Parameter! ".
  bool invalid = false;
  // Parts that could not be used (a port outside the table, bad settings); empty when none.
  std::vector<std::string> errors;
};

// dcb is the default the "/P" settings change.
CommandLine ParseCommandLine(std::string_view line, const Dcb& dcb = DefaultDcb());

// "3-15,21,45,51-56,74": the numbers of the ports in order, or nullopt when the text is no
// range of ports in the table (empty, a trailing comma, "3-", a number outside 1 to 256).
std::optional<std::vector<int>> ParsePortRange(std::string_view text);

// Four decimal parts of at most three digits and 255 each ("192.168.001.005" is 192.168.1.5,
// leading zeros read as decimal); the address in host order. The Open Ports dialog and the
// connection of a TCP page read addresses with it alone.
std::optional<uint32_t> ParseDottedIpv4(std::string_view text);

// A device path stands wherever a COM name does: an absolute path below a folder
// ("/dev/ttyUSB0", "/dev/pts/3"), of at most 255 characters, without blanks or commas.
bool IsDevicePath(std::string_view text);

// The Open Ports dialog's range with device paths among its items: "3-5,/dev/ttyUSB0,9".
struct PortSelection {
  std::vector<int> ports;
  std::vector<std::string> devices;
  bool operator==(const PortSelection&) const = default;
};
std::optional<PortSelection> ParsePortSelection(std::string_view text);

// Dotted IPv4 address of a host (not a network or broadcast address), at most 15 characters.
bool IsValidSocketIp(std::string_view text);

// A decimal TCP port 1 to 65535 ("" and 0 are refused).
std::optional<int> ParseSocketPort(std::string_view text);

}  // namespace nubi2
