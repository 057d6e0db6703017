/*
 * Shows port counters in a grid and carries out the commands of the port monitor's window.
 * OnInitialUpdate must run before the table commands, because it creates the collectors and then
 * the StatsTable they work on. A timer tick goes from CollectorSet::Poll to RefreshTable, which
 * turns counters into texts and compares them with shown_; the cell renderer paints the result.
 * Commands change the StatsTable first and then bring the grid into line, with RebuildColumns
 * before RefreshTable where the columns may differ. pollingMs_ and maxBaud_ are working copies of
 * the settings, and an interval of 0 keeps the timer stopped.
 */
#include "vexo_view.hpp"

#include "columns.hpp"
#include "help_pages.hpp"
#include "port_input.hpp"
#include "vexo_boxes.hpp"
#include "vexo_dialogs.hpp"
#include "vexo_ids.hpp"
#include "vexo_print.hpp"
#include "view_text.hpp"

#include <wx/cmndata.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/print.h>
#include <wx/printdlg.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <ctime>

namespace lh::vexo2 {
namespace {

const char* const kSessionFilter = "Quillan Sessions (*.vxs)|*.vxs|All Files (*.*)|*.*";

// Draws every cell: state texts in their colours, the throughput as a bar kept inside the cell.
class CVexoCellRenderer : public wxGridCellRenderer {
 public:
  // Keeps the address of the full-scale value, not a copy, so a maximum changed by ApplySettings
  // takes effect at the next paint without a new renderer. The value must therefore outlive the
  // renderer and its clones. The system colours are read once, here.
  explicit CVexoCellRenderer(const std::uint64_t* maxBaud)
      : maxBaud_(maxBaud),
        windowText_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)),
        window_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)),
        highlightText_(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)),
        highlight_(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)),
        buttonFace_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)) {}

  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& cell, int row, int col,
            bool selected) override {
    wxRect rect = cell;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(selected ? highlight_ : window_));
    dc.DrawRectangle(rect);
    rect.Deflate(2, 1);
    dc.SetFont(attr.GetFont());
    const std::string text = grid.GetCellValue(row, col).utf8_string();
    std::uint64_t value = 0;
    // A text that is not a bar value is drawn here, clipped to the cell, and ends the method; the
    // rest of Draw handles the throughput number alone.
    if (!IsBarText(text, &value)) {
      dc.SetTextForeground(selected ? highlightText_ : TextColour(text));
      wxDCClipper clip(dc, rect);
      grid.DrawTextRectangle(dc, wxString::FromUTF8(text), rect, wxALIGN_LEFT, wxALIGN_CENTRE);
      return;
    }
    dc.SetPen(wxPen(windowText_));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(rect);
    // Step inside the one-pixel frame so that the fills do not cover it. A cell of 100 by 20 is 96
    // by 18 after the first deflation and 94 by 16 here; a very small cell has nothing left to
    // fill.
    rect.Deflate(1, 1);
    if (rect.width <= 0 || rect.height <= 0) return;
    const int bar = BarWidth(value, rect.width, *maxBaud_);
    const wxRect barRect(rect.x, rect.y, bar, rect.height);
    const wxRect restRect(rect.x + bar, rect.y, rect.width - bar, rect.height);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(selected ? buttonFace_ : highlight_));
    if (bar > 0) dc.DrawRectangle(barRect);
    dc.SetBrush(wxBrush(selected ? window_ : buttonFace_));
    if (restRect.width > 0) dc.DrawRectangle(restRect);
    const wxString number = wxString::Format("%llu", static_cast<unsigned long long>(value));
    if (selected) {
      dc.SetTextForeground(*wxRED);
      wxDCClipper clip(dc, rect);
      grid.DrawTextRectangle(dc, number, rect, wxALIGN_CENTRE, wxALIGN_CENTRE);
      return;
    }
    // The number is drawn twice at the same place, centred in the whole cell, with a different
    // clip and colour each time. With an inner width of 94 and a bar of 30, the digits left of
    // pixel 30 take the window colour and the others the text colour, so a digit on the edge
    // changes colour midway. Centring in barRect or restRect instead would pull the two halves
    // apart.
    if (bar > 0) {
      wxDCClipper clip(dc, barRect);
      dc.SetTextForeground(window_);
      grid.DrawTextRectangle(dc, number, rect, wxALIGN_CENTRE, wxALIGN_CENTRE);
    }
    if (restRect.width > 0) {
      wxDCClipper clip(dc, restRect);
      dc.SetTextForeground(windowText_);
      grid.DrawTextRectangle(dc, number, rect, wxALIGN_CENTRE, wxALIGN_CENTRE);
    }
  }

  // Adds a margin to the text extent for the deflation done in Draw: a text of 50 by 13 asks for
  // 56 by 17.
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override {
    dc.SetFont(attr.GetFont());
    return dc.GetTextExtent(grid.GetCellValue(row, col)) + wxSize(6, 4);
  }
  wxGridCellRenderer* Clone() const override { return new CVexoCellRenderer(maxBaud_); }

 private:
  wxColour TextColour(const std::string& text) const {
    switch (ColourOfText(text)) {
      case StateColour::Grey: return wxColour(0x7F, 0x7F, 0x7F);
      case StateColour::DarkRed: return wxColour(0x93, 0, 0);
      case StateColour::Blue: return wxColour(0, 0, 0xFF);
      case StateColour::Green: return wxColour(0, 0x80, 0);
      case StateColour::Normal: break;
    }
    return windowText_;
  }
  const std::uint64_t* maxBaud_;
  wxColour windowText_, window_, highlightText_, highlight_, buttonFace_;
};

