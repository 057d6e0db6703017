// The main window's command identifiers. Code names commands by these numbers; wxWidgets
// keeps window and menu identifiers below 0x7FFF, so the numbers above that are mapped.
#pragma once

namespace lh::console::cmd {

inline constexpr int kNewSession = 32771;
inline constexpr int kImportSession = 32772;
inline constexpr int kSaveSessionAs = 32773;
inline constexpr int kExit = 32774;
inline constexpr int kAddFolder = 32775;
inline constexpr int kAddDevice = 32778;
inline constexpr int kRename = 32779;
inline constexpr int kDelete = 32780;
inline constexpr int kProperties = 32781;
inline constexpr int kLoadConfiguration = 32782;
inline constexpr int kSaveConfiguration = 32783;
inline constexpr int kUploadFirmware = 32784;
inline constexpr int kReboot = 32785;
inline constexpr int kRefreshAll = 32787;
inline constexpr int kCheckForUpdates = 32788;
inline constexpr int kHelpContents = 32789;
inline constexpr int kTreeHelp = 32797;  // the folder tree's own help page
inline constexpr int kListHelp = 32798;  // the device list's
inline constexpr int kHelp = 32799;
inline constexpr int kScanNetwork = 32800;
inline constexpr int kHelpSearch = 32801;
inline constexpr int kWebpage = 32802;
inline constexpr int kRefreshDevice = 32803;
inline constexpr int kOptions = 32804;
inline constexpr int kSelectAll = 32805;
inline constexpr int kMove = 32806;
inline constexpr int kViewLog = 32807;
inline constexpr int kLogSettings = 32808;
inline constexpr int kCustomizeApplications = 32810;
inline constexpr int kNextPane = 32861;
inline constexpr int kPrevPane = 32862;
inline constexpr int kEditNotes = 32863;
inline constexpr int kAssignMultipleIp = 32864;
inline constexpr int kTelnetSsh = 32865;
inline constexpr int kLabelToolbarButtons = 32872;
inline constexpr int kSaveDiagnostics = 32873;
inline constexpr int kTrackerOn = 32874;
inline constexpr int kTrackerOff = 32875;
inline constexpr int kResetFactoryDefault = 32876;
inline constexpr int kConvertConfiguration = 32888;
inline constexpr int kExportDeviceList = 32890;
inline constexpr int kChangeDetectionType = 1065;
inline constexpr int kDocumentation = 260;
inline constexpr int kAbout = 57664;
inline constexpr int kHelpIndex = 57666;
inline constexpr int kViewToolbar = 59392;  // the framework's toolbar show/hide command (0xE800)
inline constexpr int kViewStatusBar = 59393;

// wxWidgets' stock About and Help Index identifiers (wxID_ABOUT, wxID_HELP_INDEX; main_frame.cpp
// checks they agree), so that code without widgets can name commands too.
inline constexpr int kWxIdAbout = 5014;
inline constexpr int kWxIdHelpIndex = 5016;

// The wxWidgets identifier of a command, and back.
constexpr int ToWx(int command) {
  if (command == kAbout) return kWxIdAbout;
  if (command == kHelpIndex) return kWxIdHelpIndex;
  if (command == kViewToolbar) return 0x6800;
  if (command == kViewStatusBar) return 0x6801;
  if (command >= 0x8000 && command < 0x9000) return command - 0x4000;
  return command;
}
constexpr int FromWx(int id) {
  if (id == kWxIdAbout) return kAbout;
  if (id == kWxIdHelpIndex) return kHelpIndex;
  if (id == 0x6800) return kViewToolbar;
  if (id == 0x6801) return kViewStatusBar;
  if (id >= 0x4000 && id < 0x5000) return id + 0x4000;
  return id;
}

}  // namespace lh::console::cmd
