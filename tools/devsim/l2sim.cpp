/*
 * Turns configuration text into simulated devices and answers administration frames on layer 2 for
 * them. ParseConfig sends each key to SetDeviceField, and the Simulator constructor gives every
 * configured device its running state. Receive finds the addressed devices, has StateAt work out
 * whether they are restarting, changes their stored settings or restarts them, and passes each
 * identify or IP settings reply to Reply, which applies the configured faults. Nothing is sent and
 * no clock is read here: callers pass the time in and get back frames with the time each is due.
 */
#include "l2sim.hpp"

#include "lh_byte_order.hpp"
#include "sim_common.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devsim::l2 {
namespace {

// Splits at runs of blanks and tabs, so "ack  1 drop" gives three words and no empty one. The
// words are views into s and hold only as long as its text does.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    // Blanks at the end of the text leave j equal to i, and no word is added.
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// "major.minor"
bool ParseVersion(std::string_view s, std::uint8_t& major, std::uint8_t& minor) {
  // Both halves are whole numbers up to 255, not a decimal fraction: "6.10" is major 6, minor 10,
  // and differs from "6.1".
  const auto parts = Split(s, '.');
  if (parts.size() != 2) return false;
  const auto a = ParseNumber(parts[0], 0xFF), b = ParseNumber(parts[1], 0xFF);
  // Checked before either output is written, so a refused text changes neither.
  if (!a || !b) return false;
  major = static_cast<std::uint8_t>(*a);
  minor = static_cast<std::uint8_t>(*b);
  return true;
}

std::optional<ReplyKind> ParseKind(std::string_view s) {
  if (s == "id") return ReplyKind::Id;
  if (s == "ipget") return ReplyKind::IpGet;
  if (s == "ipcur") return ReplyKind::IpCur;
  if (s == "ipset") return ReplyKind::IpSet;
  if (s == "any") return ReplyKind::Any;
  if (s == "ack") return ReplyKind::Ack;
  if (s == "goto") return ReplyKind::Goto;
  if (s == "info") return ReplyKind::Info;
  if (s == "bootget") return ReplyKind::BootGet;
  if (s == "bootset") return ReplyKind::BootSet;
  if (s == "accept") return ReplyKind::Accept;
  return std::nullopt;
}

// "<kind> <nth|*> <action> [arg] [then_real]"
std::optional<Fault> ParseFault(std::string_view s, std::string* error) {
  const auto w = Words(s);
  // Always returns nothing, so a check can report and leave in one statement. The message quotes
  // the whole fault text, as a device may have several.
  auto fail = [&](const char* why) -> std::optional<Fault> {
    if (error) *error = std::string("fault \"") + std::string(s) + "\": " + why;
    return std::nullopt;
  };
  if (w.size() < 3) return fail("want <kind> <nth> <action> [arg] [then_real]");
  Fault f;
  const auto kind = ParseKind(w[0]);
  if (!kind) return fail("kind is one of id, ipget, ipcur, ipset, any, ack, goto, info, bootget, bootset, accept");
  f.kind = *kind;
  if (w[1] == "*") {
    // Zero stands for every reply of the kind; Reply compares the count only when nth is not zero.
    f.nth = 0;
  } else {
    // Counting starts at 1, since Reply raises its counters before it compares.
    const auto n = ParseNumber(w[1], 1000000);
    if (!n) return fail("nth is a number or *");
    f.nth = static_cast<unsigned>(*n);
  }
  // hasArg makes a fourth word compulsory. The names must match those in ActionName, so that the
  // log uses the words of the configuration.
  static const struct {
    const char* name;
    FaultAction action;
    bool hasArg;
  } kActions[] = {
      {"drop", FaultAction::Drop, false},
      {"delay", FaultAction::Delay, true},
      {"wrong_command", FaultAction::WrongCommand, false},
      {"foreign_source", FaultAction::ForeignSource, false},
      {"short", FaultAction::Short, true},
      {"item_length", FaultAction::ItemLength, true},
      {"no_terminator", FaultAction::NoTerminator, false},
      {"wrong_echo", FaultAction::WrongEcho, false},
      {"close", FaultAction::Close, false},
      {"split", FaultAction::Split, true},
      {"silent", FaultAction::Silent, false},
      {"reject", FaultAction::Reject, false},
  };
  // Index of the first word after the action and its number. In "ipget 1 delay 500 then_real" the
  // number is word 3, so next becomes 4 and then_real is looked for there; without a number it
  // stays 3.
  std::size_t next = 3;
  bool known = false;
  for (const auto& a : kActions) {
    if (w[2] != a.name) continue;
    known = true;
    f.action = a.action;
    if (a.hasArg) {
      if (w.size() < 4) return fail("action needs a number");
      const auto v = ParseNumber(w[3], 1000000);
      if (!v) return fail("action needs a number");
      f.arg = static_cast<unsigned>(*v);
      next = 4;
    }
  }
  if (!known) return fail("unknown action");
  // Which actions make sense for which kind.
  const bool tcpReply = f.kind == ReplyKind::Info || f.kind == ReplyKind::BootGet || f.kind == ReplyKind::BootSet;
  bool fits = false;
  // Reply passes over close, split, silent and reject, so a frame fault using one of them must be
  // refused here, or it would be accepted and do nothing.
  switch (f.kind) {
    case ReplyKind::Ack: fits = f.action == FaultAction::Drop || f.action == FaultAction::Delay; break;
    case ReplyKind::Goto: fits = f.action == FaultAction::Reject; break;
    case ReplyKind::Accept: fits = f.action == FaultAction::Silent; break;
    default:
      // The comparison relies on the declaration order of FaultAction: everything up to WrongEcho
      // is taken to fit a frame reply. A new action has to be declared on the right side of
      // WrongEcho. Kind any ends up here too and takes the frame actions.
      fits = tcpReply
                 ? f.action == FaultAction::Close || f.action == FaultAction::Split || f.action == FaultAction::Delay
                 : f.action <= FaultAction::WrongEcho;
      break;
  }
  if (!fits) return fail("action does not apply to this kind");
  // 14 bytes are the two MACs and the ethertype, without which the result would not be an Ethernet
  // frame.
  if (f.action == FaultAction::Short && f.arg < 14) return fail("a reply keeps at least its 14-byte header");
  if (f.action == FaultAction::ItemLength && f.arg > 255) return fail("an item length is one byte");
  if (next < w.size()) {
    // then_real must also be the last word, so a stray word after it is an error rather than
    // silently lost.
    if (w[next] != "then_real" || next + 1 != w.size()) return fail("only then_real may follow");
    f.thenReal = true;
  }
  return f;
}

// max must fit T, because the cast would cut a larger number without notice. The field changes
// only when the number is accepted.
template <typename T>
bool SetNumber(std::string_view value, T& field, std::uint64_t max, std::string_view key, std::string* error) {
  const auto v = ParseNumber(value, max);
  if (!v) {
    if (error) *error = std::string(key) + ": not a number in range: " + std::string(value);
    return false;
  }
  field = static_cast<T>(*v);
  return true;
}

// Gives the command for the log record of a dropped reply. Kinds that have no single layer-2 reply
// command give 0.
std::uint8_t CommandFor(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Id: return lhlib::ADMIN_ID_REPLY;
    case ReplyKind::IpGet: return lhlib::ADMIN_IPINFO_GET;
    case ReplyKind::IpCur: return lhlib::ADMIN_IPINFO_GET_CUR;
    case ReplyKind::IpSet: return lhlib::ADMIN_IPINFO_SET;
    case ReplyKind::Ack: return lhlib::ADMIN_BOOT_PACKET;
    default: break;
  }
  return 0;
}

