// The dialogs of the main window's commands answered by the test, and small helpers that the
// device command tests share.
#pragma once

#include "core_test_util.hpp"
#include "gui_util.hpp"
#include "mainwindow/command_dialogs.hpp"
#include "mainwindow/device_commands.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/main_frame.hpp"
#include "shared/command_ids.hpp"
#include "shared/properties_opener.hpp"
#include "test_frame.hpp"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lh::console::test {

// Answers the yes/no question from a field and records it. The other dialogs behave as if the user
// cancelled them, so a command that reaches one of them by mistake changes nothing.
class YesDialogs : public CommandDialogs {
 public:
  YesNoCancel AskYesNoCancel(wxWindow*, const std::string&, const std::string&) override {
    return YesNoCancel::kCancel;
  }
  bool AskYesNo(wxWindow*, const std::string& text, const std::string& title) override {
    // Title first, then text, the reverse of the parameter order; expectations must be written
    // that way.
    asked.push_back(title + "|" + text);
    return yes;
  }
  std::optional<std::string> PickSessionToImport(wxWindow*) override { return std::nullopt; }
  std::optional<std::string> PickSessionToSave(wxWindow*) override { return std::nullopt; }
  bool AddNewDevice(wxWindow*, DeviceRecord&, int) override { return false; }
  std::string NewFolderName(wxWindow*) override { return {}; }
  std::string RenameItem(wxWindow*, const std::string&, const std::string&, const std::string&) override { return {}; }
  std::optional<std::string> ChooseTargetFolder(wxWindow*, const std::string&) override { return std::nullopt; }
  std::optional<std::string> EditNotes(wxWindow*, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void ConvertConfigurationFiles(wxWindow*) override {}
  void CustomizeApplications(wxWindow*) override {}

  bool yes = true;
  std::vector<std::string> asked;
};

// Each answer comes from a field the test sets beforehand. An empty optional means the user
// pressed Cancel, which is also the state a test starts with.
class FakeDeviceDialogs : public DeviceCommandDialogs {
 public:
  std::optional<TelnetChoice> TelnetSshSettings(wxWindow*) override { return choice; }
  std::optional<std::string> PickFileToOpen(wxWindow*, const std::string& title, const std::string& filter) override {
    asked.push_back(title + "|" + filter);
    return file;
  }
  bool AskYesNo(wxWindow*, const std::string& text, const std::string& title, BoxIcon icon) override {
    // Only the first 17 characters of the long warnings are kept, enough for "IMPORTANT NOTES :",
    // and the icon is added as its number.
    asked.push_back(title + "|" + text.substr(0, 17) + "|" + std::to_string(static_cast<int>(icon)));
    return yes;
  }
  std::optional<std::string> PickFileToSave(wxWindow*, const std::string& title, const std::string& filter,
                                            const std::string& extension) override {
    // The filter itself ends in "||", so an entry for the extension "dc" ends in "|||dc". The
    // answer is the same field that PickFileToOpen uses.
    asked.push_back(title + "|" + filter + "|" + extension);
    return file;
  }
  std::optional<int> DetectionType(wxWindow*) override { return detection; }
  std::optional<AssignIpChoice> AssignIp(wxWindow*, const CUIStruct&, int count) override {
    asked.push_back("assign ip for " + std::to_string(count));
    return assign;
  }
  std::optional<AssignIpChoice> assign;
  std::optional<TelnetChoice> choice;
  std::optional<std::string> file;
  std::optional<int> detection;
  bool yes = true;
  std::vector<std::string> asked;
};

// Worker side: waits for a condition the main thread makes true.
inline bool WaitOnWorker(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // timeout. It is evaluated on the calling thread, not on the main one.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Records its arguments, one a line, into "<its folder>/<name>.args".
inline std::string WriteRecorder(const std::string& path) {
  // The arguments go to a .tmp file that is then renamed, so a test that waits for the .args file
  // to exist never reads a half-written one. The name comes from $0, so recorders in different
  // folders keep separate records.
  WriteFile(path,
            "#!/bin/sh\nout=\"$0.args\"\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Records the windows the Properties command opens.
class RecordingOpener : public PropertiesOpener {
 public:
  // Nothing is opened and the table is not told of a window, so a test that needs one marked open
  // must do that itself.
  void OpenProperties(const std::string& name) override { opened.push_back(name); }
  void CloseAllProperties(std::chrono::milliseconds) override {}
  std::vector<std::string> opened;
};

// The list row that shows the device.
inline int ListRowOf(const CLHListView& list, const std::string& name) {
  const auto& rows = list.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == name) return static_cast<int>(i);
  }
  // An ASSERT cannot be used in a function that returns a value. The failure is recorded and row 0
  // is returned, so the caller runs on with the wrong row but the test is already failed.
  ADD_FAILURE() << name << " not in the list";
  return 0;
}

}  // namespace lh::console::test
