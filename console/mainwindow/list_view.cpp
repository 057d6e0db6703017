#include "mainwindow/list_view.hpp"

#include "core/base/string_table.hpp"
#include "mainwindow/status_bar.hpp"
#include "mainwindow/view_images.hpp"
#include "mainwindow/view_refresh.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lh::console {

namespace {

CLHListView* gListView = nullptr;

constexpr const char* kDuplicateNameText = "The name you entered already exists!\t\n";
constexpr const char* kDuplicateNameTitle = "Duplicate Name ...";
constexpr const char* kInvalidDataTitle = "Invalid Data ...";
const wxColour kOddRowColour(220, 220, 220);
// The toolkit's double-click time when it tells none, and the wait beyond it before a second
// click on a selected name counts as slow.
constexpr int kDoubleClickMs = 400;
constexpr int kSlowClickMarginMs = 50;

// The system colours, read once when the list is made.
struct ListColours {
  wxColour windowText, windowBackground, highlightText, highlightBackground;
};

// Measuring text is the dear part of drawing a cell: every cell is one line of the list's
// font, and a cell asks for the whole width of its column.
int LineHeight() {
  static const int height = [] {
    wxBitmap probe(8, 8);
    wxMemoryDC dc(probe);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return dc.GetTextExtent("Ag").y;
  }();
  return height;
}

int ColumnWidth(const wxDataViewRenderer& renderer) {
  const wxDataViewColumn* column = renderer.GetOwner();
  return column ? column->GetWidth() : 100;
}

// Columns 1 to 5: the toolkit's own text cells, which keep their layout from cell to cell and
// lay the row's background; each cell's text takes the colour its content and the row's
// selection call for. The toolkit draws the text of a selected row in its own colour, so there
// the colour goes into the text's attributes, which it keeps.
class CStatusTextRenderer : public wxDataViewTextRenderer {
 public:
  explicit CStatusTextRenderer(const ListColours& colours)
      : wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL),
        colours_(colours) {
    // A text wider than its column ends in "..." so that the cut shows.
    EnableEllipsize(wxELLIPSIZE_END);
    // Where the text stood when these cells were drawn by hand.
    gtk_cell_renderer_set_padding(GetGtkHandle(), kTextX, 0);
  }
  bool SetValue(const wxVariant& value) override {
    text_ = value.GetString().utf8_string();
    return wxDataViewTextRenderer::SetValue(value);
  }

 protected:
  void SetAttr(const wxDataViewItemAttr& attr) override {
    const bool selected = IsHighlighted();
    const CellColour c = StatusCellColour(text_, selected);
    if (selected) {
      const wxColour colour = Colour(c);
      SetSelectedColour(&colour);
      wxDataViewTextRenderer::SetAttr(attr);
      return;
    }
    SetSelectedColour(nullptr);
    // Plain text keeps the toolkit's text colour: a colour attribute costs every cell's layout.
    if (c == CellColour::kWindowText) {
      wxDataViewTextRenderer::SetAttr(attr);
      return;
    }
    wxDataViewItemAttr coloured = attr;
    coloured.SetColour(Colour(c));
    wxDataViewTextRenderer::SetAttr(coloured);
  }

 private:
  static constexpr int kTextX = 2;

  // The text's own colour attribute, which also holds on a selected row; none when null.
  void SetSelectedColour(const wxColour* colour) {
    if (colour == nullptr ? !selectedSet_ : (selectedSet_ && *colour == selectedColour_)) return;
    PangoAttrList* list = nullptr;
    if (colour != nullptr) {
      list = pango_attr_list_new();
      pango_attr_list_insert(list, pango_attr_foreground_new(static_cast<guint16>(colour->Red() * 257),
                                                             static_cast<guint16>(colour->Green() * 257),
                                                             static_cast<guint16>(colour->Blue() * 257)));
      selectedColour_ = *colour;
    }
    g_object_set(GetGtkHandle(), "attributes", list, nullptr);
    if (list) pango_attr_list_unref(list);
    selectedSet_ = colour != nullptr;
  }

