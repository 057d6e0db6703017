// Layer-2 device-server simulator: the devices' behaviour as pure code. A frame seen on the
// wire goes in with its time; the replies come out with the time each is due. The program
// l2devsim puts this on an AF_PACKET socket.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lh_frames.hpp"

namespace devsim::l2 {

using lhlib::IpInfo;
using lhlib::Mac;
using Bytes = std::vector<std::uint8_t>;

// Which replies a fault applies to.
enum class ReplyKind { Id, IpGet, IpCur, IpSet, Any };

enum class FaultAction {
  Drop,           // no reply
  Delay,          // arg: extra milliseconds
  WrongCommand,   // the command byte of a neighbouring request (a stored-settings reply as 0x25, ...)
  ForeignSource,  // sent from another MAC, with other contents
  Short,          // arg: the reply cut to this many bytes (at least 14)
  ItemLength,     // arg: the first item's length byte says this
  NoTerminator,   // the item list lacks its closing type 0
  WrongEcho,      // an IP settings write echoed with another gateway
};

struct Fault {
  ReplyKind kind = ReplyKind::Any;
  unsigned nth = 0;  // 1-based among this device's replies of that kind; 0 = every one
  FaultAction action = FaultAction::Drop;
  unsigned arg = 0;
  bool thenReal = false;  // the genuine reply follows the faulty one
};

struct DeviceConfig {
  Mac mac{};
  std::uint8_t flags = lhlib::kIdFlagApplicationRuns;  // bit 0 follows the device's state
  std::uint8_t hardwareLine = 0;
  std::uint32_t modelId = 0;
  std::uint8_t archId = 0;
  std::uint8_t numPorts = 1;
  std::uint16_t programId = 2;
  std::uint8_t boardRev = 1;
  std::uint8_t bootMajor = 1;
  std::uint8_t bootMinor = 0;
  std::vector<lhlib::AppEntry> apps{{1, 1, 0}};
  std::string name;
  std::optional<std::uint8_t> capabilities;
  std::optional<std::uint8_t> bootTimeout;  // item 3; also how long the boot loader runs
  std::optional<std::uint8_t> item4;
  std::optional<Bytes> item5, item6, item7;
  std::optional<Bytes> rawItems;  // replaces the item list as given
  IpInfo stored{};
  std::optional<IpInfo> current;  // defaults to stored
  std::uint32_t replyDelayMs = 0;                  // to a request addressed to the device
  std::optional<std::uint32_t> broadcastDelayMs;   // else derived from the MAC
  std::optional<std::uint32_t> bootloaderMs;       // else boot time-out seconds * 1000
  std::vector<Fault> faults;
};

struct SimConfig {
  std::uint32_t spreadMs = 400;         // replies to a broadcast fall into [0, spreadMs)
  std::uint32_t resetOfflineMs = 1000;  // silence after a reset before the boot loader answers
  std::vector<DeviceConfig> devices;
};

// The configuration file: "key = value" lines, '#' comments, sections [simulator],
// [device] (one per device) and [generate] (count, mac_base, name_prefix, stored,
// model_id, ...: count devices with consecutive MACs and addresses).
std::optional<SimConfig> ParseConfig(std::string_view text, std::string* error);
// One "key = value" of a [device] section (also used for --device-style arguments).
bool SetDeviceField(DeviceConfig& d, std::string_view key, std::string_view value, std::string* error);
// Adds count devices after macBase (its last three bytes counted up), with addresses after
// storedBase's address; template_ gives every other field.
bool GenerateDevices(SimConfig& config, unsigned count, const Mac& macBase, const IpInfo& storedBase,
                     const std::string& namePrefix, const DeviceConfig& template_, std::string* error);

std::optional<Mac> ParseMac(std::string_view text);
std::string FormatMac(const Mac& mac);
// "address/mask/gateway" in dotted form.
std::optional<IpInfo> ParseIpTriple(std::string_view text);

// The MAC-derived part of the spread: the same device always answers at the same offset.
std::uint32_t BroadcastDelay(const Mac& mac, std::uint32_t spreadMs);

struct Outgoing {
  std::uint64_t atMs = 0;
  Bytes frame;
  Mac device{};
  std::string note;  // the fault applied, if any
};

struct Dropped {
  Mac device{};
  std::uint8_t command = 0;
  std::string note;
};

class Simulator {
 public:
  explicit Simulator(SimConfig config);

  // A frame seen at nowMs. Appends the replies to send; note tells what the devices made of it.
  void Receive(std::span<const std::uint8_t> frame, std::uint64_t nowMs, std::vector<Outgoing>& out,
               std::vector<Dropped>& dropped, std::string& note);

  std::size_t DeviceCount() const { return devices_.size(); }
  // The settings a device holds now (for tests).
  std::optional<IpInfo> Stored(const Mac& mac) const;
  std::optional<IpInfo> Current(const Mac& mac, std::uint64_t nowMs);

 private:
  enum class State { Application, Offline, BootLoader };
  struct Device {
    DeviceConfig config;
    IpInfo stored{};
    IpInfo current{};
    std::optional<std::uint64_t> resetAt;
    unsigned counts[5] = {};  // replies made, by ReplyKind
  };

  Device* Find(const Mac& mac);
  State StateAt(Device& d, std::uint64_t nowMs);
  void Reply(Device& d, ReplyKind kind, Bytes frame, std::uint64_t atMs, std::vector<Outgoing>& out,
             std::vector<Dropped>& dropped);
  Bytes IdReply(Device& d, const Mac& to, std::uint64_t nowMs) const;

  SimConfig config_;
  std::vector<Device> devices_;
};

}  // namespace devsim::l2