// There is no default branch, so a compiler that warns about unhandled enumerators points here
// when an action is added.
const char* ActionName(FaultAction a) {
  switch (a) {
    case FaultAction::Drop: return "drop";
    case FaultAction::Delay: return "delay";
    case FaultAction::WrongCommand: return "wrong_command";
    case FaultAction::ForeignSource: return "foreign_source";
    case FaultAction::Short: return "short";
    case FaultAction::ItemLength: return "item_length";
    case FaultAction::NoTerminator: return "no_terminator";
    case FaultAction::WrongEcho: return "wrong_echo";
    case FaultAction::Close: return "close";
    case FaultAction::Split: return "split";
    case FaultAction::Silent: return "silent";
    case FaultAction::Reject: return "reject";
  }
  return "?";
}

// The last three bytes are kept, so the log still shows which device a foreign reply came from: an
// ending of 21 00 07 becomes 02 FE FE 21 00 07. The first byte 02 marks a locally administered
// unicast address.
Mac ForeignMac(const Mac& mac) { return {0x02, 0xFE, 0xFE, mac[3], mac[4], mac[5]}; }

}  // namespace

std::optional<Mac> ParseMac(std::string_view text) {
  const auto parts = Split(text, ':');
  if (parts.size() != 6) return std::nullopt;
  Mac mac;
  for (std::size_t i = 0; i < 6; ++i) {
    // Exactly two digits per part, so shortened forms such as "1" for "01" are refused.
    if (parts[i].size() != 2) return std::nullopt;
    // The prefix makes ParseNumber read the part as hexadecimal: "10" gives 16, not 10.
    const auto v = ParseNumber(std::string("0x") + std::string(parts[i]), 0xFF);
    if (!v) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(*v);
  }
  return mac;
}