  wxColour Colour(CellColour c) const {
    switch (c) {
      case CellColour::kWindowText: return colours_.windowText;
      case CellColour::kHighlightText: return colours_.highlightText;
      case CellColour::kDarkRed: return {147, 0, 0};
      case CellColour::kGold: return {255, 215, 0};
      case CellColour::kOlive: return {139, 139, 0};
      case CellColour::kGreen: return {0, 128, 0};
      case CellColour::kBlue: return {0, 0, 170};
    }
    return colours_.windowText;
  }

  ListColours colours_;
  std::string text_;
  bool selectedSet_ = false;
  wxColour selectedColour_;
};

// The name column: the device's picture and its name on the row's background, edited in
// place with a text field. The toolkit asks for the editor on any press on the focused row
// (the second click of a double click among them); the list grants it only when it asked
// for it itself.
class CNameRenderer : public wxDataViewCustomRenderer {
 public:
  explicit CNameRenderer(const ListColours& colours)
      : wxDataViewCustomRenderer("wxDataViewIconText", wxDATAVIEW_CELL_EDITABLE,
                                 wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL),
        colours_(colours) {}

  bool SetValue(const wxVariant& value) override {
    value_ << value;
    return true;
  }
  bool GetValue(wxVariant& value) const override {
    value << value_;
    return true;
  }
  wxSize GetSize() const override { return {ColumnWidth(*this), std::max(LineHeight(), kImageHeight) + 2}; }
  // Unselected, the text first by the toolkit's text cell renderer (it also lays the row's
  // background under the whole cell), then the picture over it; selected, both drawn here.
  bool Render(wxRect rect, wxDC* dc, int state) override {
    if ((state & wxDATAVIEW_CELL_SELECTED) != 0) {
      dc->SetTextForeground(colours_.highlightText);
      dc->DrawText(value_.GetText(), rect.x + kListImageWidth + kGap, rect.y + (rect.height - LineHeight()) / 2);
    } else {
      wxDataViewItemAttr attr = GetAttr();
      attr.SetColour(colours_.windowText);
      wxDataViewCustomRendererBase::SetAttr(attr);
      RenderText(value_.GetText(), kListImageWidth + kGap, rect, dc, state);
    }
    const wxBitmap picture = value_.GetBitmapBundle().GetBitmap(wxSize(kListImageWidth, kImageHeight));
    if (picture.IsOk()) dc->DrawBitmap(picture, rect.x, rect.y + (rect.height - picture.GetHeight()) / 2, true);
    return true;
  }

  bool HasEditorCtrl() const override { return true; }
  wxWindow* CreateEditorCtrl(wxWindow* parent, wxRect labelRect, const wxVariant& value) override {
    wxDataViewIconText current;
    current << value;
    labelRect.x += kListImageWidth + kGap;
    labelRect.width -= kListImageWidth + kGap;
    auto* edit = new wxTextCtrl(parent, wxID_ANY, current.GetText(), labelRect.GetPosition(), labelRect.GetSize(),
                                wxTE_PROCESS_ENTER);
    edit->SelectAll();
    return edit;
  }
  bool GetValueFromEditorCtrl(wxWindow* editor, wxVariant& value) override {
    auto* edit = wxDynamicCast(editor, wxTextCtrl);
    if (!edit) return false;
    value << wxDataViewIconText(edit->GetValue());
    return true;
  }

 private:
  static constexpr int kGap = 4;
  ListColours colours_;
  wxDataViewIconText value_;
};

ListColours SystemColours() {
  return {wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW),
          wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT), wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)};
}

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

// A press on the rows, before the view handles it: the row and whether it lies on the name.
gboolean RowsButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* list = static_cast<CLHListView*>(data);
  if (event->button != 1) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    list->OnRowDoubleClick();
    return FALSE;
  }
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* column = nullptr;
  int row = -1;
  if (event->window == gtk_tree_view_get_bin_window(view) &&
      gtk_tree_view_get_path_at_pos(view, static_cast<int>(event->x), static_cast<int>(event->y), &path, &column,
                                    nullptr, nullptr)) {
    if (gtk_tree_path_get_depth(path) == 1) row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  const wxDataViewColumn* name = list->ColumnOf(listcol::kName);
  const bool onName = name && column && column == GTK_TREE_VIEW_COLUMN(name->GetGtkHandle());
  const bool modified = (event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  list->OnRowPress(row, onName, modified);
  return FALSE;
}

}  // namespace

CLHListView* TheListView() { return gListView; }

