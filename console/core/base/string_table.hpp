// The console's string table, compiled in: texts by resource id.
#pragma once

#include <string>
#include <string_view>

namespace lh::console {

// The text of a string resource; the empty text for an id that does not exist.
std::string LoadResString(int id);
// Gives a view where LoadResString gives a string of the caller's own, so take the latter for a
// text that is to be changed or joined.
std::string_view ResString(int id);

// The string ids the code names: one table, so no file defines an id of its own.
namespace str {
// Each value is the number under which the table holds the text, so a value changes only together
// with its entry there.
inline constexpr int kSelectConfigFile = 408;
inline constexpr int kSaveConfigTitle = 410;
inline constexpr int kErrorTitle = 422;
inline constexpr int kDiscardChangesTitle = 432;
inline constexpr int kLogFileError = 433;
inline constexpr int kLogFileErrorTail = 434;
inline constexpr int kWarningTitle = 435;
inline constexpr int kIncompatibleLibrary = 440;
inline constexpr int kApplicationStarted = 441;
inline constexpr int kPolling = 442;
inline constexpr int kReady = 446;
inline constexpr int kConfirmClose = 447;
inline constexpr int kExitTitle = 448;
inline constexpr int kRefreshingDevice = 451;
inline constexpr int kDcFilter = 453;
inline constexpr int kLoadConfigTitle = 476;
// LoadConfigFileIntoDevice logs this text, a blank and the quoted path, so the text needs no blank
// at its end. It covers both a file without configuration and one with a section too large to
// load.
inline constexpr int kConfigFileInvalid = 477;
// The list is not strictly in number order, as 462 stands after 477 here; search all of it for a
// number before adding one.
inline constexpr int kBusy = 462;
inline constexpr int kRefreshing = 465;
inline constexpr int kUploadingFirmware = 480;
inline constexpr int kDevicePrefix = 483;
inline constexpr int kSaveConfigAs = 466;
inline constexpr int kScanTitle = 502;
inline constexpr int kScanning = 504;
inline constexpr int kPollingUnderWay = 505;
inline constexpr int kUserScan = 506;
inline constexpr int kUserRefreshAll = 508;
inline constexpr int kRefreshingAll = 509;
inline constexpr int kNewDevice = 524;
inline constexpr int kDuplicateIp = 526;
inline constexpr int kKycFilter = 529;
inline constexpr int kDocNoProgram = 534;
inline constexpr int kDocMissing = 535;
inline constexpr int kDocTitle = 536;
inline constexpr int kDocNoResources = 537;
inline constexpr int kAppLaunchFailed = 538;
inline constexpr int kAppMissing = 539;
inline constexpr int kDiskAccessError = 540;
inline constexpr int kHelpTitle = 541;
inline constexpr int kHelpMissing = 542;
inline constexpr int kOnLineTcp = 566;
inline constexpr int kOffLine = 567;
inline constexpr int kOnLine = 568;
inline constexpr int kNotAvailable = 569;
inline constexpr int kReinitializing = 606;
inline constexpr int kNameTruncated = 622;
inline constexpr int kNoStatusBarTip = 626;
inline constexpr int kConvertTitle = 628;
// Shown in the wait window while a factory reset request is under way.
inline constexpr int kRestoringFactoryDefaults = 636;
inline constexpr int kStatusOf = 638;
inline constexpr int kChangedTo = 639;
inline constexpr int kSoftwareOn = 640;
inline constexpr int kIpAddressOf = 641;
inline constexpr int kSubnetMaskOf = 642;
inline constexpr int kGatewayOf = 643;
inline constexpr int kModelOf = 644;
inline constexpr int kFailedToReboot = 647;
inline constexpr int kIsRebooting = 648;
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
inline constexpr int kScanFoundNoBrightfell = 671;
inline constexpr int kNoBrightfell = 672;
inline constexpr int kScanResults = 675;
// The quoted device name follows this text directly in the log, with no blank put in by the code,
// so the text has to bring its own gap.
inline constexpr int kFactoryResetDone = 677;
// Joined to the quoted device name in the same way; logged when no connection could be opened as
// well as when the reply was empty.
inline constexpr int kFactoryResetFailed = 678;
inline constexpr int kDiscardChanges = 690;
inline constexpr int kNoIoLinkMaster = 691;
inline constexpr int kNoIoLinkMasterEvent = 692;
// Far above the other ids, which end at 692.
inline constexpr int kAppTitle = 57344;
}  // namespace str

}  // namespace lh::console
