/*
 * Keeps the table's rows as pointers to counter records and turns them into session files and text
 * reports. A row points into a collector's records when its port is known there, otherwise into a
 * pair owned by orphans_, so orphans_ must live as long as the rows that use it. Saving first
 * copies the records behind the pointers into plain rows, which then go to the session encoder or
 * the text report. Loading goes the other way and writes the saved values through the pointers.
 * The save and report commands share sessionPath_ as their target.
 */
#include "stats_table.hpp"

#include "columns.hpp"
#include "ini/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace lh::vexo2 {
namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// "COM3  <NA>" becomes "COM3". A name without the marker comes back whole, even if it contains a
// blank.
std::string CutMarker(const std::string& name) {
  if (name.find(kNaMarker) == std::string::npos) return name;
  return name.substr(0, name.find_first_of(" <"));
}

// Sort key of a row: "COM12" gives 12 and "COM3  <NA>" gives 3, as atol stops at the blank. A name
// with no leading number once "COM" is removed gives 0 and sorts before the numbered ports.
long PortNumber(const std::string& name) {
  std::string rest = name;
  if (const std::size_t at = rest.find("COM"); at != std::string::npos) rest.erase(at, 3);
  return std::atol(rest.c_str());
}

}  // namespace

std::string CustomReportName(const LocalTime& t) {
  char buf[64];
  // Keeps the index inside kMonths whatever month the caller passes.
  const int month = std::clamp(t.month, 1, 12);
  std::snprintf(buf, sizeof buf, "Vexo2_%s%02d_%02d%02d.vxs", kMonths[month - 1], t.mday, t.hour, t.minute);
  return buf;
}

std::string TextCopyPath(const std::string& sessionPath) {
  const std::size_t dot = sessionPath.find_last_of('.');
  const std::size_t slash = sessionPath.find_last_of('/');
  // A dot before the last slash belongs to a folder: "/a.b/log" becomes "/a.b/log.txt", not
  // "/a.txt".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return sessionPath + ".txt";
  return sessionPath.substr(0, dot) + ".txt";
}

StatsTable::StatsTable(CollectorSet* collectors, std::string programDir)
    : programDir_(std::move(programDir)), collectors_(collectors) {
  ShowDefaultColumns();
}

void StatsTable::ShowDefaultColumns() {
  columns_.clear();
  for (int id = 0; id < kDefaultColumnCount; ++id) columns_.push_back(id);
}

std::string StatsTable::DefaultSessionPath() const { return programDir_ + "/" + kDefaultSessionName; }

bool StatsTable::IsDefault(const std::string& path) const { return path == DefaultSessionPath(); }

bool StatsTable::IsPortNew(const std::string& name) const {
  return std::none_of(rows_.begin(), rows_.end(), [&](const PortListEntry& r) { return r.name == name; });
}

bool StatsTable::AddPort(const std::string& name) {
  if (rows_.size() >= kMaxRows || !IsPortNew(name) || !collectors_) return false;
  // The row keeps this pointer rather than a copy, so it shows whatever the record holds at the
  // time of reading.
  RawPortStats* raw = collectors_->FindRawStats(name);
  if (!raw) return false;
  rows_.push_back({name, raw, collectors_->FindCounters(name)});
  if (collectors_->IsWmiPort(name)) ++wmiMatchCount_;
  return true;
}

// Rows and orphans_ go together, since "<NA>" rows point into orphans_.
void StatsTable::RemoveAllRows() {
  rows_.clear();
  orphans_.clear();
  wmiMatchCount_ = 0;
}

void StatsTable::RemoveRow(std::size_t index) {
  if (index >= rows_.size()) return;
  // A copy, because the erase below would invalidate a reference into rows_.
  const PortListEntry row = rows_[index];
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  // An own record is recognised by its address and not by the "<NA>" in the name, as CurrentRows()
  // may have cut that marker already. Such rows were not counted in wmiMatchCount_, so the count
  // drops only in the other branch.
  const auto own = std::find_if(orphans_.begin(), orphans_.end(), [&](const auto& o) { return &o->first == row.raw; });
  if (own != orphans_.end()) {
    orphans_.erase(own);
  } else if (collectors_ && collectors_->IsWmiPort(row.name) && wmiMatchCount_ > 0) {
    --wmiMatchCount_;
  }
}

void StatsTable::SortPorts() {
  // By number, so COM2 comes before COM10; rows with equal numbers keep their order.
  std::stable_sort(rows_.begin(), rows_.end(), [](const PortListEntry& a, const PortListEntry& b) {
    return PortNumber(a.name) < PortNumber(b.name);
  });
}

// Copies the records by value, so the result no longer depends on the collectors or orphans_. Both
// pointers of each row must be set.
std::vector<SessionRow> StatsTable::CurrentRows() {
  std::vector<SessionRow> rows;
  for (PortListEntry& row : rows_) {
    row.name = CutMarker(row.name);
    rows.push_back({row.name, *row.raw, *row.counters});
  }
  return rows;
}

FileOutcome StatsTable::SaveSession(const std::string& path) {
  SessionContent content;
  content.columns = columns_;
  content.rows = CurrentRows();
  if (!lh::ini::WriteFileAtomically(path, EncodeSession(content))) {
    // The default session fails without a box: ok is false but the message stays empty.
    if (IsDefault(path)) return {false, {}};
    return {false, "Vexo2 Cannot create the selected file!\t"};
  }
  return {};
}

