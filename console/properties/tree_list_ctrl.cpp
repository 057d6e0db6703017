/*
 * Shows a tree with value columns by putting a small node model under wxDataViewCtrl. Parents own
 * their child nodes, and a wxDataViewItem carries the address of its node, so the control and the
 * model work on the same nodes without a lookup. The control changes the nodes first and then
 * notifies the view through the model, which reads the texts back by cutting the requested column
 * out of the node's tab-separated text. Between BeginFill and EndFill these notifications are held
 * back, and EndFill replaces them with one reset.
 */
#include "properties/tree_list_ctrl.hpp"

#include <wx/tokenzr.h>

namespace lh::console {

wxDEFINE_EVENT(EVT_TREELIST_LEAF_ACTIVATED, wxCommandEvent);

wxColour EditedValueColour() { return wxColour(0, 147, 0); }

namespace {

struct Node {
  Node* parent = nullptr;
  wxString text;
  std::vector<std::unique_ptr<Node>> children;
};

// The item's ID is the node's address, so an item may be used only while its node is in the tree.
// An item that is not ok gives null, which the callers take as the root or as no item.
Node* NodeOf(const wxDataViewItem& item) { return static_cast<Node*>(item.GetID()); }

// Skips one tab per column, then takes the text up to the next tab or the end. With "a\tb\tc",
// column 1 starts at 2 and ends at 3, giving "b"; column 3 runs out of tabs and gives an empty
// text.
wxString Field(const wxString& text, int column) {
  int start = 0;
  for (int i = 0; i < column; ++i) {
    const int tab = text.find('\t', start);
    if (tab == wxNOT_FOUND) return wxString();
    start = tab + 1;
  }
  const int end = text.find('\t', start);
  return end == wxNOT_FOUND ? text.Mid(start) : text.Mid(start, end - start);
}

wxString ReplaceField(const wxString& text, int column, const wxString& value) {
  // The '\0' turns off the escape character of wxSplit and wxJoin, so a backslash in a value is
  // kept as it is. Missing columns are padded: "Name" with "x" set in column 2 becomes
  // "Name\t\tx". The value must not contain a tab, or Field would read the rest of it as the next
  // column.
  wxArrayString fields = wxSplit(text, '\t', '\0');
  while (static_cast<int>(fields.size()) <= column) fields.Add(wxString());
  fields[column] = value;
  return wxJoin(fields, '\t', '\0');
}

}  // namespace

class CTreeListModel : public wxDataViewModel {
 public:
  // Never handed to the view: it stands for the item that is not ok, and its children are the
  // top-level rows.
  Node root;
  unsigned columns = 0;
  bool filling = false;

  unsigned GetColumnCount() const override { return columns; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned col) const override {
    const Node* n = NodeOf(item);
    variant = n ? Field(n->text, static_cast<int>(col)) : wxString();
  }
  // The view cannot write into the model; texts change through CTreeListCtrl::SetItemText.
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned col, wxDataViewItemAttr& attr) const override {
    // Column 0 holds names, so one that happens to end in " *" keeps the normal colour.
    if (col == 0) return false;
    const Node* n = NodeOf(item);
    if (!n || !Field(n->text, static_cast<int>(col)).EndsWith(" *")) return false;
    attr.SetColour(EditedValueColour());
    return true;
  }
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    const Node* n = NodeOf(item);
    // Top-level nodes must report an item that is not ok as their parent; returning the root's
    // address would give the view an item that it was never told of.
    if (!n || n->parent == &root) return wxDataViewItem();
    return wxDataViewItem(n->parent);
  }
  bool IsContainer(const wxDataViewItem& item) const override {
    const Node* n = NodeOf(item);
    // The null node is the invisible root, which has to count as a container for the view to ask
    // for the top-level rows.
    return !n || !n->children.empty();
  }
  // Categories show their name only, but the row is one row for every column.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
    const Node* n = item.IsOk() ? NodeOf(item) : &root;
    for (const auto& c : n->children) children.Add(wxDataViewItem(c.get()));
    return static_cast<unsigned>(n->children.size());
  }
};

CTreeListCtrl::CTreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxDataViewCtrl(parent, id, pos, size, wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES) {
  // Until its page is laid out the control keeps its creation size; GTK cannot fit the header
  // and scroll bars into the tiny default one and complains on every allocation.
  if (size == wxDefaultSize) SetSize(FromDIP(wxSize(200, 150)));
  // A new model starts with one reference and AssociateModel adds the control's own. After the
  // DecRef only the control's is left, so model_ is a plain pointer that must not be released
  // again.
  model_ = new CTreeListModel;
  AssociateModel(model_);
  model_->DecRef();  // the control holds the model now
  Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &CTreeListCtrl::OnActivated, this);
  Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [](wxDataViewEvent&) {});  // no sorting
}

CTreeListCtrl::~CTreeListCtrl() = default;

void CTreeListCtrl::InsertColumn(int index, const wxString& heading, int format, int width) {
  const unsigned column = static_cast<unsigned>(index);
  // The count follows the highest index seen: inserting index 2 makes it 3. The index also selects
  // the tab field that the column shows.
  model_->columns = std::max(model_->columns, column + 1);
  const wxAlignment align = format == wxALIGN_RIGHT    ? wxALIGN_RIGHT
                            : format == wxALIGN_CENTER ? wxALIGN_CENTER
                                                       : wxALIGN_LEFT;
  auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, align);
  renderer->EnableEllipsize(wxELLIPSIZE_END);
  auto* col = new wxDataViewColumn(heading, renderer, column, width, align, wxDATAVIEW_COL_RESIZABLE);
  // A first column narrower than this would hide the tree's names.
  if (column == 0) col->SetMinWidth(kMinFirstColumnWidth);
  // Column 0 goes to the front whenever it is inserted; the others are placed in the order of the
  // calls, whatever their index.
  if (column == 0)
    PrependColumn(col);
  else
    AppendColumn(col);
  if (column == 0) SetExpanderColumn(col);
}

