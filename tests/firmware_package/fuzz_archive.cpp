// Packages are outside input: listing and reading every item of any byte string must stay
// within bounds and never hand out more than an item declares.
#include "core/files/firmware_package.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lh::ArchiveHandle* h = lh::OpenArchiveFromMemory(data, size);
  if (h == nullptr) return 0;
  lh::ArchiveItem item;
  if (lh::GetArchiveItem(h, -1, &item) == lh::kArchiveOk) {
    const int count = item.index < 16 ? item.index : 16;
    char buf[4096];
    for (int i = 0; i < count; ++i) {
      if (lh::GetArchiveItem(h, i, &item) != lh::kArchiveOk) continue;
      if (item.name.size() > lh::kArchiveNameMax || item.name.find('/') != std::string::npos) abort();
      size_t got = 0, total = 0;
      uint32_t code;
      int rounds = 0;
      while ((code = lh::ReadArchiveItemChunk(h, i, buf, sizeof buf, &got)) == lh::kArchiveMoreData && ++rounds < 256) {
        total += got;
      }
      total += got;
      if (total > item.uncompressedSize) abort();
    }
  }
  lh::CloseArchive(h);
  return 0;
}
