// The four exports: each builds its request once, sends it on every local IPv4 address
// through the UDP exchange and reads the replies that come back on that address's socket.
#include "JXLib.h"

#include "jx_library.hpp"
#include "jx_protocol.hpp"
#include "udp_exchange.hpp"

#include <arpa/inet.h>
#include <unistd.h>
#include <atomic>
#include <cstring>

namespace lh::jx {
namespace {

using lh::udp::AddressWalk;
using lh::udp::ExchangeSocket;
using lh::udp::LocalAddress;
using lh::udp::ReceiveBuffer;

std::atomic<std::uint16_t> g_requestCounter{0};

bool HasIdentifier(const char* identifier) { return identifier != nullptr && identifier[0] != '\0'; }

// Sends the request from `local` to `destination` and hands every datagram that arrives on
// that address's socket, until one receive times out, to `onReply` (false ends the reading).
template <typename OnReply>
void Exchange(AddressWalk& walk, const LocalAddress& local, std::span<const std::uint8_t> request,
              const char* destination, OnReply onReply) {
  walk.Exchange(local, request, destination, lh::udp::kIoLinkMasterPort, std::chrono::milliseconds(0),
                [&](ExchangeSocket& socket) {
                  ReceiveBuffer buffer{};
                  socket.ReceiveUntilSilent(buffer, 0, onReply);
                  return 0;
                });
}

// Everything before the first send: arguments, the socket layer, the local addresses, the
// request. `perAddress(walk, local, request)` then runs once per local address and returns
// false to end the walk.
template <typename PerAddress>
int RunRequest(std::uint8_t command, const char* destination, const char* identifier, bool forOneMaster,
               const JxIpSettings* settings, PerAddress perAddress) {
  in_addr parsed{};
  if (lh::udp::ParseDestination(destination, parsed) != 0) return lh::udp::BadArgument;
  if (identifier != nullptr && std::strlen(identifier) > kMaxIdentifierLength) return lh::udp::BadArgument;
  const bool named = HasIdentifier(identifier);
  if (forOneMaster && !named && !NamesOneHost(parsed, {})) return lh::udp::BadArgument;

  AddressWalk walk;
  if (walk.Start() != 0) return lh::udp::NetworkError;
  if (forOneMaster && !named && !NamesOneHost(parsed, walk.Addresses())) return lh::udp::BadArgument;

  std::vector<std::uint8_t> request =
      BuildRequest(command, static_cast<std::uint32_t>(getpid()), NextRequestCounter(), identifier, settings);
  if (request.empty()) return lh::udp::BadArgument;
  for (const LocalAddress& local : walk.Addresses()) {
    SetLocalAddress(request, local.Bytes());
    if (!perAddress(walk, local, parsed, named, std::span<const std::uint8_t>(request))) break;
  }
  return 0;
}

// Reboot and network restart: a reply that fails its check or reports status 0 is -4.
int RunCommand(std::uint8_t command, const char* destination, const char* identifier) {
  int result = 0;
  const int rc = RunRequest(
      command, destination, identifier, true, nullptr,
      [&](AddressWalk& walk, const LocalAddress& local, const in_addr&, bool, std::span<const std::uint8_t> request) {
        Exchange(walk, local, request, destination, [&](std::span<const std::uint8_t> reply) {
          if (!CheckReply(request, reply) || ReportsStatusZero(reply)) result = lh::udp::BadReply;
          return true;
        });
        return true;
      });
  return rc != 0 ? rc : result;
}

}  // namespace

std::uint16_t NextRequestCounter() { return g_requestCounter.fetch_add(1, std::memory_order_relaxed); }

bool NamesOneHost(const in_addr& destination, std::span<const LocalAddress> locals) {
  const std::uint32_t d = ntohl(destination.s_addr);
  if ((d >> 24) == 0 || (d >> 24) >= 224) return false;  // "this network", multicast, reserved, broadcast
  for (const LocalAddress& local : locals) {
    const std::uint32_t mask = ntohl(local.netmask.s_addr);
    if (mask >= 0xFFFFFFFEu) continue;  // /31 and /32 have no broadcast address
    if (d == (ntohl(local.address.s_addr) | ~mask)) return false;
  }
  return true;
}

std::string IpSettingsDestination(const in_addr& destination, bool hasIdentifier, const LocalAddress& local) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &destination, text, sizeof text);
  if (destination.s_addr == htonl(INADDR_BROADCAST)) return lh::udp::kBroadcastAddress;
  const auto l = local.Bytes();
  const auto* d = reinterpret_cast<const std::uint8_t*>(&destination.s_addr);
  const bool sameSubnet = d[0] == l[0] && d[1] == l[1] && d[2] == l[2];
  if (sameSubnet || !hasIdentifier) return text;
  return lh::udp::kBroadcastAddress;
}

}  // namespace lh::jx

using namespace lh::jx;

JXLIB_API int JXDiscovery(JxDeviceRecord* records, const char* destination, const char* identifier) {
  if (records == nullptr) return lh::udp::BadArgument;
  int count = 0;
  const int rc = RunRequest(
      kDiscovery, destination, identifier, false, nullptr,
      [&](AddressWalk& walk, const LocalAddress& local, const in_addr&, bool, std::span<const std::uint8_t> request) {
        Exchange(walk, local, request, destination, [&](std::span<const std::uint8_t> reply) {
          if (!CheckReply(request, reply)) return true;  // not an answer to this request
          JxDeviceRecord record;
          ReadDeviceRecord(reply, record);
          std::memcpy(&records[count++], &record, sizeof record);
          return count < static_cast<int>(kMaxDeviceRecords);
        });
        return count < static_cast<int>(kMaxDeviceRecords);
      });
  return rc != 0 ? rc : count;
}

JXLIB_API int JXSetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier) {
  if (settings == nullptr) return lh::udp::BadArgument;
  const JxIpSettings wanted = *settings;  // replies overwrite the caller's record
  int result = 0;
  const int rc = RunRequest(kSetIpSettings, destination, identifier, true, &wanted,
                            [&](AddressWalk& walk, const LocalAddress& local, const in_addr& parsed, bool named,
                                std::span<const std::uint8_t> request) {
                              const std::string to = IpSettingsDestination(parsed, named, local);
                              Exchange(walk, local, request, to.c_str(), [&](std::span<const std::uint8_t> reply) {
                                if (CheckReply(request, reply) && !ReadIpSettingsReply(reply, *settings)) {
                                  result = lh::udp::BadReply;
                                }
                                return true;
                              });
                              return true;
                            });
  return rc != 0 ? rc : result;
}

JXLIB_API int JXReboot(const char* destination, const char* identifier) {
  return RunCommand(kReboot, destination, identifier);
}

JXLIB_API int JXNetRestart(const char* destination, const char* identifier) {
  return RunCommand(kNetRestart, destination, identifier);
}
