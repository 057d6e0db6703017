// webdevsim's JSON-lines log, read back by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace lh::console::test {

// One request as webdevsim logged it.
struct WebLogEntry {
  std::string device, scheme, verb, path, query, body, reply;
  std::uint64_t handleUs = 0;
};

// Finds the first `"key":` in the line by text search, without parsing the JSON. A quote inside a
// logged value is escaped, so a value that quotes the key does not match. A missing key gives an
// empty string.
inline std::string JsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t pos = line.find(tag);
  if (pos == std::string::npos) return {};
  pos += tag.size();
  if (line[pos] != '"') {
    // An unquoted value ends at the next comma or brace: `"handle_us":1250}` gives 1250.
    size_t end = line.find_first_of(",}", pos);
    return line.substr(pos, end - pos);
  }
  std::string out;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      if (e == 'u' && i + 4 < line.size()) {
        out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
      } else {
        out += e;
      }
    } else {
      out += c;
    }
  }
  return out;
}

inline std::vector<WebLogEntry> ReadWebLog(const std::string& path) {
  std::vector<WebLogEntry> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    WebLogEntry e;
    e.device = JsonField(line, "device");
    e.scheme = JsonField(line, "scheme");
    e.verb = JsonField(line, "verb");
    e.path = JsonField(line, "path");
    e.query = JsonField(line, "query");
    e.body = JsonField(line, "body");
    e.reply = JsonField(line, "reply");
    // The leading zero turns a missing field into 0, where stoull would throw on an empty string;
    // "01250" still reads as 1250.
    e.handleUs = std::stoull("0" + JsonField(line, "handle_us"));
    out.push_back(e);
  }
  return out;
}

}  // namespace lh::console::test
