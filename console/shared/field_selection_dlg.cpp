/*
 * Shows configuration fields as a tree of check boxes and returns the ticked ones, for saving or
 * for loading. The caller sets the public fields, ShowModal builds the entry list and the tree
 * from them, the check handler keeps parents and children consistent, and Done turns the tree into
 * the result. The selector and the wait window at the end may be called from other threads and
 * pass their window work to the main thread; the selector blocks until the user has finished, the
 * wait window does not.
 */
#include "shared/field_selection_dlg.hpp"

#include "shared/check_tree.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include <future>

namespace lh::console {

CSLConfigDlg::CSLConfigDlg(wxWindow* parent)
    : wxDialog(parent, kDialogId, "Field Selection", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  prompt_ = new wxStaticText(this, kPromptId, "");
  sizer->Add(prompt_, 0, wxALL | wxEXPAND, 8);
  tree_ = new wxTreeListCtrl(this, kTreeId, wxDefaultPosition, wxSize(380, 420),
                             wxTL_CHECKBOX | wxTL_SINGLE | wxTL_NO_HEADER);
  tree_->AppendColumn("", 360);
  sizer->Add(tree_, 1, wxLEFT | wxRIGHT | wxEXPAND, 8);
  auto* done = new wxButton(this, wxID_OK, "Done");
  sizer->Add(done, 0, wxALL | wxALIGN_RIGHT, 8);
  SetSizerAndFit(sizer);
  // No Cancel button: Escape and the close box cancel all the same, leaving the result alone.
  SetEscapeId(wxID_NONE);
  // Escape is caught here because the dialog has no escape button; other keys are passed on with
  // Skip, or the tree would not receive them.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
      Cancel();
      return;
    }
    event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
  tree_->Bind(wxEVT_TREELIST_ITEM_CHECKED, &CSLConfigDlg::OnItemChecked, this);
  done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Done(); });
}

void CSLConfigDlg::Cancel() {
  if (IsModal())
    EndModal(wxID_CANCEL);
  else
    Hide();
}

// The lists are built from mode, style, portCount and lines at this point, so those must be set
// before the call.
int CSLConfigDlg::ShowModal() {
  InitDialog();
  return wxDialog::ShowModal();
}

void CSLConfigDlg::InitDialog() {
  // Static so that the reference below stays valid when no lines were given.
  static const std::vector<std::string> none;
  const std::vector<std::string>& l = lines ? *lines : none;
  SetTitle(mode == 1 ? kSaveCaption : kLoadCaption);
  entries_ = mode == 1 ? BuildSaveList(style, l, portCount) : BuildLoadList(style, l, portCount);
  prompt_->SetLabel(mode == 1 ? kSavePrompt : kLoadPrompt);
  FillTree();
}

void CSLConfigDlg::FillTree() {
  tree_->DeleteAllItems();
  const std::vector<int> parents = FieldParents(entries_);
  std::vector<wxTreeListItem> items;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Indexes the items made so far, so a parent has to come before its children in the entry
    // list. With parents {-1, 0, 0, 2}, entries 1 and 2 hang under entry 0, and entry 3 under
    // entry 2.
    const wxTreeListItem parent = parents[i] < 0 ? tree_->GetRootItem() : items[parents[i]];
    items.push_back(tree_->AppendItem(parent, wxString::FromUTF8(entries_[i].name)));
  }
  if (items.empty()) return;
  tree_->Expand(items[0]);
  // Only style 2 starts with ticks: everything under the first entry when saving, only the
  // "Protocol Settings" branches when loading.
  if (style != 2) return;
  if (mode == 1) {
    tree_->CheckItemRecursively(items[0], wxCHK_CHECKED);
    return;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == "Protocol Settings") tree_->CheckItemRecursively(items[i], wxCHK_CHECKED);
}

bool CSLConfigDlg::IsClonePort(wxTreeListItem item) const { return tree_->GetItemText(item) == kClonePortText; }

// Skips the tick on a clone port entry but still goes down into its children. The item passed in
// is not touched; the user has already ticked it.
void CSLConfigDlg::CheckDescendantsButClonePorts(wxTreeListItem item) {
  for (wxTreeListItem child = tree_->GetFirstChild(item); child.IsOk(); child = tree_->GetNextSibling(child)) {
    if (!IsClonePort(child)) tree_->CheckItem(child, wxCHK_CHECKED);
    CheckDescendantsButClonePorts(child);
  }
}

