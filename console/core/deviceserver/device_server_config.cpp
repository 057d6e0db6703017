/*
 * Reads, writes, resets and re-addresses device servers through their web interface, and moves
 * their configuration to and from files. The version text selects one of three request styles, and
 * each has a read and a write routine that opens a Session and sends its requests one after
 * another. Free functions convert between replies, configuration lines and request text without
 * touching a device. Loading a file selects items, updates the device table, writes over HTTP and
 * may follow up by layer 2; saving reads the device first and commits a draft file last.
 */
#include "core/deviceserver/device_server_config.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/http_session.hpp"
#include "core/table/device_record.hpp"
#include "core/table/device_table.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace lh::console {

namespace {

// The order fixes the index of each reply in the lines and has to agree with ConfigGroupLine:
// network 0, email 1, RFC1006 2, ports 3, security 4.
const char* const kOldStyleReads[5] = {"/goforms/READ?DATA=NETWORK_CONFIG", "/goforms/READ?DATA=EMAIL_CONFIG",
                                       "/goforms/READ?DATA=RFC1006_CONFIG", "/goforms/READ?DATA=PORT_CONFIG",
                                       "/goforms/READ?DATA=SECURITY_CONFIG"};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// 3232 as "3,232".
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to be visited do not shift: 1234567 becomes 1234,567
  // and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

// The index of the per-key line that holds an item, from the first character of its id; -1 for an
// id of no known group, which callers must test before indexing.
int ConfigGroupLine(char first) {
  switch (first) {
    case '1': return 0;
    case '2':
    case '3': return 1;
    case '8': return 2;
    case '4':
    case '5':
    case '6':
    case '7':
    case '9': return 3;
    case 'A': return 4;
    default: return -1;
  }
}

// The protocol test comes first and wins if both would match. A version neither test accepts
// counts as old style, so kNone is not returned from here.
ConfigStyle ConfigStyleOf(std::string_view version) {
  if (IsProtocolStyleFirmware(version)) return ConfigStyle::kProtocol;
  if (IsNewStyleFirmware(version)) return ConfigStyle::kNew;
  return ConfigStyle::kOld;
}

// Meant for gaps that are not empty: the closing sentence says that something is missing whatever
// the gaps hold.
std::string ProtocolGapsText(const ProtocolReadGaps& gaps) {
  constexpr std::size_t kNamed = 10;
  constexpr std::size_t kNameShown = 64;
  const std::string stopped = gaps.pastDeadline ? "The read was stopped at its time limit.\n" : "";
  // Without the list there are no section names to report, so this text stands alone.
  if (gaps.listUnread) {
    return "The device did not send the list of its configuration sections, so none of them was read.\n" + stopped +
           "Only the network settings can be saved.";
  }
  std::string text;
  if (!gaps.sections.empty()) {
    text = "The device did not send these sections of its configuration:";
    // At most ten names are written out and the rest counted: 12 missing sections give ten names
    // "and 2 more". Each name is cut at 64 characters and then ends in dots.
    const std::size_t named = std::min(gaps.sections.size(), kNamed);
    for (std::size_t i = 0; i < named; ++i) {
      std::string shown = gaps.sections[i].substr(0, kNameShown);
      // A device's name for a section is shown as text, never as layout.
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      text += (i ? ", \"" : " \"") + shown + (gaps.sections[i].size() > kNameShown ? "...\"" : "\"");
    }
    if (gaps.sections.size() > named) text += " and " + Grouped(gaps.sections.size() - named) + " more";
    text += ".\n";
  }
  // Sections past the read's room were never asked for: the device was not asked, so it did
  // not fail to send them.
  if (gaps.unlisted) {
    // The full number is the limit plus the rest, because unlisted counts just the items beyond
    // the limit.
    text += "The device lists " + Grouped(kMaxProtocolItems + gaps.unlisted) + " sections, more than the " +
            Grouped(kMaxProtocolItems) + " a read asks for: " +
            (gaps.unlisted == 1 ? std::string("the last one was") : "the last " + Grouped(gaps.unlisted) + " were") +
            " not read.\n";
  }
  return text + stopped + "They are missing from the configuration read; only the sections it sent can be saved.";
}

// A refusal can arrive as the text of an ordinary reply. Turning it into an empty text lets
// callers test for one kind of failure.
std::string ReplyOrEmpty(std::string reply) {
  if (reply.find(kAccessErrorText) != std::string::npos) reply.clear();
  return reply;
}

// Rebuilds the network section of a block line with three values exchanged; other entries keep
// their text and order, and empty ones are dropped.
std::optional<std::string> NewStyleNetworkWithAddress(std::string_view line1, const std::string& address,
                                                      const std::string& mask, const std::string& gateway) {
  std::optional<std::string> section = BlockSectionText(line1, kNewStyleNetworkSection);
  if (!section) return std::nullopt;
  // BlockSectionText leaves the "[" of the following header at the end, which would otherwise be
  // taken for an entry.
  if (!section->empty() && section->back() == '[') section->pop_back();
  const std::string* values[3] = {&address, &mask, &gateway};
  bool found[3] = {};
  std::string out = "[" + std::string(kNewStyleNetworkSection) + "],";
  std::size_t pos = 0;
  while (pos < section->size()) {
    std::size_t end = section->find(',', pos);
    if (end == std::string::npos) end = section->size();
    std::string entry = section->substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    const std::string key = entry.substr(0, entry.find('='));
    for (int i = 0; i < 3; ++i) {
      if (key != kNewStyleAddressKeys[i]) continue;
      entry = key + "=" + *values[i];
      found[i] = true;
    }
    out += entry + ",";
  }
  // All three keys must have been present; otherwise part of the new address would be left out
  // without notice.
  if (!found[0] || !found[1] || !found[2]) return std::nullopt;
  return out;
}

// Tells whether a section read back from the device holds exactly the values that were sent.
bool NewStyleNetworkHolds(std::string_view line1, const std::array<std::string, 3>& values) {
  const std::optional<std::string> section = BlockSectionText(line1, kNewStyleNetworkSection);
  if (!section) return false;
  for (int i = 0; i < 3; ++i) {
    const std::string entry = "," + std::string(kNewStyleAddressKeys[i]) + "=" + values[i] + ",";
    if (("," + *section + ",").find(entry) == std::string::npos) return false;
  }
  return true;
}

// Line breaks become the commas that separate entries, so commas already in the text have to give
// way to semicolons first. The first character is kept as it is. "[NET]\r\nA=1,2\r\n" becomes
// "[NET],A=1;2,".
std::string ConvertNewStyleReply(std::string reply) {
  if (reply.size() > 1) {
    std::string rest;
    rest.reserve(reply.size());
    for (std::size_t i = 1; i < reply.size(); ++i) {
      const char c = reply[i];
      if (c == ',')
        rest += ';';
      else if (c == '\r' || c == '\n')
        rest += ',';
      else
        rest += c;
    }
    reply.resize(1);
    reply += rest;
  }
  // Collapsing in one pass gives what repeating the replacement until none is left gives.
  std::string out;
  out.reserve(reply.size());
  for (char c : reply) {
    // A "\r\n" pair has become two commas, and empty lines add more; one is kept of each run.
    if (c == ',' && !out.empty() && out.back() == ',') continue;
    out += c;
  }
  return out;
}

std::string ConvertProtocolReply(std::string reply) {
  // Every "]" becomes "]," and ", " is collapsed to "," until none is left, in one pass: every
  // blank after a comma goes.
  std::string out(reply.size() + static_cast<std::size_t>(std::count(reply.begin(), reply.end(), ']')), '\0');
  // The buffer has room for the whole reply plus one comma for each "]", the largest possible
  // result, so the writes through dst need no check.
  char* const begin = out.data();
  char* dst = begin;
  for (const char c : reply) {
    // The test looks at the last character written, not the last one read. A whole run of blanks
    // after a comma therefore goes, and so do blanks after "]", which has just received its comma:
    // "[A] x=1, y=2" becomes "[A],x=1,y=2".
    if (c == ' ' && dst != begin && dst[-1] == ',') continue;
    *dst++ = c;
    if (c == ']') *dst++ = ',';
  }
  // Cuts off the room that dropped blanks left unused.
  out.resize(static_cast<std::size_t>(dst - begin));
  return out;
}

// Only the line at index 1 holds block text. A line read from a device already has brackets, so
// one without "***" passes unchanged and the callers need not know where the lines came from.
void ConvertBlockLineInPlace(std::vector<std::string>& lines) {
  if (lines.size() > 1) lines[1] = BlockLineFromSection(std::move(lines[1]));
}

// Works byte by byte: "a b&" becomes "a%20b%26", and a character of several UTF-8 bytes becomes
// several escapes.
std::string EncodeQueryComponent(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; a negative char would index
  // outside the digits.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Returns what follows the header, up to and including the "[" of the next one. In
// "[A],x=1,[B],y=2," section A gives "x=1,[" and the last section, B, gives "y=2,". Callers that
// want entries alone have to drop that bracket.
std::optional<std::string> BlockSectionText(std::string_view line1, std::string_view name) {
  const std::string header = "[" + std::string(name) + "],";
  const std::size_t at = line1.find(header);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + header.size();
  const std::size_t next = line1.find('[', start);
  const std::size_t end = next == std::string_view::npos ? line1.size() : next + 1;
  return std::string(line1.substr(start, end - start));
}

// Builds one body for all selected sections. With "[NET],A=1,B=2," the item for NET adds the lines
// [NET], A=1 and B=2 and an empty line. Nothing is returned when the lines hold no block line.
std::optional<std::string> NewStyleWriteBody(const std::vector<std::string>& items,
                                             const std::vector<std::string>& lines) {
  if (lines.size() < 2) return std::nullopt;
  std::string body = "\r\n\r\n";
  for (const std::string& item : items) {
    if (!StartsWith(item, NewStyleSectionTag)) continue;
    const std::string name = item.substr(std::string_view(NewStyleSectionTag).size());
    std::optional<std::string> text = BlockSectionText(lines[1], name);
    // A section the lines do not hold is not sent as an empty one.
    if (!text) continue;
    // Removes the bracket of the next header that BlockSectionText leaves at the end.
    ReplaceAll(*text, "[", "");
    ReplaceAll(*text, ",", "\r\n");
    body += "[" + name + "]\r\n" + *text + "\r\n";
  }
  // The device decodes percent escapes in the body: a "%" of a value must reach it as itself.
  ReplaceAll(body, "%", "%25");
  // Must follow the percent step: the other way round, the "%23" put in here would turn into
  // "%2523".
  ReplaceAll(body, "#", "%23");
  ReplaceAll(body, ",", "\r\n");
  return body;
}

// Makes one query for each selected section, which the caller sends as separate requests, where
// the new style sends one body.
std::vector<std::string> ProtocolWriteQueries(const std::vector<std::string>& items,
                                              const std::vector<std::string>& lines) {
  std::vector<std::string> queries;
  if (lines.size() < 2) return queries;
  for (const std::string& item : items) {
    if (!StartsWith(item, ProtocolSectionTag)) continue;
    std::string name = item.substr(std::string_view(ProtocolSectionTag).size());
    const std::optional<std::string> text = BlockSectionText(lines[1], name);
    if (!text) continue;
    // Blanks leave the name only after the lookup, because the block line holds the name with
    // them. A section "Port 1" is found as such and sent under "Port1".
    ReplaceAll(name, " ", "");
    queries.push_back(EncodeQueryComponent(name) + "=" + EncodeQueryComponent(*text));
  }
  return queries;
}

// Turns selected items into id=value pairs joined by "&" and spread over several queries. The
// order of the items matters, since a clone item affects just the port items that come after it.
std::vector<std::string> OldStyleWriteQueries(const std::vector<std::string>& items,
                                              const std::vector<std::string>& lines, int portCount,
                                              const std::function<bool(const std::string&)>& ipUnique,
                                              bool* touchesIp) {
  std::vector<std::string> queries;
  std::string query;
  std::string cloneSuffix;
  bool ip = false;
  for (const std::string& item : items) {
    if (item.size() < 2) continue;
    const int group = ConfigGroupLine(item[0]);
    if (group < 0) continue;
    const bool portItem = group == 3;
    if (portItem && item.size() >= 5) {
      const int port = std::atoi(item.substr(item.size() - 2).c_str());
      // A configuration may come from a device with more ports; settings for ports this one lacks
      // are left out.
      if (port > portCount) continue;
    }
    const std::string id = item.substr(0, 2);
    // Item 40 with a port is not sent itself. It switches on cloning: port items after it go to
    // all ports of the device. The suffix is tested only for being empty or not.
    if (id == "40" && item.size() == 5 && item[2] == '_') {
      cloneSuffix = item.substr(2);
      continue;
    }
    // A group the read did not reach, or a setting it did not bring, is not sent as empty.
    if (static_cast<std::size_t>(group) >= lines.size()) continue;
    const std::optional<std::string> value = FindItemValue(lines[group], item);
    if (!value) continue;
    // An address that is malformed or already used by another device is left out, while the other
    // items are still sent.
    if (item == "10" && !(IsValidIPv4(*value) && ipUnique(*value))) continue;
    if ((item == "11" || item == "12") && !IsValidIPv4(*value)) continue;
    if (item == "10" || item == "11" || item == "12") ip = true;
    const std::string encoded = EncodeQueryComponent(*value);
    // With cloning on and four ports, 41_01 with value 5 becomes 41_01=5&41_02=5&41_03=5&41_04=5&.
    // Ids 4E and 6D are exempt and go to their own port only.
    if (!cloneSuffix.empty() && portItem && id != "4E" && id != "6D") {
      for (int port = 1; port <= portCount; ++port) query += id + "_" + TwoDigits(port) + "=" + encoded + "&";
    } else {
      query += EncodeQueryComponent(item) + "=" + encoded + "&";
    }
    // The length is tested after an item is added, so a query may pass the limit by its last item,
    // and the cloned copies of one setting stay together. pop_back removes the trailing "&".
    if (query.size() > kOldStyleQuerySplit) {
      query.pop_back();
      queries.push_back(std::move(query));
      query.clear();
    }
  }
  if (!query.empty()) {
    query.pop_back();
    queries.push_back(std::move(query));
  }
  // Set only when an address, mask or gateway passed the checks and is in a query, not merely
  // because one was selected.
  if (touchesIp) *touchesIp = ip;
  return queries;
}

// One device's connection for the length of an operation, with its wait window.
class CDeviceServerConfig::Session {
 public:
  explicit Session(ConfigWaitWindow* wait, bool* unreached = nullptr) : wait_(wait), unreached_(unreached) {
    // Cleared at the start so that an answer from an earlier session does not carry over when the
    // caller reuses the flag.
    if (unreached_) *unreached_ = false;
  }
  ~Session() {
    // Closes the wait window only if this session showed it, on every way out of an operation.
    if (shown_) wait_->CloseWait();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void ShowWait(const std::string& text) {
    if (wait_ && !shown_) {
      wait_->ShowWait(text);
      shown_ = true;
    }
  }
  // No status and no refused handshake: nothing at the device's address answered (no host, a
  // refused or timed-out connection, or a device that stayed silent).
  void Heard(const HttpResult& result) {
    // The flag is only ever raised here, so one request without an answer marks the whole session.
    // The connection must be set before this is called.
    if (unreached_ && result.outcome == HttpOutcome::kNetworkFailure && result.status == 0 &&
        connection->RefusalMessage().empty())
      *unreached_ = true;
  }
  // A copy taken when the session opens; later changes in the device table do not show in it.
  DeviceRecord row;
  HttpConnectionPtr connection;

 private:
  ConfigWaitWindow* wait_;
  bool* unreached_;
  bool shown_ = false;
};

CDeviceServerConfig::CDeviceServerConfig(DeviceConfigServices services) : s_(std::move(services)) {}

int CDeviceServerConfig::PortCount(const std::string& name) const {
  // Without a port count service the largest number a configuration file can hold is used, so no
  // port is left out.
  return s_.portCount ? s_.portCount(name) : kMaxConfigPorts;
}

void CDeviceServerConfig::LogApplicationEvent(const std::string& text) const {
  const AppSettings* st = s_.settings;
  if (st && st->LogApplicationEvents && st->EnableLogging && s_.eventLog) s_.eventLog->LogEvent(0, text);
}

bool CDeviceServerConfig::DeviceEventsOn(const DeviceRecord& row) const {
  const AppSettings* st = s_.settings;
  // Device events need both logging switches, and the device must be watched itself unless all
  // devices are.
  return st && s_.eventLog && st->LogDeviceEvents && st->EnableLogging &&
         (st->WatchAllDevicesForLogging || row.WatchForLogging);
}

void CDeviceServerConfig::LogDeviceEvent(const DeviceRecord& row, const std::string& text) const {
  if (DeviceEventsOn(row)) s_.eventLog->LogEvent(1, text);
}

// Prepares a session for requests, or returns false before any connection is made when the device
// is unknown, off line or without a usable address. Callers may use session.row and
// session.connection only after true.
bool CDeviceServerConfig::Open(const std::string& name, Session& session) {
  if (!s_.table || !s_.http) return false;
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row || row->Status == DeviceStatus::OffLine) return false;
  const std::string& ip = row->IpAddress;
  if (ip.empty() || ip == "0.0.0.0" || ip == "255.255.255.255") return false;
  const std::string url = s_.table->GetNodeBaseUrl(name, false);
  if (url.empty()) return false;
  DeviceAccess access;
  access.secured = IsSecuredDevice(row->CapabilityFlags);
  session.connection = s_.http->OpenConnection(url, access);
  if (!session.connection) return false;
  session.row = *row;
  // The wait window appears only once a connection object exists, so a device that is skipped
  // shows none.
  session.ShowWait("");
  return true;
}

HttpResult CDeviceServerConfig::Request(Session& session, const std::string& object, HttpVerb verb,
                                        const std::string* body, bool raw) {
  // No body and an empty body differ: the first passes a null pointer, the second a valid pointer
  // with length 0.
  HttpResult result = s_.http->Request(session.connection.get(), object, verb, body ? body->data() : nullptr,
                                       body ? body->size() : 0, raw);
  session.Heard(result);
  return result;
}

std::string CDeviceServerConfig::Send(Session& session, const std::string& object, int verb, const std::string* body,
                                      bool raw) {
  // A failed request, an access error and a reply without text all come out as an empty string.
  // Callers that must tell them apart use Request.
  return ReplyOrEmpty(CLHHttpSession::ReplyText(Request(session, object, static_cast<HttpVerb>(verb), body, raw)));
}

void CDeviceServerConfig::ReadConfigOldStyle(const std::string& name, std::vector<std::string>& lines) {
  lines.clear();
  Session session(s_.wait);
  if (!Open(name, session)) return;
  for (const char* object : kOldStyleReads) {
    std::string reply = Send(session, object, static_cast<int>(HttpVerb::Post), nullptr, false);
    // Stops at the first missing group instead of skipping it, because a gap would move the later
    // replies to wrong indexes. What was read is therefore a run of groups from the network on.
    if (reply.empty()) break;
    lines.push_back(std::move(reply));
  }
}

void CDeviceServerConfig::ReadConfigNewStyle(const std::string& name, std::vector<std::string>& lines) {
  ReadNewStyle(name, lines, nullptr);
}

void CDeviceServerConfig::ReadNewStyle(const std::string& name, std::vector<std::string>& lines, bool* unreached) {
  lines.clear();
  Session session(s_.wait, unreached);
  if (!Open(name, session)) return;
  const DeviceRecord& r = session.row;
  // The network line is built from the device table, not asked from the device. It is there even
  // when the read below fails, so callers test for two lines to know that the configuration came.
  lines.push_back(NetworkConfigLine(r.IpAddress, r.SubnetMask, r.DefaultGateway) + ",15,\"" +
                  std::to_string(static_cast<int>(r.BootTimeout)) + "\"");
  // Passed so that the request carries an empty body rather than none.
  const std::string empty;
  std::string reply = Send(session, "/goforms/READ", static_cast<int>(HttpVerb::Get), &empty, true);
  if (!reply.empty()) lines.push_back(ConvertNewStyleReply(std::move(reply)));
}

void CDeviceServerConfig::ReadConfigProtocolStyle(const std::string& name, std::vector<std::string>& lines,
                                                  ProtocolReadGaps* gaps) {
  lines.clear();
  ProtocolReadGaps ownGaps;
  // Gaps are recorded in a local when the caller does not want them, which spares a null test at
  // each place.
  ProtocolReadGaps& missing = gaps ? *gaps : ownGaps;
  missing = {};
  Session session(s_.wait);
  if (!Open(name, session)) return;
  const auto now = [this] { return s_.clock ? s_.clock() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + s_.protocolLimits.readLimit;
  const auto ask = [&](const std::string& object) {
    // The request in flight ends at the read's deadline too, on the clock the read is measured by.
    session.connection->SetDeadline(std::chrono::steady_clock::now() + (deadline - now()));
    HttpResult result = Request(session, "/goforms/READ?DATA=" + object, HttpVerb::Post, nullptr, false);
    // A network failure before the deadline is an ordinary one; only at or after it is the time
    // limit named as the reason.
    if (result.outcome == HttpOutcome::kNetworkFailure && now() >= deadline) missing.pastDeadline = true;
    return result;
  };
  const HttpResult listed = ask("WHAT_DO_YOU_HAVE");
  std::string list = listed.outcome == HttpOutcome::kAnswered ? ReplyOrEmpty(listed.text) : std::string();
  // No list is not a device without sections: the user learns that nothing beyond the network
  // settings was read.
  missing.listUnread = list.empty();
  // With a closing "*" each item has a star behind it, so the search in the loop cannot fail:
  // "A*B" is read as A and B.
  if (!list.empty() && list.back() != '*') list += '*';
  const DeviceRecord& r = session.row;
  lines.push_back(NetworkConfigLine(r.IpAddress, r.SubnetMask, r.DefaultGateway));
  // The device's list sets how many requests are made and the replies how much is kept: both
  // end at the read's room. A refused or cancelled login, a device that stopped answering,
  // items that keep bringing nothing, or the read's deadline end the read instead of asking
  // again for every further item.
  std::size_t used = list.size();
  // The list counts toward the room as well. When it alone exceeds it, no section is asked for and
  // the items are only recorded as missing.
  bool ended = used > kMaxProtocolReadBytes;
  std::size_t failedInRow = 0;
  std::size_t pos = 0;
  std::size_t asked = 0;
  while (pos < list.size()) {
    const std::size_t star = list.find('*', pos);
    const std::string item = list.substr(pos, star - pos);
    pos = star + 1;
    // The star found ends the first item that will not be asked for, so counting stars from there
    // counts that item and the ones after it: with three items left unlisted is 3.
    if (asked == kMaxProtocolItems) {
      missing.unlisted =
          static_cast<std::size_t>(std::count(list.begin() + static_cast<std::ptrdiff_t>(star), list.end(), '*'));
      break;
    }
    ++asked;
    if (!ended && failedInRow >= s_.protocolLimits.failuresInRow) ended = true;
    if (!ended && now() >= deadline) ended = missing.pastDeadline = true;
    // Once the read has ended, the loop goes on only to collect the names of the remaining
    // sections. An overlong name is not asked for either, and is recorded cut to the limit.
    if (ended || item.size() > kMaxProtocolItemName) {
      missing.sections.push_back(item.substr(0, kMaxProtocolItemName));
      continue;
    }
    const HttpResult read = ask(EncodeQueryComponent(item));
    if (read.outcome != HttpOutcome::kAnswered && read.outcome != HttpOutcome::kRedirect) {
      // An empty reply is skipped; no answer at all, or no login, ends the read.
      ended = true;
      missing.sections.push_back(item);
      continue;
    }
    // A redirect means the device is there but sent no section, so it is handled like an empty
    // reply and does not end the read by itself.
    std::string reply = ReplyOrEmpty(read.outcome == HttpOutcome::kAnswered ? read.text : std::string());
    if (reply.empty() || used + reply.size() > kMaxProtocolReadBytes) {
      // A reply that does not fit the remaining room ends the read, whereas an empty one only
      // counts toward the failures in a row.
      if (!reply.empty()) ended = true;
      ++failedInRow;
      missing.sections.push_back(item);
      continue;
    }
    failedInRow = 0;
    used += reply.size();
    std::string converted = ConvertProtocolReply(std::move(reply));
    // The block line is created by the first section that arrives, so a read that brought none
    // leaves just the network line.
    if (lines.size() == 1)
      lines.push_back(std::move(converted));
    else
      lines[1] += converted;
  }
}

int CDeviceServerConfig::WriteConfigOldStyle(const std::string& name, const std::vector<std::string>& items,
                                             const std::vector<std::string>& lines) {
  return WriteOldStyle(name, items, lines, nullptr);
}

int CDeviceServerConfig::WriteOldStyle(const std::string& name, const std::vector<std::string>& items,
                                       const std::vector<std::string>& lines, bool* unreached) {
  const int ports = PortCount(name);
  Session session(s_.wait, unreached);
  if (!Open(name, session)) return kConfigNotWritten;
  bool touchesIp = false;
  // The uniqueness test is given the device's own name along with the address.
  const auto queries = OldStyleWriteQueries(
      items, lines, ports, [&](const std::string& ip) { return s_.table->IsIpUnique(name, ip); }, &touchesIp);
  // Nothing the lines hold was selected: nothing was written.
  if (queries.empty()) return kConfigNotWritten;
  for (const std::string& query : queries) {
    // Uses Request, not Send: Send would blank a reply with the access error text, and the text is
    // needed below to tell a refused write from other failures.
    const std::string reply =
        CLHHttpSession::ReplyText(Request(session, "/goforms/WRITE?" + query, HttpVerb::Post, nullptr, false));
    if (reply.empty() || reply.find(kAccessErrorText) != std::string::npos)
      return reply.find(kOldStyleWriteText) != std::string::npos ? kConfigOldWriteRefused : kConfigNotWritten;
  }
  // The separate result tells the caller that address settings were among those sent.
  return touchesIp ? kConfigWrittenIp : kConfigWritten;
}

int CDeviceServerConfig::WriteConfigNewStyle(const std::string& name, const std::vector<std::string>& items,
                                             std::vector<std::string>& lines) {
  return WriteNewStyle(name, items, lines, nullptr);
}

int CDeviceServerConfig::WriteNewStyle(const std::string& name, const std::vector<std::string>& items,
                                       std::vector<std::string>& lines, bool* unreached) {
  // Changes the caller's lines, even when the device cannot be opened afterwards.
  ConvertBlockLineInPlace(lines);
  Session session(s_.wait, unreached);
  if (!Open(name, session)) return kConfigNotWritten;
  const std::optional<std::string> body = NewStyleWriteBody(items, lines);
  if (!body) return kConfigNotWritten;
  const std::string reply = Send(session, "/goforms/WRITE", static_cast<int>(HttpVerb::Post), &*body, true);
  // Any reply without the access error text counts as written. It does not prove that the device
  // kept the values, which is why WriteIpSettings reads them back.
  return reply.empty() ? kConfigNotWritten : kConfigWritten;
}

int CDeviceServerConfig::WriteConfigProtocolStyle(const std::string& name, const std::vector<std::string>& items,
                                                  std::vector<std::string>& lines) {
  ConvertBlockLineInPlace(lines);
  Session session(s_.wait);
  if (!Open(name, session)) return kConfigNotWritten;
  if (lines.size() < 2) return kConfigNotWritten;
  for (const std::string& query : ProtocolWriteQueries(items, lines)) {
    const std::string reply =
        Send(session, "/goforms/WRITE?" + query, static_cast<int>(HttpVerb::Post), nullptr, false);
    // Stops at the first section that gets no usable reply; the sections before it have been sent
    // already.
    if (reply.empty()) return kConfigNotWritten;
  }
  return kConfigWritten;
}

// Does not go through Open, so a device marked off line can be reset too; a base URL is enough.
// Returns 1 when the device replied and 0 otherwise, and stores the outcome as the device's
// status.
int CDeviceServerConfig::ResetDeviceToFactoryDefaults(const std::string& name) {
  if (!s_.table || !s_.http) return 0;
  const std::string url = s_.table->GetNodeBaseUrl(name, false);
  if (url.empty()) return 0;
  Session session(s_.wait);
  session.ShowWait(LoadResString(str::kRestoringFactoryDefaults));
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  DeviceAccess access;
  if (row) access.secured = IsSecuredDevice(row->CapabilityFlags);
  session.connection = s_.http->OpenConnection(url, access);
  std::string reply;
  // Without a connection the reply stays empty and takes the same path as a request that failed.
  if (session.connection)
    reply = Send(session, "/goforms/resetUnit?factoryDefaults=1", static_cast<int>(HttpVerb::Post), nullptr, false);
  const std::string quoted = Quoted(TrimLeadingBlanks(name));
  if (reply.empty()) {
    s_.table->SetNodeStatus(name, DeviceStatus::FactoryResetFailed);
    LogApplicationEvent(LoadResString(str::kFactoryResetFailed) + quoted);
    return 0;
  }
  s_.table->SetNodeStatus(name, DeviceStatus::FactoryReset);
  LogApplicationEvent(LoadResString(str::kFactoryResetDone) + quoted);
  return 1;
}

// Sets the three address values over HTTP where the firmware style allows it. When that fails, why
// holds the reason as a phrase to follow the device's name.
IpSettingsWrite CDeviceServerConfig::WriteIpSettings(const std::string& name, const std::string& address,
                                                     const std::string& mask, const std::string& gateway) {
  // A connection that failed is not a write the device turned down.
  static constexpr const char* kUnreached = "it could not be reached";
  IpSettingsWrite out;
  bool unreached = false;
  const std::optional<DeviceRecord> row = s_.table ? s_.table->GetNode(name) : std::nullopt;
  if (!row) {
    out.why = "it is not in the device list";
    return out;
  }
  switch (ConfigStyleOf(row->SoftwareVersion)) {
    case ConfigStyle::kOld: {
      // The items 10, 11 and 12 belong to group 0, so the single network line is all that the
      // query builder needs.
      out.result = WriteOldStyle(name, {"10", "11", "12"}, {NetworkConfigLine(address, mask, gateway)}, &unreached);
      if (out.result == kConfigOldWriteRefused)
        out.why = "it refused the write";
      else if (out.result <= 0)
        out.why = unreached ? kUnreached : "its web interface did not take the write";
      return out;
    }
    case ConfigStyle::kNew: {
      std::vector<std::string> lines;
      // The new style writes whole sections, so the current network section is read first and only
      // its address values are exchanged.
      ReadNewStyle(name, lines, &unreached);
      if (lines.size() < 2) {
        out.why = unreached ? kUnreached : "its settings could not be read";
        return out;
      }
      const std::optional<std::string> network = NewStyleNetworkWithAddress(lines[1], address, mask, gateway);
      if (!network) {
        out.why = "its settings hold no address keys";
        return out;
      }
      // The write takes the block text from index 1, so the network line has to stay in front of
      // it.
      std::vector<std::string> written = {lines[0], *network};
      out.result =
          WriteNewStyle(name, {NewStyleSectionTag + std::string(kNewStyleNetworkSection)}, written, &unreached);
      if (out.result <= 0) {
        out.why = unreached ? kUnreached : "its web interface did not take the write";
        return out;
      }
      // A device that answers a write it ignored still has its old settings.
      ReadConfigNewStyle(name, lines);
      if (lines.size() < 2 || !NewStyleNetworkHolds(lines[1], {address, mask, gateway})) {
        out.result = kConfigNotWritten;
        out.why = "it did not keep the new settings";
      }
      return out;
    }
    // There is no HTTP write for these; they leave the switch and get the reason below.
    case ConfigStyle::kProtocol:
    case ConfigStyle::kNone: break;
  }
  out.why = "its firmware takes a new address by layer 2 only";
  return out;
}

// Returns 0 on failure, otherwise the result of the write, or 1 when apply is 0. A selection or
// set of lines passed in with content is used as it is, and an empty one is filled here, so a
// following call with the same vectors neither reads the file's lines nor asks the user again.
int CDeviceServerConfig::LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                                                  std::vector<std::string>* selection,
                                                  std::vector<std::string>* givenLines) {
  if (!s_.table) return 0;
  const std::optional<DeviceRecord> found = s_.table->GetNode(name);
  if (!found) return 0;
  DeviceRecord row = *found;
  const std::string deviceQuoted = Quoted(row.Name);
  const std::string failed = deviceQuoted + " failed to accept the new settings loaded from " + Quoted(path);
  // Opened only to learn whether the file can be read; the reading itself goes through
  // CProfileFile.
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
  } else {
    if (apply) LogDeviceEvent(row, failed);
    return 0;
  }
  std::vector<std::string> ownLines;
  std::vector<std::string>& lines = givenLines ? *givenLines : ownLines;
  CProfileFile file;
  file.SetFileName(path);
  if (lines.empty()) {
    ReadConfigFile(file, lines);
    if (lines.empty()) {
      LogApplicationEvent(LoadResString(str::kConfigFileInvalid) + " " + Quoted(path));
      return 0;
    }
  }
  const bool newStyle = IsNewStyleFirmware(row.SoftwareVersion);
  // The number of lines tells the form: four or more are per-key (1), two or three are block form,
  // 3 for new style firmware and 2 otherwise, and fewer hold only the network settings (0).
  const int style = lines.size() >= 4 ? 1 : (lines.size() >= 2 ? (newStyle ? 3 : 2) : 0);
  std::vector<std::string> ownSelection;
  std::vector<std::string>& items = selection ? *selection : ownSelection;
  if (items.empty()) {
    if (s_.selector) s_.selector->SelectFields(0, style, PortCount(name), lines, items);
    if (items.empty()) {
      LogApplicationEvent("User didn't select any of the settings to be loaded");
      return 0;
    }
  }
  std::string newIp, newMask, newGateway;
  for (const std::string& item : items) {
    std::string* target = item == "10" ? &newIp : item == "11" ? &newMask : item == "12" ? &newGateway : nullptr;
    const char* key = item == "10" ? "IP Address" : item == "11" ? "Subnet Mask" : "Default Gateway";
    if (!target) continue;
    // Addresses come from the file itself rather than from the lines. A text that is not a valid
    // address leaves its target empty, which below means no change.
    const std::string v = file.ReadValue(kNetworkSettingsSection, key, "");
    if (IsValidIPv4(v)) *target = v;
  }
  const bool ipFree = !newIp.empty() && s_.table->IsIpUnique(name, newIp);
  if (!newMask.empty() || !newGateway.empty()) {
    // Mask and gateway go into the table even when apply is 0. The address waits until the write
    // has been tried.
    s_.table->ModifyNode(name, [&](DeviceRecord& r) {
      if (!newMask.empty()) r.SubnetMask = newMask;
      if (!newGateway.empty()) r.DefaultGateway = newGateway;
    });
    // The local copy follows the table because the layer 2 call below takes its values from it.
    if (!newMask.empty()) row.SubnetMask = newMask;
    if (!newGateway.empty()) row.DefaultGateway = newGateway;
  }
  // When the new address is missing or in use, layer 2 sends the current one again, together with
  // any new mask or gateway.
  const std::string l2Ip = ipFree ? newIp : row.IpAddress;
  if (!apply) return 1;

  int result = 0;
  const bool oldStyle = lines.size() >= 4;
  if (oldStyle)
    result = WriteConfigOldStyle(name, items, lines);
  else if (newStyle)
    result = WriteConfigNewStyle(name, items, lines);
  else
    result = WriteConfigProtocolStyle(name, items, lines);
  if (ipFree) s_.table->ModifyNode(name, [&](DeviceRecord& r) { r.IpAddress = newIp; });
  // Layer 2 follows when an old style write returned 0, and for the other styles whatever HTTP
  // gave, provided the file brought an address value. If it succeeds the result becomes 2, even
  // after a failed HTTP write.
  if ((result == 0 || !oldStyle) && (!newIp.empty() || !newMask.empty() || !newGateway.empty()) && s_.layer2) {
    if (s_.layer2->SetDeviceIpInfo(row.MacAddress, l2Ip, row.SubnetMask, row.DefaultGateway)) result = 2;
  }
  LogDeviceEvent(row, result >= 1 ? deviceQuoted + " accepted the new settings loaded from " + Quoted(path) : failed);
  return result;
}

// Returns 1 when the file was saved, 0 on failure and -1 when nothing was selected.
int CDeviceServerConfig::SaveDeviceConfigToFile(const std::string& name, const std::string& path) {
  if (!s_.table) return 0;
  const std::optional<DeviceRecord> found = s_.table->GetNode(name);
  if (!found) return 0;
  const DeviceRecord& row = *found;
  const std::string& version = row.SoftwareVersion;
  const bool newStyle = IsNewStyleFirmware(version);
  std::vector<std::string> lines;
  if (IsProtocolStyleFirmware(version)) {
    ProtocolReadGaps gaps;
    ReadConfigProtocolStyle(name, lines, &gaps);
    if (!gaps.Empty() && s_.boxes)
      s_.boxes->ShowMessageBox(ProtocolGapsText(gaps), kIncompleteReadTitle, BoxIcon::kWarning);
  } else if (version.find("Sarovane") != std::string::npos || version.find("Calvorin") != std::string::npos) {
    if (newStyle)
      ReadConfigNewStyle(name, lines);
    else
      ReadConfigOldStyle(name, lines);
  }
  // An old-style read that stopped part-way is not saved as if it were another form; four
  // groups are whole (a device without the security group).
  if (!IsProtocolStyleFirmware(version) && !newStyle && !lines.empty() && lines.size() < 4) lines.clear();
  // Fewer than two lines give style 0: only the network settings are offered then, and they can be
  // saved without an answer from the device.
  const int style = lines.size() >= 4 ? 1 : (lines.size() < 2 ? 0 : (newStyle ? 3 : 2));
  std::vector<std::string> items;
  if (s_.selector) s_.selector->SelectFields(1, style, PortCount(name), lines, items);
  if (items.empty()) {
    LogApplicationEvent("User did not select any settings to be saved");
    return -1;
  }
  const std::string failed =
      "Failed to save the selected settings of device " + Quoted(row.Name) + " in the file " + Quoted(path);
  ConfigFileDraft temp(path);
  CProfileFile file;
  file.SetFileName(temp.Path());
  // The order matters: without a draft path nothing may be written, and the file is emptied before
  // the device section goes in as its first content.
  bool ok = !temp.Path().empty() && file.TruncateFile() != 0 && WriteDeviceIdSection(file, row);
  // Takes the values from the table row, not from the lines, and stops writing after the first
  // failure.
  auto networkKeys = [&] {
    for (const std::string& item : items) {
      if (item == "10") ok = ok && file.WriteValue(kNetworkSettingsSection, "IP Address", row.IpAddress);
      if (item == "11") ok = ok && file.WriteValue(kNetworkSettingsSection, "Subnet Mask", row.SubnetMask);
      if (item == "12") ok = ok && file.WriteValue(kNetworkSettingsSection, "Default Gateway", row.DefaultGateway);
    }
  };
  if (ok) {
    if (lines.size() < 2) {
      networkKeys();
    } else if (lines.size() >= 4) {
      ok = WriteConfigFile(file, items, lines);
    } else if (newStyle) {
      // The block is saved whole, whichever of its sections were selected.
      ok = AppendBlockSection(file, lines[1], false) != 0;
    } else {
      networkKeys();
      for (const std::string& item : items)
        if (ok && StartsWith(item, ProtocolSectionTag)) {
          // One selected section is enough to save the whole block, which holds all the sections
          // read, so the loop ends after appending it once.
          ok = AppendBlockSection(file, lines[1], true) != 0;
          break;
        }
    }
  }
  // The target is replaced only here, after each write succeeded. On failure it keeps its old
  // content and the draft is removed when temp goes out of scope.
  if (!ok || !temp.Commit()) {
    LogDeviceEvent(row, failed);
    return 0;
  }
  LogDeviceEvent(row, "Saved the selected settings of device " + Quoted(row.Name) + " in the file " + Quoted(path));
  return 1;
}

}  // namespace lh::console
