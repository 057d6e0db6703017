#include "ini/ini_document.hpp"

#include <algorithm>
#include <cstring>

namespace lh::ini {
namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

Document::Document() : text_(std::make_unique<std::string>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document::Line Document::Classify(std::string_view raw, std::size_t eolLen, bool first) {
  Line line;
  line.data = raw.data();
  line.rawLen = static_cast<std::uint32_t>(raw.size());
  line.eolLen = static_cast<std::uint8_t>(eolLen);
  std::string_view body = raw;
  std::size_t skip = 0;
  if (first && body.substr(0, kUtf8Bom.size()) == kUtf8Bom) skip = kUtf8Bom.size();
  body.remove_prefix(skip);
  const std::string_view t = Trim(body);
  if (t.empty()) return line;
  const auto offsetOf = [&](std::string_view part) { return static_cast<std::uint32_t>(part.data() - raw.data()); };
  if (t.front() == '[') {
    line.kind = Kind::kSection;
    std::string_view name = t.substr(1);
    const auto close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close);
    name = Trim(name);
    line.nameOff = name.empty() ? 0 : offsetOf(name);
    line.nameLen = static_cast<std::uint32_t>(name.size());
    return line;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) {
    line.kind = Kind::kOther;
    line.nameOff = offsetOf(t);
    line.nameLen = static_cast<std::uint32_t>(t.size());
    return line;
  }
  line.kind = Kind::kEntry;
  const std::string_view key = Trim(t.substr(0, eq));
  const std::string_view value = Trim(t.substr(eq + 1));
  line.nameOff = key.empty() ? offsetOf(t) : offsetOf(key);
  line.nameLen = static_cast<std::uint32_t>(key.size());
  line.valueOff = value.empty() ? static_cast<std::uint32_t>(offsetOf(t) + eq + 1) : offsetOf(value);
  line.valueLen = static_cast<std::uint32_t>(value.size());
  return line;
}

Document Document::Parse(std::string text) {
  Document doc;
  doc.text_ = std::make_unique<std::string>(std::move(text));
  const std::string& s = *doc.text_;
  const char* data = s.data();
  const std::size_t size = s.size();
  doc.bytes_ = size;
  bool sawEnding = false;
  std::size_t pos = 0;
  while (pos < size) {
    const void* hit = std::memchr(data + pos, '\n', size - pos);
    std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
    std::string_view raw(data + pos, end - pos);
    std::size_t eolLen = 0;
    if (hit) {
      eolLen = 1;
      if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
        eolLen = 2;
      }
      if (!sawEnding) {
        doc.newline_ = eolLen == 2 ? std::string_view("\r\n") : std::string_view("\n");
        sawEnding = true;
      }
      pos = end + 1;
    } else {
      pos = size;
    }
    doc.lines_.push_back(Classify(raw, eolLen, doc.lines_.empty()));
  }
  return doc;
}

Document::Line Document::OwnLine(std::string_view body, std::string_view eol, bool first) {
  auto text = std::make_unique<std::string>();
  text->reserve(body.size() + eol.size());
  text->append(body).append(eol);
  const std::string_view raw(text->data(), body.size());
  owned_.push_back(std::move(text));
  return Classify(raw, eol.size(), first);
}

std::size_t Document::FindSection(std::string_view section) const {
  const std::string_view want = Trim(section);
  if (want.empty()) return std::string_view::npos;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::kSection && EqualsNoCase(lines_[i].Name(), want)) return i;
  }
  return std::string_view::npos;
}

std::size_t Document::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

std::size_t Document::FindKey(std::size_t header, std::string_view key, std::size_t* end,
                              std::size_t* lastNonBlank) const {
  const std::string_view want = Trim(key);
  std::size_t last = header;
  std::size_t i = header + 1;
  for (; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::kSection) break;
    if (l.kind == Kind::kEntry && l.nameLen == want.size() && EqualsNoCase(l.Name(), want)) return i;
    if (l.kind != Kind::kBlank) last = i;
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
      value = lines_[k].Value();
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
    const Line& l = lines_[i];
    std::string entry;
    if (l.kind == Kind::kEntry) {
      entry.reserve(l.nameLen + 1 + l.valueLen);
      entry.append(l.Name()).append("=").append(l.Value());
    } else if (l.kind == Kind::kOther) {
      entry.assign(l.Name());
    } else {
      continue;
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
    if (lines_[i].kind == Kind::kEntry) fn(lines_[i].Name(), lines_[i].Value());
  }
}