// --- the model ---

CDeviceListModel::CDeviceListModel(const std::vector<wxBitmap>& pictures)
    : wxDataViewVirtualListModel(0), pictures_(pictures) {}

ListUpdate CDeviceListModel::Show(std::vector<ListRowView> next) {
  const ListUpdate plan = PlanListUpdate(rows_, next);
  rows_ = std::move(next);
  if (plan.reset) {
    Reset(static_cast<unsigned>(rows_.size()));
    return plan;
  }
  for (const auto& [row, column] : plan.changedCells) {
    RowValueChanged(static_cast<unsigned>(row), static_cast<unsigned>(column));
  }
  return plan;
}

void CDeviceListModel::RenameRow(int row, const std::string& name) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_[row].name = name;
  rows_[row].cells[listcol::kName] = CutUtf8(name, kListCellMaxBytes);
  RowValueChanged(static_cast<unsigned>(row), listcol::kName);
}

wxString CDeviceListModel::GetColumnType(unsigned column) const {
  return column == listcol::kName ? "wxDataViewIconText" : "string";
}

void CDeviceListModel::GetValueByRow(wxVariant& value, unsigned row, unsigned column) const {
  if (row >= rows_.size() || column >= kListColumnCount) {
    value = wxString();
    return;
  }
  const ListRowView& r = rows_[row];
  if (column == listcol::kName) {
    if (bundles_.size() != pictures_.size()) bundles_.assign(pictures_.begin(), pictures_.end());
    const bool known = r.image >= 0 && r.image < static_cast<int>(bundles_.size());
    value << wxDataViewIconText(Wx(r.cells[column]), known ? bundles_[r.image] : wxBitmapBundle());
    return;
  }
  value = Wx(r.cells[column]);
}

bool CDeviceListModel::SetValueByRow(const wxVariant&, unsigned, unsigned) {
  // A rename goes through the device table and the rebuild, never into the row directly.
  return false;
}

bool CDeviceListModel::GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const {
  if (row % 2 == 0) return false;
  attr.SetBackgroundColour(kOddRowColour);
  return true;
}

// --- the view ---

CLHListView::CLHListView(wxWindow* parent, CViewRefresh& refresh, wxWindowID id)
    : wxDataViewCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_MULTIPLE), refresh_(refresh) {
  model_ = new CDeviceListModel(pictures_);
  AssociateModel(model_);
  model_->DecRef();  // the control holds the model

  Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &CLHListView::OnSelectionChanged, this);
  Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, &CLHListView::OnHeaderClick, this);
  Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &CLHListView::OnActivated, this);
  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &CLHListView::OnContextMenu, this);
  Bind(wxEVT_DATAVIEW_ITEM_START_EDITING, &CLHListView::OnStartEditing, this);
  Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &CLHListView::OnEditingDone, this);
  Bind(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, &CLHListView::OnBeginDrag, this);
  Bind(wxEVT_MENU, &CLHListView::OnMenu, this);
  // The toolkit tells when a press on the rows becomes a drag; the main window carries it.
  EnableDragSource(wxDF_UNICODETEXT);
  GetMainWindow()->Bind(wxEVT_KEY_DOWN, &CLHListView::OnKeyDown, this);
  GetMainWindow()->Bind(wxEVT_KEY_UP, &CLHListView::OnKeyUp, this);
  GetMainWindow()->Bind(wxEVT_MOTION, &CLHListView::OnMotion, this);
  // The rows' own presses reach no wx mouse handler: they are watched on the toolkit's view,
  // before it moves the selection.
  g_signal_connect(GtkGetTreeView(), "button-press-event", G_CALLBACK(RowsButtonPress), this);
  slowClick_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    const std::vector<std::string> names = SelectedNames();
    if (names.size() == 1 && names.front() == slowClickName_) BeginRename();
  });
}

CLHListView::~CLHListView() {
  if (gListView == this) gListView = nullptr;
  slowClick_.Stop();
  // An open editor ends while the control is destroyed; nothing of this class may answer then.
  Unbind(wxEVT_DATAVIEW_SELECTION_CHANGED, &CLHListView::OnSelectionChanged, this);
  Unbind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &CLHListView::OnEditingDone, this);
  GetMainWindow()->Unbind(wxEVT_KEY_UP, &CLHListView::OnKeyUp, this);
  GetMainWindow()->Unbind(wxEVT_MOTION, &CLHListView::OnMotion, this);
}

