/*
 * Turns a device's configuration lines into a flat list of categories and parameters, and that
 * list back into lines. The tree exists only through order and depth: a parameter belongs to the
 * category last seen before it. Style 1 uses quoted items in lines with fixed positions, while
 * styles 2 and 3 use one block of bracketed sections in the second line. Changed values carry a
 * mark at their end, which MergeSettingsLines adds and CollectSettingsLines takes off before
 * anything is written. RefuseSettingValue checks typed text against the rules of the style, so
 * that it survives the way back.
 */
#include "core/deviceserver/settings_entries.hpp"

#include "core/deviceserver/network_line.hpp"
#include "core/deviceserver/parameter_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <map>

namespace lh::console {
namespace {

// Pads to two digits, so port 3 gives 03 as in 41_03; a larger number is written in full.
std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Items of an old-style line in order: id,"value" separated by commas. A value runs to the
// quote that a comma follows (or to the line's last quote), so commas and brackets inside it
// stay data.
std::map<std::string, std::string> OldStyleItems(std::string_view line) {
  std::map<std::string, std::string> items;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ',') ++pos;
    const std::size_t comma = line.find(',', pos);
    if (comma == std::string_view::npos) break;
    std::string id(line.substr(pos, comma - pos));
    std::size_t start = comma + 1;
    // The id is dropped and reading resumes at the field after the comma, which is then tried as
    // an id. In 99,x,10,"a" both 99 and x fall away and 10 is still found.
    if (start >= line.size() || line[start] != '"') {
      // Not a quoted value: skip to the next comma.
      pos = start;
      continue;
    }
    ++start;
    std::size_t end = line.find("\",", start);
    std::size_t next;
    if (end == std::string_view::npos) {
      end = line.rfind('"');
      // The last quote is the opening one when the value was never closed. For 10,"abc the value
      // then runs to the end of the line and is abc.
      if (end < start) end = line.size();
      next = line.size();
    } else {
      next = end + 2;
    }
    // emplace keeps what is there, so the first of two items with the same id counts.
    items.emplace(std::move(id), std::string(line.substr(start, end - start)));
    pos = next;
  }
  return items;
}

// A line that is not there reads as empty. The view points into `lines`, which must outlive it.
std::string_view Line(const std::vector<std::string>& lines, std::size_t i) {
  return i < lines.size() ? std::string_view(lines[i]) : std::string_view();
}

struct OldStyleBuilder {
  std::vector<SettingsEntry>& out;
  void Category(int depth, std::string name) { out.push_back({depth, true, {}, std::move(name), {}}); }
  // The name comes from tableId and the value from id, because the table knows 41 while the line
  // holds 41_01. A parameter missing from the line adds no entry, though its category is still
  // shown.
  void Param(int depth, const std::map<std::string, std::string>& items, const std::string& tableId,
             const std::string& id) {
    const auto it = items.find(id);
    if (it == items.end()) return;
    out.push_back({depth, false, id, ParameterNameForId(tableId), it->second});
  }
};

// Table ids from first up to, not including, last, in table order.
std::vector<std::string> TableStretch(std::string_view first, std::string_view last) {
  std::vector<std::string> ids;
  bool in = false;
  for (const ParameterRow& row : ParameterTable()) {
    const std::string_view id = row.Id;
    if (id == kParameterEndMarker) break;
    // Testing `last` before adding leaves it out. A `first` that is not in the table gives an
    // empty list, and an unknown `last` runs to the end row.
    if (id == first) in = true;
    if (id == last) break;
    if (in) ids.emplace_back(id);
  }
  return ids;
}

