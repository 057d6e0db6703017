// Recording fakes of what the main window's sequences reach: the window, LHLib, the library
// files and the broadcast. Every call lands in one ordered log.
#pragma once

#include "mainwindow/main_frame_core.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lh::console::test {

class CallLog {
 public:
  void Add(std::string entry) { entries.push_back(std::move(entry)); }
  // Index of the first entry equal to `entry`, or -1.
  int Find(const std::string& entry) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] == entry) return static_cast<int>(i);
    }
    return -1;
  }
  bool Has(const std::string& entry) const { return Find(entry) >= 0; }
  // Compares whole entries, as Find does: "pane 1 'Busy'" does not count "pane 1 'Busy' repaint".
  int Count(const std::string& entry) const {
    int n = 0;
    for (const auto& e : entries) n += e == entry;
    return n;
  }
  std::vector<std::string> entries;
};

class FakeSettingsFrame : public SettingsFrame {
 public:
  Rect GetScreenRect() const override { return rect; }
  void SetScreenRect(const Rect& r) override { rect = r; }
  void Minimize() override { minimized = true; }
  Rect rect{10, 20, 810, 620};
  bool minimized = false;
};

class FakeListView : public SettingsListView {
 public:
  int GetColumnWidth(int column) const override { return widths[column]; }
  void SetColumnWidth(int column, int width) override { widths[column] = width; }
  // Six columns, indexed 0 to 5 without a range check. The widths all differ, so a mix-up of
  // columns shows in what is saved.
  int widths[6] = {101, 102, 103, 104, 105, 106};
};

class FakeHost : public MainFrameHost {
 public:
  explicit FakeHost(CallLog& log) : log_(log) {}
  bool ShowSplash(int ms) override {
    log_.Add("splash " + std::to_string(ms));
    return true;
  }
  // Returns at once and only notes the length, so a sequence with long waits runs in no time and
  // its waits can still be checked.
  void Wait(std::chrono::milliseconds d) override { log_.Add("wait " + std::to_string(d.count())); }
  void ShowBox(const std::string& text, const std::string& title, BoxIcon) override {
    log_.Add("box " + title + "|" + text);
  }
  // Only the title is logged, not the question. `answer` is read at the call, so a test may change
  // it between two questions.
  bool AskYesNo(const std::string& text, const std::string& title) override {
    log_.Add("ask " + title);
    return answer;
  }
  void LoadAccelerators() override { log_.Add("accelerators"); }
  void SetupToolbar() override { log_.Add("toolbar"); }
  void ApplyToolbarLabels(bool labels) override { log_.Add(std::string("labels ") + (labels ? "1" : "0")); }
  void RecordTreeView() override { log_.Add("record tree"); }
  void RebuildTree() override { log_.Add("rebuild tree"); }
  void RebuildList() override { log_.Add("rebuild list"); }
  void StartTimer(int ms) override { log_.Add("timer " + std::to_string(ms)); }
  void StopTimer() override { log_.Add("stop timer"); }
  // `panes` keeps the latest text of each pane, the log its whole history. Pane 1 with "Busy" and
  // repaint gives "pane 1 'Busy' repaint".
  void SetStatusPaneText(int pane, const std::string& text, bool repaint) override {
    panes[pane] = text;
    log_.Add("pane " + std::to_string(pane) + " '" + text + "'" + (repaint ? " repaint" : ""));
  }
  void EnableWindow(bool enable) override { log_.Add(std::string("enable ") + (enable ? "1" : "0")); }
  void RedrawNow() override { log_.Add("redraw"); }
  void CloseWindow() override { log_.Add("close window"); }
  SettingsFrame* Frame() override { return &frame; }
  SettingsListView* ListView() override { return &list; }

  bool answer = true;
  std::map<int, std::string> panes;
  FakeSettingsFrame frame;
  FakeListView list;

 private:
  CallLog& log_;
};

class FakeLibrary : public ProtocolLibrary {
 public:
  explicit FakeLibrary(CallLog& log) : log_(log) {}
  unsigned AllInfoStructureVersion() override {
    log_.Add("structure version");
    return version;
  }
  bool StartProtocolDriver() override {
    // The hook runs before the entry is added, so whatever it logs stands ahead of "start driver".
    // An empty std::function would throw when called, hence the test.
    if (onStart) onStart();
    log_.Add("start driver");
    return true;
  }
  unsigned version = 5;
  std::function<void()> onStart;  // runs when the driver is asked to start

 private:
  CallLog& log_;
};

class FakeFiles : public LibraryFiles {
 public:
  explicit FakeFiles(CallLog& log) : log_(log) {}
  // The attempt is logged whether it succeeds or not. `error` is written only for a path in
  // `missing` and must not be null then; on success it stays as it was.
  bool CanOpen(const std::string& path, std::string* error) override {
    log_.Add("open " + path);
    if (missing.count(path) == 0) return true;
    *error = "No such file or directory";
    return false;
  }
  std::set<std::string> missing;

 private:
  CallLog& log_;
};

class LoggingBroadcaster : public WindowBroadcaster {
 public:
  explicit LoggingBroadcaster(CallLog& log) : log_(log) {}
  void PostToAllWindows(const std::string& message, std::uintptr_t w, std::intptr_t l) override {
    log_.Add("broadcast " + message + " " + std::to_string(w) + " " + std::to_string(l));
  }

 private:
  CallLog& log_;
};

}  // namespace lh::console::test
