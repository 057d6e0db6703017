// Message boxes of the port monitor go through one hook, so tests can answer them.
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

namespace lh::vexo2 {

using MessageBoxHook = std::function<int(const wxString& text, const wxString& title, long style)>;
// Empty: wxMessageBox.
MessageBoxHook& MessageBoxOverride();
int VexoMessageBox(const wxString& text, const wxString& title, long style, wxWindow* parent = nullptr);

inline constexpr const char* kWarningTitle = "Vexo2 - Warning ...";
inline constexpr const char* kWarningTitleShort = "Vexo2 - Warning...";

}  // namespace lh::vexo2