std::string FormatMac(const Mac& mac) {
  // Twelve digits, five colons and the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<IpInfo> ParseIpTriple(std::string_view text) {
  const auto parts = Split(text, '/');
  if (parts.size() != 3) return std::nullopt;
  IpInfo info;
  std::uint8_t* fields[3] = {info.Address, info.Mask, info.Gateway};
  for (int i = 0; i < 3; ++i) {
    // inet_pton needs a terminated string, which a view into the middle of the text is not.
    const std::string s(parts[static_cast<std::size_t>(i)]);
    if (inet_pton(AF_INET, s.c_str(), fields[i]) != 1) return std::nullopt;
  }
  return info;
}

std::uint32_t BroadcastDelay(const Mac& mac, std::uint32_t spreadMs) {
  // Without a spread all devices answer at once; the return also keeps the remainder below from
  // dividing by zero.
  if (spreadMs == 0) return 0;
  // FNV-1a: neighbouring MACs land far apart.
  std::uint32_t h = 2166136261u;
  // The multiplication is meant to wrap at 32 bits, which is well defined for unsigned numbers.
  for (std::uint8_t b : mac) h = (h ^ b) * 16777619u;
  // The result runs from 0 to spreadMs - 1 and depends on the MAC alone, so a device keeps its
  // place in every run with the same spread.
  return h % spreadMs;
}

// Sets one field from text, for [device] and [generate] sections and for --device alike. A refused
// value can leave d partly changed, since apps is emptied before its entries are read, so callers
// give up the whole configuration on false.
bool SetDeviceField(DeviceConfig& d, std::string_view key, std::string_view value, std::string* error) {
  auto bad = [&](const char* why) {
    if (error) *error = std::string(key) + ": " + why + ": " + std::string(value);
    return false;
  };
  if (key == "mac") {
    const auto mac = ParseMac(value);
    if (!mac) return bad("not a MAC");
    d.mac = *mac;
  } else if (key == "flags") {
    return SetNumber(value, d.flags, 0xFF, key, error);
  } else if (key == "hardware_line") {
    return SetNumber(value, d.hardwareLine, 0xFF, key, error);
  } else if (key == "model_id") {
    return SetNumber(value, d.modelId, 0xFFFFFFFF, key, error);
  } else if (key == "arch_id") {
    return SetNumber(value, d.archId, 0xFF, key, error);
  } else if (key == "num_ports") {
    return SetNumber(value, d.numPorts, 0xFF, key, error);
  } else if (key == "program_id") {
    return SetNumber(value, d.programId, 0xFFFF, key, error);
  } else if (key == "board_rev") {
    return SetNumber(value, d.boardRev, 0xFF, key, error);
  } else if (key == "boot_version") {
    if (!ParseVersion(value, d.bootMajor, d.bootMinor)) return bad("want major.minor");
  } else if (key == "apps") {
    // "id:major.minor, ..." or "none"
    d.apps.clear();
    // The list is already empty at this point, which is what "none" asks for.
    if (value == "none") return true;
    for (std::string_view entry : Split(value, ',')) {
      // In "2:6.10" the part before the colon is the id 2 and the rest is version 6.10.
      const auto colon = entry.find(':');
      if (colon == std::string_view::npos) return bad("want id:major.minor");
      lhlib::AppEntry e;
      if (!SetNumber(entry.substr(0, colon), e.AppId, 0xFFFF, key, error)) return false;
      if (!ParseVersion(entry.substr(colon + 1), e.AppMajor, e.AppMinor)) return bad("want id:major.minor");
      d.apps.push_back(e);
    }
    if (d.apps.size() > 255) return bad("at most 255 entries");
  } else if (key == "name") {
    // ItemList adds a terminating zero, which makes at most 255 bytes, the largest value of the
    // one-byte item length.
    if (value.size() > 254) return bad("at most 254 characters");
    d.name = std::string(value);
  } else if (key == "capabilities") {
    // SetNumber needs a plain number, so the optional field is filled from a local and stays as it
    // was when the value is refused.
    std::uint8_t v;
    if (!SetNumber(value, v, 0xFF, key, error)) return false;
    d.capabilities = v;
  } else if (key == "boot_timeout") {
    if (value == "none") {
      // The identify reply then carries no such item, and the stay in the boot loader counts as 0
      // ms unless bootloader_ms is given.
      d.bootTimeout.reset();
      return true;
    }
    std::uint8_t v;
    if (!SetNumber(value, v, 0xFF, key, error)) return false;
    d.bootTimeout = v;
  } else if (key == "item4") {
    std::uint8_t v;
    if (!SetNumber(value, v, 0xFF, key, error)) return false;
    d.item4 = v;
  } else if (key == "item5" || key == "item6" || key == "item7" || key == "items_raw") {
    // items 5 to 7 hold a value alone, limited by the one-byte length; items_raw is a complete
    // item list and so may be longer.
    auto bytes = ParseHex(value);
    if (!bytes || bytes->size() > (key == "items_raw" ? 1400u : 255u)) return bad("want hex bytes");
    (key == "item5" ? d.item5 : key == "item6" ? d.item6 : key == "item7" ? d.item7 : d.rawItems) = std::move(*bytes);
  } else if (key == "stored" || key == "current") {
    // current matters only at the start: if it is missing the device begins with the stored
    // settings, and after a restart the stored ones take over in either case.
    const auto ip = ParseIpTriple(value);
    if (!ip) return bad("want address/mask/gateway");
    if (key == "stored")
      d.stored = *ip;
    else
      d.current = *ip;
  } else if (key == "reply_delay_ms") {
    return SetNumber(value, d.replyDelayMs, 600000, key, error);
  } else if (key == "broadcast_delay_ms") {
    std::uint32_t v;
    if (!SetNumber(value, v, 600000, key, error)) return false;
    d.broadcastDelayMs = v;
  } else if (key == "bootloader_ms") {
    std::uint32_t v;
    if (!SetNumber(value, v, 3600000, key, error)) return false;
    d.bootloaderMs = v;
  } else if (key == "version") {
    // A text as long as the room is refused too, so at least one byte of it stays unused.
    if (value.size() >= lhlib::IpDeviceInfoReply::kVersionRoom) return bad("too long");
    d.version = std::string(value);
  } else if (key == "reset_before_load") {
    return SetNumber(value, d.resetBeforeLoad, 0xFFFF, key, error);
  } else if (key == "fault") {
    const auto f = ParseFault(value, error);
    if (!f) return false;
    // Repeated fault keys add up, and Reply applies them in this order.
    d.faults.push_back(*f);
  } else {
    return bad("unknown key");
  }
  return true;
}

