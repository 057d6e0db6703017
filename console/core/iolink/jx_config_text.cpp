#include "core/iolink/jx_config_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace lh::console {
namespace {

constexpr std::uint64_t kMaxCode = std::numeric_limits<std::uint64_t>::max();

// Level arithmetic of the reader; codes of items nested deeper than 19 levels stop growing
// (their depth is kept apart, so they still stay out of the tree).
std::uint64_t Down(std::uint64_t level) { return level > (kMaxCode - 1) / 10 ? kMaxCode : level * 10 + 1; }
std::uint64_t Up(std::uint64_t level) { return level == kMaxCode ? level : level / 10 + 1; }
std::uint64_t Next(std::uint64_t level) { return level == kMaxCode ? level : level + 1; }

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Hex4(std::string_view s, std::size_t pos, std::uint32_t* out) {
  if (s.size() < pos + 4) return false;
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const int c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return false;
    v = v * 16 + static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  *out = v;
  return true;
}

// The text between the quotation marks, escapes decoded; an escape it does not know stays as
// written.
std::string Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple) {
      out += simple;
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    if (e == 'u' && Hex4(raw, i + 2, &cp)) {
      std::size_t used = 6;
      std::uint32_t low = 0;
      if (cp >= 0xD800 && cp < 0xDC00 && raw.size() >= i + 12 && raw[i + 6] == '\\' && raw[i + 7] == 'u' &&
          Hex4(raw, i + 8, &low) && low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        used = 12;
      }
      if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
      AppendUtf8(out, cp);
      i += used - 1;
      continue;
    }
    out += raw[i];
  }
  return out;
}

// Length of a JSON number starting at pos (a sign, digits, a fraction, an exponent), 0 when
// none starts there.
std::size_t NumberLength(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits) return 0;
  if (i + 1 < s.size() && s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
    i += 2;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t expDigits = j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j > expDigits) i = j;
  }
  return i - pos;
}

struct Frame {
  bool array = false;
  int element = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The items; none, and *error set, when the text is beyond the limits.
  std::vector<JxConfigItem> Read(std::string* error) {
    std::size_t pos = 0;
    while (pos < text_.size() && error_.empty()) pos = Step(pos);
    if (!error_.empty()) {
      *error = std::move(error_);
      return {};
    }
    if (awaiting_) SetValue("", 0, JxConfigItem::kNoSpan, JxConfigItem::kNoSpan);
    return std::move(items_);
  }

 private:
  bool InArray() const { return !frames_.empty() && frames_.back().array; }
  int Depth() const { return static_cast<int>(frames_.size()); }

  void AddItem(std::string name) {
    if (items_.size() >= kJxMaxItems) {
      error_ = "More than " + std::to_string(kJxMaxItems) + " items";
      return;
    }
    JxConfigItem item;
    item.level = level_;
    item.depth = Depth();
    item.name = std::move(name);
    items_.push_back(std::move(item));
    level_ = Next(level_);
  }

  void AddElement() {
    char name[24];
    std::snprintf(name, sizeof name, "[%d]", frames_.back().element);
    if (frames_.back().element < std::numeric_limits<int>::max()) ++frames_.back().element;
    AddItem(name);
  }

  void SetValue(std::string value, unsigned kind, std::size_t begin, std::size_t end) {
    if (!error_.empty()) return;
    JxConfigItem& item = items_.back();
    item.value = std::move(value);
    item.kind = kind;
    item.valueBegin = begin;
    item.valueEnd = end;
    awaiting_ = false;
  }

  // A value read at [begin, end): the pending key's, or a new element's in an array. A value
  // that belongs to nothing (outside the form) is dropped.
  void Value(std::string value, unsigned kind, std::size_t begin, std::size_t end) {
    if (frames_.empty()) return;
    if (InArray() && !awaiting_) {
      AddElement();
      SetValue(std::move(value), kind, begin, end);
    } else if (awaiting_) {
      SetValue(std::move(value), kind, begin, end);
    }
  }

  // A container opens: it is an element of the enclosing array, or the pending key's value.
  void Open(bool array) {
    if (Depth() >= kJxMaxDepth) {
      error_ = "Nested deeper than " + std::to_string(kJxMaxDepth) + " levels";
      return;
    }
    if (InArray() && !awaiting_) {
      AddElement();
    } else if (awaiting_) {
      SetValue("", 0, JxConfigItem::kNoSpan, JxConfigItem::kNoSpan);
    }
    frames_.push_back(Frame{array, 1});
    level_ = Down(level_);
  }

