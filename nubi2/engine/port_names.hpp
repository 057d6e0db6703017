// "COMn" port names and Linux devices: a table the user can set, /dev/ttyS(n-1) by default.
// A device path is accepted wherever a COM name is.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace nubi2 {

struct PortTarget {
  int number = 0;          // the COM number; 0 for a device path the table does not name
  std::string devicePath;  // what is opened
};

class PortNameTable {
 public:
  // Maps COM<number> to a device path; an empty path restores the default.
  void Set(int number, const std::string& devicePath);
  std::string DevicePathOf(int number) const;
  // "COM12" (any case) or an absolute device path; nullopt for anything else.
  std::optional<PortTarget> Resolve(const std::string& name) const;

  // The process-wide table the port windows use.
  static PortNameTable& Instance();

 private:
  std::map<int, std::string> paths_;
};

// The number of a "COMn" name (1 or more), or 0 when the text is no COM name.
int ComNumberOf(const std::string& name);

}  // namespace nubi2