// Appends count devices that differ in MAC, address and name. The limits are checked before the
// first is added, so a refusal leaves config unchanged.
bool GenerateDevices(SimConfig& config, unsigned count, const Mac& macBase, const IpInfo& storedBase,
                     const std::string& namePrefix, const DeviceConfig& template_, std::string* error) {
  // The last three MAC bytes are counted as one 24-bit number, so that a carry moves from byte to
  // byte.
  const std::uint32_t macLow = (std::uint32_t{macBase[3]} << 16) | (std::uint32_t{macBase[4]} << 8) | macBase[5];
  std::uint32_t address;
  std::memcpy(&address, storedBase.Address, 4);
  // Host byte order, so that adding i carries over the address bytes properly.
  address = ntohl(address);
  // The last MAC is macLow + count; beyond 0xFFFFFF the count would run out of its three bytes and
  // start again at zero. The limit on count is tested first and keeps the sum small.
  if (count > 100000 || macLow + count > 0xFFFFFF) {
    if (error) *error = "generate: too many devices for the MAC base";
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    DeviceConfig d = template_;
    const std::uint32_t low = macLow + i + 1;
    d.mac = {macBase[0],
             macBase[1],
             macBase[2],
             static_cast<std::uint8_t>(low >> 16),
             static_cast<std::uint8_t>(low >> 8),
             static_cast<std::uint8_t>(low)};
    d.stored = storedBase;
    const std::uint32_t a = htonl(address + i);
    std::memcpy(d.stored.Address, &a, 4);
    // A current address in the template would be the same on every device; without it each starts
    // on its own stored one.
    d.current.reset();
    d.name = namePrefix + std::to_string(i + 1);
    config.devices.push_back(std::move(d));
  }
  return true;
}