void CLHListView::InitialUpdate() {
  gListView = this;

  pictures_.clear();
  for (int i = 0; i < kListImageCount; ++i) pictures_.push_back(WithWhiteMask(ListDevicePicture(i)));

  const ListColours colours = SystemColours();
  const wxString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  widthScale_ = GetTextExtent(alphabet).x / static_cast<double>(alphabet.length()) / kSettingsFontCharWidth;
  auto* name = new CNameRenderer(colours);
  const int flags = wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_REORDERABLE;
  for (int c = 0; c < kListColumnCount; ++c) {
    wxDataViewRenderer* renderer = c == 0 ? static_cast<wxDataViewRenderer*>(name) : new CStatusTextRenderer(colours);
    stored_[c] = kColumns[c].width;
    assigned_[c] = ColumnPixels(c, stored_[c]);
    AppendColumn(new wxDataViewColumn(kColumns[c].heading, renderer, c, assigned_[c], wxALIGN_LEFT, flags));
  }

  for (int i = 0; i < 2; ++i) triangles_[i] = WithWhiteMask(SortTriangle(i));

  refresh_.Globals().Settings.LoadAppSettings(nullptr, this, 2);
  refresh_.RebuildDeviceList();
  UpdateSelection();
}

wxDataViewColumn* CLHListView::ColumnOf(int modelColumn) const {
  for (unsigned i = 0; i < GetColumnCount(); ++i) {
    wxDataViewColumn* column = GetColumn(i);
    if (column && static_cast<int>(column->GetModelColumn()) == modelColumn) return column;
  }
  return nullptr;
}

int CLHListView::RowOf(const wxDataViewItem& item) const {
  if (!item.IsOk()) return -1;
  const unsigned row = model_->GetRow(item);
  return row < model_->Rows().size() ? static_cast<int>(row) : -1;
}

wxDataViewItem CLHListView::ItemAt(int row) const {
  if (row < 0 || row >= static_cast<int>(model_->Rows().size())) return {};
  return model_->GetItem(static_cast<unsigned>(row));
}

