// Firmware packages (.vdpk, ZIP archives): list the items with clean names, attributes and
// times, and extract one item, over minizip's reading functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lh {

// Result codes of every archive operation; 0 is success.
constexpr uint32_t kArchiveOk = 0;
constexpr uint32_t kArchiveOpenFailed = 0x200;  // archive or target not opened/created, not an archive
constexpr uint32_t kArchiveWriteFailed = 0x400;
constexpr uint32_t kArchiveMoreData = 0x600;  // chunked reading: more follows
constexpr uint32_t kArchiveLocalHeaderMismatch = 0x700;
constexpr uint32_t kArchiveExtraFieldFailed = 0x800;
constexpr uint32_t kArchivePasswordFailed = 0x1000;
constexpr uint32_t kArchiveBadArguments = 0x10000;
constexpr uint32_t kArchiveNotArchiveHandle = 0x80000;
constexpr uint32_t kArchiveAlreadyOpen = 0x1000000;
constexpr uint32_t kArchiveSourceNotSeekable = 0x2000000;
constexpr uint32_t kArchiveDataFailed = 0x5000000;    // decompression failed, item ended early, CRC wrong
constexpr uint32_t kArchiveItemTooLarge = 0x4000000;  // the item declares more than the caller takes

// Windows file attributes, as the description carries them.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

constexpr size_t kArchiveNameMax = 259;
constexpr size_t kArchiveTransferSize = 16384;
constexpr uint32_t kArchiveHandleKind = 1;

struct ArchiveItem {
  int index = 0;            // for index -1: the number of items
  std::string name;         // base name only, at most kArchiveNameMax characters
  uint32_t attributes = 0;  // kAttrDirectory also for a stored name that closes with "/" or "\"
  uint64_t accessTime = 0;  // file times: UTC, 100 ns units since 1601-01-01
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

struct ArchiveState;

// Owned by the caller from an Open* to CloseArchive.
struct ArchiveHandle {
  uint32_t kind = kArchiveHandleKind;  // a handle of any other kind is refused
  ArchiveState* state = nullptr;
};

// None when the file cannot be opened or is not an archive. password: none is the rule.
ArchiveHandle* OpenArchive(const std::string& path, const char* password = nullptr);
// Other sources: an open descriptor (kept open; read without moving its offset) or a memory
// block that must outlive the handle. result (may be null) gets the code of a failure.
ArchiveHandle* OpenArchiveFromFd(int fd, const char* password = nullptr, uint32_t* result = nullptr);
ArchiveHandle* OpenArchiveFromMemory(const void* data, size_t size, const char* password = nullptr);

uint32_t GetArchiveItem(ArchiveHandle* handle, int index, ArchiveItem* item);
// target: a file path (folders made as needed, no link followed); relative paths lie below the
// folder that was current when the archive was opened. A failed extraction leaves no file.
// An item that declares more than maxItemBytes is refused before anything is written; no
// item is written beyond what it declares.
uint32_t ExtractArchiveItem(ArchiveHandle* handle, int index, const std::string& target, uint64_t maxItemBytes);
uint32_t ExtractArchiveItemToFd(ArchiveHandle* handle, int index, int fd, uint64_t maxItemBytes);
// Next chunk of the item into buffer: kArchiveMoreData while more follows, 0 with the last one.
uint32_t ReadArchiveItemChunk(ArchiveHandle* handle, int index, void* buffer, size_t size, size_t* got);
uint32_t CloseArchive(ArchiveHandle* handle);

// A private folder (mode 0700) for extracted items, removed with its contents when the
// object goes. Path() is "" when it could not be made; it names no symbolic link.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const std::string& parent = {});
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + the base name of name; "" when name has none.
  std::string FileFor(const std::string& name) const;

 private:
  std::string path_;
};

// The name cleaning of item names: drive prefixes, leading slashes and ".." components go,
// then everything up to the last "/" or "\"; control characters become "_".
std::string CleanArchiveItemName(const std::string& stored);

}  // namespace lh
