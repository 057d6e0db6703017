/*
 * Turns typed text into port numbers, device paths, line settings and socket addresses, and keeps
 * no state between calls. ParseCommandLine first blanks out device paths, then uppercases the rest
 * and searches it for switches. Port names and settings that fail there become messages while the
 * rest still counts, whereas the range and address parsers refuse the whole text at the first bad
 * part. Numbers pass through Decimal, which holds them to a limit.
 */
#include "command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace nubi2 {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A decimal number of at most `limit`; nullopt for anything else.
std::optional<uint32_t> Decimal(std::string_view s, uint32_t limit) {
  // Ten digits fit easily in 64 bits, so the sum cannot wrap before it is compared with the limit.
  // Leading zeros pass: "007" gives 7.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > limit) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// "/P9600,8,N,1": fields separated by commas or blanks, up to the next switch.
bool ParseSettings(std::string_view text, Dcb& dcb, std::string& error) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  error = "Invalid port settings after /P (expected baud rate, data bits, parity N/O/E/M/S, stop bits 1/1.5/2).";
  if (fields.empty() || fields.size() > 4) return false;
  // The fields go into a copy, so "9600,9" fails without having changed the caller's baud rate.
  // Fields left out keep the values dcb came with.
  Dcb d = dcb;
  auto baud = Decimal(fields[0], 4000000);
  if (!baud || *baud == 0) return false;
  d.BaudRate = *baud;
  if (fields.size() > 1) {
    auto bits = Decimal(fields[1], 8);
    if (!bits || *bits < 5) return false;
    d.ByteSize = static_cast<uint8_t>(*bits);
  }
  if (fields.size() > 2) {
    // The letter's place in the string is the parity code: N gives 0, O 1, E 2, M 3 and S 4, so
    // the order must stay. Only capitals match; the caller has uppercased the line.
    static const std::string_view letters = "NOEMS";
    if (fields[2].size() != 1 || letters.find(fields[2][0]) == std::string_view::npos) return false;
    // The letter alone: input parity checking stays as the default has it (off).
    d.Parity = static_cast<uint8_t>(letters.find(fields[2][0]));
  }
  if (fields.size() > 3) {
    if (fields[3] == "1")
      d.StopBits = ONESTOPBIT;
    else if (fields[3] == "1.5")
      d.StopBits = ONE5STOPBITS;
    else if (fields[3] == "2")
      d.StopBits = TWOSTOPBITS;
    else
      return false;
  }
  dcb = d;
  error.clear();
  return true;
}

}  // namespace