std::vector<int> CLHListView::SelectedRows() const {
  wxDataViewItemArray items;
  GetSelections(items);
  std::vector<int> rows;
  for (const wxDataViewItem& item : items) {
    const int row = RowOf(item);
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> CLHListView::SelectedNames() const {
  std::vector<std::string> names;
  for (int row : SelectedRows()) names.push_back(model_->Rows()[row].name);
  return names;
}

ListUpdate CLHListView::ShowRows(std::vector<ListRowView> rows) {
  // The selection and the focus row follow the devices' names, so that a changed status or
  // cell leaves the user's selection, and the commands it enables, as they were.
  const std::vector<std::string> selected = SelectedNames();
  const int focused = RowOf(GetCurrentItem());
  const std::string focusName = focused >= 0 ? model_->Rows()[focused].name : std::string();
  UnselectAll();
  const ListUpdate plan = model_->Show(std::move(rows));
  SelectRows(RowsToReselect(model_->Rows(), selected));
  if (!focusName.empty()) {
    const std::vector<int> at = RowsToReselect(model_->Rows(), {focusName});
    const wxDataViewItem item = at.empty() ? wxDataViewItem() : ItemAt(at.front());
    if (item.IsOk() && item != GetCurrentItem()) {
      const bool wasSelected = IsSelected(item);
      SetCurrentItem(item);
      if (!wasSelected && IsSelected(item)) Unselect(item);
    }
  }
  return plan;
}

void CLHListView::SelectRows(const std::vector<int>& rows) {
  for (int row : rows) {
    const wxDataViewItem item = ItemAt(row);
    if (item.IsOk()) Select(item);
  }
}

void CLHListView::SetSortArrow(int column, bool ascending) {
  // A header's image changes its size request and the control then measures every row
  // again: headers are only touched when the arrow moves.
  if (column == arrowColumn_ && ascending == arrowAscending_) return;
  for (int c = 0; c < kListColumnCount; ++c) {
    wxDataViewColumn* col = ColumnOf(c);
    if (!col) continue;
    col->SetBitmap(c == column ? wxBitmapBundle(triangles_[ascending ? 0 : 1]) : wxBitmapBundle());
  }
  arrowColumn_ = column;
  arrowAscending_ = ascending;
}

int CLHListView::SortArrowColumn(bool* ascending) const {
  if (ascending) *ascending = arrowAscending_;
  return arrowColumn_;
}

void CLHListView::UpdateSelection() {
  const std::vector<int> rows = SelectedRows();
  const auto& all = model_->Rows();
  if (rows.size() == 1) {
    refresh_.ShowListItemDetails(all[rows[0]].name);
    refresh_.ShowListItemNotes(all[rows[0]].name);
  } else {
    refresh_.ShowListItemDetails(kNoSelectionName);
    refresh_.ShowListItemNotes("");
  }
  std::vector<std::int32_t> kinds;
  for (int row : rows) kinds.push_back(refresh_.Globals().DeviceTable.GetNodeKind(all[row].name));
  SelectionKinds = SelectionKindsText(kinds);
  refresh_.Frame().SetStatusPaneText(kPaneDeviceCount, std::to_string(all.size()), true);
  refresh_.Frame().SetStatusPaneText(kPaneSelectedCount, std::to_string(rows.size()), true);
}

void CLHListView::BeginRename() {
  // The first selected row; the focused row only when none is selected (a rebuild moves
  // rows under the focus, not under the selection).
  const std::vector<int> rows = SelectedRows();
  const wxDataViewItem item = rows.empty() ? GetCurrentItem() : ItemAt(rows.front());
  wxDataViewColumn* name = ColumnOf(listcol::kName);
  if (!item.IsOk() || !name) return;
  // The editor opens while the toolkit is told to start it.
  renameAsked_ = true;
  EditItem(item, name);
  renameAsked_ = false;
}

void CLHListView::Box(const std::string& text, const std::string& title) {
  if (MessageBoxService* boxes = refresh_.Frame().Boxes()) boxes->ShowMessageBox(text, title, BoxIcon::kError);
}

void CLHListView::EndRename(const std::string& oldName, const std::string& text) {
  ConsoleGlobals& g = refresh_.Globals();
  const RenameCheck check = CheckNewNodeName(text, [&](const std::string& n) { return g.DeviceTable.IsNameUnique(n); });
  if (check.outcome == RenameOutcome::kIgnored) return;
  if (check.truncated) Box(LoadResString(str::kNameTruncated), kInvalidDataTitle);
  if (check.outcome == RenameOutcome::kDuplicate) {
    Box(kDuplicateNameText, kDuplicateNameTitle);
    return;
  }
  const auto& rows = model_->Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == oldName) {
      model_->RenameRow(static_cast<int>(i), check.name);
      break;
    }
  }
  if (g.DeviceTable.RenameNode(oldName, check.name) == 0) {
    // The node went while the name was typed: show the table as it is.
    refresh_.RebuildDeviceList();
    return;
  }
  refresh_.RefreshTree();
  refresh_.UpdateTreeCounts();
  if (g.Settings.EnableLogging && g.Settings.LogApplicationEvents) {
    g.EventLog.LogEvent(0, RenameLogText(oldName, check.name));
  }
}

void CLHListView::UpdateRowTip(const wxPoint& point) {
  wxDataViewItem item;
  wxDataViewColumn* column = nullptr;
  HitTest(point, item, column);
  const std::string tip = RowNumberTip(point.x, RowOf(item));
  if (tip == rowTip_) return;
  rowTip_ = tip;
  GetMainWindow()->SetToolTip(Wx(tip));
}

