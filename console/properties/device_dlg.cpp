/*
 * Shows one device's properties in a window of its own, filled in two steps. The constructor puts
 * up the buttons and a wait text and starts a background read; FinishOpening then takes the result
 * and builds the pages for the device's family. Registered bus messages steer the window from
 * outside: they show or hide buttons, lock it, flash it or follow a rename. Closing runs through
 * OnCloseWindow, which settles unapplied changes, a running write and a pending reboot in that
 * order before the window is destroyed.
 */
#include "properties/device_dlg.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/files/doc_catalog.hpp"
#include "core/table/model_tables.hpp"
#include "properties/general_pages.hpp"
#include "properties/ky_general_page.hpp"
#include "properties/web_control_page.hpp"
#include "registered_messages.hpp"
#include "shared/command_ids.hpp"
#include "shared/console_globals.hpp"
#include "shared/documentation_dlg.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <optional>

namespace lh::console {
namespace {

namespace msg = lh::msgbus::msg;

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

// The open windows, not owned: the constructor adds each one and the destructor takes it out.
// There is no lock, so the list is for the GUI thread.
std::vector<CDeviceDlg*>& OpenWindows() {
  static std::vector<CDeviceDlg*> windows;
  return windows;
}

constexpr const char* kCloseQuestion =
    "Some of the settings have changed since you opened this window!\t\nDo you want to apply these settings to the "
    "device?";
constexpr const char* kCloseTitle = "Close Window ...";
constexpr int kDefaultHelpContext = 1014;
constexpr int kFlashMs = 1500;

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

// What the worker found at opening: the row as it stands after the refresh and the device
// server's configuration.
struct CDeviceDlg::Opening {
  bool changed = false;  // the refresh changed the table
  std::optional<DeviceRecord> row;
  // How the configuration was read: 0 not at all, 1 old style, 2 protocol style, 3 new style.
  // FinishOpening decides whether the lines are enough to use it.
  int style = 0;
  std::vector<std::string> lines;
  ProtocolReadGaps gaps;         // of a protocol-style read
  std::string ioLinkConfigText;  // an IO-Link master's "/api/config/data"
};

CDeviceDlg* FindPropertiesWindow(const std::string& name) {
  for (CDeviceDlg* w : OpenWindows())
    if (w->DeviceName() == name) return w;
  return nullptr;
}

// Returns a copy, so a caller can loop over it while windows are destroyed and drop out of the
// list itself.
std::vector<CDeviceDlg*> PropertiesWindows() { return OpenWindows(); }

CDeviceDlg::CDeviceDlg(const PropertiesDeps& deps, const std::string& name, bool refresh)
    : wxFrame(nullptr, wxID_ANY, "Device Properties", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      deps_(deps),
      name_(name),
      work_(std::make_shared<DeviceWork>()) {
  CUIStruct& table = deps_.globals->DeviceTable;
  OpenWindows().push_back(this);

  auto* panel = new wxPanel(this);
  body_ = new wxBoxSizer(wxVERTICAL);
  waitText_ = new wxStaticText(panel, wxID_ANY, Wx(LoadResString(450)));
  body_->Add(waitText_, 1, wxALL | wxEXPAND, 12);
  sheet_ = new wxNotebook(panel, wxID_ANY);
  sheet_->Hide();
  body_->Add(sheet_, 1, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 8);

  struct ButtonSpec {
    int id;
    const char* label;
    const char* tip;
  };
  const ButtonSpec buttons[] = {
      {kApply, "Apply Changes", "Apply all the changes to the device"},
      {kUndo, "Undo Changes", "Dismiss all the recent changes"},
      {kSave, "Save Settings to a File", "Save the existing device configuration into a file"},
      {kLoad, "Load Settings from a File", "Load an already saved configuration file"},
      {kBack, "<<<", nullptr},
      {kForward, ">>>", nullptr},
      {kHelp, "Help", "Get help from the online documentation"},
      {kClose, " Close", "Close the window "},
  };
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // Needed before ShowButtons below, which calls KeepButtonsWhole, and that measures this row.
  buttonRow_ = row;
  for (const ButtonSpec& b : buttons) {
    auto* button = new wxButton(panel, b.id, b.label);
    if (b.tip) button->SetToolTip(b.tip);
    if (b.id == kHelp) row->AddStretchSpacer();
    row->Add(button, 0, wxALL, 4);
  }
  body_->Add(row, 0, wxEXPAND | wxALL, kRowBorder);
  panel->SetSizer(body_);
  ShowButtons({kSave, kLoad, kBack, kForward}, false);
  // Apply, Undo, Load and Save act on the family pages' data; until they have some, nothing.
  for (int id : {kApply, kUndo, kSave, kLoad}) Button(id)->Disable();

  auto* tools = new wxMenu;
  tools->Append(cmd::ToWx(kMenuApply), "&Apply Changes");
  tools->Append(cmd::ToWx(kMenuUndo), "&Undo Changes");
  tools->AppendSeparator();
  tools->Append(cmd::ToWx(kMenuClose), "Clos&e");
  tools->Enable(cmd::ToWx(kMenuApply), false);
  tools->Enable(cmd::ToWx(kMenuUndo), false);
  auto* docs = new wxMenu;
  docs->Append(kMenuDocumentation, "&Documentation ...");
  auto* bar = new wxMenuBar;
  bar->Append(tools, "&Tools");
  bar->Append(docs, "&Documentation");
  SetMenuBar(bar);

  // Close() raises wxEVT_CLOSE_WINDOW, so button and menu end in OnCloseWindow with its questions
  // instead of destroying the window directly.
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, kClose);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, cmd::ToWx(kMenuClose));
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); }, kHelp);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnApplyChanges(); }, kApply);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnApplyChanges(); }, cmd::ToWx(kMenuApply));
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnUndoChanges(); }, kUndo);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnUndoChanges(); }, cmd::ToWx(kMenuUndo));
  Bind(wxEVT_HELP, [this](wxHelpEvent& e) {
    OnHelp();
    e.Skip();
  });
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnDocumentation(); }, kMenuDocumentation);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (webPage_) webPage_->GoBack();
      },
      kBack);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (webPage_) webPage_->GoForward();
      },
      kForward);
  BindSettingsFileCommands();
  Bind(wxEVT_CLOSE_WINDOW, &CDeviceDlg::OnCloseWindow, this);
  // The dialogs and boxes of this window's commands belong to it.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    if (event.GetActive()) NoteCommandWindow(this);
    event.Skip();
  });
  flashTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { SetAttentionMark(this, false); });
  Bind(wxEVT_CHAR_HOOK, &CDeviceDlg::OnCharHook, this);
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
    ++openMenus_;
    event.Skip();
  });
  Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
    // A close event without a counted open must not take the count below zero, as OnCharHook takes
    // any value but 0 for an open menu.
    if (openMenus_ > 0) --openMenus_;
    event.Skip();
  });
  Bind(EVT_LH_REGISTERED_MESSAGE, &CDeviceDlg::OnRegisteredMessage, this);
  sheet_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &CDeviceDlg::OnPageChanging, this);
  sheet_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CDeviceDlg::OnPageChanged, this);
  busListener_ = std::make_unique<WindowBusListener>(this, deps_.bus ? *deps_.bus : ConsoleBus());

  // The row's flag is the record that the window is open: a second Properties command flashes
  // this window instead of opening another.
  rowIndex_ = table.FindNodeIndex(name_);
  markedOpen_ = table.MarkPropertiesWindowOpen(name_);
  // The first test that holds decides; when none does, family_ keeps its initial value.
  // StartOpening reads family_ to choose what to fetch, so this has to come before that call.
  if (table.IsDeviceServer(name_))
    family_ = Family::kDeviceServer;
  else if (table.IsSwitch(name_))
    family_ = Family::kSwitch;
  else if (table.IsIOLinkMaster(name_))
    family_ = Family::kIoLinkMaster;
  SetTitle(Wx(name_ + LoadResString(570)));
  SetSize(FromDIP(wxSize(760, 560)));
  KeepButtonsWhole();
  StartOpening(refresh);
}

