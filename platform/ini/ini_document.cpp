#include "ini/ini_document.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lh::ini {
namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A hash that ignores ASCII case (it folds a few other pairs too, which only costs a search):
// cheap enough to take every key of a large section.
std::uint64_t HashNoCase(std::string_view s) {
  const auto load = [](const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v | 0x2020202020202020ull;
  };
  // Every byte of a name moves every bit of the result: names that differ only in their
  // last digit, as the log's keys do, must not share their low bits.
  const auto mix = [](std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  };
  const std::size_t n = s.size();
  std::uint64_t h = mix(n ^ load(s.data(), std::min<std::size_t>(n, 8)));
  for (std::size_t i = 8; i < n; i += 8) h = mix(h ^ load(s.data() + i, std::min<std::size_t>(n - i, 8)));
  return h;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::size_t SectionRead::ByteCount() const {
  std::size_t n = 1;
  for (const auto& e : entries) n += e.size() + 1;
  return n;
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document::Kind Document::Split(std::string_view raw, bool first, std::string_view* name, std::string_view* value) {
  if (first && raw.substr(0, kUtf8Bom.size()) == kUtf8Bom) raw.remove_prefix(kUtf8Bom.size());
  const std::string_view t = Trim(raw);
  if (t.empty()) return Kind::kBlank;
  if (t.front() == '[') {
    std::string_view inside = t.substr(1);
    const auto close = inside.find(']');
    if (close != std::string_view::npos) inside = inside.substr(0, close);
    if (name) *name = Trim(inside);
    return Kind::kSection;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) {
    if (name) *name = t;
    return Kind::kOther;
  }
  if (name) *name = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return Kind::kEntry;
}

Document::Line Document::Shape(std::string_view raw, bool first) {
  Line shape;
  if (first && raw.substr(0, kUtf8Bom.size()) == kUtf8Bom) raw.remove_prefix(kUtf8Bom.size());
  std::size_t i = 0;
  while (i < raw.size() && IsBlank(raw[i])) ++i;
  if (i == raw.size()) return shape;
  if (raw[i] == '[') {
    shape.kind = static_cast<std::uint64_t>(Kind::kSection);
    return shape;
  }
  const void* eq = std::memchr(raw.data() + i, '=', raw.size() - i);
  if (eq == nullptr) {
    shape.kind = static_cast<std::uint64_t>(Kind::kOther);
    return shape;
  }
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(eq) - raw.data());
  while (end > i && IsBlank(raw[end - 1])) --end;
  shape.kind = static_cast<std::uint64_t>(Kind::kEntry);
  shape.keySize = std::min(end - i, kLongKey);
  return shape;
}

bool Document::HasKey(const Line& l, std::string_view key) const {
  if (l.keySize != std::min(key.size(), kLongKey)) return false;
  if (l.keySize == kLongKey) {
    std::string_view name;
    Split(Raw(l), false, &name, nullptr);
    return EqualsNoCase(name, key);
  }
  // A key of that length begins at the line's first non-blank, and the line goes on past it.
  const std::string_view bytes = Bytes(l);
  std::size_t i = 0;
  while (IsBlank(bytes[i])) ++i;
  return EqualsNoCase(bytes.substr(i, key.size()), key);
}

std::string_view Document::Bytes(const Line& l) const {
  const std::string_view text = l.start < text_.size() ? std::string_view(text_) : std::string_view(added_);
  const std::size_t at = l.start < text_.size() ? l.start : l.start - text_.size();
  return text.substr(at, l.size);
}

std::string_view Document::Eol(const Line& l) const {
  const std::string_view b = Bytes(l);
  if (b.empty() || b.back() != '\n') return {};
  return b.substr(b.size() - (b.size() >= 2 && b[b.size() - 2] == '\r' ? 2 : 1));
}

std::string_view Document::Raw(const Line& l) const {
  const std::string_view b = Bytes(l);
  return b.substr(0, b.size() - Eol(l).size());
}

std::string_view Document::Name(std::size_t index) const {
  std::string_view name;
  Split(Raw(lines_[index]), index == 0, &name, nullptr);
  return name;
}

std::string_view Document::Value(std::size_t index) const {
  std::string_view value;
  Split(Raw(lines_[index]), index == 0, nullptr, &value);
  return value;
}

Document Document::Parse(std::string text) {
  if (text.size() > kMaxBytes) throw std::length_error("profile text larger than the document can hold");
  Document doc;
  doc.text_ = std::move(text);
  const char* data = doc.text_.data();
  const std::size_t size = doc.text_.size();
  doc.bytes_ = size;
  // Each line in turn: where it starts, its length with its ending, and its kind.
  // A run of blank lines is one entry of lines_, so that a file of them costs no more than its
  // bytes; a first walk counts the entries, so that lines_ takes no room it does not use.
  const auto walk = [&](auto&& take) {
    bool lastBlank = false;
    std::size_t pos = 0;
    while (pos < size) {
      // Empty lines, the bulk of a padded file, without a search each.
      std::size_t end = pos;
      while (end < size && data[end] == '\n') ++end;
      if (end > pos) {
        take(pos, end - pos, Line(), lastBlank);
        lastBlank = true;
        pos = end;
        continue;
      }
      const void* hit = std::memchr(data + pos, '\n', size - pos);
      end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1 : size;
      std::string_view raw(data + pos, end - pos);
      if (hit) raw.remove_suffix(raw.size() >= 2 && raw[raw.size() - 2] == '\r' ? 2 : 1);
      const Line shape = Shape(raw, pos == 0);
      const bool blank = shape.kindOf() == Kind::kBlank;
      take(pos, end - pos, shape, lastBlank && blank);
      lastBlank = blank;
      pos = end;
    }
  };
  std::size_t entries = 0;
  walk([&](std::size_t, std::size_t, Line, bool joins) { entries += joins ? 0 : 1; });
  doc.lines_.reserve(entries);
  walk([&](std::size_t start, std::size_t length, Line line, bool joins) {
    if (joins) {
      doc.lines_.back().size += length;
      return;
    }
    line.start = start;
    line.size = length;
    doc.lines_.push_back(line);
  });
  const auto firstEnd = doc.text_.find('\n');
  if (firstEnd != std::string::npos && firstEnd > 0 && doc.text_[firstEnd - 1] == '\r') doc.newline_ = "\r\n";
  return doc;
}

Document::Line Document::OwnLine(std::string_view body, std::string_view eol, Line shape) {
  Line line = shape;
  line.start = text_.size() + added_.size();
  line.size = body.size() + eol.size();
  // The ending may be a view of added_, which moves as it grows; the body is copied before.
  const std::string_view ending = eol.size() == 2 ? "\r\n" : eol.empty() ? "" : "\n";
  added_.append(body).append(ending);
  ++written_;
  return line;
}

bool Document::HasRoomFor(std::string_view section, std::string_view key, std::string_view value) const {
  // At most a header, an entry, and a copy of the last line given its missing ending.
  const std::size_t last = lines_.empty() ? 0 : lines_.back().size;
  const std::size_t most = last + section.size() + key.size() + value.size() + 8;
  return text_.size() + added_.size() <= kMaxBytes && most <= kMaxBytes - text_.size() - added_.size();
}

std::size_t Document::FindSection(std::string_view section) const {
  const std::string_view want = Trim(section);
  if (want.empty()) return std::string_view::npos;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kindOf() == Kind::kSection && EqualsNoCase(Name(i), want)) return i;
  }
  return std::string_view::npos;
}

