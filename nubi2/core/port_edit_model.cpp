#include "port_edit_model.hpp"

#include <algorithm>
#include <cstdio>

namespace nubi2 {

namespace {
// Latin-1 has no glyph for DEL and the C1 controls (0x7F to 0x9F): they are named as the C0
// controls are, or the terminal and the printout draw boxes of the font's missing glyph.
bool Plain(unsigned char c) { return c >= 0x20 && (c < 0x7F || c > 0x9F); }
}  // namespace

std::string ChunkToText(std::string_view chunk, bool showCrLf, std::size_t* backspacesLeft) {
  std::string out;
  out.reserve(chunk.size());
  std::size_t unmatched = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(chunk[i]);
    if (Plain(c)) {
      // A run of plain characters goes in at once.
      std::size_t end = i + 1;
      while (end < chunk.size() && Plain(static_cast<unsigned char>(chunk[end]))) ++end;
      out.append(chunk.data() + i, end - i);
      i = end - 1;
    } else if (c == '\r') {
      if (showCrLf) out += "<CR>";
    } else if (c == '\b') {
      if (showCrLf)
        out += "<BS>";
      else if (!out.empty())
        out.pop_back();
      else
        ++unmatched;
    } else if (c == '\n') {
      out += showCrLf ? "\n<LF>" : "\n";
    } else {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", c);
      out += name;
    }
  }
  if (backspacesLeft) *backspacesLeft = unmatched;
  return out;
}

std::size_t PortEditModel::LineEnd(std::size_t pos) const {
  std::size_t e = text_.find('\n', pos);
  return e == std::string::npos ? text_.size() : e;
}

std::size_t PortEditModel::LineStart(std::size_t pos) const {
  if (pos == 0) return 0;
  std::size_t s = text_.rfind('\n', pos - 1);
  return s == std::string::npos ? 0 : s + 1;
}

void PortEditModel::Touch(std::size_t from) {
  if (!changed_ || from < changedFrom_) changedFrom_ = from;
  changed_ = true;
}

void PortEditModel::MakeRoom(std::size_t adding) {
  // A full terminal empties itself and carries on.
  if (text_.size() + adding > limit_) Clear();
}

void PortEditModel::Clear() {
  text_.clear();
  caret_ = 0;
  Touch(0);
}

void PortEditModel::Append(std::string_view text) {
  MakeRoom(text.size());
  Touch(text_.size());
  text_.append(text);
  caret_ = text_.size();
}

void PortEditModel::Write(const std::string& text) {
  if (text.empty()) return;
  MakeRoom(text.size());
  std::size_t replace = std::min(text.size(), LineEnd(caret_) - caret_);
  Touch(caret_);
  text_.replace(caret_, replace, text);
  caret_ += text.size();
}

void PortEditModel::Show(std::string_view chunk, const RenderOptions& options) {
  if (chunk.empty()) return;
  if (options.hexDisplay) {
    std::string hex;
    hex.reserve(chunk.size() * 3);
    for (unsigned char c : chunk) {
      char pair[4];
      std::snprintf(pair, sizeof pair, " %02X", c);
      hex += pair;
    }
    Append(hex);
    return;
  }
  if (!options.showCrLf && chunk.find_first_not_of('\r') == std::string_view::npos) {
    if (options.lineFeedOnCr) {
      std::size_t end = LineEnd(caret_);
      if (end == text_.size()) {
        Append("\n");
      } else {
        caret_ = end + 1;
      }
    } else {
      caret_ = LineStart(caret_);
    }
    return;
  }
  std::size_t backspaces = 0;
  std::string text = ChunkToText(chunk, options.showCrLf, &backspaces);
  // Backspaces with nothing of their own chunk to take back step back over the line shown.
  caret_ = std::max(LineStart(caret_), caret_ - std::min(caret_, backspaces));
  Write(text);
}

PortEditModel::Changes PortEditModel::TakeChanges() {
  Changes c{changed_, std::min(changedFrom_, text_.size())};
  changed_ = false;
  changedFrom_ = text_.size();
  return c;
}

}  // namespace nubi2