bool CDeviceDlg::Show(bool show) {
  if (show) PrepareFirstShow(*this);
  return wxFrame::Show(show);
}

CDeviceDlg::~CDeviceDlg() {
  // Bus messages are cut off first, because their handler uses the pages and members taken down
  // after this. The open flag is cleared under name_, which kUpdateWindowName keeps in step with a
  // renamed row.
  busListener_.reset();
  work_->Release();
  auto& windows = OpenWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  if (markedOpen_) deps_.globals->DeviceTable.MarkPropertiesWindowClosed(name_);
}

wxButton* CDeviceDlg::Button(int id) const { return dynamic_cast<wxButton*>(FindWindow(id)); }

void CDeviceDlg::ShowButtons(std::initializer_list<int> ids, bool show) {
  for (int id : ids)
    if (wxButton* b = Button(id)) b->Show(show);
  KeepButtonsWhole();
  if (body_) body_->Layout();
}

void CDeviceDlg::KeepButtonsWhole() {
  // Never narrower than the row of buttons shown: a squeezed button has no room for its frame.
  if (!buttonRow_) return;
  // Hidden buttons do not count in CalcMin. With a row of 600, a border of 8 and a frame of 16,
  // the least width is 600 + 2 * 8 + 16 = 632, unless the scaled kMinWidth is larger.
  const int frame = GetSize().x - GetClientSize().x;
  const wxSize least(std::max(FromDIP(kMinWidth), buttonRow_->CalcMin().x + 2 * kRowBorder + frame),
                     FromDIP(kMinHeight));
  SetMinSize(least);
  if (GetSize().x < least.x) SetSize(wxSize(least.x, GetSize().y));
}