std::size_t Document::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kindOf() != Kind::kSection) ++i;
  return i;
}

std::size_t Document::FindKey(std::size_t header, std::string_view key, std::size_t* end,
                              std::size_t* lastNonBlank) const {
  const std::string_view want = Trim(key);
  std::size_t last = header;
  std::size_t i = header + 1;
  const std::size_t wantSize = std::min(want.size(), kLongKey);
  const std::size_t count = lines_.size();
  for (; i < count; ++i) {
    const Line l = lines_[i];
    const Kind kind = l.kindOf();
    if (kind == Kind::kSection) break;
    if (kind == Kind::kBlank) continue;
    last = i;
    // Most keys differ in length, and their text is not read.
    if (kind == Kind::kEntry && l.keySize == wantSize && HasKey(l, want)) return i;
  }
  if (end) *end = i;
  if (lastNonBlank) *lastNonBlank = last;
  return std::string_view::npos;
}

ValueRead Document::GetValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                             std::size_t maxChars) const {
  ValueRead r;
  std::string_view value = defaultValue;
  const std::size_t header = Trim(key).empty() ? std::string_view::npos : FindSection(section);
  if (header != std::string_view::npos) {
    const std::size_t k = FindKey(header, key);
    if (k != std::string_view::npos) {
      r.found = true;
      value = Value(k);
    }
  }
  if (value.size() > maxChars) {
    value = value.substr(0, maxChars);
    r.truncated = true;
  }
  r.value.assign(value);
  return r;
}

SectionRead Document::GetSection(std::string_view section, std::size_t maxBytes) const {
  SectionRead r;
  const std::size_t header = FindSection(section);
  if (header == std::string_view::npos) return r;
  r.found = true;
  // Room for the final zero that ends the list.
  std::size_t used = 1;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    // A run of blank lines is no single line to split.
    const Kind kind = lines_[i].kindOf();
    if (kind != Kind::kEntry && kind != Kind::kOther) continue;
    std::string_view name, value;
    Split(Raw(lines_[i]), false, &name, &value);
    std::string entry;
    if (kind == Kind::kEntry) {
      entry.reserve(name.size() + 1 + value.size());
      entry.append(name).append("=").append(value);
    } else {
      entry.assign(name);
    }
    if (used + entry.size() + 1 > maxBytes) {
      r.truncated = true;
      break;
    }
    used += entry.size() + 1;
    r.entries.push_back(std::move(entry));
  }
  return r;
}

