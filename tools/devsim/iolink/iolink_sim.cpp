/*
 * Simulates IO-Link masters on a network: configuration text becomes a list of masters, and each
 * master can answer binary requests. ParseConfig and the two spec functions bring their input to
 * key-value pairs, which ApplyMaster and ApplyGenerate turn into Master objects through
 * ApplyMasterKey. Answer then takes one master, one request and the current time, checks the
 * request with ReadRequest, carries out the command and builds the reply. Stored and current
 * addresses, counters and the offline time live in the Master, so one request affects the next.
 * Sending and waiting are left to the caller, including the reply delay, which is only recorded
 * here.
 */
#include "iolink_sim.hpp"

#include "lh_byte_order.hpp"
#include "sim_common.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace devsim::iolink {
namespace {

constexpr std::uint8_t kMagic[4] = {0xA9, 0x8D, 0xFD, 0x53};
// Bytes 0-3 hold the magic, 6-9 the process id and 10-11 the counter, both little-endian, 12 the
// command and 13 a zero. Items start at byte 14.
constexpr std::size_t kHeader = 14;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is false in every case, so a caller can report and leave in one return statement. A
// null error pointer just drops the text.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Splits "k=v;k=v" into pairs; keys are not case-sensitive.
std::optional<KeyValues> SplitSpec(std::string_view spec, std::string* error) {
  auto kv = SplitKeyValues(spec, ';', error);
  // Only the keys are lowered; values such as names and texts keep their case.
  if (kv)
    for (auto& [key, value] : *kv) key = Lower(key);
  return kv;
}

// Expects a key already in lower case. Each value is checked before its field is written, so a
// refused one leaves the master as it was, and a key given twice keeps its last value.
bool ApplyMasterKey(Master& m, const std::string& key, const std::string& value, std::string* error) {
  auto byteValue = [&](std::uint8_t& field) {
    const auto n = ParseNumber(value, 255);
    if (!n) return Fail(error, key + " wants a number 0-255");
    field = static_cast<std::uint8_t>(*n);
    return true;
  };
  auto msValue = [&](int& field) {
    const auto n = ParseNumber(value, 600000);
    if (!n) return Fail(error, key + " wants milliseconds");
    field = static_cast<int>(*n);
    return true;
  };
  if (key == "id")
    m.id = value;
  else if (key == "text")
    m.text = value;
  else if (key == "model")
    m.model = value;
  else if (key == "version")
    m.version = value;
  else if (key == "ports") {
    const auto n = ParseNumber(value, 32);
    if (!n || *n == 0) return Fail(error, "ports wants 1 to 32");
    m.ports = static_cast<int>(*n);
  } else if (key == "text_setting")
    m.textSetting = value;
  else if (key == "mac") {
    const auto bytes = ParseHex(value);
    if (!bytes || bytes->size() != 6) return Fail(error, "mac wants six hexadecimal bytes");
    std::copy(bytes->begin(), bytes->end(), m.mac.begin());
  } else if (key == "ip" || key == "current" || key == "stored") {
    const auto t = ParseIpTriple(value);
    if (!t) return Fail(error, key + " wants address/mask/gateway");
    // "ip" sets both address sets, while "current" and "stored" set just their own.
    if (key != "stored") m.current = *t;
    if (key != "current") m.stored = *t;
  } else if (key == "dhcp")
    return byteValue(m.dhcp);
  else if (key == "flag2")
    return byteValue(m.flag2);
  else if (key == "caps")
    return byteValue(m.caps);
  else if (key == "value36") {
    const auto bytes = ParseHex(value);
    if (!bytes || bytes->size() > 32) return Fail(error, "value36 wants up to 32 hexadecimal bytes");
    // Clearing first makes a short value end in zeros instead of bytes left by an earlier, longer
    // one.
    m.value36 = {};
    std::copy(bytes->begin(), bytes->end(), m.value36.begin());
  } else if (key == "raw_items") {
    const auto bytes = ParseHex(value);
    if (!bytes) return Fail(error, "raw_items wants hexadecimal bytes");
    m.rawItems = *bytes;
  } else if (key == "mode") {
    const auto mode = ParseMode(value);
    if (!mode) return Fail(error, "mode is normal, wrong_counter, wrong_pid, status0 or silent");
    m.mode = *mode;
  } else if (key == "web_fault") {
    if (value != "none" && value != "html" && value != "empty") return Fail(error, "web_fault is none, html or empty");
    // "none" is kept as an empty string.
    m.webFault = value == "none" ? "" : value;
  } else if (key == "web_fault_path") {
    m.webFaultPath = value;
  } else if (key == "web_fault_method") {
    m.webFaultMethod = value;
  } else if (key == "reply_delay_ms")
    return msValue(m.replyDelayMs);
  else if (key == "reboot_offline_ms")
    return msValue(m.rebootOfflineMs);
  else if (key == "apply_at_once") {
    // The flag goes through the same 0-255 check as the byte fields, and anything but 0 turns it
    // on.
    std::uint8_t b = 0;
    if (!byteValue(b)) return false;
    m.applyAtOnce = b != 0;
  } else
    return Fail(error, "unknown key " + key);
  return true;
}

// The index keeps defaults apart: index 1 gives SIM100001 with a MAC ending in 00 01, index 300
// gives SIM100300 with one ending in 01 2C.
Master DefaultMaster(std::size_t index) {
  Master m;
  m.id = "SIM" + std::to_string(100000 + index);
  m.text = "IOLM";
  m.model = "Jaxter IOLM 8-Port";
  m.version = "1.4.2";
  m.mac = {0x00, 0xC0, 0x4E, 0x60, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
  m.textSetting = "Master";
  return m;
}

bool ApplyMaster(const KeyValues& kv, SimConfig& config, std::string* error) {
  // The next free position, counted from 1, selects the defaults. The master joins the list only
  // after every key was accepted, so a failed section adds none.
  Master m = DefaultMaster(config.masters.size() + 1);
  for (const auto& [k, v] : kv) {
    if (!ApplyMasterKey(m, k, v, error)) return false;
  }
  config.masters.push_back(std::move(m));
  return true;
}

Bytes4 AddToAddress(const Bytes4& base, std::uint32_t n) {
  Bytes4 out;
  lh::PutBe32(out.data(), lh::GetBe32(base.data()) + n);
  return out;
}

bool ApplyGenerate(const KeyValues& kv, SimConfig& config, std::string* error) {
  // Without a count nothing is generated. The spread is shared out over the group: with count 4
  // and spread 1000 the masters add 0, 250, 500 and 750 ms to their delay.
  long count = 0, start = 1, spread = 0;
  std::string prefix = "SIM";
  // Keys meant for the masters wait here until the whole section is read, so count may come before
  // or after them.
  KeyValues rest;
  for (const auto& [k, v] : kv) {
    if (k == "count" || k == "id_start" || k == "reply_spread_ms") {
      const auto n = ParseNumber(v, 100000);
      if (!n) return Fail(error, k + " wants a number");
      (k == "count" ? count : k == "id_start" ? start : spread) = static_cast<long>(*n);
    } else if (k == "id_prefix") {
      prefix = v;
    } else {
      rest.emplace_back(k, v);
    }
  }
  for (long i = 0; i < count; ++i) {
    Master m = DefaultMaster(config.masters.size() + 1);
    for (const auto& [k, v] : rest) {
      // All masters get the same keys, so a bad one already fails for the first and nothing has
      // been added by then.
      if (!ApplyMasterKey(m, k, v, error)) return false;
    }
    // Consecutive serial numbers, MACs and addresses from the given first ones.
    m.id = prefix + std::to_string(start + i);
    const auto step = static_cast<std::uint32_t>(i);
    // The last three bytes count as one 24-bit number so that a carry moves up: 60 00 FF plus 1
    // becomes 60 01 00. The first three bytes stay fixed.
    std::uint32_t macLow = (std::uint32_t{m.mac[3]} << 16 | std::uint32_t{m.mac[4]} << 8 | m.mac[5]) + step;
    m.mac[3] = static_cast<std::uint8_t>(macLow >> 16);
    m.mac[4] = static_cast<std::uint8_t>(macLow >> 8);
    m.mac[5] = static_cast<std::uint8_t>(macLow);
    // An address of all zeros means that none is set, and it stays zero for the whole group.
    if (m.current.address != Bytes4{}) m.current.address = AddToAddress(m.current.address, step);
    if (m.stored.address != Bytes4{}) m.stored.address = AddToAddress(m.stored.address, step);
    // Many answers at once would overflow a receiver's socket buffer; real masters differ too.
    m.replyDelayMs += static_cast<int>(spread * i / std::max(count, 1L));
    config.masters.push_back(std::move(m));
  }
  return true;
}

// An item is a type byte, a length byte and the value. The length has one byte, so longer values
// are cut to 255.
void PutItem(std::vector<std::uint8_t>& out, std::uint8_t type, const void* data, std::size_t length) {
  length = std::min<std::size_t>(length, 255);
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(length));
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

void PutText(std::vector<std::uint8_t>& out, std::uint8_t type, const std::string& s) {
  PutItem(out, type, s.data(), s.size());
}

void PutByte(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t b) { PutItem(out, type, &b, 1); }

void PutAddress(std::vector<std::uint8_t>& out, std::uint8_t type, const Bytes4& a) { PutItem(out, type, a.data(), 4); }

// The items of a request within its length: (type, value) pairs up to a type 0.
std::vector<std::pair<std::uint8_t, std::span<const std::uint8_t>>> RequestItems(std::span<const std::uint8_t> d) {
  // The values are views into the request and must not be used after its buffer is gone.
  std::vector<std::pair<std::uint8_t, std::span<const std::uint8_t>>> items;
  std::size_t pos = kHeader;
  while (pos + 2 <= d.size() && d[pos] != 0) {
    const std::size_t len = d[pos + 1];
    // An item that claims more bytes than remain ends the reading; those before it still count.
    if (pos + 2 + len > d.size()) break;
    items.emplace_back(d[pos], d.subspan(pos + 2, len));
    pos += 2 + len;
  }
  return items;
}

// Writes to the stored settings only. Types not listed are ignored.
void ApplyIpSettings(Master& m, std::span<const std::uint8_t> request) {
  for (const auto& item : RequestItems(request)) {
    const std::uint8_t type = item.first;
    const std::span<const std::uint8_t> value = item.second;
    // A value that is not exactly four bytes long leaves the field unchanged.
    auto address = [&](Bytes4& field) {
      if (value.size() == 4) std::copy(value.begin(), value.end(), field.begin());
    };
    switch (type) {
      case 23: address(m.stored.address); break;
      case 24: address(m.stored.mask); break;
      case 25: address(m.stored.gateway); break;
      case 26:
        if (!value.empty()) m.dhcp = value[0];
        break;
      case 27:
        if (!value.empty()) m.flag2 = value[0];
        break;
      case 35: m.textSetting.assign(value.begin(), value.end()); break;
      default: break;
    }
  }
  // Counts requests, not changed fields, so one without any items counts too.
  ++m.ipWrites;
  // Without this option the new addresses wait in stored until a restart command makes them
  // current.
  if (m.applyAtOnce) m.current = m.stored;
}

}  // namespace

std::optional<Bytes4> ParseAddress(std::string_view text) {
  Bytes4 out{};
  int part = 0;
  text = Trim(text);
  while (part < 4) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    // At most three digits keep atoi within 999, so the test against 255 is enough.
    if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), ::isdigit)) return std::nullopt;
    const int v = std::atoi(std::string(piece).c_str());
    if (v > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (part != 4 || text.find('.') != std::string_view::npos) return std::nullopt;
  return out;
}

