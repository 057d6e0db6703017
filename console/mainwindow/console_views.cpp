#include "console_views.hpp"

#include "device_table.hpp"

#include <wx/settings.h>

#include <map>
#include <vector>

namespace lh::console {
namespace {

// Children of each parent, in table order.
std::map<std::string, std::vector<DeviceRecord>> ChildrenByParent(const CUIStruct& table) {
  std::map<std::string, std::vector<DeviceRecord>> children;
  for (DeviceRecord& row : table.Snapshot()) {
    if (row.InUse) children[row.ParentName].push_back(std::move(row));
  }
  return children;
}

std::string TreeLabel(const DeviceRecord& row) {
  const int all = row.OnlineChildCount + row.OfflineChildCount;
  if (row.Kind == DeviceKind::Folder) {
    return " " + row.Name + " [" + std::to_string(row.OnlineChildCount) + " / " + std::to_string(all) + "]";
  }
  return row.Name;
}

void AddChildren(wxTreeCtrl& tree, const wxTreeItemId& item, const std::string& name,
                 const std::map<std::string, std::vector<DeviceRecord>>& children, int depth) {
  const auto it = children.find(name);
  if (it == children.end() || depth > kTableRows) return;
  for (const DeviceRecord& row : it->second) {
    const wxTreeItemId child = tree.AppendItem(item, wxString::FromUTF8(TreeLabel(row)));
    AddChildren(tree, child, row.Name, children, depth + 1);
    if (row.TreeExpanded) tree.Expand(child);
  }
}

}  // namespace

ConsoleViews& TheViews() {
  static ConsoleViews views;
  return views;
}

CLHTreeDetailsView::CLHTreeDetailsView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

CLHListDetailsView::CLHListDetailsView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

CLHTreeView::CLHTreeView(wxWindow* parent)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT) {}

void CLHTreeView::Rebuild(const CUIStruct& table, const std::string& currentItem) {
  Freeze();
  DeleteAllItems();
  const wxTreeItemId root = AddRoot(kRootName);
  AddChildren(*this, root, kRootName, ChildrenByParent(table), 0);
  Expand(root);
  Thaw();
}

CLHListView::CLHListView(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT) {
  const std::pair<const char*, int> columns[kColumns] = {{"Device Name", 130}, {"Model", 85},
                                                         {"IP Address", 90},   {"MAC Address", 100},
                                                         {"Software Version", 100}, {"Status", 120}};
  for (int i = 0; i < kColumns; ++i) InsertColumn(i, columns[i].first, wxLIST_FORMAT_LEFT, columns[i].second);
}

int CLHListView::Rebuild(const CUIStruct& table, const std::string& currentItem) {
  Freeze();
  DeleteAllItems();
  long index = 0;
  for (const DeviceRecord& row : table.Snapshot()) {
    if (!row.InUse || row.Kind == DeviceKind::Folder || row.ParentName != currentItem) continue;
    const long item = InsertItem(index++, wxString::FromUTF8(row.Name));
    SetItem(item, 1, wxString::FromUTF8(row.ModelCode));
    SetItem(item, 2, wxString::FromUTF8(row.IpAddress));
    SetItem(item, 3, wxString::FromUTF8(row.MacAddress));
    SetItem(item, 4, wxString::FromUTF8(row.SoftwareVersion));
    SetItem(item, 5, wxString::FromUTF8(StatusText(row.Status)));
  }
  Thaw();
  return static_cast<int>(index);
}

}  // namespace lh::console