void CDeviceDlg::StartOpening(bool refresh) {
  ConsoleGlobals* globals = deps_.globals;
  // The background function gets copies and the globals pointer, not the window, so it does not
  // depend on the window's life; the globals must outlive it. Both functions share result, which
  // the first fills and the second reads.
  const std::string name = name_;
  const bool deviceServer = family_ == Family::kDeviceServer;
  const auto ioLinkGetData = family_ == Family::kIoLinkMaster ? deps_.ioLinkGetData : nullptr;
  auto result = std::make_shared<Opening>();
  work_->Run(
      [globals, name, refresh, deviceServer, ioLinkGetData, result] {
        CUIStruct& table = globals->DeviceTable;
        if (refresh) result->changed = table.RefreshNode(name, 1) != 0;
        result->row = table.GetNode(name);
        if (ioLinkGetData && result->row) result->ioLinkConfigText = ioLinkGetData(name, "/api/config/data");
        if (!deviceServer || !result->row) return;
        const std::string& version = result->row->SoftwareVersion;
        CDeviceServerConfig config(WindowConfigServices(*globals));
        // The protocol test goes first and settles the style whatever else the version text holds.
        // Otherwise one of two words must appear, and the new-style test splits those versions
        // into 3 and 1. A version with neither word leaves style at 0, and the device server gets
        // no software page.
        if (IsProtocolStyleFirmware(version)) {
          result->style = 2;
          config.ReadConfigProtocolStyle(name, result->lines, &result->gaps);
        } else if (Contains(version, "Sarovane") || Contains(version, "Calvorin")) {
          if (IsNewStyleFirmware(version)) {
            result->style = 3;
            config.ReadConfigNewStyle(name, result->lines);
          } else {
            result->style = 1;
            config.ReadConfigOldStyle(name, result->lines);
          }
        }
      },
      [this, result] { FinishOpening(*result); });
}

void CDeviceDlg::FinishOpening(const Opening& result) {
  if (result.changed && deps_.tableChanged) deps_.tableChanged();
  if (result.row) working_ = *result.row;
  reachable_ = working_.IpAddress;
  ioLinkConfigText_ = result.ioLinkConfigText;
  if (family_ == Family::kDeviceServer && result.style != 0) {
    // Fewer lines than the style needs count as no configuration. An old-style read with 3 lines
    // misses its 4, so configStyle_ is not set and the lines are dropped; for styles 2 and 3, two
    // lines are enough.
    const std::size_t needed = result.style == 1 ? 4 : 2;
    if (result.lines.size() >= needed) {
      configStyle_ = result.style;
      (result.style == 2 ? protocolLines_ : settingsLines_) = result.lines;
    }
    // Also a read that brought no section at all says what it missed.
    if (result.style == 2) protocolGaps_ = result.gaps;
  }
  BuildSheet(result);
  ready_ = true;
  confirmReboot_ = 1;
  // Apply and Undo act on the family's own General pages.
  const bool ownPages = family_ == Family::kDeviceServer ? dynamic_cast<CKYGeneralPage*>(generalPage_) != nullptr
                                                         : dynamic_cast<CGeneralPageBase*>(generalPage_) != nullptr;
  if (ownPages) EndWrite();
}

