// An IO-Link master's configuration text ("/api/config/data", or a .dc file's body) as the
// items of the Software Settings tree, and back. The master's text is JSON-like: objects,
// arrays of objects, quoted keys and values, numbers, true/false and "//" comment lines.
//
// Each item is a key, an array element or a bare value's slot. Its level code tells its depth
// by its number of decimal digits (10-99 depth 1, 100-999 depth 2, ...); a nested container's
// items start at ten times the code after its key, plus one.
//
// Writing back splices edited values into the text that was read, so a text read and written
// without edits comes back byte for byte, comments and layout included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

struct JxConfigItem {
  static constexpr std::size_t kNoSpan = static_cast<std::size_t>(-1);
  std::uint64_t level = 0;  // level code
  int depth = 0;            // 1 at the top object's members
  unsigned kind = 0;        // 0 a quoted text or a container, 1 a number, true, false or null
  std::string name;         // key, or "[n]" for the n-th element of an array
  std::string value;        // decoded; empty for containers
  // Where the value stands in the text read (quotes included); kNoSpan for containers.
  std::size_t valueBegin = kNoSpan;
  std::size_t valueEnd = kNoSpan;
};

// What a text may hold before it is refused: a master's configuration has a few thousand
// items a few levels deep; every item costs some hundred bytes of memory.
inline constexpr std::size_t kJxMaxItems = 100000;
inline constexpr int kJxMaxDepth = 64;

class JxConfigText {
 public:
  JxConfigText() = default;
  // A text with more than kJxMaxItems items or nested deeper than kJxMaxDepth is refused: it
  // has no items and Error() says why; it is still written back as it was read.
  explicit JxConfigText(std::string text);

  const std::string& Source() const { return source_; }
  const std::vector<JxConfigItem>& Items() const { return items_; }
  // Why the text was refused; empty when it was read.
  const std::string& Error() const { return error_; }

  // False (nothing changed) when the item holds no value of its own (a container).
  bool SetValue(std::size_t index, std::string value);
  // Any value differs from the one read.
  bool Modified() const;
  // Every value back to the one read.
  void Reset();
  // The text read with the changed values written in: the read text itself when nothing changed.
  std::string BuildConfigText() const;

 private:
  std::string source_;
  std::vector<JxConfigItem> items_;
  std::vector<std::string> read_;  // values as read, one per item
  std::string error_;
};

// Depth of the deepest items shown in the tree; deeper ones stay in the text.
inline constexpr int kJxShownDepth = 4;

// A value written back: bare when kind 1 and the value is a number, true, false or null, else
// quoted with JSON escapes. (Splicing a bare value in, BuildConfigText keeps it apart from the
// characters around it.)
std::string JxEncodeValue(std::string_view value, unsigned kind);

}  // namespace lh::console
