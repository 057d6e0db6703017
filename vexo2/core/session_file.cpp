/*
 * Writes and reads a session as one byte string: a text header with the row count, column count
 * and column ids, then fixed-size binary rows. Both directions rely on the same five-character
 * number fields and on the record codecs. The reader works through a view that shrinks as fields
 * are taken, and checks each count before it is used as a loop limit.
 */
#include "session_file.hpp"

#include "columns.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace lh::vexo2 {
namespace {

// The value must fit in four characters, because ReadCount takes exactly five: 7 becomes three
// blanks, "7" and a blank.
void PutCount(std::string* out, long n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%4ld ", n);
  *out += buf;
}

// One "%4d " field: blanks, an optional sign, digits, blanks. False when it is no number.
bool ReadCount(std::string_view* in, long* value) {
  if (in->size() < 5) return false;
  const std::string_view field = in->substr(0, 5);
  // The field is used up even if it then proves to be no number.
  in->remove_prefix(5);
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && field[i] == '-') {
    negative = true;
    ++i;
  }
  const std::size_t digits = i;
  // Five characters at most, so v cannot pass 99999 and needs no overflow check.
  long v = 0;
  while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i]))) v = v * 10 + (field[i++] - '0');
  if (i == digits) return false;
  while (i < field.size() && field[i] == ' ') ++i;
  // Anything left over makes the field invalid, so "12 3 " is refused and not read as 12.
  if (i != field.size()) return false;
  *value = negative ? -v : v;
  return true;
}

}  // namespace

std::string EncodeSession(const SessionContent& content) {
  std::string out;
  // The 10 is the two leading counts of five characters each.
  out.reserve(10 + 5 * content.columns.size() + kSessionRowSize * content.rows.size());
  PutCount(&out, static_cast<long>(content.rows.size()));
  PutCount(&out, static_cast<long>(content.columns.size()));
  for (int id : content.columns) PutCount(&out, id);
  for (const SessionRow& row : content.rows) {
    // Always terminated: a reader takes the name as a C string of at most 11 characters.
    char name[kSessionNameSize] = {};
    // Longer names are cut to leave the last byte 0.
    std::memcpy(name, row.name.data(), std::min(row.name.size(), kSessionNameSize - 1));
    out.append(name, kSessionNameSize);
    const RawPortStatsBytes raw = EncodeRawPortStats(row.raw);
    out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    const PortCountersBytes c = EncodePortCounters(row.counters);
    out.append(reinterpret_cast<const char*>(c.data()), c.size());
  }
  return out;
}

// The content is emptied first, so a refused file does not leave the earlier session in it.
// Columns read before an error may remain, so the caller must go by the result.
SessionParse ParseSession(std::string_view in, SessionContent* content, std::string* message) {
  *content = {};
  long rows = 0, columns = 0;
  if (!ReadCount(&in, &rows) || !ReadCount(&in, &columns) || rows < 0 || columns < 0) {
    *message = kCorruptedText;
    return SessionParse::Corrupted;
  }
  char text[160];
  if (rows > kMaxSessionRows) {
    std::snprintf(text, sizeof text, "The selected file holds %ld rows; Vexo2 shows at most %d!\t", rows,
                  kMaxSessionRows);
    *message = text;
    return SessionParse::TooManyRows;
  }
  if (columns > kColumnCount) {
    std::snprintf(text, sizeof text, "The selected file holds %ld columns; Vexo2 shows at most %d!\t", columns,
                  kColumnCount);
    *message = text;
    return SessionParse::BadColumns;
  }
  for (long i = 0; i < columns; ++i) {
    long id = 0;
    if (!ReadCount(&in, &id)) {
      *message = kCorruptedText;
      return SessionParse::Corrupted;
    }
    if (id < 0 || id >= kColumnCount) {
      std::snprintf(text, sizeof text, "The selected file names column %ld; Vexo2 knows columns 0 to %d!\t", id,
                    kColumnCount - 1);
      *message = text;
      return SessionParse::BadColumns;
    }
    // A column is shown once: a repeated id is dropped.
    if (std::find(content->columns.begin(), content->columns.end(), id) == content->columns.end())
      content->columns.push_back(static_cast<int>(id));
  }
  // The size check keeps the decoders inside the data. If the text ends early, the complete rows
  // are kept and the result is still Ok.
  for (long r = 0; r < rows && in.size() >= kSessionRowSize; ++r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    SessionRow row;
    // Without a zero in the searched bytes the name takes all of them; the last name byte is never
    // read.
    const void* end = std::memchr(p, 0, kSessionNameSize - 1);
    row.name.assign(in.data(), end ? static_cast<const char*>(end) - in.data() : kSessionNameSize - 1);
    row.raw = DecodeRawPortStats(p + kSessionNameSize);
    row.counters = DecodePortCounters(p + kSessionNameSize + kRawPortStatsSize);
    content->rows.push_back(std::move(row));
    in.remove_prefix(kSessionRowSize);
  }
  message->clear();
  return SessionParse::Ok;
}

}  // namespace lh::vexo2