void Document::ForEachEntry(std::string_view section,
                            const std::function<void(std::string_view key, std::string_view value)>& fn) const {
  const std::size_t header = FindSection(section);
  if (header == std::string_view::npos) return;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kindOf() != Kind::kEntry) continue;
    std::string_view key, value;
    Split(Raw(lines_[i]), false, &key, &value);
    fn(key, value);
  }
}

void Document::ForEachLine(const std::function<void(std::string_view section)>& onSection,
                           const std::function<void(std::string_view key, std::string_view value)>& onEntry) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Kind kind = lines_[i].kindOf();
    if (kind != Kind::kSection && kind != Kind::kEntry) continue;
    std::string_view name, value;
    Split(Raw(lines_[i]), i == 0, &name, &value);
    if (kind == Kind::kSection)
      onSection(name);
    else
      onEntry(name, value);
  }
}

bool Document::HasSection(std::string_view section) const { return FindSection(section) != std::string_view::npos; }

bool Document::IsValidSectionName(std::string_view section) {
  const std::string_view t = Trim(section);
  return !t.empty() && !HasLineBreak(section) && t.find(']') == std::string_view::npos;
}

bool Document::IsValidKeyName(std::string_view key) {
  const std::string_view t = Trim(key);
  // A key starting with "[" would read back as a section header.
  return !t.empty() && !HasLineBreak(key) && t.find('=') == std::string_view::npos && t.front() != '[';
}

bool Document::IsValidValue(std::string_view value) { return !HasLineBreak(value); }

void Document::EnsureLineEnding(std::size_t index) {
  if (index < lines_.size() && Eol(lines_[index]).empty()) {
    // The copy is the same line (or run of blank lines) with an ending: of the same shape.
    ReplaceLine(index, OwnLine(Raw(lines_[index]), newline_, lines_[index]));
  }
}

void Document::ReplaceLine(std::size_t index, Line line) {
  bytes_ = bytes_ - lines_[index].size + line.size;
  lines_[index] = line;
}

void Document::InsertLine(std::size_t index, Line line) {
  bytes_ += line.size;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), line);
}

EditStatus Document::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  return SetValue(section, key, value, nullptr);
}

EditStatus Document::SetValue(std::string_view section, std::string_view key, std::string_view value,
                              std::size_t* scanned) {
  if (!IsValidSectionName(section) || !IsValidKeyName(key) || !IsValidValue(value) ||
      !HasRoomFor(section, key, value)) {
    return EditStatus::kInvalidArgument;
  }
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  modified_ = true;
  const std::size_t header = FindSection(sectionName);
  if (header == std::string_view::npos) {
    if (!lines_.empty()) EnsureLineEnding(lines_.size() - 1);
    std::string head;
    head.append("[").append(sectionName).append("]");
    InsertLine(lines_.size(), OwnLine(head, newline_, Shape(head, false)));
    std::string entry;
    entry.append(keyName).append("=").append(value);
    InsertLine(lines_.size(), OwnLine(entry, newline_, Shape(entry, false)));
    return EditStatus::kOk;
  }
  std::size_t last = header;
  std::size_t end = header;
  const std::size_t k = FindKey(header, keyName, &end, &last);
  if (scanned) *scanned = (k != std::string_view::npos ? k : end) - header;
  if (k != std::string_view::npos) {
    // Keep the key as the file spells it; only the value changes.
    std::string entry;
    entry.append(Name(k)).append("=").append(value);
    ReplaceLine(k, OwnLine(entry, Eol(lines_[k]), Shape(entry, false)));
    return EditStatus::kOk;
  }
  EnsureLineEnding(last);
  std::string entry;
  entry.append(keyName).append("=").append(value);
  InsertLine(last + 1, OwnLine(entry, newline_, Shape(entry, false)));
  FollowInsert(sectionName, keyName, last + 1);
  return EditStatus::kOk;
}

Document::SectionEditor::SectionEditor(Document& doc, std::string_view section) : doc_(doc), section_(section) {}

