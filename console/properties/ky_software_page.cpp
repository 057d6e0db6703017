/*
 * Turns configuration lines into entries, shows them as a tree and takes edits of single values.
 * lines_ holds the last accepted state, entries_ the current values with their edit marks, and
 * items_ the tree item of each entry at the same index. An edit changes only entries_ and the
 * flags; AcceptApplied copies the values into lines_, while Reset merges lines_ back over the
 * entries. Each refill of the tree creates new items, so items kept from before it must not be
 * used.
 */
#include "properties/ky_software_page.hpp"

#include "core/table/model_tables.hpp"
#include "properties/modify_value_dlg.hpp"
#include "properties/page_helpers.hpp"
#include "properties/page_messages.hpp"
#include "properties/tree_list_ctrl.hpp"
#include "shared/bus_events.hpp"

#include <wx/sizer.h>

#include <algorithm>

namespace lh::console {

CKYSoftwarePage::CKYSoftwarePage(wxWindow* parent) : PropertyPage(parent) {
  tree_ = new CTreeListCtrl(this, 1382);
  tree_->InsertColumn(0, "Category / Parameter", wxALIGN_LEFT, 350);
  tree_->InsertColumn(1, "Value", wxALIGN_LEFT, 315);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(tree_, 1, wxEXPAND | wxALL, ConvertDialogToPixels(wxSize(7, 0)).x);
  SetSizer(sizer);
  Bind(EVT_TREELIST_LEAF_ACTIVATED, &CKYSoftwarePage::OnLeafActivated, this);
  BindLeaveCheck(this, [this] { return CanLeave(); });
}

void CKYSoftwarePage::SetData(int style, int portCount, bool editable, const std::vector<std::string>& lines) {
  style_ = style;
  portCount_ = portCount;
  editable_ = editable;
  hasLines_ = !lines.empty();
  // Goes up again only once the tree is filled; with no lines the page stays uninitialised and
  // reports no unapplied changes.
  initialised_ = false;
  if (lines.empty()) return;
  lines_ = lines;
  entries_ = BuildSettingsEntries(style_, lines_, portCount_);
  FillTree();
  initialised_ = true;
  ClearChanged();
}

void CKYSoftwarePage::FillTree() {
  tree_->BeginFill();
  tree_->DeleteAllItems();
  items_.assign(entries_.size(), wxDataViewItem());
  // Holds the latest item at each depth; index 0 is unused. For depths 1, 2, 3, 2 the fourth entry
  // hangs under the first, not the third.
  wxDataViewItem lastAt[6];
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const SettingsEntry& e = entries_[i];
    // Keeps the index inside lastAt, whatever depth an entry carries.
    const int depth = std::clamp(e.depth, 1, 5);
    const wxDataViewItem parent = depth > 1 ? lastAt[depth - 1] : wxDataViewItem();
    wxString text = wxString::FromUTF8(e.name);
    // The tab separates the text of the two columns; a category has no value.
    if (!e.category) text << '\t' << wxString::FromUTF8(e.value);
    items_[i] = tree_->InsertItem(text, parent);
    lastAt[depth] = items_[i];
    if (!e.category && HasEditedMark(e.value)) marked.push_back(i);
  }
  tree_->EndFill();
  // Opens the branches of edited values, so that a refill does not hide them.
  for (std::size_t i : marked) tree_->MakeVisible(items_[i]);
}

void CKYSoftwarePage::BuildSettingsTree(const std::vector<std::string>& lines, bool reset) {
  MergeSettingsLines(entries_, style_, lines, portCount_, reset);
  // Merged values that differ from the device's are changes not yet applied.
  if (!reset && std::any_of(entries_.begin(), entries_.end(),
                            [](const SettingsEntry& e) { return !e.category && HasEditedMark(e.value); }))
    changed_ = true;
  FillTree();
}

void CKYSoftwarePage::CollectValues(std::vector<std::string>& list) const {
  list = CollectSettingsLines(style_, entries_);
}

void CKYSoftwarePage::Reset() {
  if (!initialised_) return;
  BuildSettingsTree(lines_, true);
  // Also drops the reboot flag, as the edits that raised it are gone.
  ClearChanged();
}

void CKYSoftwarePage::AcceptApplied() {
  std::vector<std::string> applied;
  CollectValues(applied);
  // Element 0 of the block styles is the network line, which the values do not carry.
  for (std::size_t i = (style_ == 1 ? 0 : 1); i < applied.size(); ++i) {
    // For style 3 with four applied lines, lines_[0] is kept and 1 to 3 are replaced; applied
    // lines beyond the end are appended.
    if (i < lines_.size())
      lines_[i] = applied[i];
    else
      lines_.push_back(applied[i]);
  }
  for (SettingsEntry& e : entries_) e.value = WithoutEditedMark(e.value);
  FillTree();
  ClearChanged();
}

// Returns false and changes nothing if the page is not editable, the item is unknown, a category
// or read-only, the editor is cancelled, or the value is the same.
bool CKYSoftwarePage::EditItem(const wxDataViewItem& item) {
  if (!editable_ || !item.IsOk()) return false;
  const auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return false;
  SettingsEntry& e = entries_[static_cast<std::size_t>(it - items_.begin())];
  if (e.category) return false;
  // The mark is removed before editing and added once after it, so "5 *" is edited as "5" and
  // becomes "6 *", without marks piling up.
  const std::string shown = WithoutEditedMark(e.value);
  if (IsReadOnlySetting(e.name, shown)) return false;
  std::optional<std::string> typed;
  if (editValue) {
    typed = editValue(e, shown);
    // Whatever the editor is, nothing unchecked reaches the lines.
    if (typed && !RefuseSettingValue(style_, e, *typed).empty()) typed.reset();
  } else {
    CModifyValueDlg dlg(this, style_, e, shown);
    if (dlg.ShowModal() == wxID_OK) typed = dlg.Value();
  }
  if (!typed || *typed == shown) return false;
  e.value = *typed + kEditedMark;
  tree_->SetItemText(item, 1, wxString::FromUTF8(e.value));
  changed_ = true;
  // Stays up for later edits too, until ClearChanged.
  if (SettingNeedsReboot(e.name)) rebootNeeded_ = true;
  return true;
}

// The event carries the item's id as its client data, from which the item is rebuilt.
void CKYSoftwarePage::OnLeafActivated(wxCommandEvent& event) { EditItem(wxDataViewItem(event.GetClientData())); }

int CKYSoftwarePage::HelpContext(const DeviceRecord& workingCopy) const {
  return workingCopy.ModelCode.rfind(kSecondLinePrefix, 0) == 0 ? 295 : 293;
}

void CKYSoftwarePage::OnSetActive() {
  wxWindow* top = wxGetTopLevelParent(this);
  if (!top) return;
  PostRegisteredMessage(top, page_msg::kShowSaveLoad);
  // Chosen on each activation, because other pages may have left the buttons in another state.
  PostRegisteredMessage(top, editable_ ? page_msg::kShowApplyUndo : page_msg::kHideApplyUndo);
}

void CKYSoftwarePage::OnKillActive() {
  if (wxWindow* top = wxGetTopLevelParent(this)) PostRegisteredMessage(top, page_msg::kHideSaveLoad);
}

// Agreeing to discard restores the stored lines before the page is left.
bool CKYSoftwarePage::CanLeave() {
  if (!changed_) return true;
  if (!DiscardConfirmed(this, askDiscard)) return false;
  Reset();
  return true;
}

}  // namespace lh::console
