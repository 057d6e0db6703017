// Any bytes as an INI file: what is not changed is written back as it was read, and a value
// written reads back from the written file.
#include "ini/ini_document.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lh::ini::Document doc = lh::ini::Document::Parse(text);
  if (doc.Serialize() != text) std::abort();
  doc.GetSection("Events", 45000);
  doc.GetValue("SETTINGS", "PollingInterval", "", 254);
  // Names taken from the input itself, so the fuzzer reaches existing sections and keys.
  const std::string section = size > 2 ? text.substr(0, size / 3) : "S";
  const std::string key = size > 2 ? text.substr(size / 3, size / 3) : "k";
  const std::string value = size > 2 ? text.substr(2 * size / 3) : "v";
  if (doc.SetValue(section, key, value) == lh::ini::EditStatus::kOk) {
    const lh::ini::Document again = lh::ini::Document::Parse(doc.Serialize());
    const lh::ini::ValueRead r = again.GetValue(section, key, "\x01", 1 << 20);
    if (!r.found || r.value != lh::ini::Trim(value)) std::abort();
  }
  doc.DeleteKey(section, key);
  return 0;
}
