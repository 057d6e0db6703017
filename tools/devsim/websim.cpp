/*
 * Answers web requests for one simulated device from a configuration held in memory. Handle builds
 * a path?query target, Answer tries the faults first and then passes READ and WRITE to the routine
 * for the device's style, and Handle may still put a zero byte into the finished reply. The old
 * style lives in groups_, the other two in sections_; Defaults fills the one that applies, at
 * construction and on a reset. mutex_ guards both: Answer, Setting and ResetToDefaults take it,
 * and the read and write helpers count on it being held already.
 */
#include "websim.hpp"

#include "sim_common.hpp"

#include "core/base/console_helpers.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/deviceserver/parameter_table.hpp"

#include <algorithm>
#include <cstdio>

namespace devsim::web {

namespace {

// A name's position is its index in groups_, so this order must agree with the numbers GroupOf
// yields; OldRead walks both together.
const char* const kOldGroups[5] = {"NETWORK_CONFIG", "EMAIL_CONFIG", "RFC1006_CONFIG", "PORT_CONFIG",
                                   "SECURITY_CONFIG"};

// Looks at the first character alone, so a per-port id such as "41_03" lands in the same group as
// "41". The -1 covers a pair without a name, which the query "=x" produces.
int GroupOf(std::string_view id) { return id.empty() ? -1 : lh::console::ConfigGroupLine(id[0]); }

// Pads to two digits: port 3 gives "_03", port 12 gives "_12". Ids are stored and compared with
// this suffix, so a write to "41_3" changes nothing.
std::string Port2(int port) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_%02d", port);
  return buf;
}

// Ports count from 1; the caller passes 0 for settings held once per device. Some values are
// derived from the port: "4E" on port 3 gives 10000 + 3 = "10003". The id must not be empty,
// because the test near the end reads id[0].
std::string DefaultValue(std::string_view id, int port) {
  if (id == "41") return "RS-232";
  if (id == "42") return "9600";
  if (id == "43") return "None";
  if (id == "44") return "8";
  if (id == "45") return "1";
  if (id == "4E") return std::to_string(10000 + port);
  if (id == "6D") return std::to_string(20000 + port);
  if (id == "80") return "102";
  if (id == "81" || id == "84") return "TSAP" + std::to_string(port);
  if (id == "82") return "0.0.0.0";
  if (id == "83") return "102";
  if (id == "13") return "0";
  if (id == "14") return "10";
  if (id == "15") return "5";
  if (id == "24") return "Ketterly ready";
  if (id[0] == 'A') return "1";
  return "0";
}

std::string NoSpaces(std::string text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Patterns are plain substrings, except that "*" alone matches any target. An empty list matches
// nothing, which leaves the fault off.
bool Matches(const std::vector<std::string>& patterns, const std::string& target) {
  for (const auto& p : patterns)
    if (p == "*" || target.find(p) != std::string::npos) return true;
  return false;
}

// The query stays undecoded, so a fault pattern has to be spelled as the client sends it: one with
// a space does not match "%20".
std::string TargetOf(const WebRequest& rq) { return rq.query.empty() ? rq.path : rq.path + "?" + rq.query; }

}  // namespace

// The cast needs ConfigStyleOf to number the styles as the Style enum does: 1 old, 2 protocol, 3
// new.
Style StyleOfVersion(std::string_view version) { return static_cast<Style>(lh::console::ConfigStyleOf(version)); }

// Pairs are applied in order onto the defaults of WebDeviceSpec. A later value replaces an earlier
// one for single settings, while the pattern keys and "drop" add to their lists. The first bad
// pair ends the parse, so a caller gets a whole spec or none.
std::optional<WebDeviceSpec> ParseWebDeviceSpec(std::string_view text, std::string* error) {
  auto pairs = SplitKeyValues(text, ';', error);
  if (!pairs) return std::nullopt;
  WebDeviceSpec s;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  for (const auto& [k, v] : *pairs) {
    if (k == "address") {
      s.address = v;
    } else if (k == "mask") {
      s.mask = v;
    } else if (k == "gateway") {
      s.gateway = v;
    } else if (k == "version") {
      s.version = v;
    } else if (k == "hostname") {
      s.hostName = v;
    } else if (k == "ports") {
      auto n = ParseNumber(v, 32);
      if (!n || *n == 0) return fail("ports: 1 to 32");
      s.ports = static_cast<int>(*n);
    } else if (k == "secure") {
      // Flags do not reject odd values: here anything but "1" means off, while final_asterisk
      // below stays on for anything but "0".
      s.secure = v == "1";
    } else if (k == "final_asterisk") {
      s.finalAsterisk = v != "0";
    } else if (k == "style") {
      if (v == "old")
        s.style = Style::kOld;
      else if (v == "new")
        s.style = Style::kNew;
      else if (v == "protocol")
        s.style = Style::kProtocol;
      else
        return fail("style: old, new or protocol");
    } else if (k == "access_error") {
      s.faults.accessError.push_back(v);
    } else if (k == "empty") {
      s.faults.empty.push_back(v);
    } else if (k == "old_write_refused") {
      s.faults.oldWriteRefused = v == "1";
    } else if (k == "drop") {
      s.faults.dropSettings.insert(v);
    } else if (k == "login") {
      s.faults.login.push_back(v);
    } else if (k == "nul") {
      s.faults.zeroByte.push_back(v);
    } else if (k == "extra_items") {
      auto n = ParseNumber(v, 1000000);
      if (!n) return fail("extra_items: a number");
      s.faults.extraItems = static_cast<unsigned>(*n);
    } else if (k == "item_bytes") {
      auto n = ParseNumber(v, 64u << 20);
      if (!n) return fail("item_bytes: a number");
      s.faults.itemBytes = static_cast<std::size_t>(*n);
    } else if (k == "slow_ms") {
      auto n = ParseNumber(v, 600000);
      if (!n) return fail("slow_ms: a number");
      s.faults.slowMs = static_cast<unsigned>(*n);
    } else if (k == "drip") {
      s.faults.drip.push_back(v);
    } else if (k == "drip_ms") {
      auto n = ParseNumber(v, 600000);
      // Zero is refused here but accepted for slow_ms, where it just means no delay.
      if (!n || *n == 0) return fail("drip_ms: a number from 1");
      s.faults.dripMs = static_cast<unsigned>(*n);
    } else if (k == "refuse") {
      s.faults.refuse = v == "1";
    } else {
      return fail("unknown key " + k);
    }
  }
  // Checked after the loop because the keys may come in any order.
  if (s.address.empty()) return fail("address missing");
  return s;
}

// An explicit style wins over the one the version implies. It is settled before Defaults runs,
// since Defaults chooses the store to fill by it. No lock is needed while no other thread can know
// the object.
WebDevice::WebDevice(WebDeviceSpec spec) : spec_(std::move(spec)) {
  style_ = spec_.style ? *spec_.style : StyleOfVersion(spec_.version);
  Defaults();
}

void WebDevice::ResetToDefaults() {
  std::lock_guard lock(mutex_);
  Defaults();
}

// Takes no lock itself: a factory reset arrives through Answer, which holds mutex_ already, and
// locking a std::mutex twice in one thread is undefined. Both stores are emptied first, so
// sections or keys added by earlier writes do not outlive a reset.
void WebDevice::Defaults() {
  for (auto& g : groups_) g.clear();
  sections_.clear();
  if (style_ == Style::kOld) {
    // First pass: the settings held once per device. Ids that repeat per port fall into the empty
    // branch and wait for the second pass.
    for (const auto& row : lh::console::ParameterTable()) {
      const std::string id = row.Id;
      if (id == lh::console::kParameterEndMarker) break;
      const int group = GroupOf(id);
      if (id == "10")
        groups_[0].emplace_back(id, spec_.address);
      else if (id == "11")
        groups_[0].emplace_back(id, spec_.mask);
      else if (id == "12")
        groups_[0].emplace_back(id, spec_.gateway);
      else if (id == "40")
        continue;  // Clone Port is a command, not a setting
      else if (group == 3 || (group == 2 && id != "80")) {
      } else
        groups_[group].emplace_back(id, DefaultValue(id, 0));
    }
    // Per-port items in port order, each port's settings in table order.
    for (int port = 1; port <= spec_.ports; ++port) {
      for (const auto& row : lh::console::ParameterTable()) {
        const std::string id = row.Id;
        if (id == lh::console::kParameterEndMarker) break;
        const int group = GroupOf(id);
        if (id == "40") continue;
        // The same condition as the empty branch above, so an id is stored by one pass or the
        // other, not by both. "80" is the exception in group 2: one value for the whole device.
        if (group == 3 || (group == 2 && id != "80"))
          groups_[group].emplace_back(id + Port2(port), DefaultValue(id, port));
      }
    }
    return;
  }
  if (style_ == Style::kNew) {
    sections_.push_back({"NETWORK",
                         {{"Ipv4Addr", spec_.address},
                          {"Ipv4Mask", spec_.mask},
                          {"Ipv4Gate", spec_.gateway},
                          {"HostName", spec_.hostName.empty() ? "KX-" + spec_.address : spec_.hostName}}});
    for (int port = 1; port <= spec_.ports; ++port)
      sections_.push_back({"SERIAL" + std::to_string(port),
                           {{"Mode", "RS-232"},
                            {"BaudRate", "9600"},
                            {"Parity", "None"},
                            {"DataBits", "8"},
                            {"ListenPort", std::to_string(10000 + port)}}});
    sections_.push_back({"SECURITY", {{"Telnet", "1"}, {"SNMP", "1"}}});
    return;
  }
  // Left for the protocol style. The port sections have spaces in their names, which is why
  // FindSection also compares with the spaces taken out.
  sections_.push_back({"MODBUS", {{"Mode", "RTU"}, {"Timeout", "1000"}, {"UnitId", "1"}}});
  for (int port = 1; port <= spec_.ports; ++port)
    sections_.push_back({"SERIAL PORT " + std::to_string(port), {{"Baud", "9600"}, {"Parity", "None"}}});
  sections_.push_back(
      {"NETWORK", {{"DHCP", "0"}, {"Hostname", spec_.hostName.empty() ? "PRT-" + spec_.address : spec_.hostName}}});
}

bool WebDevice::Drips(const WebRequest& rq) const { return Matches(spec_.faults.drip, TargetOf(rq)); }

WebReply WebDevice::Handle(const WebRequest& rq) {
  const std::string target = TargetOf(rq);
  WebReply reply = Answer(target, rq);
  // The byte goes in at half the length, so "OK" becomes 'O', zero, 'K'; an empty body turns into
  // a single zero byte. The reply's status is untouched.
  if (Matches(spec_.faults.zeroByte, target)) reply.body.insert(reply.body.size() / 2, 1, '\0');
  return reply;
}

WebReply WebDevice::Answer(const std::string& target, const WebRequest& rq) {
  // The faults are tested in this order, so a target matching several gets the login reply. They
  // return before anything is parsed, which means a write or reset caught by one leaves the
  // configuration as it was. spec_ does not change after construction and is read here without the
  // lock.
  if (Matches(spec_.faults.login, target)) return {401, "Login required"};
  if (Matches(spec_.faults.accessError, target)) return {200, kAccessError};
  if (Matches(spec_.faults.empty, target)) return {200, ""};
  std::lock_guard lock(mutex_);
  const auto params = SplitQuery(rq.query);
  if (rq.path == "/goforms/resetUnit") {
    // A reset without factoryDefaults=1 is still answered "OK" but changes nothing.
    for (const auto& [k, v] : params)
      if (k == "factoryDefaults" && v == "1") Defaults();
    return {200, "OK"};
  }
  if (rq.path == "/goforms/READ") {
    std::string data;
    // With DATA given more than once, the last one counts; without it, data stays empty.
    for (const auto& [k, v] : params)
      if (k == "DATA") data = v;
    if (style_ == Style::kOld) return OldRead(data);
    if (style_ == Style::kProtocol) return ProtocolRead(data);
    return {200, NewStyleText()};
  }
  if (rq.path == "/goforms/WRITE") {
    // Comes before the choice of style, so the refusal holds for all three. Further down, the new
    // style takes its settings from the body, the other two from the query.
    if (spec_.faults.oldWriteRefused) return {200, kOldWriteRefused};
    if (style_ == Style::kOld) return OldWrite(rq.query);
    if (style_ == Style::kProtocol) return ProtocolWrite(rq.query);
    return NewWrite(rq.body);
  }
  // The device's own web pages, shown by a browser: a home page and one page it links to.
  if (rq.verb == "GET" && (rq.path == "/" || rq.path == "/index.html")) {
    return {200, "<html><head><title>Device " + spec_.address +
                     "</title></head><body style=\"background:#dde8f2;font-family:sans-serif\">"
                     "<h1>Device Server " +
                     spec_.address + "</h1><p>Firmware " + spec_.version +
                     "</p><p><a id=\"status\" href=\"/status.html\">Port status</a></p></body></html>"};
  }
  if (rq.verb == "GET" && rq.path == "/status.html") {
    return {200,
            "<html><head><title>Port status</title></head><body style=\"background:#f2e6d0;"
            "font-family:sans-serif\"><h1>Port status</h1><p>" +
                std::to_string(spec_.ports) + " ports</p></body></html>"};
  }
  return {404, "Not Found"};
}

std::string WebDevice::OldGroupText(int group) const {
  std::string out;
  for (const auto& [id, value] : groups_[group]) {
    if (!out.empty()) out += ',';
    out += id + ",\"" + value + "\"";
  }
  return out;
}

WebReply WebDevice::OldRead(const std::string& data) const {
  for (int g = 0; g < 5; ++g)
    if (data == kOldGroups[g]) return {200, OldGroupText(g)};
  return {200, kAccessError};
}

// Only settings that exist are changed. Unknown ids and those in dropSettings are passed over, and
// the reply is "OK" all the same, so a client learns of a lost setting only by reading back.
WebReply WebDevice::OldWrite(const std::string& query) {
  for (const auto& [key, value] : SplitQuery(query)) {
    const int g = GroupOf(key);
    if (g < 0 || spec_.faults.dropSettings.count(key)) continue;
    for (auto& [id, v] : groups_[g])
      if (id == key) v = value;
  }
  return {200, "OK"};
}

std::string WebDevice::NewStyleText() const {
  std::string out;
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const auto& [k, v] : s.values) out += k + "=" + v + "\r\n";
  }
  return out;
}

