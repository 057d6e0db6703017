// Device-server simulator: the devices' behaviour as pure code, on layer 2 (identity, IP
// settings, reset, the boot loader's chunk writes and goto) and on TCP port 4606 (information,
// reset, boot loader time-out, LOAD and GOTO). A frame or a stream's bytes go in with their
// time; the replies come out with the time each is due. The program l2devsim puts this on an
// AF_PACKET socket and TCP sockets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lh_frames.hpp"
#include "lh_tcp_frames.hpp"

namespace devsim::l2 {

using lhlib::IpInfo;
using lhlib::Mac;
using Bytes = std::vector<std::uint8_t>;

// Which replies a fault applies to. Ack: the boot loader's acknowledgement of a chunk write;
// Goto: the start of a written image; Info, BootGet, BootSet: the TCP replies; Accept: a TCP
// connection.
enum class ReplyKind { Id, IpGet, IpCur, IpSet, Any, Ack, Goto, Info, BootGet, BootSet, Accept, Count };

enum class FaultAction {
  Drop,           // no reply
  Delay,          // arg: extra milliseconds
  WrongCommand,   // the command byte of a neighbouring request (a stored-settings reply as 0x25, ...)
  ForeignSource,  // sent from another MAC, with other contents
  Short,          // arg: the reply cut to this many bytes (at least 14)
  ItemLength,     // arg: the first item's length byte says this
  NoTerminator,   // the item list lacks its closing type 0
  WrongEcho,      // an IP settings write echoed with another gateway
  Close,          // TCP: the connection closed without the reply
  Split,          // TCP, arg: the reply's first arg bytes, the rest split_gap_ms later
  Silent,         // TCP accept: the device neither reads nor answers on the connection
  Reject,         // goto: the image does not start; the boot loader runs until a reset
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
  std::optional<IpInfo> current;                  // defaults to stored
  std::uint32_t replyDelayMs = 0;                 // to a request addressed to the device
  std::optional<std::uint32_t> broadcastDelayMs;  // else derived from the MAC
  std::optional<std::uint32_t> bootloaderMs;      // else boot time-out seconds * 1000
  std::string version = "1.0";                    // software version text of the TCP information reply
  std::uint16_t resetBeforeLoad = 0;              // TCP information reply offset 100
  std::vector<Fault> faults;
};

struct SimConfig {
  std::uint32_t spreadMs = 400;         // replies to a broadcast fall into [0, spreadMs)
  std::uint32_t resetOfflineMs = 1000;  // silence after a reset (or goto) before the device answers
  std::uint32_t splitGapMs = 50;        // between the parts of a split TCP reply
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

// A chunk the boot loader wrote (layer-2 write, or TCP LOAD at the load base + file offset).
struct MemoryChunk {
  std::uint32_t address = 0;
  Bytes data;
};

// What a goto started: the chunks written since the previous goto, and their bytes laid out
// from the lowest address (gaps zero; empty when they span more than kMaxImageSpan).
struct RunningImage {
  std::vector<MemoryChunk> chunks;  // in address order
  std::uint32_t base = 0;
  Bytes bytes;
  bool contiguous = true;
};
inline constexpr std::size_t kMaxImageSpan = 64u << 20;
// Bytes a device holds in written chunks at most; writes beyond are not taken.
inline constexpr std::size_t kMaxMemoryBytes = 64u << 20;

using Ipv4 = std::array<std::uint8_t, 4>;

// Something to do on a TCP connection.
struct TcpOutput {
  std::uint64_t atMs = 0;
  Bytes data;          // to send
  bool close = false;  // then (or instead) close the connection
  std::string note;
};

// A whole message the device took from a connection.
struct TcpSeen {
  lhlib::TcpHeader header;
  Bytes head;  // its first (up to 8) bytes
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
  std::optional<std::uint8_t> BootTimeout(const Mac& mac) const;

  // ---- Boot loader.
  // The chunks written since the last goto, in address order.
  std::vector<MemoryChunk> Memory(const Mac& mac) const;
  // What the device's last goto started.
  std::optional<RunningImage> Image(const Mac& mac) const;
  // Devices whose image a goto switched since the last call, in order.
  std::vector<Mac> TakeSwitchedImages();

