/*
 * Finds the folders the console reads and writes, tests firmware version texts, and converts
 * addresses and serial numbers between bytes and text. GetProgramPath asks ProgramDataFolder,
 * which takes a set override, then the program's own folder if it passes IsOwnWritableFolder, then
 * the user's private folder; an empty folder comes back as an empty path. The text helpers keep no
 * state; the override is shared and guarded by a mutex.
 */
#include "core/base/console_helpers.hpp"

#include "ini/private_folder.hpp"
#include "lh_byte_order.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace lh::console {
namespace {

std::mutex gFolderMutex;
std::string gDataFolderOverride;

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the text is built from the returned length; on failure
  // the current folder stands in.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// True when the text holds a blank, one of the digits from..to and a full stop.
bool HasVersionFrom(std::string_view text, char from, char to) {
  for (char d = from; d <= to; ++d) {
    // For '3' to '9' the probes run from " 3." to " 9.", so "V 4.10" matches while "V 10.2" does
    // not: the digit must stand directly between the blank and the stop.
    const char probe[4] = {' ', d, '.', '\0'};
    if (Contains(text, probe)) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool IsSafePageName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// lstat does not follow links, so a symbolic link to a folder is refused. The folder must belong
// to the effective user and have no write bit for group or others: mode 0755 passes, 0775 does
// not.
bool IsOwnWritableFolder(const std::string& folder) {
  struct stat st {};
  return ::access(folder.c_str(), W_OK | X_OK) == 0 && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ProgramFolder() {
  static const std::string folder = ExecutableFolder();
  return folder;
}

void SetProgramDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gDataFolderOverride = folder;
}

std::string PrivateDataFolder(std::string* error) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const std::string home = ini::UserHomeFolder(); !home.empty()) {
    base = home + "/.local/share";
  } else {
    if (error) *error = "the user has no home folder and XDG_DATA_HOME is not set";
    return {};
  }
  std::string folder = base + "/lanterhold";
  if (!ini::EnsurePrivateFolder(folder, error)) return {};
  return folder;
}

std::string ProgramDataFolder(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    // The override is returned as given, untested, and read at each call, so a later
    // SetProgramDataFolder takes effect at once; whether the program's own folder serves is
    // decided once and holds for the run.
    if (!gDataFolderOverride.empty()) return gDataFolderOverride;
  }
  static const bool besideProgram = IsOwnWritableFolder(ProgramFolder());
  if (besideProgram) return ProgramFolder();
  return PrivateDataFolder(error);
}

std::string GetProgramPath(const std::string& name) {
  const std::string folder = ProgramDataFolder();
  // Without a usable folder there is no path: reads find nothing and writes fail.
  return folder.empty() ? std::string() : folder + "/" + name;
}

// One of the two words must be there, and no major version from 1 to 8: " 9.01" and " 10.2" count
// as new, and so does a text with no version at all.
bool IsNewStyleFirmware(std::string_view version) {
  if (!Contains(version, "Calvorin") && !Contains(version, "Sarovane")) return false;
  return !HasVersionFrom(version, '1', '8');
}

bool IsProtocolStyleFirmware(std::string_view version) {
  if (version.substr(0, 3) == kProtocolFirmwarePrefix) return true;
  if (Contains(version, "EtherNet")) return HasVersionFrom(version, '3', '9');
  if (Contains(version, "Modbus")) return HasVersionFrom(version, '4', '9');
  if (Contains(version, "PNIO") || Contains(version, "Profinet")) return HasVersionFrom(version, '2', '9');
  return false;
}

// Reads a big-endian 16-bit number and then a 32-bit one, so b must hold six bytes: 00 0C 00 00 30
// 39 gives 0012-012345.
std::string FormatSerialNumber(const std::uint8_t* b) {
  const unsigned first = lh::GetBe16(b);
  const std::uint32_t raw = lh::GetBe32(b + 2);
  const long second = raw > 2147483647u ? 2147483647L : static_cast<long>(raw);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%06ld", first, second);
  return buf;
}

std::string FormatSerialNumber(const std::array<std::uint8_t, 6>& bytes) { return FormatSerialNumber(bytes.data()); }

bool IsValidIPv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  static constexpr std::string_view kRefused = "/,?><';\":[]{}\\=-|+_()*&^%$#@!~`";
  for (char c : text) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper >= 'A' && upper <= 'Z') return false;
    if (kRefused.find(upper) != std::string_view::npos) return false;
  }
  const std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos || d1 < 1 || d1 > 3) return false;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || d2 - d1 < 2 || d2 - d1 > 4) return false;
  const std::size_t d3 = text.find('.', d2 + 1);
  if (d3 == std::string_view::npos || d3 - d2 < 2 || d3 - d2 > 4) return false;
  return text.size() - d3 - 1 <= 3;
}