std::string DriverMessage(const char* driver) {
  return std::string("Unable to communicate with ") + driver + " driver!\t";
}

}  // namespace

CVexoView::CVexoView(wxWindow* parent, ViewHost* host, VexoSettings* settings, std::string programDir)
    : wxGrid(parent, wxID_ANY), host_(host), settings_(settings), programDir_(std::move(programDir)), timer_(this) {
  CreateGrid(0, 0, wxGridSelectRows);
  EnableEditing(false);
  SetRowLabelSize(0);
  SetColLabelSize(FromDIP(22));
  DisableDragRowSize();
  SetCellHighlightPenWidth(0);
  SetCellHighlightROPenWidth(0);
  // The grid takes ownership of the renderer, while the renderer only points at this view's
  // maxBaud_.
  SetDefaultRenderer(new CVexoCellRenderer(&maxBaud_));
  SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
  Bind(wxEVT_TIMER, &CVexoView::OnTimer, this);
  Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CVexoView::OnCellRightClick, this);
  Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &CVexoView::OnLabelRightClick, this);
  // Mouse motion over the cells goes to the inner grid window and does not propagate to its
  // parent, so it has to be bound there and not on the view.
  GetGridWindow()->Bind(wxEVT_MOTION, &CVexoView::OnGridMotion, this);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { RemoveSelectedPorts(); }, ID_REMOVE_ROW);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ResetSelectedRows(); }, ID_RESET_ROW);
  // contextColumn_ is read when the menu command arrives, not when the handler is bound, so it is
  // the column of the latest right click on a header.
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { RemoveColumnAt(contextColumn_); }, ID_REMOVE_COLUMN);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ResetColumnAt(contextColumn_); }, ID_RESET_COLUMN);
}

// Defined here because destroying the unique_ptr to wxPrintData needs the complete type, which the
// header only declares.
CVexoView::~CVexoView() { timer_.Stop(); }