wxDataViewItem CTreeListCtrl::InsertItem(const wxString& text, const wxDataViewItem& parent) {
  Node* p = parent.IsOk() ? NodeOf(parent) : &model_->root;
  auto node = std::make_unique<Node>();
  node->parent = p;
  node->text = text;
  Node* raw = node.get();
  // Has to be read before the push below, after which the parent always has children. The root is
  // left out because it is a container from the start.
  const bool becameContainer = p != &model_->root && p->children.empty();
  p->children.push_back(std::move(node));
  if (!model_->filling) {
    // A leaf that gets its first child turns into a category, which the view takes only
    // from a fresh start.
    if (becameContainer)
      model_->Cleared();
    else
      model_->ItemAdded(parent, wxDataViewItem(raw));
  }
  return wxDataViewItem(raw);
}

void CTreeListCtrl::DeleteAllItems() {
  // Frees every node, so items obtained earlier must not be used any more. During a fill the view
  // hears of it only at EndFill.
  model_->root.children.clear();
  if (!model_->filling) model_->Cleared();
}

// A flag and not a counter: fills do not nest, and the first EndFill ends them all.
void CTreeListCtrl::BeginFill() { model_->filling = true; }

void CTreeListCtrl::EndFill() {
  model_->filling = false;
  model_->Cleared();
}

wxString CTreeListCtrl::GetItemText(const wxDataViewItem& item, int column) const {
  const Node* n = NodeOf(item);
  return n ? Field(n->text, column) : wxString();
}

void CTreeListCtrl::SetItemText(const wxDataViewItem& item, int column, const wxString& text) {
  Node* n = NodeOf(item);
  if (!n) return;
  // Setting "7 *" in column 1 of "Port\t5" stores "Port\t7 *", and GetAttr then colours that cell.
  n->text = ReplaceField(n->text, column, text);
  if (!model_->filling) model_->ItemChanged(item);
}

wxDataViewItem CTreeListCtrl::GetParentItem(const wxDataViewItem& item) const { return model_->GetParent(item); }

std::vector<wxDataViewItem> CTreeListCtrl::GetChildren(const wxDataViewItem& item) const {
  std::vector<wxDataViewItem> out;
  const Node* n = item.IsOk() ? NodeOf(item) : &model_->root;
  for (const auto& c : n->children) out.emplace_back(c.get());
  return out;
}

bool CTreeListCtrl::ItemHasChildren(const wxDataViewItem& item) const {
  const Node* n = NodeOf(item);
  // Unlike the model's IsContainer, this is false for an item that is not ok.
  return n && !n->children.empty();
}

std::vector<wxDataViewItem> CTreeListCtrl::AllItems() const {
  std::vector<wxDataViewItem> out;
  std::vector<const Node*> stack;
  // Nodes are pushed in reverse so that the first one is popped first. For A with children A1 and
  // A2, followed by B, the stack starts as B, A; popping A pushes A2, A1, and the result is A, A1,
  // A2, B.
  for (auto it = model_->root.children.rbegin(); it != model_->root.children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    out.emplace_back(const_cast<Node*>(n));
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

void CTreeListCtrl::MakeVisible(const wxDataViewItem& item) {
  std::vector<wxDataViewItem> chain;
  // Collects the ancestors from the inside out, then expands them from the outermost inward, so
  // each one's parent is already open. The item itself is not expanded.
  for (wxDataViewItem p = GetParentItem(item); p.IsOk(); p = GetParentItem(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) Expand(*it);
}

wxDataViewItem CTreeListCtrl::ItemAtPoint(const wxPoint& point) const {
  wxDataViewItem item;
  wxDataViewColumn* column = nullptr;
  HitTest(point, item, column);
  return item;
}

wxRect CTreeListCtrl::CellRect(const wxDataViewItem& item, int column) const {
  wxDataViewColumn* col = nullptr;
  for (unsigned i = 0; i < GetColumnCount(); ++i) {
    // The column given is a model index, which can differ from the position in the view. When none
    // matches, col stays null and GetItemRect gives the rectangle of the whole row.
    if (GetColumn(i)->GetModelColumn() == static_cast<unsigned>(column)) col = GetColumn(i);
  }
  return GetItemRect(item, col);
}

void CTreeListCtrl::OnActivated(wxDataViewEvent& event) {
  const wxDataViewItem item = event.GetItem();
  if (!item.IsOk()) return;
  if (ItemHasChildren(item)) {
    if (IsExpanded(item))
      Collapse(item);
    else
      Expand(item);
    return;
  }
  Select(item);
  if (wxWindow* parent = GetParent()) {
    // The event is queued, so the parent handles it after this handler has returned, and
    // wxQueueEvent takes ownership of it. Its client data is the bare node address, so the node
    // must still exist when the parent reads it.
    auto* ev = new wxCommandEvent(EVT_TREELIST_LEAF_ACTIVATED, GetId());
    ev->SetEventObject(this);
    ev->SetClientData(item.GetID());
    wxQueueEvent(parent, ev);
  }
}

}  // namespace lh::console
