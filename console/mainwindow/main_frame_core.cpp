/*
 * Start-up, closing and registered messages run here as sequences of host calls around a few state
 * flags. InitMainFrame checks its preconditions, loads the settings before whatever depends on
 * them, then the session, and starts at most one timer. Closing has a single path,
 * OnCloseMainFrame, which OnEndSession and OnMainTimerClose also enter; while an operation holds
 * the busy flag it only marks the close as pending and lets the timer try again. Once closed_ is
 * set, further closes and messages do nothing.
 */
#include "mainwindow/main_frame_core.hpp"

#include "bus_wire.hpp"
#include "core/base/string_table.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "registered_messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace lh::console {
namespace {

constexpr int kPaneMessages = 193;
constexpr int kPaneCurrentItem = 189;
constexpr int kPaneState = 192;

// Characters of a UTF-8 text (its lead bytes).
std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
  // alone. The bytes C3 A9 count as one character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The first `characters` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte of the first character left out, so a multi-byte character
      // is never split.
      if (seen == characters) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// A free name beside the session for a copy that must not be written over.
std::string AsideName(const std::string& path) {
  std::error_code ec;
  // Tries ".refused", then ".refused.2" up to ".refused.999". The result is empty when no name
  // proved free, and the caller must handle that.
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".refused" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (!std::filesystem::exists(aside, ec) && !ec) return aside;
  }
  return {};
}

}  // namespace

std::atomic<int>& BusyFlag() {
  static std::atomic<int> flag{0};
  return flag;
}

bool DiskLibraryFiles::CanOpen(const std::string& path, std::string* systemError) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::fclose(file);
    return true;
  }
  // errno is read directly after the failed fopen, before another library call can change it.
  if (systemError) *systemError = std::string(std::strerror(errno)).substr(0, 255);
  return false;
}

std::string CurrentItemPaneText(const std::string& currentItem) {
  if (currentItem == kRootName) return {};
  // The limit counts characters, not bytes. A name of 30 stays whole; one of 31 becomes 26 plus
  // the 4 of " ...", so the pane text never exceeds 30.
  if (CharacterCount(currentItem) >= 31) return FirstCharacters(currentItem, 26) + " ...";
  return currentItem;
}

CMainFrameCore::CMainFrameCore(MainFrameHost& host, MainFrameObjects objects, MainFrameTimings timings)
    : host_(host), objects_(std::move(objects)), timings_(timings) {}

void CMainFrameCore::LogApplicationEvent(const std::string& text) {
  const AppSettings& s = *objects_.settings;
  if (s.EnableLogging && s.LogApplicationEvents && objects_.eventLog) objects_.eventLog->LogEvent(0, text);
}

// Without a busy flag the console counts as idle, so closing is never held up.
bool CMainFrameCore::Busy() const { return objects_.busy != nullptr && objects_.busy->load() != 0; }

bool CMainFrameCore::InitMainFrame() {
  // The device libraries must be there before anything else is read.
  for (const std::string& path : objects_.libraryPaths) {
    std::string error;
    if (!objects_.files->CanOpen(path, &error)) {
      host_.ShowBox(error, LoadResString(str::kErrorTitle), BoxIcon::kError);
      host_.CloseWindow();
      // A later OnCloseMainFrame now returns at once, so settings and a session that were never
      // loaded are not saved over the stored ones.
      closed_ = true;
      return false;
    }
  }

  host_.ShowSplash(timings_.splashMs);
  host_.Wait(timings_.startupWait);

  // Version 4 ends the program here, before settings or session are touched; version 5 and above
  // go on.
  if (objects_.library->AllInfoStructureVersion() < kMinimumAllInfoVersion) {
    host_.ShowBox(LoadResString(str::kIncompatibleLibrary), LoadResString(str::kWarningTitle), BoxIcon::kError);
    host_.CloseWindow();
    closed_ = true;
    return false;
  }

  host_.LoadAccelerators();
  sessionEnding_ = false;
  closePending_ = false;
  listDrag_ = false;
  sortColumn_ = 0;
  sortAscending_ = true;
  currentFolder_ = kRootName;
  currentItem_ = kRootName;

  AppSettings& settings = *objects_.settings;
  const SettingsLoadReport loaded = settings.LoadAppSettings(host_.Frame(), host_.ListView(), 1);
  if (!loaded.truncatedKeys.empty()) {
    std::string keys;
    for (const std::string& key : loaded.truncatedKeys) keys += (keys.empty() ? "" : ", ") + key;
    host_.ShowBox("These settings are longer than 254 characters and are used cut to their first 254: " + keys +
                      ".\nThe settings file keeps their whole values unless they are changed.",
                  LoadResString(str::kWarningTitle), BoxIcon::kWarning);
  }

  host_.SetupToolbar();
  host_.ApplyToolbarLabels(settings.LabelToolbarButtons != 0);

  if (settings.EnableLogging) {
    objects_.eventLog->SetFileName(settings.LogFilename);
    // The check tells the user itself; logging stays off for this run.
    if (objects_.eventLog->CheckLogFile(false) == 0) settings.EnableLogging = 0;
  }

  objects_.notesFile->SetFileName(objects_.defaultNotesPath);

  std::string refused;
  // LoadSession returns zero for failure, with the reason in refused.
  if (objects_.table->LoadSession(objects_.defaultSessionPath, &refused) != 0) {
    host_.RecordTreeView();
    SetCurrentFolder(kRootName);
    host_.RebuildTree();
  } else {
    KeepRefusedSession(refused);
  }

  // Both uses share one timer, so a pending start-up scan takes precedence over the polling
  // interval. With neither, no timer runs.
  if (settings.StartupScanPending) {
    host_.StartTimer(timings_.startupScanTickMs);
  } else if (settings.PollingInterval != 0) {
    host_.StartTimer(settings.PollingInterval);
  }

  LogApplicationEvent(LoadResString(str::kApplicationStarted));
  return true;
}