// "1F" gives 1 * 16 + 15 = 31. Fewer than two characters give 0 and a non-hex character counts as
// 0, so a caller that must tell these from a real zero checks first, as MacTextToBytes does.
std::uint8_t HexTextToByte(std::string_view text) {
  if (text.size() < 2) return 0;
  return static_cast<std::uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
}

std::string FormatIPv4(const std::uint8_t* b) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return buf;
}

std::string FormatIPv4(const std::array<std::uint8_t, 4>& bytes) { return FormatIPv4(bytes.data()); }

// Takes the first field off the front: "a*b*c" returns "a" and leaves "b*c". Without an asterisk
// the whole text is the last field and text ends up empty.
std::string SplitAtAsterisk(std::string& text) {
  const std::size_t star = text.find('*');
  if (star == std::string::npos) {
    std::string all = std::move(text);
    text.clear();
    return all;
  }
  std::string head = text.substr(0, star);
  text.erase(0, star + 1);
  return head;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // Replacing in place moves the whole tail on every match: the matches are counted first and
  // the result is written once into a text of its final size.
  std::size_t count = 0;
  if (from.size() == 1) {
    count = static_cast<std::size_t>(std::count(text.begin(), text.end(), from[0]));
  } else {
    // Steps past each whole match, as the copying loop does; the two must find the same matches,
    // or the copy would overrun or underfill the buffer. "aaa" holds "aa" once.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + from.size())) ++count;
  }
  if (count == 0) return;
  // For "a,b,c" with "," turned into "; " this is 5 - 2 * 1 + 2 * 2 = 7 characters.
  std::string out(text.size() - count * from.size() + count * to.size(), '\0');
  char* dst = out.data();
  const auto put = [&dst](const char* data, std::size_t n) {
    // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(dst, data, n);
    dst += n;
  };
  if (from.size() == 1) {
    const char match = from[0];
    for (const char c : text) {
      if (c != match) {
        *dst++ = c;
      } else {
        put(to.data(), to.size());
      }
    }
  } else {
    std::size_t kept = 0;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, kept)) {
      put(text.data() + kept, pos - kept);
      put(to.data(), to.size());
      kept = pos + from.size();
    }
    put(text.data() + kept, text.size() - kept);
  }
  text = std::move(out);
}

std::string HelpFolder() {
  const std::string beside = ProgramFolder() + "/help";
  if (FileExists(beside + "/index.html")) return beside;
  const std::string shared = ProgramFolder() + "/../share/lanterhold/help";
  if (FileExists(shared + "/index.html")) return shared;
  return beside;
}

std::string HelpContextPage(const std::string& helpFolder, unsigned long context) {
  // contexts.map: one "<context id> <page>" a line.
  std::ifstream map(helpFolder + "/contexts.map");
  std::string line;
  while (std::getline(map, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char* end = nullptr;
    const unsigned long id = std::strtoul(line.c_str(), &end, 10);
    // A line without a number leaves end at its start and is skipped. The first line with the
    // wanted id settles the result, even when its page is refused.
    if (end == line.c_str() || id != context) continue;
    std::string name(end);
    name.erase(0, name.find_first_not_of(" \t"));
    if (!IsSafePageName(name) || !FileExists(helpFolder + "/" + name)) return {};
    return helpFolder + "/" + name;
  }
  return {};
}

std::string ResolveHelpPage(const std::string& helpFolder, HelpCommand command, unsigned long data) {
  const std::string contents = helpFolder + "/index.html";
  if (!FileExists(contents)) return {};
  std::string path = contents;
  if (command == HelpCommand::kIndex) {
    if (FileExists(helpFolder + "/keywords.html")) path = helpFolder + "/keywords.html";
  } else if (command == HelpCommand::kContext) {
    const std::string page = HelpContextPage(helpFolder, data);
    if (!page.empty()) path = page;
  }
  return path;
}

std::string FirewallPortsNote() {
  return "No firewall rules are added on this system. The host firewall must let in: UDP replies from "
         "IO-Link masters (source port 4606) and switches (source port 5010, and their TFTP transfers) to this "
         "program's own ports; no inbound TCP (the console only connects out, to TCP 80, 443 and 4606).";
}

std::string FormatMac(const std::uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// Colons are skipped wherever they stand, so 0A1B2C3D4E5F and 0A:1B:2C:3D:4E:5F give the same
// bytes; what counts is exactly twelve hex digits.
std::optional<std::array<std::uint8_t, 6>> MacTextToBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() != 12) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = HexTextToByte(std::string_view(digits).substr(2 * i, 2));
  return mac;
}

std::optional<std::array<std::uint8_t, 4>> IpTextToBytes(std::string_view text) {
  // inet_pton takes exactly four decimal numbers of 0 to 255, nothing around them.
  if (text.size() > 15) return std::nullopt;
  const std::string copy(text);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &addr.s_addr, 4);
  return bytes;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Tells whether field changed, so a caller can act on a real change only.
bool Take(std::string& field, const std::string& value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace lh::console
