/*
 * Translates device settings between .dc files and the configuration lines the console works with.
 * Reading loads the file as one document, turns its sections into lines, and hands them out only
 * when no section was cut and at least one line holds something. Writing finds a section, key and
 * value for each selected item and sets them in a single update, while block text is appended
 * whole with its brackets turned into asterisks. ConfigFileDraft lets a caller build a file under
 * a temporary name and rename it over the target at the end.
 */
#include "core/deviceserver/dc_file.hpp"

#include "core/base/console_helpers.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_record.hpp"
#include "ini/ini_file.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace lh::console {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

SectionLine LineOfSection(const ini::Document& doc, const std::string& section, bool block) {
  const ini::SectionRead read = doc.GetSection(section, kConfigSectionBytes);
  return {SectionEntriesToLine(section, read.entries, block), read.truncated};
}

bool HasKeyedSection(const ini::Document& doc, const std::string& section) {
  return !doc.GetSection(section, kConfigSectionBytes).entries.empty();
}

}  // namespace

// Port 3 gives "Port 03 Settings". The leading zero matters: SectionEntriesToLine cuts the port
// out of the name by position, as two characters.
std::string PortSettingsSection(int port) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Port %02d Settings", port);
  return buf;
}

std::string SectionEntriesToLine(std::string_view section, const std::vector<std::string>& entries, bool block) {
  std::string line;
  if (block) {
    for (const std::string& e : entries) {
      if (e.empty()) continue;
      line.append(e).append(",");
    }
    return line;
  }
  std::string portSuffix;
  // "Port 07 Settings" gives the suffix "_07", so a setting with id 4E becomes item 4E_07 and
  // stays distinct when the ports are joined into one line.
  if (StartsWith(section, "Port ") && EndsWith(section, " Settings") && section.size() >= 7) {
    portSuffix = "_" + std::string(section.substr(5, 2));
  }
  for (const std::string& e : entries) {
    const std::size_t eq = e.find('=');
    if (e.empty() || eq == std::string::npos) continue;
    std::string fixed = e;
    FixConfigKeys(fixed);
    // The "=" is searched again because FixConfigKeys may have changed the text in front of it.
    // The first one splits the entry, so a value may hold further "=" signs.
    const std::size_t fixedEq = fixed.find('=');
    std::string idPart = fixed.substr(0, fixedEq);
    idPart += portSuffix;
    line += ConfigItem(idPart, std::string_view(fixed).substr(fixedEq + 1));
  }
  return line;
}

std::string BlockLineFromSection(std::string sectionLine) {
  // The closing marker is replaced first, since it is the one followed by a comma; each "***" left
  // after that opens a name. "***NET***,a=1," becomes "***NET],a=1," and then "[NET],a=1,".
  ReplaceAll(sectionLine, "***,", "],");
  ReplaceAll(sectionLine, "***", "[");
  return sectionLine;
}

// "[NET],a=1,[IP],b=2," becomes the lines ***NET***, a=1, an empty line, ***IP*** and b=2. The
// empty line comes from the extra break put before each "[".
std::string CalvorinSectionBody(std::string_view blockLine) {
  std::string body(blockLine);
  ReplaceAll(body, ",", "\n");
  ReplaceAll(body, "[", "\n[");
  const std::size_t first = body.find_first_not_of('\n');
  // The first header got a break as well; it is removed here, and a body of nothing but breaks
  // ends up empty.
  body.erase(0, first == std::string::npos ? body.size() : first);
  ReplaceAll(body, "[", "***");
  ReplaceAll(body, "]", "***");
  return body;
}

// Unlike CalvorinSectionBody this puts no empty line between sections: "[NET],a=1," becomes just
// ***NET*** and a=1.
std::string ProtocolSectionBody(std::string_view blockLine) {
  std::string body(blockLine);
  ReplaceAll(body, "[", "***");
  ReplaceAll(body, "]", "***");
  ReplaceAll(body, ",", "\n");
  return body;
}

std::optional<std::string> FindItemValue(std::string_view line, std::string_view item) {
  // With the comma in the key a short id does not match a longer one: "40," is not found in
  // "40_01,".
  std::string key(item);
  key += ',';
  std::size_t pos = 0;
  while ((pos = line.find(key, pos)) != std::string_view::npos) {
    // Items begin the line or follow the quote and comma that end the one before.
    if (pos == 0 || (pos >= 2 && line.substr(pos - 2, 2) == "\",")) break;
    ++pos;
  }
  if (pos == std::string_view::npos) return std::nullopt;
  const std::size_t start = pos + key.size();
  std::size_t end = line.find("\",", start);
  end = end == std::string_view::npos ? line.size() : end + 1;
  std::string value;
  for (char c : line.substr(start, end - start)) {
    if (c != '"') value += c;
  }
  return value;
}

std::string ItemValue(std::string_view line, std::string_view item) {
  return FindItemValue(line, item).value_or(std::string());
}

