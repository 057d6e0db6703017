// Where the service keeps its socket and pid file, shared by lhdrvd and lhdrvctl.
#pragma once

#include "lhdrv_ioctl.h"

#include <cstdlib>
#include <string>

namespace lhdrv {

constexpr const char* kDefaultPidFile = "/run/lhdrv/lhdrvd.pid";
constexpr const char* kPidFileEnv = "LHDRV_PIDFILE";
constexpr const char* kDefaultGroup = "lhdrv";
constexpr const char* kGroupEnv = "LHDRV_GROUP";

inline std::string FromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

inline std::string SocketPath() { return FromEnv(LHDRV_SOCKET_ENV, LHDRV_DEFAULT_SOCKET); }
inline std::string PidFilePath() { return FromEnv(kPidFileEnv, kDefaultPidFile); }
inline std::string GroupName() { return FromEnv(kGroupEnv, kDefaultGroup); }

}  // namespace lhdrv
