// The main window's status bar: six panes, and a tooltip that names the pane under the
// mouse pointer.
#pragma once

#include "core/base/core_services.hpp"

#include <wx/statusbr.h>

#include <array>
#include <string>

namespace lh::console {

// Pane identifiers; each is also the string resource of the pane's initial text.
inline constexpr int kPaneMessages = 193;       // what the running operation is doing
inline constexpr int kPaneCurrentItem = 189;    // current folder or item
inline constexpr int kPaneDeviceCount = 190;    // rows in the device list
inline constexpr int kPaneSelectedCount = 191;  // selected rows
inline constexpr int kPaneState = 192;          // "Ready ", "Busy", "Polling ..."

// Left to right; 0 is the framework's prompt pane.
inline constexpr std::array<int, 6> kStatusIndicators = {
    0, kPaneMessages, kPaneCurrentItem, kPaneDeviceCount, kPaneSelectedCount, kPaneState};

class CLHStatusBar : public wxStatusBar {
 public:
  // Failing to set up the tooltip is told through `boxes` (when given); the bar works without.
  CLHStatusBar(wxWindow* parent, MessageBoxService* boxes, wxWindowID id = wxID_ANY);

  // Pane index of an identifier; -1 when the bar has no such pane.
  static int PaneIndex(int identifier);
  // The tooltip text of a pane index: the table's text, or the pane's own text for the prompt
  // pane and any pane beyond the sixth.
  wxString TooltipForPane(int index) const;
  // Pane whose rectangle holds the client point, or -1.
  int PaneAt(const wxPoint& point) const;

  // Sets the text of the pane with this identifier and its width: 7 pixels a character,
  // 1 pixel when the text is empty, wider when the bar's font needs more room to show the
  // text whole. Main thread only.
  void SetPaneText(int identifier, const std::string& text);
  std::string PaneText(int identifier) const;
  int PaneWidth(int identifier) const;

  // Called for every pointer position over the bar; changes the tip only when its text
  // differs, so an unchanged tip does not flicker.
  void UpdateTooltip(const wxPoint& clientPoint);
  wxString CurrentTooltip() const;

 private:
  void OnMotion(wxMouseEvent& event);
  int WidthFor(const std::string& text) const;

  std::array<int, kStatusIndicators.size()> widths_{};
};

// The width of a pane without text: the rule's 1 pixel leaves the toolkit a frame of
// negative size to draw, so an empty pane keeps room for its borders.
inline constexpr int kEmptyPaneWidth = 8;

// Width of a pane for its text: 7 pixels a character, kEmptyPaneWidth for no text.
int StatusPaneWidth(const std::string& text);

}  // namespace lh::console