std::optional<SimConfig> ParseConfig(std::string_view text, std::string* error) {
  SimConfig config;
  enum class Section { None, Simulator, Device, Generate } section = Section::None;
  // [generate] keys are gathered and applied when the section ends.
  struct Pending {
    unsigned count = 0;
    Mac macBase{0x00, 0xC0, 0x4E, 0x21, 0x00, 0x00};
    IpInfo storedBase{{10, 0, 0, 1}, {255, 255, 0, 0}, {10, 0, 0, 254}};
    std::string prefix = "SIM-";
    DeviceConfig device;
  };
  std::optional<Pending> gen;
  // Does nothing and succeeds when no section is pending. It runs at the next section header and
  // at the end of the text, so the keys of [generate] may come in any order and the devices still
  // follow the order of the sections.
  auto flushGenerate = [&]() {
    if (!gen) return true;
    const bool ok = GenerateDevices(config, gen->count, gen->macBase, gen->storedBase, gen->prefix, gen->device, error);
    gen.reset();
    return ok;
  };
  int lineNo = 0;
  std::size_t pos = 0;
  // The last line may lack a newline: pos is then set past the end, which stops the loop. A text
  // that ends in a newline gives one more empty line, which is skipped.
  while (pos <= text.size()) {
    const auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++lineNo;
    line = Trim(line);
    // A comment has to start its line; a # or ; further on belongs to the value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string why;
    auto fail = [&](const std::string& msg) -> std::optional<SimConfig> {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + msg;
      return std::nullopt;
    };
    if (line.front() == '[') {
      // The message then carries the line of the header that closed the section, not of the key
      // that caused the trouble.
      if (!flushGenerate()) return fail(error ? *error : "generate");
      if (line == "[simulator]") {
        section = Section::Simulator;
      } else if (line == "[device]") {
        section = Section::Device;
        // The device exists from its header on and later keys change the last one, so a section
        // without keys still adds a device with default fields.
        config.devices.emplace_back();
      } else if (line == "[generate]") {
        section = Section::Generate;
        gen.emplace();
      } else {
        return fail("unknown section " + std::string(line));
      }
      continue;
    }
    // Only the first equals sign separates, so a value may contain others.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail("want key = value");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    bool ok = true;
    switch (section) {
      case Section::None: return fail("key before any section");
      case Section::Simulator:
        if (key == "spread_ms")
          ok = SetNumber(value, config.spreadMs, 600000, key, &why);
        else if (key == "reset_offline_ms")
          ok = SetNumber(value, config.resetOfflineMs, 600000, key, &why);
        else if (key == "split_gap_ms")
          ok = SetNumber(value, config.splitGapMs, 600000, key, &why);
        else
          ok = false, why = "unknown key " + std::string(key);
        break;
      case Section::Device: ok = SetDeviceField(config.devices.back(), key, value, &why); break;
      case Section::Generate:
        if (key == "count") {
          ok = SetNumber(value, gen->count, 100000, key, &why);
        } else if (key == "mac_base") {
          const auto mac = ParseMac(value);
          ok = mac.has_value();
          if (ok)
            gen->macBase = *mac;
          else
            why = "mac_base: not a MAC";
        } else if (key == "stored") {
          const auto ip = ParseIpTriple(value);
          ok = ip.has_value();
          if (ok)
            gen->storedBase = *ip;
          else
            why = "stored: want address/mask/gateway";
        } else if (key == "name_prefix") {
          gen->prefix = std::string(value);
        } else {
          // Every other key describes the generated devices and goes into the template they are
          // copied from.
          ok = SetDeviceField(gen->device, key, value, &why);
        }
        break;
    }
    if (!ok) return fail(why);
  }
  // A section at the end of the text has no header after it; its error comes without a line
  // number.
  if (!flushGenerate()) return std::nullopt;
  return config;
}

Simulator::Simulator(SimConfig config) : config_(std::move(config)) {
  for (const DeviceConfig& c : config_.devices) {
    Device d;
    d.config = c;
    d.stored = c.stored;
    // A configured current address lets a device start with settings that differ from the stored
    // ones, as after a write without a restart.
    d.current = c.current.value_or(c.stored);
    d.bootTimeout = c.bootTimeout;
    devices_.push_back(std::move(d));
    // An index, as a pointer would break when devices_ grows. emplace keeps an existing entry, so
    // of two devices with the same MAC lookups find the first.
    byMac_.emplace(c.mac, devices_.size() - 1);
  }
}

// The pointer holds only while devices_ does not grow; a null result means that no device has this
// MAC.
Simulator::Device* Simulator::Find(const Mac& mac) {
  const auto it = byMac_.find(mac);
  return it == byMac_.end() ? nullptr : &devices_[it->second];
}

// Derives the state from the time of the last reset; no timer runs. With a reset at 1000, 500 ms
// offline and a boot timeout of 3, the device is offline up to 1499, in the boot loader from 1500
// to 4499 and back in its application from 4500. The first call after that completes the restart,
// so code must call this before it reads current.
Simulator::State Simulator::StateAt(Device& d, std::uint64_t nowMs) {
  if (!d.resetAt) return State::Application;
  const std::uint64_t offlineEnd = *d.resetAt + config_.resetOfflineMs;
  // After a goto the new image starts at once, unless it did not take: then the boot loader
  // stays until the next reset.
  const std::uint64_t bootMs =
      d.viaGoto ? 0 : d.config.bootloaderMs.value_or(static_cast<std::uint32_t>(d.bootTimeout.value_or(0)) * 1000u);
  if (nowMs < offlineEnd) return State::Offline;
  // A rejected image has no time limit here, so only a new reset leads out of the boot loader.
  if (d.rejected || nowMs < offlineEnd + bootMs) return State::BootLoader;
  // Back in the application: the stored settings are now the ones in use.
  d.resetAt.reset();
  d.viaGoto = false;
  d.current = d.stored;
  return State::Application;
}

