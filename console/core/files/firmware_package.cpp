/*
 * Opens a zip package from a path, a descriptor or memory and describes, extracts or streams its
 * items through minizip. The three ways of opening fill one Source, and OpenOnSource hangs it
 * under minizip with the callbacks at the top. A handle then carries one shared state: minizip's
 * position, the one item open for reading, and the last description. Extraction moves to an item,
 * describes it, opens its data, copies it and checks its length and CRC, in that order. Calls on
 * one handle change that state, so they must not overlap, and CloseArchive ends it.
 */
#include "core/files/firmware_package.hpp"

#include "core/base/secret_text.hpp"
#include "core/base/unique_fd.hpp"
#include "lh_byte_order.hpp"

#include <minizip/unzip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace lh {

// ---------------------------------------------------------------------------------------
// Sources: the file functions minizip reads through.

namespace {

// Reads from data when it is set, otherwise from fd. The memory is not owned: it must outlive the
// handle. pos is the read position for both and does not go beyond size.
struct Source {
  UniqueFd fd;
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  int error = 0;
};

// Nothing is opened here: the Source passed as opaque becomes the stream that the other callbacks
// receive.
voidpf SourceOpen(voidpf opaque, const void*, int) { return opaque; }

uLong SourceRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Source*>(stream);
  if (s->pos >= s->size) return 0;
  const uint64_t n = std::min<uint64_t>(size, s->size - s->pos);
  if (s->data != nullptr) {
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return static_cast<uLong>(n);
  }
  uint64_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own offset alone. A descriptor from OpenArchiveFromFd shares
    // that offset with the caller's, so a plain read would disturb both.
    const ssize_t r = pread(s->fd.Get(), static_cast<char*>(buf) + done, n - done, static_cast<off_t>(s->pos + done));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file has become shorter than the size taken at opening; minizip then sees a
    // short read.
    if (r <= 0) {
      if (r < 0) s->error = errno;
      break;
    }
    done += static_cast<uint64_t>(r);
  }
  s->pos += done;
  return static_cast<uLong>(done);
}

// The package is only read; zero bytes written tells minizip that a write failed.
uLong SourceWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T SourceTell(voidpf, voidpf stream) { return static_cast<Source*>(stream)->pos; }

long SourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Source*>(stream);
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  // The offset is tested alone first, so that the sum cannot wrap round. With size 100 and pos 60,
  // moving 50 on from the current place gives 110 and is refused, with pos unchanged; the end
  // itself is allowed.
  if (offset > s->size || base + offset > s->size) return -1;
  s->pos = base + offset;
  return 0;
}

// The Source belongs to ArchiveState, whose UniqueFd closes the file.
int SourceClose(voidpf, voidpf) { return 0; }