void CVexoView::OnInitialUpdate(const std::string& commandLine, const SourceFactory& factory) {
  // The order matters: the table is built on the collectors, and the command line can add ports
  // only once both exist. The interval is also set before the first RefreshTable, which passes it
  // to CellText.
  collectors_.CreateCollectors(DetectSystemKind(), factory, this, &clock_);
  table_ = std::make_unique<StatsTable>(&collectors_, programDir_);
  pollingMs_ = settings_->PollingIntervalMs();
  maxBaud_ = settings_->MaximumBaudrate();
  const CommandLine cl = ParseCommandLine(commandLine);
  bool full = false;
  switch (cl.kind) {
    case CommandLine::Empty:
      // The default session's own failures are silent; Save writes it back.
      table_->LoadSession(table_->DefaultSessionPath());
      table_->SetSessionPath(table_->DefaultSessionPath());
      break;
    case CommandLine::Switches:
      for (Family f : cl.families) AddFamily(f, true);
      if (cl.help) OnHelp();
      break;
    case CommandLine::Ports:
      // full is set at most from false to true, so one message after the switch covers however
      // many ports were refused. AddFamily has a flag and a message of its own.
      for (const std::string& name : cl.ports) AddPortName(name, &full);
      break;
    case CommandLine::Invalid: VexoMessageBox(kInvalidParameterText, kWarningTitle, wxOK | wxICON_ERROR, this); break;
  }
  if (full) VexoMessageBox(kTableFullText, kWarningTitle, wxOK | wxICON_WARNING, this);
  table_->SortPorts();
  RebuildColumns();
  RefreshTable();
  StartTimerFromInterval();
  host_->PostPollingState(timer_.IsRunning());
}

// Gives the width in pixels for a column id, not for a position in the grid. At a scale of 1, a
// table width of 60 and a name 70 pixels wide give max(60, 70 + 12) = 82.
int CVexoView::ShownWidth(int id) {
  // The table's widths were set for a smaller font than this desktop's: a column is widened
  // until its name (and a "CLOSED" state) shows whole.
  wxClientDC dc(this);
  dc.SetFont(GetLabelFont());
  int width = std::max(FromDIP(Column(id).width), dc.GetTextExtent(Column(id).name).x + FromDIP(12));
  if (id == 1) {
    dc.SetFont(GetDefaultCellFont());
    width = std::max(width, dc.GetTextExtent("CLOSED").x + FromDIP(8));
  }
  return width;
}

// Drops all rows and columns and creates the columns again from the table's ids. The grid has no
// rows afterwards, so a RefreshTable must follow.
void CVexoView::RebuildColumns() {
  BeginBatch();
  if (GetNumberRows() > 0) DeleteRows(0, GetNumberRows());
  if (GetNumberCols() > 0) DeleteCols(0, GetNumberCols());
  const std::vector<int>& ids = table_->Columns();
  AppendCols(static_cast<int>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SetColLabelValue(static_cast<int>(i), Column(ids[i]).name);
    SetColSize(static_cast<int>(i), ShownWidth(ids[i]));
  }
  // The cached texts belong to the deleted cells. If they stayed, the next refresh would take the
  // new empty cells for up to date and leave them blank.
  shown_.clear();
  EndBatch();
}

// Brings the grid into line with the table by comparing texts, so callers need not say what
// changed. Until OnInitialUpdate has made the table it does nothing.
void CVexoView::RefreshTable() {
  if (!table_) return;
  const auto& rows = table_->Rows();
  const auto& ids = table_->Columns();
  const int want = static_cast<int>(rows.size());
  // Only the number of columns is compared. A change that keeps the number but swaps an id would
  // go unnoticed here, which is why the column commands call RebuildColumns themselves.
  if (GetNumberCols() != static_cast<int>(ids.size())) RebuildColumns();
  if (GetNumberRows() < want) {
    AppendRows(want - GetNumberRows());
  } else if (GetNumberRows() > want) {
    // Surplus rows are cut from the end, whichever port was removed. If row 1 of 5 goes, the grid
    // loses row 4, and the comparison below rewrites the cells of rows 1 to 3 whose texts differ.
    DeleteRows(want, GetNumberRows() - want);
  }
  shown_.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string>& cells = shown_[r];
    // New entries start as empty strings, just as new grid cells do, so an empty text causes no
    // write and is not counted in cellWrites_.
    cells.resize(ids.size());
    for (std::size_t c = 0; c < ids.size(); ++c) {
      std::string text = CellText(ids[c], rows[r].name, *rows[r].raw, *rows[r].counters, pollingMs_);
      if (text == cells[c]) continue;
      SetCellValue(static_cast<int>(r), static_cast<int>(c), wxString::FromUTF8(text));
      cells[c] = std::move(text);
      ++cellWrites_;
    }
  }
}

