/*
 * Simulates a managed switch that is configured through TLV datagrams. ParseSwitchSpec turns a
 * command-line description into a configuration, and ParseRequest reduces a datagram to a command
 * name, an optional MAC and its TLVs. For each request the caller asks Takes whether a switch is
 * addressed and then calls Handle, which updates the switch's state and builds the reply. A
 * configured fault changes that reply, suppresses it or keeps settings from being applied. Later
 * replies and address checks use the updated configuration.
 */
#include "switch_sim.hpp"

#include "sim_common.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace lh::devsim {
namespace {

using namespace lh::bf;

// Leaves out untouched when the text is not valid hex.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
  auto bytes = ::devsim::ParseHex(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool ParseIp(const std::string& text, Ipv4& out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255) {
    return false;
  }
  out = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
         static_cast<std::uint8_t>(d)};
  return true;
}

// FNV-1a over a file, so the log shows which content the switch found.
std::string FileDigest(const std::string& path, std::size_t& size) {
  // An empty result means the file could not be opened, and size is then left as it was. An empty
  // file still gives a digest, with size 0.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::uint64_t h = 1469598103934665603ull;
  size = 0;
  char buf[4096];
  // The last, short block makes read fail although bytes arrived, so gcount decides as well: 5000
  // bytes come as 4096 and then 904.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
    size += static_cast<std::size_t>(in.gcount());
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Returns the first TLV of the type, or null. The pointer leads into r.tlvs and is good only while
// that list is unchanged.
const Tlv* Find(const Request& r, std::uint32_t type) {
  for (const Tlv& t : r.tlvs) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

}  // namespace

// Stops at the first bad item with the reason in error. Keys not given keep the defaults of
// SwitchConfig, and a repeated key overrides the earlier one, except fault-on, which adds up. A
// comma always ends an item, so no value can contain one.
std::optional<SwitchConfig> ParseSwitchSpec(const std::string& spec, std::string& error) {
  SwitchConfig c;
  bool haveMac = false;
  const auto items = ::devsim::SplitKeyValues(spec, ',', &error);
  if (!items) return std::nullopt;
  for (const auto& [key, value] : *items) {
    std::vector<std::uint8_t> bytes;
    bool ok = true;
    if (key == "mac") {
      ok = ParseHex(value, bytes) && bytes.size() == 6;
      if (ok) std::copy(bytes.begin(), bytes.end(), c.mac.begin());
      haveMac = ok;
    } else if (key == "ip") {
      ok = ParseIp(value, c.ip);
    } else if (key == "mask") {
      ok = ParseIp(value, c.mask);
    } else if (key == "gw") {
      ok = ParseIp(value, c.gateway);
    } else if (key == "vendor") {
      c.vendor = value;
    } else if (key == "model") {
      c.model = value;
    } else if (key == "fw") {
      c.firmware = value;
    } else if (key == "dhcp") {
      // The size test also refuses an empty value, which ParseHex accepts.
      ok = ParseHex(value, c.dhcp) && (c.dhcp.size() == 1 || c.dhcp.size() == 4);
    } else if (key == "value9") {
      ok = ParseHex(value, c.value9);
    } else if (key == "sfp") {
      ok = ParseHex(value, c.sfp);
    } else if (key == "error") {
      c.errorText = value;
    } else if (key == "reply") {
      ok = value == "broadcast" || value == "unicast";
      c.broadcastReplies = value == "broadcast";
    } else if (key == "iface") {
      c.ifname = value;
    } else if (key == "fault") {
      if (value == "none")
        c.fault = Fault::kNone;
      else if (value == "wrong-vendor")
        c.fault = Fault::kWrongVendor;
      else if (value == "error-text")
        c.fault = Fault::kErrorText;
      else if (value == "silent")
        c.fault = Fault::kSilent;
      else if (value == "refuse")
        c.fault = Fault::kRefuse;
      else
        ok = false;
    } else if (key == "fault-on") {
      // "ip+dhcp" adds two names. They are not checked against the known commands, so a misspelt
      // one simply never matches in Faulty.
      std::stringstream names(value);
      std::string name;
      while (std::getline(names, name, '+')) c.faultOn.insert(name);
    } else if (key == "tftp-root") {
      c.tftpRoot = value;
    } else {
      error = "unknown key: " + key;
      return std::nullopt;
    }
    if (!ok) {
      error = "bad value for " + key + ": " + value;
      return std::nullopt;
    }
  }
  if (!haveMac) {
    error = "a switch needs mac=";
    return std::nullopt;
  }
  return c;
}

// Names the command from the first TLV and, for some, from the others present. Whatever fits no
// known shape gives nullopt, so Handle sees only command names set here.
std::optional<Request> ParseRequest(std::span<const std::uint8_t> datagram) {
  Request r;
  TlvReader reader(datagram);
  Tlv t;
  while (reader.Next(t)) {
    if (t.type != 0) r.tlvs.push_back(t);
  }
  // Zero bytes left over after the last TLV count as padding; any other remainder makes the
  // datagram invalid.
  if (reader.Malformed()) {
    const auto rest = reader.Rest();
    if (!std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  }
  if (r.tlvs.empty()) return std::nullopt;
  // A MAC of any other length is treated as absent, and commands that need one are then not
  // recognised.
  if (const Tlv* m = Find(r, kTlvMacAddress); m != nullptr && m->value.size() == 6) {
    Mac mac;
    std::copy(m->value.begin(), m->value.end(), mac.begin());
    r.mac = mac;
  }
  const std::uint32_t first = r.tlvs.front().type;
  const bool single = r.tlvs.size() == 1;
  if (first == kTlvSearch) {
    r.command = "search";
  } else if (first == kTlvSettings && r.mac) {
    // The order decides, because one request may carry several of these: with address and gateway
    // it is "ip", with the address but no gateway "group-ip", and a DHCP flag outranks both. With
    // none of them the command stays empty and the request is refused below.
    if (Find(r, kTlvDhcpFlag) != nullptr)
      r.command = "dhcp";
    else if (Find(r, kTlvDefaultGateway) != nullptr)
      r.command = "ip";
    else if (Find(r, kTlvIpAddress) != nullptr)
      r.command = "group-ip";
  } else if (first == kTlvReboot && r.mac) {
    r.command = Find(r, kTlvFirmwareUpgrade) != nullptr ? "reboot-upgrade" : "reboot";
  } else if (first == kTlvFactoryDefault && r.mac) {
    r.command = "factory-default";
  } else if (first == kTlvSfpTest && r.mac) {
    r.command = "sfp";
  } else if (single) {
    // These commands consist of one TLV and carry no MAC, so Takes matches them by destination
    // address.
    switch (first) {
      case kTlvBackup: r.command = "backup"; break;
      case kTlvRestore: r.command = "restore"; break;
      case kTlvLoadDefault: r.command = "default"; break;
      case kTlvUploadAnnounce: r.command = "announce"; break;
      case kTlvFirmwareUpgrade: r.command = "fw-upgrade"; break;
      case kTlvBootloaderUpgrade: r.command = "bl-upgrade"; break;
      case kTlvLedOn: r.command = "led-on"; break;
      case kTlvLedOff: r.command = "led-off"; break;
      default: break;
    }
  }
  if (r.command.empty()) return std::nullopt;
  return r;
}

std::string SimSwitch::MacText() const {
  // Six pairs of digits and five colons make 17 characters, plus the terminator.
  char text[18];
  const auto& m = config_.mac;
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// Every switch takes a search. A MAC in the request decides alone, whatever the destination;
// without one, the datagram must have been sent to the switch's current address, so a changed
// address counts from the next request on.
bool SimSwitch::Takes(const Request& request, const Ipv4& destination) const {
  if (request.command == "search") return true;
  if (request.mac) return *request.mac == config_.mac;
  return destination == config_.ip;
}

// An empty fault-on list means the fault applies to every command.
bool SimSwitch::Faulty(const std::string& command) const {
  return config_.fault != Fault::kNone && (config_.faultOn.empty() || config_.faultOn.count(command) > 0);
}

// Every reply opens with these three TLVs. The wrong-vendor fault acts here, which is why it
// reaches all replies without further code.
TlvWriter SimSwitch::Identity(bool faulty) const {
  TlvWriter w;
  const std::string vendor = faulty && config_.fault == Fault::kWrongVendor ? std::string("Othervn") : config_.vendor;
  w.AddText(kTlvVendorName, vendor.c_str());
  w.AddText(kTlvModelName, config_.model.c_str());
  w.Add(kTlvMacAddress, config_.mac);
  return w;
}

std::vector<std::uint8_t> SimSwitch::SearchReply(bool faulty) const {
  TlvWriter w = Identity(faulty);
  w.Add(kTlvIpAddress, config_.ip).Add(kTlvSubnetMask, config_.mask).Add(kTlvDefaultGateway, config_.gateway);
  if (!config_.value9.empty()) w.Add(kTlvValue9, config_.value9);
  w.Add(kTlvDhcpFlag, config_.dhcp);
  w.AddText(kTlvFirmwareVersion, config_.firmware.c_str());
  return w.Bytes();
}

// Reports the addresses as they are now. Handle applies the request first, so an accepted change
// shows the new values and a refused one the old.
std::vector<std::uint8_t> SimSwitch::SettingsReply(bool faulty) const {
  TlvWriter w = Identity(faulty);
  if (faulty && config_.fault == Fault::kErrorText) {
    w.AddText(kTlvErrorText, config_.errorText.c_str());
  } else {
    w.AddByte(faulty && config_.fault == Fault::kRefuse ? kTlvSettingsRefused : kTlvSettingsAccepted, 1);
  }
  w.Add(kTlvIpAddress, config_.ip).Add(kTlvSubnetMask, config_.mask).Add(kTlvDefaultGateway, config_.gateway);
  w.Add(kTlvDhcpFlag, config_.dhcp);
  return w.Bytes();
}

// Both error-text and refuse replace the acknowledgement with the error text here, whereas
// SettingsReply has a TLV of its own for a refusal.
std::vector<std::uint8_t> SimSwitch::Ack(std::uint32_t type, std::span<const std::uint8_t> value, bool faulty) const {
  TlvWriter w = Identity(faulty);
  if (faulty && (config_.fault == Fault::kErrorText || config_.fault == Fault::kRefuse)) {
    w.AddText(kTlvErrorText, config_.errorText.c_str());
  } else {
    w.Add(type, value);
  }
  return w.Bytes();
}

// Reads the file only to describe it in the log; a missing file does not alter the reply. The
// remote paths begin with a slash, so they are joined directly: root "/srv/t" gives
// "/srv/t/home/firmware.bin".
std::string SimSwitch::FileNote(const char* remote) const {
  if (config_.tftpRoot.empty()) return {};
  std::size_t size = 0;
  const std::string digest = FileDigest(config_.tftpRoot + remote, size);
  if (digest.empty()) return std::string(" file=") + remote + " missing";
  return std::string(" file=") + remote + " size=" + std::to_string(size) + " fnv=" + digest;
}

// Returns nullopt when the fault is silent or the command has no reply, as with factory-default,
// announce and the LED commands. The note is filled in either case, so the log still shows what
// happened.
std::optional<std::vector<std::uint8_t>> SimSwitch::Handle(const Request& request, std::string& note) {
  const std::string& cmd = request.command;
  const bool faulty = Faulty(cmd);
  const bool silent = faulty && config_.fault == Fault::kSilent;
  const bool refused = faulty && (config_.fault == Fault::kRefuse || config_.fault == Fault::kErrorText);
  if (faulty) note += " fault";
  const std::uint8_t one = 1;
  std::optional<std::vector<std::uint8_t>> reply;

  if (cmd == "search") {
    reply = SearchReply(faulty);
  } else if (cmd == "dhcp" || cmd == "ip" || cmd == "group-ip") {
    // A refused or silent request must leave the settings alone, or the next search would show a
    // change that was never confirmed.
    if (!refused && !silent) {
      if (cmd == "dhcp") {
        // Cannot be null: ParseRequest names a request "dhcp" only after finding this TLV.
        const Tlv* f = Find(request, kTlvDhcpFlag);
        config_.dhcp.assign(f->value.begin(), f->value.end());
      } else {
        for (const Tlv& t : request.tlvs) {
          // The targets hold four bytes, so a value of another size is skipped and the old setting
          // stays. TLVs that are absent keep their settings too.
          if (t.value.size() != 4) continue;
          if (t.type == kTlvIpAddress) std::copy(t.value.begin(), t.value.end(), config_.ip.begin());
          if (t.type == kTlvSubnetMask) std::copy(t.value.begin(), t.value.end(), config_.mask.begin());
          if (t.type == kTlvDefaultGateway) std::copy(t.value.begin(), t.value.end(), config_.gateway.begin());
        }
      }
      char text[64];
      std::snprintf(text, sizeof text, " now=%u.%u.%u.%u/%u.%u.%u.%u", config_.ip[0], config_.ip[1], config_.ip[2],
                    config_.ip[3], config_.mask[0], config_.mask[1], config_.mask[2], config_.mask[3]);
      note += text;
    }
    reply = SettingsReply(faulty);
  } else if (cmd == "reboot" || cmd == "reboot-upgrade") {
    reply = Ack(kTlvRebootAck, {&one, 1}, faulty);
  } else if (cmd == "factory-default") {
    if (!silent) {
      // Replaces the whole configuration, so settings changed by earlier requests are lost. MAC
      // and address may matter to Takes from the next request on.
      config_ = initial_;
      ledOn_ = false;
    }
  } else if (cmd == "sfp") {
    reply = Ack(kTlvSfpData, config_.sfp, faulty);
  } else if (cmd == "backup") {
    note += FileNote("/usr/etc/config/Quagga.conf");
    reply = Ack(kTlvBackupAck, {&one, 1}, faulty);
  } else if (cmd == "restore") {
    note += FileNote("/home/Quagga.conf");
    reply = Ack(kTlvRestoreAck, {&one, 1}, faulty);
  } else if (cmd == "default") {
    // Acknowledged with the same TLV type as the request; the simulated settings do not change.
    reply = Ack(kTlvLoadDefault, {&one, 1}, faulty);
  } else if (cmd == "fw-upgrade") {
    note += FileNote("/home/firmware.bin");
    reply = Ack(kTlvFirmwareAck, {&one, 1}, faulty);
  } else if (cmd == "bl-upgrade") {
    note += FileNote("/home/bootloader.bin");
    reply = Ack(kTlvBootloaderAck, {&one, 1}, faulty);
  } else if (cmd == "led-on" || cmd == "led-off") {
    ledOn_ = cmd == "led-on";
    note += ledOn_ ? " led=on" : " led=off";
  }
  // Tested last, so the file and LED notes are already in place when the reply is dropped.
  if (silent) return std::nullopt;
  return reply;
}

}  // namespace lh::devsim
