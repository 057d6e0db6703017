// The rows and columns of the statistics table without its widgets, and what the session
// commands and reports do with them: save, load, the text copy, Convert and the report files.
// Boxes, dialogs and the polling timer stay with the view; these return the texts to show.
#pragma once

#include "collector_set.hpp"
#include "port_records.hpp"
#include "port_stats_collector.hpp"
#include "session_file.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lh::vexo2 {

inline constexpr const char* kDefaultSessionName = "VexoDefSes.vxs";
inline constexpr const char* kReportsFolder = "Reports";
inline constexpr const char* kNaMarker = "  <NA>";
inline constexpr std::size_t kMaxRows = 512;

struct PortListEntry {
  std::string name;
  RawPortStats* raw = nullptr;
  PortCounters* counters = nullptr;
};

// What the view needs for the text copy.
struct TextReportSettings {
  bool asciiCopy = false;    // "Ascii Copy"
  bool fullVersion = false;  // "Ascii Report Type" is "Full Version"
  std::uint32_t pollingIntervalMs = 2000;
};

// The outcome of a file command: the box to show, if any (silent for the default session).
struct FileOutcome {
  bool ok = true;
  std::string message;
};

// "Vexo2_<full month name><day>_<hour><minute>.vxs" of the local time.
std::string CustomReportName(const LocalTime& t);
// The session path up to its last "." followed by ".txt".
std::string TextCopyPath(const std::string& sessionPath);

class StatsTable {
 public:
  StatsTable(CollectorSet* collectors, std::string programDir);

  const std::vector<PortListEntry>& Rows() const { return rows_; }
  const std::vector<int>& Columns() const { return columns_; }
  void SetColumns(std::vector<int> ids) { columns_ = std::move(ids); }
  void ShowDefaultColumns();
  const std::string& SessionPath() const { return sessionPath_; }
  void SetSessionPath(std::string path) { sessionPath_ = std::move(path); }
  int WmiMatchCount() const { return wmiMatchCount_; }
  std::string DefaultSessionPath() const;

  bool IsPortNew(const std::string& name) const;
  // Adds a row for a port that a collector knows and no row has, while the table has room.
  bool AddPort(const std::string& name);
  void RemoveAllRows();
  // Removes the row at index (a "<NA>" row's own records with it).
  void RemoveRow(std::size_t index);
  void SortPorts();

  // The session file at path, written atomically (also the default session at exit).
  FileOutcome SaveSession(const std::string& path);
  // Replaces rows and columns with the file's; a refused file leaves the table as it was.
  // The view then stops polling: the loaded values stay as saved.
  FileOutcome LoadSession(const std::string& path);
  // Save and Save As: the session at the session path, and its text copy when "Ascii Copy" is
  // on (the view runs Save As when the path is empty).
  FileOutcome Save(const TextReportSettings& text);
  FileOutcome SaveAs(const std::string& path, const TextReportSettings& text);
  // Hourly, daily or custom report into "Reports", when the table has rows.
  FileOutcome OnReportMessage(unsigned message, const LocalTime& now, const TextReportSettings& text);

 private:
  bool IsDefault(const std::string& path) const;
  // The rows as saved: a name's "<NA>" marker is cut in the table too.
  std::vector<SessionRow> CurrentRows();
  std::string programDir_;
  CollectorSet* collectors_;
  std::vector<PortListEntry> rows_;
  std::vector<int> columns_;
  std::string sessionPath_;
  int wmiMatchCount_ = 0;
  // Records of rows whose port no collector knows ("<NA>" rows).
  std::vector<std::unique_ptr<std::pair<RawPortStats, PortCounters>>> orphans_;
};

// The text report of these rows: a header line, an empty line, one line per row.
std::string BuildTextReport(const std::vector<SessionRow>& rows, const std::vector<int>& shownColumns,
                            const TextReportSettings& text);
FileOutcome WriteTextReport(const std::string& sessionPath, const std::vector<SessionRow>& rows,
                            const std::vector<int>& shownColumns, const TextReportSettings& text);
// Convert: the session file read on its own (the live table untouched) and written as text.
FileOutcome ConvertSession(const std::string& path, const TextReportSettings& text);

inline constexpr const char* kConvertDoneText =
    "An ASCII copy of the selected file is now available in the same folder.";

}  // namespace lh::vexo2
