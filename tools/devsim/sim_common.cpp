/*
 * Turns option and specification text into values, formats bytes for logs, and handles the stop
 * flag and ready file of a long-running program. The parsers report bad input through an empty
 * optional and throw nothing of their own; SplitKeyValues also gives a reason. Trim and Split
 * return views into the caller's text, which has to outlive them, while SplitKeyValues copies. The
 * one shared state is the stop flag, set by the signal handler and polled through StopRequested.
 */
#include "sim_common.hpp"

#include <unistd.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace devsim {
namespace {

// The type a signal handler may portably write; volatile makes the polling loop read it afresh.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

std::optional<KeyValues> OptionPairs(int argc, char** argv) {
  KeyValues out;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return std::nullopt;
    out.emplace_back(argv[i], argv[i + 1]);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// There is one more part than there are separators: "a,,b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(separator, start);
    parts.push_back(Trim(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::uint64_t> ParseNumber(std::string_view s, std::uint64_t max) {
  s = Trim(s);
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Sixteen digits always fit: in hexadecimal they fill exactly 64 bits, in decimal they stay
  // below 10^16. So v cannot overflow before the test against max. Leading zeros count as digits.
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view s) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 when none is waiting. Separators do not reset it, so
  // "1:2" gives the single byte 0x12.
  int high = -1;
  for (char c : s) {
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A digit without a partner makes the whole text invalid: "123" is refused.
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<KeyValues> SplitKeyValues(std::string_view spec, char separator, std::string* error) {
  KeyValues out;
  while (!spec.empty()) {
    const std::size_t at = spec.find(separator);
    const std::string_view item = Trim(spec.substr(0, at));
    spec = at == std::string_view::npos ? std::string_view{} : spec.substr(at + 1);
    if (item.empty()) continue;
    // Only the first '=' divides, so "a=b=c" gives the key "a" and the value "b=c".
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (error) *error = "want key=value: " + std::string(item);
      return std::nullopt;
    }
    out.emplace_back(std::string(Trim(item.substr(0, eq))), std::string(Trim(item.substr(eq + 1))));
  }
  return out;
}

bool ReadTextFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

void StopOnSignals() {
  // Zeroed flags mean no SA_RESTART, so a signal interrupts a waiting poll and the loop sees the
  // flag at once.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

bool StopRequested() { return g_stop != 0; }

void WriteReadyFile(const std::string& path) {
  if (path.empty()) return;
  // In the same folder as the target, so the rename stays on one file system and replaces path in
  // one step.
  const std::string tmp = path + ".tmp";
  if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%d\n", getpid());
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

std::uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace devsim
