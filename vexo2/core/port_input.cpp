/*
 * Turns typed port text into checked values, and turns refused port numbers back into a message.
 * Lists are scanned one character at a time, with an end mark appended so that the last item is
 * closed by the same branch as the others. The functions keep no state between calls.
 */
#include "port_input.hpp"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <unordered_set>

namespace lh::vexo2 {
namespace {

// A run of digits as a number, held at kHighestPortNumber + 1 once it is past the top, so
// no text, however long, overflows it.
unsigned BoundedNumber(const std::string& digits) {
  // The check after each digit leaves v at 1000 or less before the next multiplication, so the
  // largest value ever formed is 10009. An empty run gives 0, which InBounds refuses just like
  // 1001.
  unsigned v = 0;
  for (char ch : digits) {
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > kHighestPortNumber) return kHighestPortNumber + 1;
  }
  return v;
}

bool InBounds(unsigned v) { return v >= 1 && v <= kHighestPortNumber; }

}  // namespace

unsigned FamilyCode(Family f) { return kFirstFamilyCode + static_cast<unsigned>(f); }

RangeParse ParsePortRange(const std::string& text, std::vector<unsigned>* numbers) {
  std::string s;
  for (char ch : text)
    if (ch != ' ' && ch != '*') s += ch;
  // Typed "*" characters were dropped above, so this one marks the end: "3-5, 9" becomes "3-5,9*".
  s += '*';
  // One bit per port number sorts and removes repeats without further work: "7,3,7" reads out as
  // 3, 7. Bit 0 stays unused.
  std::bitset<kHighestPortNumber + 1> chosen;
  std::string part;
  for (char ch : s) {
    if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-') {
      part += ch;
      continue;
    }
    if (ch != ',' && ch != '*') return RangeParse::Invalid;
    // An empty part comes from empty text or a stray comma, as in "3,,5"; a dash at either end
    // lacks one bound.
    if (part.empty() || part.front() == '-' || part.back() == '-') return RangeParse::Invalid;
    const std::size_t dash = part.find('-');
    if (dash == std::string::npos) {
      const unsigned n = BoundedNumber(part);
      if (!InBounds(n)) return RangeParse::OutOfBounds;
      chosen.set(n);
    } else {
      // The split is at the first "-": "3-5-7" is 3 to 5.
      std::string second = part.substr(dash + 1);
      second.erase(std::min(second.find('-'), second.size()));
      const unsigned a = BoundedNumber(part.substr(0, dash));
      const unsigned b = BoundedNumber(second);
      if (!InBounds(a) || !InBounds(b)) return RangeParse::OutOfBounds;
      for (unsigned n = a; n <= b; ++n) chosen.set(n);
    }
    part.clear();
  }
  // Reached only when each part has passed, so a refused text leaves the caller's list as it was.
  numbers->clear();
  for (unsigned n = 1; n <= kHighestPortNumber; ++n)
    if (chosen.test(n)) numbers->push_back(n);
  return RangeParse::Ok;
}

std::string UnknownPortsText(std::vector<unsigned> numbers) {
  // The run search below compares neighbours, so it needs ascending numbers without repeats.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string list;
  auto add = [&list](const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t end = i;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    // A distance of 2 means three numbers in a row: 1, 2, 3, 7, 8 gives "COM1-COM3, COM7, COM8".
    if (end - i >= 2) {
      add("COM" + std::to_string(numbers[i]) + "-COM" + std::to_string(numbers[end]));
    } else {
      for (std::size_t k = i; k <= end; ++k) add("COM" + std::to_string(numbers[k]));
    }
    i = end + 1;
  }
  if (numbers.size() == 1) return list + " was not added: no driver knows this port.";
  return list + " were not added: no driver knows these ports.";
}

CommandLine ParseCommandLine(const std::string& text) {
  std::string upper;
  upper.reserve(text.size());
  for (char ch : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::size_t start = upper.find_first_not_of(" \t");
  CommandLine out;
  if (start == std::string::npos) return out;
  upper.erase(0, start);
  if (upper[0] == '/') {
    out.kind = CommandLine::Switches;
    // The loop walks Families(), so the result follows that order and not the order in which the
    // switches were typed.
    for (const FamilyInfo& info : Families())
      if (upper.find(info.switchText) != std::string::npos) out.families.push_back(info.family);
    out.help = upper.find("/?") != std::string::npos;
    return out;
  }
  if (upper.compare(0, 3, "COM") == 0) {
    out.kind = CommandLine::Ports;
    std::string name;
    std::unordered_set<std::string> seen;
    upper += ',';
    for (char ch : upper) {
      if (ch == ',') {
        if (name.compare(0, 3, "COM") == 0) {
          // Only the first mention of a name is stored, which keeps the typed order.
          if (seen.insert(name).second) out.ports.push_back(name);
        }
        name.clear();
      } else if (std::isdigit(static_cast<unsigned char>(ch)) || ch == 'C' || ch == 'M' || ch == 'O') {
        name += ch;
      }
    }
    return out;
  }
  out.kind = CommandLine::Invalid;
  return out;
}

}  // namespace lh::vexo2
