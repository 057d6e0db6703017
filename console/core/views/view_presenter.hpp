// What the folder tree and the device list show of the device table: labels, images, cell
// texts, the list's order, the in-place update of the list and the checks of a new name.
// No widgets here: the views only apply what these functions work out.
#pragma once

#include "core/table/device_record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lh::console {

inline constexpr int kListColumnCount = 6;
// Longest cell text the list shows, and longest node name a rename keeps whole (in bytes,
// never splitting a UTF-8 character, so a name always fits the session file's 127 bytes).
inline constexpr std::size_t kListCellMaxBytes = 127;
inline constexpr std::size_t kNodeNameMaxBytes = 120;
inline constexpr const char* kCutNameTail = " ...";
inline constexpr const char* kDuplicateIpMark = " *";
inline constexpr const char* kNoAddress = "255.255.255.255";
inline constexpr const char* kNoSelectionName = "NONE";

namespace listcol {
inline constexpr int kName = 0;
inline constexpr int kModel = 1;
inline constexpr int kIpAddress = 2;
inline constexpr int kMacAddress = 3;
inline constexpr int kSoftwareVersion = 4;
inline constexpr int kStatus = 5;
}  // namespace listcol

// Text cut to at most maxBytes bytes, at a character boundary.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

// --- Folder tree ---

// " name [on / all]" for a folder, "name [on / all]" for a device with hardware below it,
// else the bare name.
std::string TreeItemLabel(const DeviceRecord& row);
// Index into the tree's image list.
int TreeItemImage(std::int32_t kind, std::int32_t status);

struct TreeItemView {
  std::string name;  // the node's name, which the item carries as its data
  std::string label;
  int image = 0;
  bool expanded = false;
  std::vector<TreeItemView> children;
};

// The items below parentName, recursively. Rows come in table order and each parent's items
// are then ordered by label (byte-wise, equal labels keep table order). A node whose name is
// already on the path from the top (a loop of parent links) is left out there.
std::vector<TreeItemView> BuildTreeItems(const std::vector<DeviceRecord>& rows, const std::string& parentName);

// --- Device list ---

// Index into the list's image list.
int ListItemImage(std::int32_t kind, std::int32_t status);
// Column 2: "Not available" for the broadcast address, else the address, marked " *" when
// another device in use bears it.
std::string ListIpText(const std::string& ip, bool unique);

struct ListRowView {
  std::string name;  // the node's full name; the list never reads it back from column 0
  std::int32_t kind = 0;
  std::int32_t status = 0;
  int image = 0;
  std::array<std::string, kListColumnCount> cells;

  bool operator==(const ListRowView&) const = default;
};

// Whether another device in use bears the address (CUIStruct::IsIpUnique).
using IpUniqueQuery = std::function<bool(const std::string& name, const std::string& ip)>;

ListRowView MakeListRow(const DeviceRecord& row, const IpUniqueQuery& ipUnique);

// Orders the rows as the list shows them, stable: columns 0 to 4 by the record's text byte by
// byte (so "10.0.0.10" comes before "10.0.0.9"), column 5 by the status code.
void SortListRecords(std::vector<DeviceRecord>& rows, int column, bool ascending);

// The rows in use, not folders, whose parent is currentItem, in list order.
std::vector<ListRowView> BuildListRows(const std::vector<DeviceRecord>& rows, const std::string& currentItem,
                                       int sortColumn, bool ascending, const IpUniqueQuery& ipUnique);

// What a rebuild changes in a list showing `shown` to make it show `next`.
struct ListUpdate {
  // The number of rows changed: the control is emptied and filled again.
  bool reset = false;
  // Cells whose text differs (row, column); column 0 also stands for the row's image.
  std::vector<std::pair<int, int>> changedCells;
};
ListUpdate PlanListUpdate(const std::vector<ListRowView>& shown, const std::vector<ListRowView>& next);

// Rows to select again: for each remembered name still present, its first row from the top.
std::vector<int> RowsToReselect(const std::vector<ListRowView>& rows, const std::vector<std::string>& names);

// The text colour of a list cell other than the name: a marked duplicate address, then the
// status texts; on a selected row dark red turns gold and the rest take the highlight text.
enum class CellColour { kWindowText, kHighlightText, kDarkRed, kGold, kOlive, kGreen, kBlue };
CellColour StatusCellColour(const std::string& text, bool selected);

// --- Selections ---

// "%d," once per distinct kind, in order of first occurrence, with the kinds folded as the
// command enabling reads them (2 to 1, 0 to 9, 6 to 5).
std::string SelectionKindsText(const std::vector<std::int32_t>& kinds);

// The row the Up or Down key shows the details of: the neighbour, held to the first and last row.
int NeighbourRow(int focusedRow, bool down, int rowCount);

// The list's row-number tip: "#n" when the point lies less than 30 pixels from the left edge
// over row n-1 (row -1: no row), else empty.
std::string RowNumberTip(int xFromLeft, int row);

// --- Renaming ---

enum class RenameOutcome {
  kIgnored,    // cancelled, or no letter or digit in it: nothing is said
  kDuplicate,  // another node bears the name: "Duplicate Name ..."
  kRenamed,
};

struct RenameCheck {
  RenameOutcome outcome = RenameOutcome::kIgnored;
  bool truncated = false;  // the name was cut: the warning comes first
  std::string name;        // the name the node gets (leading blanks removed, cut when too long)
};

// Checks the text typed for a node. The name must be unique after any cut, so a cut that
// lands on another node's name is refused like a duplicate; "ROOT" (with any leading
// blanks) is never unique.
RenameCheck CheckNewNodeName(const std::string& text, const std::function<bool(const std::string&)>& isNameUnique);

// The application event of a rename: "old" is renamed to "new".
std::string RenameLogText(const std::string& oldName, const std::string& newName);

}  // namespace lh::console