std::optional<IpInfo> Simulator::Stored(const Mac& mac) const {
  const auto it = byMac_.find(mac);
  return it == byMac_.end() ? std::nullopt : std::optional<IpInfo>(devices_[it->second].stored);
}

// Not const, unlike Stored: asking may complete a restart that has run out, and this changes
// current.
std::optional<IpInfo> Simulator::Current(const Mac& mac, std::uint64_t nowMs) {
  Device* d = Find(mac);
  if (!d) return std::nullopt;
  // Called for its effect; without it the address from before the restart could be returned.
  StateAt(*d, nowMs);
  return d->current;
}

Bytes Simulator::IdReply(Device& d, const Mac& to, std::uint64_t nowMs) const {
  const DeviceConfig& c = d.config;
  lhlib::IdReplyFields f;
  f.HubMac = c.mac;
  // The flag follows the device's state, whatever the configured flags say. This relies on the
  // caller having called StateAt, which clears resetAt once the restart is over.
  f.Flags = static_cast<std::uint8_t>(c.flags & ~lhlib::kIdFlagApplicationRuns);
  if (!d.resetAt) f.Flags |= lhlib::kIdFlagApplicationRuns;
  f.HardwareLine = c.hardwareLine;
  f.ModelId = c.modelId;
  f.ArchId = c.archId;
  f.NumPorts = c.numPorts;
  f.ProgramId = c.programId;
  f.BoardRev = c.boardRev;
  f.BootMajor = c.bootMajor;
  f.BootMinor = c.bootMinor;
  f.Apps = c.apps;
  const Bytes items = ItemList(d);
  Bytes frame(lhlib::kMaxFrameLength);
  // The buffer starts at the largest frame size and is cut to the length the builder reports.
  frame.resize(lhlib::BuildIdReply(frame, to, c.mac, f, items));
  return frame;
}

Bytes Simulator::ItemList(const Device& d) const {
  const DeviceConfig& c = d.config;
  // Replaces the whole list and is sent byte for byte, so a configuration can also try lists that
  // the encoder would not produce.
  if (c.rawItems) return *c.rawItems;
  std::vector<lhlib::Item> list;
  if (!c.name.empty()) {
    lhlib::Item name{lhlib::kItemDeviceName, Bytes(c.name.begin(), c.name.end())};
    // The terminator is part of the value, so "SIM-1" makes an item of 6 bytes.
    name.value.push_back(0);
    list.push_back(std::move(name));
  }
  if (c.capabilities) list.push_back({lhlib::kItemCapabilityFlags, {*c.capabilities}});
  // Taken from the running state, not from the configuration, so the reply shows the value that
  // StateAt uses too.
  if (d.bootTimeout) list.push_back({lhlib::kItemBootTimeout, {*d.bootTimeout}});
  if (c.item4) list.push_back({lhlib::kItemByte4, {*c.item4}});
  if (c.item5) list.push_back({lhlib::kItemBytes5, *c.item5});
  if (c.item6) list.push_back({lhlib::kItemBytes6, *c.item6});
  if (c.item7) list.push_back({lhlib::kItemBytes7, *c.item7});
  return lhlib::EncodeItems(list);
}