std::optional<IpTriple> ParseIpTriple(std::string_view text) {
  IpTriple t;
  Bytes4* fields[3] = {&t.address, &t.mask, &t.gateway};
  for (int i = 0; i < 3; ++i) {
    const std::size_t slash = text.find('/');
    // The first two parts must be followed by a slash and the third must not, so both "a/b" and
    // "a/b/c/d" are refused.
    if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
    const auto a = ParseAddress(text.substr(0, slash));
    if (!a) return std::nullopt;
    *fields[i] = *a;
    if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  }
  return t;
}

// These words must match those of ModeName, so that a printed mode can be read back.
std::optional<Mode> ParseMode(std::string_view text) {
  const std::string s = Lower(Trim(text));
  if (s == "normal") return Mode::Normal;
  if (s == "wrong_counter") return Mode::WrongCounter;
  if (s == "wrong_pid") return Mode::WrongPid;
  if (s == "status0") return Mode::StatusZero;
  if (s == "silent") return Mode::Silent;
  return std::nullopt;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Normal: return "normal";
    case Mode::WrongCounter: return "wrong_counter";
    case Mode::WrongPid: return "wrong_pid";
    case Mode::StatusZero: return "status0";
    case Mode::Silent: return "silent";
  }
  // Reached only by a value outside the named modes.
  return "?";
}

