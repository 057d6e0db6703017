// The /goforms web interface of a simulated device server: its configuration in memory in
// the style its firmware speaks (old: five groups of id,"value" items; new: one text of
// [SECTION] key=value lines; protocol: named sections read and written one at a time), the
// factory reset, and the faults a test asks for. No sockets: webdevsim serves it over HTTP(S).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devsim::web {

enum class Style { kOld = 1, kProtocol = 2, kNew = 3 };

struct WebFaults {
  std::vector<std::string> accessError;  // requests whose path?query contains one: "Access Error"
  std::vector<std::string> empty;        // ... an empty reply
  bool oldWriteRefused = false;          // every WRITE: "Access Error: old-style WRITE refused"
  std::set<std::string> dropSettings;    // settings (id part or key) a write leaves unchanged
  std::vector<std::string> login;        // requests whose path?query contains one: 401, a login asked
  std::vector<std::string> zeroByte;     // ... their reply with a zero byte in its middle
  unsigned extraItems = 0;               // protocol style: so many more sections listed ("EXTRA n")
  std::size_t itemBytes = 0;             // protocol style: every section read padded to this size
  unsigned slowMs = 0;                   // every reply this late
  std::vector<std::string> drip;         // requests whose path?query contains one: the reply a byte at a time
  unsigned dripMs = 900;                 // ... one byte every so many ms
  bool refuse = false;                   // nothing listens: connections are refused
};

struct WebDeviceSpec {
  std::string address;  // where the device listens (IPv4)
  std::string mask = "255.255.255.0";
  std::string gateway = "0.0.0.0";
  std::string version = "V4.12";  // selects the style
  int ports = 4;
  std::string hostName;        // new and protocol styles; default: from the address
  bool secure = false;         // HTTPS only
  bool finalAsterisk = true;   // protocol style: the item list ends in "*"
  std::optional<Style> style;  // overrides the version's style
  WebFaults faults;
};

// "address=10.0.0.21;version=V4.12;ports=8;secure=1;fault=access_error:EMAIL;..."; nullopt
// and why in error for an unknown key or bad value.
std::optional<WebDeviceSpec> ParseWebDeviceSpec(std::string_view spec, std::string* error);
Style StyleOfVersion(std::string_view version);

struct WebRequest {
  std::string verb;   // "GET", "POST", ...
  std::string path;   // without the query
  std::string query;  // raw, as sent
  std::string body;
};

struct WebReply {
  int status = 200;
  std::string body;
};

inline constexpr const char* kLoginRealm = "Ketterly";

class WebDevice {
 public:
  explicit WebDevice(WebDeviceSpec spec);

  const WebDeviceSpec& Spec() const { return spec_; }
  Style DeviceStyle() const { return style_; }

  // Thread-safe; the faults apply here (except slowMs, drip and refuse, which the server applies).
  WebReply Handle(const WebRequest& request);
  // Whether the reply to this request goes out one byte every dripMs.
  bool Drips(const WebRequest& request) const;

  // The device's side of its configuration, for tests: the old-style group texts, the
  // new-style text, one protocol section's reply, the value of one setting (id part for the
  // old style, "SECTION/key" otherwise).
  std::string OldGroupText(int group) const;
  std::string NewStyleText() const;
  std::optional<std::string> Setting(const std::string& name) const;
  void ResetToDefaults();

 private:
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Section {
    std::string name;
    Pairs values;
  };
  void Defaults();
  WebReply Answer(const std::string& target, const WebRequest& request);
  WebReply OldRead(const std::string& data) const;
  WebReply OldWrite(const std::string& query);
  WebReply NewWrite(const std::string& body);
  WebReply ProtocolRead(const std::string& data) const;
  WebReply ProtocolWrite(const std::string& query);
  Section* FindSection(const std::string& name);
  void SetInSection(Section& s, const std::string& key, const std::string& value);

  WebDeviceSpec spec_;
  Style style_;
  mutable std::mutex mutex_;
  Pairs groups_[5];                // old style
  std::vector<Section> sections_;  // new and protocol style
};

// Percent escapes decoded ('+' stays '+'); a broken escape is kept as it stands.
std::string PercentDecode(std::string_view text);
// name=value pairs of a raw query, both decoded.
std::vector<std::pair<std::string, std::string>> SplitQuery(std::string_view query);
// One JSON log line (no newline).
std::string LogLine(const std::string& device, bool secure, const WebRequest& request, const WebReply& reply,
                    std::uint64_t handleUs);

inline constexpr const char* kAccessError = "Access Error";
inline constexpr const char* kOldWriteRefused = "Access Error: old-style WRITE refused";

}  // namespace devsim::web
