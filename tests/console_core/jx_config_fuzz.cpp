// Any bytes as an IO-Link master's configuration text: read within bounds, written back byte
// for byte, and an edited value, quoted or bare, reads back as written without changing the
// items around it.
#include "core/iolink/jx_config_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lh::console::JxConfigText config(text);
  if (config.BuildConfigText() != text) std::abort();
  const auto& items = config.Items();
  for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
    // A quoted text, and a bare number where the value was read bare.
    for (const char* value : {"v\"{[,]}\\\n", "-1"}) {
      if (!config.SetValue(i, value)) continue;
      const lh::console::JxConfigText back(config.BuildConfigText());
      if (back.Items().size() != items.size()) std::abort();
      for (std::size_t j = 0; j < items.size(); ++j) {
        if (back.Items()[j].name != items[j].name || back.Items()[j].value != items[j].value) std::abort();
      }
      config.Reset();
    }
  }
  return 0;
}
