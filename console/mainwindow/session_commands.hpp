// The main window's commands on the session as a whole (new, import, save as, export), on
// the items of the tree and the list (notes, add, rename, move, delete, select all), and its
// tool and help commands. The dialogs they ask are reached through CommandDialogs.
#pragma once

#include "mainwindow/apps_menu.hpp"
#include "mainwindow/command_dialogs.hpp"

#include <string>
#include <vector>

namespace lh::console {

class CMainFrame;

inline constexpr const char* kWelcomeName = "WELCOME";
inline constexpr const char* kDeviceListFileName = "LTHD-DeviceList.txt";
// The key of the settings file that names the maker's support page (http or https).
inline constexpr const char* kSupportPageKey = "SupportPage";
inline constexpr const char* kDefaultSupportPage = "https://www.lanterhold.example/support";

// The support page named in the settings file, else the default; only http and https
// addresses are taken.
std::string SupportPageAddress(const std::string& settingsPath);

class CSessionCommands {
 public:
  CSessionCommands(CMainFrame& frame, CommandDialogs& dialogs, BuiltInPrograms programs);

  // True when the command is one of these.
  bool OnCommand(int command);

  void OnNewSession();
  void OnImportSession();
  // True when the session was saved.
  bool OnSaveSessionAs();
  void OnExportDeviceList();
  void OnEditNotes();
  void OnAddNewDevice();
  void OnAddNewFolder();
  void OnRenameItem();
  void OnMoveItems();
  void OnDeleteItems();
  void OnSelectAll();
  void OnViewLogFile();
  void OnCheckForUpdates();
  void OnCustomizeApps();
  // The Applications submenu as the lists are now.
  void BuildApplicationsMenu();

 private:
  void LogApp(const std::string& text);
  bool HasAnyItem() const;
  // The names selected in the active view when it is the list or the tree; false otherwise.
  bool ActiveSelection(bool* fromList, std::vector<std::string>* names) const;
  // Yes / No / Cancel about saving first; false when the command is to end.
  bool OfferSave(const std::string& title);
  // Views emptied and the detail panes on their welcome texts.
  void EmptyViews();
  void ShowWelcome();

  CMainFrame& frame_;
  CommandDialogs& dialogs_;
  BuiltInPrograms programs_;
};

}  // namespace lh::console
