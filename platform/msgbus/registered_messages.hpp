// The console's registered window messages. A message is known by its text alone: senders
// and receivers in every window and every running console compare texts, never numbers.
#pragma once

#include <string_view>

namespace lh::msgbus {

namespace msg {
inline constexpr std::string_view kUpdateUserInterface = "Update the User Interface";
inline constexpr std::string_view kUpdateWindowName = "Update the window name";
inline constexpr std::string_view kFlashWindowTitle = "Flash the window title";
inline constexpr std::string_view kLockUserAccess = "Lock everything from the user access";
inline constexpr std::string_view kUnlockUserAccess = "Unlock everything which is locked";
inline constexpr std::string_view kRestartProtocolDriver = "Restart Lanterhold Protocol Driver";
inline constexpr std::string_view kResetStatusBar = "Reset Status bar messages";
inline constexpr std::string_view kShowApplyUndo = "Show Apply & Undo changes buttons";
inline constexpr std::string_view kHideApplyUndo = "Hide Apply & Undo changes buttons";
inline constexpr std::string_view kShowSaveLoad = "Show Save & Load settings buttons";
inline constexpr std::string_view kHideSaveLoad = "Hide Save & Load settings buttons";
inline constexpr std::string_view kShowBrowserButtons = "Show all buttons that are browser friendly";
inline constexpr std::string_view kShowRegularButtons = "Show all regular buttons";
inline constexpr std::string_view kToggleBrowserTab = "Toggle The browser tab to create focus";
}  // namespace msg

// Registered names match without regard to ASCII case, as window-message names always have.
bool SameMessage(std::string_view a, std::string_view b);

}  // namespace lh::msgbus
