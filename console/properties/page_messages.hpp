// The registered messages the properties pages post to their window.
#pragma once

namespace lh::console::page_msg {

inline constexpr const char* kShowSaveLoad = "Show Save & Load settings buttons";
inline constexpr const char* kHideSaveLoad = "Hide Save & Load settings buttons";
inline constexpr const char* kShowApplyUndo = "Show Apply & Undo changes buttons";
inline constexpr const char* kHideApplyUndo = "Hide Apply & Undo changes buttons";

}  // namespace lh::console::page_msg
