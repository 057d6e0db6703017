// The dialogs the main window's session and item commands ask their questions with. The
// commands reach them only through CommandDialogs, so a dialog can be replaced (tests answer
// them at once) without touching a command.
#pragma once

#include "core/table/device_record.hpp"

#include <optional>
#include <string>

class wxWindow;

namespace lh::console {

struct ConsoleGlobals;
class MessageBoxService;

enum class YesNoCancel { kYes, kNo, kCancel };

class CommandDialogs {
 public:
  virtual ~CommandDialogs() = default;

  // Question icon, Yes / No / Cancel.
  virtual YesNoCancel AskYesNoCancel(wxWindow* parent, const std::string& text, const std::string& title) = 0;
  // Question icon, Yes / No; true for Yes.
  virtual bool AskYesNo(wxWindow* parent, const std::string& text, const std::string& title) = 0;
  // The session file to import (an existing ".lhsx" or ".lhs"); none when cancelled.
  virtual std::optional<std::string> PickSessionToImport(wxWindow* parent) = 0;
  // Where to save the session (overwrite confirmed); none when cancelled.
  virtual std::optional<std::string> PickSessionToSave(wxWindow* parent) = 0;

  // Add New Device: fills `record` (its ParentName is set) and adds it to the device table.
  // True on OK, with the device added under record.Name.
  virtual bool AddNewDevice(wxWindow* parent, DeviceRecord& record, int parentKind) = 0;
  // The name of a new folder, checked against the table; empty when cancelled.
  virtual std::string NewFolderName(wxWindow* parent) = 0;
  // The new name of a tree item, checked against the table; empty when cancelled.
  virtual std::string RenameItem(wxWindow* parent, const std::string& caption, const std::string& prompt,
                                 const std::string& currentName) = 0;
  // The folder to move items to, leaving `leaveOut` out of the choice; none when cancelled.
  virtual std::optional<std::string> ChooseTargetFolder(wxWindow* parent, const std::string& leaveOut) = 0;
  // The notes of a node as the notes file holds them ("$<" line breaks), edited; none when
  // cancelled.
  virtual std::optional<std::string> EditNotes(wxWindow* parent, const std::string& name,
                                               const std::string& stored) = 0;

  // The converter of legacy configuration files and the shortcut editor, modal.
  virtual void ConvertConfigurationFiles(wxWindow* parent) = 0;
  virtual void CustomizeApplications(wxWindow* parent) = 0;
};

// The dialogs as the user sees them.
class StockCommandDialogs : public CommandDialogs {
 public:
  StockCommandDialogs(ConsoleGlobals& globals, MessageBoxService* boxes) : globals_(globals), boxes_(boxes) {}

  YesNoCancel AskYesNoCancel(wxWindow* parent, const std::string& text, const std::string& title) override;
  bool AskYesNo(wxWindow* parent, const std::string& text, const std::string& title) override;
  std::optional<std::string> PickSessionToImport(wxWindow* parent) override;
  std::optional<std::string> PickSessionToSave(wxWindow* parent) override;
  bool AddNewDevice(wxWindow* parent, DeviceRecord& record, int parentKind) override;
  std::string NewFolderName(wxWindow* parent) override;
  std::string RenameItem(wxWindow* parent, const std::string& caption, const std::string& prompt,
                         const std::string& currentName) override;
  std::optional<std::string> ChooseTargetFolder(wxWindow* parent, const std::string& leaveOut) override;
  std::optional<std::string> EditNotes(wxWindow* parent, const std::string& name, const std::string& stored) override;
  void ConvertConfigurationFiles(wxWindow* parent) override;
  void CustomizeApplications(wxWindow* parent) override;

 private:
  ConsoleGlobals& globals_;
  MessageBoxService* boxes_;
};

}  // namespace lh::console