// "SERIALPORT1" finds "SERIAL PORT 1", and so does the name with its spaces. The pointer goes into
// sections_, so it is good only until Defaults rebuilds the vector; callers use it under the same
// lock.
WebDevice::Section* WebDevice::FindSection(const std::string& name) {
  for (auto& s : sections_)
    if (s.name == name || NoSpaces(s.name) == name) return &s;
  return nullptr;
}

void WebDevice::SetInSection(Section& s, const std::string& key, const std::string& value) {
  // A bare key such as "Baud" is held back in every section, "SERIAL PORT 1/Baud" in that one
  // alone. The second form uses the stored name, spaces included.
  if (spec_.faults.dropSettings.count(key) || spec_.faults.dropSettings.count(s.name + "/" + key)) return;
  for (auto& [k, v] : s.values)
    if (k == key) {
      v = value;
      return;
    }
  // Unlike the old style, a key the section lacks is added at its end.
  s.values.emplace_back(key, value);
}

WebReply WebDevice::NewWrite(const std::string& body) {
  // The whole body is decoded before it is cut into lines, so an escaped line feed ends a line
  // just as a plain one does.
  const std::string text = PercentDecode(body);
  Section* current = nullptr;
  size_t pos = 0;
  bool any = false;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      // An unknown section leaves current null, so the lines under it are dropped rather than
      // landing in the section before. It still counts as a header for the reply: a body with no
      // header at all gets an empty one.
      current = FindSection(line.substr(1, line.size() - 2));
      any = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (current && eq != std::string::npos) SetInSection(*current, line.substr(0, eq), line.substr(eq + 1));
  }
  return {200, any ? "OK" : ""};
}