int SourceError(voidpf, voidpf stream) { return static_cast<Source*>(stream)->error; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Handle state.

struct ItemFacts {
  // Sizes stay 64-bit here, while ArchiveItem cuts them to 32: an item of 4294967301 bytes is
  // described there as 5. Limits and reads must use these.
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint32_t crc = 0;
  unsigned long flag = 0;
  unsigned long method = 0;
  bool directory = false;
};

// Not copyable, and to be kept at one address: minizip holds a pointer to source from the moment
// of opening.
struct ArchiveState {
  ArchiveState() = default;
  ArchiveState(const ArchiveState&) = delete;
  ArchiveState& operator=(const ArchiveState&) = delete;
  // The archive goes before the file it reads; the password leaves no copy behind.
  ~ArchiveState() {
    if (zip != nullptr) unzClose(zip);
    password.Wipe();
  }

  Source source;
  unzFile zip = nullptr;
  int count = 0;
  // -1 means unknown, and makes MoveTo start again from the first item.
  int position = -1;  // item minizip stands on
  // Item open for reading (chunked or extraction).
  int openIndex = -1;
  // Set while a chunked read is under way; ReadArchiveItemChunk continues only if this is set and
  // openIndex matches.
  bool openForChunks = false;
  ItemFacts openFacts;
  // Bytes delivered so far and their running CRC, both compared with openFacts when the item ends.
  uint64_t openTotal = 0;
  uint32_t openCrc = 0;
  // Cache of the last description.
  int cachedIndex = -1;
  ArchiveItem cached;
  ItemFacts cachedFacts;
  // Kept apart from the text, so that an empty password still counts as one given.
  bool hasPassword = false;
  SecretText password;
  std::vector<unsigned char> buffer;
  std::string root;
};

namespace {

// A file time counts 100 ns steps from 1601, which lies 11644473600 seconds before 1970: Unix time
// 0 becomes 116444736000000000. Anything at or before 1601 becomes 0.
uint64_t UnixToFileTime(int64_t seconds) {
  const int64_t shifted = seconds + 11644473600LL;
  return shifted <= 0 ? 0 : static_cast<uint64_t>(shifted) * 10000000ULL;
}

// The reverse, to the microsecond: 116444736015000000 gives 1 second and 500000000 ns. Times
// before 1970 become 1970.
timespec FileTimeToTimespec(uint64_t fileTime) {
  timespec ts{};
  const int64_t ticks = static_cast<int64_t>(fileTime / 10ULL);  // microseconds since 1601
  const int64_t secs = static_cast<int64_t>(fileTime / 10000000ULL) - 11644473600LL;
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>((ticks % 1000000LL) * 1000LL);
  if (secs < 0) ts = timespec{0, 0};
  return ts;
}

// The date is in the upper 16 bits and the time in the lower, with seconds halved. Date 0x5A21
// gives year 45 + 1980 = 2025, month 1, day 1. mktime normalises odd values: a zero date comes out
// as 30 November 1979.
uint64_t DosToFileTime(unsigned long dosDate) {
  const unsigned date = static_cast<unsigned>(dosDate >> 16);
  const unsigned time = static_cast<unsigned>(dosDate & 0xFFFF);
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 1980 - 1900;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  tm.tm_isdst = -1;  // the item's time is local time
  const time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : UnixToFileTime(t);
}

// The first "UT" block (extended timestamp) of a local extra field.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, ArchiveItem& item) {
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const unsigned tag = lh::GetLe16(&extra[pos]);
    const size_t len = lh::GetLe16(&extra[pos + 2]);
    const size_t data = pos + 4;
    if (tag == 0x5455) {
      // A block that claims more than the field holds is cut at the field's end.
      const size_t end = std::min(extra.size(), data + len);
      if (data >= end) return;
      const unsigned flags = extra[data];
      size_t off = data + 1;
      // Times follow each other with no gaps for absent ones, so they must be taken in this order.
      // With flags 5 the first four bytes are the modification time, the next four the creation
      // time, and the access time keeps its earlier value.
      auto take = [&](uint64_t& field) {
        if (off + 4 > end) return false;
        // The seconds are signed: 0xFFFFFFFF is one second before 1970.
        field = UnixToFileTime(static_cast<int32_t>(lh::GetLe32(&extra[off])));
        off += 4;
        return true;
      };
      if ((flags & 1) && !take(item.modificationTime)) return;
      if ((flags & 2) && !take(item.accessTime)) return;
      if (flags & 4) take(item.creationTime);
      return;
    }
    // Moves on by at least the four header bytes, so an empty block cannot hold the loop.
    pos = data + len;
  }
}

