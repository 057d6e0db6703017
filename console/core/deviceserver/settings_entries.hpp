// The Software Settings page without widgets: the configuration lines of the three styles as
// a list of entries (categories and parameters, each with its tree depth), the lines given
// back from the entries, a second set of lines merged into them (Load, Undo), and the checks
// a value typed by the user passes before it can reach a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

inline constexpr const char* kEditedMark = " *";
inline constexpr const char* kSeparatorValue = "------------";

struct SettingsEntry {
  int depth = 1;         // 1 top-level category, 2, 3, 4 the levels below
  bool category = true;  // categories have no value
  // Old style: the parameter id as the lines write it (41_03); new and protocol style: the
  // name of the category the parameter lies in. Empty for categories.
  std::string id;
  std::string name;
  std::string value;  // an edited value ends with kEditedMark
};

// Style 1 old, 2 protocol, 3 new; portCount the ports of old-style per-port settings.
std::vector<SettingsEntry> BuildSettingsEntries(int style, const std::vector<std::string>& lines, int portCount);

// The entries' values as configuration lines (marks removed): style 1 one line per category
// present, styles 2 and 3 an empty element 0 and the block text in element 1.
std::vector<std::string> CollectSettingsLines(int style, const std::vector<SettingsEntry>& entries);

// Brings the values of other lines into the entries (a Load, or the page's own lines for an
// Undo): with reset every mark goes first and nothing is marked; otherwise a value that
// differs is taken with the mark. Parameters without an entry are ignored. Returns the number
// of entries whose value changed.
int MergeSettingsLines(std::vector<SettingsEntry>& entries, int style, const std::vector<std::string>& lines,
                       int portCount, bool reset);

bool HasEditedMark(std::string_view value);
std::string WithoutEditedMark(std::string_view value);
// Separator values and "_INFLASH" names are shown but never edited.
bool IsReadOnlySetting(std::string_view name, std::string_view value);
// An edit of this parameter takes effect only after a reboot of the device.
bool SettingNeedsReboot(std::string_view name);

// Why a value typed for a parameter cannot be taken (empty when it can): control characters,
// the characters the style's line format cannot carry as data, and the parameter's type and
// length (old style by its id; new and protocol style by the kind of value it replaces).
std::string RefuseSettingValue(int style, const SettingsEntry& entry, std::string_view typed);

// Longest text value any parameter takes.
inline constexpr std::size_t kMaxSettingLength = 127;

}  // namespace lh::console