WebReply WebDevice::ProtocolRead(const std::string& data) const {
  const std::size_t pad = spec_.faults.itemBytes;
  const auto padded = [pad](std::string out) {
    // ", pad=" takes 6 characters and x's fill the rest: 41 characters padded to 50 get 6 + 3. The
    // min keeps the unsigned subtraction from wrapping when fewer than 6 are missing, so 41 padded
    // to 44 comes out as 47.
    if (out.size() < pad) out += ", pad=" + std::string(pad - std::min(pad, out.size() + 6), 'x');
    return WebReply{200, std::move(out)};
  };
  if (data == "WHAT_DO_YOU_HAVE") {
    std::string out;
    for (const auto& s : sections_) out += s.name + "*";
    for (unsigned n = 1; n <= spec_.faults.extraItems; ++n) out += "EXTRA " + std::to_string(n) + "*";
    if (!spec_.finalAsterisk && !out.empty()) out.pop_back();
    return {200, out};
  }
  for (const auto& s : sections_) {
    if (s.name != data) continue;
    std::string out = "[" + s.name + "] ";
    for (size_t i = 0; i < s.values.size(); ++i) {
      if (i) out += ", ";
      out += s.values[i].first + "=" + s.values[i].second;
    }
    return padded(std::move(out));
  }
  // Any name with this prefix is answered, whether or not the list above held it.
  if (data.rfind("EXTRA ", 0) == 0) return padded("[" + data + "] Value=1");
  return {200, ""};
}