// The position of a line decides its meaning: network, email, RFC1006, ports, security.
// CollectSettingsLines starts a line at each depth-1 category, so these must stay in line order,
// one for each line.
void BuildOldStyle(std::vector<SettingsEntry>& out, const std::vector<std::string>& lines, int portCount) {
  OldStyleBuilder b{out};
  const auto range = [](std::initializer_list<const char*> ids) {
    return std::vector<std::string>(ids.begin(), ids.end());
  };
  {
    const auto items = OldStyleItems(Line(lines, 0));
    b.Category(1, "Network Settings");
    for (const auto& id : range({"10", "11", "12", "13", "14", "15"})) b.Param(2, items, id, id);
  }
  {
    const auto items = OldStyleItems(Line(lines, 1));
    b.Category(1, "Email Settings");
    b.Category(2, "Server Configuration");
    for (const auto& id : range({"20", "21", "22", "23"})) b.Param(3, items, id, id);
    b.Category(2, "Message Configuration");
    // By table order this stretch is ids 24 to 32.
    for (const auto& id : TableStretch("24", "80")) b.Param(3, items, id, id);
  }
  {
    const auto items = OldStyleItems(Line(lines, 2));
    b.Category(1, "RFC1006 Settings");
    // Id 80 applies to the whole device and has no port suffix; 81 to 84 are looked up per port,
    // such as 81_01.
    b.Param(2, items, "80", "80");
    for (int n = 1; n <= portCount; ++n) {
      b.Category(2, "Port " + TwoDigits(n));
      for (const auto& id : range({"81", "82", "83", "84"})) b.Param(3, items, id, id + "_" + TwoDigits(n));
    }
  }
  {
    const auto items = OldStyleItems(Line(lines, 3));
    b.Category(1, "Port Settings");
    // Each stretch ends where the next one begins, so no id falls between the groups or into two
    // of them.
    const std::array<std::pair<const char*, std::vector<std::string>>, 3> groups = {{
        {"Serial Configuration", TableStretch("41", "4C")},
        {"TCP Connection Configuration", TableStretch("4C", "5A")},
        {"UDP Connection Configuration", TableStretch("5A", "6E")},
    }};
    for (int n = 1; n <= portCount; ++n) {
      b.Category(2, "Port " + TwoDigits(n));
      for (const auto& [name, ids] : groups) {
        b.Category(3, name);
        for (const auto& id : ids) b.Param(4, items, id, id + "_" + TwoDigits(n));
      }
    }
  }
  // Without a fifth line there is no such category, and collecting the entries then gives four
  // lines again.
  if (lines.size() > 4 && !lines[4].empty()) {
    const auto items = OldStyleItems(lines[4]);
    b.Category(1, "Security Settings");
    for (const auto& id : range({"A0", "A1", "A2", "A3", "A4"})) b.Param(2, items, id, id);
  }
}