void Document::ForEachLine(const std::function<void(std::string_view section)>& onSection,
                           const std::function<void(std::string_view key, std::string_view value)>& onEntry) const {
  for (const Line& l : lines_) {
    if (l.kind == Kind::kSection)
      onSection(l.Name());
    else if (l.kind == Kind::kEntry)
      onEntry(l.Name(), l.Value());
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
  if (index < lines_.size() && lines_[index].eolLen == 0) {
    ReplaceLine(index, OwnLine(lines_[index].Raw(), newline_, index == 0));
  }
}

void Document::ReplaceLine(std::size_t index, Line line) {
  bytes_ = bytes_ - lines_[index].Bytes().size() + line.Bytes().size();
  lines_[index] = line;
}

void Document::InsertLine(std::size_t index, Line line) {
  bytes_ += line.Bytes().size();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), line);
}

EditStatus Document::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  return SetValue(section, key, value, nullptr);
}

EditStatus Document::SetValue(std::string_view section, std::string_view key, std::string_view value,
                              std::size_t* scanned) {
  if (!IsValidSectionName(section) || !IsValidKeyName(key) || !IsValidValue(value)) {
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
    InsertLine(lines_.size(), OwnLine(head, newline_, lines_.empty()));
    std::string entry;
    entry.append(keyName).append("=").append(value);
    InsertLine(lines_.size(), OwnLine(entry, newline_, false));
    return EditStatus::kOk;
  }
  std::size_t last = header;
  std::size_t end = header;
  const std::size_t k = FindKey(header, keyName, &end, &last);
  if (scanned) *scanned = (k != std::string_view::npos ? k : end) - header;
  if (k != std::string_view::npos) {
    // Keep the key as the file spells it; only the value changes.
    std::string entry;
    entry.append(lines_[k].Name()).append("=").append(value);
    ReplaceLine(k, OwnLine(entry, lines_[k].Eol(), k == 0));
    return EditStatus::kOk;
  }
  EnsureLineEnding(last);
  std::string entry;
  entry.append(keyName).append("=").append(value);
  InsertLine(last + 1, OwnLine(entry, newline_, false));
  FollowInsert(sectionName, keyName, last + 1);
  return EditStatus::kOk;
}

Document::SectionEditor::SectionEditor(Document& doc, std::string_view section) : doc_(doc), section_(section) {}

EditStatus Document::SectionEditor::SetValue(std::string_view key, std::string_view value) {
  // A few values, or keys near the section's top, are cheaper to find by a plain search than
  // through a filter; the filter is made once the searches have walked the section twice.
  KeyFilter& filter = doc_.filter_;
  if (!filter.For(section_) && scanned_ <= 2 * longest_) return PlainSet(key, value);
  if (!IsValidSectionName(section_) || !IsValidKeyName(key) || !IsValidValue(value)) {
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
  doc_.InsertLine(filter.last + 1, doc_.OwnLine(entry, doc_.newline_, false));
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
  while (end < lines_.size() && lines_[end].kind != Kind::kSection) ++end;
  // About 16 bits a key, and room to grow: one search in a hundred for a key not there.
  std::size_t words = 64;
  while (words * 64 < 24 * (end - header)) words *= 2;
  filter_.section.assign(Trim(section));
  filter_.bits.assign(words, 0);
  filter_.keys = 0;
  filter_.last = header;
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::kBlank) continue;
    filter_.last = i;
    if (lines_[i].kind == Kind::kEntry) filter_.Note(HashNoCase(lines_[i].Name()));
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
  bytes_ -= lines_[k].Bytes().size();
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
  for (const Line& l : lines_) piece(l.Bytes());
  if (length > 0) sink(start, length);
}

std::string Document::Serialize() const {
  std::string out;
  Write([&](const char* p, std::size_t n) { out.append(p, n); });
  return out;
}

}  // namespace lh::ini
