/*
 * Decides which menu commands are enabled and hands out addresses for a multi-device IP
 * assignment. IsCommandEnabled picks one rule function by view and selection size; that function
 * first rejects fixed id ranges, then tests the selection's kinds and capability bits, and lets
 * the remaining commands through. AssignIpWalk fixes its limits in the constructor, and each Next
 * call continues from the offset the previous one left.
 */
#include "mainwindow/command_enabling.hpp"

#include "shared/command_ids.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace lh::console {
namespace {

struct Range {
  int first;
  int last;
};

// Both ends of a range are inclusive, so a single command is written as {n, n}.
bool In(int command, std::initializer_list<Range> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const Range& r) { return command >= r.first && command <= r.last; });
}

// Compares whole comma-terminated entries, so kind 1 is not found in "12,". An entry without its
// closing comma is ignored, and an empty text holds nothing.
bool Holds(std::string_view kinds, int kind) {
  std::size_t start = 0;
  while (start < kinds.size()) {
    const std::size_t comma = kinds.find(',', start);
    if (comma == std::string_view::npos) break;
    if (kinds.substr(start, comma - start) == std::to_string(kind)) return true;
    start = comma + 1;
  }
  return false;
}

bool HoldsAny(std::string_view kinds, std::initializer_list<int> set) {
  return std::any_of(set.begin(), set.end(), [&](int k) { return Holds(kinds, k); });
}

// One kind: the text is at most three characters ("1," or "12,").
bool OneKind(std::string_view kinds) { return kinds.size() <= 3; }

// Commands every situation but the list's own treats alike: Change Detection Type, the item
// and device commands, notes, Assign IP, Telnet, diagnostics, tracker and factory reset.
constexpr Range kAll[] = {{1065, 1065}, {32778, 32785}, {32802, 32803}, {32805, 32806}, {32863, 32865}, {32873, 32876}};

// The detail panes disable the common set and also 32775, which TreeNone leaves enabled.
bool Detail(int c) { return !(c == 32775 || In(c, {kAll[0], kAll[1], kAll[2], kAll[3], kAll[4], kAll[5]})); }

bool TreeNone(int c) { return !In(c, {kAll[0], kAll[1], kAll[2], kAll[3], kAll[4], kAll[5]}); }

// Ids in the first test are off whatever is selected. The switch then looks at the kind of the one
// selected item, and a command without a case stays enabled.
bool TreeOne(int c, std::string_view kinds, std::uint8_t caps) {
  if (In(c, {{1065, 1065}, {32805, 32805}, {32864, 32865}, {32873, 32876}})) return false;
  switch (c) {
    case cmd::kAddFolder: return Holds(kinds, 3);
    case cmd::kAddDevice: return !Holds(kinds, 9);
    case cmd::kProperties:
    case cmd::kWebpage: return !Holds(kinds, 3);
    case cmd::kLoadConfiguration:
    case cmd::kSaveConfiguration:
    case cmd::kRefreshDevice: return !HoldsAny(kinds, {3, 9, 5});
    case cmd::kUploadFirmware:
    case cmd::kReboot: return !HoldsAny(kinds, {3, 9, 5}) && (caps & 0x08) == 0;
    // Bit 0x08 in the capability flags turns off firmware upload and reboot even for a kind that
    // otherwise allows them.
    default: return true;
  }
}

bool TreeSeveral(int c, std::string_view kinds) {
  if (In(c, {{1065, 1065},
             {32775, 32775},
             {32778, 32779},
             {32782, 32785},
             {32802, 32802},
             {32805, 32805},
             {32863, 32865},
             {32873, 32876}})) {
    return false;
  }
  // One item of kind 3 anywhere in the selection is enough to disable these two.
  if (c == cmd::kProperties || c == cmd::kRefreshDevice) return !Holds(kinds, 3);
  return true;
}

// With nothing selected, adding a device depends on the open folder alone: it is off at the top
// level, where the name is "ROOT".
bool ListNone(int c, const std::string& current) {
  if (c == cmd::kAddDevice) return current != "ROOT";
  return !In(
      c,
      {{1065, 1065}, {32775, 32775}, {32779, 32785}, {32802, 32803}, {32806, 32806}, {32863, 32865}, {32873, 32876}});
}

