/*
 * Draws the model's text by replacing only the part from the first change on, and keeps typed
 * characters out of the control. They go to the onKey hook instead, so text appears only through
 * the model and a Sync after it.
 */
#include "port_edit.hpp"

#include <wx/font.h>

namespace nubi2 {

namespace {
// ISO 8859-1 gives one character per byte, so offsets in the model serve as positions in the
// control.
wxString FromBytes(const std::string& bytes, std::size_t from) {
  return wxString(bytes.data() + from, wxConvISO8859_1, bytes.size() - from);
}
}  // namespace

CPortEdit::CPortEdit(wxWindow* parent, wxWindowID id)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_DONTWRAP | wxVSCROLL | wxHSCROLL | wxTE_NOHIDESEL) {
  SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  Bind(wxEVT_CHAR, &CPortEdit::OnChar, this);
  Bind(wxEVT_KEY_DOWN, &CPortEdit::OnKeyDown, this);
  Bind(wxEVT_CONTEXT_MENU, &CPortEdit::OnContextMenu, this);
}

void CPortEdit::Sync() {
  PortEditModel::Changes c = model_.TakeChanges();
  if (!c.any) return;
  const std::string& text = model_.Text();
  if (c.from == 0) {
    ChangeValue(FromBytes(text, 0));
  } else {
    long last = GetLastPosition();
    // Held to what is drawn: with 100 characters in the control and a change from 120, the model's
    // text is taken from 100 on.
    long from = static_cast<long>(std::min<std::size_t>(c.from, static_cast<std::size_t>(last)));
    Replace(from, last, FromBytes(text, static_cast<std::size_t>(from)));
  }
  long caret = static_cast<long>(model_.InsertionPoint());
  SetInsertionPoint(caret);
  ShowPosition(caret);
}

void CPortEdit::ClearScreen() {
  model_.Clear();
  Sync();
}

void CPortEdit::OnChar(wxKeyEvent& event) {
  int code = event.GetKeyCode();
  if (code == WXK_DELETE) return;
  if (code >= 0 && code < 256) {
    if (onKey) onKey(event);
    return;
  }
  event.Skip();  // cursor keys, paging
}

void CPortEdit::OnKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_DELETE) return;
  event.Skip();
}

void CPortEdit::OnContextMenu(wxContextMenuEvent& event) {
  if (onContextMenu) onContextMenu(event.GetPosition());
}

}  // namespace nubi2