bool IsDevicePath(std::string_view text) {
  // A second slash is required, so "/MAX" is no path while "/dev/ttyUSB0" is.
  if (text.size() < 3 || text.size() > 255 || text[0] != '/' || text.find('/', 1) == std::string_view::npos ||
      text.back() == '/')
    return false;
  for (char c : text)
    if (c == ',' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

CommandLine ParseCommandLine(std::string_view raw, const Dcb& dcb) {
  CommandLine r;
  r.dcb = dcb;
  // Device paths keep their case and are taken out before the switches are looked for (their
  // slashes would read as switches: "/dev/pts/3" holds "/P").
  std::string rest(raw);
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t end = rest.find_first_of(", \t", i);
    if (end == std::string::npos) end = rest.size();
    std::string_view token = std::string_view(rest).substr(i, end - i);
    if (IsDevicePath(token)) {
      // The token is a view into rest, so the path is copied before blanks overwrite it. The
      // blanks are as many as its characters, which keeps i and end valid.
      if (std::find(r.devices.begin(), r.devices.end(), token) == r.devices.end()) r.devices.emplace_back(token);
      rest.replace(i, end - i, end - i, ' ');
    }
    i = end + 1;
  }
  const bool leadingDevice = [&] {
    std::size_t first = std::string_view(raw).find_first_not_of(", \t");
    return first != std::string_view::npos && raw[first] == '/' && !r.devices.empty() &&
           raw.substr(first, r.devices.front().size()) == r.devices.front();
  }();
  const std::string line = Upper(rest);
  bool applied = false;
  if (line.find("/?") != std::string::npos) {
    r.help = true;
    return r;
  }
  if (auto f = line.find("/F"); f != std::string::npos) {
    char c = f + 2 < line.size() ? line[f + 2] : '\0';
    r.fillChar = (c >= 'A' && c <= 'z') ? c : 'H';
    r.fill = true;
    applied = true;
  }
  if (line.find("/MAX") != std::string::npos) {
    r.maximize = true;
    applied = true;
  }
  // rfind from position 0 tests only the start of the line. Without a port there, "/P" and "/W"
  // are not read and do not count as applied.
  if (line.rfind("COM", 0) == 0 || leadingDevice) {
    r.namesPorts = true;
    applied = true;
    if (auto p = line.find("/P"); p != std::string::npos) {
      auto end = line.find('/', p + 2);
      std::string error;
      if (ParseSettings(
              std::string_view(line).substr(p + 2, end == std::string::npos ? std::string::npos : end - p - 2), r.dcb,
              error))
        r.settings = true;
      else
        r.errors.push_back(error);
    }
    // Names are made of 0-9, C, M and O; everything else between them is skipped.
    std::string name;
    // Judges the name gathered so far and starts a new one. Text not beginning with COM is dropped
    // silently, which is how the digits of "/P9600,8" go by. "COM0", "COM05" and "COM300" each
    // give an error, and a port named twice is kept once.
    auto take = [&] {
      if (name.rfind("COM", 0) == 0) {
        auto n = Decimal(std::string_view(name).substr(3), kMaxComPort);
        if (n && *n >= 1 && name[3] != '0') {
          if (std::find(r.ports.begin(), r.ports.end(), static_cast<int>(*n)) == r.ports.end())
            r.ports.push_back(static_cast<int>(*n));
        } else {
          std::string shown = name.size() > 24 ? name.substr(0, 24) + "..." : name;
          r.errors.push_back("\"" + shown + "\" is not a port name (COM1 to COM" + std::to_string(kMaxComPort) + ").");
        }
      }
      name.clear();
    };
    for (char c : line + ",") {
      if (c == ',' || c == ' ')
        take();
      else if (std::isdigit(static_cast<unsigned char>(c)) || c == 'C' || c == 'M' || c == 'O')
        name += c;
    }
    r.arrange = 'V';
    if (auto w = line.find("/W"); w != std::string::npos && w + 2 < line.size()) {
      if (line[w + 2] == 'C')
        r.arrange = 'C';
      else if (line[w + 2] == 'H')
        r.arrange = 'H';
    }
  }
  // A rejected port or bad settings after a leading port still leave applied true, so they show up
  // in errors and not here.
  r.invalid = !applied;
  return r;
}

std::optional<PortSelection> ParsePortSelection(std::string_view text) {
  PortSelection out;
  std::vector<std::string_view> numberItems;
  // The loop also runs at i == text.size(), so "3," yields a last, empty item that ParsePortRange
  // then refuses.
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t end = std::min(text.find(',', i), text.size());
    std::string_view item = text.substr(i, end - i);
    std::size_t first = item.find_first_not_of(' ');
    if (first != std::string_view::npos && item[first] == '/') {
      std::string_view path = item.substr(first, item.find_last_not_of(' ') - first + 1);
      if (!IsDevicePath(path)) return std::nullopt;
      if (std::find(out.devices.begin(), out.devices.end(), path) == out.devices.end()) out.devices.emplace_back(path);
    } else {
      numberItems.push_back(item);
    }
    i = end + 1;
  }
  // Paths alone are a full selection, but an empty item counts as a number item, so
  // "/dev/ttyUSB0," goes on and is refused.
  if (!out.devices.empty() && numberItems.empty()) return out;
  // The numbers keep the range's own rules: an empty item (a trailing comma) is refused.
  std::string numbers;
  for (std::size_t k = 0; k < numberItems.size(); ++k) numbers.append(k ? "," : "").append(numberItems[k]);
  auto ports = ParsePortRange(numbers);
  if (!ports) return std::nullopt;
  out.ports = std::move(*ports);
  return out;
}

std::optional<std::vector<int>> ParsePortRange(std::string_view raw) {
  std::string text;
  for (char c : raw)
    if (c != ' ' && c != '*') text += c;
  // The star ends the last item as a comma would; stars in the input were dropped above.
  text += '*';
  std::vector<int> ports;
  std::string item;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '-') {
      item += c;
      continue;
    }
    if (c != ',' && c != '*') return std::nullopt;
    if (item.empty() || item.front() == '-' || item.back() == '-') return std::nullopt;
    auto dash = item.find('-');
    if (dash != item.rfind('-')) return std::nullopt;
    // Without a dash, substr(0, npos) is the whole item and last equals first, so "21" becomes the
    // range 21 to 21.
    auto first = Decimal(std::string_view(item).substr(0, dash), kMaxComPort);
    auto last = dash == std::string::npos ? first : Decimal(std::string_view(item).substr(dash + 1), kMaxComPort);
    if (!first || !last || *first < 1 || *last < 1) return std::nullopt;
    for (uint32_t n = *first; n <= *last; ++n) ports.push_back(static_cast<int>(n));
    item.clear();
  }
  return ports;
}

std::optional<uint32_t> ParseDottedIpv4(std::string_view text) {
  uint32_t address = 0;
  int parts = 0;
  std::string part;
  for (char c : std::string(text) + ".") {
    if (c != '.') {
      part += c;
      continue;
    }
    auto n = Decimal(part, 255);
    // An empty part, as in "1..2.3", fails in Decimal. A fifth part returns before it could shift
    // the first one out of the address.
    if (!n || part.size() > 3 || ++parts > 4) return std::nullopt;
    address = address << 8 | *n;
    part.clear();
  }
  if (parts != 4) return std::nullopt;
  return address;
}

bool IsValidSocketIp(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  auto address = ParseDottedIpv4(text);
  if (!address || *address == 0xFFFFFFFFu) return false;
  std::string_view last = text.substr(text.rfind('.') + 1);
  return last != "0" && last != "255";
}

std::optional<int> ParseSocketPort(std::string_view text) {
  auto n = Decimal(text, 65535);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace nubi2
