// The terminal's text and how received chunks are drawn into it: hex or text, control
// characters as names or acted on, typewriter overwrite at the insertion point, a lone CR
// moving the insertion point. Characters are bytes (Latin-1); '\n' is the line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nubi2 {

struct RenderOptions {
  bool hexDisplay = false;
  bool showCrLf = false;      // "Show &CR/LF/BS"
  bool lineFeedOnCr = false;  // "Send line ends with line feeds"
};

// What a chunk turns into before it is written (not for hex display or a lone CR).
std::string ChunkToText(std::string_view chunk, bool showCrLf, std::size_t* backspacesLeft = nullptr);

class PortEditModel {
 public:
  static constexpr std::size_t kTextLimit = 102400;

  explicit PortEditModel(std::size_t limit = kTextLimit) : limit_(limit) {}

  void Show(std::string_view chunk, const RenderOptions& options);
  void Append(std::string_view text);  // at the end, as the line-event names are
  void Clear();

  const std::string& Text() const { return text_; }
  std::size_t InsertionPoint() const { return caret_; }

  // Changes since the last TakeChanges: the text from `from` on is new (from == 0 after a
  // clear); a view copies Text().substr(from) over its own text from that position.
  struct Changes {
    bool any = false;
    std::size_t from = 0;
  };
  Changes TakeChanges();

 private:
  void Write(const std::string& text);
  void MakeRoom(std::size_t adding);
  void Touch(std::size_t from);
  std::size_t LineEnd(std::size_t pos) const;
  std::size_t LineStart(std::size_t pos) const;

  std::size_t limit_;
  std::string text_;
  std::size_t caret_ = 0;
  bool changed_ = false;
  std::size_t changedFrom_ = 0;
};

}  // namespace nubi2