void CMainFrameCore::KeepRefusedSession(const std::string& why) {
  std::error_code ec;
  const std::string& path = objects_.defaultSessionPath;
  // A session file that does not exist has nothing to preserve, so the console starts empty
  // without a warning.
  if (path.empty() || !std::filesystem::exists(path, ec)) return;
  // The save at exit writes the empty table there: the devices of the refused file would be gone.
  const std::string aside = AsideName(path);
  std::filesystem::rename(path, aside, ec);
  std::string text = "The default session could not be loaded: " + why + ".\n";
  if (aside.empty() || ec)
    text += "It could not be kept aside and will be replaced by the session saved at exit.";
  else
    text += "It was kept as \"" + aside + "\"; the console starts with an empty session.";
  // The log entry gets blanks for the line breaks that the message box keeps.
  std::string entry = text;
  std::replace(entry.begin(), entry.end(), '\n', ' ');
  LogApplicationEvent(entry);
  host_.ShowBox(text, LoadResString(str::kWarningTitle), BoxIcon::kWarning);
}

void CMainFrameCore::OnCloseMainFrame() {
  if (closed_) return;
  AppSettings& settings = *objects_.settings;
  // A pending close has already passed this point, and a session end must not wait for an answer,
  // so neither asks.
  if (settings.ConfirmOnClosingMainWindow && !closePending_ && !sessionEnding_) {
    if (!host_.AskYesNo(LoadResString(str::kConfirmClose), LoadResString(str::kExitTitle))) return;
  }
  if (Busy()) {
    // Tried again on every tick until the operation is over; the question is not asked again.
    host_.StopTimer();
    closePending_ = true;
    host_.StartTimer(timings_.closeRetryMs);
    return;
  }
  host_.StopTimer();
  LogApplicationEvent(LoadResString(str::kExitTitle));
  // The window supplies values to be saved, so this must come before CloseWindow.
  settings.SaveAppSettings(host_.Frame(), host_.ListView());
  objects_.table->SaveSession(objects_.defaultSessionPath);
  // Set before CloseWindow, so that a close request raised by it returns at the first check
  // instead of saving again.
  closed_ = true;
  host_.CloseWindow();
  if (objects_.broadcaster) {
    objects_.broadcaster->PostToAllWindows(std::string(msgbus::msg::kRestartProtocolDriver), 0, 0);
  }
}

// A running operation overrides the framework's answer; otherwise that answer passes through
// unchanged.
bool CMainFrameCore::OnQueryEndSession(bool baseAnswer) const { return Busy() ? false : baseAnswer; }

void CMainFrameCore::OnEndSession(bool ending) {
  if (!ending) return;
  // Must be set before the close sequence, which reads it to skip the question.
  sessionEnding_ = true;
  OnCloseMainFrame();
}

bool CMainFrameCore::OnMainTimerClose() {
  if (!closePending_) return false;
  OnCloseMainFrame();
  return true;
}

bool CMainFrameCore::OnRegisteredMessage(const msgbus::BusMessage& message) {
  using msgbus::SameMessage;
  namespace msg = msgbus::msg;
  if (closed_) return false;
  if (SameMessage(message.text, msg::kRestartProtocolDriver)) {
    host_.RedrawNow();
    host_.SetStatusPaneText(kPaneState, LoadResString(str::kBusy), true);
    host_.SetStatusPaneText(kPaneMessages, LoadResString(str::kReinitializing), true);
    // Both panes were repainted beforehand, so the user sees the busy state during this wait,
    // which precedes the driver's start.
    host_.Wait(timings_.restartWait);
    objects_.library->StartProtocolDriver();
    host_.SetStatusPaneText(kPaneMessages, "", true);
    host_.SetStatusPaneText(kPaneState, LoadResString(str::kReady), true);
    return true;
  }
  if (SameMessage(message.text, msg::kResetStatusBar)) {
    // wParam carries the pane's identifier. Another pane's number changes nothing, yet the message
    // still counts as handled.
    if (message.wParam == static_cast<std::uintptr_t>(kPaneState)) {
      host_.SetStatusPaneText(kPaneState, LoadResString(str::kReady), true);
    } else if (message.wParam == static_cast<std::uintptr_t>(kPaneMessages)) {
      host_.SetStatusPaneText(kPaneMessages, "", true);
    }
    return true;
  }
  if (SameMessage(message.text, msg::kLockUserAccess)) {
    host_.EnableWindow(false);
    return true;
  }
  if (SameMessage(message.text, msg::kUnlockUserAccess)) {
    host_.EnableWindow(true);
    return true;
  }
  if (SameMessage(message.text, msg::kUpdateUserInterface)) {
    host_.RebuildTree();
    host_.RebuildList();
    return true;
  }
  return false;
}

void CMainFrameCore::SetCurrentFolder(const std::string& name) {
  const std::string trimmed = TrimLeadingBlanks(name);
  if (trimmed.empty() || trimmed == kRootName) {
    currentFolder_ = kRootName;
    currentItem_ = kRootName;
  } else if (objects_.table->IsFolder(trimmed)) {
    currentFolder_ = trimmed;
    currentItem_ = trimmed;
  } else {
    // An item that is not a folder becomes current itself, while its parent in the table becomes
    // the current folder.
    currentItem_ = trimmed;
    currentFolder_ = objects_.table->GetNodeParent(trimmed);
  }
  host_.SetStatusPaneText(kPaneCurrentItem, CurrentItemPaneText(currentItem_), false);
}

}  // namespace lh::console