  // ---- TCP port 4606.
  // The addresses on which a device accepts connections now (it is not restarting).
  std::vector<Ipv4> TcpAddresses(std::uint64_t nowMs);
  // Counts the changes of state that frames made (restarts, stored settings); the addresses
  // change otherwise only with time.
  std::uint64_t Changes() const { return changes_; }
  // A connection accepted on a local address: a session, or -1 when no device takes it there
  // (the connection is to be closed).
  int TcpAccept(const Ipv4& local, std::uint64_t nowMs, std::string& note);
  // A session whose device neither reads nor answers.
  bool TcpSilent(int session) const;
  std::optional<Mac> TcpDevice(int session) const;
  // Bytes that arrived on a session. seen: the whole messages taken, with what they did.
  void TcpReceive(int session, std::span<const std::uint8_t> bytes, std::uint64_t nowMs, std::vector<TcpOutput>& out,
                  std::vector<TcpSeen>& seen);
  // The connection is gone.
  void TcpClosed(int session);

 private:
  enum class State { Application, Offline, BootLoader };
  struct Device {
    DeviceConfig config;
    IpInfo stored{};
    IpInfo current{};
    std::optional<std::uint8_t> bootTimeout;
    std::optional<std::uint64_t> resetAt;
    bool viaGoto = false;   // the restart under way is a goto's: straight into the application
    bool rejected = false;  // the last goto's image did not start
    unsigned counts[static_cast<int>(ReplyKind::Count)] = {};  // replies made, by ReplyKind
    std::vector<MemoryChunk> memory;                           // written since the last goto, in write order
    std::size_t memoryBytes = 0;
    std::optional<RunningImage> image;
  };
  struct Session {
    std::size_t device = 0;
    Bytes pending;
    bool silent = false;
    bool closed = false;
    unsigned loads = 0;  // LOAD messages taken
  };

  Device* Find(const Mac& mac);
  State StateAt(Device& d, std::uint64_t nowMs);
  void Reply(Device& d, ReplyKind kind, Bytes frame, std::uint64_t atMs, std::vector<Outgoing>& out,
             std::vector<Dropped>& dropped);
  Bytes IdReply(Device& d, const Mac& to, std::uint64_t nowMs) const;
  // The faults of this kind that apply to the device's next event of it (counted).
  std::vector<const Fault*> NextFaults(Device& d, ReplyKind kind);
  void BootPacket(Device& d, std::span<const std::uint8_t> frame, const Mac& from, std::uint64_t nowMs,
                  std::vector<Outgoing>& out, std::vector<Dropped>& dropped, std::string& note);
  bool WriteMemory(Device& d, std::uint32_t address, std::span<const std::uint8_t> data);
  void StartImage(Device& d, std::uint64_t nowMs, bool entryValid, std::string& note);
  void Restart(Device& d, std::uint64_t nowMs);
  void TcpMessage(Session& s, std::span<const std::uint8_t> message, const lhlib::TcpHeader& h, std::uint64_t nowMs,
                  std::vector<TcpOutput>& out, std::string& note);
  // True when the reply's fault closes the connection.
  bool TcpReply(Device& d, ReplyKind kind, Bytes reply, std::uint64_t nowMs, std::vector<TcpOutput>& out,
                std::string& note);
  Bytes ItemList(const Device& d) const;

  SimConfig config_;
  std::vector<Device> devices_;
  // Index of the first device with each MAC, so a frame costs the same with many devices.
  struct MacHash {
    std::size_t operator()(const Mac& m) const {
      std::uint64_t v = 0;
      for (std::uint8_t b : m) v = (v << 8) | b;
      return std::hash<std::uint64_t>{}(v);
    }
  };
  std::unordered_map<Mac, std::size_t, MacHash> byMac_;
  std::uint64_t changes_ = 0;
  std::vector<Mac> switched_;
  std::vector<std::optional<Session>> sessions_;
};

}  // namespace devsim::l2
