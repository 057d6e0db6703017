// The device servers' web configuration: reading a device's configuration into configuration
// lines in the style its firmware speaks, writing selected settings back, the factory reset,
// and loading a .dc file into a device or saving a device into one. Every request goes
// through the console's HTTP session; values travel percent-encoded as query components, so
// nothing from a device or a file can add a parameter, a header or a path segment.
//
// The layer keeps no state between calls. The wait window, the field selection dialog and
// LHLib's IP settings are reached through the ports below, so it runs headless under test.
#pragma once

#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/family_layers.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {
class CLHHttpSession;
class HttpConnection;
struct HttpResult;
enum class HttpVerb : int;
}  // namespace lh

namespace lh::console {

class AppSettings;
class CProfileFile;
class MessageBoxService;
class CUIStruct;
struct DeviceRecord;

enum class ConfigStyle : int { kNone = 0, kOld = 1, kProtocol = 2, kNew = 3 };
ConfigStyle ConfigStyleOf(std::string_view softwareVersion);
// The per-key line of a setting by the first character of its id: 0 network, 1 email,
// 2 RFC1006, 3 ports, 4 security; -1 for none.
int ConfigGroupLine(char first);

// Markers of whole sections in a selection; they never reach a device or a file.
inline constexpr const char* NewStyleSectionTag = "NSECT,";
inline constexpr const char* ProtocolSectionTag = "PSECT,";

// Writer results.
inline constexpr int kConfigWrittenIp = 2;
inline constexpr int kConfigWritten = 1;
inline constexpr int kConfigNotWritten = 0;
inline constexpr int kConfigOldWriteRefused = -2;

// What one protocol-style read takes from a device. Each listed item is a section of at least
// one setting, and a device holds no more settings than every parameter on every port; each
// setting is a parameter name and a value of the room a value is read to, with separators.
inline constexpr std::size_t kMaxProtocolItems = kParameterCount * static_cast<std::size_t>(kMaxConfigPorts);
inline constexpr std::size_t kMaxProtocolSettingBytes = sizeof(ParameterRow::Name) + kProfileValueRoom + 8;
inline constexpr std::size_t kMaxProtocolReadBytes = kMaxProtocolItems * kMaxProtocolSettingBytes;
// A section name longer than this is not asked for.
inline constexpr std::size_t kMaxProtocolItemName = 256;

inline constexpr std::size_t kOldStyleQuerySplit = 1450;
inline constexpr const char* kAccessErrorText = "Access Error";
inline constexpr const char* kOldStyleWriteText = "old-style WRITE";

// The small modeless wait window. Calls may come from any thread; the window side shows it on
// the main thread only.
class ConfigWaitWindow {
 public:
  virtual ~ConfigWaitWindow() = default;
  virtual void ShowWait(const std::string& text) = 0;
  virtual void CloseWait() = 0;
};

// The field selection dialog: mode 1 save, 0 load; fills result (left empty when the user
// cancelled or picked nothing).
class FieldSelector {
 public:
  virtual ~FieldSelector() = default;
  virtual void SelectFields(int mode, int style, int portCount, const std::vector<std::string>& lines,
                            std::vector<std::string>& result) = 0;
};

// LHLib's layer-2 IP settings write (LHMacSetDeviceIpInfo); true on success.
class Layer2IpWriter {
 public:
  virtual ~Layer2IpWriter() = default;
  virtual bool SetDeviceIpInfo(const std::string& mac, const std::string& ip, const std::string& mask,
                               const std::string& gateway) = 0;
};

// Where a protocol-style read gives up: after so many items in a row that brought nothing,
// and once the whole read has taken so long, however the device paces its replies: the
// request in flight ends at the deadline too. Each item may take up to the session's stall
// limit: a device that lists thousands and lets each one stall would hold the window for days.
struct ProtocolReadLimits {
  std::size_t failuresInRow = 3;
  std::chrono::milliseconds readLimit{300000};
};

// The sections a protocol-style read listed but did not bring: skipped replies, and every
// item after a refused or cancelled login, a failed request, failed items in a row, the read's
// deadline or the end of the read's room. listUnread: the list itself was refused, not given
// for want of a login, empty or not text, so no section was read.
struct ProtocolReadGaps {
  std::vector<std::string> sections;  // in list order
  std::size_t unlisted = 0;           // items beyond kMaxProtocolItems, never asked for
  bool listUnread = false;
  bool pastDeadline = false;  // the read's deadline ended it
  bool Empty() const { return sections.empty() && unlisted == 0 && !listUnread; }
};
// What the user is told before a read with gaps is saved.
std::string ProtocolGapsText(const ProtocolReadGaps& gaps);
inline constexpr const char* kIncompleteReadTitle = "Save Configuration ...";

struct DeviceConfigServices {
  CUIStruct* table = nullptr;
  AppSettings* settings = nullptr;
  CProfileFile* eventLog = nullptr;  // null: nothing is logged
  CLHHttpSession* http = nullptr;
  ConfigWaitWindow* wait = nullptr;                  // null: no wait window
  FieldSelector* selector = nullptr;                 // null: nothing is ever selected
  Layer2IpWriter* layer2 = nullptr;                  // null: no layer-2 address change
  MessageBoxService* boxes = nullptr;                // null: the user is told nothing
  std::function<int(const std::string&)> portCount;  // ports of the device's model (default 32)
  ProtocolReadLimits protocolLimits;
  std::function<std::chrono::steady_clock::time_point()> clock;  // null: the steady clock
};

// Conversions of device replies and of lines for writing (pure; tested and fuzzed alone).
std::string ConvertNewStyleReply(std::string reply);
std::string ConvertProtocolReply(std::string reply);
// "***," becomes "]," and then "***" becomes "[": lines from a file look like the device's.
void ConvertBlockLineInPlace(std::vector<std::string>& lines);
// Everything but A-Z a-z 0-9 - . _ ~ as %XX.
std::string EncodeQueryComponent(std::string_view text);
// The text of section name in a block line: from after "[name]," up to and including the next
// "[" (to the end when none follows); nullopt when the header is missing.
std::optional<std::string> BlockSectionText(std::string_view line1, std::string_view name);
// The new-style write body of the selected sections (nullopt when the list has no line 1).
std::optional<std::string> NewStyleWriteBody(const std::vector<std::string>& items,
                                             const std::vector<std::string>& lines);
// The protocol-style write queries of the selected sections, in order.
std::vector<std::string> ProtocolWriteQueries(const std::vector<std::string>& items,
                                              const std::vector<std::string>& lines);
// The old-style write queries (without "/goforms/WRITE?"); ipUnique says whether another
// device bears an address. touchesIp is set when 10, 11 or 12 was added.
std::vector<std::string> OldStyleWriteQueries(const std::vector<std::string>& items,
                                              const std::vector<std::string>& lines, int portCount,
                                              const std::function<bool(const std::string&)>& ipUnique, bool* touchesIp);
// A reply that contains "Access Error" counts as empty.
std::string ReplyOrEmpty(std::string reply);

// The keys of a new-style device's [NETWORK] section that hold its address, mask and gateway.
inline constexpr const char* kNewStyleNetworkSection = "NETWORK";
inline constexpr const char* kNewStyleAddressKeys[3] = {"Ipv4Addr", "Ipv4Mask", "Ipv4Gate"};
// Line 1 of a new-style read with the [NETWORK] section alone, its address keys set to the
// values given; nullopt when the line holds no such section or the section lacks a key.
std::optional<std::string> NewStyleNetworkWithAddress(std::string_view line1, const std::string& address,
                                                      const std::string& mask, const std::string& gateway);
// True when line 1's [NETWORK] section holds the address keys with these values.
bool NewStyleNetworkHolds(std::string_view line1, const std::array<std::string, 3>& values);

// The outcome of writing a device's address settings: why is empty when the device took them.
struct IpSettingsWrite {
  int result = kConfigNotWritten;  // as the writers'
  std::string why;                 // for the user: why the device does not have them
};

class CDeviceServerConfig : public DeviceServerFamily {
 public:
  explicit CDeviceServerConfig(DeviceConfigServices services);

