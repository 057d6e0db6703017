// The Software Settings page of a device server: the configuration lines of the window's
// style as a tree of categories and parameters, values edited one at a time (an edited value
// shows " *" until it is applied), and the current values handed back as lines for Apply
// and Save.
#pragma once

#include "core/deviceserver/settings_entries.hpp"
#include "properties/property_page.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/dataview.h>

namespace lh::console {

class CTreeListCtrl;

class CKYSoftwarePage : public PropertyPage {
 public:
  explicit CKYSoftwarePage(wxWindow* parent);

  // style 1 old, 2 protocol, 3 new; editable for styles 1 and 3. With lines the page builds
  // its tree and is initialised.
  void SetData(int style, int portCount, bool editable, const std::vector<std::string>& lines);

  wxString Caption() const override { return "Software Settings"; }
  bool HasUnappliedChanges() const override { return initialised_ && changed_; }
  int HelpContext(const DeviceRecord& workingCopy) const override;
  void OnSetActive() override;
  void OnKillActive() override;

  // Brings lines into the page (Apply's re-read, Load, Undo with reset) and refills the tree.
  void BuildSettingsTree(const std::vector<std::string>& lines, bool reset);
  // The current values as configuration lines, marks removed.
  void CollectValues(std::vector<std::string>& list) const;
  // Undo: the lines the page was given, nothing marked, nothing changed.
  void Reset();
  // After Apply: the applied values become the page's own lines, marks go.
  void AcceptApplied();

  bool HasLines() const { return hasLines_; }
  bool IsInitialised() const { return initialised_; }
  bool IsChanged() const { return changed_; }
  bool IsRebootNeeded() const { return rebootNeeded_; }
  bool IsEditable() const { return editable_; }
  int Style() const { return style_; }
  int PortCount() const { return portCount_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void ClearChanged() { changed_ = rebootNeeded_ = false; }
  // Values put in from elsewhere (a loaded file) that the device does not hold yet.
  void MarkChanged() { changed_ = true; }

  // Edits the parameter shown by the item as a double click does; true when a value was
  // taken.
  bool EditItem(const wxDataViewItem& item);
  CTreeListCtrl* Tree() const { return tree_; }
  const std::vector<SettingsEntry>& Entries() const { return entries_; }
  wxDataViewItem ItemOfEntry(std::size_t index) const {
    return index < items_.size() ? items_[index] : wxDataViewItem();
  }

  // Replaceable for tests: the editor (nullopt when cancelled) and the discard question.
  std::function<std::optional<std::string>(const SettingsEntry& entry, const std::string& value)> editValue;
  std::function<bool()> askDiscard;
  bool CanLeave();

 private:
  void FillTree();
  void OnLeafActivated(wxCommandEvent& event);

  int style_ = 0;
  int portCount_ = 0;
  bool hasLines_ = false;
  bool initialised_ = false;
  bool changed_ = false;
  bool rebootNeeded_ = false;
  bool editable_ = false;
  std::vector<std::string> lines_;
  std::vector<SettingsEntry> entries_;
  std::vector<wxDataViewItem> items_;
  CTreeListCtrl* tree_ = nullptr;
};

}  // namespace lh::console