WebReply WebDevice::ProtocolWrite(const std::string& query) {
  const auto params = SplitQuery(query);
  // The query has the form SECTION=key=value,key=value[ and SplitQuery cuts at the first '=',
  // leaving the rest as one value. A bare '&' would make a second pair and is refused; inside a
  // value it has to come as %26.
  if (params.size() != 1) return {200, kAccessError};
  Section* s = FindSection(params[0].first);
  if (!s) return {200, kAccessError};
  std::string text = params[0].second;
  if (!text.empty() && text.back() == '[') text.pop_back();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = item.find('=');
    if (eq != std::string::npos) SetInSection(*s, item.substr(0, eq), item.substr(eq + 1));
  }
  return {200, "OK"};
}

// Takes the lock itself, so the request handlers must not call it. The old style wants the full
// id, such as "41_03"; the others want the exact section name, split from the key at the first
// slash.
std::optional<std::string> WebDevice::Setting(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (style_ == Style::kOld) {
    const int g = GroupOf(name);
    if (g < 0) return std::nullopt;
    for (const auto& [id, v] : groups_[g])
      if (id == name) return v;
    return std::nullopt;
  }
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return std::nullopt;
  for (const auto& s : sections_)
    if (s.name == name.substr(0, slash))
      for (const auto& [k, v] : s.values)
        if (k == name.substr(slash + 1)) return v;
  return std::nullopt;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so "%4" at the end stays as it is. "%41" gives 4 * 16
    // + 1 = 65, 'A'. Output is not scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Cuts first and decodes afterwards, so an escaped '&' or '=' stays inside its name or value.
// Empty items vanish and a name without '=' gets an empty value: "a=1&&b" gives a with "1" and b
// with "".
std::vector<std::pair<std::string, std::string>> SplitQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(PercentDecode(item), "");
    else
      out.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
  }
  return out;
}

// Text from the request and reply passes through JsonEscape, so quotes or a zero byte in a body
// need no care from the caller. t_ms is the time the line is built, after the reply exists.
std::string LogLine(const std::string& device, bool secure, const WebRequest& rq, const WebReply& reply,
                    std::uint64_t handleUs) {
  return "{\"t_ms\":" + std::to_string(MonotonicMs()) + ",\"device\":\"" + JsonEscape(device) + "\",\"scheme\":\"" +
         (secure ? "https" : "http") + "\",\"verb\":\"" + JsonEscape(rq.verb) + "\",\"path\":\"" + JsonEscape(rq.path) +
         "\",\"query\":\"" + JsonEscape(rq.query) + "\",\"body\":\"" + JsonEscape(rq.body) +
         "\",\"status\":" + std::to_string(reply.status) + ",\"reply\":\"" + JsonEscape(reply.body) +
         "\",\"handle_us\":" + std::to_string(handleUs) + "}";
}

}  // namespace devsim::web
