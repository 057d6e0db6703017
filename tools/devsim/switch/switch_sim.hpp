// Brightfell switches as the protocol library sees them: each answers the requests meant for
// it with the replies a switch sends, and can be told to misbehave.
#pragma once

#include "bf_protocol.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace lh::devsim {

enum class Fault { kNone, kWrongVendor, kErrorText, kSilent, kRefuse };

struct SwitchConfig {
  std::string vendor = BF_VENDOR_MAKER;
  std::string model = "BF-Sim";
  bf::Mac mac{};
  bf::Ipv4 ip{};
  bf::Ipv4 mask{255, 255, 255, 0};
  bf::Ipv4 gateway{};
  std::vector<std::uint8_t> dhcp{0};  // TLV 14 as sent: one byte, or four
  std::string firmware = "1.0.0(B1)";
  std::vector<std::uint8_t> value9;
  std::vector<std::uint8_t> sfp{0x53, 0x46, 0x50, 0x00, 0x01};
  std::string errorText = "Operation failed";
  bool broadcastReplies = true;  // else unicast back to the sender
  std::string ifname;            // only requests that arrive there; empty: any
  Fault fault = Fault::kNone;
  std::set<std::string> faultOn;  // commands the fault applies to; empty: all
  std::string tftpRoot;           // the TFTP server's folder, to report files at file commands
};

// Parses "key=value,key=value,..."; the error text says what is wrong.
std::optional<SwitchConfig> ParseSwitchSpec(const std::string& spec, std::string& error);

struct Request {
  std::string command;  // search, dhcp, ip, group-ip, reboot, reboot-upgrade, factory-default, sfp,
                        // backup, restore, default, announce, fw-upgrade, bl-upgrade, led-on, led-off
  std::vector<bf::Tlv> tlvs;
  std::optional<bf::Mac> mac;
};

// The command a datagram carries, or none for one that is not a request. A zero-filled tail
// (the group settings request has one) is allowed.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> datagram);

class SimSwitch {
 public:
  explicit SimSwitch(SwitchConfig config) : config_(config), initial_(std::move(config)) {}

  // Whether this switch takes the request (search: all; with a MAC: that MAC; file and
  // locator commands: sent to this switch's address).
  bool Takes(const Request& request, const bf::Ipv4& destination) const;
  // Acts on the request; the reply to send, if any. `note` gets what to log beyond the
  // command (files seen, state changes, faults).
  std::optional<std::vector<std::uint8_t>> Handle(const Request& request, std::string& note);

  const SwitchConfig& Config() const { return config_; }
  std::string MacText() const;

 private:
  bool Faulty(const std::string& command) const;
  bf::TlvWriter Identity(bool faulty) const;
  std::vector<std::uint8_t> SearchReply(bool faulty) const;
  std::vector<std::uint8_t> SettingsReply(bool faulty) const;
  std::vector<std::uint8_t> Ack(std::uint32_t type, std::span<const std::uint8_t> value, bool faulty) const;
  std::string FileNote(const char* remote) const;

  SwitchConfig config_;
  SwitchConfig initial_;
  bool ledOn_ = false;
};

}  // namespace lh::devsim