std::string FormatAddress(const Bytes4& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return text;
}

std::optional<SimConfig> ParseConfig(std::string_view text, std::string* error) {
  SimConfig config;
  std::string section;
  KeyValues pending;
  int lineNo = 0;
  // A section is applied as a whole when the next header or the end of the text closes it. Before
  // the first header the name is empty and nothing happens; [simulator] lines take effect at once
  // and leave nothing pending.
  auto closeSection = [&]() {
    bool ok = true;
    if (section == "master") ok = ApplyMaster(pending, config, error);
    if (section == "generate") ok = ApplyGenerate(pending, config, error);
    pending.clear();
    return ok;
  };
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line break leaves an empty rest, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // A # starts a comment anywhere in the line, so no value can contain one.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (line.front() == '[' && line.back() == ']') {
      if (!closeSection()) {
        if (error) *error = where + *error;
        return std::nullopt;
      }
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      if (section != "simulator" && section != "master" && section != "generate") {
        Fail(error, where + "unknown section " + section);
        return std::nullopt;
      }
      continue;
    }
    // The first equals sign divides the line, so a value may contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) {
      Fail(error, where + "expected key = value inside a section");
      return std::nullopt;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    const std::string value(Trim(line.substr(eq + 1)));
    if (section == "simulator") {
      if (key != "reply" || (value != "auto" && value != "unicast" && value != "broadcast")) {
        Fail(error, where + "[simulator] knows reply = auto|unicast|broadcast");
        return std::nullopt;
      }
      config.reply = value;
    } else {
      pending.emplace_back(key, value);
    }
  }
  // The last section has no header after it and would be lost without this call.
  if (!closeSection()) return std::nullopt;
  return config;
}