// The first character of the id picks both the section and the line that holds the value. The
// entry is filled only when true is returned.
bool PerKeyEntryFor(std::string_view item, const std::vector<std::string>& lines, PerKeyEntry* entry) {
  if (item.size() < 2) return false;
  const std::size_t underscore = item.find('_');
  const std::string port =
      underscore == std::string_view::npos ? std::string() : std::string(item.substr(underscore + 1, 2));
  std::string section;
  std::string suffix;
  std::size_t lineIndex = 0;
  switch (item[0]) {
    case '1':
      section = kNetworkSettingsSection;
      lineIndex = 0;
      break;
    case '2':
    case '3':
      section = kEmailSettingsSection;
      lineIndex = 1;
      break;
    case '8':
      section = kRfc1006SettingsSection;
      lineIndex = 2;
      // This group has one section for all ports, so the port goes into the key, as in " 03",
      // instead of into the section name.
      if (!port.empty()) suffix = " " + port;
      break;
    case '4':
    case '5':
    case '6':
    case '7':
    case '9':
      // A port setting without its port has no section to go to.
      if (port.size() != 2) return false;
      section = "Port " + port + " Settings";
      lineIndex = 3;
      break;
    case 'A':
      section = kSecuritySettingsSection;
      lineIndex = 4;
      break;
    default: return false;
  }
  const std::string name = ParameterNameForId(item);
  if (name.empty()) return false;
  entry->section = std::move(section);
  entry->key = name + suffix;
  // A line or item that is not there gives an empty value, and the entry still counts as found.
  entry->value = lineIndex < lines.size() ? ItemValue(lines[lineIndex], item) : std::string();
  return true;
}

SectionLine ReadSectionLine(CProfileFile& file, const std::string& section, bool block) {
  const ini::SectionRead read = file.ReadSection(section, kConfigSectionBytes);
  return {SectionEntriesToLine(section, read.entries, block), read.truncated};
}

ConfigReadStatus ReadConfigFile(CProfileFile& file, std::vector<std::string>& lines) {
  lines.clear();
  ini::Document doc;
  // The file is loaded once, so all sections come from the same state of it.
  if (!ini::LoadDocument(file.FilePath(), &doc)) return ConfigReadStatus::kEmpty;

  bool truncated = false;
  auto take = [&](const std::string& section, bool block) {
    SectionLine s = LineOfSection(doc, section, block);
    truncated = truncated || s.truncated;
    return std::move(s.line);
  };

  std::vector<std::string> out;
  out.push_back(take(kNetworkSettingsSection, false));
  // The protocol section wins when both block sections have entries, and either one makes the file
  // a block form file, whose per-key sections other than the network are then not read.
  const char* blockSection = HasKeyedSection(doc, kProtocolSettingsSection)   ? kProtocolSettingsSection
                             : HasKeyedSection(doc, kCalvorinSettingsSection) ? kCalvorinSettingsSection
                                                                              : nullptr;
  if (blockSection) {
    out.push_back(BlockLineFromSection(take(blockSection, true)));
  } else {
    out.push_back(take(kEmailSettingsSection, false));
    out.push_back(take(kRfc1006SettingsSection, false));
    std::string ports;
    // All 32 possible ports share one line; the port suffix on each id keeps them apart.
    for (int p = 1; p <= kMaxConfigPorts; ++p) ports += take(PortSettingsSection(p), false);
    out.push_back(std::move(ports));
    out.push_back(take(kSecuritySettingsSection, false));
  }
  // A cut section would load a partial configuration into a device.
  if (truncated) return ConfigReadStatus::kSectionTooLarge;
  bool any = false;
  for (const std::string& l : out) any = any || !l.empty();
  if (!any) return ConfigReadStatus::kEmpty;
  lines = std::move(out);
  return ConfigReadStatus::kOk;
}

bool WriteConfigFile(CProfileFile& file, const std::vector<std::string>& items, const std::vector<std::string>& lines) {
  std::vector<PerKeyEntry> entries;
  // Entries are worked out before the file is touched, and items that name no parameter drop out
  // here.
  entries.reserve(items.size());
  for (const std::string& item : items) {
    PerKeyEntry e;
    if (PerKeyEntryFor(item, lines, &e)) entries.push_back(std::move(e));
  }
  const ini::WriteResult r = ini::Update(file.FilePath(), [&](ini::Document& doc) {
    for (const PerKeyEntry& e : entries) doc.SetValue(e.section, e.key, e.value);
    return true;
  });
  return static_cast<bool>(r);
}

bool WriteDeviceIdSection(CProfileFile& file, const DeviceRecord& device) {
  const ini::WriteResult r = ini::Update(file.FilePath(), [&](ini::Document& doc) {
    doc.SetValue(kDeviceIdSection, "Device Name", device.Name);
    doc.SetValue(kDeviceIdSection, "MAC Address", device.MacAddress);
    doc.SetValue(kDeviceIdSection, "Serial Number", device.SerialNumber);
    doc.SetValue(kDeviceIdSection, "Device Model", device.ModelCode);
    doc.SetValue(kDeviceIdSection, "Software Version", device.SoftwareVersion);
    return true;
  });
  return static_cast<bool>(r);
}

int AppendBlockSection(CProfileFile& file, std::string_view blockLine, bool protocolStyle) {
  // The header has to match the section name that ReadConfigFile looks for, or the saved block
  // would not be found again.
  if (protocolStyle) return file.AppendSection(ProtocolSectionBody(blockLine), kProtocolSectionHeader);
  return file.AppendSection(CalvorinSectionBody(blockLine), kCalvorinSectionHeader);
}

// The temporary file lies beside the target so that the rename in Commit stays within one file
// system. mkstemp fills in the X characters, so it needs a writable buffer ending in a zero byte.
ConfigFileDraft::ConfigFileDraft(const std::string& target) : target_(target) {
  std::string pattern = target + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) {
    // Only the name is needed; the writers open the file by its path.
    close(fd);
    path_ = buf.data();
  }
}

ConfigFileDraft::~ConfigFileDraft() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool ConfigFileDraft::Commit() {
  if (path_.empty() || std::rename(path_.c_str(), target_.c_str()) != 0) return false;
  // With the path cleared the destructor has nothing to remove. After a failed rename it is still
  // set, and the draft is deleted.
  path_.clear();
  return true;
}

}  // namespace lh::console
