// The Software Settings page of an IO-Link master: its configuration text as a read-only tree
// of categories, parameters and values. The text the page gives back for Apply and Save is
// the text it was given, unless a value was changed through SetValue.
#pragma once

#include "core/iolink/jx_config_text.hpp"
#include "properties/property_page.hpp"
#include "properties/tree_list_ctrl.hpp"

#include <string>

namespace lh::console {

class CJXSoftwarePage : public PropertyPage {
 public:
  explicit CJXSoftwarePage(wxWindow* parent);

  wxString Caption() const override { return "Software Settings"; }
  bool HasUnappliedChanges() const override { return initialised_ && modified_; }
  int HelpContext(const DeviceRecord&) const override { return 904; }
  void OnSetActive() override;
  void OnKillActive() override;
  bool CanLeave() override;

  // The configuration read at opening; empty: the page has no data (and is not added).
  void SetData(const std::string& text);
  bool HasData() const { return hasData_; }
  // New text (read from the master or a .dc file body): items and tree rebuilt.
  void LoadConfigText(const std::string& text, bool loaded);
  std::string BuildConfigText() const { return config_.BuildConfigText(); }
  const JxConfigText& Config() const { return config_; }

  bool IsInitialised() const { return initialised_; }
  bool Modified() const { return modified_; }
  // The window marks the page after loading a file, so that Apply sends it.
  void SetModified(bool modified) { modified_ = modified; }
  CTreeListCtrl* Tree() const { return tree_; }

 private:
  void BuildTree();

  CTreeListCtrl* tree_;
  JxConfigText config_;
  bool hasData_ = false;
  bool initialised_ = false;
  bool modified_ = false;
};

}  // namespace lh::console