// Every page must come in through here, so that it has the same index in pages_ as among the tabs;
// the page handlers and HelpContext rely on that. Null, as from a factory that is not set, adds
// nothing. The notebook owns the pages, and pages_ just points to them.
void CDeviceDlg::AddPage(PropertyPage* page) {
  if (!page) return;
  sheet_->AddPage(page, page->Caption());
  pages_.push_back(page);
}

// The general page goes in first, at index 0, which kToggleBrowserTab relies on; the software page
// and then the web page follow. A factory that is not set leaves its page out.
void CDeviceDlg::BuildSheet(const Opening&) {
  const FamilyPageFactory& f = deps_.pages;
  switch (family_) {
    case Family::kDeviceServer: {
      const std::vector<std::string>& lines = configStyle_ == 2 ? protocolLines_ : settingsLines_;
      // FinishOpening sets styles 1 and 3 together with at least two stored lines, so lines[0]
      // exists. Style 2 and a failed read pass an empty line.
      const std::string networkLine = (configStyle_ == 1 || configStyle_ == 3) ? lines[0] : std::string();
      if (f.deviceServerGeneral) generalPage_ = f.deviceServerGeneral(sheet_, &working_, networkLine);
      AddPage(generalPage_);
      if (configStyle_ != 0 && f.deviceServerSoftware) {
        const int ports = GetModelPortCount(working_.ModelCode);
        AddPage(f.deviceServerSoftware(sheet_, configStyle_, ports, configStyle_ != 2, lines));
      }
      break;
    }
    case Family::kSwitch:
      if (f.switchGeneral) generalPage_ = f.switchGeneral(sheet_, &working_);
      AddPage(generalPage_);
      break;
    case Family::kIoLinkMaster:
      if (f.ioLinkGeneral) generalPage_ = f.ioLinkGeneral(sheet_, &working_);
      AddPage(generalPage_);
      if (!ioLinkConfigText_.empty() && f.ioLinkSoftware) AddPage(f.ioLinkSoftware(sheet_, ioLinkConfigText_));
      break;
    case Family::kOther:
      if (f.otherGeneral) generalPage_ = f.otherGeneral(sheet_, &working_);
      AddPage(generalPage_);
      break;
  }
  if (!reachable_.empty() && reachable_ != "0.0.0.0") {
    WebPageDeps web;
    web.address = deps_.globals->DeviceTable.GetNodeBaseUrl(name_, true);
    web.openOutside = family_ == Family::kSwitch;
    web.launch = deps_.openOutside;
    web.pins = deps_.pins ? deps_.pins : deps_.globals->PinStore.get();
    web.notices = deps_.tlsNotices ? deps_.tlsNotices : deps_.globals->KeyNotices.get();
    web.boxes = deps_.boxes;
    webPage_ = new CWebControlPage(sheet_, std::move(web));
    AddPage(webPage_);
  }
  waitText_->Hide();
  sheet_->Show();
  FitPages();
  body_->Layout();
  // The first page is activated by hand: AddPage enters a page in pages_ after the notebook has
  // it, so a change event sent in between finds no entry and OnPageChanged passes it over.
  if (!pages_.empty()) pages_[0]->OnSetActive();
}