  void Close(bool array) {
    if (awaiting_) SetValue("", 0, JxConfigItem::kNoSpan, JxConfigItem::kNoSpan);
    level_ = Up(level_);
    if (!frames_.empty() && frames_.back().array == array) frames_.pop_back();
  }

  std::size_t Step(std::size_t pos) {
    const char c = text_[pos];
    if (c == '/' && pos + 1 < text_.size() && text_[pos + 1] == '/') {
      const std::size_t lf = text_.find('\n', pos);
      return lf == std::string_view::npos ? text_.size() : lf + 1;
    }
    switch (c) {
      case '[': Open(true); return pos + 1;
      case ']': Close(true); return pos + 1;
      case '{': Open(false); return pos + 1;
      case '}': Close(false); return pos + 1;
      case '"': return Quoted(pos);
      default: break;
    }
    if (const std::size_t n = NumberLength(text_, pos)) {
      Value(std::string(text_.substr(pos, n)), 1, pos, pos + n);
      return pos + n;
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (StartsWithNoCase(text_, pos, word)) {
        Value(std::string(text_.substr(pos, word.size())), 1, pos, pos + word.size());
        return pos + word.size();
      }
    }
    return pos + 1;
  }

  std::size_t Quoted(std::size_t pos) {
    std::size_t close = pos + 1;
    while (close < text_.size() && text_[close] != '"') close += text_[close] == '\\' ? 2 : 1;
    // A text that never closes runs to the end: nothing after its mark is read as items, so a
    // value written in before it cannot pair with it.
    if (close >= text_.size()) return text_.size();
    std::string content = Unescape(text_.substr(pos + 1, close - pos - 1));
    std::size_t after = close + 1;
    while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
    if (frames_.empty()) return close + 1;  // outside the configuration's braces
    // Where a value is due (after a key, or in an array) a text is that value even when a colon
    // follows, so a value written in place never turns into a key.
    const bool valueDue = awaiting_ || InArray();
    if (!valueDue && after < text_.size() && text_[after] == ':') {
      AddItem(std::move(content));
      awaiting_ = true;
      return after + 1;
    }
    Value(std::move(content), 0, pos, close + 1);
    return close + 1;
  }

  std::string_view text_;
  std::vector<JxConfigItem> items_;
  std::vector<Frame> frames_;
  std::uint64_t level_ = 1;
  bool awaiting_ = false;  // the last item is a key whose value has not come yet
  std::string error_;      // set once a limit is passed: reading stops there
};

bool JoinsBareValue(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

bool IsBareLiteral(std::string_view value) {
  if (!value.empty() && NumberLength(value, 0) == value.size()) return true;
  for (std::string_view word : {"true", "false", "null"}) {
    if (value.size() == word.size() && StartsWithNoCase(value, 0, word)) return true;
  }
  return false;
}

}  // namespace

std::string JxEncodeValue(std::string_view value, unsigned kind) {
  if (kind == 1 && IsBareLiteral(value)) return std::string(value);
  std::string out = "\"";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

JxConfigText::JxConfigText(std::string text) : source_(std::move(text)) {
  items_ = Reader(source_).Read(&error_);
  read_.reserve(items_.size());
  for (const auto& item : items_) read_.push_back(item.value);
}

bool JxConfigText::SetValue(std::size_t index, std::string value) {
  if (index >= items_.size() || items_[index].valueBegin == JxConfigItem::kNoSpan) return false;
  items_[index].value = std::move(value);
  return true;
}

bool JxConfigText::Modified() const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].value != read_[i]) return true;
  }
  return false;
}

void JxConfigText::Reset() {
  for (std::size_t i = 0; i < items_.size(); ++i) items_[i].value = read_[i];
}

std::string JxConfigText::BuildConfigText() const {
  std::string out;
  std::size_t copied = 0;
  // Spans are in text order, one per item at most, so one pass splices every change.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const JxConfigItem& item = items_[i];
    if (item.value == read_[i] || item.valueBegin == JxConfigItem::kNoSpan) continue;
    out.append(source_, copied, item.valueBegin - copied);
    // A value read quoted stays quoted; one read bare stays bare when it still can be.
    const bool wasQuoted = source_[item.valueBegin] == '"';
    const std::string encoded = JxEncodeValue(item.value, wasQuoted ? 0 : item.kind);
    const bool bare = encoded.front() != '"';
    // A bare value written against a digit, a letter or a sign would read as one with it.
    if (bare && !out.empty() && JoinsBareValue(out.back())) out += ' ';
    out += encoded;
    if (bare && item.valueEnd < source_.size() && JoinsBareValue(source_[item.valueEnd])) out += ' ';
    copied = item.valueEnd;
  }
  out.append(source_, copied, std::string::npos);
  return out;
}

}  // namespace lh::console