  void ReadConfigOldStyle(const std::string& name, std::vector<std::string>& lines);
  void ReadConfigNewStyle(const std::string& name, std::vector<std::string>& lines);
  // gaps, when given, gets the sections that were not read.
  void ReadConfigProtocolStyle(const std::string& name, std::vector<std::string>& lines,
                               ProtocolReadGaps* gaps = nullptr);
  int WriteConfigOldStyle(const std::string& name, const std::vector<std::string>& items,
                          const std::vector<std::string>& lines);
  int WriteConfigNewStyle(const std::string& name, const std::vector<std::string>& items,
                          std::vector<std::string>& lines);
  int WriteConfigProtocolStyle(const std::string& name, const std::vector<std::string>& items,
                               std::vector<std::string>& lines);
  int ResetDeviceToFactoryDefaults(const std::string& name);
  // The address, mask and gateway written in the form the device's firmware takes: old-style
  // ids 10 to 12, or the new-style [NETWORK] section (checked by reading it back). Protocol
  // firmware takes them by layer 2 only.
  IpSettingsWrite WriteIpSettings(const std::string& name, const std::string& address, const std::string& mask,
                                  const std::string& gateway);

  // DeviceServerFamily. Reboot and refresh belong to the other device-server layers.
  int LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                               std::vector<std::string>* selection, std::vector<std::string>* lines) override;
  // 1 when the file was written.
  int SaveDeviceConfigToFile(const std::string& name, const std::string& path) override;
  int RebootDevice(const std::string&) override { return 0; }
  int RefreshDevice(const std::string&, int) override { return 0; }

 private:
  class Session;
  bool Open(const std::string& name, Session& session);
  HttpResult Request(Session& session, const std::string& object, HttpVerb verb, const std::string* body, bool raw);
  std::string Send(Session& session, const std::string& object, int verb, const std::string* body, bool raw);
  // As the public ones; unreached, when given, is set when a request found nobody to answer it.
  void ReadNewStyle(const std::string& name, std::vector<std::string>& lines, bool* unreached);
  int WriteOldStyle(const std::string& name, const std::vector<std::string>& items,
                    const std::vector<std::string>& lines, bool* unreached);
  int WriteNewStyle(const std::string& name, const std::vector<std::string>& items, std::vector<std::string>& lines,
                    bool* unreached);
  int PortCount(const std::string& name) const;
  void LogApplicationEvent(const std::string& text) const;
  bool DeviceEventsOn(const DeviceRecord& row) const;
  void LogDeviceEvent(const DeviceRecord& row, const std::string& text) const;

  DeviceConfigServices s_;
};

}  // namespace lh::console