void CDeviceDlg::FitPages() {
  // The window grows to what its largest page needs, as far as the work area of its display
  // lets it (panels and docks left free), title bar, frame and menu bar counted; and it stands
  // inside that area.
  wxWindow* panel = body_->GetContainingWindow();
  if (!panel) return;
  panel->InvalidateBestSize();
  const wxSize outside = GetSize() - GetClientSize();
  wxSize want = panel->GetBestSize() + outside;
  // Growing comes first and the cut to the work area last, so the area wins. From 760 x 560, pages
  // needing 900 x 1200 on an area of 1920 x 1040 give 900 x 1040.
  want.IncTo(GetSize());
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  want.DecTo(area.GetSize());
  if (want != GetSize()) SetSize(want);
  wxRect at(GetPosition(), want);
  // GetRight() is the last column inside the area, hence the + 1. With columns 0 to 1919 and a
  // width of 900, x = 1500 becomes 1920 - 900 = 1020. The upper bound cannot fall below the lower
  // one, since want was cut to the area before.
  at.x = std::clamp(at.x, area.x, area.GetRight() + 1 - at.width);
  at.y = std::clamp(at.y, area.y, area.GetBottom() + 1 - at.height);
  if (at.GetPosition() != GetPosition()) Move(at.GetPosition());
}

int CDeviceDlg::HelpContext() const {
  if (!sheet_ || !sheet_->IsShown()) return kDefaultHelpContext;
  const int at = sheet_->GetSelection();
  if (at < 0 || at >= static_cast<int>(pages_.size())) return kDefaultHelpContext;
  const int context = pages_[at]->HelpContext(working_);
  return context > 0 ? context : kDefaultHelpContext;
}

// Without pages this is false, so a window closed while it is still opening asks nothing.
bool CDeviceDlg::HasUnappliedChanges() const {
  return std::any_of(pages_.begin(), pages_.end(), [](PropertyPage* p) { return p->HasUnappliedChanges(); });
}

void CDeviceDlg::OnHelp() { OpenHelpTopic(HelpContext(), true, HelpCommand::kContext); }

void CDeviceDlg::OnDocumentation() {
  const AppSettings& settings = deps_.globals->Settings;
  CDocumentationDlg dlg(this, GetProgramPath(kDocsFolder), DocumentationServer(settings.SettingsPath()), deps_.boxes);
  dlg.ShowModal();
}

void CDeviceDlg::FlashTitle() {
  ++flashes_;
  if (IsIconized()) Iconize(false);
  Show();
  Raise();
  // The mark blinks the window's entry in the task bar; it goes again after two blinks.
  SetAttentionMark(this, true);
  // Starting the timer again restarts its time, so a second flash within it prolongs the mark.
  flashTimer_.StartOnce(kFlashMs);
}

void CDeviceDlg::OnRegisteredMessage(RegisteredMessageEvent& event) {
  // Destroy() may delete the window later, so messages can still arrive for one on its way out.
  if (IsBeingDeleted()) return;
  if (event.Is(msg::kHideSaveLoad)) {
    ShowButtons({kLoad, kSave}, false);
  } else if (event.Is(msg::kShowSaveLoad)) {
    ShowButtons({kLoad, kSave}, true);
  } else if (event.Is(msg::kHideApplyUndo)) {
    ShowButtons({kApply, kUndo}, false);
  } else if (event.Is(msg::kShowApplyUndo)) {
    ShowButtons({kApply, kUndo}, true);
  } else if (event.Is(msg::kShowBrowserButtons)) {
    ShowButtons({kUndo, kHelp, kApply}, false);
    ShowButtons({kBack, kForward}, true);
  } else if (event.Is(msg::kShowRegularButtons)) {
    ShowButtons({kUndo, kHelp, kApply}, true);
    ShowButtons({kBack, kForward}, false);
  } else if (event.Is(msg::kToggleBrowserTab)) {
    // Goes back to the general page of a switch or an IO-Link master; the other families ignore
    // the message. The tests make sure that tab 0 is that page before it is selected.
    const bool generalFirst = (family_ == Family::kSwitch || family_ == Family::kIoLinkMaster) &&
                              generalPage_ != nullptr && !pages_.empty() && pages_[0] == generalPage_;
    if (generalFirst && sheet_->GetSelection() != wxNOT_FOUND) sheet_->SetSelection(0);
  } else if (event.Is(msg::kLockUserAccess)) {
    Enable(false);
  } else if (event.Is(msg::kUnlockUserAccess)) {
    Enable(true);
  } else if (event.Is(msg::kFlashWindowTitle)) {
    if (working_.Name == deps_.globals->FlashTargetName || name_ == deps_.globals->FlashTargetName) FlashTitle();
  } else if (event.Is(msg::kUpdateWindowName)) {
    // The row is found by its index, as name_ may be the old name by now. A row that is gone,
    // nameless or unchanged ends the matter. Otherwise the page, the title and both stored names
    // follow, and the destructor later clears the open flag under the new name.
    const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_);
    if (!live || live->Name == name_ || live->Name.empty()) return;
    const std::string renamed = live->Name;
    if (generalPage_) generalPage_->SetNameField(renamed);
    SetTitle(Wx(renamed + LoadResString(570)));
    working_.Name = renamed;
    name_ = renamed;
  }
}