// Runs after the box has changed, so an old state of checked means that the user has just cleared
// it.
void CSLConfigDlg::HandleCheck(wxTreeListItem item, wxCheckBoxState oldState) {
  tree_->Select(item);
  if (oldState == wxCHK_CHECKED) {
    tree_->CheckItemRecursively(item, wxCHK_UNCHECKED);
    // A ticked parent stands for its whole branch, so clearing a child clears the parents too. A
    // clone port is exempt, because ticking its parent does not tick it either.
    if (!IsClonePort(item)) CheckAncestors(*tree_, item, wxCHK_UNCHECKED);
    return;
  }
  if (IsClonePort(item)) {
    // One clone source at most.
    for (wxTreeListItem other = tree_->GetFirstItem(); other.IsOk(); other = tree_->GetNextItem(other))
      if (other != item && IsClonePort(other)) tree_->UncheckItem(other);
    return;
  }
  CheckDescendantsButClonePorts(item);
}

void CSLConfigDlg::OnItemChecked(wxTreeListEvent& event) { HandleCheck(event.GetItem(), event.GetOldCheckedState()); }

void CSLConfigDlg::Done() {
  if (result) {
    std::vector<VisitedField> walk;
    // Visits the items depth first, parents before children, and records them in that order for
    // CollectSelection. Without a result pointer the dialog just closes.
    for (wxTreeListItem item = tree_->GetFirstItem(); item.IsOk(); item = tree_->GetNextItem(item)) {
      VisitedField v;
      v.text = tree_->GetItemText(item).utf8_string();
      v.hasChildren = tree_->GetFirstChild(item).IsOk();
      v.checked = tree_->GetCheckedState(item) == wxCHK_CHECKED;
      walk.push_back(std::move(v));
    }
    *result = CollectSelection(walk, style);
  }
  if (IsModal())
    EndModal(wxID_OK);
  else
    Hide();
}

wxTreeListItem CSLConfigDlg::FindPath(const std::string& path) const {
  wxTreeListItem at = tree_->GetRootItem();
  std::size_t pos = 0;
  // Takes one path part per tree level. For "A/B" it looks for "A" from position 0, then "B" from
  // position 2, and stops at 4. A trailing slash adds an empty part, which matches only an item
  // without text.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const wxString part = wxString::FromUTF8(path.substr(pos, end - pos));
    wxTreeListItem child = tree_->GetFirstChild(at);
    while (child.IsOk() && tree_->GetItemText(child) != part) child = tree_->GetNextSibling(child);
    if (!child.IsOk()) return wxTreeListItem();
    at = child;
    pos = end + 1;
  }
  return at;
}

namespace {

// The dialog gets pointers to the caller's vectors, which is sound because ShowModal returns only
// after the user has finished. On cancel the result stays as it was.
void RunSelection(int mode, int style, int portCount, const std::vector<std::string>& lines,
                  std::vector<std::string>& result) {
  CSLConfigDlg dlg(CommandWindow());
  dlg.mode = mode;
  dlg.style = style;
  dlg.portCount = portCount;
  dlg.lines = &lines;
  dlg.result = &result;
  dlg.ShowModal();
}

}  // namespace

void WxFieldSelector::SelectFields(int mode, int style, int portCount, const std::vector<std::string>& lines,
                                   std::vector<std::string>& result) {
  if (wxIsMainThread()) {
    RunSelection(mode, style, portCount, lines, result);
    return;
  }
  if (!wxTheApp) return;
  std::promise<void> done;
  // Capturing by reference works only because this thread waits below until the call has run. The
  // main thread must therefore be free to handle events and must not itself be waiting for this
  // worker.
  wxTheApp->CallAfter([&] {
    RunSelection(mode, style, portCount, lines, result);
    done.set_value();
  });
  done.get_future().wait();
}

WxConfigWait::~WxConfigWait() {
  if (window_) window_->Destroy();
}

void WxConfigWait::ShowWait(const std::string& text) {
  if (wxIsMainThread())
    ShowOnMain(text);
  else if (wxTheApp)
    wxTheApp->CallAfter([this, text] { ShowOnMain(text); });
}

void WxConfigWait::CloseWait() {
  if (wxIsMainThread())
    CloseOnMain();
  else if (wxTheApp)
    wxTheApp->CallAfter([this] { CloseOnMain(); });
}

void WxConfigWait::ShowOnMain(const std::string& text) {
  // Calls nest: only the first opens the window, and later ones just change its text, unless
  // theirs is empty. The counter needs no lock, as it changes only on the main thread.
  if (depth_++ == 0) window_ = ShowPleaseWait(CommandWindow(), false);
  if (window_ && !text.empty()) window_->SetText(wxString::FromUTF8(text));
}

void WxConfigWait::CloseOnMain() {
  // A close without a matching show is ignored, so the depth never goes below zero. After two
  // shows the first close only lowers it from 2 to 1, and the second destroys the window.
  if (depth_ == 0 || --depth_ > 0) return;
  if (window_) window_->Destroy();
  window_ = nullptr;
}

}  // namespace lh::console
