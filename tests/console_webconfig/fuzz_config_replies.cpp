// The web configuration's reply conversions and what is built from them, over any bytes: the
// first byte picks the style, the rest is split at NUL bytes into the device's replies (or the
// lines of a file). Every result must hold only what the input gave, and a query component
// only the characters a query leaves unreserved.
#include "core/deviceserver/device_server_config.hpp"
#include "core/views/field_selection.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size && parts.size() <= 6; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  return parts;
}

void CheckEncoded(const std::string& text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '%' || c == '=' || c == '&';
    if (!ok) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::console;
  if (size == 0) return 0;
  const int style = data[0] % 4;
  std::vector<std::string> replies = Split(data + 1, size - 1);
  std::vector<std::string> lines;
  if (style == 3) {
    lines = {replies[0], ConvertNewStyleReply(replies.size() > 1 ? replies[1] : "")};
  } else if (style == 2) {
    lines = {replies[0], ""};
    for (std::size_t i = 1; i < replies.size(); ++i) lines[1] += ConvertProtocolReply(ReplyOrEmpty(replies[i]));
  } else {
    lines = replies;
  }
  ConvertBlockLineInPlace(lines);
  const std::vector<FieldEntry> load = BuildLoadList(style, lines, 32);
  const std::vector<FieldEntry> save = BuildSaveList(style, lines, 32);
  const std::vector<int> parents = FieldParents(load);
  std::vector<VisitedField> walk;
  for (std::size_t i = 0; i < load.size(); ++i) {
    if (parents[i] >= static_cast<int>(i)) std::abort();
    walk.push_back({load[i].name, false, true});
  }
  (void)save;
  const std::vector<std::string> items = CollectSelection(walk, style);
  bool touchesIp = false;
  for (const std::string& q : OldStyleWriteQueries(
           items, lines, 32, [](const std::string&) { return true; }, &touchesIp))
    CheckEncoded(q);
  for (const std::string& q : ProtocolWriteQueries(items, lines)) CheckEncoded(q);
  if (auto body = NewStyleWriteBody(items, lines)) {
    for (std::size_t i = 0; i < body->size(); ++i)
      if ((*body)[i] == '#' || (*body)[i] == ',') std::abort();
  }
  return 0;
}