// Block text: "[NAME]" starts a category wherever it stands; key=value items between commas.
void BuildBlock(std::vector<SettingsEntry>& out, std::string_view text, int categoryDepth) {
  std::string category;
  bool inCategory = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t bracket = text.find('[', pos);
    const std::size_t comma = text.find(',', pos);
    if (bracket == pos) {
      std::size_t close = text.find(']', pos);
      // A bracket that is never closed takes the rest of the text as its name and ends the walk.
      if (close == std::string_view::npos) close = text.size();
      category = std::string(text.substr(pos + 1, close - pos - 1));
      inCategory = true;
      out.push_back({categoryDepth, true, {}, category, {}});
      pos = close + 1;
      continue;
    }
    const std::size_t end = std::min({bracket, comma, text.size()});
    const std::string_view item = text.substr(pos, end - pos);
    // A comma is consumed, but a bracket is left for the next turn to open its category. So X=1[B]
    // gives the item X and then the category B.
    pos = end == comma ? end + 1 : end;
    // Items before the first section have no category to belong to and are dropped, as are the
    // empty ones between commas.
    if (item.empty() || !inCategory) continue;
    // The split is at the first '=', so A=b=c has the name A and the value b=c. An item without
    // '=' gets the separator value, by which CollectSettingsLines knows to write it back bare.
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      out.push_back({categoryDepth + 1, false, category, std::string(item), kSeparatorValue});
    else
      out.push_back(
          {categoryDepth + 1, false, category, std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
  }
}

bool IsIpId(std::string_view id) {
  static constexpr std::string_view ids[] = {"10", "11", "12", "20", "82", "5D", "5F", "61",
                                             "63", "65", "67", "69", "6B", "6E", "70"};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}
bool IsPortNumberId(std::string_view id) {
  static constexpr std::string_view ids[] = {"4E", "50", "91", "5E", "60", "92", "62", "94", "64", "95", "66", "96",
                                             "68", "97", "6A", "98", "6C", "99", "6D", "6F", "71", "80", "83"};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}
bool IsNumberId(std::string_view id) {
  static constexpr std::string_view ids[] = {"13", "14", "4B", "58", "77", "78", "42", "44"};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns the objection, or an empty text for a number from 0 to max; empty input is refused.
std::string CheckNumber(std::string_view typed, unsigned long max) {
  if (!AllDigits(typed)) return "The value must be a whole number.";
  // The length is tested first to keep std::stoul in range: with a 64-bit unsigned long,
  // 9999999999 still converts and then fails the comparison.
  if (typed.size() > 10 || std::stoul(std::string(typed)) > max)
    return "The value must be a number from 0 to " + std::to_string(max) + ".";
  return {};
}

}  // namespace

// An unknown style gives an empty list, as does style 2 when its second line is empty.
std::vector<SettingsEntry> BuildSettingsEntries(int style, const std::vector<std::string>& lines, int portCount) {
  std::vector<SettingsEntry> out;
  if (style == 1) {
    BuildOldStyle(out, lines, portCount);
  } else if (style == 3) {
    BuildBlock(out, Line(lines, 1), 1);
  } else if (style == 2 && !Line(lines, 1).empty()) {
    // Style 2 has this extra heading, which moves its sections to depth 2 and their items to depth
    // 3. CollectSettingsLines relies on the same depths.
    out.push_back({1, true, {}, "Protocol Settings", {}});
    BuildBlock(out, Line(lines, 1), 2);
  }
  return out;
}

std::vector<std::string> CollectSettingsLines(int style, const std::vector<SettingsEntry>& entries) {
  std::vector<std::string> lines;
  if (style == 1) {
    for (const SettingsEntry& e : entries) {
      // A category without parameters still adds its empty line, which keeps the lines after it in
      // their positions. Deeper categories leave no trace in the text.
      if (e.category && e.depth == 1) {
        lines.emplace_back();
        continue;
      }
      if (e.category || lines.empty()) continue;
      lines.back().append(ConfigItem(e.id, WithoutEditedMark(e.value)));
    }
    for (std::string& line : lines) {
      // ConfigItem ends each item with a comma, and the last one is taken off here.
      if (!line.empty() && line.back() == ',') line.pop_back();
    }
    return lines;
  }
  if (style != 2 && style != 3) return lines;
  std::string block;
  // In style 2 the depth-1 heading matches none of the branches below, so it is not written into
  // the block.
  const int categoryDepth = style == 3 ? 1 : 2;
  for (const SettingsEntry& e : entries) {
    if (e.category && e.depth == categoryDepth)
      block.append(",[").append(e.name).append("]");
    else if (!e.category && e.value == kSeparatorValue)
      block.append(",").append(e.name);
    else if (!e.category)
      block.append(",").append(e.name).append("=").append(WithoutEditedMark(e.value));
  }
  // The block belongs at index 1, where BuildSettingsEntries reads it, so an empty first line goes
  // before it. Its leading comma is skipped there as an empty item.
  lines.emplace_back();
  lines.push_back(std::move(block));
  return lines;
}

// Parses the lines into a second list and copies differing values into `entries`, returning how
// many were written. The list never grows: parameters without a counterpart are ignored, and
// entries the lines do not mention keep their values.
int MergeSettingsLines(std::vector<SettingsEntry>& entries, int style, const std::vector<std::string>& lines,
                       int portCount, bool reset) {
  // A reset makes the incoming values the new unedited state, so old marks go first, also from
  // entries that the lines leave out.
  if (reset) {
    for (SettingsEntry& e : entries) e.value = WithoutEditedMark(e.value);
  }
  int changed = 0;
  for (const SettingsEntry& p : BuildSettingsEntries(style, lines, portCount)) {
    if (p.category) continue;
    const auto match = [&](const SettingsEntry& e) {
      if (e.category) return false;
      // An old-style id includes the port and is enough by itself. In a block the id is the
      // section name, so the key is needed too, as two sections may use the same one.
      return style == 1 ? e.id == p.id : (e.id == p.id && e.name == p.name);
    };
    const auto it = std::find_if(entries.begin(), entries.end(), match);
    if (it == entries.end() || it->value == p.value) continue;
    it->value = reset ? p.value : p.value + kEditedMark;
    ++changed;
  }
  return changed;
}

bool HasEditedMark(std::string_view value) {
  // The mark is taken to be two characters long; the size test keeps the subtraction from wrapping
  // around on shorter values.
  return value.size() >= 2 && value.substr(value.size() - 2) == kEditedMark;
}

std::string WithoutEditedMark(std::string_view value) {
  return std::string(HasEditedMark(value) ? value.substr(0, value.size() - 2) : value);
}

// Separators have no value to edit. The other case is a name ending in the suffix, which may also
// be the whole name.
bool IsReadOnlySetting(std::string_view name, std::string_view value) {
  constexpr std::string_view inFlash = "_INFLASH";
  return value == kSeparatorValue ||
         (name.size() >= inFlash.size() && name.substr(name.size() - inFlash.size()) == inFlash);
}

// The match is exact. The first eight names are block keys and the rest are display names from the
// parameter table, so a name changed there has to be changed here as well.
bool SettingNeedsReboot(std::string_view name) {
  static constexpr std::string_view names[] = {"SecureDataEnable",
                                               "SecureConfigEnable",
                                               "SecureMonitorEnable",
                                               "SnmpEnable",
                                               "TelnetEnable",
                                               "Ipv4Addr",
                                               "Ipv4Mask",
                                               "Ipv4Gate",
                                               "Enable Telnet/ssh",
                                               "Enable SNMP",
                                               "Enable Secure Data Mode",
                                               "Enable Secure Config Mode",
                                               "Enable Monitoring Secure Data via Telnet",
                                               "IP Address",
                                               "Subnet Mask",
                                               "Default Gateway"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// An empty result means the value is accepted. The control-character and length tests hold for all
// styles, and what follows depends on the syntax the value will be written in.
std::string RefuseSettingValue(int style, const SettingsEntry& entry, std::string_view typed) {
  for (unsigned char c : typed) {
    if (c < 0x20 || c == 0x7F) return "The value may not hold control characters or line breaks.";
  }
  if (typed.size() > kMaxSettingLength)
    return "The value may be at most " + std::to_string(kMaxSettingLength) + " characters long.";
  if (style == 1) {
    // A quote would end the value early in the id,"value" line.
    if (typed.find('"') != std::string_view::npos) return "The value may not hold a double quote (\").";
    // Without the port suffix 82_03 is checked as 82, so all ports share one rule.
    const std::string_view id = std::string_view(entry.id).substr(0, 2);
    if (IsIpId(id)) return IsDottedQuad(typed) ? std::string() : "The value must be an IP address (n.n.n.n).";
    if (id == "15") return CheckNumber(typed, 254);
    if (IsPortNumberId(id)) return CheckNumber(typed, 65535);
    if (IsNumberId(id)) return CheckNumber(typed, 4294967295UL);
    return {};
  }
  // The block line has no quoting: commas and brackets would split items and sections.
  if (typed.find_first_of(",[]") != std::string_view::npos)
    return "The value may not hold a comma or a square bracket.";
  const std::string current = WithoutEditedMark(entry.value);
  if (IsDottedQuad(current)) return IsDottedQuad(typed) ? std::string() : "The value must be an IP address (n.n.n.n).";
  if (AllDigits(current)) return CheckNumber(typed, 4294967295UL);
  return {};
}

}  // namespace lh::console