wxMenu* CLHListView::MakeContextMenu() {
  auto* menu = new wxMenu;
  menu->Append(cmd::ToWx(cmd::kRefreshDevice), "Re&fresh Device");
  menu->Append(cmd::ToWx(cmd::kProperties), "&Properties");
  menu->Append(cmd::ToWx(cmd::kEditNotes), "&Edit Notes");
  menu->AppendSeparator();
  menu->Append(cmd::ToWx(cmd::kWebpage), "&Webpage");
  menu->Append(cmd::ToWx(cmd::kTelnetSsh), "&Telnet / SSH Session");
  menu->AppendSeparator();
  auto* advanced = new wxMenu;
  advanced->Append(cmd::ToWx(cmd::kReboot), "Re&boot");
  advanced->Append(cmd::ToWx(cmd::kUploadFirmware), "&Upload Firmware");
  advanced->AppendSeparator();
  advanced->Append(cmd::ToWx(cmd::kChangeDetectionType), "Change Detection T&ype");
  advanced->Append(cmd::ToWx(cmd::kAssignMultipleIp), "Assign &IP to Multiple Devices");
  advanced->Append(cmd::ToWx(cmd::kSaveDiagnostics), "&Save Device Diagnostics Data");
  menu->AppendSubMenu(advanced, "&Advanced");
  auto* configuration = new wxMenu;
  configuration->Append(cmd::ToWx(cmd::kLoadConfiguration), "&Load");
  configuration->Append(cmd::ToWx(cmd::kSaveConfiguration), "&Save");
  configuration->Append(cmd::ToWx(cmd::kResetFactoryDefault), "&Reset to Factory Default");
  configuration->Enable(cmd::ToWx(cmd::kLoadConfiguration), false);
  configuration->Enable(cmd::ToWx(cmd::kSaveConfiguration), false);
  menu->AppendSubMenu(configuration, "&Configuration");
  auto* tracker = new wxMenu;
  tracker->Append(cmd::ToWx(cmd::kTrackerOn), "ON");
  tracker->Append(cmd::ToWx(cmd::kTrackerOff), "OFF");
  menu->AppendSubMenu(tracker, "&Tracker");
  menu->AppendSeparator();
  menu->Append(cmd::ToWx(cmd::kRename), "&Rename");
  menu->Append(cmd::ToWx(cmd::kMove), "&Move");
  menu->Append(cmd::ToWx(cmd::kDelete), "&Delete");
  menu->AppendSeparator();
  menu->Append(cmd::ToWx(cmd::kListHelp), "&Help ...");
  return menu;
}

int ScaleColumnWidth(int stored, double scale) { return static_cast<int>(std::lround(stored * scale)); }

int UnscaleColumnWidth(int pixels, double scale) {
  return scale > 0 ? static_cast<int>(std::lround(pixels / scale)) : pixels;
}

int CLHListView::ColumnPixels(int column, int stored) const {
  const int heading = GetTextExtent(kColumns[column].heading).x + kHeadingRoom;
  return std::max(ScaleColumnWidth(stored, widthScale_), heading);
}

int CLHListView::GetColumnWidth(int column) const {
  const wxDataViewColumn* col = ColumnOf(column);
  if (col == nullptr || column < 0 || column >= kListColumnCount) return 0;
  int width = col->GetWidth();
  // The toolkit stretches the last column over the free room; that is no width of the user's.
  const bool shownLast = GetColumnPosition(col) == static_cast<int>(GetColumnCount()) - 1;
  if (shownLast && width > assigned_[column]) width = assigned_[column];
  // A column as it was given keeps its stored width exactly.
  return width == assigned_[column] ? stored_[column] : UnscaleColumnWidth(width, widthScale_);
}

void CLHListView::SetColumnWidth(int column, int width) {
  wxDataViewColumn* col = ColumnOf(column);
  if (col == nullptr || column < 0 || column >= kListColumnCount) return;
  stored_[column] = width;
  assigned_[column] = ColumnPixels(column, width);
  col->SetWidth(assigned_[column]);
}

void CLHListView::OnSelectionChanged(wxDataViewEvent&) {
  // Only the user's selections come here: the list is the view the commands work on.
  refresh_.Frame().ViewActivated(this);
  UpdateSelection();
}

void CLHListView::OnHeaderClick(wxDataViewEvent& event) {
  const wxDataViewColumn* column = event.GetDataViewColumn();
  const int modelColumn = column ? static_cast<int>(column->GetModelColumn()) : event.GetColumn();
  if (modelColumn >= 0 && modelColumn < kListColumnCount) refresh_.OnListColumnClick(modelColumn);
}

void CLHListView::OnActivated(wxDataViewEvent&) {
  slowClick_.Stop();
  refresh_.Frame().PostCommand(cmd::kProperties);
}

