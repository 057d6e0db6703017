/*
 * Keeps a status bar whose panes are addressed by identifier and sized to their text. PaneIndex
 * turns an identifier into a position, and widths_ holds the width of every pane, because the
 * control takes them as one complete array. Separately, mouse movement is hit-tested to a pane,
 * whose text from the tooltip table replaces the bar's single tip.
 */
#include "mainwindow/status_bar.hpp"

#include "core/base/string_table.hpp"

#include <wx/tooltip.h>

#include <algorithm>

namespace lh::console {
namespace {

// Indexed by pane position; slot 0 is a filler, since TooltipForPane uses the table from 1 on.
constexpr int kTooltipStrings[] = {0, 627, 629, 630, 631, 632};

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

int StatusPaneWidth(const std::string& text) {
  // Counts after decoding, so a two-byte UTF-8 letter adds 7 pixels, not 14.
  return text.empty() ? kEmptyPaneWidth : static_cast<int>(wxString::FromUTF8(text).length()) * 7;
}

CLHStatusBar::CLHStatusBar(wxWindow* parent, MessageBoxService* boxes, wxWindowID id)
    : wxStatusBar(parent, id, wxSTB_SIZEGRIP | wxFULL_REPAINT_ON_RESIZE) {
  SetFieldsCount(static_cast<int>(kStatusIndicators.size()));
  // A negative width makes the prompt pane stretch over the space that the fixed panes leave.
  widths_[0] = -1;
  for (std::size_t i = 1; i < kStatusIndicators.size(); ++i) {
    const std::string text = LoadResString(kStatusIndicators[i]);
    widths_[i] = WidthFor(text);
    SetStatusText(Wx(text), static_cast<int>(i));
  }
  SetStatusWidths(static_cast<int>(widths_.size()), widths_.data());

  SetToolTip("Tool tip for status bar");
  if (GetToolTip() == nullptr && boxes != nullptr) {
    boxes->ShowMessageBox(LoadResString(str::kNoStatusBarTip), LoadResString(str::kAppTitle), BoxIcon::kWarning);
  }
  // The tip shows whether or not the window is active.
  wxToolTip::Enable(true);
  Bind(wxEVT_MOTION, &CLHStatusBar::OnMotion, this);
}

int CLHStatusBar::WidthFor(const std::string& text) const {
  const int byCharacters = StatusPaneWidth(text);
  if (text.empty()) return byCharacters;
  // The rule was made for a narrower font; a text is never cut by its own pane.
  constexpr int kPanePadding = 8;
  // A four-letter text gets 28 by the rule; if the font needs 30 pixels, the pane becomes 30 + 16
  // = 46 wide.
  return std::max(byCharacters, GetTextExtent(Wx(text)).x + 2 * kPanePadding);
}

int CLHStatusBar::PaneIndex(int identifier) {
  // Starts past the prompt pane, so identifier 0 yields -1 and SetPaneText can't overwrite the
  // stretching width.
  for (std::size_t i = 1; i < kStatusIndicators.size(); ++i) {
    if (kStatusIndicators[i] == identifier) return static_cast<int>(i);
  }
  return -1;
}

wxString CLHStatusBar::TooltipForPane(int index) const {
  if (index > 0 && index < static_cast<int>(std::size(kTooltipStrings))) {
    return Wx(LoadResString(kTooltipStrings[index]));
  }
  return index >= 0 && index < GetFieldsCount() ? GetStatusText(index) : wxString();
}

int CLHStatusBar::PaneAt(const wxPoint& point) const {
  for (int i = 0; i < GetFieldsCount(); ++i) {
    wxRect rect;
    if (GetFieldRect(i, rect) && rect.Contains(point)) return i;
  }
  return -1;
}

void CLHStatusBar::SetPaneText(int identifier, const std::string& text) {
  const int index = PaneIndex(identifier);
  if (index < 0) return;
  widths_[index] = WidthFor(text);
  SetStatusWidths(static_cast<int>(widths_.size()), widths_.data());
  SetStatusText(Wx(text), index);
}

std::string CLHStatusBar::PaneText(int identifier) const {
  const int index = PaneIndex(identifier);
  return index < 0 ? std::string() : GetStatusText(index).utf8_string();
}

int CLHStatusBar::PaneWidth(int identifier) const {
  const int index = PaneIndex(identifier);
  return index < 0 ? 0 : widths_[index];
}

void CLHStatusBar::UpdateTooltip(const wxPoint& clientPoint) {
  const int index = PaneAt(clientPoint);
  // Between panes the last tip stays as it was.
  if (index < 0) return;
  const wxString text = TooltipForPane(index);
  if (text != CurrentTooltip()) SetToolTip(text);
}

wxString CLHStatusBar::CurrentTooltip() const {
  const wxToolTip* tip = GetToolTip();
  return tip ? tip->GetTip() : wxString();
}

void CLHStatusBar::OnMotion(wxMouseEvent& event) {
  UpdateTooltip(event.GetPosition());
  event.Skip();
}

}  // namespace lh::console
