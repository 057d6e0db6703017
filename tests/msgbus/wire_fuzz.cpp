#include "bus_wire.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto message = lh::msgbus::ParseMessage(in);
  // Whatever parses must come back as the same bytes.
  if (message && lh::msgbus::EncodeMessage(*message) != in) std::abort();
  return 0;
}
