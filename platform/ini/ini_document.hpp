// An INI-style profile file held in memory, with the rules the console's files rely on:
// section and key names compare without regard to ASCII case and the first match wins;
// names and values are trimmed of blanks and tabs; the first "=" of a line splits key and
// value, so ";" and "#" inside a value are data; a section read returns the section's
// non-blank lines in file order, lines without "=" too; a missing section is appended at
// the end, a new key goes after the section's last line, and every other line, its line
// ending included, is written back exactly as it was read. CRLF and LF are both read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::ini {

// Result of a value read. `truncated` tells the caller that the value (or the default, when
// the key was absent) was longer than the room it asked for and was cut to it.
struct ValueRead {
  std::string value;
  bool found = false;
  bool truncated = false;
};

// Result of a section read: the section's non-blank lines, "key=value" lines with key and
// value trimmed, other lines trimmed. `truncated` tells that the section did not fit.
struct SectionRead {
  std::vector<std::string> entries;
  bool found = false;
  bool truncated = false;
  // Bytes the entries take in the system's form: each entry and a zero, then one more zero.
  std::size_t ByteCount() const;
};

enum class EditStatus {
  kOk,
  kUnchanged,        // a delete of a key or section that was not there
  kInvalidArgument,  // a name or value that the file cannot hold (line break, "=" in a key, ...),
                     // or more than a document holds (kMaxBytes)
};

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The most a document holds, the file and the lines written since: a line's place and
  // length are kept in 28 bits each (four times the largest file the layer reads).
  static constexpr std::size_t kMaxBytes = (std::size_t{1} << 28) - 1;

  // Takes the file's bytes as they are; nothing in them is refused. A text longer than
  // kMaxBytes throws std::length_error, as a string past its max_size does.
  static Document Parse(std::string text);

  // maxChars is the room for the value: a longer value (or default) is cut to it.
  ValueRead GetValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                     std::size_t maxChars) const;
  // maxBytes is the room in the system's form (see SectionRead::ByteCount); entries that do
  // not fit whole are left out and the read says it was cut.
  SectionRead GetSection(std::string_view section, std::size_t maxBytes) const;
  bool HasSection(std::string_view section) const;
  // Each "key=value" line of the section (the first of that name), in file order, key and value
  // trimmed as a read gives them; nothing is copied.
  void ForEachEntry(std::string_view section,
                    const std::function<void(std::string_view key, std::string_view value)>& fn) const;

  // One walk of the whole file in order: onSection for every section header (its name as a
  // read compares it), onEntry for every "key=value" line, as ForEachEntry gives them.
  void ForEachLine(const std::function<void(std::string_view section)>& onSection,
                   const std::function<void(std::string_view key, std::string_view value)>& onEntry) const;

  EditStatus SetValue(std::string_view section, std::string_view key, std::string_view value);
  // The same, telling in *scanned how many lines of the section were searched.
  EditStatus SetValue(std::string_view section, std::string_view key, std::string_view value, std::size_t* scanned);
  EditStatus DeleteKey(std::string_view section, std::string_view key);

  bool Modified() const { return modified_; }
  // After the changes were written out.
  void ClearModified() { modified_ = false; }
  // Lines written since the parse; their bytes stay in the document until it is parsed afresh.
  std::size_t OwnedLineCount() const { return written_; }

  // The file's size in bytes, as Write would give it.
  std::size_t ByteSize() const { return bytes_; }

  // Several values of one section set in turn, each with the outcome SetValue would give, for
  // many new keys in a large section: after a few plain searches the section's keys are noted
  // in a filter the document keeps and updates, and a key the filter has never seen goes in
  // without a search.
  class SectionEditor {
   public:
    SectionEditor(Document& doc, std::string_view section);
    EditStatus SetValue(std::string_view key, std::string_view value);

   private:
    EditStatus PlainSet(std::string_view key, std::string_view value);

    Document& doc_;
    std::string section_;
    std::size_t scanned_ = 0;  // lines walked by plain searches
    std::size_t longest_ = 0;  // the longest of them
  };

  // Streams the file's bytes in order; contiguous unchanged lines come as one piece.
  void Write(const std::function<void(const char*, std::size_t)>& sink) const;
  std::string Serialize() const;

  // Checks of names and values that the file can hold.
  static bool IsValidSectionName(std::string_view section);
  static bool IsValidKeyName(std::string_view key);
  static bool IsValidValue(std::string_view value);

 private:
  enum class Kind : std::uint8_t { kBlank, kSection, kEntry, kOther };
  // A line, or a run of blank lines, by where its bytes lie: offsets below text_.size() are in
  // the file as read, the others in added_. Its size takes in its ending (LF or CRLF), or the
  // last line's lack of one. Eight bytes, as a file can hold tens of millions of lines: names
  // and values are found in the line again when asked for, and the length of an entry's key
  // lets a search through a long section pass most lines without reading them.
  struct Line {
    std::uint64_t start : 28 = 0;
    std::uint64_t size : 28 = 0;
    std::uint64_t kind : 2 = 0;
    std::uint64_t keySize : 6 = 0;  // an entry's key, trimmed; kLongKey for any longer
    Kind kindOf() const { return static_cast<Kind>(kind); }
  };
  static_assert(sizeof(Line) == 8);
  static constexpr std::size_t kLongKey = 63;
  // The trimmed parts of a line: section name, key or (for another line) the whole line; the
  // value of a key. The first line of a file may begin with a UTF-8 mark.
  static Kind Split(std::string_view raw, bool first, std::string_view* name, std::string_view* value);
  // A line's kind and key length, as Split would give them, found sooner.
  static Line Shape(std::string_view raw, bool first);
  // Whether an entry (not the file's first line) has that key, trimmed and not empty.
  bool HasKey(const Line& l, std::string_view key) const;
  std::string_view Bytes(const Line& l) const;
  // Without its ending.
  std::string_view Raw(const Line& l) const;
  std::string_view Eol(const Line& l) const;
  std::string_view Name(std::size_t index) const;
  std::string_view Value(std::size_t index) const;
  // A new line of our own, of the kind and key length of `shape`: its text and ending go into
  // added_.
  Line OwnLine(std::string_view body, std::string_view eol, Line shape);
  // Whether a value can be set without the document outgrowing kMaxBytes.
  bool HasRoomFor(std::string_view section, std::string_view key, std::string_view value) const;
  // Index of the header of the first section of that name, or npos.
  std::size_t FindSection(std::string_view section) const;
  // One past the section's last line (the next header or the end).
  std::size_t SectionEnd(std::size_t header) const;
  // The first entry of that key in the section, or npos; on a miss, *end is one past the
  // section's last line and *lastNonBlank its last non-blank line (the header when none).
  std::size_t FindKey(std::size_t header, std::string_view key, std::size_t* end = nullptr,
                      std::size_t* lastNonBlank = nullptr) const;
  void EnsureLineEnding(std::size_t index);
  // Keys of one section, noted two bits each: a key whose bits are not both set is not in the
  // section. Kept while every change is one it can follow.
  struct KeyFilter {
    std::string section;
    std::size_t last = 0;  // the section's last non-blank line
    std::size_t keys = 0;
    std::vector<std::uint64_t> bits;  // empty: no filter
    bool For(std::string_view name) const;
    void Note(std::uint64_t hash);
    bool MaybeHas(std::uint64_t hash) const;
  };
  void BuildFilter(std::string_view section);
  // After a line went in at `index` for `key` of `section`.
  void FollowInsert(std::string_view section, std::string_view key, std::size_t index);
  // Changes of lines_ that keep bytes_ right.
  void ReplaceLine(std::size_t index, Line line);
  void InsertLine(std::size_t index, Line line);

  std::string text_;
  std::string added_;
  std::vector<Line> lines_;
  std::size_t written_ = 0;
  std::string_view newline_ = "\n";
  std::size_t bytes_ = 0;
  KeyFilter filter_;
  bool modified_ = false;
};

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view s);

}  // namespace lh::ini