void CVexoView::OnTimer(wxTimerEvent&) { OnTimerTick(); }

void CVexoView::OnTimerTick() {
  // The match count lets the set leave out the WMI collector while no row depends on it.
  collectors_.Poll(table_->WmiMatchCount());
  RefreshTable();
}

void CVexoView::StartTimerFromInterval() {
  timer_.Stop();
  if (pollingMs_ != 0) timer_.Start(static_cast<int>(pollingMs_));
}

void CVexoView::StopPolling(bool post) {
  timer_.Stop();
  if (post) host_->PostPollingState(false);
}

// Starts the timer with the working interval. With an interval of 0 it returns without posting, so
// the pane keeps the OFF that StopPolling(true) gave it.
void CVexoView::RestartPolling(bool post) {
  if (pollingMs_ == 0) return;
  timer_.Start(static_cast<int>(pollingMs_));
  if (post) host_->PostPollingState(true);
}

// Adds one port unless the table already has it. At the row limit it sets *full instead, and it
// never clears the flag, so a caller can pass the same one through a whole loop.
void CVexoView::AddPortName(const std::string& name, bool* full) {
  if (!table_->IsPortNew(name)) return;
  if (table_->Rows().size() >= kMaxRows) {
    // Only a port that would have been added counts as refused.
    if (collectors_.FindRawStats(name)) *full = true;
    return;
  }
  table_->AddPort(name);
}

void CVexoView::AddFamily(Family family, bool commandLine) {
  // The enum value is the index, so the entries of Families() must stay in the order of the Family
  // enum.
  const FamilyInfo& info = Families()[static_cast<std::size_t>(family)];
  if (!collectors_.Active(family)) {
    VexoMessageBox(DriverMessage(commandLine ? info.commandLineDriver : info.addPortsDriver), kWarningTitleShort,
                   wxOK | wxICON_ERROR, this);
    return;
  }
  bool full = false;
  for (const std::string& name : collectors_.Collector(family)->Names()) AddPortName(name, &full);
  if (full) VexoMessageBox(kTableFullText, kWarningTitle, wxOK | wxICON_WARNING, this);
}

void CVexoView::AddPortsResult(const std::vector<unsigned>& values) {
  if (values.empty()) return;
  bool full = false;
  std::vector<unsigned> unknown;
  // The first value alone decides how the whole list is read, so port numbers and family codes
  // cannot be mixed. In a list of numbers, values outside 1 to kHighestPortNumber are dropped
  // without a message.
  if (values.front() < kFirstFamilyCode) {
    for (unsigned n : values) {
      if (n < 1 || n > kHighestPortNumber) continue;
      const std::string name = "COM" + std::to_string(n);
      // A port is unknown when it is neither in the table nor reported by an active collector: 3
      // becomes "COM3" and is looked up under that name. A port already in the table goes to
      // AddPortName, which ignores it, so duplicates raise no warning.
      if (table_->IsPortNew(name) && !collectors_.FindRawStats(name))
        unknown.push_back(n);
      else
        AddPortName(name, &full);
    }
  } else {
    // The offset from the first family code is the enum value: the first code means DeviceServer
    // and the next one SerialCard. Codes past the last family are skipped, which keeps the cast
    // within the enum.
    for (unsigned code : values)
      if (code >= kFirstFamilyCode && code < kFirstFamilyCode + kFamilyCount)
        AddFamily(static_cast<Family>(code - kFirstFamilyCode), false);
  }
  table_->SortPorts();
  RefreshTable();
  // Said over the table, which already shows the ports that were added.
  if (full) VexoMessageBox(kTableFullText, kWarningTitle, wxOK | wxICON_WARNING, this);
  if (!unknown.empty())
    VexoMessageBox(wxString::FromUTF8(UnknownPortsText(unknown)), kWarningTitle, wxOK | wxICON_WARNING, this);
}

void CVexoView::OnAddPorts() {
  CAddPortDlg dlg(this);
  if (dlg.ShowModal() == wxID_OK) AddPortsResult(dlg.Result());
}

