// `.vxs` session files: "%4d " row count, "%4d " column count, "%4d " per column id, then
// 256 bytes per row (12-byte name, `RawPortStats`, `PortCounters`).
#pragma once

#include "port_records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lh::vexo2 {

inline constexpr std::size_t kSessionRowSize = 256;
inline constexpr std::size_t kSessionNameSize = 12;
inline constexpr int kMaxSessionRows = 512;

struct SessionRow {
  std::string name;
  RawPortStats raw;
  PortCounters counters;
};

struct SessionContent {
  std::vector<int> columns;
  std::vector<SessionRow> rows;
};

std::string EncodeSession(const SessionContent& content);

enum class SessionParse { Ok, Corrupted, TooManyRows, BadColumns };
// Counts and column ids are checked before anything is taken: more than 512 rows, more than
// 58 columns or an id outside 0 to 57 refuse the whole file; a repeated id is kept once. A
// name is at most 11 characters, as its 12 bytes hold the terminator. A file that ends inside the rows
// gives the rows read so far. *message says why a file was refused.
SessionParse ParseSession(std::string_view bytes, SessionContent* content, std::string* message);

inline constexpr const char* kCorruptedText = "The selected file is corrupted!\t";

}  // namespace lh::vexo2