EditStatus Document::SectionEditor::SetValue(std::string_view key, std::string_view value) {
  // A few values, or keys near the section's top, are cheaper to find by a plain search than
  // through a filter; the filter is made once the searches have walked the section twice.
  KeyFilter& filter = doc_.filter_;
  if (!filter.For(section_) && scanned_ <= 2 * longest_) return PlainSet(key, value);
  if (!IsValidSectionName(section_) || !IsValidKeyName(key) || !IsValidValue(value) ||
      !doc_.HasRoomFor(section_, key, value)) {
    return EditStatus::kInvalidArgument;
  }
  if (!filter.For(section_)) {
    // A missing section is made the plain way; the next value finds it.
    if (doc_.FindSection(section_) == std::string_view::npos) return PlainSet(key, value);
    doc_.BuildFilter(section_);
  }
  const std::string_view keyName = Trim(key);
  const std::uint64_t hash = HashNoCase(keyName);
  // Perhaps there: searched for.
  if (filter.MaybeHas(hash)) return doc_.SetValue(section_, key, value);
  // Certainly new: after the section's last non-blank line, as a search would have put it.
  doc_.modified_ = true;
  doc_.EnsureLineEnding(filter.last);
  std::string entry;
  entry.append(keyName).append("=").append(value);
  doc_.InsertLine(filter.last + 1, doc_.OwnLine(entry, doc_.newline_, Shape(entry, false)));
  ++filter.last;
  filter.Note(hash);
  return EditStatus::kOk;
}

EditStatus Document::SectionEditor::PlainSet(std::string_view key, std::string_view value) {
  std::size_t scanned = 0;
  const EditStatus status = doc_.SetValue(section_, key, value, &scanned);
  scanned_ += scanned;
  longest_ = std::max(longest_, scanned);
  return status;
}

bool Document::KeyFilter::For(std::string_view name) const {
  return !bits.empty() && EqualsNoCase(section, Trim(name));
}

void Document::KeyFilter::Note(std::uint64_t hash) {
  const std::size_t mask = bits.size() * 64 - 1;
  const std::size_t a = hash & mask, b = (hash >> 32) & mask;
  bits[a / 64] |= 1ull << (a % 64);
  bits[b / 64] |= 1ull << (b % 64);
  // Past a key in eight bits it tells too little; the next editor builds it afresh.
  if (++keys * 8 > bits.size() * 64) bits.clear();
}

bool Document::KeyFilter::MaybeHas(std::uint64_t hash) const {
  const std::size_t mask = bits.size() * 64 - 1;
  const std::size_t a = hash & mask, b = (hash >> 32) & mask;
  return ((bits[a / 64] >> (a % 64)) & 1) != 0 && ((bits[b / 64] >> (b % 64)) & 1) != 0;
}

void Document::BuildFilter(std::string_view section) {
  const std::size_t header = FindSection(section);
  std::size_t end = header + 1;
  while (end < lines_.size() && lines_[end].kindOf() != Kind::kSection) ++end;
  // About 16 bits a key, and room to grow: one search in a hundred for a key not there.
  std::size_t words = 64;
  while (words * 64 < 24 * (end - header)) words *= 2;
  filter_.section.assign(Trim(section));
  filter_.bits.assign(words, 0);
  filter_.keys = 0;
  filter_.last = header;
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kindOf() == Kind::kBlank) continue;
    filter_.last = i;
    if (lines_[i].kindOf() == Kind::kEntry) filter_.Note(HashNoCase(Name(i)));
  }
}

void Document::FollowInsert(std::string_view section, std::string_view key, std::size_t index) {
  if (filter_.bits.empty()) return;
  if (filter_.For(section)) {
    // Always after the section's last non-blank line, which it now is.
    filter_.last = index;
    filter_.Note(HashNoCase(key));
  } else if (index <= filter_.last) {
    filter_.bits.clear();  // the section's lines moved
  }
}

EditStatus Document::DeleteKey(std::string_view section, std::string_view key) {
  if (!IsValidSectionName(section) || !IsValidKeyName(key)) return EditStatus::kInvalidArgument;
  const std::size_t header = FindSection(section);
  if (header == std::string_view::npos) return EditStatus::kUnchanged;
  const std::size_t k = FindKey(header, key);
  if (k == std::string_view::npos) return EditStatus::kUnchanged;
  bytes_ -= lines_[k].size;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(k));
  filter_.bits.clear();
  modified_ = true;
  return EditStatus::kOk;
}

void Document::Write(const std::function<void(const char*, std::size_t)>& sink) const {
  const char* start = nullptr;
  std::size_t length = 0;
  const auto piece = [&](std::string_view s) {
    if (s.empty()) return;
    if (start != nullptr && start + length == s.data()) {
      length += s.size();
      return;
    }
    if (length > 0) sink(start, length);
    start = s.data();
    length = s.size();
  };
  for (const Line& l : lines_) piece(Bytes(l));
  if (length > 0) sink(start, length);
}

std::string Document::Serialize() const {
  std::string out;
  Write([&](const char* p, std::size_t n) { out.append(p, n); });
  return out;
}

}  // namespace lh::ini