// Appends the ids in the order given, behind the columns already shown. Id 0, ids out of range and
// ids already present are skipped, so no id is added twice.
void CVexoView::AddColumns(const std::vector<int>& ids) {
  std::vector<int> columns = table_->Columns();
  for (int id : ids) {
    if (id < 1 || id >= kColumnCount || columns.size() >= static_cast<std::size_t>(kColumnCount)) continue;
    if (std::find(columns.begin(), columns.end(), id) == columns.end()) columns.push_back(id);
  }
  table_->SetColumns(columns);
  RebuildColumns();
  RefreshTable();
}

void CVexoView::RemoveColumns(const std::vector<int>& ids) {
  std::vector<int> columns = table_->Columns();
  // Id 0 is kept even when it is asked for, so the port-name column cannot be removed. Ids that
  // are not shown have no effect.
  std::erase_if(columns, [&](int id) { return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end(); });
  table_->SetColumns(columns);
  RebuildColumns();
  RefreshTable();
}

void CVexoView::OnAddColumns() {
  CSelectColumnDlg dlg(this, "Add Columns");
  if (dlg.ShowModal() == wxID_OK) AddColumns(dlg.Result());
}

void CVexoView::OnRemoveColumns() {
  CSelectColumnDlg dlg(this, "Remove Columns");
  if (dlg.ShowModal() == wxID_OK) RemoveColumns(dlg.Result());
}

// Takes a position in the header and translates it to a column id: with the columns {0, 1, 7},
// position 2 removes id 7. Position 0 and positions outside the table are ignored.
void CVexoView::RemoveColumnAt(int headerIndex) {
  const auto& columns = table_->Columns();
  if (headerIndex <= 0 || headerIndex >= static_cast<int>(columns.size())) return;
  RemoveColumns({columns[static_cast<std::size_t>(headerIndex)]});
}

void CVexoView::ResetColumnAt(int headerIndex) {
  const auto& columns = table_->Columns();
  if (headerIndex < 0 || headerIndex >= static_cast<int>(columns.size())) return;
  const int id = columns[static_cast<std::size_t>(headerIndex)];
  // The reset is first tried on throwaway counters to learn whether this column can be reset at
  // all. A refusal is thus reported once, before a row is touched, and also when the table is
  // empty.
  PortCounters probe;
  if (!ResetColumn(id, &probe)) {
    VexoMessageBox("Access is Denied!\t", kWarningTitle, wxOK | wxICON_ERROR, this);
    return;
  }
  for (const PortListEntry& row : table_->Rows()) ResetColumn(id, row.counters);
  RefreshTable();
}

