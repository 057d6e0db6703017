// `CVexoView`: the statistics table of the port monitor on a wxGrid. One row per port (512 at
// most), one column per shown statistic; a timer polls the collectors and only the cells whose
// text changed are written. It owns the collectors and the table of rows and columns.
#pragma once

#include "collector_set.hpp"
#include "stats_table.hpp"
#include "vexo_settings.hpp"

#include <wx/grid.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

class wxPrintData;

namespace lh::vexo2 {

// What the view needs of its main frame.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // The polling pane: "Polling timer is ON" / "OFF".
  virtual void PostPollingState(bool on) = 0;
  virtual void SetDocumentTitle(const wxString& title) = 0;
  // Ends the program after the Exit command.
  virtual void CloseDocument() = 0;
  // A session opened or saved under a name: the recent-files list.
  virtual void AddRecentFile(const wxString& path) = 0;
};

inline constexpr const char* kTableFullText = "The table holds at most 512 ports; the other ports were not added.";

class CVexoView : public wxGrid, public CollectorOwner {
 public:
  CVexoView(wxWindow* parent, ViewHost* host, VexoSettings* settings, std::string programDir);
  ~CVexoView() override;

  // Creates the collectors, handles the command line, shows the columns and starts polling.
  void OnInitialUpdate(const std::string& commandLine, const SourceFactory& factory);

  // Commands.
  void OnAddPorts();
  void OnAddColumns();
  void OnRemoveColumns();
  void OnSettings();
  // The Add Ports result: port numbers when the first value is below 1001, else family codes.
  void AddPortsResult(const std::vector<unsigned>& values);
  void AddColumns(const std::vector<int>& ids);
  void RemoveColumns(const std::vector<int>& ids);
  void RemoveSelectedPorts();
  void ResetSelectedRows();
  void ResetAllValues();
  void RemoveColumnAt(int headerIndex);
  void ResetColumnAt(int headerIndex);
  void DefaultColumns();
  // After the Settings dialog's OK: interval and full scale from the settings, timer restarted.
  void ApplySettings();
  void OnNew();
  void OnOpen();
  // Open of the named session (the file dialog's or a recent file's).
  bool OpenSession(const wxString& path);
  void OnSave();
  void OnSaveAs();
  void OnConvert();
  // Exit: false when the user chose to stay.
  bool OnExit();
  void OnHelp();
  void OnPrint();
  void OnPrintPreview();
  void OnPrintSetup();

  // One polling tick, then the table refresh.
  void OnTimerTick();
  void RefreshTable();
  bool LoadSession(const std::string& path);
  bool SaveSession(const std::string& path);

  StatsTable& Table() { return *table_; }
  CollectorSet& Collectors() { return collectors_; }
  std::uint32_t PollingIntervalMs() const { return pollingMs_; }
  std::uint64_t MaximumBaudrate() const { return maxBaud_; }
  bool TimerRunning() const { return timer_.IsRunning(); }
  // Cells written to the grid since the view was made (only changed cells are written).
  std::size_t CellWrites() const { return cellWrites_; }
  // The printed report's lines (before wrapping), as printing builds them.
  std::vector<std::string> PrintText() const;
  wxPrintData& PrintData();
  int ContextRow() const { return contextRow_; }
  int ContextColumn() const { return contextColumn_; }

  // CollectorOwner
  void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void ShowWarning(const std::string& text) override;
  std::uint64_t FreeDiskBytes() override;
  ReportSettings Reports() override;

 private:
  void RebuildColumns();
  int ShownWidth(int id);
  void AddPortName(const std::string& name, bool* full);
  void AddFamily(Family family, bool commandLine);
  void StopPolling(bool post);
  void RestartPolling(bool post);
  void StartTimerFromInterval();
  std::vector<std::size_t> SelectedRows() const;
  TextReportSettings TextSettings() const;
  void ShowOutcome(const FileOutcome& outcome);
  void OnTimer(wxTimerEvent&);
  void OnCellRightClick(wxGridEvent& event);
  void OnLabelRightClick(wxGridEvent& event);
  void OnGridMotion(wxMouseEvent& event);

  ViewHost* host_;
  VexoSettings* settings_;
  std::string programDir_;
  SystemClock clock_;
  CollectorSet collectors_;
  std::unique_ptr<StatsTable> table_;
  wxTimer timer_;
  std::uint32_t pollingMs_ = 0;
  std::uint64_t maxBaud_ = 115200;
  int contextRow_ = -1;
  int contextColumn_ = -1;
  std::size_t cellWrites_ = 0;
  // The texts the grid shows, row by row: the refresh compares against these.
  std::vector<std::vector<std::string>> shown_;
  std::unique_ptr<wxPrintData> printData_;
};

}  // namespace lh::vexo2
