// Any bytes as a session file of either edition: refused or read within bounds, and a read
// record written again reads back the same.
#include "core/table/session_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<lh::console::DeviceRecord> rows;
  std::string error;
  for (std::size_t recordSize : {lh::console::kSessionRecordSize, lh::console::kLegacySessionRecordSize}) {
    if (!lh::console::ParseSessionFile(bytes, recordSize, &rows, &error, "KX")) continue;
    for (const auto& row : rows) {
      const auto rec = lh::console::EncodeSessionRecord(row);
      const auto back = lh::console::DecodeSessionRecord(rec.data());
      if (back.Status != row.Status || back.Kind != row.Kind || back.BootTimeout != row.BootTimeout) std::abort();
      if (row.ModelCode.size() < 32 && back.ModelCode != row.ModelCode) std::abort();
    }
  }
  return 0;
}
