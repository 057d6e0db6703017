// Device configuration files (.dc) of the device servers, in their two forms: the per-key
// form (one key per setting, by display name, in a section of its group) and the block form
// (the device's own configuration text kept whole in one section). Inside the console a
// device's settings travel as configuration lines (see parameter_table.hpp): five in the
// per-key form (network, email, RFC1006, ports, security), two in the block form (network,
// block).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

class CProfileFile;
struct DeviceRecord;

inline constexpr const char* kDeviceIdSection = "Device ID";
inline constexpr const char* kNetworkSettingsSection = "Network Settings";
inline constexpr const char* kEmailSettingsSection = "Email Settings";
inline constexpr const char* kRfc1006SettingsSection = "RFC1006 Settings";
inline constexpr const char* kSecuritySettingsSection = "Security Settings";
inline constexpr const char* kCalvorinSettingsSection = "Calvorin Settings";
inline constexpr const char* kProtocolSettingsSection = "Protocol Settings";
// Headers the block sections are appended under: a blank line before and after.
inline constexpr const char* kCalvorinSectionHeader = "\n[Calvorin Settings]\n";
inline constexpr const char* kProtocolSectionHeader = "\n[Protocol Settings]\n";
inline constexpr int kMaxConfigPorts = 32;
// Room a section is read into; a longer section is not loaded.
inline constexpr std::size_t kConfigSectionBytes = 45000;

// "Port %02d Settings".
std::string PortSettingsSection(int port);

// The configuration line of one section's entries. Block: each entry followed by a comma.
// Per-key: each key=value becomes an item, the key turned into its id, and in a port's
// section the port added to the id; entries without "=" are left out.
std::string SectionEntriesToLine(std::string_view section, const std::vector<std::string>& entries, bool block);

// A block section's line as the device takes it: ***NAME*** headers become [NAME].
std::string BlockLineFromSection(std::string sectionLine);

// The bodies of the two block sections, made from a device's block line.
std::string CalvorinSectionBody(std::string_view blockLine);
std::string ProtocolSectionBody(std::string_view blockLine);

// Where a selection item goes in the per-key form, and its value taken from the lines.
struct PerKeyEntry {
  std::string section;
  std::string key;
  std::string value;
};
// False for an item whose id names no parameter or whose group has no section.
bool PerKeyEntryFor(std::string_view item, const std::vector<std::string>& lines, PerKeyEntry* entry);

// The value of one item in a configuration line, without quotes; empty when the item is not
// there. Only whole items match: an id inside another item's value is not taken for one.
std::string ItemValue(std::string_view line, std::string_view item);
// The same, nullopt when the item does not occur.
std::optional<std::string> FindItemValue(std::string_view line, std::string_view item);

// File operations on the profile file whose name is set.
struct SectionLine {
  std::string line;
  bool truncated = false;  // the section did not fit its room and was not read whole
};
SectionLine ReadSectionLine(CProfileFile& file, const std::string& section, bool block);

enum class ConfigReadStatus {
  kOk,
  kEmpty,            // no configuration in the file (or the file could not be read)
  kSectionTooLarge,  // a section did not fit its room; nothing was loaded
};
// Fills lines with two (block form) or five (per-key form) configuration lines; leaves it
// empty unless the status is kOk.
ConfigReadStatus ReadConfigFile(CProfileFile& file, std::vector<std::string>& lines);

// Writes the selected settings in the per-key form, all in one replacement of the file.
// A key the file cannot hold is left out. Returns false when the file could not be written.
bool WriteConfigFile(CProfileFile& file, const std::vector<std::string>& items, const std::vector<std::string>& lines);

// Section "Device ID" of a saved file: the device's name, MAC, serial number, model and
// software version.
bool WriteDeviceIdSection(CProfileFile& file, const DeviceRecord& device);

// Appends the block line as "[Protocol Settings]" (protocol firmware) or "[Calvorin Settings]".
int AppendBlockSection(CProfileFile& file, std::string_view blockLine, bool protocolStyle);

// A configuration file written in several steps goes to a temporary file beside the target,
// which replaces the target only once the whole new file is written.
class ConfigFileDraft {
 public:
  explicit ConfigFileDraft(const std::string& target);
  ~ConfigFileDraft();  // removes the temporary file unless committed
  ConfigFileDraft(const ConfigFileDraft&) = delete;
  ConfigFileDraft& operator=(const ConfigFileDraft&) = delete;
  // Empty when no temporary file could be made.
  const std::string& Path() const { return path_; }
  bool Commit();

 private:
  std::string target_;
  std::string path_;
};

}  // namespace lh::console