// Counts the reply, applies every matching fault in configured order and queues what is left.
// Faults add up: two delays make one longer delay, and changes are made to the same frame one
// after another. Either a frame goes to out or, if it was dropped without then_real, a record goes
// to dropped.
void Simulator::Reply(Device& d, ReplyKind kind, Bytes frame, std::uint64_t atMs, std::vector<Outgoing>& out,
                      std::vector<Dropped>& dropped) {
  // Raised even when the reply is then dropped, so "ipget 1 drop" loses the first reply and the
  // next one counts as the second.
  const unsigned n = ++d.counts[static_cast<int>(kind)];
  const unsigned anyN = ++d.counts[static_cast<int>(ReplyKind::Any)];
  // Saved before any fault touches the frame; then_real sends this copy.
  const Bytes genuine = frame;
  bool drop = false, thenReal = false, faulty = false;
  std::string note;
  for (const Fault& f : d.config.faults) {
    const bool kindMatches = f.kind == kind || f.kind == ReplyKind::Any;
    // A fault of kind any counts replies of all kinds together. After replies id, ipget and id,
    // the last has n = 2 and anyN = 3, so both "id 2" and "any 3" hit it.
    const unsigned count = f.kind == ReplyKind::Any ? anyN : n;
    if (!kindMatches || (f.nth != 0 && f.nth != count)) continue;
    if (!note.empty()) note += ",";
    note += ActionName(f.action);
    thenReal = thenReal || f.thenReal;
    switch (f.action) {
      case FaultAction::Drop: drop = true; break;
      case FaultAction::Delay: atMs += f.arg; break;
      // The payload is exchanged along with the command, so the frame is a proper reply to another
      // question and only the command byte gives it away. A reply with stored settings becomes one
      // with current settings, other settings replies become one with stored settings, and an
      // identify reply becomes a query.
      case FaultAction::WrongCommand: {
        faulty = true;
        const std::uint8_t cmd = frame.size() > lhlib::kOffCommand ? frame[lhlib::kOffCommand] : 0;
        std::uint8_t other = lhlib::ADMIN_IPINFO_GET;
        const IpInfo* carried = &d.stored;
        if (cmd == lhlib::ADMIN_IPINFO_GET)
          other = lhlib::ADMIN_IPINFO_GET_CUR, carried = &d.current;
        else if (cmd == lhlib::ADMIN_ID_REPLY)
          other = lhlib::ADMIN_ID_QUERY, carried = nullptr;
        if (frame.size() > lhlib::kOffCommand) frame[lhlib::kOffCommand] = other;
        if (carried && frame.size() >= lhlib::kOffData + sizeof(IpInfo))
          std::memcpy(frame.data() + lhlib::kOffData, carried, sizeof(IpInfo));
        break;
      }
      case FaultAction::ForeignSource: {
        faulty = true;
        const Mac foreign = ForeignMac(d.config.mac);
        if (frame.size() >= 12) std::copy(foreign.begin(), foreign.end(), frame.begin() + lhlib::kOffSource);
        // An identify reply names its sender a second time in the data; both places must agree, or
        // the frame would look damaged instead of foreign.
        if (kind == ReplyKind::Id && frame.size() >= 26) {
          std::copy(foreign.begin(), foreign.end(), frame.begin() + lhlib::kIdOffHubMac);
        } else if (frame.size() >= lhlib::kOffData + sizeof(IpInfo)) {
          frame[lhlib::kOffData + 3] ^= 0x55;  // another address, so taking it would show
          frame[lhlib::kOffData + 11] ^= 0x55;
        }
        break;
      }
      case FaultAction::Short:
        faulty = true;
        // The minimum makes sure that a frame is only ever cut, never padded. The length field
        // keeps its old value, so receivers see a truncated frame.
        frame.resize(std::min<std::size_t>(frame.size(), f.arg));
        break;
      case FaultAction::ItemLength: {
        faulty = true;
        // The view points into frame, so its distance from the start gives the position of the
        // first item; the byte after the item's type is its length, and only this first item is
        // changed.
        const auto items = lhlib::IdReplyItems(frame);
        if (kind == ReplyKind::Id && items.size() >= 2 && items[0] != lhlib::kItemEnd)
          frame[static_cast<std::size_t>(items.data() - frame.data()) + 1] = static_cast<std::uint8_t>(f.arg);
        break;
      }
      case FaultAction::NoTerminator:
        faulty = true;
        // Acts only when the frame really ends with the end marker after an item list; a raw list
        // without one is left as it is.
        if (kind == ReplyKind::Id && !frame.empty() && frame.back() == lhlib::kItemEnd &&
            !lhlib::IdReplyItems(frame).empty()) {
          frame.pop_back();
          // keep the length field honest about what is sent
          const auto dataLength = static_cast<std::uint16_t>(frame.size() - lhlib::kAdminHeaderLength);
          lh::PutLe16(&frame[lhlib::kOffLength], dataLength);
        }
        break;
      case FaultAction::WrongEcho:
        faulty = true;
        // Flips the lowest bit in the last gateway byte, so 254 comes back as 255 and a client
        // that compares just the address would not notice.
        if (frame.size() >= lhlib::kOffData + sizeof(IpInfo)) frame[lhlib::kOffData + 11] ^= 0x01;
        break;
      case FaultAction::Close:
      case FaultAction::Split:
      case FaultAction::Silent:
      case FaultAction::Reject: break;  // not layer-2 faults (refused when the configuration is read)
    }
  }
  if (drop && !thenReal) {
    dropped.push_back({d.config.mac, CommandFor(kind), note});
    return;
  }
  // atMs already includes all delays at this point.
  if (!drop) out.push_back({atMs, std::move(frame), d.config.mac, note});
  // With "ipget 1 wrong_command then_real" and a reply due at 1000, the wrong one leaves at 1000
  // and the genuine one at 1001. A reply that was only delayed is genuine already, and sending it
  // again would make a duplicate.
  if (thenReal && (faulty || drop)) out.push_back({atMs + 1, genuine, d.config.mac, "genuine after " + note});
}