void CLHListView::OnRowPress(int row, bool onName, bool modified) {
  slowClick_.Stop();
  pressSelection_.clear();
  if (modified || row < 0 || row >= static_cast<int>(model_->Rows().size())) return;
  const std::vector<int> selected = SelectedRows();
  // The toolkit keeps only the pressed row selected; a drag that starts here takes them all.
  if (selected.size() > 1 && std::find(selected.begin(), selected.end(), row) != selected.end())
    pressSelection_ = selected;
  if (!onName || selected.size() != 1 || selected.front() != row) return;
  slowClickName_ = model_->Rows()[row].name;
  int interval = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
  if (interval <= 0) interval = kDoubleClickMs;
  slowClick_.StartOnce(interval + kSlowClickMarginMs);
}

void CLHListView::OnRowDoubleClick() { slowClick_.Stop(); }

void CLHListView::OnContextMenu(wxDataViewEvent&) {
  refresh_.Frame().ViewActivated(this);
  UpdateSelection();
  std::unique_ptr<wxMenu> menu(MakeContextMenu());
  PopupMenu(menu.get());
}

void CLHListView::OnStartEditing(wxDataViewEvent& event) {
  const wxDataViewColumn* column = event.GetDataViewColumn();
  const int row = RowOf(event.GetItem());
  if (!renameAsked_ || row < 0 || (column && column->GetModelColumn() != listcol::kName)) {
    event.Veto();
    return;
  }
  oldName_ = model_->Rows()[row].name;
  editing_ = true;
}

void CLHListView::OnEditingDone(wxDataViewEvent& event) {
  // The row's text changes only through the device table and the rebuild.
  event.Veto();
  if (!editing_) return;
  editing_ = false;
  if (event.IsEditCancelled()) return;
  wxDataViewIconText typed;
  typed << event.GetValue();
  const std::string oldName = oldName_;
  const std::string text = typed.GetText().utf8_string();
  // Boxes and the tree rebuild wait until the editor has gone.
  CallAfter([this, oldName, text] { EndRename(oldName, text); });
}

void CLHListView::OnKeyDown(wxKeyEvent& event) {
  // A key after the click is the user's next step: the click no longer asks for a rename (a
  // Delete would find the editor opening under its question).
  slowClick_.Stop();
  const int key = event.GetKeyCode();
  if (key == WXK_UP || key == WXK_DOWN) {
    const int row = NeighbourRow(RowOf(GetCurrentItem()), key == WXK_DOWN, static_cast<int>(model_->Rows().size()));
    if (row >= 0) {
      refresh_.ShowListItemDetails(model_->Rows()[row].name);
      refresh_.ShowListItemNotes(model_->Rows()[row].name);
    }
  } else if (key == WXK_DELETE && GetSelectedItemsCount() > 0) {
    refresh_.Frame().PostCommand(cmd::kDelete);
  } else if (event.GetUnicodeKey() > WXK_SPACE && (event.GetModifiers() & ~wxMOD_SHIFT) == 0) {
    // A plain character would open the toolkit's search field over the list, which then
    // keeps the keys (the window's accelerators among them); the list has no search.
    return;
  }
  event.Skip();
}

void CLHListView::OnKeyUp(wxKeyEvent& event) {
  UpdateSelection();
  event.Skip();
}

void CLHListView::OnMotion(wxMouseEvent& event) {
  // The event counts from the rows area below the header; hit tests count from the control.
  UpdateRowTip(ScreenToClient(wxGetMousePosition()));
  event.Skip();
}

void CLHListView::OnBeginDrag(wxDataViewEvent& event) {
  // Not the toolkit's own drag: the main window moves the rows onto the tree.
  event.Veto();
  slowClick_.Stop();
  std::vector<int> pressed;
  pressed.swap(pressSelection_);
  CallAfter([this, pressed] {
    // A drag is no rename.
    if (wxDataViewColumn* name = ColumnOf(listcol::kName); name && name->GetRenderer()->GetEditorCtrl()) {
      name->GetRenderer()->CancelEditing();
    }
    if (!pressed.empty()) {
      UnselectAll();
      SelectRows(pressed);
      UpdateSelection();
    }
    if (GetSelectedItemsCount() > 0) refresh_.Frame().BeginListDrag();
  });
}

void CLHListView::OnMenu(wxCommandEvent& event) {
  refresh_.RouteViewCommand(cmd::FromWx(event.GetId()), cmd::kListHelp);
}

}  // namespace lh::console
