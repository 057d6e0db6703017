/*
 * Turns a port name into a device path: Resolve tries the COM form first, then takes an absolute
 * path as it stands and looks for its number in the table. The table has no lock, so Set must not
 * overlap lookups from other threads.
 */
#include "port_names.hpp"

#include <cctype>
#include <climits>

namespace nubi2 {

void PortNameTable::Set(int number, const std::string& devicePath) {
  if (devicePath.empty())
    paths_.erase(number);
  else
    paths_[number] = devicePath;
}

std::string PortNameTable::DevicePathOf(int number) const {
  if (number <= 0) return {};
  auto it = paths_.find(number);
  if (it != paths_.end()) return it->second;
  return "/dev/ttyS" + std::to_string(number - 1);
}

int ComNumberOf(const std::string& name) {
  // Thirteen characters are "COM" and ten digits, as many as INT_MAX has.
  if (name.size() < 4 || name.size() > 13) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  long long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
    if (n > INT_MAX) return 0;
  }
  return static_cast<int>(n);
}

std::optional<PortTarget> PortNameTable::Resolve(const std::string& name) const {
  if (int n = ComNumberOf(name); n > 0) return PortTarget{n, DevicePathOf(n)};
  if (name.size() > 1 && name[0] == '/' && name.find('\0') == std::string::npos) {
    PortTarget t{0, name};
    // Only paths given to Set are found; if several numbers share one, the highest wins, since the
    // map runs upwards.
    for (const auto& [n, path] : paths_)
      if (path == name) t.number = n;
    return t;
  }
  return std::nullopt;
}

PortNameTable& PortNameTable::Instance() {
  static PortNameTable table;
  return table;
}

}  // namespace nubi2
