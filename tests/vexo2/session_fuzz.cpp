// Any bytes as a session file: refused, or read within bounds and written back to a file that
// reads the same.
#include "session_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lh::vexo2::SessionContent content;
  std::string message;
  if (lh::vexo2::ParseSession(bytes, &content, &message) != lh::vexo2::SessionParse::Ok) {
    if (message.empty()) std::abort();
    return 0;
  }
  if (content.rows.size() > 512 || content.columns.size() > 58) std::abort();
  for (int id : content.columns)
    if (id < 0 || id > 57) std::abort();
  const std::string again = lh::vexo2::EncodeSession(content);
  lh::vexo2::SessionContent back;
  if (lh::vexo2::ParseSession(again, &back, &message) != lh::vexo2::SessionParse::Ok) std::abort();
  if (back.rows.size() != content.rows.size() || lh::vexo2::EncodeSession(back) != again) std::abort();
  return 0;
}
