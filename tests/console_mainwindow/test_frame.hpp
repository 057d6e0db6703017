// The main window as the GUI tests start it: the fakes of LHLib and its files, the test's own
// bus and boxes, the default session of the program folder, no splash and no waits.
#pragma once

#include "core/base/console_helpers.hpp"
#include "core/table/session_file.hpp"
#include "frame_fakes.hpp"
#include "gui_util.hpp"
#include "mainwindow/main_frame.hpp"
#include "shared/command_ids.hpp"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <chrono>

namespace lh::console::test {

inline MainFrameDeps TestFrameDeps(FakeLibrary& library, FakeFiles& files, msgbus::MessageBus& bus,
                                   MessageBoxService& boxes) {
  MainFrameDeps deps;
  deps.library = &library;
  deps.files = &files;
  deps.bus = &bus;
  deps.boxes = &boxes;
  deps.askYesNo = [](const std::string&, const std::string&) { return true; };
  deps.defaultSessionPath = GetProgramPath(kDefaultSessionName);
  deps.defaultNotesPath = GetProgramPath("LTHDDefSes.lhnx");
  deps.timings.splashMs = 0;
  deps.timings.startupWait = std::chrono::milliseconds(0);
  return deps;
}

// Creates the window, wide enough for every column of the list, and waits until it shows.
inline void ShowTestFrame(CMainFrame* frame) {
  ASSERT_TRUE(frame->OnCreate());
  frame->SetTitle("Lanterhold");
  frame->SetSize(0, 0, 1240, 720);
  frame->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  lh::test::Pump(std::chrono::milliseconds(300));
}

// The command's item of the window's menu bar, its enabling brought up to date as a menu does
// when it opens; null when the menu bar has no such item.
inline wxMenuItem* FrameMenuItem(CMainFrame& frame, int id, wxMenu** menu) {
  wxMenuItem* item = frame.GetMenuBar() ? frame.GetMenuBar()->FindItem(cmd::ToWx(id), menu) : nullptr;
  if (item != nullptr && *menu != nullptr) (*menu)->UpdateUI(&frame);
  return item;
}
inline bool FrameCommandEnabled(CMainFrame& frame, int id) {
  wxMenu* menu = nullptr;
  wxMenuItem* item = FrameMenuItem(frame, id, &menu);
  return item != nullptr && item->IsEnabled();
}

// Chooses the command's item of the window's menu bar as a user does: only when the menu has
// it and it is enabled; then lets the window settle.
inline void RunFrameCommand(CMainFrame& frame, int id) {
  wxMenu* menu = nullptr;
  wxMenuItem* item = FrameMenuItem(frame, id, &menu);
  ASSERT_TRUE(item != nullptr && menu != nullptr) << "no menu item for command " << id;
  ASSERT_TRUE(item->IsEnabled()) << "command " << id << " is disabled";
  menu->SendEvent(cmd::ToWx(id));
  lh::test::Pump(std::chrono::milliseconds(100));
}

}  // namespace lh::console::test
