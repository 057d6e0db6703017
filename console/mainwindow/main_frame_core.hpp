// The main window's start-up and closing sequences, its handling of registered messages and
// its current folder, apart from any widget: the window supplies what they need through
// MainFrameHost, so the sequences run headless under test with fakes.
#pragma once

#include "core/base/core_services.hpp"
#include "core/files/app_settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lh::msgbus {
struct BusMessage;
}

namespace lh::console {

class CProfileFile;
class CUIStruct;

// What the main window asks of LHLib.
class ProtocolLibrary {
 public:
  virtual ~ProtocolLibrary() = default;
  virtual unsigned AllInfoStructureVersion() = 0;  // LHMacGetCurrentAllInfoStructureVersion
  virtual bool StartProtocolDriver() = 0;          // LHStartProtocolDriver
};

inline constexpr unsigned kMinimumAllInfoVersion = 5;

// Opens a file for binary reading and closes it again.
class LibraryFiles {
 public:
  virtual ~LibraryFiles() = default;
  // False with the system's text for the error (at most 255 characters).
  virtual bool CanOpen(const std::string& path, std::string* systemError) = 0;
};

class DiskLibraryFiles : public LibraryFiles {
 public:
  bool CanOpen(const std::string& path, std::string* systemError) override;
};

// What the sequences need of the window.
class MainFrameHost {
 public:
  virtual ~MainFrameHost() = default;
  // True when the splash was shown (it is not when the command line turned it off).
  virtual bool ShowSplash(int milliseconds) = 0;
  // Blocks the main thread for the start-up wait and the restart wait.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
  virtual void ShowBox(const std::string& text, const std::string& title, BoxIcon icon) = 0;
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;
  virtual void LoadAccelerators() = 0;
  // Toolbar images and labels, then the label setting as the View command applies it.
  virtual void SetupToolbar() = 0;
  virtual void ApplyToolbarLabels(bool labels) = 0;
  virtual void RecordTreeView() = 0;
  virtual void RebuildTree() = 0;
  virtual void RebuildList() = 0;
  virtual void StartTimer(int milliseconds) = 0;
  virtual void StopTimer() = 0;
  virtual void SetStatusPaneText(int pane, const std::string& text, bool repaint) = 0;
  virtual void EnableWindow(bool enable) = 0;
  virtual void RedrawNow() = 0;
  // The framework's close: the window goes and the program ends.
  virtual void CloseWindow() = 0;
  virtual SettingsFrame* Frame() = 0;
  virtual SettingsListView* ListView() = 0;
};

// The console objects the sequences work on, and where their files are.
struct MainFrameObjects {
  AppSettings* settings = nullptr;
  CProfileFile* eventLog = nullptr;
  CProfileFile* notesFile = nullptr;
  CUIStruct* table = nullptr;
  WindowBroadcaster* broadcaster = nullptr;
  ProtocolLibrary* library = nullptr;
  LibraryFiles* files = nullptr;
  std::atomic<int>* busy = nullptr;  // the process-wide busy flag
  // Full paths of the device libraries, checked in this order.
  std::vector<std::string> libraryPaths;
  std::string defaultSessionPath;  // LTHDDefSes.lhsx in the program folder
  std::string defaultNotesPath;    // LTHDDefSes.lhnx in the program folder
};

struct MainFrameTimings {
  int splashMs = 3000;
  std::chrono::milliseconds startupWait{3000};
  int startupScanTickMs = 100;
  int closeRetryMs = 1000;
  std::chrono::milliseconds restartWait{1000};
};

class CMainFrameCore {
 public:
  CMainFrameCore(MainFrameHost& host, MainFrameObjects objects, MainFrameTimings timings = {});

  // The start-up sequence; false when the program must end (the window is closed then).
  bool InitMainFrame();
  // The close sequence: the Exit command, the window's close box, the session end and the
  // timer while a close is pending.
  void OnCloseMainFrame();
  // The answer to the end-of-session query: refused while an operation holds the busy flag.
  bool OnQueryEndSession(bool baseAnswer) const;
  void OnEndSession(bool ending);
  // The timer's part here: a pending close. True when the tick was used for it.
  bool OnMainTimerClose();
  // The registered messages the main window answers; true when handled.
  bool OnRegisteredMessage(const msgbus::BusMessage& message);

  void SetCurrentFolder(const std::string& name);

  const std::string& CurrentFolder() const { return currentFolder_; }
  const std::string& CurrentItem() const { return currentItem_; }
  bool ClosePending() const { return closePending_; }
  bool SessionEnding() const { return sessionEnding_; }
  bool Closed() const { return closed_; }
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return sortAscending_; }
  void SetSortState(int column, bool ascending) {
    sortColumn_ = column;
    sortAscending_ = ascending;
  }

 private:
  void LogApplicationEvent(const std::string& text);
  bool Busy() const;
  // A default session that is there but refused: moved aside, and the user is told.
  void KeepRefusedSession(const std::string& why);

  MainFrameHost& host_;
  MainFrameObjects objects_;
  MainFrameTimings timings_;
  std::string currentFolder_ = "ROOT";
  std::string currentItem_ = "ROOT";
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  bool listDrag_ = false;
  bool closePending_ = false;
  bool sessionEnding_ = false;
  bool closed_ = false;
};

// The process-wide busy flag: set while a polling cycle, Refresh Device or Scan Network runs.
std::atomic<int>& BusyFlag();

// Pane 189's text for the current item: empty for "ROOT"; a name of 31 characters or more is
// cut to 26 characters followed by " ...".
std::string CurrentItemPaneText(const std::string& currentItem);

}  // namespace lh::console