// Handles one frame as the addressed devices would. Replies and held-back replies are appended to
// the caller's lists, and note tells the log what became of the frame, including why it was
// ignored.
void Simulator::Receive(std::span<const std::uint8_t> frame, std::uint64_t nowMs, std::vector<Outgoing>& out,
                        std::vector<Dropped>& dropped, std::string& note) {
  const auto h = lhlib::ParseAdminHeader(frame);
  if (!h) {
    note = "not an administration frame";
    return;
  }
  const bool broadcast = lhlib::IsBroadcastMac(h->destination);
  // From here on a null target means broadcast, since a single address without a device returns
  // just below.
  Device* target = broadcast ? nullptr : Find(h->destination);
  if (!broadcast && !target) {
    note = "for no device here";
    return;
  }
  switch (h->command) {
    case lhlib::ADMIN_ID_QUERY: {
      unsigned answered = 0;
      for (Device& d : devices_) {
        if (target && &d != target) continue;
        // A device in its boot loader still answers identify, while the IP settings commands need
        // the application.
        if (StateAt(d, nowMs) == State::Offline) continue;
        const std::uint32_t delay =
            broadcast ? d.config.broadcastDelayMs.value_or(BroadcastDelay(d.config.mac, config_.spreadMs))
                      : d.config.replyDelayMs;
        Reply(d, ReplyKind::Id, IdReply(d, h->source, nowMs), nowMs + delay, out, dropped);
        // Counts devices that reply, including those whose reply a fault then drops.
        ++answered;
      }
      note = "identify: " + std::to_string(answered) + " answering";
      return;
    }
    case lhlib::ADMIN_IPINFO_GET:
    case lhlib::ADMIN_IPINFO_GET_CUR:
    case lhlib::ADMIN_IPINFO_SET: {
      if (!target) {
        note = "IP settings request to broadcast ignored";
        return;
      }
      // This call also brings current up to date after a restart, so it has to come before the
      // settings are read.
      if (StateAt(*target, nowMs) != State::Application) {
        note = "device not running its application";
        return;
      }
      const auto cmd = static_cast<lhlib::AdminCommand>(h->command);
      IpInfo settings = cmd == lhlib::ADMIN_IPINFO_GET_CUR ? target->current : target->stored;
      ReplyKind kind = cmd == lhlib::ADMIN_IPINFO_GET       ? ReplyKind::IpGet
                       : cmd == lhlib::ADMIN_IPINFO_GET_CUR ? ReplyKind::IpCur
                                                            : ReplyKind::IpSet;
      if (cmd == lhlib::ADMIN_IPINFO_SET) {
        const auto sent = lhlib::ReadIpInfo(frame);
        if (!sent) {
          note = "IP settings write too short";
          return;
        }
        // Only the stored settings change; the device keeps using its current ones until StateAt
        // completes a restart. The write stands even if a fault drops the reply, so a client may
        // miss the confirmation of a change that took effect.
        target->stored = *sent;
        // Tells the TCP side to look at the devices again before its next tick.
        ++changes_;
        settings = *sent;
        note = "stored new IP settings";
      } else {
        note = cmd == lhlib::ADMIN_IPINFO_GET ? "stored IP settings asked" : "current IP settings asked";
      }
      Bytes reply(lhlib::kIpInfoReplyLength);
      reply.resize(lhlib::BuildIpInfoReply(reply, h->source, target->config.mac, cmd, settings));
      Reply(*target, kind, std::move(reply), nowMs + target->config.replyDelayMs, out, dropped);
      return;
    }
    case lhlib::ADMIN_RESET: {
      const std::size_t need = lhlib::kOffData + lhlib::ResetConfirmValue.size();
      // The size is tested first, so the comparison cannot read past the end of a short frame.
      if (frame.size() < need || !std::equal(lhlib::ResetConfirmValue.begin(), lhlib::ResetConfirmValue.end(),
                                             frame.begin() + lhlib::kOffData)) {
        note = "reset without the confirm value ignored";
        return;
      }
      unsigned reset = 0;
      for (Device& d : devices_) {
        if (target && &d != target) continue;
        // A device that is already offline hears nothing, so a second reset does not prolong its
        // restart.
        if (StateAt(d, nowMs) == State::Offline) continue;
        Restart(d, nowMs);
        ++reset;
      }
      note = "reset: " + std::to_string(reset) + " devices";
      return;
    }
    case lhlib::ADMIN_BOOT_PACKET:
      if (!target) {
        note = "boot packet to broadcast ignored";
        return;
      }
      // Both the application and the boot loader take boot packets; only a device that is offline
      // misses them.
      if (StateAt(*target, nowMs) == State::Offline) {
        note = "device restarting";
        return;
      }
      BootPacket(*target, frame, h->source, nowMs, out, dropped, note);
      return;
    default: note = "command not simulated"; return;
  }
}

}  // namespace devsim::l2
