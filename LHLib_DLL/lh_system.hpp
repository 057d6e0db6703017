// The real driver and host behind the shared library: lhdrvd's client, the monotonic clock,
// files, TCP sockets, and lhdrvctl for the service.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lh_driver.hpp"

namespace lhlib {

// Runs argv (argv[0] an absolute path) with no shell, standard input from /dev/null and
// standard output and error drained into nothing. True when it ended within limit (its exit
// code is not looked at); false when it could not be started or had to be killed.
bool RunHiddenCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// lhdrvctl beside the library file, else the installed one.
std::string ServiceControlPath();

std::unique_ptr<Host> MakeSystemHost();
std::unique_ptr<Driver> MakeSystemDriver();
// POSIX TCP sockets.
std::unique_ptr<Network> MakeSystemNetwork();

}  // namespace lhlib