// Returns valid row indexes in ascending order without duplicates. RemoveSelectedPorts relies on
// the order, and the range check protects the direct indexing in ResetSelectedRows.
std::vector<std::size_t> CVexoView::SelectedRows() const {
  std::vector<std::size_t> out;
  for (int r : GetSelectedRows())
    if (r >= 0 && static_cast<std::size_t>(r) < table_->Rows().size()) out.push_back(static_cast<std::size_t>(r));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void CVexoView::RemoveSelectedPorts() {
  const std::vector<std::size_t> rows = SelectedRows();
  if (rows.empty()) {
    VexoMessageBox("No port is selected!", kWarningTitle, wxOK | wxICON_WARNING, this);
    return;
  }
  StopPolling(true);
  // Remove from the highest index down, because each removal moves the later rows up. With rows 1
  // and 3 selected, removing 1 first would move the other port to index 2, and index 3 would hit a
  // different one.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) table_->RemoveRow(*it);
  ClearSelection();
  RefreshTable();
  RestartPolling(true);
}

void CVexoView::ResetSelectedRows() {
  const std::vector<std::size_t> rows = SelectedRows();
  if (rows.empty()) {
    VexoMessageBox("No Port is selected!", kWarningTitle, wxOK | wxICON_WARNING, this);
    return;
  }
  StopPolling(true);
  for (std::size_t r : rows) ResetPortCounters(table_->Rows()[r].counters);
  RefreshTable();
  RestartPolling(true);
}

void CVexoView::ResetAllValues() {
  if (VexoMessageBox("You requested to reset all the values to zero.\t\nAre you sure?", "Vexo2 - Reset All ...",
                     wxYES_NO | wxICON_QUESTION, this) != wxYES)
    return;
  // Polling stops only after the question is answered, so the counters keep running while the box
  // is open. Restarting the timer begins a full interval after the reset.
  StopPolling(true);
  for (const PortListEntry& row : table_->Rows()) ResetPortCounters(row.counters);
  RefreshTable();
  RestartPolling(true);
}

void CVexoView::DefaultColumns() {
  // Polling pauses without a post to the host, so the polling pane does not change for a mere
  // change of columns.
  StopPolling(false);
  table_->ShowDefaultColumns();
  RebuildColumns();
  RefreshTable();
  RestartPolling(false);
}

// Takes over the settings as they stand. This is also what resumes polling after LoadSession has
// set the working interval to 0.
void CVexoView::ApplySettings() {
  timer_.Stop();
  pollingMs_ = settings_->PollingIntervalMs();
  maxBaud_ = settings_->MaximumBaudrate();
  StartTimerFromInterval();
  host_->PostPollingState(timer_.IsRunning());
  // A new maximum changes the length of the bars but not the cell texts, so RefreshTable would see
  // no difference; the cells must be repainted outright.
  ForceRefresh();
}

void CVexoView::OnSettings() {
  CSettingsDlg dlg(this, *settings_);
  if (dlg.ShowModal() != wxID_OK) return;
  *settings_ = dlg.Result();
  ApplySettings();
}

TextReportSettings CVexoView::TextSettings() const {
  // The report counts as full only on an exact match with "Full Version"; any other text selects
  // the other form.
  return {settings_->asciiCopy == 1, settings_->asciiReportType == "Full Version", pollingMs_};
}

void CVexoView::ShowOutcome(const FileOutcome& outcome) {
  if (outcome.message.empty()) return;
  VexoMessageBox(wxString::FromUTF8(outcome.message), kWarningTitleShort,
                 (outcome.ok ? wxICON_INFORMATION : wxICON_ERROR) | wxOK, this);
}

bool CVexoView::LoadSession(const std::string& path) {
  // Must be read before StopPolling. After an earlier load the timer is already off, and a refused
  // file must not switch it on.
  const bool wasPolling = timer_.IsRunning();
  StopPolling(true);
  const FileOutcome outcome = table_->LoadSession(path);
  ShowOutcome(outcome);
  if (!outcome.ok) {
    // A refused file changed nothing of the table: polling goes on as it was.
    if (wasPolling) RestartPolling(true);
    return false;
  }
  RebuildColumns();
  RefreshTable();
  // The loaded values stay as saved until the Settings are confirmed.
  pollingMs_ = 0;
  return true;
}

bool CVexoView::SaveSession(const std::string& path) {
  const FileOutcome outcome = table_->SaveAs(path, TextSettings());
  ShowOutcome(outcome);
  RefreshTable();
  return outcome.ok;
}

void CVexoView::OnNew() {
  const int answer = VexoMessageBox("Do you want to save the current session before opening a new one?\t",
                                    "Vexo2 - New Session ...", wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
  if (answer == wxCANCEL) return;
  if (answer == wxYES) OnSave();
  StopPolling(true);
  table_->RemoveAllRows();
  table_->ShowDefaultColumns();
  // With an empty path the next OnSave goes to OnSaveAs instead of writing over the former
  // session.
  table_->SetSessionPath({});
  RebuildColumns();
  RefreshTable();
  RestartPolling(true);
  host_->SetDocumentTitle("Untitled - Quillan");
}

void CVexoView::OnOpen() {
  wxFileDialog dlg(this, "Open Session ...", wxString::FromUTF8(programDir_), wxEmptyString, kSessionFilter,
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() == wxID_OK) OpenSession(dlg.GetPath());
}

bool CVexoView::OpenSession(const wxString& path) {
  // The path, the title and the recent list change only after a successful load, so a refused file
  // leaves the target of Save as it was.
  if (!LoadSession(path.utf8_string())) return false;
  table_->SetSessionPath(path.utf8_string());
  host_->SetDocumentTitle(wxFileName(path).GetName() + " - Quillan");
  host_->AddRecentFile(path);
  return true;
}

void CVexoView::OnSave() {
  if (table_->SessionPath().empty()) {
    OnSaveAs();
    return;
  }
  ShowOutcome(table_->Save(TextSettings()));
  RefreshTable();
}

void CVexoView::OnSaveAs() {
  wxFileDialog dlg(this, "Save Session As ...", wxString::FromUTF8(programDir_), wxEmptyString, kSessionFilter,
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  wxFileName name(dlg.GetPath());
  // Only a name without an extension gets one: "lab" becomes "lab.vxs", while "lab.txt" stays.
  // GetName drops the extension again for the title.
  if (!name.HasExt()) name.SetExt("vxs");
  if (!SaveSession(name.GetFullPath().utf8_string())) return;
  host_->SetDocumentTitle(name.GetName() + " - Quillan");
  host_->AddRecentFile(name.GetFullPath());
}

void CVexoView::OnConvert() {
  wxFileDialog dlg(this, "Select a .vxs file to be converted to .txt", wxString::FromUTF8(programDir_), wxEmptyString,
                   kSessionFilter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  // Works from file to file: neither the table nor its session path is involved, and polling
  // continues.
  const FileOutcome outcome = ConvertSession(dlg.GetPath().utf8_string(), TextSettings());
  if (outcome.ok)
    VexoMessageBox(wxString::FromUTF8(outcome.message), "VEXO2 - File Conversion", wxOK | wxICON_INFORMATION, this);
  else
    ShowOutcome(outcome);
}

bool CVexoView::OnExit() {
  if (settings_->confirmationOnExit == 1 && VexoMessageBox("Are you sure you want to exit?\t\t", "Vexo2 - Exit...",
                                                           wxYES_NO | wxICON_QUESTION, this) != wxYES)
    return false;
  timer_.Stop();
  // Writes the session that OnInitialUpdate loads at the next start with an empty command line.
  // The outcome is not shown, and the program closes whether or not the file could be written.
  table_->SaveSession(table_->DefaultSessionPath());
  host_->CloseDocument();
  return true;
}

void CVexoView::OnHelp() {
  const std::string page = lh::help::ToolHelpPage(ProgramFolder(), "vexo2");
  // The opener may fail after the window is gone.
  wxWeakRef<wxWindow> self(this);
  auto failed = [self](const wxString& reason) {
    VexoMessageBox("Unable to launch the Help File!\t\n\n" + reason, kWarningTitle, wxOK | wxICON_ERROR, self.get());
  };
  if (page.empty())
    failed("The help pages are not installed (help/vexo2/index.html beside the program).");
  else
    lh::help::OpenPage(page, failed);
}

std::vector<std::string> CVexoView::PrintText() const {
  std::vector<std::string> header;
  for (int id : table_->Columns()) header.emplace_back(Column(id).name);
  // Prints the cached texts of the last refresh, so the report matches the grid and does not read
  // the counters again.
  return PrintLines(header, shown_);
}

// Created on first use and then shared by print, preview and page setup, so a printer or paper
// chosen in one is the starting point for the others.
wxPrintData& CVexoView::PrintData() {
  if (!printData_) printData_ = std::make_unique<wxPrintData>();
  return *printData_;
}

void CVexoView::OnPrint() {
  wxPrintDialogData data(PrintData());
  wxPrinter printer(&data);
  CVexoPrintout printout(PrintText());
  // The choices made in the print dialog are kept only when Print succeeds; after a cancel or an
  // error the former ones remain.
  if (printer.Print(wxGetTopLevelParent(this), &printout, true))
    PrintData() = printer.GetPrintDialogData().GetPrintData();
}

void CVexoView::OnPrintPreview() {
  wxPrintDialogData data(PrintData());
  // The preview needs two printouts, one to show and one to print from its window, and owns both.
  // Both hold the text as of now, so later ticks do not alter an open preview.
  auto* preview = new wxPrintPreview(new CVexoPrintout(PrintText()), new CVexoPrintout(PrintText()), &data);
  if (!preview->IsOk()) {
    // No frame has taken the preview over yet, so it must be deleted here, which also frees its
    // two printouts.
    delete preview;
    return;
  }
  auto* frame = new wxPreviewFrame(preview, wxGetTopLevelParent(this), "Ellisward Report", wxDefaultPosition,
                                   FromDIP(wxSize(800, 700)));
  frame->Initialize();
  frame->SetClientSize(frame->GetClientSize());
  frame->Show();
}

void CVexoView::OnPrintSetup() {
  wxPageSetupDialogData data(PrintData());
  wxPageSetupDialog dlg(wxGetTopLevelParent(this), &data);
  if (dlg.ShowModal() == wxID_OK) PrintData() = dlg.GetPageSetupDialogData().GetPrintData();
}

void CVexoView::OnCellRightClick(wxGridEvent& event) {
  const int row = event.GetRow();
  if (row < 0 || row >= GetNumberRows()) return;
  // A click inside the selection keeps it, so the menu acts on all selected rows; a click
  // elsewhere selects just that row first. The commands work on the selection, while contextRow_
  // serves the tooltip in OnGridMotion.
  if (!IsInSelection(row, 0)) SelectRow(row);
  contextRow_ = row;
  wxMenu menu;
  menu.Append(ID_REMOVE_ROW, "Re&move Row");
  menu.Append(ID_RESET_ROW, "&Reset Row");
  PopupMenu(&menu, ScreenToClient(wxGetMousePosition()));
}

void CVexoView::OnLabelRightClick(wxGridEvent& event) {
  const int col = event.GetCol();
  // Only the header strip: the port-name column and the space beside the columns have no menu.
  if (event.GetRow() != -1 || col <= 0 || col >= GetNumberCols()) return;
  // Set before the menu opens, because the handlers bound in the constructor read it when an entry
  // is chosen.
  contextColumn_ = col;
  wxMenu menu;
  menu.Append(ID_REMOVE_COLUMN, "Re&move Column");
  menu.Append(ID_RESET_COLUMN, "&Reset Column");
  PopupMenu(&menu, ScreenToClient(wxGetMousePosition()));
}

void CVexoView::OnGridMotion(wxMouseEvent& event) {
  event.Skip();
  // The event gives a position in the visible window, while YToRow counts from the top of the
  // whole grid, so the scroll offset has to be added first.
  const wxPoint p = CalcUnscrolledPosition(event.GetPosition());
  const int row = YToRow(p.y);
  wxWindow* grid = GetGridWindow();
  // The tooltip appears only over the row last right-clicked. contextRow_ is -1 until then, and
  // the test stops before table_ is used, so motion before OnInitialUpdate does no harm.
  if (row >= 0 && row == contextRow_ && static_cast<std::size_t>(row) < table_->Rows().size()) {
    const wxString name = wxString::FromUTF8(table_->Rows()[static_cast<std::size_t>(row)].name);
    if (grid->GetToolTipText() != name) grid->SetToolTip(name);
  } else if (grid->GetToolTip()) {
    grid->UnsetToolTip();
  }
}

void CVexoView::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t) {
  if (message == kMsgPollingState) {
    host_->PostPollingState(wParam != 0);
    return;
  }
  // Report messages are handled later, from the event loop, so the caller has returned before a
  // message box can open. The time is taken when the deferred call runs.
  CallAfter([this, message] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // The C library counts years from 1900 and months from 0, so a tm_mon of 0 becomes month 1.
    LocalTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
    ShowOutcome(table_->OnReportMessage(message, t, TextSettings()));
  });
}

void CVexoView::ShowWarning(const std::string& text) {
  VexoMessageBox(wxString::FromUTF8(text), kWarningTitleShort, wxOK | wxICON_ERROR, this);
}

// The qualified name is needed: inside the class, a plain FreeDiskBytes would find this member and
// not the free function.
std::uint64_t CVexoView::FreeDiskBytes() { return lh::vexo2::FreeDiskBytes(programDir_); }

ReportSettings CVexoView::Reports() { return settings_->Reports(); }

}  // namespace lh::vexo2