bool ListOne(int c, std::string_view kinds, std::uint8_t caps) {
  if (c == 32775 || c == 32778 || c == 32864) return false;
  switch (c) {
    case cmd::kChangeDetectionType: return OneKind(kinds) && HoldsAny(kinds, {1, 2});
    case cmd::kLoadConfiguration:
    case cmd::kSaveConfiguration:
    case cmd::kResetFactoryDefault: return !HoldsAny(kinds, {3, 9, 5});
    case cmd::kUploadFirmware:
    case cmd::kReboot: return !HoldsAny(kinds, {3, 9, 5}) && (caps & 0x08) == 0;
    case cmd::kTrackerOn: return HoldsAny(kinds, {4, 8});
    case cmd::kSaveDiagnostics:
    case cmd::kTrackerOff: return Holds(kinds, 8);
    default: return true;
  }
}

bool ListSeveral(int c, std::string_view kinds) {
  if (c == 32775 || c == 32778 || c == 32779 || c == 32783 || c == 32863 || c == 32865 || c == 32873) return false;
  switch (c) {
    case cmd::kChangeDetectionType:
    // The selection must be uniform as well as of a listed kind: "1," passes, while "1,5," has
    // four characters and fails OneKind.
    case cmd::kAssignMultipleIp: return OneKind(kinds) && HoldsAny(kinds, {1, 2});
    case cmd::kLoadConfiguration:
    case cmd::kUploadFirmware:
    case cmd::kReboot:
    case cmd::kTrackerOn:
    case cmd::kTrackerOff:
    case cmd::kResetFactoryDefault: return OneKind(kinds);
    default: return true;
  }
}

std::uint32_t Parse(const std::string& dotted, bool* ok) {
  in_addr a{};
  *ok = inet_pton(AF_INET, dotted.c_str(), &a) == 1;
  // Host byte order makes the numeric order match the dotted order, which the mask arithmetic and
  // the comparisons in the walk rely on. After a failed parse the value is zero and ok is false.
  return ntohl(a.s_addr);
}

std::string Format(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

bool IsCommandEnabled(const CommandContext& context, int command) {
  // Ids outside 1012 to 32876 are not governed by these rules and stay enabled.
  if (command < 1012 || command > 32876) return true;
  const std::string_view kinds = context.selectionKinds;
  switch (context.view) {
    case CommandView::kDetail: return Detail(command);
    case CommandView::kTree:
      if (context.selectedCount <= 0) return TreeNone(command);
      if (context.selectedCount == 1) return TreeOne(command, kinds, context.capabilityFlags);
      return TreeSeveral(command, kinds);
    case CommandView::kList:
      if (context.selectedCount <= 0) return ListNone(command, context.currentItem);
      if (context.selectedCount == 1) return ListOne(command, kinds, context.capabilityFlags);
      return ListSeveral(command, kinds);
  }
  return true;
}

AssignIpWalk::AssignIpWalk(std::array<std::uint8_t, 4> start, const std::string& mask) {
  start_ =
      (std::uint32_t{start[0]} << 24) | (std::uint32_t{start[1]} << 16) | (std::uint32_t{start[2]} << 8) | start[3];
  bool ok = false;
  std::uint32_t m = Parse(mask, &ok);
  // Only a contiguous mask of /1 to /30 makes a subnet to walk in; else the last octet's /24.
  const bool contiguous = ok && m != 0 && ((~m + 1) & ~m) == 0 && (~m) >= 3;
  if (!contiguous) m = 0xFFFFFF00u;
  network_ = start_ & m;
  broadcast_ = network_ | ~m;
  // Only the last octet changes, so the walk also ends where that octet does.
  last_ = std::min(broadcast_, start_ | 0xFFu);
}

std::optional<std::string> AssignIpWalk::Next(const std::function<bool(const std::string&)>& isUnique) {
  while (true) {
    const std::uint64_t candidate = std::uint64_t{start_} + offset_;
    if (candidate > last_) return std::nullopt;
    ++offset_;
    if (candidate == network_ || candidate == broadcast_) continue;
    const std::string text = Format(static_cast<std::uint32_t>(candidate));
    if (isUnique(text)) return text;
  }
}

std::string AssignIpWalk::ExhaustedText() const {
  const std::uint32_t lastHost = last_ == broadcast_ ? last_ - 1 : last_;
  return "No free address is left after " + Format(start_) + " up to " + Format(lastHost) +
         " in its subnet.\nThe devices that did not get an address were left unchanged.";
}

}  // namespace lh::console