FileOutcome StatsTable::Save(const TextReportSettings& text) {
  FileOutcome saved = SaveSession(sessionPath_);
  // The text copy is attempted only after the session itself was written.
  if (!saved.ok || !text.asciiCopy) return saved;
  return WriteTextReport(sessionPath_, CurrentRows(), columns_, text);
}

FileOutcome StatsTable::SaveAs(const std::string& path, const TextReportSettings& text) {
  sessionPath_ = path;
  return Save(text);
}

// The file is read and parsed completely before a member changes, which is what keeps the table
// intact on a refusal.
FileOutcome StatsTable::LoadSession(const std::string& path) {
  const bool quiet = IsDefault(path);
  std::string bytes;
  bool missing = false;
  if (!lh::ini::ReadWholeFile(path, &bytes, &missing) || missing)
    return {false, quiet ? std::string() : "Vexo2 Cannot open the selected file!\t"};
  SessionContent content;
  std::string message;
  if (ParseSession(bytes, &content, &message) != SessionParse::Ok) return {false, quiet ? std::string() : message};

  columns_ = content.columns;
  // Must come before the loop: IsPortNew() below then compares only with rows taken from this
  // file.
  RemoveAllRows();
  for (SessionRow& saved : content.rows) {
    if (rows_.size() >= kMaxRows) break;
    const std::string name = CutMarker(saved.name);
    // An unknown port is stored with its marker, so both spellings are checked. The first row of a
    // repeated port wins.
    if (!IsPortNew(name) || !IsPortNew(name + kNaMarker)) continue;
    // For a known port the saved values are later written through this pointer, replacing what the
    // record held.
    RawPortStats* raw = collectors_ ? collectors_->FindRawStats(name) : nullptr;
    PortListEntry row{name, raw, raw ? collectors_->FindCounters(name) : nullptr};
    if (!raw) {
      // Each pair is allocated on its own, so its address stays valid when orphans_ grows.
      orphans_.push_back(std::make_unique<std::pair<RawPortStats, PortCounters>>());
      row.name += kNaMarker;
      row.raw = &orphans_.back()->first;
      row.counters = &orphans_.back()->second;
    } else if (collectors_->IsWmiPort(name)) {
      ++wmiMatchCount_;
    }
    *row.raw = saved.raw;
    *row.counters = saved.counters;
    rows_.push_back(std::move(row));
  }
  SortPorts();
  return {};
}

FileOutcome StatsTable::OnReportMessage(unsigned message, const LocalTime& now, const TextReportSettings& text) {
  // An empty table counts as success and creates neither folder nor file.
  if (rows_.empty()) return {};
  std::string name;
  switch (message) {
    case kMsgHourlyReport: name = "Vexo2_Hourly_Report.vxs"; break;
    case kMsgDailyReport: name = "Vexo2_Daily_Report.vxs"; break;
    case kMsgCustomReport: name = CustomReportName(now); break;
    default: return {};
  }
  const std::string folder = programDir_ + "/" + kReportsFolder;
  // A folder that exists already is the normal case after the first report.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return {false, "Vexo2 Cannot create the selected file!\t"};
  // Save() writes to sessionPath_, so the path is swapped for the report and put back whether or
  // not the save succeeded; the user's next Save still goes to the old file.
  const std::string remembered = sessionPath_;
  sessionPath_ = folder + "/" + name;
  FileOutcome outcome = Save(text);
  sessionPath_ = remembered;
  return outcome;
}

// The full version takes every column in id order; otherwise the shown columns keep their order
// and ids out of range are dropped.
std::string BuildTextReport(const std::vector<SessionRow>& rows, const std::vector<int>& shownColumns,
                            const TextReportSettings& text) {
  std::vector<int> ids;
  if (text.fullVersion) {
    for (int id = 0; id < kColumnCount; ++id) ids.push_back(id);
  } else {
    for (int id : shownColumns)
      if (id >= 0 && id < kColumnCount) ids.push_back(id);
  }
  std::string out;
  for (int id : ids) out += ReportHeaderField(id);
  out += "\n\n";
  for (const SessionRow& row : rows) {
    for (int id : ids) out += ReportValueField(id, row.name, row.raw, row.counters, text.pollingIntervalMs);
    out += "\n";
  }
  return out;
}

FileOutcome WriteTextReport(const std::string& sessionPath, const std::vector<SessionRow>& rows,
                            const std::vector<int>& shownColumns, const TextReportSettings& text) {
  if (!lh::ini::WriteFileAtomically(TextCopyPath(sessionPath), BuildTextReport(rows, shownColumns, text)))
    return {false, "Vexo2 Can't creat an Ascii file!\t"};
  return {};
}

// Does not look at asciiCopy, as the text file is the purpose here. Unlike the other commands it
// also returns a message on success.
FileOutcome ConvertSession(const std::string& path, const TextReportSettings& text) {
  std::string bytes;
  bool missing = false;
  if (!lh::ini::ReadWholeFile(path, &bytes, &missing) || missing) return {false, "Vexo2 Can't open the file!\t"};
  SessionContent content;
  std::string message;
  if (ParseSession(bytes, &content, &message) != SessionParse::Ok) return {false, message};
  FileOutcome written = WriteTextReport(path, content.rows, content.columns, text);
  if (!written.ok) return written;
  return {true, kConvertDoneText};
}

}  // namespace lh::vexo2
