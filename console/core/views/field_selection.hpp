// What the field selection dialog shows and returns, without widgets: the tree of settings
// groups, ports, settings and sections offered for a save or a load, as texts with codes that
// give each item's level, and the selection items collected from the checked leaves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

struct FieldEntry {
  std::string name;
  unsigned code = 0;  // 0 root; 1-9 group; 10-99, 100-999, 1000-9999 the levels below
};

inline constexpr const char* kAllFieldsText = "All";
inline constexpr const char* kClonePortText = "Clone Port";
inline constexpr const char* kSavePrompt = "Please select the fields you want to save.";
inline constexpr const char* kLoadPrompt = "Please select the fields you want to Load.";
inline constexpr const char* kSaveCaption = "Save Configuration ...";
inline constexpr const char* kLoadCaption = "Load Configuration ...";

// Everything the style can hold (mode 1); the lines decide only optional rows.
std::vector<FieldEntry> BuildSaveList(int style, const std::vector<std::string>& lines, int portCount);
// What the lines actually hold (mode 0); empty when they hold nothing.
std::vector<FieldEntry> BuildLoadList(int style, const std::vector<std::string>& lines, int portCount);

// Tree level of a code: 0 root, 1 group, 2, 3, 4.
int FieldLevel(unsigned code, bool first);
// The parent of each entry as an index into the list (-1 for the root), as the tree is filled.
std::vector<int> FieldParents(const std::vector<FieldEntry>& entries);

// One tree item as the tree-order walk passes it.
struct VisitedField {
  std::string text;
  bool hasChildren = false;
  bool checked = false;
};
// The selection items of the checked leaves in tree order.
std::vector<std::string> CollectSelection(const std::vector<VisitedField>& walk, int style);

// The items of a configuration line that the selection names, in selection order, each as
// id, comma, quoted value (without a trailing comma after the last). Network ids ("1...")
// and RFC1006 ids ("8...") are taken only from a line of their own group; a selected Clone
// Port ("40_NN") that a port line does not hold is taken as set ("1").
std::string FilterLineBySelection(std::string_view line, const std::vector<std::string>& selection);
// The bracketed groups of a block line that the selection names with the tag, in selection
// order: each group's header and items up to the next group, followed by a comma.
std::string SelectedSectionsText(std::string_view blockLine, const std::vector<std::string>& selection,
                                 std::string_view tag);

}  // namespace lh::console
