/*
 * Reads port state and counters straight from the Linux serial core. Ports are found in sysfs and
 * given COM names; each poll then scans the process table for character devices in use and opens
 * only the ports found there, to read modem lines and interrupt counters. Ports not in use are
 * marked closed without being opened. The last error of each port is kept in a list parallel to
 * the port list, and a failing port doesn't fail the whole poll.
 */
#include "linux_serial_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::vexo2 {

// An unreadable folder gives an empty list, not an exception, because the iterator reports through
// ec.
std::vector<TtyPort> DefaultTtyPorts(const std::string& sysClassTty) {
  std::vector<std::pair<int, TtyPort>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, ec)) {
    const std::string base = entry.path().filename().string();
    // Accepts "ttyS" followed by digits alone: "ttyS0" passes, while "ttyS" and "ttyS0a" don't.
    if (base.rfind("ttyS", 0) != 0 || base.size() == 4 ||
        !std::all_of(base.begin() + 4, base.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream typeFile(entry.path() / "type");
    int type = 0;
    // The kernel lists serial slots that have no hardware behind them; these have type 0 and are
    // left out.
    if (!(typeFile >> type) || type == 0) continue;
    const int index = std::atoi(base.c_str() + 4);
    // COM numbers start at 1, so ttyS0 becomes COM1.
    found.push_back({index, {"COM" + std::to_string(index + 1), "/dev/" + base}});
  }
  // Directory order is arbitrary, and sorting by number places ttyS2 before ttyS10, which a sort
  // by name would not.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TtyPort> ports;
  for (auto& f : found) ports.push_back(std::move(f.second));
  return ports;
}

// Processes whose fd folder can't be read contribute nothing, so their ports look unused. The
// result is sorted and free of duplicates; QueryStats depends on that order for its binary search.
std::vector<dev_t> OpenCharDevices(const std::string& procRoot) {
  std::vector<dev_t> devices;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator(procRoot, ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fdErr;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdErr)) {
      struct stat st {};
      // stat follows the link in the fd folder to the device itself; descriptors that vanish
      // during the scan are skipped.
      if (::stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode)) devices.push_back(st.st_rdev);
    }
  }
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return devices;
}

// errors_ takes its size from ports_, so ports_ must be declared before it in the class.
LinuxSerialSource::LinuxSerialSource(std::vector<TtyPort> ports, std::string procRoot)
    : ports_(std::move(ports)), procRoot_(std::move(procRoot)), errors_(ports_.size(), 0) {}

bool LinuxSerialSource::Open() { return !ports_.empty(); }

bool LinuxSerialSource::QueryNames(std::size_t maxNames, std::vector<std::string>* names, int*) {
  names->clear();
  for (const TtyPort& p : ports_) {
    if (names->size() >= maxNames) break;
    if (!p.name.empty() && p.name.size() <= kPortNameMax) names->push_back(p.name);
  }
  return true;
}

StatsResult LinuxSerialSource::QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats,
                                          int*) {
  // Taken before this poll opens a port, so its own descriptors don't make a port look used.
  const std::vector<dev_t> held = OpenCharDevices(procRoot_);
  stats->resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto port = std::find_if(ports_.begin(), ports_.end(), [&](const TtyPort& p) { return p.name == names[i]; });
    // The index into ports_ can differ from i, since QueryNames leaves out names that are empty or
    // too long.
    const std::size_t slot = static_cast<std::size_t>(port - ports_.begin());
    if (port == ports_.end()) continue;
    RawPortStats& raw = (*stats)[i];
    errors_[slot] = 0;
    struct stat st {};
    if (::stat(port->device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        !std::binary_search(held.begin(), held.end(), st.st_rdev)) {
      raw.StatusFlags = 0;  // closed: nothing counts while no one uses the port
      continue;
    }
    // Set before the attempt, so a refused open still shows the port as open, without line states.
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    raw.StatusFlags = kFlagOpen;
    // A port its program holds in exclusive mode refuses a second open (EBUSY): it stays open
    // with its last counts.
    const int fd = ::open(port->device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      errors_[slot] = errno;
      continue;
    }
    std::uint16_t flags = kFlagOpen;
    int lines = 0;
    // If the lines can't be read, the port is reported with the open flag alone.
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
      if (lines & TIOCM_CTS) flags |= kFlagCts;
      if (lines & TIOCM_DSR) flags |= kFlagDsr;
      if (lines & TIOCM_CAR) flags |= kFlagCd;
      if (lines & TIOCM_RTS) flags |= kFlagRts;
      if (lines & TIOCM_DTR) flags |= kFlagDtr;
    }
    raw.StatusFlags = flags;
    serial_icounter_struct ic{};
    // A driver without these counters leaves the previous counts in place and its error code in
    // errors_.
    if (::ioctl(fd, TIOCGICOUNT, &ic) == 0) {
      raw.TxTotalRaw = static_cast<std::uint32_t>(ic.tx);
      raw.RxTotalRaw = static_cast<std::uint32_t>(ic.rx);
      raw.FramingErrorsRaw = static_cast<std::uint16_t>(ic.frame);
      raw.ParityErrorsRaw = static_cast<std::uint16_t>(ic.parity);
      raw.OverrunErrorsRaw = static_cast<std::uint16_t>(ic.overrun + ic.buf_overrun);
    } else {
      errors_[slot] = errno;
    }
    ::close(fd);
  }
  return StatsResult::Ok;
}

}  // namespace lh::vexo2