uint32_t WindowsAttributes(unsigned long versionMadeBy, unsigned long external) {
  const unsigned host = static_cast<unsigned>(versionMadeBy >> 8) & 0xFF;
  // For these hosts the low bits are already attributes of this kind and are only masked.
  if (host == 0 || host == 7 || host == 11 || host == 14) {
    return static_cast<uint32_t>(external) &
           (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  }
  uint32_t attributes = kAttrArchive;
  // Otherwise the upper 16 bits are read as a Unix mode: bit 30 is its directory bit, bit 23 the
  // owner's write bit. Mode 040755 gives a writable folder, 0100444 a read-only file.
  if (external & (1UL << 30)) attributes |= kAttrDirectory;
  if (!(external & (1UL << 23))) attributes |= kAttrReadOnly;
  return attributes;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// minizip has one item open at a time, so this runs before moving to another. The close result is
// ignored because the item is being abandoned; FinishItemData is the ending that checks it.
void CloseOpenItem(ArchiveState& s) {
  if (s.openIndex >= 0) {
    unzCloseCurrentFile(s.zip);
    s.openIndex = -1;
    s.openForChunks = false;
  }
}

uint32_t CheckHandle(ArchiveHandle* handle) {
  if (handle == nullptr) return kArchiveBadArguments;
  if (handle->kind != kArchiveHandleKind || handle->state == nullptr) return kArchiveNotArchiveHandle;
  return kArchiveOk;
}

// minizip walks the directory forwards only. From item 7, item 9 is two steps away, but item 3
// means going to the first and taking three steps. A failure leaves the position unknown, so the
// next call starts over.
uint32_t MoveTo(ArchiveState& s, int index) {
  if (s.position < 0 || index < s.position) {
    if (unzGoToFirstFile(s.zip) != UNZ_OK) {
      s.position = -1;
      return kArchiveOpenFailed;
    }
    s.position = 0;
  }
  while (s.position < index) {
    if (unzGoToNextFile(s.zip) != UNZ_OK) {
      s.position = -1;
      return kArchiveOpenFailed;
    }
    ++s.position;
  }
  return kArchiveOk;
}

// Describes the item minizip stands on.
uint32_t DescribeCurrent(ArchiveState& s, int index, ArchiveItem& item, ItemFacts& facts) {
  unz_file_info64 info{};
  char name[kArchiveNameMax + 2] = {};
  // minizip does not terminate a name that fills its buffer; the extra byte behind the length
  // given here does that.
  if (unzGetCurrentFileInfo64(s.zip, &info, name, kArchiveNameMax + 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return kArchiveLocalHeaderMismatch;
  }
  name[kArchiveNameMax + 1] = '\0';
  // The local header must agree with the central directory; raw opening checks it.
  if (unzOpenCurrentFile3(s.zip, nullptr, nullptr, 1, nullptr) != UNZ_OK) return kArchiveLocalHeaderMismatch;
  // Called without a buffer it returns the field's size, and the second call fetches the bytes.
  // Both need the item to be open, so it is closed only afterwards.
  const int extraSize = unzGetLocalExtrafield(s.zip, nullptr, 0);
  std::vector<unsigned char> extra(extraSize > 0 ? static_cast<size_t>(extraSize) : 0);
  uint32_t code = kArchiveOk;
  if (extraSize < 0 ||
      (extraSize > 0 && unzGetLocalExtrafield(s.zip, extra.data(), static_cast<unsigned>(extraSize)) != extraSize)) {
    code = kArchiveExtraFieldFailed;
  }
  unzCloseCurrentFile(s.zip);
  if (code != kArchiveOk) return code;

  const std::string stored(name);
  item.index = index;
  item.name = CleanArchiveItemName(stored);
  item.attributes = WindowsAttributes(info.version, info.external_fa);
  // A name that closes with a separator makes a folder whatever the attributes say.
  if (!stored.empty() && IsSep(stored.back())) item.attributes |= kAttrDirectory;
  const uint64_t dosTime = DosToFileTime(info.dosDate);
  // The zip date stands in for all three times; the extended timestamp then replaces those it
  // carries.
  item.accessTime = item.creationTime = item.modificationTime = dosTime;
  ApplyExtendedTimestamp(extra, item);
  item.compressedSize = static_cast<uint32_t>(info.compressed_size);
  item.uncompressedSize = static_cast<uint32_t>(info.uncompressed_size);

  facts.compressed = info.compressed_size;
  facts.uncompressed = info.uncompressed_size;
  facts.crc = static_cast<uint32_t>(info.crc);
  facts.flag = info.flag;
  facts.method = info.compression_method;
  facts.directory = (item.attributes & kAttrDirectory) != 0;
  return kArchiveOk;
}

// Moves to the item and describes it, from the cache when it was the last one described.
uint32_t MoveAndDescribe(ArchiveState& s, int index, ArchiveItem& item, ItemFacts& facts) {
  // The move happens even when the description is cached, because OpenItemData opens whatever item
  // minizip stands on.
  uint32_t code = MoveTo(s, index);
  if (code != kArchiveOk) return code;
  if (index == s.cachedIndex) {
    item = s.cached;
    facts = s.cachedFacts;
    return kArchiveOk;
  }
  code = DescribeCurrent(s, index, item, facts);
  if (code == kArchiveOk) {
    s.cachedIndex = index;
    s.cached = item;
    s.cachedFacts = facts;
  }
  return code;
}

// Opens the item minizip stands on for reading its data.
uint32_t OpenItemData(ArchiveState& s, int index, const ItemFacts& facts) {
  // The caller must have moved to index first. Only stored (0) and deflated data is accepted, and
  // this is settled before minizip opens anything.
  const bool encrypted = (facts.flag & 1) != 0;
  if (encrypted && !s.hasPassword) return kArchivePasswordFailed;
  if (facts.method != 0 && facts.method != Z_DEFLATED) return encrypted ? kArchivePasswordFailed : kArchiveDataFailed;
  // A password is handed on only for an encrypted item: minizip would decrypt any item.
  const int opened = unzOpenCurrentFile3(s.zip, nullptr, nullptr, 0, encrypted ? s.password.Reveal() : nullptr);
  if (opened != UNZ_OK) {
    // A minizip built without decryption refuses every password.
    return encrypted && opened == UNZ_PARAMERROR ? kArchivePasswordFailed : kArchiveLocalHeaderMismatch;
  }
  s.openIndex = index;
  s.openFacts = facts;
  s.openTotal = 0;
  s.openCrc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  return kArchiveOk;
}

// A wrong password often shows only as data that does not decode or has a wrong CRC, which looks
// like damage; for an encrypted item the password is reported.
uint32_t DataError(const ArchiveState& s) {
  return (s.openFacts.flag & 1) ? kArchivePasswordFailed : kArchiveDataFailed;
}

// Reads at most want bytes, never past the declared size. 0 at the end; -1 with *code on failure.
long ReadItemData(ArchiveState& s, void* buf, size_t want, uint32_t* code) {
  // Cannot go below zero, as no read asks for more than what is left: with 100 bytes declared and
  // 90 read, a request for 64 becomes 10.
  const uint64_t left = s.openFacts.uncompressed - s.openTotal;
  if (left == 0) return 0;
  want = static_cast<size_t>(std::min<uint64_t>({want, left, UINT_MAX}));
  const int n = unzReadCurrentFile(s.zip, buf, static_cast<unsigned>(want));
  if (n <= 0) {
    // An error, or the data ended before the declared size.
    *code = DataError(s);
    return -1;
  }
  s.openCrc = static_cast<uint32_t>(crc32(s.openCrc, static_cast<const Bytef*>(buf), static_cast<uInt>(n)));
  s.openTotal += static_cast<uint64_t>(n);
  return n;
}

// After the declared size was read: no byte may follow, and the CRC must be right.
uint32_t FinishItemData(ArchiveState& s) {
  unsigned char probe;
  // Tries for one byte more: an item that unpacks to more than it declared is refused, although
  // the surplus was never delivered.
  const int extra = unzReadCurrentFile(s.zip, &probe, 1);
  const int closed = unzCloseCurrentFile(s.zip);
  // The item counts as closed before the outcome is judged, so a failed check leaves nothing open
  // either.
  s.openIndex = -1;
  s.openForChunks = false;
  if (extra != 0 || closed != UNZ_OK || s.openCrc != s.openFacts.crc) return DataError(s);
  return kArchiveOk;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t w = write(fd, data, size);
    // An interrupted write is repeated, and a short one goes on with the rest: after 60 of 100
    // bytes, 40 remain.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Needs the item opened by OpenItemData and leaves it closed on every path. Length and CRC are
// known only at the end, so after a failure the caller must discard what fd has received.
uint32_t CopyItemTo(ArchiveState& s, int fd) {
  if (s.buffer.empty()) s.buffer.resize(kArchiveTransferSize);
  uint32_t code = kArchiveOk;
  for (;;) {
    const long n = ReadItemData(s, s.buffer.data(), s.buffer.size(), &code);
    if (n < 0) {
      CloseOpenItem(s);
      return code;
    }
    if (n == 0) break;
    if (!WriteAll(fd, s.buffer.data(), static_cast<size_t>(n))) {
      CloseOpenItem(s);
      return kArchiveWriteFailed;
    }
  }
  return FinishItemData(s);
}

// Opens (creating as needed) each folder of parts below dirfd, following no link; the last
// folder, or none.
UniqueFd OpenFolderChain(UniqueFd dirfd, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    // Each folder is opened relative to the one already held, so swapping an earlier part of the
    // path meanwhile does not redirect the walk.
    UniqueFd next(openat(dirfd.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      // EEXIST is accepted because another process may have made the folder in between; the open
      // that follows still insists on a real directory.
      if (mkdirat(dirfd.Get(), part.c_str(), 0700) != 0 && errno != EEXIST) return {};
      next.Reset(openat(dirfd.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return {};
    dirfd = std::move(next);
  }
  return dirfd;
}

// Splits a path into its folders; false for a ".." component, which would leave the place.
bool SplitFolders(const std::string& path, std::vector<std::string>& parts) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !IsSep(path[end])) ++end;
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") return false;
    // Empty and "." parts are dropped, so "a//b/./c" gives a, b, c. Parts are appended to what the
    // vector holds, which lets OpenTargetFolder put the root's folders before the target's.
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return true;
}

// The folder that holds a target: absolute paths as given, others below the root folder.
UniqueFd OpenTargetFolder(const ArchiveState& s, const std::string& folder) {
  const bool absolute = !folder.empty() && IsSep(folder[0]);
  std::vector<std::string> parts;
  if (!absolute && !SplitFolders(s.root, parts)) return {};
  if (!SplitFolders(folder, parts)) return {};
  // The walk starts at "/" and follows no link, so a path through a linked folder fails to open.
  // PrivateTempFolder resolves its path for that reason.
  UniqueFd top(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return {};
  return OpenFolderChain(std::move(top), parts);
}

// The end record's count is only what the package claims: a few bytes may declare billions of
// items, and every index beyond the real ones would walk the central directory again. The
// entries are counted once, up to the claim.
int CountEntries(unzFile zip, ZPOS64_T declared) {
  // Item indexes are int, hence the cap. A claim of 3 with 5 entries gives 3; a claim of a billion
  // with 5 gives 5. minizip is left on a later item, which is harmless while position is still -1.
  const ZPOS64_T limit = std::min<ZPOS64_T>(declared, INT_MAX);
  if (limit == 0 || unzGoToFirstFile(zip) != UNZ_OK) return 0;
  int count = 1;
  while (static_cast<ZPOS64_T>(count) < limit && unzGoToNextFile(zip) == UNZ_OK) ++count;
  return count;
}

ArchiveHandle* OpenOnSource(Source source, const char* password, uint32_t* result) {
  auto state = std::make_unique<ArchiveState>();
  // Must come before its address goes to minizip below; moving the Source afterwards would leave
  // minizip with the old one.
  state->source = std::move(source);
  zlib_filefunc64_def functions{};
  functions.zopen64_file = SourceOpen;
  functions.zread_file = SourceRead;
  functions.zwrite_file = SourceWrite;
  functions.ztell64_file = SourceTell;
  functions.zseek64_file = SourceSeek;
  functions.zclose_file = SourceClose;
  functions.zerror_file = SourceError;
  functions.opaque = &state->source;
  state->zip = unzOpen2_64("package", &functions);
  unz_global_info64 global{};
  if (state->zip == nullptr || unzGetGlobalInfo64(state->zip, &global) != UNZ_OK) {
    if (result) *result = kArchiveOpenFailed;
    return nullptr;
  }
  state->count = CountEntries(state->zip, global.number_entry);
  char cwd[PATH_MAX];
  // Relative targets go below the folder that is current now, so a later change of directory does
  // not move them.
  state->root = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  if (state->root.empty() || !IsSep(state->root.back())) state->root += '/';
  if (password != nullptr) {
    state->hasPassword = true;
    state->password = SecretText(password);
  }
  auto handle = std::make_unique<ArchiveHandle>();
  // Released only once the handle exists, so a failed allocation still frees the state. From here
  // CloseArchive is what frees both.
  handle->state = state.release();
  if (result) *result = kArchiveOk;
  return handle.release();
}

}  // namespace

std::string CleanArchiveItemName(const std::string& stored) {
  std::string name = stored;
  // Repeats until nothing more comes off, since one removal can expose another prefix.
  // "C:\..\fw\..\img.bin" loses "C:", then "\", then "..\", and the inner "\..\" takes "fw" with
  // it, leaving "img.bin". Each round shortens the name, so the loop ends.
  for (bool changed = true; changed && !name.empty();) {
    changed = false;
    if (name.size() >= 2 && name[1] == ':') {
      name.erase(0, 2);
      changed = true;
    } else if (IsSep(name[0])) {
      name.erase(0, 1);
      changed = true;
    } else if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsSep(name[2])) {
      name.erase(0, 3);
      changed = true;
    } else {
      for (size_t i = 0; i + 3 < name.size(); ++i) {
        if (IsSep(name[i]) && name[i + 1] == '.' && name[i + 2] == '.' && IsSep(name[i + 3])) {
          name.erase(0, i + 4);
          changed = true;
          break;
        }
      }
    }
  }
  // Only the base name leaves this layer: no item can name a place outside its folder.
  while (!name.empty() && IsSep(name.back())) name.pop_back();
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  // "a/.." still ends here as "..". The result can thus be empty, and callers have to expect that.
  if (name == "." || name == "..") name.clear();
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  if (name.size() > kArchiveNameMax) name.resize(kArchiveNameMax);
  return name;
}

ArchiveHandle* OpenArchive(const std::string& path, const char* password) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the one that is read.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  Source source;
  source.fd = std::move(fd);
  source.size = static_cast<uint64_t>(st.st_size);
  return OpenOnSource(std::move(source), password, nullptr);
}

ArchiveHandle* OpenArchiveFromFd(int fd, const char* password, uint32_t* result) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (result) *result = kArchiveBadArguments;
    return nullptr;
  }
  // Pipes and sockets fail the seek; other things that are not regular files fail the second test
  // and get the same code.
  if (lseek(fd, 0, SEEK_CUR) < 0 || !S_ISREG(st.st_mode)) {
    if (result) *result = kArchiveSourceNotSeekable;
    return nullptr;
  }
  Source source;
  // A duplicate, so the caller keeps its own descriptor and may close it at once.
  source.fd.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  source.size = static_cast<uint64_t>(st.st_size);
  if (!source.fd) {
    if (result) *result = kArchiveOpenFailed;
    return nullptr;
  }
  return OpenOnSource(std::move(source), password, result);
}

ArchiveHandle* OpenArchiveFromMemory(const void* data, size_t size, const char* password) {
  if (data == nullptr && size > 0) return nullptr;
  Source source;
  // The bytes are not copied: they must stay in place and unchanged until CloseArchive.
  source.data = static_cast<const unsigned char*>(data);
  source.size = size;
  return OpenOnSource(std::move(source), password, nullptr);
}

uint32_t GetArchiveItem(ArchiveHandle* handle, int index, ArchiveItem* item) {
  // Cleared before any check, so a failed call does not leave the previous item's name or size
  // behind.
  if (item != nullptr) {
    item->index = 0;
    item->name.clear();
    item->uncompressedSize = 0;
  }
  uint32_t code = CheckHandle(handle);
  if (code != kArchiveOk) return code;
  if (item == nullptr) return kArchiveBadArguments;
  ArchiveState& s = *handle->state;
  if (index < -1 || index >= s.count) return kArchiveBadArguments;
  // This also ends a chunked read, even when the answer comes from the cache: the next
  // ReadArchiveItemChunk starts at the item's beginning.
  CloseOpenItem(s);
  if (index == -1) {
    *item = ArchiveItem{};
    // Index -1 asks for the number of items, which is returned in the index field.
    item->index = s.count;
    return kArchiveOk;
  }
  if (index == s.cachedIndex) {
    *item = s.cached;
    return kArchiveOk;
  }
  ItemFacts facts;
  return MoveAndDescribe(s, index, *item, facts);
}

uint32_t ExtractArchiveItemToFd(ArchiveHandle* handle, int index, int fd, uint64_t maxItemBytes) {
  uint32_t code = CheckHandle(handle);
  if (code != kArchiveOk) return code;
  ArchiveState& s = *handle->state;
  CloseOpenItem(s);
  if (index < 0 || index >= s.count || fd < 0) return kArchiveBadArguments;
  ArchiveItem item;
  ItemFacts facts;
  if ((code = MoveAndDescribe(s, index, item, facts)) != kArchiveOk) return code;
  if (facts.directory) return kArchiveBadArguments;
  // An item of exactly maxItemBytes passes. The declared size is enough to decide, as ReadItemData
  // delivers no more than that.
  if (facts.uncompressed > maxItemBytes) return kArchiveItemTooLarge;
  if ((code = OpenItemData(s, index, facts)) != kArchiveOk) return code;
  // The data goes in at the descriptor's current position, and the descriptor stays the caller's
  // to close.
  return CopyItemTo(s, fd);
}

uint32_t ExtractArchiveItem(ArchiveHandle* handle, int index, const std::string& target, uint64_t maxItemBytes) {
  uint32_t code = CheckHandle(handle);
  if (code != kArchiveOk) return code;
  ArchiveState& s = *handle->state;
  CloseOpenItem(s);
  if (index < 0 || index >= s.count || target.empty() || target.size() >= PATH_MAX) return kArchiveBadArguments;
  ArchiveItem item;
  ItemFacts facts;
  if ((code = MoveAndDescribe(s, index, item, facts)) != kArchiveOk) return code;

  // For a folder item the whole target is the folder, and opening it creates what is missing.
  if (facts.directory) return OpenTargetFolder(s, target) ? kArchiveOk : kArchiveOpenFailed;
  // The declared size (zip64's, not the description's 32 bits) decides before any file is
  // made; CopyItemTo never goes past it.
  if (facts.uncompressed > maxItemBytes) return kArchiveItemTooLarge;

  const size_t sep = target.find_last_of("/\\");
  // The separator stays with the folder: "/fw.bin" gives "/", which marks it as absolute. Without
  // it the folder would be empty and the file would land below the root folder.
  const std::string folder = sep == std::string::npos ? std::string{} : target.substr(0, sep + 1);
  const std::string file = sep == std::string::npos ? target : target.substr(sep + 1);
  if (file.empty() || file == "." || file == "..") return kArchiveBadArguments;
  const UniqueFd dirfd = OpenTargetFolder(s, folder);
  if (!dirfd) return kArchiveOpenFailed;

  // A file already there is replaced, a link there is removed, never followed.
  const mode_t mode = (item.attributes & kAttrReadOnly) ? 0400 : 0600;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Mode 0400 does not hinder the writing below, since permissions are checked at the open and not
  // for a descriptor already held.
  UniqueFd fd(openat(dirfd.Get(), file.c_str(), flags, mode));
  if (!fd && errno == EEXIST) {
    struct stat st {};
    // A folder of that name is left alone and the extraction fails. There is one retry, so a name
    // that reappears at once also ends in failure.
    if (fstatat(dirfd.Get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        unlinkat(dirfd.Get(), file.c_str(), 0) == 0) {
      fd.Reset(openat(dirfd.Get(), file.c_str(), flags, mode));
    }
  }
  if (!fd) return kArchiveOpenFailed;

  code = OpenItemData(s, index, facts);
  if (code == kArchiveOk) code = CopyItemTo(s, fd.Get());
  if (code == kArchiveOk) {
    // Set after the last write, which would otherwise change the modification time again. A
    // failure here does not fail the extraction.
    const timespec times[2] = {FileTimeToTimespec(item.accessTime), FileTimeToTimespec(item.modificationTime)};
    futimens(fd.Get(), times);
  }
  // Some file systems report a failed write only when the file is closed.
  if (fd.Close() != 0 && code == kArchiveOk) code = kArchiveWriteFailed;
  // Nothing half-written stays behind to be mistaken for an image.
  if (code != kArchiveOk) unlinkat(dirfd.Get(), file.c_str(), 0);
  return code;
}

uint32_t ReadArchiveItemChunk(ArchiveHandle* handle, int index, void* buffer, size_t size, size_t* got) {
  if (got != nullptr) *got = 0;
  uint32_t code = CheckHandle(handle);
  if (code != kArchiveOk) return code;
  ArchiveState& s = *handle->state;
  if (index < 0 || index >= s.count || buffer == nullptr || size == 0 || got == nullptr) return kArchiveBadArguments;
  // Goes on with the item already open; any other index, or an item that has ended, starts from
  // the beginning.
  if (!(s.openForChunks && s.openIndex == index)) {
    CloseOpenItem(s);
    ArchiveItem item;
    ItemFacts facts;
    if ((code = MoveAndDescribe(s, index, item, facts)) != kArchiveOk) return code;
    if (facts.directory) return kArchiveBadArguments;
    if ((code = OpenItemData(s, index, facts)) != kArchiveOk) return code;
    s.openForChunks = true;
  }
  const long n = ReadItemData(s, buffer, size, &code);
  if (n < 0) {
    CloseOpenItem(s);
    return code;
  }
  *got = static_cast<size_t>(n);
  // With 100 bytes and a buffer of 64, the first call gives 64 and kArchiveMoreData, the second 36
  // and kArchiveOk. If the final check fails, *got still counts the last bytes, so the code must
  // be looked at first. A call after kArchiveOk reads the item again.
  if (s.openTotal < s.openFacts.uncompressed) return kArchiveMoreData;
  return FinishItemData(s);
}

uint32_t CloseArchive(ArchiveHandle* handle) {
  const uint32_t code = CheckHandle(handle);
  if (code != kArchiveOk) return code;
  // Takes ownership only after the check, so a refused handle is not freed. Both objects go when
  // the function returns, and the pointer must not be used again.
  std::unique_ptr<ArchiveHandle> owned(handle);
  std::unique_ptr<ArchiveState> s(std::exchange(handle->state, nullptr));
  CloseOpenItem(*s);
  handle->kind = 0;
  return kArchiveOk;
}

// ---------------------------------------------------------------------------------------

PrivateTempFolder::PrivateTempFolder(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is not an absolute path is ignored.
    base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  }
  // Resolved once, so that the paths handed out name no link.
  char resolved[PATH_MAX];
  // On any failure path_ stays empty; FileFor then returns an empty string and the destructor does
  // nothing.
  if (realpath(base.c_str(), resolved) == nullptr) return;
  std::string tmpl = std::string(resolved) + "/lthd-XXXXXX";
  // mkdtemp writes the chosen letters into tmpl itself, which is why it is a string of its own.
  if (mkdtemp(tmpl.data()) == nullptr) return;  // mkdtemp makes it 0700
  path_ = tmpl;
}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  // Errors go into ec and are dropped, so that cleaning up does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // removes links, does not follow them
}

std::string PrivateTempFolder::FileFor(const std::string& name) const {
  // Only the base name is used, so "a/fw.bin" and "b/fw.bin" lead to the same path.
  const std::string base = CleanArchiveItemName(name);
  if (path_.empty() || base.empty()) return {};
  return path_ + "/" + base;
}

}  // namespace lh
