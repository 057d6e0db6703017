#include "properties/jx_software_page.hpp"

#include "core/base/string_table.hpp"
#include "properties/page_helpers.hpp"
#include "properties/page_messages.hpp"
#include "shared/bus_events.hpp"

#include <wx/sizer.h>

#include <array>

namespace lh::console {
namespace {

// The control keeps its columns in one tab-separated text.
wxString Cell(const std::string& text) {
  wxString cell = wxString::FromUTF8(text);
  cell.Replace("\t", " ");
  return cell;
}

}  // namespace

CJXSoftwarePage::CJXSoftwarePage(wxWindow* parent) : PropertyPage(parent) {
  tree_ = new CTreeListCtrl(this, wxID_ANY);
  tree_->InsertColumn(0, "Category / Parameter", wxALIGN_LEFT, 350);
  tree_->InsertColumn(1, "Value", wxALIGN_LEFT, 315);
  // The configuration is shown read-only: a double click on a value edits nothing.
  Bind(EVT_TREELIST_LEAF_ACTIVATED, [](wxCommandEvent&) {});
  BindLeaveCheck(this, [this] { return CanLeave(); });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(tree_, 1, wxEXPAND | wxALL, 8);
  SetSizer(sizer);
}

void CJXSoftwarePage::SetData(const std::string& text) {
  hasData_ = !text.empty();
  if (!hasData_) return;
  LoadConfigText(text, true);
  initialised_ = true;
  modified_ = false;
}

void CJXSoftwarePage::LoadConfigText(const std::string& text, bool loaded) {
  if (text.empty()) return;
  config_ = JxConfigText(text);
  BuildTree();
  modified_ = !loaded;
}

void CJXSoftwarePage::BuildTree() {
  tree_->BeginFill();
  tree_->DeleteAllItems();
  // The last item added at each depth: a deeper item goes under the one a level up.
  std::array<wxDataViewItem, kJxShownDepth + 1> last{};
  // A text beyond the limits is kept as it was read, but not shown: the tree says why.
  if (!config_.Error().empty())
    tree_->InsertItem("Configuration not shown\t" + Cell(config_.Error()), wxDataViewItem());
  for (const JxConfigItem& item : config_.Items()) {
    if (item.depth < 1 || item.depth > kJxShownDepth) continue;
    const wxDataViewItem parent = item.depth == 1 ? wxDataViewItem() : last[item.depth - 1];
    if (item.depth > 1 && !parent.IsOk()) continue;
    last[item.depth] = tree_->InsertItem(Cell(item.name) + "\t" + Cell(item.value), parent);
    for (int d = item.depth + 1; d <= kJxShownDepth; ++d) last[d] = wxDataViewItem();
  }
  tree_->EndFill();
  modified_ = false;
}

void CJXSoftwarePage::OnSetActive() {
  wxWindow* window = wxGetTopLevelParent(this);
  PostRegisteredMessage(window, page_msg::kShowSaveLoad);
  PostRegisteredMessage(window, page_msg::kHideApplyUndo);
}

bool CJXSoftwarePage::CanLeave() {
  if (!modified_) return true;
  if (!AskYesNo(LoadResString(str::kDiscardChanges), LoadResString(str::kDiscardChangesTitle))) return false;
  BuildTree();
  modified_ = false;
  return true;
}

void CJXSoftwarePage::OnKillActive() { PostRegisteredMessage(wxGetTopLevelParent(this), page_msg::kHideSaveLoad); }

}  // namespace lh::console
