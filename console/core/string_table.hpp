// The console's string table, compiled in: texts by resource id.
#pragma once

#include <string>
#include <string_view>

namespace lh::console {

// The text of a string resource; the empty text for an id that does not exist.
std::string LoadResString(int id);
std::string_view ResString(int id);

// Ids used across the core.
namespace str {
inline constexpr int kErrorTitle = 422;
inline constexpr int kLogFileError = 433;
inline constexpr int kLogFileErrorTail = 434;
inline constexpr int kWarningTitle = 435;
inline constexpr int kDuplicateIp = 526;
inline constexpr int kDiskAccessError = 540;
inline constexpr int kCreatingFolder = 658;
inline constexpr int kDeletingFolder = 661;
inline constexpr int kDeletingDevice = 662;
inline constexpr int kMovingFolder = 663;
inline constexpr int kMovingDevice = 664;
inline constexpr int kMovingAttachments = 665;
inline constexpr int kWindowOpenCannotDelete = 666;
inline constexpr int kCannotDeleteWindowOpen = 667;
inline constexpr int kFrom = 668;
inline constexpr int kLimitReached = 670;
}  // namespace str

}  // namespace lh::console
