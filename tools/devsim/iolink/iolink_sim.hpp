// IO-Link masters as the simulator stands them in: their settings, how each one answers a
// request (normal, wrong counter, wrong process id, early status 0, silent) and the
// configuration text that describes them. Pure code; iolinksim.cpp does the sockets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devsim::iolink {

using Bytes4 = std::array<std::uint8_t, 4>;

struct IpTriple {
  Bytes4 address{};
  Bytes4 mask{};
  Bytes4 gateway{};
};

enum class Mode { Normal, WrongCounter, WrongPid, StatusZero, Silent };

struct Master {
  std::string id;       // item 16, the serial number
  std::string text;     // item 18
  std::string model;    // item 19
  int ports = 8;        // the ports its web API configuration lists
  std::string version;  // item 20
  std::array<std::uint8_t, 6> mac{};
  IpTriple stored;          // items 23-25
  IpTriple current;         // items 28-30; a unicast request is answered by the master at this address
  std::uint8_t dhcp = 0;    // item 26
  std::uint8_t flag2 = 0;   // item 27
  std::uint8_t caps = 0;    // item 34
  std::string textSetting;  // item 35
  std::array<std::uint8_t, 32> value36{};
  std::vector<std::uint8_t> rawItems;  // appended after the regular items
  Mode mode = Mode::Normal;
  int replyDelayMs = 0;
  int rebootOfflineMs = 0;     // silent for this long after a reboot or network restart
  bool applyAtOnce = false;    // new IP settings take effect before the next restart
  std::string webFault;        // web API: "", "html" (an error page) or "empty" (no body)
  std::string webFaultPath;    // the path the fault applies to; "" every path
  std::string webFaultMethod;  // the method (GET, POST, PUT) the fault applies to; "" every method

  // What happened to it (the program logs these).
  int reboots = 0;
  int netRestarts = 0;
  int ipWrites = 0;
  std::chrono::steady_clock::time_point offlineUntil{};
};

struct SimConfig {
  std::vector<Master> masters;
  std::string reply = "auto";  // auto, unicast or broadcast
};

// `key = value` lines, # comments, [simulator], [master] and [generate] sections (README).
std::optional<SimConfig> ParseConfig(std::string_view text, std::string* error);
// One master from "key=value;key=value"; keys as in a [master] section.
bool ApplyMasterSpec(std::string_view spec, SimConfig& config, std::string* error);
// count masters from "count=N;id_prefix=..;..." as in a [generate] section.
bool ApplyGenerateSpec(std::string_view spec, SimConfig& config, std::string* error);

std::optional<Bytes4> ParseAddress(std::string_view text);
std::optional<IpTriple> ParseIpTriple(std::string_view text);  // address/mask/gateway
std::optional<Mode> ParseMode(std::string_view text);
const char* ModeName(Mode mode);
std::string FormatAddress(const Bytes4& a);

// What a request says about itself; nullopt for a datagram that is no Jaxter request.
struct RequestView {
  std::uint8_t command = 0;
  std::uint16_t counter = 0;
  std::uint32_t processId = 0;
  std::optional<std::string> identifier;
};
std::optional<RequestView> ReadRequest(std::span<const std::uint8_t> datagram);

// The reply of `master` to `request` (nullopt: it stays silent), applying the request's
// effect on the master first.
std::optional<std::vector<std::uint8_t>> Answer(Master& master, std::span<const std::uint8_t> request,
                                                std::chrono::steady_clock::time_point now);

}  // namespace devsim::iolink
