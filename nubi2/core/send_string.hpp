// The send-string dialog's text made bytes, and its saved list of strings (one a line).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubi2 {

// What one send carries to the port at most.
constexpr std::size_t kMaxSendString = 256;

enum class SendStringError { None, InvalidHex, TooLong };

// HEX: two hexadecimal digits a byte (an odd last digit is ignored); ASCII: the text itself.
SendStringError SendStringBytes(std::string_view text, bool hex, std::string& bytes);

// The saved strings, one a line; a missing file gives none.
std::vector<std::string> LoadSavedStrings(const std::string& path);
// Writes every string followed by "\n" into a temporary file beside path and renames it into
// place, so a failed write leaves the old list whole.
bool SaveSavedStrings(const std::string& path, const std::vector<std::string>& strings);

}  // namespace nubi2