void CDeviceDlg::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // A hooked key that is not skipped goes no further, so Enter and Escape neither press a button
  // nor close the window.
  const bool enterOrEsc = key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_ESCAPE;
  // The device's own web pages keep their keys: Enter submits their forms. An open menu
  // keeps them too: Escape closes it.
  if (enterOrEsc && openMenus_ == 0 && !(webPage_ && webPage_->HoldsFocus())) return;
  event.Skip();
}

void CDeviceDlg::OnPageChanging(wxBookCtrlEvent& event) {
  const int old = event.GetOldSelection();
  if (old >= 0 && old < static_cast<int>(pages_.size())) pages_[old]->OnKillActive();
  event.Skip();
}

void CDeviceDlg::OnPageChanged(wxBookCtrlEvent& event) {
  const int now = event.GetSelection();
  if (now >= 0 && now < static_cast<int>(pages_.size())) pages_[now]->OnSetActive();
  event.Skip();
}

void CDeviceDlg::LogApplicationEvent(const std::string& text) const {
  const AppSettings& s = deps_.globals->Settings;
  if (s.EnableLogging && s.LogApplicationEvents) deps_.globals->EventLog.LogEvent(0, text);
}

void CDeviceDlg::OnCloseWindow(wxCloseEvent& event) {
  // A close that cannot be vetoed asks nothing here and does not wait below.
  if (event.CanVeto() && deps_.globals->Settings.ConfirmOnClosingPropertyWindow && HasUnappliedChanges()) {
    CloseAnswer answer = CloseAnswer::kCancel;
    if (deps_.askClose) {
      answer = deps_.askClose(kCloseQuestion, kCloseTitle);
    } else {
      wxMessageDialog box(this, kCloseQuestion, kCloseTitle, wxYES_NO | wxCANCEL | wxICON_QUESTION);
      const int r = box.ShowModal();
      // Any result but Yes and No, Escape included, counts as cancel and keeps the window open.
      answer = r == wxID_YES ? CloseAnswer::kYes : r == wxID_NO ? CloseAnswer::kNo : CloseAnswer::kCancel;
    }
    if (answer == CloseAnswer::kCancel) {
      event.Veto();
      return;
    }
    // No goes on to the closing steps without applying anything. After Yes the write may still be
    // running, and the veto further down then keeps the window until it ends.
    if (answer == CloseAnswer::kYes) {
      if (deps_.apply) {
        deps_.apply();
      } else {
        OnApplyChanges();
        // The window closes once the write has ended.
        if (applying_) closeAfterWrite_ = true;
      }
    }
  }
  // A write under way ends first: its end decides whether a reboot is pending.
  if (event.CanVeto() && applying_) {
    event.Veto();
    return;
  }
  if (rebootPending_ && confirmReboot_) {
    // Cleared before the call, so a close event that comes in during it does not start the reboot
    // step again.
    confirmReboot_ = 0;
    RebootPendingDevice();
  }
  // The name is taken from the table by index, as the row may bear a newer one than name_; without
  // a row, name_ has to do.
  const auto live = deps_.globals->DeviceTable.GetRow(rowIndex_);
  LogApplicationEvent("Closing device properties window for \"" + (live ? live->Name : name_) + "\"");
  // A forced close does not wait for a running write, whose end then never comes here.
  CloseWaitWindow();
  Destroy();
}

}  // namespace lh::console