bool ApplyMasterSpec(std::string_view spec, SimConfig& config, std::string* error) {
  const auto kv = SplitSpec(spec, error);
  // If the split fails, nothing is applied and the result is false.
  return kv && ApplyMaster(*kv, config, error);
}

bool ApplyGenerateSpec(std::string_view spec, SimConfig& config, std::string* error) {
  const auto kv = SplitSpec(spec, error);
  return kv && ApplyGenerate(*kv, config, error);
}

std::optional<RequestView> ReadRequest(std::span<const std::uint8_t> d) {
  // The length is tested first, which makes every header index used below valid.
  if (d.size() < kHeader || !std::equal(kMagic, kMagic + 4, d.begin()) || d[13] != 0) return std::nullopt;
  RequestView v;
  v.command = d[12];
  if (v.command != 1 && v.command != 4 && v.command != 6 && v.command != 8) return std::nullopt;
  v.processId = lh::GetLe32(&d[6]);
  v.counter = lh::GetLe16(&d[10]);
  for (const auto& [type, value] : RequestItems(d)) {
    // A later identifier replaces an earlier one. Without any, the field stays unset and the
    // request is meant for every master.
    if (type == 16) v.identifier = std::string(value.begin(), value.end());
  }
  return v;
}

// An empty result means that the master stays quiet. All reasons for silence are checked before
// anything changes, so an ignored request leaves no trace.
std::optional<std::vector<std::uint8_t>> Answer(Master& m, std::span<const std::uint8_t> request,
                                                std::chrono::steady_clock::time_point now) {
  const auto view = ReadRequest(request);
  if (!view) return std::nullopt;
  if (view->identifier && *view->identifier != m.id) return std::nullopt;
  if (now < m.offlineUntil || m.mode == Mode::Silent) return std::nullopt;

  const bool refuses = m.mode == Mode::StatusZero;
  // A refusing master replies but carries out nothing, so its settings and counters stay as they
  // were.
  if (!refuses) {
    if (view->command == 8) ApplyIpSettings(m, request);
    if (view->command == 4 || view->command == 6) {
      ++(view->command == 4 ? m.reboots : m.netRestarts);
      // A restart is what brings the stored settings into force. The offline time begins now, but
      // this request has already passed that check and still gets its reply.
      m.current = m.stored;
      m.offlineUntil = now + std::chrono::milliseconds(m.rebootOfflineMs);
    }
  }

  // The first 12 bytes are echoed, so process id and counter let the sender match the reply to its
  // request. ReadRequest has ensured that there are at least 14.
  std::vector<std::uint8_t> out(request.begin(), request.begin() + 12);
  // A reply carries the command plus one: 1 is answered with 2, 8 with 9.
  out.push_back(static_cast<std::uint8_t>(view->command + 1));
  out.push_back(0);
  PutText(out, 16, m.id);
  if (refuses) {
    // Status 0 early: a reader must ignore what follows it.
    if (view->command == 1) PutText(out, 19, m.model);
    PutByte(out, 17, 0);
  }
  // Runs for a refusal too, so the usual items follow the early status 0.
  switch (view->command) {
    case 1:
      PutText(out, 18, m.text);
      PutText(out, 19, m.model);
      PutText(out, 20, m.version);
      PutItem(out, 22, m.mac.data(), m.mac.size());
      PutAddress(out, 23, m.stored.address);
      PutAddress(out, 24, m.stored.mask);
      PutAddress(out, 25, m.stored.gateway);
      PutByte(out, 26, m.dhcp);
      PutByte(out, 27, m.flag2);
      PutAddress(out, 28, m.current.address);
      PutAddress(out, 29, m.current.mask);
      PutAddress(out, 30, m.current.gateway);
      PutByte(out, 34, m.caps);
      PutText(out, 35, m.textSetting);
      PutItem(out, 36, m.value36.data(), m.value36.size());
      break;
    // The settings were written before this point, so the reply shows the new values, or the
    // unchanged ones after a refusal.
    case 8:
      PutAddress(out, 23, m.stored.address);
      PutAddress(out, 24, m.stored.mask);
      PutAddress(out, 25, m.stored.gateway);
      PutByte(out, 26, m.dhcp);
      PutByte(out, 27, m.flag2);
      PutText(out, 35, m.textSetting);
      break;
    default: break;
  }
  // On success the status comes after the regular items, unlike the early status of a refusal.
  if (!refuses) PutByte(out, 17, 1);
  // Configured bytes go in unchecked, ahead of the closing zero, so they can form odd or broken
  // items on purpose.
  out.insert(out.end(), m.rawItems.begin(), m.rawItems.end());
  out.push_back(0);

  if (m.mode == Mode::WrongCounter) {
    // The cast makes 65535 wrap to 0, so the counter differs from the request in every case.
    const std::uint16_t other = static_cast<std::uint16_t>(view->counter + 1);
    lh::PutLe16(&out[10], other);
  }
  // Flipping the lowest byte of the process id is enough to make it differ from the sender's.
  if (m.mode == Mode::WrongPid) out[6] ^= 0xFF;
  return out;
}

}  // namespace devsim::iolink
